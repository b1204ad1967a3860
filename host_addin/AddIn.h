// The add-in's component Qor_ScaleMk: the platform's label-scale driver on
// top of the scale library's device class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/QorScaleMk.h"
#include "platform/NativeApi.h"
#include "platform/TextCodec.h"

#define QOR_ADDIN_EXPORT extern "C" __attribute__((visibility("default")))

// Method numbers, in the order of the name tables.
enum eMethods : long {
    eMethGetInterfaceRevision = 0,
    eMethGetDescription,
    eMethGetLastError,
    eMethGetParameters,
    eMethSetParameter,
    eMethOpen,
    eMethClose,
    eMethDeviceTest,
    eMethGetAdditionalActions,
    eMethDoAdditionalAction,
    eMethUploadGoods,
    eMethClearGoods,
    eMethVersionFirmware,
    eMethStatus,
    eMethUploadGoodsTable,
    eMethProductDelete,
    eMethSetupGet,
    eMethSetupGetAll,
    eMethExecuteXML,
    eMethRttBegin,
    eMethRttEnd,
    eMethLast // number of methods
};

// One device slot of the registry.
struct UseDataTAG {
    uint32_t uiDeviceID;                     // slot index + 1 while taken; 0 when free
    CQorScaleMk::SetupAttrsTAG SetupAttrs;   // the settings at open time
    CQorScaleMk::ConnectTAG ScaleConn;       // their address and port; handle always -1
    CQorScaleMk* pScaleMk;                   // the device object, owned by the slot
    bool bHandedOut;                         // the host was given the id
};

