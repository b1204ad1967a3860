// The device object: construction, destruction, settings and model.
#include "link/QorScaleMk.h"

#include <cstring>

#include "platform/Ticks.h"

CQorScaleMk::CQorScaleMk()
    : m_ScaleConn{}, m_Link{}, m_pTrnProcessor(nullptr), m_eErr(errNone), m_achErrText{}, m_achErrAccum{},
      m_achDataAccum{}, m_eModelReq(modelUnknown), m_eModel(modelUnknown), m_pTrnListener(nullptr),
      m_uiDetectPlu(999999), m_bDetecting(false), m_eLinkErr(errNone), m_achLinkReason{},
      m_bLinkReasonShown(false)
{
    // m_WsaData and m_SetupAttrs are left as the add-in's zero-filled memory
    // gives them; a stack or heap object gets them zeroed here.
    std::memset(&m_WsaData, 0, sizeof m_WsaData);
    std::memset(&m_SetupAttrs, 0, sizeof m_SetupAttrs);
    m_ScaleConn.Handle = qor::kNoSocket;
    m_Link.Handle = qor::kNoSocket;
}

CQorScaleMk::~CQorScaleMk()
{
    TrnEnd();
    qor::SleepMs(300);
    Close();
    m_WsaData.uiStartups = 0;
    m_Ftp.CloseSession();
}

void CQorScaleMk::SetSetupAttrs(SetupAttrsTAG attrs)
{
    m_SetupAttrs = attrs;
}

void CQorScaleMk::ModelSet(eModels model)
{
    m_eModelReq = model;
}

void CQorScaleMk::ModelName(eModels model, char* out)
{
    if (!out)
        return;
    if (model == modelUnknown)
        model = m_eModel;
    const char* text;
    switch (model) {
    case modelUnknown: text = "??"; break;
    case modelVX40EStat: text = "VX40E Stat"; break;
    case modelVX40EDyn: text = "VX40E Dyn"; break;
    case modelVX20: text = "VX20, VX20E"; break;
    case modelVX60W: text = "VX60W"; break;
    default: text = ""; break;
    }
    std::strcpy(out, text);
}
