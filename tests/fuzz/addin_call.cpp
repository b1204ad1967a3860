// The add-in's CallAsFunc with arbitrary parameter variants, as the host
// calls it: the add-in loaded with dlopen, a fresh component per input
// (GetClassObject, Init, setMemManager, SetLocale), then up to eight calls,
// each with as many parameters as GetNParams announces, and DestroyObject.
//
// The first part of the input is the call program; the further parts are
// the scale's answers (devices the calls open reach the in-process scale).
// Program: per call a method byte (its value modulo 23, less one: -1 and 21
// name no method), then per parameter a type byte and its value:
//   0 empty, 1 null, 2 bool (1 byte), 3 I4 (4 bytes), 4 R8 (8 bytes),
//   5 string (length byte, then one byte per character), 6 null string
//   pointer, 7 I8 (8 bytes), 8 UI1 (1 byte), 9 date (8 bytes), 10 tm,
//   11 8-bit string (length byte and bytes), 12 error (4 bytes), 13 blob
//   (length byte and bytes), 14 long string (two length bytes).
// A string byte below 0x80 is that character; 0x80 to 0xBF are the
// Cyrillic letters from U+0410; higher bytes pick from a few characters
// that need care (no cp1251 form, surrogates, the replacement character).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

#include "fuzz/support/FuzzScale.h"
#include "platform/NativeApi.h"

using qorfuzz::Check;

namespace {

class HostMemory : public IMemoryManager {
public:
    bool AllocMemory(void** pMemory, unsigned long ulCountByte) override
    {
        if (!pMemory)
            return false;
        void* p = std::malloc(ulCountByte ? ulCountByte : 1);
        if (!p)
            return false;
        blocks[p] = ulCountByte;
        *pMemory = p;
        return true;
    }
    void FreeMemory(void** pMemory) override
    {
        if (!pMemory || !*pMemory)
            return;
        auto it = blocks.find(*pMemory);
        Check(it != blocks.end(), "the add-in frees only host memory");
        std::free(*pMemory);
        blocks.erase(it);
        *pMemory = nullptr;
    }
    // The size of the host block that starts at p, or 0.
    size_t Block(const void* p) const
    {
        auto it = blocks.find(p);
        return it == blocks.end() ? 0 : it->second;
    }
    void Release(const void* p)
    {
        auto it = blocks.find(p);
        if (it != blocks.end()) {
            std::free(const_cast<void*>(p));
            blocks.erase(it);
        }
    }
    void ReleaseAll()
    {
        for (auto& b : blocks)
            std::free(const_cast<void*>(b.first));
        blocks.clear();
    }

