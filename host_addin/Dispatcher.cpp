// CallAsFunc: the driver methods, their parameters and results, and the
// methods that serve the documents, the last error, opening and closing,
// the device test, the goods upload, the status and command documents.
#include "host_addin/AddIn.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/Files.h"

namespace {

const size_t kMaxPathLength = 4096;

// A bounded, NUL-terminated copy of a fixed text field.
std::string FieldText(const char* field, size_t size)
{
    size_t n = 0;
    while (n < size && field[n])
        ++n;
    return std::string(field, n);
}

void SetScaleConn(CQorScaleMk* device, const UseDataTAG& slot)
{
    std::memset(device->m_ScaleConn.Address, 0, sizeof device->m_ScaleConn.Address);
    std::memcpy(device->m_ScaleConn.Address, slot.ScaleConn.Address, sizeof device->m_ScaleConn.Address - 1);
    device->m_ScaleConn.Port = slot.ScaleConn.Port;
    device->m_ScaleConn.Handle = qor::kNoSocket;
}

} // namespace

// Every hand-over gives the device object the settings its own slot took
// at Open: a device never works with the address, model or departments
// that were set for another one since.
void Qor_ScaleMk::HandOver(const UseDataTAG& slot, unsigned steps)
{
    CQorScaleMk* device = slot.pScaleMk;
    if (!device)
        return;
    if (steps & hoSetup)
        device->SetSetupAttrs(slot.SetupAttrs);
    if (steps & hoModel)
        device->ModelSet(static_cast<eModels>(slot.SetupAttrs.Model));
    if (steps & hoConnect)
        SetScaleConn(device, slot);
    if (steps & hoDetect)
        device->ModelDetect();
    if (steps & hoConnectAfterDetect)
        SetScaleConn(device, slot);
}

bool Qor_ScaleMk::CallAsFunc(const long lMethodNum, tVariant* pvarRetValue, tVariant* paParams,
                             const long lSizeArray)
{
    tVariant spareResult;
    std::memset(&spareResult, 0, sizeof spareResult);
    tVariant* ret = pvarRetValue ? pvarRetValue : &spareResult;
    Params p;
    p.host = paParams;
    p.count = lSizeArray;
    std::memset(&p.empty, 0, sizeof p.empty);

    try {
        switch (lMethodNum) {
        case eMethGetInterfaceRevision: SetI4(ret, 3003); return true;
        case eMethGetDescription: SetBool(ret, PutString(p.Out(0), DriverDescription(m_bDriverInstalled))); return true;
        case eMethGetLastError: return MethGetLastError(ret, p);
        case eMethGetParameters: SetBool(ret, PutString(p.Out(0), DriverParameters())); return true;
        case eMethSetParameter: return MethSetParameter(ret, p);
        case eMethOpen: return MethOpen(ret, p);
        case eMethClose: return MethClose(ret, p);
        case eMethDeviceTest: return MethDeviceTest(ret, p);
        case eMethGetAdditionalActions: SetBool(ret, PutString(p.Out(0), DriverActions())); return true;
        case eMethDoAdditionalAction: return MethDoAdditionalAction(ret, p);
        case eMethUploadGoods: return MethUploadGoods(ret, p, false);
        case eMethClearGoods: return MethClearGoods(ret, p);
        case eMethVersionFirmware: return MethVersionFirmware(ret, p);
        case eMethStatus: return MethStatus(ret, p);
        case eMethUploadGoodsTable: return MethUploadGoods(ret, p, true);
        case eMethProductDelete: return MethProductDelete(ret, p);
        case eMethSetupGet: return MethSetupGet(ret, p);
        case eMethSetupGetAll: return MethSetupGetAll(ret, p);
        case eMethExecuteXML: return MethExecuteXML(ret, p);
        case eMethRttBegin: return MethRttBegin(ret, p);
        case eMethRttEnd: return MethRttEnd(ret, p);
        default: SetBool(ret, false); return false;
        }
    } catch (...) {
        // Out of memory for a document's text: the call fails as a whole.
        return false;
    }
}