// A number in decimal, as host text.
inline std::u16string Decimal(long long number)
{
    std::u16string out;
    unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                              : static_cast<unsigned long long>(number);
    do {
        out.insert(out.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude);
    if (number < 0)
        out.insert(out.begin(), u'-');
    return out;
}

// The driver's documents (Documents.cpp).
const std::u16string& DriverDescription(bool installed);
const std::u16string& DriverParameters();
const std::u16string& DriverActions();

// Which '?' of a host's text, in the library's text as ToLib gives it,
// stand for characters that cp1251 lacks: the map that a host's command
// document goes to the runner with (its offsets are the text's own). It
// refers to the host's text, which must outlive it.
class HostTextMap {
public:
    explicit HostTextMap(const std::u16string& text);
    HostTextMap(const HostTextMap&) = delete;
    HostTextMap& operator=(const HostTextMap&) = delete;
    const CQorScaleMk::XmlOffsetMapTAG* Map() const { return &m_map; }

private:
    static uint32_t Lacking(void* context, size_t offset);

    const std::u16string& m_text;
    CQorScaleMk::XmlOffsetMapTAG m_map;
    size_t m_in = 0;  // where the character of byte m_out begins
    size_t m_out = 0;
};

class Qor_ScaleMk : public IComponentBase {
public:
    static const int kSlots = 128;

    Qor_ScaleMk();
    ~Qor_ScaleMk() override;
    Qor_ScaleMk(const Qor_ScaleMk&) = delete;
    Qor_ScaleMk& operator=(const Qor_ScaleMk&) = delete;

    // IInitDoneBase
    bool Init(void* disp) override;
    bool setMemManager(void* mem) override;
    long GetInfo() override;
    void Done() override;

    // ILanguageExtenderBase
    bool RegisterExtensionAs(WCHAR_T** wsExtensionName) override;
    long GetNProps() override;
    long FindProp(const WCHAR_T* wsPropName) override;
    const WCHAR_T* GetPropName(long lPropNum, long lPropAlias) override;
    bool GetPropVal(const long lPropNum, tVariant* pvarPropVal) override;
    bool SetPropVal(const long lPropNum, tVariant* varPropVal) override;
    bool IsPropReadable(const long lPropNum) override;
    bool IsPropWritable(const long lPropNum) override;
    long GetNMethods() override;
    long FindMethod(const WCHAR_T* wsMethodName) override;
    const WCHAR_T* GetMethodName(const long lMethodNum, const long lMethodAlias) override;
    long GetNParams(const long lMethodNum) override;
    bool GetParamDefValue(const long lMethodNum, const long lParamNum, tVariant* pvarParamDefValue) override;
    bool HasRetVal(const long lMethodNum) override;
    bool CallAsProc(const long lMethodNum, tVariant* paParams, const long lSizeArray) override;
    bool CallAsFunc(const long lMethodNum, tVariant* pvarRetValue, tVariant* paParams,
                    const long lSizeArray) override;

    // LocaleBase
    void SetLocale(const WCHAR_T* loc) override;

    // ------------------------------------------------------------- members

    IAddInDefBase* m_iConnect;
    IMemoryManager* m_iMemory;
    void* m_hDriverLib;
    bool m_bDriverInstalled;
    CQorScaleMk::SetupAttrsTAG m_SetupAttrs;
    UseDataTAG m_aUseData[kSlots];
    int32_t m_iTest;
    int32_t m_iLastDeviceID;
    uint32_t m_uiRttDeviceID;
    bool m_bRttOwnDevice;      // "RttStart" opened the recorded device itself
    qor::RuntimeLocale m_Locale; // the add-in's own runtime locale, set by SetLocale

private:
    // The parameters of one call. In(i) is parameter i of the host's array,
    // or an empty value beyond what the host passed; Out(i) is the same
    // parameter to write, or null when the host passed none there.
    struct Params {
        tVariant* host;
        long count;
        tVariant empty;
        const tVariant* In(long i);
        tVariant* Out(long i);
    };

    // ------------------------------------------------ registry (Registry.cpp)

    bool _DeviceOpen(uint32_t* id, UseDataTAG* slot);
    bool _DeviceGet(long id, UseDataTAG* slot);
    bool _DeviceClose(long id);
    // The slot of the device whose id is the method's first parameter;
    // false when no open device has that id.
    bool DeviceOfFirstParam(Params& p, UseDataTAG* slot);
    static void FreeSlot(UseDataTAG& slot);
    static void DestroyDevice(CQorScaleMk* device);

    // The steps before a device method's own work (Dispatcher.cpp).
    enum HandOverStep : unsigned {
        hoSetup = 1,     // SetSetupAttrs with the slot's settings
        hoModel = 2,     // ModelSet with the slot's model
        hoConnect = 4,   // the object's m_ScaleConn from the slot
        hoDetect = 8,    // ModelDetect
        hoConnectAfterDetect = 16,
    };
    static void HandOver(const UseDataTAG& slot, unsigned steps);

    // ----------------------------------------------- text and values (Values.cpp)

    // Host text to the library's 8-bit text (cp1251); a character cp1251
    // lacks becomes '?'.
    std::string ToLib(const char16_t* text, size_t len) const;
    std::string ToLib(const std::u16string& text) const { return ToLib(text.data(), text.size()); }
    // Library text (up to its NUL, at most len bytes) to host text.
    std::u16string FromLib(const char* text, size_t len) const;
    std::u16string FromLib(const char* text) const;
    // Host text to a path in the library's text (cp1251, which the
    // platform layer turns into the file system's name). False, with path
    // empty, when the text has a character that cp1251 lacks: a path is
    // never changed into another one.
    static bool ToPath(const std::u16string& text, std::string* path);

    // A copy of text in host memory, with its terminator; null when the
    // host refuses the memory or no manager is set.
    WCHAR_T* _HostStringCopy(const char16_t* text, size_t len);
    // Hands text to the host in an output parameter; false (the parameter
    // unchanged) when the host refuses the memory.
    bool PutString(tVariant* value, const std::u16string& text);

    static void SetBool(tVariant* value, bool flag);
    static void SetI4(tVariant* value, int32_t number);
    // A host string; false when the value holds none.
    static bool ReadString(const tVariant* value, std::u16string* out);
    // A host number that is a 32-bit integer without loss; false otherwise.
    static bool ReadNumber(const tVariant* value, int32_t* out);
    // A device id: a decimal string, or a number. false when the value is
    // neither.
    bool ReadDeviceId(const tVariant* value, long* id) const;

    // -------------------------------------------- driver methods (Dispatcher.cpp)

    bool MethGetLastError(tVariant* ret, Params& p);
    bool MethOpen(tVariant* ret, Params& p);
    bool MethClose(tVariant* ret, Params& p);
    bool MethDeviceTest(tVariant* ret, Params& p);
    bool MethUploadGoods(tVariant* ret, Params& p, bool table);
    bool MethStatus(tVariant* ret, Params& p);
    bool MethExecuteXML(tVariant* ret, Params& p);
    // A goods table or command document: true when it names a readable
    // file (path set), false when it is the document itself (text set).
    bool GoodsTableIsFile(const std::u16string& value, std::string* path, std::string* text) const;

    // ------------------------------- parameters and actions (Parameters.cpp)

    bool MethSetParameter(tVariant* ret, Params& p);
    bool MethDoAdditionalAction(tVariant* ret, Params& p);
    bool ActionRttStart();
    bool ActionRttEnd();

    // ---------------------------------------- maintenance (Maintenance.cpp)

    bool MethClearGoods(tVariant* ret, Params& p);
    bool MethVersionFirmware(tVariant* ret, Params& p);
    bool MethProductDelete(tVariant* ret, Params& p);
    bool MethSetupGet(tVariant* ret, Params& p);
    bool MethSetupGetAll(tVariant* ret, Params& p);
    bool MethRttBegin(tVariant* ret, Params& p);
    bool MethRttEnd(tVariant* ret, Params& p);
};
