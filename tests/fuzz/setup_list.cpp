// The setup parameter list p<nnn>="value" of SetParameters. Byte 0 names
// the model; byte 1 how the scale takes the writes (0 it accepts each, 1
// it refuses each, 2 there is no link); the rest is the list.
#include <cstring>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"

using qorfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    CQorScaleMk& d = qorfuzz::Device();
    qorfuzz::Fresh(d);
    const eModels model = qorfuzz::ModelOf(data[0]);
    FuzzAccess::SetModelInUse(d, model);
    const unsigned link = data[1] % 3;
    if (link < 2) {
        static const char kRefuse[] = "N:E80:\r\n"; // 'N' binary refusal, 'E80' text refusal
        qorfuzz::Bytes refuse(kRefuse, kRefuse + sizeof kRefuse - 1);
        qorfuzz::Scale::Get().Play({}, link == 0 ? qorfuzz::AcceptAll() : refuse);
        qorfuzz::Attach(d);
    }

    qorfuzz::Text list(data + 2, size - 2);
    // The refused numbers are never longer than the list, and come without
    // a NUL: an area of exactly the list's length.
    qorfuzz::Area bad(list.length, 0xAA);
    unsigned badCount = 0xA5A5;
    d.SetParameters(model, list.c, &badCount, bad.c);
    qorfuzz::CheckTexts(d);
    if (badCount != 0xA5A5)
        Check(badCount > 0 && badCount <= list.length / 8, "each refused entry took eight characters");
    return 0;
}
