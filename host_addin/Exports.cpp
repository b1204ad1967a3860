// The add-in's entry points.
#include "host_addin/AddIn.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The class names the add-in offers: the one component.
const WCHAR_T wsClassNames[] = u"Qor_ScaleMk";

} // namespace

QOR_ADDIN_EXPORT long GetClassObject(const WCHAR_T*, IComponentBase** pIntf)
{
    if (!pIntf || *pIntf)
        return 0;
    // The component starts on zero-filled memory.
    void* memory = ::operator new(sizeof(Qor_ScaleMk), std::nothrow);
    if (!memory)
        return 0;
    std::memset(memory, 0, sizeof(Qor_ScaleMk));
    Qor_ScaleMk* component = nullptr;
    try {
        component = new (memory) Qor_ScaleMk();
    } catch (...) {
        // Nothing may escape into the host.
        ::operator delete(memory);
        return 0;
    }
    *pIntf = component;
    return static_cast<long>(reinterpret_cast<intptr_t>(component));
}

QOR_ADDIN_EXPORT long DestroyObject(IComponentBase** pIntf)
{
    if (!pIntf || !*pIntf)
        return -1;
    delete *pIntf;
    *pIntf = nullptr;
    return 0;
}

QOR_ADDIN_EXPORT const WCHAR_T* GetClassNames()
{
    return wsClassNames;
}

QOR_ADDIN_EXPORT AppCapabilities SetPlatformCapabilities(const AppCapabilities)
{
    return eAppCapabilities1;
}