    std::map<const void*, size_t> blocks;
};

class HostConnection : public IAddInDefBase {
public:
    bool AddError(unsigned short, const WCHAR_T*, const WCHAR_T*, long) override { return true; }
    bool Read(WCHAR_T*, tVariant*, long*, WCHAR_T**) override { return false; }
    bool Write(WCHAR_T*, tVariant*) override { return false; }
    bool RegisterProfileAs(WCHAR_T*) override { return true; }
    bool SetEventBufferDepth(long) override { return true; }
    long GetEventBufferDepth() override { return 0; }
    bool ExternalEvent(WCHAR_T*, WCHAR_T*, WCHAR_T*) override { return true; }
    void CleanEventBuffer() override {}
    bool SetStatusLine(WCHAR_T*) override { return true; }
    void ResetStatusLine() override {}
};

struct Entry {
    GetClassObjectPtr getClassObject = nullptr;
    DestroyObjectPtr destroyObject = nullptr;
};

const Entry& Addin()
{
    static Entry entry = [] {
        Entry e;
        void* lib = dlopen(QOR_ADDIN_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "cannot load the add-in: %s\n", dlerror());
            std::abort();
        }
        e.getClassObject = reinterpret_cast<GetClassObjectPtr>(dlsym(lib, "GetClassObject"));
        e.destroyObject = reinterpret_cast<DestroyObjectPtr>(dlsym(lib, "DestroyObject"));
        if (!e.getClassObject || !e.destroyObject) {
            std::fprintf(stderr, "the add-in lacks its entry points\n");
            std::abort();
        }
        return e;
    }();
    return entry;
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_at < m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    void Take(void* out, size_t n)
    {
        uint8_t* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < n; ++i)
            o[i] = Byte();
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

char16_t CharOf(uint8_t b)
{
    static const char16_t kSpecial[] = {
        0x0401, 0x0451, 0x2116, 0x00A0, 0x20AC, 0x00E9, 0x4E2D, 0xD800, 0xDC00, 0xDBFF,
        0xFFFD, 0xFEFF, 0x0000, 0x00FF, 0x0080, 0x2028,
    };
    if (b < 0x80)
        return b;
    if (b < 0xC0)
        return static_cast<char16_t>(0x0410 + (b - 0x80));
    return kSpecial[(b - 0xC0) % (sizeof kSpecial / sizeof kSpecial[0])];
}

// Memory the host itself gave the parameters; freed after the input.
struct Owned {
    std::vector<void*> blocks;
    ~Owned()
    {
        for (void* p : blocks)
            std::free(p);
    }
    void* Keep(size_t n)
    {
        void* p = std::malloc(n ? n : 1);
        blocks.push_back(p);
        return p;
    }
};

tVariant Param(Reader& r, Owned& owned)
{
    tVariant v;
    std::memset(&v, 0, sizeof v);
    const uint8_t kind = r.Byte() % 15;
    switch (kind) {
    case 0: v.vt = VTYPE_EMPTY; break;
    case 1: v.vt = VTYPE_NULL; break;
    case 2: v.vt = VTYPE_BOOL; v.bVal = r.Byte() & 1; break;
    case 3: v.vt = VTYPE_I4; r.Take(&v.lVal, 4); break;
    case 4: v.vt = VTYPE_R8; r.Take(&v.dblVal, 8); break;
    case 5:
    case 14: {
        // A long string: two length bytes, then eight characters repeated.
        size_t len = r.Byte();
        uint8_t pattern[8] = {};
        const bool repeated = kind == 14;
        if (repeated) {
            len = len << 8 | r.Byte();
            r.Take(pattern, sizeof pattern);
        }
        char16_t* s = static_cast<char16_t*>(owned.Keep((len + 1) * sizeof(char16_t)));
        for (size_t i = 0; i < len; ++i)
            s[i] = CharOf(repeated ? pattern[i % sizeof pattern] : r.Byte());
        s[len] = 0;
        v.vt = VTYPE_PWSTR;
        v.pwstrVal = s;
        v.wstrLen = static_cast<uint32_t>(len);
        break;
    }
    case 6: v.vt = VTYPE_PWSTR; v.pwstrVal = nullptr; v.wstrLen = 0; break;
    case 7: v.vt = VTYPE_I8; r.Take(&v.llVal, 8); break;
    case 8: v.vt = VTYPE_UI1; v.ui8Val = r.Byte(); break;
    case 9: v.vt = VTYPE_DATE; r.Take(&v.date, 8); break;
    case 10:
        v.vt = VTYPE_TM;
        v.tmVal.tm_year = static_cast<int8_t>(r.Byte());
        v.tmVal.tm_mon = r.Byte() % 12;
        v.tmVal.tm_mday = 1 + r.Byte() % 28;
        break;
    case 11:
    case 13: {
        size_t n = r.Byte();
        char* s = static_cast<char*>(owned.Keep(n + 1));
        r.Take(s, n);
        s[n] = 0;
        v.vt = kind == 13 ? VTYPE_BLOB : VTYPE_PSTR;
        v.pstrVal = s;
        v.strLen = static_cast<uint32_t>(n);
        break;
    }
    default: v.vt = VTYPE_ERROR; r.Take(&v.errCode, 4); break;
    }
    return v;
}

// A string the add-in hands back: host memory of exactly its length and
// terminator, ending in the terminator.
void CheckReturned(const tVariant& v, const HostMemory& memory, const std::vector<const void*>& ours)
{
    if (v.vt != VTYPE_PWSTR || !v.pwstrVal)
        return;
    for (const void* p : ours)
        if (p == v.pwstrVal)
            return; // the host's own parameter, left as it was
    size_t block = memory.Block(v.pwstrVal);
    Check(block > 0, "a string handed back lives in host memory");
    Check(block == (static_cast<size_t>(v.wstrLen) + 1) * sizeof(WCHAR_T), "a string handed back fits its block");
    Check(v.pwstrVal[v.wstrLen] == 0, "a string handed back is terminated");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Addin();
    // The scale library's lower-casing follows the locale that reading a
    // command file sets; every input runs under it.
    char none[1];
    qorfuzz::Device().XML_FileRead("", none, sizeof none, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorfuzz::Input in = qorfuzz::Split(data, size, 0);
    std::vector<qorfuzz::Bytes> answers;
    if (in.parts.size() > 1)
        answers.assign(in.parts.begin() + 1, in.parts.end());
    qorfuzz::Scale::Get().Play(answers);
    qorfuzz::Bytes program = in.parts.empty() ? qorfuzz::Bytes() : in.parts[0];

    const Entry& addin = Addin();
    IComponentBase* component = nullptr;
    if (!addin.getClassObject(u"Qor_ScaleMk", &component) || !component)
        return 0;
    HostMemory memory;
    HostConnection connection;
    component->Init(&connection);
    component->setMemManager(&memory);
    component->SetLocale(u"ru_RU");

    Reader r(program.data(), program.size());
    Owned owned;
    for (int call = 0; call < 8 && r.More(); ++call) {
        const long method = static_cast<long>(r.Byte() % 23) - 1;
        const long count = component->GetNParams(method);
        Check(count >= 0 && count <= 8, "a method has a few parameters");
        std::vector<tVariant> params(static_cast<size_t>(count) + 1);
        std::vector<const void*> ours;
        for (long i = 0; i < count; ++i) {
            params[static_cast<size_t>(i)] = Param(r, owned);
            ours.push_back(params[static_cast<size_t>(i)].pwstrVal);
        }
        tVariant ret;
        std::memset(&ret, 0, sizeof ret);
        component->CallAsFunc(method, &ret, count ? params.data() : nullptr, count);
        CheckReturned(ret, memory, ours);
        for (long i = 0; i < count; ++i)
            CheckReturned(params[static_cast<size_t>(i)], memory, ours);
        // The host frees what it was given.
        if (ret.vt == VTYPE_PWSTR && ret.pwstrVal)
            memory.Release(ret.pwstrVal);
        for (long i = 0; i < count; ++i) {
            const tVariant& p = params[static_cast<size_t>(i)];
            if (p.vt == VTYPE_PWSTR && p.pwstrVal && memory.Block(p.pwstrVal))
                memory.Release(p.pwstrVal);
        }
    }

    component->Done();
    addin.destroyObject(&component);
    memory.ReleaseAll();
    qorfuzz::CleanDebugFiles();
    return 0;
}
