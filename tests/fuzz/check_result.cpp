// The answer check of a write command, in both protocols: byte 0 names the
// model in use, the rest is the scale's answer.
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"

using qorfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    CQorScaleMk& d = qorfuzz::Device();
    qorfuzz::Fresh(d);
    const eModels model = qorfuzz::ModelOf(data[0]);
    FuzzAccess::SetModelInUse(d, model);

    // The answer alone on the heap, so a read past it shows.
    const size_t n = size - 1;
    uint8_t* answer = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n)
        std::memcpy(answer, data + 1, n);

    int code = -1;
    bool accepted = FuzzAccess::CheckResult(d, answer, static_cast<int>(n), &code);
    qorfuzz::CheckTexts(d);
    if (accepted) {
        Check(code == -1, "an accepted answer leaves the code alone");
        Check(d.m_eErr == CQorScaleMk::errNone, "an accepted answer raises no error");
    } else {
        Check(code >= 0 && code <= 0xFF, "the code of a refusal is one byte");
    }
    bool binary = model == modelVX40EStat || model == modelVX40EDyn;
    bool text = model == modelVX20 || model == modelVX60W;
    if (binary && !accepted)
        Check(d.m_eErr != CQorScaleMk::errNone, "every refusal of the binary protocol has an error");
    if (!binary && !text)
        Check(!accepted && code == 0 && d.m_eErr == CQorScaleMk::errNone, "no model, no judgement");
    if (text && !accepted && code == 0)
        Check(d.m_eErr == CQorScaleMk::errNone, "a refusal without a code raises no error");

    // The binary test without error codes agrees with the check.
    uint8_t letter = 0xEE;
    bool plain = FuzzAccess::Patch40Answer(d, answer, static_cast<int>(n), &letter);
    if (binary) {
        Check(plain == accepted, "Patch40Answer agrees with CheckResult");
        if (!plain)
            Check(letter == static_cast<uint8_t>(code), "Patch40Answer gives the same letter");
    }
    std::free(answer);
    return 0;
}
