// The status read: the scale's answer to the status request, then its
// renderings. Byte 0 names the model in use; byte 1 the settings (bits 0-1
// the unstable-weight rule, bits 2-4 the unit, bits 5-7 the size of the
// rendering area); the rest are the scale's answers.
#include <cstring>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"

using qorfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorfuzz::Input in = qorfuzz::Split(data, size, 2);
    CQorScaleMk& d = qorfuzz::Device();
    qorfuzz::Fresh(d);
    FuzzAccess::SetModelInUse(d, qorfuzz::ModelOf(in.Byte(0)));
    d.m_SetupAttrs.NoStable = in.Byte(1) & 3;
    d.m_SetupAttrs.Unit = (in.Byte(1) >> 2) & 7;
    static const unsigned kSizes[8] = {0, 1, 16, 64, 100, 200, 512, 2176};
    const unsigned area = kSizes[in.Byte(1) >> 5];

    qorfuzz::Scale::Get().Play(in.parts);
    qorfuzz::Attach(d);

    CQorScaleMk::CurrStatusTAG st;
    std::memset(&st, 0xA5, sizeof st);
    bool ok = d.GetStatus(&st);
    qorfuzz::CheckTexts(d);
    Check(strnlen(st.TareText, sizeof st.TareText) < sizeof st.TareText, "tare text terminated");
    Check(strnlen(st.WeightText, sizeof st.WeightText) < sizeof st.WeightText, "weight text terminated");
    if (!ok)
        return 0;

    for (int format = 0; format <= 3; ++format) {
        qorfuzz::Area out(area, 0xAA);
        d.GetStatusByFormat(st, static_cast<CQorScaleMk::DataFormatTAG>(format), area, out.c);
        bool untouched = true;
        for (size_t i = 0; i < out.size; ++i)
            untouched = untouched && static_cast<uint8_t>(out.c[i]) == 0xAA;
        Check(untouched || strnlen(out.c, out.size) < out.size, "a rendering is whole or absent");
    }
    return 0;
}