bool Qor_ScaleMk::MethGetLastError(tVariant* ret, Params& p)
{
    UseDataTAG slot;
    if (m_iLastDeviceID == -1 || !_DeviceGet(m_iLastDeviceID, &slot) || !slot.pScaleMk) {
        SetI4(ret, 0);
        return true;
    }
    CQorScaleMk* device = slot.pScaleMk;
    char error[1024];
    std::memset(error, 0, sizeof error);
    CQorScaleMk::eErr code = device->ErrorGet(error);
    std::u16string message;
    if (code != CQorScaleMk::errNone)
        message = FromLib(error, sizeof error - 1);
    char accum[2049];
    std::memset(accum, 0, sizeof accum);
    if (device->ErrorAccumGet(2048, accum) && accum[0]) {
        if (!message.empty())
            message += u"; ";
        message += FromLib(accum, sizeof accum - 1);
    }
    PutString(p.Out(0), message);
    SetI4(ret, code);
    return true;
}

bool Qor_ScaleMk::MethOpen(tVariant* ret, Params& p)
{
    uint32_t id = 0;
    UseDataTAG slot;
    if (!_DeviceOpen(&id, &slot)) {
        SetBool(ret, false);
        return true;
    }
    bool handed = PutString(p.Out(0), Decimal(id));
    if (handed)
        m_aUseData[id - 1].bHandedOut = true;
    SetBool(ret, handed);
    return true;
}

bool Qor_ScaleMk::MethClose(tVariant* ret, Params& p)
{
    long id = 0;
    if (!ReadDeviceId(p.In(0), &id))
        return false;
    SetBool(ret, _DeviceClose(id));
    return true;
}

bool Qor_ScaleMk::MethDeviceTest(tVariant* ret, Params& p)
{
    uint32_t temporary = 0;
    if (m_iLastDeviceID == -1) {
        UseDataTAG opened;
        _DeviceOpen(&temporary, &opened);
    }

    bool result = false;
    UseDataTAG slot;
    if (m_iLastDeviceID != -1 && _DeviceGet(m_iLastDeviceID, &slot) && slot.pScaleMk) {
        CQorScaleMk* device = slot.pScaleMk;
        HandOver(slot, hoSetup | hoModel | hoDetect);

        std::u16string text;
        std::string file = FieldText(slot.SetupAttrs.FileXML, sizeof slot.SetupAttrs.FileXML);
        if (!file.empty()) {
            CQorScaleMk::ResultDataTAG run;
            std::memset(&run, 0, sizeof run);
            device->XML_Load(file.c_str(), &run);
            if (run.Executed) {
                text = u"Обработал файл XML: " + Decimal(run.Good) + u" - норм.; " + Decimal(run.Bad) +
                       u" - ошибок.";
                // A file whose items failed is no passed test.
                result = run.Bad == 0;
            }
            char data[2049];
            std::memset(data, 0, sizeof data);
            if (device->AccumDataGet(2048, data) && data[0])
                text += u"; Дополнительно: " + FromLib(data, sizeof data - 1);
        } else {
            CQorScaleMk::CurrStatusTAG status;
            std::memset(&status, 0, sizeof status);
            if (device->GetStatus(&status)) {
                char rendered[5096];
                std::memset(rendered, 0, sizeof rendered);
                device->GetStatusByFormat(status, CQorScaleMk::fmtText, sizeof rendered, rendered);
                text = FromLib(rendered, sizeof rendered);
                result = true;
            }
        }
        PutString(p.Out(0), text);

        // The additional text: the error's message whole, then a blank and
        // as much of the error accumulator as still fits in 1023 characters.
        const size_t kExtraLimit = 1023;
        std::u16string extra;
        char error[1024];
        std::memset(error, 0, sizeof error);
        if (device->ErrorGet(error) != CQorScaleMk::errNone)
            extra = FromLib(error, sizeof error - 1);
        char accum[1024];
        std::memset(accum, 0, sizeof accum);
        if (device->ErrorAccumGet(1023, accum)) {
            std::u16string detail = FromLib(accum, sizeof accum - 1);
            if (!detail.empty() && extra.size() + 1 < kExtraLimit) {
                extra += u' ';
                extra += detail.substr(0, kExtraLimit - extra.size());
            }
        }
        PutString(p.Out(1), extra);
    }

    if (temporary != 0)
        _DeviceClose(static_cast<long>(temporary));
    SetBool(ret, result);
    return true;
}

bool Qor_ScaleMk::GoodsTableIsFile(const std::u16string& value, std::string* path, std::string* text) const
{
    if (!value.empty() && value.size() < kMaxPathLength && ToPath(value, path)) {
        // A pipe or a device is never waited on here: it is no file to read,
        // and the library reports it.
        if (std::FILE* f = qor::OpenRegularFile(path->c_str(), nullptr, nullptr)) {
            std::fclose(f);
            return true;
        }
    }
    *text = ToLib(value);
    return false;
}

