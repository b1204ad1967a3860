// Customer product variant: the binary record in its four-part form with
// tare percent, tare number and second price, and the read-back of such a
// record into a text log.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

namespace {

const unsigned kFrameCapacity = 3072;
const char kDumpFile[] = "#Vemo_WriteIngred";

// Limits of the read-back: assembled text and log text, in characters.
const unsigned kReadTextMax = 2207;
const unsigned kLogTextMax = 2299;
const unsigned kPartTextMax = 607;

// A text that grows up to a fixed limit; what does not fit is cut.
template <unsigned Max>
struct BoundedText {
    char text[Max + 1] = {};
    unsigned len = 0;

    void Add(const char* src, unsigned n)
    {
        if (n > Max - len)
            n = Max - len;
        std::memcpy(text + len, src, n);
        len += n;
        text[len] = 0;
    }
    void Add(const char* src) { Add(src, static_cast<unsigned>(std::strlen(src))); }
};

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Bytes from start up to the first NUL, at most max and within the answer.
unsigned TextRun(const uint8_t* answer, unsigned got, unsigned start, unsigned max)
{
    if (start >= got)
        return 0;
    unsigned n = 0;
    while (n < max && start + n < got && answer[start + n] != 0)
        ++n;
    return n;
}

} // namespace

bool CQorScaleMk::SetProduct4Vemo(ProductTAG product, uint32_t)
{
    ErrorReset(false);
    WriteBuff2Log(reinterpret_cast<const uint8_t*>(product.Ingredients),
                  static_cast<int>(strnlen(product.Ingredients, sizeof product.Ingredients - 1)), kDumpFile);
    return BinaryProductSend(product, true, true);
}

bool CQorScaleMk::GetProduct4Vemo(uint32_t key)
{
    uint8_t keyBytes[4] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                           static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24)};
    CDataBuff frame(kFrameCapacity);
    FrameBinary(frame, 'R', 'L', 0, keyBytes, sizeof keyBytes);

    // Bytes beyond what the scale sent read as zeros.
    uint8_t answer[1024];
    std::memset(answer, 0, sizeof answer);
    unsigned got = 0;
    if (!FrameQuery(frame, answer, &got) || answer[0] != 'W')
        return false;

    const int32_t plu = static_cast<int32_t>(Get32(answer + 16));
    char name1[41] = {}, name2[41] = {}, logo[6] = {};
    std::memcpy(name1, answer + 21, 40);
    std::memcpy(name2, answer + 61, 40);
    std::memcpy(logo, answer + 101, 5);
    const uint16_t label = Get16(answer + 108);
    const uint16_t origin = Get16(answer + 112);
    const int32_t price = static_cast<int32_t>(Get32(answer + 127));
    const int32_t tare = static_cast<int32_t>(Get32(answer + 135));
    const int32_t price2 = static_cast<int32_t>(Get32(answer + 156));

    BoundedText<kReadTextMax> text;
    text.Add(reinterpret_cast<const char*>(answer + 161), TextRun(answer, got, 161, sizeof answer));

    for (uint32_t part = 0; part < 3; ++part) {
        frame.Clear();
        FrameBinary(frame, 'R', 'l', part, keyBytes, sizeof keyBytes);
        std::memset(answer, 0, sizeof answer);
        got = 0;
        if (!FrameQuery(frame, answer, &got) || answer[0] != 'W')
            break;
        text.Add(reinterpret_cast<const char*>(answer + 14), TextRun(answer, got, 14, kPartTextMax));
    }

    BoundedText<kLogTextMax> log;
    char line[64];
    std::snprintf(line, sizeof line, "ПЛУ=%d\r\n", plu);
    log.Add(line);
    log.Add(name1);
    log.Add("\r\n");
    log.Add(name2);
    log.Add("\r\n");
    log.Add(logo);
    log.Add("\r\n");
    std::snprintf(line, sizeof line, "Тара=%d\r\n", tare);
    log.Add(line);
    std::snprintf(line, sizeof line, "Цена=%d\r\n", price);
    log.Add(line);
    std::snprintf(line, sizeof line, "Цена2=%d\r\n", price2);
    log.Add(line);
    std::snprintf(line, sizeof line, "Этикетка=%u\r\n", static_cast<unsigned>(label));
    log.Add(line);
    std::snprintf(line, sizeof line, "Страна=%u\r\n", static_cast<unsigned>(origin));
    log.Add(line);
    log.Add(text.text, text.len);
    log.Add("\r\n\r\n");

    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "#Plu_%d", plu);
    WriteBuff2Log(reinterpret_cast<const uint8_t*>(log.text), static_cast<int>(log.len), fileName);
    return true;
}
