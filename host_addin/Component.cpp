// The component: construction and destruction, the host's three
// interfaces, the name tables.
#include "host_addin/AddIn.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <string>

namespace {

const char16_t kProfileName[] = u"Qor_ScaleMk";

// One row of the name table: the two aliases a method can be looked up by, and the parameter count
// that GetNParams reports.
struct MethodName {
    const char16_t* english;
    const char16_t* russian;
    long params;
};

// Indexed directly by eMethods, so a row's position is its method number: row 5, "Open", must stay
// eMethOpen. The array is sized by eMethLast, so an enumerator added without its row leaves null
// names at the end, which SameName would dereference during a lookup.
const MethodName kMethods[eMethLast] = {
    {u"GetInterfaceRevision", u"ПолучитьРевизиюИнтерфейса", 0},
    {u"GetDescription", u"ПолучитьОписание", 1},
    {u"GetLastError", u"ПолучитьОшибку", 1},
    {u"GetParameters", u"ПолучитьПараметры", 1},
    {u"SetParameter", u"УстановитьПараметр", 2},
    {u"Open", u"Подключить", 1},
    {u"Close", u"Отключить", 1},
    {u"DeviceTest", u"ТестУстройства", 2},
    {u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", 1},
    {u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", 1},
    {u"UploadGoods", u"ВыгрузитьТовары", 3},
    {u"ClearGoods", u"ОчиститьТовары", 1},
    {u"VersionFirmware", u"ВерсияПрошивки", 2},
    {u"Status", u"Статус", 2},
    {u"UploadGoodsTable", u"ВыгрузитьТаблицуТоваров", 2},
    {u"ProductDelete", u"УдалитьТовар", 3},
    {u"SetupGet", u"НастройкаПолучить", 3},
    {u"SetupGetAll", u"НастройкиПолучитьВсе", 2},
    {u"ExecuteXML", u"ВыполнитьXML", 3},
    {u"RttBegin", u"ТранзакцииСохранить", 2},
    {u"RttEnd", u"ТранзакцииЗавершить", 1},
};

const char16_t kPropEnglish[] = u"Test";
const char16_t kPropRussian[] = u"Тест";

// Counts code units without the terminator, so u"Test" gives 4. The text must not be null.
size_t Length(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Exact comparison: same length, same code units.
bool SameName(const WCHAR_T* name, const char16_t* table)
{
    if (!name)
        return false;
    // The table's name drives the loop, and a shorter host name stops it at its own terminator, so
    // nothing past that is read: "Tes" against "Test" differs at index 3. A longer one, "Tests",
    // passes the loop and fails the final check, because name[4] is not 0.
    size_t i = 0;
    for (; table[i]; ++i)
        if (name[i] != table[i])
            return false;
    return name[i] == 0;
}

// Something inside this shared object, to find its own file.
void AddinAnchor() {}

void* OpenByPath(const std::string& folder)
{
    // Without this check an empty folder would become "/" plus the file name, a lookup in the root
    // folder.
    if (folder.empty())
        return nullptr;
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += QOR_SCALE_LIB_FILE;
    // RTLD_NOW resolves the library's functions at load time, so a copy with unresolved symbols
    // fails here and the caller can go on to the next folder, instead of failing at a later call.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The scale library, looked for by its file name next to the add-in and
// then in the loader's search folders (LD_LIBRARY_PATH and the system's
// folders). Each folder is tried by full path: a bare name would always
// be found, as the add-in's own dependency has put a library of that name
// into the process already, from wherever the add-in's build found it.
void* LoadScaleLibrary()
{
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    if (!dladdr(reinterpret_cast<void*>(&AddinAnchor), &info) || !info.dli_fname || !*info.dli_fname)
        return dlopen(QOR_SCALE_LIB_FILE, RTLD_NOW | RTLD_LOCAL);
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    // Cutting at slash + 1 keeps the slash, so "/opt/a/x.so" gives "/opt/a/" and "/x.so" gives
    // "/". A name with no slash means the current folder.
    if (void* lib = OpenByPath(slash == std::string::npos ? std::string(".") : self.substr(0, slash + 1)))
        return lib;

    // The search folders of an object without a run path of its own: the
    // C library's.
    void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!libc)
        return nullptr;
    void* lib = nullptr;
    Dl_serinfo size;
    // The list has variable length, so it takes two queries: the first fills in only the total
    // size and the entry count, the second fills a buffer of that size.
    if (dlinfo(libc, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        Dl_serinfo* list = static_cast<Dl_serinfo*>(std::malloc(size.dls_size));
        if (list) {
            // dlinfo needs both header fields set in the buffer before the RTLD_DI_SERINFO
            // request. The folder names it returns lie inside this same buffer, so it is freed
            // only after the loop.
            list->dls_size = size.dls_size;
            list->dls_cnt = size.dls_cnt;
            if (dlinfo(libc, RTLD_DI_SERINFO, list) == 0)
                for (unsigned i = 0; i < list->dls_cnt && !lib; ++i)
                    if (list->dls_serpath[i].dls_name)
                        lib = OpenByPath(list->dls_serpath[i].dls_name);
            std::free(list);
        }
    }
    // RTLD_NOLOAD loads nothing but still adds a reference, which is given back here.
    dlclose(libc);
    return lib;
}

} // namespace

Qor_ScaleMk::Qor_ScaleMk()
    : m_iConnect(nullptr), m_iMemory(nullptr), m_hDriverLib(nullptr), m_bDriverInstalled(false), m_SetupAttrs{},
      m_iTest(129), m_iLastDeviceID(-1), m_uiRttDeviceID(0), m_bRttOwnDevice(false)
{
    // The slot array has no initializer, so its ids and pointers are indeterminate until this loop
    // runs, and the destructor reads both.
    for (UseDataTAG& slot : m_aUseData)
        FreeSlot(slot);
    // A failed load does not stop construction; it is only recorded in m_bDriverInstalled.
    m_hDriverLib = LoadScaleLibrary();
    m_bDriverInstalled = m_hDriverLib != nullptr;
}

Qor_ScaleMk::~Qor_ScaleMk()
{
    // The library's destructor stops each object's transaction service and
    // closes its link and FTP session.
    for (UseDataTAG& slot : m_aUseData) {
        if (slot.uiDeviceID != 0 && slot.pScaleMk)
            DestroyDevice(slot.pScaleMk);
        slot.pScaleMk = nullptr;
        slot.uiDeviceID = 0;
    }
    // Released after the loop above, so that no device object is destroyed once this reference to
    // the library is gone.
    if (m_hDriverLib) {
        dlclose(m_hDriverLib);
        m_hDriverLib = nullptr;
    }
}

// ------------------------------------------------------------ IInitDoneBase

bool Qor_ScaleMk::Init(void* disp)
{
    // A static_cast from void* adjusts nothing, so the host must pass exactly an IAddInDefBase
    // pointer. A null one is stored too, and Init fails.
    m_iConnect = static_cast<IAddInDefBase*>(disp);
    if (!m_iConnect)
        return false;
    // A writable copy of the constant, sized with its terminator: 11 letters and the NUL make 12
    // units. It lives only until Init returns.
    char16_t name[sizeof kProfileName / sizeof kProfileName[0]];
    std::memcpy(name, kProfileName, sizeof name);
    return m_iConnect->RegisterProfileAs(name);
}

bool Qor_ScaleMk::setMemManager(void* mem)
{
    // The methods that return names to the host allocate through this manager, and fail or return
    // null until it is set.
    m_iMemory = static_cast<IMemoryManager*>(mem);
    return m_iMemory != nullptr;
}

long Qor_ScaleMk::GetInfo()
{
    return 3003;
}

void Qor_ScaleMk::Done() {}

// ---------------------------------------------------- ILanguageExtenderBase

bool Qor_ScaleMk::RegisterExtensionAs(WCHAR_T** wsExtensionName)
{
    if (!m_iMemory || !wsExtensionName)
        return false;
    WCHAR_T* copy = _HostStringCopy(kProfileName, Length(kProfileName));
    if (copy)
        *wsExtensionName = copy;
    return true;
}

long Qor_ScaleMk::GetNProps()
{
    return 1;
}

long Qor_ScaleMk::FindProp(const WCHAR_T* wsPropName)
{
    // Both aliases lead to property 0, the only one there is.
    if (SameName(wsPropName, kPropEnglish) || SameName(wsPropName, kPropRussian))
        return 0;
    return -1;
}

const WCHAR_T* Qor_ScaleMk::GetPropName(long lPropNum, long lPropAlias)
{
    if (lPropNum != 0 || !m_iMemory)
        return nullptr;
    // Alias 0 is the English name and 1 the Russian; any other number gives null.
    const char16_t* name = lPropAlias == 0 ? kPropEnglish : lPropAlias == 1 ? kPropRussian : nullptr;
    return name ? _HostStringCopy(name, Length(name)) : nullptr;
}

bool Qor_ScaleMk::GetPropVal(const long lPropNum, tVariant* pvarPropVal)
{
    if (!pvarPropVal)
        return false;
    // Emptied before the number is checked, so the host gets a defined value even when the call
    // fails.
    pvarPropVal->vt = VTYPE_EMPTY;
    if (lPropNum != 0)
        return false;
    SetI4(pvarPropVal, m_iTest);
    return true;
}

bool Qor_ScaleMk::SetPropVal(const long lPropNum, tVariant* varPropVal)
{
    if (lPropNum != 0)
        return false;
    // ReadNumber refuses anything that is not a 32-bit integer without loss, and m_iTest then
    // keeps its old value.
    int32_t value = 0;
    if (!ReadNumber(varPropVal, &value))
        return false;
    m_iTest = value;
    return true;
}

bool Qor_ScaleMk::IsPropReadable(const long lPropNum)
{
    return lPropNum == 0;
}

bool Qor_ScaleMk::IsPropWritable(const long lPropNum)
{
    return lPropNum == 0;
}

long Qor_ScaleMk::GetNMethods()
{
    return eMethLast;
}

long Qor_ScaleMk::FindMethod(const WCHAR_T* wsMethodName)
{
    // All English names are tried before any Russian one. The index found is the eMethods number
    // itself; a null name matches nothing and ends in -1.
    for (long i = 0; i < eMethLast; ++i)
        if (SameName(wsMethodName, kMethods[i].english))
            return i;
    for (long i = 0; i < eMethLast; ++i)
        if (SameName(wsMethodName, kMethods[i].russian))
            return i;
    return -1;
}

const WCHAR_T* Qor_ScaleMk::GetMethodName(const long lMethodNum, const long lMethodAlias)
{
    // The range check must come before kMethods is indexed with the host's number.
    if (lMethodNum < 0 || lMethodNum >= eMethLast || !m_iMemory)
        return nullptr;
    const char16_t* name = lMethodAlias == 0   ? kMethods[lMethodNum].english
                           : lMethodAlias == 1 ? kMethods[lMethodNum].russian
                                               : nullptr;
    return name ? _HostStringCopy(name, Length(name)) : nullptr;
}

long Qor_ScaleMk::GetNParams(const long lMethodNum)
{
    if (lMethodNum < 0 || lMethodNum >= eMethLast)
        return 0;
    return kMethods[lMethodNum].params;
}

bool Qor_ScaleMk::GetParamDefValue(const long lMethodNum, const long, tVariant* pvarParamDefValue)
{
    if (pvarParamDefValue)
        pvarParamDefValue->vt = VTYPE_EMPTY;
    // No parameter has a default, so the value stays empty; the result tells only whether the
    // method number exists, and the parameter number is ignored.
    return lMethodNum >= 0 && lMethodNum < eMethLast;
}

bool Qor_ScaleMk::HasRetVal(const long lMethodNum)
{
    return lMethodNum >= 0 && lMethodNum < eMethLast;
}

// Each valid method reports a return value through HasRetVal, so a call as a procedure is refused
// whatever its number.
bool Qor_ScaleMk::CallAsProc(const long, tVariant*, const long)
{
    return false;
}

// --------------------------------------------------------------- LocaleBase

void Qor_ScaleMk::SetLocale(const WCHAR_T* loc)
{
    if (!loc)
        return;
    // The strings built here can throw, and the exception must not pass into the host. When the
    // conversion returns false, Set is not called and the locale is likewise kept.
    try {
        std::string name;
        if (qor::Utf16ToUtf8(loc, Length(loc), name))
            m_Locale.Set(name.c_str());
    } catch (...) {
        // Out of memory: the locale stays as it was.
    }
}
