// The interfaces through which the business platform talks to an external
// component, declared for Linux (64-bit and 32-bit builds): the variant
// record, the host's memory manager and connection, the component's three
// interfaces, and the component library's entry points.
//
// The layout is the platform's binary interface: virtual functions stand in
// the order the platform calls them, characters are 16-bit UTF-16 code
// units, and `long` is the platform's long (8 bytes on x86-64, 4 on i386).
// Nothing here may be reordered or resized; the asserts at the end hold the
// sizes and offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// One UTF-16 code unit of the platform's strings (not wchar_t, which is 32
// bits wide here).
typedef char16_t WCHAR_T;

// Type tags of the variant record.
enum ENUMVAR : uint16_t {
    VTYPE_EMPTY = 0,
    VTYPE_NULL = 1,
    VTYPE_I2 = 2,
    VTYPE_I4 = 3,
    VTYPE_R4 = 4,
    VTYPE_R8 = 5,
    VTYPE_DATE = 6,
    VTYPE_TM = 7,
    VTYPE_PSTR = 8,
    VTYPE_INTERFACE = 9,
    VTYPE_ERROR = 10,
    VTYPE_BOOL = 11,
    VTYPE_VARIANT = 12,
    VTYPE_I1 = 13,
    VTYPE_UI1 = 14,
    VTYPE_UI2 = 15,
    VTYPE_UI4 = 16,
    VTYPE_I8 = 17,
    VTYPE_UI8 = 18,
    VTYPE_INT = 19,
    VTYPE_UINT = 20,
    VTYPE_HRESULT = 21,
    VTYPE_PWSTR = 22,
    VTYPE_BLOB = 23,
    VTYPE_CLSID = 24,
    VTYPE_STR_BLOB = 0x0fff,
    VTYPE_VECTOR = 0x1000,
    VTYPE_ARRAY = 0x2000,
    VTYPE_BYREF = 0x4000,
    VTYPE_RESERVED = 0x8000,
    VTYPE_ILLEGAL = 0xffff,
    VTYPE_ILLEGALMASKED = 0x0fff,
    VTYPE_TYPEMASK = 0x0fff,
};

typedef uint16_t TYPEVAR;
typedef double DATE;

// A 16-byte interface identifier.
struct IID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// The platform's variant record: the value, the element count, the type
// tag. Parameters come as an array of these, so its size is the stride.
struct tVariant {
    union {
        int8_t i8Val;
        int16_t shortVal;
        int32_t lVal;
        int intVal;
        unsigned int uintVal;
        int64_t llVal;
        uint8_t ui8Val;
        uint16_t ushortVal;
        uint32_t ulVal;
        uint64_t ullVal;
        int32_t errCode;
        long hRes;
        float fltVal;
        double dblVal;
        bool bVal;
        char chVal;
        wchar_t wchVal;
        DATE date;
        IID IDVal;
        tVariant* pvarVal;
        struct tm tmVal;
        struct {
            void* pInterfaceVal;
            IID InterfaceID;
        };
        struct {
            char* pstrVal;
            uint32_t strLen;
        };
        struct {
            WCHAR_T* pwstrVal;
            uint32_t wstrLen;
        };
    };
    uint32_t cbElements;
    TYPEVAR vt;
};

// The host's memory manager: every string handed to the host lives in
// memory from here.
class IMemoryManager {
public:
    virtual ~IMemoryManager() {}
    virtual bool AllocMemory(void** pMemory, unsigned long ulCountByte) = 0;
    virtual void FreeMemory(void** pMemory) = 0;
};

// The host's connection object, handed to Init.
class IAddInDefBase {
public:
    virtual ~IAddInDefBase() {}
    virtual bool AddError(unsigned short wcode, const WCHAR_T* source, const WCHAR_T* descr, long scode) = 0;
    virtual bool Read(WCHAR_T* wszPropName, tVariant* pVal, long* pErrCode, WCHAR_T** errDescriptor) = 0;
    virtual bool Write(WCHAR_T* wszPropName, tVariant* pVar) = 0;
    virtual bool RegisterProfileAs(WCHAR_T* wszProfileName) = 0;
    virtual bool SetEventBufferDepth(long lDepth) = 0;
    virtual long GetEventBufferDepth() = 0;
    virtual bool ExternalEvent(WCHAR_T* wszSource, WCHAR_T* wszMessage, WCHAR_T* wszData) = 0;
    virtual void CleanEventBuffer() = 0;
    virtual bool SetStatusLine(WCHAR_T* wszStatusLine) = 0;
    virtual void ResetStatusLine() = 0;
};

