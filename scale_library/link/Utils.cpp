// File and text utilities.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/Files.h"
#include "platform/TextCodec.h"
#include "platform/Ticks.h"

// Builds transaction file names, appends cp1251 text to files as UTF-8, dumps raw bytes, and
// copies or checks short strings. The transaction processor takes the first two as callbacks: one
// names a file when it is started, the other adds each line to it. None of the methods touches a
// member, so they share no state and need no order of calls.
void CQorScaleMk::FileNameMake(DataFormatTAG format, const char* address, char* out)
{
    if (!out)
        return;
    char tail[20] = {};
    size_t n = 0;
    int dots = 0;
    for (const char* p = address ? address : ""; *p && n < sizeof tail - 1; ++p) {
        if (dots < 2) {
            if (*p == '.')
                ++dots;
            continue;
        }
        tail[n++] = *p == '.' ? '`' : *p;
    }
    tail[n] = 0;

    time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    char name[64];
    int len = std::snprintf(name, sizeof name, "#rtt_%s_%04i%02i%02i", tail, local.tm_year + 1900, local.tm_mon + 1,
                            local.tm_mday);
    // A CSV name stays the same all day, so a file started again that day is appended to; the tick
    // count sets XML files of one scale apart.
    if (format == fmtXML && len > 0 && static_cast<size_t>(len) < sizeof name)
        std::snprintf(name + len, sizeof name - static_cast<size_t>(len), "_%u", qor::TickCount());
    // At most 44 characters go out, so the caller's buffer needs 45 bytes.
    size_t n2 = strnlen(name, 44);
    std::memcpy(out, name, n2);
    out[n2] = 0;
}

bool CQorScaleMk::AppendData2UTF(const char* path, const char* text)
{
    // Empty text is reported as a failure, and no file is touched.
    if (!text || !*text)
        return false;
    std::string utf8 = qor::Cp1251ToUtf8(text, std::strlen(text));
    if (utf8.empty())
        return false;
    return qor::AppendUtf8File(path, utf8);
}

void CQorScaleMk::WriteBuff2Log(const uint8_t* data, int len, const char* name)
{
    if (len < 0)
        len = 0;
    qor::WriteRawFile(name ? name : "#Log", data, static_cast<size_t>(len));
}

void CQorScaleMk::CopyBuff(const char* src, int srcLen, char* dst, int dstSize)
{
    if (!dst || dstSize <= 0)
        return;
    int n = 0;
    if (src && srcLen > 0) {
        size_t have = strnlen(src, static_cast<size_t>(srcLen));
        // One byte is kept for the NUL: a dstSize of 8 takes at most 7 characters.
        n = static_cast<int>(have) < dstSize - 1 ? static_cast<int>(have) : dstSize - 1;
        std::memcpy(dst, src, static_cast<size_t>(n));
    }
    dst[n] = 0;
}

void CQorScaleMk::strCat(unsigned, char*, const char*)
{
}

bool CQorScaleMk::ValidPluNum(unsigned number)
{
    return number >= 1 && number <= 999999;
}

bool CQorScaleMk::StrValid(const char* text)
{
    // Null passes, as does an empty text.
    if (!text)
        return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (!((*p >= 0x20 && *p <= 0x7E) || *p >= 0xC0))
            return false;
    }
    return true;
}
