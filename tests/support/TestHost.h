// A test host for the add-in: loads the shared library with dlopen and
// talks to its component only the way the platform does: the entry points,
// Init with a host connection, setMemManager with a memory manager that
// keeps every block it hands out, SetLocale, names looked up in English or
// Russian, and CallAsFunc with as many parameters as GetNParams announces.
#pragma once

#include "support/Ports.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/NativeApi.h"

namespace qortest {

// The host's memory manager. Every block is remembered with its size until
// it is freed; the destructor frees what the host still holds.
class HostMemory : public IMemoryManager {
public:
    HostMemory() = default;
    ~HostMemory() override;
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;

    bool AllocMemory(void** pMemory, unsigned long ulCountByte) override;
    void FreeMemory(void** pMemory) override;

    // Refuse every request from now on (or accept them again).
    void Refuse(bool refuse) { m_refuse = refuse; }
    // Successful allocations so far.
    size_t Allocations() const { return m_allocations; }
    // Blocks not yet freed.
    size_t Live() const { return m_blocks.size(); }
    // The size of the block that starts at p; 0 when p starts none of ours.
    size_t BlockSize(const void* p) const;

private:
    std::map<const void*, size_t> m_blocks;
    bool m_refuse = false;
    size_t m_allocations = 0;
};

// The host's connection object.
class HostConnection : public IAddInDefBase {
public:
    bool AddError(unsigned short wcode, const WCHAR_T* source, const WCHAR_T* descr, long scode) override;
    bool Read(WCHAR_T* wszPropName, tVariant* pVal, long* pErrCode, WCHAR_T** errDescriptor) override;
    bool Write(WCHAR_T* wszPropName, tVariant* pVar) override;
    bool RegisterProfileAs(WCHAR_T* wszProfileName) override;
    bool SetEventBufferDepth(long lDepth) override;
    long GetEventBufferDepth() override;
    bool ExternalEvent(WCHAR_T* wszSource, WCHAR_T* wszMessage, WCHAR_T* wszData) override;
    void CleanEventBuffer() override;
    bool SetStatusLine(WCHAR_T* wszStatusLine) override;
    void ResetStatusLine() override;

    std::vector<std::u16string> profiles; // names given to RegisterProfileAs
    int otherCalls = 0;                   // calls of anything else
};

// The result of one CallAsFunc.
struct HostCall {
    bool returned = false;         // what CallAsFunc returned
    tVariant result;               // the result variant (VTYPE_EMPTY when untouched)
    std::vector<tVariant> params;  // the parameters after the call
};

class TestHost {
public:
    // Loads the add-in at path (default: the one of this build). Start()
    // must follow before the component is used.
    explicit TestHost(const std::string& path = AddinPath());
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // The add-in of this build, and the scale library's file name.
    static std::string AddinPath();
    static std::string ScaleLibraryName();
    static std::string ScaleLibraryPath();

    bool Loaded() const { return m_library != nullptr; }
    const std::string& LoadError() const { return m_loadError; }

    // What the platform does after loading: class names, a component,
    // Init, setMemManager and SetLocale. False when a step fails.
    bool Start(const std::u16string& locale = u"ru_RU");
    // Destroys the component (DestroyObject); the library stays loaded.
    long Stop();

    IComponentBase* Component() const { return m_component; }
    HostMemory& Memory() { return m_memory; }
    HostConnection& Connection() { return m_connection; }

    GetClassObjectPtr getClassObject = nullptr;
    DestroyObjectPtr destroyObject = nullptr;
    GetClassNamesPtr getClassNames = nullptr;
    SetPlatformCapabilitiesPtr setPlatformCapabilities = nullptr;

    // Parameter values. Strings live in the host until the host ends.
    tVariant Str(const std::u16string& text);
    static tVariant NullStr();
    static tVariant Num(int32_t n);
    static tVariant Dbl(double d);
    static tVariant Bool(bool b);
    static tVariant Empty();

    // Finds the method by name and calls it with the parameters given,
    // padded with empty values to the count GetNParams announces. A name
    // the component does not know fails the test.
    HostCall Call(const std::u16string& name, std::vector<tVariant> params = {});

    // Shorthands of the driver's methods.
    bool SetParameter(const std::u16string& name, const tVariant& value);
    bool SetParameter(const std::u16string& name, const std::u16string& value) { return SetParameter(name, Str(value)); }
    bool SetParameter(const std::u16string& name, int32_t value) { return SetParameter(name, Num(value)); }
    // Open: the id given (empty when none) and the result.
    std::u16string Open(bool* result = nullptr);
    bool Close(const std::u16string& id);
    // GetLastError: the code, and the text when one was handed over.
    int32_t LastError(std::u16string* text = nullptr);

    // Checks that v is a string in memory of this host's manager, of
    // exactly (length + 1) * 2 bytes with its terminator; returns its text.
    // Any defect fails the test.
    std::u16string Text(const tVariant& v);
    // Whether v is such a string (no test failure).
    bool IsHostString(const tVariant& v) const;

private:
    void* m_library = nullptr;
    std::string m_loadError;
    IComponentBase* m_component = nullptr;
    HostMemory m_memory;
    HostConnection m_connection;
    std::vector<std::u16string*> m_strings;
};

// Text helpers for the tests.
std::string U8(const std::u16string& text);
std::u16string U16(const std::string& utf8);
bool IsBool(const tVariant& v, bool value);

// A temporary folder, removed with its contents.
class HostTempFolder {
public:
    HostTempFolder();
    ~HostTempFolder();
    HostTempFolder(const HostTempFolder&) = delete;
    HostTempFolder& operator=(const HostTempFolder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Writes a file and returns its path.
    std::string Write(const std::string& name, const std::string& content) const;
    // The names of the folder's files.
    std::vector<std::string> Files() const;

private:
    std::string m_path;
};

// A TCP port of 127.0.0.1 that nothing listens on at the moment.

} // namespace qortest
