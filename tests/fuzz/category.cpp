// The category answers: the presence test of category 1 and the category
// dump into "#Category1". Byte 0 names the model in use, the rest are the
// scale's answers (one for each read).
#include <cstdio>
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

    // The scale hangs up once its answers are spent: a lost link is the
    // only error the presence test may leave.
    d.CategoryOneIsPresent();
    Check(d.m_eErr == CQorScaleMk::errNone || d.m_eErr == CQorScaleMk::errLinkLost,
          "the presence test sets no error but a lost link");
    qorfuzz::CheckTexts(d);

    std::remove("#Category1");
    d.DebugIO();
    qorfuzz::CheckTexts(d);
    if (FILE* f = std::fopen("#Category1", "rb")) {
        std::fseek(f, 0, SEEK_END);
        long n = std::ftell(f);
        std::fclose(f);
        Check(n > 0 && n <= 1024, "the dump holds the answer, at most 1024 bytes");
    }
    return 0;
}
