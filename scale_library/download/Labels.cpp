// Label templates of the text-protocol scales: the template file is read
// and checked whole, then its header and label data go out in one frame
// each and every image follows in chunks of 512 bytes after its title.
#include "link/QorScaleMk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Files.h"

namespace {

// Template file layout.
const unsigned kFileMin = 4224;
const unsigned kTagAt = 8;
const unsigned kLabelAt = 26;
const unsigned kWidthAt = 28;
const unsigned kHeightAt = 30;
const unsigned kNameAt = 32;
const unsigned kNameSize = 16;
const unsigned kDataLengthAt = 48;
const unsigned kImagesAt = 58;
const unsigned kImageEntry = 14;
const unsigned kImages = 5;
const unsigned kDataAt = 128;
const unsigned kLabelMin = 51;
const unsigned kLabelMax = 99;
const unsigned kImageMax = 8192;
const unsigned kChunk = 512;

const unsigned kFrameCapacity = 640;
// A frame's header is 18 bytes ("W06F", four digits, ",0102L", three
// digits, ':'), its check byte one more; the body length has three
// hexadecimal digits, so a body holds at most 0xFFF bytes.
const unsigned kFrameOverhead = 19;
const unsigned kBodyMax = 0xFFF;
// "N=0001.D=", four digits and ':' before the label data.
const unsigned kDataFieldHead = 14;
const unsigned kLabelDataMax = kBodyMax - kDataFieldHead; // 4081
// The link writes at most this many bytes in one piece.
const unsigned kWritePiece = 3072;

uint16_t Le16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

uint32_t Le32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// The whole template file, freed on every way out.
struct FileBytes {
    uint8_t* data = nullptr;
    size_t size = 0;
    ~FileBytes() { std::free(data); }
};

struct LabelImage {
    const uint8_t* data;
    unsigned size;
    unsigned number;
    unsigned width;
    unsigned height;
};

} // namespace

bool CQorScaleMk::LabelFrameSend(const CDataBuff& frame)
{
    if (frame.Length() <= kWritePiece)
        return FrameSend(frame);
    if (frame.Broken())
        return false;
    // One frame on the stream, written in pieces the link takes whole; the
    // scale answers only once the frame is complete.
    qor::HoldSegments(m_Link.Handle, true);
    bool written = true;
    for (unsigned at = 0; written && at < frame.Length(); at += kWritePiece) {
        unsigned n = frame.Length() - at;
        if (n > kWritePiece)
            n = kWritePiece;
        written = DataWrite(frame.Data() + at, n);
    }
    // A failed write may have closed the link.
    qor::HoldSegments(m_Link.Handle, false);
    if (!written)
        return false;
    uint8_t answer[1024];
    unsigned len = 0;
    if (!GetAnswer(answer, &len))
        return false;
    int code = 0;
    return CheckResult(answer, static_cast<int>(len), &code);
}

bool CQorScaleMk::ImageSend(const uint8_t* data, unsigned len, unsigned chunk, unsigned image, unsigned width,
                            unsigned height)
{
    if (len > kChunk || (len && !data))
        return false;
    if (chunk == 1) {
        auto title = [&](CDataBuff& frame) {
            char head[32];
            std::snprintf(head, sizeof head, "W06F%04X,0201", image);
            CDataBuff body(32);
            NumberField(body, 'W', width, 4);
            NumberField(body, 'H', height, 4);
            TableTextFrame(frame, head, 3, body);
            return true;
        };
        if (!TableWrite(kFrameCapacity, tblText | tblKeepErrors, errNone, title))
            return false;
    }
    auto piece = [&](CDataBuff& frame) {
        char head[32];
        std::snprintf(head, sizeof head, "W06F%04X,0202", image);
        CDataBuff body(kDataFieldHead + kChunk);
        NumberField(body, 'N', chunk, 4);
        NumberField(body, 'D', len, 4, ':');
        if (len)
            body.PutData(data, len);
        TableTextFrame(frame, head, 3, body);
        return true;
    };
    return TableWrite(kFrameCapacity, tblText | tblKeepErrors, errNone, piece);
}

