// The setup parameter answers: one parameter read, the list of every
// parameter of the model (one answer per parameter) and the barcode rule
// read. Byte 0 names the model in use; byte 1 the read (its value modulo 3)
// and, for the list, the format (bits 2-3); bytes 2-3 the parameter or rule
// number (little-endian); byte 4 the size of the caller's area. The rest
// are the scale's answers.
#include <cstring>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"

using qorfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorfuzz::Input in = qorfuzz::Split(data, size, 5);
    CQorScaleMk& d = qorfuzz::Device();
    qorfuzz::Fresh(d);
    FuzzAccess::SetModelInUse(d, qorfuzz::ModelOf(in.Byte(0)));
    const unsigned number = static_cast<unsigned>(in.Byte(2) | in.Byte(3) << 8);
    qorfuzz::Scale::Get().Play(in.parts);
    qorfuzz::Attach(d);

    switch (in.Byte(1) % 3) {
    case 0: {
        // Value areas of 1 to 260 bytes (the list gives 260).
        const unsigned area = 1 + in.Byte(4) % 260;
        qorfuzz::Area text(area, 0xAA);
        bool isNumber = false;
        unsigned value = 0;
        if (d.GetParameter(number, &isNumber, &value, text.c, area) && !isNumber)
            Check(strnlen(text.c, area) < area, "a text value ends inside its area");
        break;
    }
    case 1: {
        d.m_SetupAttrs.DataFormat = (in.Byte(1) >> 2) & 3;
        static const unsigned kSizes[8] = {1, 16, 100, 512, 1024, 2176, 5120, 8192};
        const unsigned area = kSizes[in.Byte(4) & 7];
        qorfuzz::Area out(area);
        CQorScaleMk::ResultDataTAG result;
        std::memset(&result, 0xA5, sizeof result);
        bool ok = d.SetupParamsGetList(area, out.c, &result);
        Check(!ok || result.Good > 0, "a list holds at least one value");
        Check(!result.Executed && result.Text[0] == 0, "the list leaves Executed and Text clear");
        break;
    }
    default:
        d.GetBarcodeFillInRule(number);
        break;
    }
    qorfuzz::CheckTexts(d);
    return 0;
}
