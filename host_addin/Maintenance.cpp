// Device maintenance: goods clearing and deletion, firmware version, the
// scale's setup parameters, and the transaction service.
#include "host_addin/AddIn.h"

#include <cstdio>
#include <cstring>

// Carries out host calls that maintain one scale: each looks up the device by the id in the first
// parameter, works on a copy of its slot and passes the library's answer back. HandOver, where it
// is used, must come before the library call, as it puts the slot's settings into the device
// object. An unknown id or an unreadable number sets the result to false, yet the method returns
// true, so the host sees a completed call.
bool Qor_ScaleMk::MethClearGoods(tVariant* ret, Params& p)
{
    UseDataTAG slot;
    if (!DeviceOfFirstParam(p, &slot)) {
        SetBool(ret, false);
        return true;
    }
    // Detection runs first and the slot's address and port are written after it, with the handle
    // reset to kNoSocket.
    HandOver(slot, hoSetup | hoModel | hoDetect | hoConnectAfterDetect);
    SetBool(ret, slot.pScaleMk->DelProductsAndMsg());
    return true;
}

bool Qor_ScaleMk::MethVersionFirmware(tVariant* ret, Params& p)
{
    UseDataTAG slot;
    if (!DeviceOfFirstParam(p, &slot)) {
        SetBool(ret, false);
        return true;
    }
    HandOver(slot, hoSetup | hoModel | hoDetect);
    char version[128];
    std::memset(version, 0, sizeof version);
    if (slot.pScaleMk->GetVersion(version)) {
        std::u16string text = FromLib(version, sizeof version);
        if (!text.empty())
            PutString(p.Out(1), text);
    }
    // True means the device was found; when no version text was obtained, the second parameter is
    // left unwritten.
    SetBool(ret, true);
    return true;
}

bool Qor_ScaleMk::MethProductDelete(tVariant* ret, Params& p)
{
    UseDataTAG slot;
    int32_t dept = 0;
    int32_t plu = 0;
    // Both numbers must be read before anything is deleted: left at their initial 0 and 0, they
    // would ask for everything to be cleared.
    if (!DeviceOfFirstParam(p, &slot) || !ReadNumber(p.In(1), &dept) || !ReadNumber(p.In(2), &plu)) {
        SetBool(ret, false);
        return true;
    }
    HandOver(slot, hoSetup | hoModel | hoDetect);
    CQorScaleMk* device = slot.pScaleMk;
    // Only the pair 0 and 0 clears all goods and messages; department 0 with PLU 5 still goes to
    // DelProduct.
    bool deleted = dept == 0 && plu == 0
                       ? device->DelProductsAndMsg()
                       : device->DelProduct(static_cast<unsigned>(dept), static_cast<unsigned>(plu));
    SetBool(ret, deleted);
    return true;
}

bool Qor_ScaleMk::MethSetupGet(tVariant* ret, Params& p)
{
    UseDataTAG slot;
    int32_t number = 0;
    if (!DeviceOfFirstParam(p, &slot) || !ReadNumber(p.In(1), &number)) {
        SetBool(ret, false);
        return true;
    }
    HandOver(slot, hoDetect);
    bool isNumber = false;
    unsigned value = 0;
    char text[520];
    std::memset(text, 0, sizeof text);
    std::u16string result;
    if (slot.pScaleMk->GetParameter(static_cast<unsigned>(number), &isNumber, &value, text, sizeof text)) {
        result = FromLib(text, sizeof text);
        // Text wins over the number: an empty text with value 7 gives "7".
        if (result.empty())
            result = Decimal(value);
    } else {
        // The failure sentence is handed over like a value, so the result then tells only that a
        // string was delivered.
        result = u"Не смог получить значение параметра.";
    }
    SetBool(ret, !result.empty() && PutString(p.Out(2), result));
    return true;
}

bool Qor_ScaleMk::MethSetupGetAll(tVariant* ret, Params& p)
{
    UseDataTAG slot;
    if (!DeviceOfFirstParam(p, &slot)) {
        SetBool(ret, false);
        return true;
    }
    HandOver(slot, hoSetup | hoDetect);
    // The list is written without its NUL: the area has room for one more.
    const unsigned kListSize = 5096;
    std::string list(kListSize + 1, '\0');
    CQorScaleMk::ResultDataTAG result;
    std::memset(&result, 0, sizeof result);
    bool listed = slot.pScaleMk->SetupParamsGetList(kListSize, &list[0], &result);
    bool handed = false;
    // An empty list counts as failure, and the second parameter stays unwritten.
    if (listed && result.Good > 0)
        handed = PutString(p.Out(1), FromLib(list.data(), kListSize));
    SetBool(ret, handed);
    return true;
}

bool Qor_ScaleMk::MethRttBegin(tVariant* ret, Params& p)
{
    UseDataTAG slot;
    int32_t port = 0;
    if (!DeviceOfFirstParam(p, &slot) || !ReadNumber(p.In(1), &port)) {
        SetBool(ret, false);
        return true;
    }
    // The port comes from the call, not from the slot's RttPort.
    HandOver(slot, hoSetup);
    // A service of this device that runs stays as it is; one that could
    // not write its sales never listens.
    SetBool(ret, slot.pScaleMk->TrnServiceStart(port));
    return true;
}

bool Qor_ScaleMk::MethRttEnd(tVariant* ret, Params& p)
{
    UseDataTAG slot;
    if (!DeviceOfFirstParam(p, &slot)) {
        SetBool(ret, false);
        return true;
    }
    SetBool(ret, slot.pScaleMk->TrnEnd());
    return true;
}
