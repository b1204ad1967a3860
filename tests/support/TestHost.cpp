/*
 * Plays the platform's side of the native API against an add-in loaded at run time. Start() takes
 * the component through its set-up steps in a fixed order; Call() then resolves a method by name,
 * fits the parameters to the announced count and invokes it, and the shorthands build on Call().
 * HostMemory records the blocks it gives out, so strings coming back from the component can be
 * checked for origin and size. Text conversions and a self-removing folder complete the set.
 */
#include "support/TestHost.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"

namespace qortest {

// ------------------------------------------------------------- HostMemory

HostMemory::~HostMemory()
{
    // The keys are const pointers so that BlockSize can look up a const address; free() needs the
    // const cast away.
    for (auto& block : m_blocks)
        std::free(const_cast<void*>(block.first));
}

bool HostMemory::AllocMemory(void** pMemory, unsigned long ulCountByte)
{
    if (!pMemory)
        return false;
    if (m_refuse) {
        *pMemory = nullptr;
        return false;
    }
    // malloc(0) may return null, which would look like a refusal, so one byte is requested; the
    // recorded size stays 0.
    void* p = std::malloc(ulCountByte ? ulCountByte : 1);
    if (!p)
        return false;
    // Garbage, not zeros: the component must write what it hands over.
    std::memset(p, 0xA5, ulCountByte);
    m_blocks[p] = ulCountByte;
    ++m_allocations;
    *pMemory = p;
    return true;
}

void HostMemory::FreeMemory(void** pMemory)
{
    if (!pMemory || !*pMemory)
        return;
    // Only the exact start of a live block is found. Another pointer, such as one into the middle
    // of a block, fails the test and is left as it is, since passing it to free() would corrupt
    // the heap.
    auto it = m_blocks.find(*pMemory);
    if (it == m_blocks.end()) {
        ADD_FAILURE() << "FreeMemory of a block the host never gave";
        return;
    }
    std::free(*pMemory);
    m_blocks.erase(it);
    *pMemory = nullptr;
}

size_t HostMemory::BlockSize(const void* p) const
{
    auto it = m_blocks.find(p);
    return it == m_blocks.end() ? 0 : it->second;
}

// --------------------------------------------------------- HostConnection

bool HostConnection::AddError(unsigned short, const WCHAR_T*, const WCHAR_T*, long)
{
    ++otherCalls;
    return true;
}

bool HostConnection::Read(WCHAR_T*, tVariant*, long*, WCHAR_T**)
{
    // No property store stands behind this: the call is counted, answered with failure, and the
    // output arguments stay untouched.
    ++otherCalls;
    return false;
}

bool HostConnection::Write(WCHAR_T*, tVariant*)
{
    ++otherCalls;
    return false;
}

bool HostConnection::RegisterProfileAs(WCHAR_T* wszProfileName)
{
    // A null name is recorded as an empty string, because a u16string cannot be built from a null
    // pointer; the call still shows in the list.
    profiles.push_back(wszProfileName ? std::u16string(wszProfileName) : std::u16string());
    return true;
}

bool HostConnection::SetEventBufferDepth(long)
{
    ++otherCalls;
    return true;
}

long HostConnection::GetEventBufferDepth()
{
    ++otherCalls;
    return 0;
}

bool HostConnection::ExternalEvent(WCHAR_T*, WCHAR_T*, WCHAR_T*)
{
    ++otherCalls;
    return true;
}

void HostConnection::CleanEventBuffer()
{
    ++otherCalls;
}

bool HostConnection::SetStatusLine(WCHAR_T*)
{
    ++otherCalls;
    return true;
}

void HostConnection::ResetStatusLine()
{
    ++otherCalls;
}

// --------------------------------------------------------------- TestHost

std::string TestHost::AddinPath()
{
    return std::string(QOR_BINARY_DIR) + "/libQor_Scale_Mk.so";
}

std::string TestHost::ScaleLibraryName()
{
    return sizeof(void*) == 8 ? "libQORSCALEMKx64.so" : "libQORSCALEMK.so";
}

std::string TestHost::ScaleLibraryPath()
{
    return std::string(QOR_BINARY_DIR) + "/" + ScaleLibraryName();
}

TestHost::TestHost(const std::string& path)
{
    // RTLD_NOW makes unresolved functions fail here, where dlerror can name them, instead of at
    // their first call. RTLD_LOCAL keeps the add-in's symbols out of the lookups of libraries
    // loaded later.
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* why = dlerror();
        m_loadError = why ? why : "dlopen failed";
        return;
    }
    getClassObject = reinterpret_cast<GetClassObjectPtr>(dlsym(m_library, "GetClassObject"));
    destroyObject = reinterpret_cast<DestroyObjectPtr>(dlsym(m_library, "DestroyObject"));
    getClassNames = reinterpret_cast<GetClassNamesPtr>(dlsym(m_library, "GetClassNames"));
    setPlatformCapabilities =
        reinterpret_cast<SetPlatformCapabilitiesPtr>(dlsym(m_library, "SetPlatformCapabilities"));
    // The library stays loaded in this case, so Loaded() is true while LoadError() is set; Start()
    // checks both.
    if (!getClassObject || !destroyObject || !getClassNames || !setPlatformCapabilities)
        m_loadError = "an entry point is missing";
}