bool CQorScaleMk::LabelLoad(const char* path)
{
    ErrorReset(false);
    if (!TableModel(tblText))
        return false;

    FileBytes file;
    {
        // Only a regular file is read: a pipe or a device named as the
        // template is refused at once, never waited on.
        long long size = 0;
        FILE* f = qor::OpenRegularFile(path, &size, nullptr);
        if (!f) {
            ErrorSet(errFileNotFound);
            return false;
        }
        if (size < 0 || static_cast<unsigned long long>(size) > SIZE_MAX) {
            std::fclose(f);
            return false;
        }
        if (static_cast<unsigned long long>(size) < kFileMin) {
            std::fclose(f);
            ErrorSet(errLabelFormat);
            return false;
        }
        file.size = static_cast<size_t>(size);
        file.data = static_cast<uint8_t*>(std::malloc(file.size));
        bool read = file.data && std::fread(file.data, 1, file.size, f) == file.size;
        std::fclose(f);
        if (!read)
            return false;
    }

    // Every offset and size is checked against the file before its bytes
    // are used; nothing goes out until the whole template has passed.
    const uint8_t* bytes = file.data;
    const uint64_t fileSize = file.size;
    unsigned label = Le16(bytes + kLabelAt);
    if (std::memcmp(bytes + kTagAt, "QOR\0", 4) != 0 || label < kLabelMin || label > kLabelMax) {
        ErrorSet(errLabelFormat);
        return false;
    }
    uint32_t dataLength = Le32(bytes + kDataLengthAt);
    if (kDataAt + static_cast<uint64_t>(dataLength) > fileSize || dataLength > kLabelDataMax) {
        ErrorSet(errLabelFormat);
        return false;
    }
    LabelImage images[kImages];
    unsigned imageCount = 0;
    for (unsigned i = 0; i < kImages; ++i) {
        const uint8_t* entry = bytes + kImagesAt + i * kImageEntry;
        uint32_t offset = Le32(entry);
        if (offset == 0)
            break;
        uint32_t size = Le32(entry + 4);
        if (size > kImageMax) {
            ErrorSet(errImageTooLarge);
            return false;
        }
        if (static_cast<uint64_t>(offset) + size > fileSize) {
            ErrorSet(errLabelFormat);
            return false;
        }
        images[imageCount++] = {bytes + offset, size, Le16(entry + 8), Le16(entry + 10), Le16(entry + 12)};
    }

    char head[32];
    std::snprintf(head, sizeof head, "W06F%04X,0101", label);
    auto header = [&](CDataBuff& frame) {
        CDataBuff body(64);
        NumberField(body, 'S', dataLength, 4);
        NumberField(body, 'W', Le16(bytes + kWidthAt), 4);
        NumberField(body, 'H', Le16(bytes + kHeightAt), 4);
        body.PutData("Z=", 2);
        unsigned nameLength = 0;
        while (nameLength < kNameSize && bytes[kNameAt + nameLength])
            ++nameLength;
        if (nameLength)
            body.PutData(bytes + kNameAt, nameLength);
        body.PutByte('.');
        TableTextFrame(frame, head, 3, body);
        return true;
    };
    if (!TableWrite(kFrameCapacity, tblText | tblKeepErrors, errNone, header))
        return false;

    {
        // The label data goes in its one frame; the buffer grows past the
        // usual 640 bytes for label data longer than 607 bytes.
        unsigned bodyLength = kDataFieldHead + dataLength;
        unsigned capacity = kFrameOverhead + bodyLength;
        if (capacity < kFrameCapacity)
            capacity = kFrameCapacity;
        CDataBuff frame(capacity);
        CDataBuff body(bodyLength);
        NumberField(body, 'N', 1, 4);
        NumberField(body, 'D', dataLength, 4, ':');
        if (dataLength)
            body.PutData(bytes + kDataAt, dataLength);
        std::snprintf(head, sizeof head, "W06F%04X,0102", label);
        TableTextFrame(frame, head, 3, body);
        if (!LabelFrameSend(frame))
            return false;
    }

    bool allSent = true;
    for (unsigned i = 0; i < imageCount; ++i) {
        const LabelImage& image = images[i];
        for (unsigned at = 0, chunk = 1; at < image.size; at += kChunk, ++chunk) {
            unsigned n = image.size - at;
            if (n > kChunk)
                n = kChunk;
            if (!ImageSend(image.data + at, n, chunk, image.number, image.width, image.height)) {
                allSent = false;
                break;
            }
        }
    }
    return allSent;
}