bool Qor_ScaleMk::MethUploadGoods(tVariant* ret, Params& p, bool table)
{
    long id = 0;
    bool idRead = ReadDeviceId(p.In(0), &id);
    if (table && !idRead)
        return false;

    std::u16string value;
    bool given = ReadString(p.In(1), &value);
    std::string path;
    std::string text;
    bool isFile = given && GoodsTableIsFile(value, &path, &text);

    UseDataTAG slot;
    if (!_DeviceGet(id, &slot) || !slot.pScaleMk) {
        SetBool(ret, false);
        return true;
    }
    if (table && !given) {
        SetBool(ret, false);
        return true;
    }
    HandOver(slot, table ? hoSetup | hoModel | hoDetect : hoSetup | hoModel | hoConnect | hoDetect);

    CQorScaleMk* device = slot.pScaleMk;
    CQorScaleMk::ResultDataTAG run;
    std::memset(&run, 0, sizeof run);
    if (!given) {
        device->XML_Launcher(nullptr, &run);
    } else if (isFile) {
        device->XML_Load(path.c_str(), &run);
    } else if (text.find('<') == std::string::npos) {
        // No element can stand in a text without '<': it names a file that
        // cannot be opened, and the library reports that. A path that
        // cp1251 cannot hold names no file at all.
        std::string missing;
        ToPath(value, &missing);
        device->XML_Load(missing.c_str(), &run);
    } else {
        HostTextMap map(value);
        device->XML_Launcher(text.c_str(), map.Map(), &run);
    }
    // Every item must have gone through; the failures' lines are in the
    // error accumulator for GetLastError.
    SetBool(ret, run.Executed && run.Bad == 0);
    return true;
}

bool Qor_ScaleMk::MethStatus(tVariant* ret, Params& p)
{
    UseDataTAG slot;
    if (!DeviceOfFirstParam(p, &slot)) {
        SetBool(ret, false);
        return true;
    }
    HandOver(slot, hoSetup | hoModel | hoDetect);
    CQorScaleMk* device = slot.pScaleMk;
    CQorScaleMk::CurrStatusTAG status;
    std::memset(&status, 0, sizeof status);
    if (device->GetStatus(&status)) {
        char rendered[1024];
        std::memset(rendered, 0, sizeof rendered);
        device->GetStatusByFormat(status, static_cast<CQorScaleMk::DataFormatTAG>(slot.SetupAttrs.DataFormat),
                                  sizeof rendered, rendered);
        std::u16string text = FromLib(rendered, sizeof rendered);
        if (!text.empty())
            PutString(p.Out(1), text);
    }
    SetBool(ret, true);
    return true;
}

bool Qor_ScaleMk::MethExecuteXML(tVariant* ret, Params& p)
{
    long id = 0;
    ReadDeviceId(p.In(0), &id);
    std::u16string value;
    if (!ReadString(p.In(1), &value)) {
        SetBool(ret, false);
        return true;
    }
    std::string text = ToLib(value);

    UseDataTAG slot;
    if (!_DeviceGet(id, &slot) || !slot.pScaleMk) {
        SetBool(ret, false);
        return true;
    }
    // A document has a '<' within its first 129 bytes; anything else is
    // the path of one.
    bool document = text.find('<') <= 128;

    HandOver(slot, hoSetup | hoModel | hoDetect);
    CQorScaleMk* device = slot.pScaleMk;
    CQorScaleMk::ResultDataTAG run;
    std::memset(&run, 0, sizeof run);
    if (document) {
        HostTextMap map(value);
        device->XML_Launcher(text.c_str(), map.Map(), &run);
    } else {
        // A path that cp1251 cannot hold names no file: the library
        // reports an empty one as not found.
        std::string path;
        ToPath(value, &path);
        device->XML_Load(path.c_str(), &run);
    }
    SetBool(ret, run.Executed && run.Good > 0);

    std::u16string summary;
    char data[2049];
    std::memset(data, 0, sizeof data);
    if (device->AccumDataGet(2048, data) && data[0]) {
        summary = FromLib(data, sizeof data - 1);
    } else {
        summary = u"Выполнил=\"";
        summary += run.Executed ? u"Да" : u"Нет";
        summary += u"\", Кол-во=" + Decimal(run.Good) + u", Ошибок=" + Decimal(run.Bad);
    }
    if (!summary.empty())
        PutString(p.Out(2), summary);
    return true;
}
