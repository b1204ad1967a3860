// The func commands of command documents, looked up by name (lower case)
// when a func element reaches its "/>". Each entry names the method that
// runs the command with the run's state; the list ends with a null name.
#include "commands/XmlRun.h"

const CQorScaleMk::FuncCommandTAG CQorScaleMk::s_aFuncCommands[] = {
    {"version", &CQorScaleMk::Func_Version},
    {"status", &CQorScaleMk::Func_Status},
    {"imageload", &CQorScaleMk::Func_ImageLoad},
    {"imagedelete", &CQorScaleMk::Func_ImageDelete},
    {"labelload", &CQorScaleMk::Func_LabelLoad},
    {"productdelete", &CQorScaleMk::Func_ProductDelete},
    {"group", &CQorScaleMk::Func_Group},
    {"category", &CQorScaleMk::Func_Category},
    {"groupandorigin", &CQorScaleMk::Func_GroupAndOrigin},
    {"msgingred", &CQorScaleMk::Func_MsgIngred},
    {"shopname", &CQorScaleMk::Func_ShopName},
    {"keyboard", &CQorScaleMk::Func_Keyboard},
    {"barcode", &CQorScaleMk::Func_Barcode},
    {"msgtext", &CQorScaleMk::Func_MsgText},
    {"msgscroll", &CQorScaleMk::Func_MsgScroll},
    {"origin", &CQorScaleMk::Func_Origin},
    {"pcs", &CQorScaleMk::Func_Pcs},
    {"tare", &CQorScaleMk::Func_Tare},
    {"clerk", &CQorScaleMk::Func_Clerk},
    {"datetime", &CQorScaleMk::Func_DateTime},
    {"setupparamsgetall", &CQorScaleMk::Func_SetupParamsGetAll},
    {"rttbegin", &CQorScaleMk::Func_RttBegin},
    {"rttend", &CQorScaleMk::Func_RttEnd},
    {nullptr, nullptr},
};
