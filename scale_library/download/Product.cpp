// Product records of the text-protocol scales (VX20, VX20E, VX60W): the
// tagged record "W02A" with its picture and the ingredient pieces "W46A",
// and the tagged-field builder that every tagged writer shares.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

#include "platform/Files.h"

namespace {

const unsigned kFrameCapacity = 3072;

// The header's PLU area takes at most seven hexadecimal digits.
const uint32_t kTagPluLimit = 0x10000000u;

// Length of a NUL-terminated text field, never beyond its last byte.
template <size_t N>
unsigned FieldLen(const char (&field)[N])
{
    return static_cast<unsigned>(strnlen(field, N - 1));
}

// A conditional number field of the tagged record goes when it is
// non-zero or when the element named it.
bool Sent(uint32_t value, uint32_t named, uint32_t bit)
{
    return value != 0 || (named & bit) != 0;
}

// Piece sizes of the ingredient text: 600 bytes for pieces 0 to 2, 400 on.
unsigned PieceSize(unsigned piece)
{
    return piece < 3 ? 600u : 400u;
}

} // namespace

void CQorScaleMk::TagPutNumber(CDataBuff& body, uint8_t id, uint8_t type, unsigned width, uint32_t value)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "F=%02X.%02X,%u:", id, type, width);
    body.PutStr(prefix, 0, false);
    switch (width) {
    case 1: body.PutByte(static_cast<uint8_t>(value)); break;
    case 2: body.PutWord(static_cast<uint16_t>(value)); break;
    default: body.PutDWord(value); break;
    }
}

void CQorScaleMk::TagPutText(CDataBuff& body, uint8_t id, const char* text, unsigned len)
{
    if (!text)
        len = 0;
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "F=%02X.53,%X:", id, len);
    body.PutStr(prefix, 0, false);
    if (len)
        body.PutData(text, len);
}

bool CQorScaleMk::TagRecordSend(const char* command, uint32_t plu, const CDataBuff& body)
{
    if (plu >= kTagPluLimit) {
        ErrorSet(errValueConvert);
        return false;
    }
    if (body.Broken() || body.Length() == 0)
        return false;
    char header[32];
    std::snprintf(header, sizeof header, "%s%05X,01L%04X", command, plu, body.Length());
    CDataBuff frame(kFrameCapacity);
    FrameTextWrite(frame, header, body.Data(), body.Length());
    return FrameSend(frame);
}

bool CQorScaleMk::ProductImagePut(const ProductTAG& product)
{
    char host[sizeof m_ScaleConn.Address];
    CopyBuff(m_ScaleConn.Address, sizeof host, host, sizeof host);
    char name[sizeof product.ImageName];
    CopyBuff(product.ImageName, sizeof name, name, sizeof name);
    char path[sizeof product.ImagePath];
    CopyBuff(product.ImagePath, sizeof path, path, sizeof path);

    // The picture is on the scale when a file of its name holds as many
    // bytes as the local one: one that a lost link cut short goes again.
    long long size = -1;
    if (std::FILE* local = qor::OpenRegularFile(path, &size, nullptr))
        std::fclose(local);
    else
        size = -1;
    m_Ftp.SetHost(host);
    if (size >= 0 && m_Ftp.FileExists(name, size))
        return true;

    ftp::ResultDataTAG result;
    std::memset(&result, 0, sizeof result);
    bool uploaded = m_Ftp.Upload(host, path, "image", &result);
    if (uploaded && result.Bad == 0)
        return true;

    // The picture is not on the scale: the record still names it, but the
    // caller learns that the product is incomplete.
    result.Text[sizeof result.Text - 1] = 0;
    FtpFailureReport(errImageUpload, result);
    return false;
}

bool CQorScaleMk::SetProduct(ProductTAG product)
{
    return ProductWrite(product, 0);
}

