// The speed-key list ("v" or "k=v" entries, "F" for a function code).
// Byte 0 names the model in use; byte 1 the key count of the parse (bits
// 0-2), the size of the rejection list (bits 3-5), and with bit 7 the
// whole upload as well. The first part is the list, the further parts the
// scale's answers to the upload.
#include <cstring>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"

using qorfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorfuzz::Input in = qorfuzz::Split(data, size, 2);
    qorfuzz::Text list(in.parts.empty() ? qorfuzz::Bytes() : in.parts[0]);

    // The parser alone, on key tables and item areas of exact sizes.
    static const unsigned kCounts[8] = {144, 160, 1, 2, 8, 72, 143, 161};
    static const unsigned kItems[8] = {2048, 1, 2, 8, 13, 14, 32, 100};
    const unsigned count = kCounts[in.Byte(1) & 7];
    const unsigned itemsSize = kItems[(in.Byte(1) >> 3) & 7];
    qorfuzz::Area keys(count * sizeof(uint32_t));
    qorfuzz::Area items(itemsSize);
    uint32_t good = 0, bad = 0;
    FuzzAccess::KeyListParse(list.c, reinterpret_cast<uint32_t*>(keys.c), count, &good, &bad, items.c, itemsSize);
    Check(strnlen(items.c, items.size) < items.size, "the rejection list stays terminated");
    Check(good + bad <= list.length + 1, "at most one count per entry");

    if (in.Byte(1) & 0x80) {
        CQorScaleMk& d = qorfuzz::Device();
        qorfuzz::Fresh(d);
        FuzzAccess::SetModelInUse(d, qorfuzz::ModelOf(in.Byte(0)));
        std::vector<qorfuzz::Bytes> answers;
        if (in.parts.size() > 1)
            answers.assign(in.parts.begin() + 1, in.parts.end());
        qorfuzz::Scale::Get().Play(answers);
        qorfuzz::Attach(d);
        CQorScaleMk::ResultDataTAG result;
        std::memset(&result, 0xA5, sizeof result);
        d.SetExpressKey(1, 0, list.c, &result);
        Check(result.Text[0] == 0, "the upload leaves Text clear");
        qorfuzz::CheckTexts(d);
    }
    return 0;
}