TestHost::~TestHost()
{
    // The component must go before dlclose, as its code lives in the library. m_memory and
    // m_connection are members and so are destroyed after this body, outliving the component that
    // was given pointers to them.
    Stop();
    if (m_library)
        dlclose(m_library);
    for (std::u16string* s : m_strings)
        delete s;
}

// The first failing step ends the sequence without undoing earlier ones: a component already
// created stays in m_component until Stop() or the destructor destroys it.
bool TestHost::Start(const std::u16string& locale)
{
    if (!m_library || !m_loadError.empty())
        return false;
    if (setPlatformCapabilities(eAppCapabilities3) == eAppCapabilitiesInvalid)
        return false;
    // The returned text is passed on whole as one class name, so this host suits a library that
    // announces a single class.
    const WCHAR_T* names = getClassNames();
    if (!names)
        return false;
    if (getClassObject(names, &m_component) == 0 || !m_component)
        return false;
    if (!m_component->Init(static_cast<IAddInDefBase*>(&m_connection)))
        return false;
    if (!m_component->setMemManager(static_cast<IMemoryManager*>(&m_memory)))
        return false;
    m_component->SetLocale(locale.c_str());
    return true;
}

// Returns DestroyObject's code, or -1 when there is no component. Clearing the pointer turns a
// second call, such as the destructor's after an explicit Stop(), into a no-op.
long TestHost::Stop()
{
    if (!m_component)
        return -1;
    long rc = destroyObject(&m_component);
    m_component = nullptr;
    return rc;
}

// The variant points into a heap copy owned by m_strings, so it stays valid when the vector grows
// or the variant is copied. wstrLen leaves out the terminator: u"abc" gives 3. Empty text still
// gives a non-null pointer, unlike NullStr().
tVariant TestHost::Str(const std::u16string& text)
{
    std::u16string* kept = new std::u16string(text);
    m_strings.push_back(kept);
    tVariant v = Empty();
    v.vt = VTYPE_PWSTR;
    v.pwstrVal = &(*kept)[0];
    v.wstrLen = static_cast<uint32_t>(kept->size());
    return v;
}

tVariant TestHost::NullStr()
{
    tVariant v = Empty();
    v.vt = VTYPE_PWSTR;
    v.pwstrVal = nullptr;
    v.wstrLen = 0;
    return v;
}

tVariant TestHost::Num(int32_t n)
{
    tVariant v = Empty();
    v.vt = VTYPE_I4;
    v.lVal = n;
    return v;
}

tVariant TestHost::Dbl(double d)
{
    tVariant v = Empty();
    v.vt = VTYPE_R8;
    v.dblVal = d;
    return v;
}

tVariant TestHost::Bool(bool b)
{
    tVariant v = Empty();
    v.vt = VTYPE_BOOL;
    v.bVal = b;
    return v;
}

tVariant TestHost::Empty()
{
    tVariant v;
    // Clears the whole union, so members that a caller does not set read as zero or null.
    std::memset(&v, 0, sizeof v);
    v.vt = VTYPE_EMPTY;
    return v;
}

HostCall TestHost::Call(const std::u16string& name, std::vector<tVariant> params)
{
    HostCall call;
    call.result = Empty();
    if (!m_component) {
        ADD_FAILURE() << "no component";
        return call;
    }
    long num = m_component->FindMethod(name.c_str());
    if (num < 0) {
        ADD_FAILURE() << "no method " << U8(name);
        return call;
    }
    long count = m_component->GetNParams(num);
    // A surplus fails the test, yet the call goes on with the extra values cut off by resize. With
    // one value given and three announced, two empty ones are appended.
    if (static_cast<long>(params.size()) > count)
        ADD_FAILURE() << U8(name) << " takes " << count << " parameters, " << params.size() << " given";
    params.resize(static_cast<size_t>(count), Empty());
    // The component may write output values into this array, so it is copied into the result only
    // after the call.
    call.returned = m_component->CallAsFunc(num, &call.result, count ? params.data() : nullptr, count);
    call.params = params;
    return call;
}