bool CQorScaleMk::ProductWrite(const ProductTAG& product, uint32_t named)
{
    ErrorReset(false);
    switch (m_eModel) {
    case modelVX40EStat:
        return BinaryProductSend(product, false, false);
    case modelVX40EDyn:
        return BinaryProductSend(product, true, false);
    case modelVX20:
    case modelVX60W:
        break;
    default:
        ErrorSet(errUnknownModel);
        return false;
    }
    if (product.Plu >= kTagPluLimit) {
        ErrorSet(errValueConvert);
        return false;
    }

    CDataBuff body(kFrameCapacity);
    TagPutNumber(body, 0x01, 0x57, 2, product.Dept);
    TagPutNumber(body, 0x02, 0x4C, 4, product.Plu);
    if (Sent(product.Group, named, pfGroup))
        TagPutNumber(body, 0x09, 0x57, 2, product.Group);
    if (Sent(product.Origin, named, pfOrigin))
        TagPutNumber(body, 0x37, 0x57, 2, product.Origin);
    if (Sent(product.Price, named, pfPrice))
        TagPutNumber(body, 0x06, 0x4C, 4, product.Price);
    TagPutNumber(body, 0x1A, 0x42, 1, product.PriceFix ? 1 : 0);
    TagPutNumber(body, 0x5B, 0x4C, 4, product.PriceFix);
    if (Sent(product.Type, named, pfType))
        TagPutNumber(body, 0x04, 0x4D, 1, product.Type);
    if (Sent(product.Code, named, pfCode))
        TagPutNumber(body, 0x0B, 0x4C, 4, product.Code);
    if (unsigned n = FieldLen(product.Name1))
        TagPutText(body, 0x0A, product.Name1, n);
    if (unsigned n = FieldLen(product.Name2))
        TagPutText(body, 0x1E, product.Name2, n);
    if (unsigned n = FieldLen(product.Logo))
        TagPutText(body, 0x1F, product.Logo, n);
    if (Sent(product.WeightFix, named, pfWeightFix))
        TagPutNumber(body, 0x64, 0x4C, 4, product.WeightFix);
    if (Sent(product.Tare, named, pfTare))
        TagPutNumber(body, 0x0D, 0x4C, 4, product.Tare);
    if (Sent(product.TareNum, named, pfTareNum))
        TagPutNumber(body, 0x0C, 0x42, 1, product.TareNum);
    if (Sent(product.TarePerc, named, pfTarePerc))
        TagPutNumber(body, 0x18, 0x57, 4, product.TarePerc);
    if (Sent(product.IngredientsNum, named, pfIngredientsNum))
        TagPutNumber(body, 0x19, 0x57, 2, product.IngredientsNum);
    if (Sent(product.Barcode, named, pfBarcode))
        TagPutNumber(body, 0x55, 0x57, 2, product.Barcode);
    if (Sent(product.BarcodeExt, named, pfBarcodeExt))
        TagPutNumber(body, 0x56, 0x57, 2, product.BarcodeExt);
    if (Sent(product.Label, named, pfLabel))
        TagPutNumber(body, 0x50, 0x57, 2, product.Label);
    if (Sent(product.DateMake, named, pfDateMake))
        TagPutNumber(body, 0x14, 0x57, 2, product.DateMake);
    if (Sent(product.DatePack, named, pfDatePack))
        TagPutNumber(body, 0x12, 0x57, 2, product.DatePack);
    if (Sent(product.ExtraByte, named, pfExtraByte))
        TagPutNumber(body, 0x13, 0x42, 1, product.ExtraByte);
    if (Sent(product.ShelfLife, named, pfShelfLife))
        TagPutNumber(body, 0x10, 0x4C, 4, product.ShelfLife);
    if (Sent(product.TimeExpire, named, pfTimeExpire))
        TagPutNumber(body, 0x11, 0x42, 1, product.TimeExpire);
    if (Sent(product.SaleMsg, named, pfSaleMsg))
        TagPutNumber(body, 0x5A, 0x42, 1, product.SaleMsg);
    if (Sent(product.Pcs, named, pfPcs))
        TagPutNumber(body, 0x0E, 0x57, 2, product.Pcs);
    if (Sent(product.Symbol, named, pfSymbol))
        TagPutNumber(body, 0x0F, 0x42, 1, product.Symbol);

    bool pictureOk = true;
    if (unsigned n = FieldLen(product.ImageName)) {
        pictureOk = ProductImagePut(product);
        TagPutText(body, 0x65, product.ImageName, n);
    }

    if (!TagRecordSend("W02A", product.Plu, body))
        return false;

    // The ingredient text follows in numbered pieces, each awaited and
    // judged before the next.
    const unsigned total = FieldLen(product.Ingredients);
    unsigned offset = 0;
    for (unsigned piece = 0; offset < total; ++piece) {
        unsigned size = PieceSize(piece);
        unsigned n = total - offset < size ? total - offset : size;
        char head[32];
        std::snprintf(head, sizeof head, "X=%02u.A=%04X.D=%04X.", piece, total, n);
        body.Clear();
        body.PutStr(head, 0, false);
        body.PutData(product.Ingredients + offset, n);
        if (!TagRecordSend("W46A", product.Plu, body))
            return false;
        offset += n;
    }
    return pictureOk;
}