// Start and end of a component's work.
class IInitDoneBase {
public:
    virtual ~IInitDoneBase() {}
    virtual bool Init(void* disp) = 0;
    virtual bool setMemManager(void* mem) = 0;
    virtual long GetInfo() = 0;
    virtual void Done() = 0;
};

// Properties and methods of a component, found by name and called by number.
class ILanguageExtenderBase {
public:
    virtual ~ILanguageExtenderBase() {}
    virtual bool RegisterExtensionAs(WCHAR_T** wsExtensionName) = 0;
    virtual long GetNProps() = 0;
    virtual long FindProp(const WCHAR_T* wsPropName) = 0;
    virtual const WCHAR_T* GetPropName(long lPropNum, long lPropAlias) = 0;
    virtual bool GetPropVal(const long lPropNum, tVariant* pvarPropVal) = 0;
    virtual bool SetPropVal(const long lPropNum, tVariant* varPropVal) = 0;
    virtual bool IsPropReadable(const long lPropNum) = 0;
    virtual bool IsPropWritable(const long lPropNum) = 0;
    virtual long GetNMethods() = 0;
    virtual long FindMethod(const WCHAR_T* wsMethodName) = 0;
    virtual const WCHAR_T* GetMethodName(const long lMethodNum, const long lMethodAlias) = 0;
    virtual long GetNParams(const long lMethodNum) = 0;
    virtual bool GetParamDefValue(const long lMethodNum, const long lParamNum, tVariant* pvarParamDefValue) = 0;
    virtual bool HasRetVal(const long lMethodNum) = 0;
    virtual bool CallAsProc(const long lMethodNum, tVariant* paParams, const long lSizeArray) = 0;
    virtual bool CallAsFunc(const long lMethodNum, tVariant* pvarRetValue, tVariant* paParams,
                            const long lSizeArray) = 0;
};

// The locale the host works in.
class LocaleBase {
public:
    virtual ~LocaleBase() {}
    virtual void SetLocale(const WCHAR_T* loc) = 0;
};

// A component as the host holds it.
class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase {
public:
    virtual ~IComponentBase() {}
};

// What the platform can do, told to the component library at load.
enum AppCapabilities {
    eAppCapabilitiesInvalid = -1,
    eAppCapabilities1 = 1,
    eAppCapabilities2 = 2,
    eAppCapabilities3 = 3,
    eAppCapabilitiesLast = eAppCapabilities3,
};

// The component library's entry points (unmangled names).
extern "C" {
typedef long (*GetClassObjectPtr)(const WCHAR_T* wsName, IComponentBase** pIntf);
typedef long (*DestroyObjectPtr)(IComponentBase** pIntf);
typedef const WCHAR_T* (*GetClassNamesPtr)();
typedef AppCapabilities (*SetPlatformCapabilitiesPtr)(const AppCapabilities capabilities);
}

// The binary layout, in both builds.
static_assert(sizeof(WCHAR_T) == 2, "platform characters are 16-bit");
static_assert(sizeof(TYPEVAR) == 2, "the type tag is 16-bit");
static_assert(sizeof(IID) == 16, "an interface id is 16 bytes");
static_assert(offsetof(tVariant, lVal) == 0, "the value comes first");
static_assert(offsetof(tVariant, pwstrVal) == 0, "the string pointer comes first");
static_assert(offsetof(tVariant, wstrLen) == sizeof(void*), "the string length follows its pointer");
static_assert(offsetof(tVariant, pstrVal) == 0 && offsetof(tVariant, strLen) == sizeof(void*),
              "the 8-bit string shares the wide string's layout");
static_assert(offsetof(tVariant, InterfaceID) == sizeof(void*), "the interface id follows its pointer");
#if defined(__x86_64__)
static_assert(sizeof(long) == 8, "long is 8 bytes on x86-64");
static_assert(sizeof(struct tm) == 56, "struct tm carries gmtoff and zone");
static_assert(offsetof(tVariant, cbElements) == 56, "cbElements follows the 56-byte value");
static_assert(offsetof(tVariant, vt) == 60, "the type tag follows cbElements");
static_assert(sizeof(tVariant) == 64, "a variant is 64 bytes on x86-64");
#elif defined(__i386__)
static_assert(sizeof(long) == 4, "long is 4 bytes on i386");
static_assert(sizeof(struct tm) == 44, "struct tm carries gmtoff and zone");
static_assert(offsetof(tVariant, cbElements) == 44, "cbElements follows the 44-byte value");
static_assert(offsetof(tVariant, vt) == 48, "the type tag follows cbElements");
static_assert(sizeof(tVariant) == 52, "a variant is 52 bytes on i386");
#endif
