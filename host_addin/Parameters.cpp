// SetParameter and the additional actions "RttStart" and "RttEnd".
#include "host_addin/AddIn.h"

#include <cstring>

namespace {

// Stores text into a fixed field when it fits with its NUL; false, and the
// field unchanged, when it does not.
bool StoreField(char* field, size_t size, const std::string& text)
{
    if (text.size() > size - 1)
        return false;
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
    return true;
}

} // namespace

bool Qor_ScaleMk::MethSetParameter(tVariant* ret, Params& p)
{
    std::u16string name;
    if (!ReadString(p.In(0), &name)) {
        SetBool(ret, false);
        return true;
    }
    const tVariant* value = p.In(1);
    CQorScaleMk::SetupAttrsTAG& s = m_SetupAttrs;

    if (name == u"EquipmentType") {
        SetBool(ret, true);
        return true;
    }

    // The three string parameters: a value of another type fails the call.
    if (name == u"Prm_ScaleIP" || name == u"Prm_FileXML" || name == u"Prm_RttFolder") {
        std::u16string text;
        if (!ReadString(value, &text))
            return false;
        bool stored;
        if (name == u"Prm_ScaleIP") {
            std::string address = ToLib(text);
            std::string packed;
            for (char c : address)
                if (c != ' ')
                    packed += c;
            stored = StoreField(s.ScaleIP, sizeof s.ScaleIP, packed);
        } else {
            // A path is kept in the library's text, so a field holds 259
            // characters whatever the letters; one that cp1251 cannot hold
            // is refused, never stored as another path.
            char* field = name == u"Prm_FileXML" ? s.FileXML : s.RttFolder;
            const size_t size = name == u"Prm_FileXML" ? sizeof s.FileXML : sizeof s.RttFolder;
            std::string path;
            stored = ToPath(text, &path) && StoreField(field, size, path);
        }
        SetBool(ret, stored);
        return true;
    }

    int32_t n = 0;
    bool isNumber = ReadNumber(value, &n);
    bool result = false;
    // A port is 1 to 65535; any other number is refused and the port kept.
    if (name == u"Prm_ScalePort") {
        if ((result = isNumber && qor::PortInRange(n)))
            s.ScalePort = n;
    } else if (name == u"Prm_Timeout") {
        if ((result = isNumber))
            s.Timeout = n;
    } else if (name == u"Prm_Model") {
        result = isNumber;
        if (isNumber && n >= modelUnknown && n <= modelVX60W)
            s.Model = n;
    } else if (name == u"Prm_Unit") {
        result = isNumber && n >= 0 && n <= 4;
        if (result)
            s.Unit = n;
    } else if (name == u"Prm_NoStable") {
        if (isNumber) {
            result = n == 0 || n == 1;
            s.NoStable = n == 0 ? 1 : n == 1 ? 2 : 0;
        }
    } else if (name == u"Prm_DeptWeight") {
        if ((result = isNumber))
            s.DeptWeight = n;
    } else if (name == u"Prm_DeptPiece") {
        if ((result = isNumber))
            s.DeptPiece = n;
    } else if (name == u"Prm_DataFormat") {
        result = isNumber;
        if (isNumber && (n == 0 || n == 1))
            s.DataFormat = n == 0 ? CQorScaleMk::fmtCSV : CQorScaleMk::fmtXML;
    } else if (name == u"Prm_RttPort") {
        if ((result = isNumber && qor::PortInRange(n)))
            s.RttPort = n;
    }
    SetBool(ret, result);
    return true;
}

bool Qor_ScaleMk::MethDoAdditionalAction(tVariant* ret, Params& p)
{
    std::u16string name;
    ReadString(p.In(0), &name);
    if (name == u"RttStart")
        SetBool(ret, ActionRttStart());
    else if (name == u"RttEnd")
        SetBool(ret, ActionRttEnd());
    else
        SetBool(ret, false);
    return true;
}

bool Qor_ScaleMk::ActionRttStart()
{
    if (m_uiRttDeviceID != 0)
        return false;

    UseDataTAG slot;
    bool own = false;
    if (m_iLastDeviceID == -1) {
        uint32_t id = 0;
        _DeviceOpen(&id, &slot);
        own = slot.uiDeviceID != 0;
    } else {
        _DeviceGet(m_iLastDeviceID, &slot);
    }
    if (slot.uiDeviceID == 0 || !slot.pScaleMk)
        return false;

    CQorScaleMk* device = slot.pScaleMk;
    device->SetSetupAttrs(slot.SetupAttrs);
    device->ModelSet(static_cast<eModels>(slot.SetupAttrs.Model));
    if (device->TrnServiceStart(slot.SetupAttrs.RttPort)) {
        m_uiRttDeviceID = slot.uiDeviceID;
        m_bRttOwnDevice = own;
        return true;
    }
    // Nothing is left open that no "RttEnd" could close: the device this
    // action opened for the service.
    if (own)
        _DeviceClose(static_cast<long>(slot.uiDeviceID));
    return false;
}

bool Qor_ScaleMk::ActionRttEnd()
{
    if (m_uiRttDeviceID == 0)
        return false;
    UseDataTAG slot;
    if (!_DeviceGet(static_cast<long>(m_uiRttDeviceID), &slot) || !slot.pScaleMk)
        return false;
    slot.pScaleMk->TrnEnd();
    long id = static_cast<long>(m_uiRttDeviceID);
    bool own = m_bRttOwnDevice;
    m_uiRttDeviceID = 0;
    m_bRttOwnDevice = false;
    // A device the host opened itself stays open for the host.
    if (own)
        _DeviceClose(id);
    return true;
}
