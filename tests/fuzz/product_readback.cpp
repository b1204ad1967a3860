// The product read-back: the binary record and its three text parts,
// logged to "#Plu_<number>". Bytes 0-3 are the product key (little-endian),
// byte 4 names the model in use; the rest are the scale's answers.
#include <cstring>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorfuzz::Input in = qorfuzz::Split(data, size, 5);
    CQorScaleMk& d = qorfuzz::Device();
    qorfuzz::Fresh(d);
    FuzzAccess::SetModelInUse(d, qorfuzz::ModelOf(in.Byte(4)));
    const uint32_t key = static_cast<uint32_t>(in.Byte(0)) | static_cast<uint32_t>(in.Byte(1)) << 8 |
                         static_cast<uint32_t>(in.Byte(2)) << 16 | static_cast<uint32_t>(in.Byte(3)) << 24;
    qorfuzz::Scale::Get().Play(in.parts);
    qorfuzz::Attach(d);
    d.GetProduct4Vemo(key);
    qorfuzz::CheckTexts(d);
    qorfuzz::CleanDebugFiles();
    return 0;
}
