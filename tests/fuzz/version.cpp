// The firmware version read: byte 0 names the model in use, the rest are
// the scale's answers.
#include <cstring>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"

using qorfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorfuzz::Input in = qorfuzz::Split(data, size, 1);
    CQorScaleMk& d = qorfuzz::Device();
    qorfuzz::Fresh(d);
    FuzzAccess::SetModelInUse(d, qorfuzz::ModelOf(in.Byte(0)));
    qorfuzz::Scale::Get().Play(in.parts);
    qorfuzz::Attach(d);

    // Exactly the 17 bytes the caller must give.
    qorfuzz::Area out(17, 0xAA);
    bool ok = d.GetVersion(out.c);
    qorfuzz::CheckTexts(d);
    if (ok) {
        Check(out.c[16] == 0, "the version ends in a NUL at byte 17");
    } else {
        for (size_t i = 0; i < out.size; ++i)
            Check(static_cast<uint8_t>(out.c[i]) == 0xAA, "a failed version read leaves the area alone");
    }
    return 0;
}
