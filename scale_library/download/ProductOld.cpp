// Older product writers, kept for the exported interface: the model-4
// record with a fixed field list and the product-list stub.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

namespace {

const unsigned kFrameCapacity = 3072;

template <size_t N>
unsigned FieldLen(const char (&field)[N])
{
    return static_cast<unsigned>(strnlen(field, N - 1));
}

} // namespace

bool CQorScaleMk::SetProducts(eModels, const char*, unsigned*, char*)
{
    ErrorReset(false);
    return false;
}

bool CQorScaleMk::SetProduct20(ProductTAG product)
{
    ErrorReset(false);
    if (m_eModel != modelVX20)
        return false;
    if (product.Plu >= 0x10000000u) {
        ErrorSet(errValueConvert);
        return false;
    }

    // Every field goes, also when it is 0 or empty.
    CDataBuff body(kFrameCapacity);
    TagPutNumber(body, 0x01, 0x57, 2, product.Dept);
    TagPutNumber(body, 0x02, 0x4C, 4, product.Plu);
    TagPutNumber(body, 0x04, 0x4D, 1, product.Type);
    TagPutText(body, 0x0A, product.Name1, FieldLen(product.Name1));
    TagPutText(body, 0x1E, product.Name2, FieldLen(product.Name2));
    TagPutNumber(body, 0x09, 0x57, 2, product.Group);
    TagPutNumber(body, 0x50, 0x57, 2, product.Label);
    TagPutNumber(body, 0x37, 0x57, 2, product.Origin);
    TagPutNumber(body, 0x05, 0x42, 1, product.Symbol);
    TagPutNumber(body, 0x64, 0x4C, 4, product.WeightFix);
    TagPutNumber(body, 0x0B, 0x4C, 4, product.Code);
    TagPutNumber(body, 0x06, 0x4C, 4, product.Price);
    TagPutNumber(body, 0x0D, 0x4C, 4, product.Tare);
    TagPutNumber(body, 0x55, 0x57, 2, product.Barcode);
    TagPutNumber(body, 0x12, 0x57, 2, product.DatePack);
    TagPutNumber(body, 0x24, 0x42, 1, product.ExtraByte);
    if (body.Broken())
        return false;

    // This record's length counts its check byte; the header carries the
    // department after the comma.
    char header[40];
    std::snprintf(header, sizeof header, "W02A%05X,%02XL%04X", product.Plu, product.Dept, body.Length() + 1);
    CDataBuff frame(kFrameCapacity);
    FrameTextWrite(frame, header, body.Data(), body.Length());
    return FrameSend(frame);
}
