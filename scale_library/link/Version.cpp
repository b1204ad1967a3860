// Firmware version and the category dump.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

namespace {

// Asks the scale for its firmware version and reduces the answer to a short text, and saves the
// raw answer to another request in a file. Both methods build a frame, send it with FrameQuery and
// use the answer only when that succeeds. The form that FrameRead reports, binary or text, decides
// how the version answer is matched and decoded.
const unsigned kFrameCapacity = 128;
// Only this much of a version answer is examined.
const unsigned kVersionExamined = 256;
const unsigned kVersionText = 16;

} // namespace

bool CQorScaleMk::GetVersion(char* out)
{
    ErrorReset(false);
    CDataBuff frame(kFrameCapacity);
    bool binary;
    if (!FrameRead(frame, 'V', nullptr, 0, "I00A023", &binary))
        return false;

    const AnswerKeyTAG key = {'V', false, 0, binary ? nullptr : "I00"};
    uint8_t answer[1024];
    std::memset(answer, 0, sizeof answer);
    unsigned len = 0;
    if (!FrameQuery(frame, answer, &len, &key))
        return false;
    if (len > kVersionExamined)
        len = kVersionExamined;

    char text[kVersionText];
    std::memset(text, 0, sizeof text);
    if (binary) {
        // Only a data answer carries a version; 'G' and 'N' do not.
        if (answer[0] != 'W')
            return false;
        char d1[8], d2[8];
        // Both numbers are stored low byte first; five digits at most fit the buffers.
        std::snprintf(d1, sizeof d1, "%u", static_cast<unsigned>(answer[16] | (answer[17] << 8)));
        std::snprintf(d2, sizeof d2, "%u", static_cast<unsigned>(answer[18] | (answer[19] << 8)));
        const char pieces[] = {static_cast<char>(answer[24]), static_cast<char>(answer[25]), ' ', d1[0], '.',
                               d1[1], '.', d2[0]};
        // With the letters AB, 12 at offset 16 and 3 at offset 18 the text is "AB 1.2.3". A zero
        // byte among the pieces ends it early.
        for (size_t i = 0; i < sizeof pieces && pieces[i]; ++i)
            text[i] = pieces[i];
    } else {
        bool found = false;
        bool skipped = false;
        unsigned skip = 0;
        unsigned n = 0;
        for (unsigned i = 0; i < len; ++i) {
            uint8_t c = answer[i];
            bool fieldMark = c == '=' && i >= 1 && answer[i - 1] == 'F';
            if (!found) {
                found = fieldMark;
                continue;
            }
            if (!skipped) {
                // The four bytes after "F=" are passed over, whatever they are.
                if (++skip == 4)
                    skipped = true;
                continue;
            }
            if (fieldMark)
                continue;
            // The next field's "=" ends the value, by which time that field's letter is already in
            // the text.
            if (c == '=')
                break;
            text[n++] = static_cast<char>(c);
            if (n >= kVersionText - 1)
                break;
        }
        if (n < 3)
            return false;
        // Drops that letter: "F=12341.02G=" passes over 1234, collects "1.02G" and leaves "1.02".
        text[n - 1] = 0;
    }

    // The caller's buffer needs 17 bytes; with null the result still tells whether a version was
    // read.
    if (out) {
        std::memcpy(out, text, sizeof text);
        out[kVersionText] = 0;
    }
    return true;
}

void CQorScaleMk::DebugIO()
{
    CDataBuff frame(kFrameCapacity);
    FrameTextRead(frame, "R32F08,0001");
    uint8_t answer[1024];
    std::memset(answer, 0, sizeof answer);
    unsigned len = 0;
    // A failed query writes no file.
    if (!FrameQuery(frame, answer, &len))
        return;
    WriteBuff2Log(answer, static_cast<int>(len), "#Category1");
}
