// Label template files: the file is the input after byte 0, which names
// the model in use and (bit 7) whether the scale refuses every frame
// rather than accepting it.
#include <cstring>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path = qorfuzz::WriteFile("label.bin", data + 1, size - 1);
    CQorScaleMk& d = qorfuzz::Device();
    qorfuzz::Fresh(d);
    FuzzAccess::SetModelInUse(d, qorfuzz::ModelOf(data[0] & 0x7F));
    static const char kRefuse[] = "R:E97\r\n";
    qorfuzz::Bytes answer = (data[0] & 0x80) ? qorfuzz::Bytes(kRefuse, kRefuse + sizeof kRefuse - 1)
                                             : qorfuzz::AcceptAll();
    qorfuzz::Scale::Get().Play({}, answer);
    qorfuzz::Attach(d);
    d.LabelLoad(path.c_str());
    qorfuzz::CheckTexts(d);
    return 0;
}