bool TestHost::SetParameter(const std::u16string& name, const tVariant& value)
{
    HostCall c = Call(u"SetParameter", {Str(name), value});
    return c.returned && IsBool(c.result, true);
}

std::u16string TestHost::Open(bool* result)
{
    HostCall c = Call(u"Open");
    bool ok = c.returned && IsBool(c.result, true);
    if (result)
        *result = ok;
    // The method's own result only tells success; the id arrives in the first parameter, in the
    // empty slot that Call() added.
    return c.params[0].vt == VTYPE_PWSTR ? Text(c.params[0]) : std::u16string();
}

bool TestHost::Close(const std::u16string& id)
{
    HostCall c = Call(u"Close", {Str(id)});
    return c.returned && IsBool(c.result, true);
}

int32_t TestHost::LastError(std::u16string* text)
{
    HostCall c = Call(u"GetLastError");
    EXPECT_TRUE(c.returned);
    EXPECT_EQ(c.result.vt, VTYPE_I4);
    if (text)
        *text = c.params[0].vt == VTYPE_PWSTR ? Text(c.params[0]) : std::u16string();
    return c.result.lVal;
}

bool TestHost::IsHostString(const tVariant& v) const
{
    if (v.vt != VTYPE_PWSTR || !v.pwstrVal)
        return false;
    size_t size = m_memory.BlockSize(v.pwstrVal);
    // Three characters need a block of exactly (3 + 1) * 2 = 8 bytes. The size is compared first,
    // so the terminator is read only when it lies inside the block.
    return size == (static_cast<size_t>(v.wstrLen) + 1) * sizeof(WCHAR_T) && v.pwstrVal[v.wstrLen] == 0;
}

std::u16string TestHost::Text(const tVariant& v)
{
    if (v.vt != VTYPE_PWSTR) {
        ADD_FAILURE() << "not a string: type " << v.vt;
        return std::u16string();
    }
    if (!v.pwstrVal) {
        ADD_FAILURE() << "a null string";
        return std::u16string();
    }
    size_t size = m_memory.BlockSize(v.pwstrVal);
    if (size == 0) {
        ADD_FAILURE() << "a string outside the host's memory";
        return std::u16string();
    }
    EXPECT_EQ(size, (static_cast<size_t>(v.wstrLen) + 1) * sizeof(WCHAR_T)) << "string block size";
    // EXPECT_EQ records a mismatch and carries on, so this check is what prevents reading past a
    // block that is too short. One that is too large is reported but still read.
    if (size < (static_cast<size_t>(v.wstrLen) + 1) * sizeof(WCHAR_T))
        return std::u16string();
    EXPECT_EQ(v.pwstrVal[v.wstrLen], 0) << "string terminator";
    std::u16string text(v.pwstrVal, v.wstrLen);
    EXPECT_EQ(text.find(u'\0'), std::u16string::npos) << "a NUL inside the string";
    return text;
}

// ---------------------------------------------------------------- helpers

std::string U8(const std::u16string& text)
{
    std::string out;
    qor::Utf16ToUtf8(text.data(), text.size(), out);
    return out;
}

std::u16string U16(const std::string& utf8)
{
    std::u16string out;
    qor::Utf8ToUtf16(utf8.data(), utf8.size(), out);
    return out;
}

bool IsBool(const tVariant& v, bool value)
{
    return v.vt == VTYPE_BOOL && v.bVal == value;
}

HostTempFolder::HostTempFolder()
{
    char pattern[] = "/tmp/qor_addin_XXXXXX";
    const char* made = mkdtemp(pattern);
    // An empty path marks a failed mkdtemp, and the destructor then removes nothing.
    m_path = made ? made : "";
}

namespace {

void RemoveTree(const std::string& path)
{
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string full = path + "/" + name;
            struct stat st;
            // lstat does not follow links, so a symbolic link to a folder is unlinked itself and
            // the folder it points to keeps its contents.
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(full);
            else
                unlink(full.c_str());
        }
        closedir(dir);
    }
    // Comes last because rmdir accepts only an empty folder.
    rmdir(path.c_str());
}

} // namespace

HostTempFolder::~HostTempFolder()
{
    if (!m_path.empty())
        RemoveTree(m_path);
}

std::string HostTempFolder::Write(const std::string& name, const std::string& content) const
{
    std::string path = File(name);
    // The stream is closed when the function returns, so the content is flushed before the caller
    // can use the path.
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

// Names come in readdir order, unsorted, and include subfolders.
std::vector<std::string> HostTempFolder::Files() const
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

} // namespace qortest
