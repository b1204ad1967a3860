// The command runner on a document, against the in-process scale. Byte 0
// names the model in use, byte 1 the requested model; the first part is
// the document (8-bit text), the further parts the scale's answers in turn.
// Connections the document asks for reach the same scale (NoNetwork.cpp).
#include <cstring>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"

using qorfuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The library's lower-casing follows the locale that reading a command
    // file sets; every input runs under it.
    char none[1];
    qorfuzz::Device().XML_FileRead("", none, sizeof none, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorfuzz::Input in = qorfuzz::Split(data, size, 2);
    CQorScaleMk& d = qorfuzz::Device();
    qorfuzz::Fresh(d);
    FuzzAccess::SetModelInUse(d, qorfuzz::ModelOf(in.Byte(0)));
    d.m_eModelReq = qorfuzz::ModelOf(in.Byte(1));
    d.m_SetupAttrs.DeptWeight = 1;
    d.m_SetupAttrs.DeptPiece = 2;
    d.m_SetupAttrs.RttPort = 20305;
    d.m_SetupAttrs.DataFormat = CQorScaleMk::fmtCSV;
    std::vector<qorfuzz::Bytes> answers;
    if (in.parts.size() > 1)
        answers.assign(in.parts.begin() + 1, in.parts.end());
    qorfuzz::Scale::Get().Play(answers);
    qorfuzz::Attach(d);

    qorfuzz::Text document(in.parts.empty() ? qorfuzz::Bytes() : in.parts[0]);
    CQorScaleMk::ResultDataTAG result;
    std::memset(&result, 0xA5, sizeof result);
    d.XML_Launcher(document.c, &result);
    qorfuzz::CheckTexts(d);
    Check(result.Text[0] == 0, "the run leaves Text clear");

    // A document may have started the transaction service.
    d.TrnEnd();
    qorfuzz::CleanDebugFiles();
    return 0;
}
