// Binary product record of the VX40E ('W' 'L' with its 147-byte fixed part)
// and the continuation frames ('W' 'l') that carry the ingredient text
// beyond the first part.
#include "link/QorScaleMk.h"

#include <cstring>

namespace {

const unsigned kFrameCapacity = 3072;

// The four-part form takes at most this much of the ingredient text.
const unsigned kPartsTextMax = 2100;
const unsigned kPartMax[4] = {450, 600, 600, 450};

template <size_t N>
unsigned FieldLen(const char (&field)[N])
{
    return static_cast<unsigned>(strnlen(field, N - 1));
}

// A text cut to width, or padded with zero bytes to it.
template <size_t N>
void PutFixed(CDataBuff& frame, const char (&field)[N], unsigned width)
{
    unsigned n = FieldLen(field);
    if (n > width)
        n = width;
    frame.PutData(field, n);
    frame.PutData(nullptr, width - n);
}

// Frame head: letters, record number, ',', length word, ':'. The length
// word is given: in the four-part form it is not the payload's length.
void BinaryHead(CDataBuff& frame, uint8_t command, uint8_t table, uint32_t record, unsigned length)
{
    frame.PutByte(command);
    frame.PutByte(table);
    frame.PutDWord(record);
    frame.PutByte(',');
    frame.PutWord(static_cast<uint16_t>(length));
    frame.PutByte(':');
}

void BinaryTail(CDataBuff& frame)
{
    frame.PutByte(':');
    frame.PutByte(frame.Sum8());
    frame.PutByte('\r');
}

} // namespace

void CQorScaleMk::BinaryFixedPut(CDataBuff& frame, const ProductTAG& product, bool vemo)
{
    frame.PutWord(static_cast<uint16_t>(product.Dept));
    frame.PutDWord(product.Plu);
    frame.PutByte(static_cast<uint8_t>(product.Type));
    PutFixed(frame, product.Name1, 40);
    PutFixed(frame, product.Name2, 40);
    PutFixed(frame, product.Logo, 5);
    frame.PutWord(static_cast<uint16_t>(product.Group));
    frame.PutWord(static_cast<uint16_t>(product.Label));
    frame.PutWord(0);
    frame.PutWord(static_cast<uint16_t>(product.Origin));
    frame.PutByte(0);
    frame.PutDWord(product.WeightFix);
    frame.PutDWord(product.Code);
    frame.PutWord(static_cast<uint16_t>(product.Pcs));
    frame.PutByte(static_cast<uint8_t>(product.Symbol));
    frame.PutByte(product.PriceFix ? 1 : 0);
    frame.PutDWord(product.PriceFix ? product.PriceFix : product.Price);
    if (vemo) {
        frame.PutByte(0);
        frame.PutWord(static_cast<uint16_t>(product.TarePerc));
        frame.PutByte(0);
    } else {
        frame.PutDWord(0);
    }
    frame.PutDWord(product.Tare);
    frame.PutByte(vemo ? static_cast<uint8_t>(product.TareNum) : 0);
    frame.PutWord(static_cast<uint16_t>(product.Barcode));
    frame.PutWord(static_cast<uint16_t>(product.BarcodeExt));
    frame.PutWord(static_cast<uint16_t>(product.DateMake));
    frame.PutWord(static_cast<uint16_t>(product.DatePack));
    frame.PutByte(static_cast<uint8_t>(product.ExtraByte));
    frame.PutDWord(product.ShelfLife);
    frame.PutByte(static_cast<uint8_t>(product.TimeExpire));
    frame.PutWord(static_cast<uint16_t>(product.SaleMsg));
    if (vemo) {
        frame.PutDWord(product.Price2);
    } else {
        frame.PutWord(0);
        frame.PutWord(0);
    }
    frame.PutByte(static_cast<uint8_t>(product.Msg));
}

bool CQorScaleMk::BinaryProductSend(const ProductTAG& product, bool parts, bool vemo)
{
    CDataBuff frame(kFrameCapacity);
    const unsigned textLen = FieldLen(product.Ingredients);

    if (!parts) {
        // The whole text rides in the one record frame.
        BinaryHead(frame, 'W', 'L', 0, 147 + textLen);
        BinaryFixedPut(frame, product, vemo);
        frame.PutData(product.Ingredients, textLen);
        BinaryTail(frame);
        return FrameSend(frame);
    }

    // Four-part form: part 1 in the record frame, parts 2 to 4 in
    // continuation frames. Length words count every part sent so far.
    const unsigned total = textLen < kPartsTextMax ? textLen : kPartsTextMax;
    unsigned start[4], len[4];
    unsigned at = 0;
    for (int i = 0; i < 4; ++i) {
        start[i] = at;
        len[i] = total - at < kPartMax[i] ? total - at : kPartMax[i];
        at += len[i];
    }

    BinaryHead(frame, 'W', 'L', 0, 148 + len[0] + len[1]);
    BinaryFixedPut(frame, product, vemo);
    frame.PutData(product.Ingredients + start[0], len[0]);
    frame.PutByte(0);
    BinaryTail(frame);
    if (!FrameSend(frame))
        return false;

    const uint32_t key = product.Dept * 1000000u + product.Plu;
    unsigned counted = 5 + len[0];
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned part = k + 1;
        if (len[part] == 0)
            break;
        counted += len[part];
        frame.Clear();
        BinaryHead(frame, 'W', 'l', k, counted);
        frame.PutDWord(key);
        frame.PutData(product.Ingredients + start[part], len[part]);
        frame.PutByte(0);
        BinaryTail(frame);
        if (k != 1) {
            if (!FrameSend(frame))
                return false;
            continue;
        }
        // A scale that cannot hold the text beyond 1050 characters refuses
        // the second continuation frame: say so in place of the refusal.
        uint8_t answer[1024];
        std::memset(answer, 0, sizeof answer);
        unsigned got = 0;
        if (!FrameQuery(frame, answer, &got))
            return false;
        const eErr before = m_eErr;
        int code = 0;
        if (!CheckResult(answer, static_cast<int>(got), &code)) {
            if (before == errNone) {
                ErrorSet(errNone);
                ErrorSet(errIngredientTooLong);
            }
            return false;
        }
    }
    return true;
}
