// Product images of the text-protocol scales: the image link record, the
// older upload-and-link call and the front ends of the image folder client.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

namespace {

const unsigned kImageRecordCapacity = 1024;
const unsigned kSetImageCapacity = 128;

// Last component of a path: after its last '\' or '/'.
const char* PathName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    return name;
}

} // namespace

bool CQorScaleMk::SetProductImage(ProductTAG product)
{
    ErrorReset(false);
    const unsigned nameLen = static_cast<unsigned>(strnlen(product.ImageName, sizeof product.ImageName - 1));
    if (nameLen == 0)
        return false;
    if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
        ErrorSet(errNotSupported);
        return false;
    }
    if (m_eModel != modelVX20 && m_eModel != modelVX60W) {
        ErrorSet(errUnknownModel);
        return false;
    }

    // Only department, PLU number and image: the scale changes nothing else.
    CDataBuff body(kImageRecordCapacity);
    TagPutNumber(body, 0x01, 0x57, 2, product.Dept);
    TagPutNumber(body, 0x02, 0x4C, 4, product.Plu);
    TagPutText(body, 0x65, product.ImageName, nameLen);
    return TagRecordSend("W02A", product.Plu, body);
}

bool CQorScaleMk::SetImage(unsigned, unsigned plu, const char* path)
{
    ErrorReset(false);
    if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
        ErrorSet(errNotSupported);
        return false;
    }
    if (m_eModel != modelVX20 && m_eModel != modelVX60W) {
        ErrorSet(errUnknownModel);
        return false;
    }
    if (!path || plu > 9999999u)
        return false;
    const char* name = PathName(path);
    const size_t nameLen = std::strlen(name);
    if (nameLen > 63)
        return false;

    char host[sizeof m_ScaleConn.Address];
    CopyBuff(m_ScaleConn.Address, sizeof host, host, sizeof host);
    ftp::ResultDataTAG result;
    std::memset(&result, 0, sizeof result);
    if (!m_Ftp.Upload(host, path, "image", &result))
        return false;

    // This record carries department 1 and the PLU number as one byte per
    // decimal digit, most significant first.
    char digits[16];
    int count = std::snprintf(digits, sizeof digits, "%u", plu);
    CDataBuff body(kSetImageCapacity);
    TagPutNumber(body, 0x01, 0x57, 2, 1);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "F=02.4C,%d:", count);
    body.PutStr(prefix, 0, false);
    for (int i = 0; i < count; ++i)
        body.PutByte(static_cast<uint8_t>(digits[i] - '0'));
    TagPutText(body, 0x65, name, static_cast<unsigned>(nameLen));
    return TagRecordSend("W02A", plu, body);
}

void CQorScaleMk::FtpFailureReport(eErr code, const ftp::ResultDataTAG& result)
{
    ErrorSet(code);
    if (strnlen(result.Text, sizeof result.Text) < sizeof result.Text && result.Text[0])
        ErrorAccumDetail(result.Text);
    else
        ErrorAccumDetail(m_Ftp.LastFailureText());
}

bool CQorScaleMk::ImageLoad(const char* folder, const char* path, ftp::ResultDataTAG* result)
{
    ErrorReset(false);
    if (strnlen(m_ScaleConn.Address, sizeof m_ScaleConn.Address) <= 15)
        m_Ftp.SetHost(m_ScaleConn.Address);
    ftp::ResultDataTAG local;
    std::memset(&local, 0, sizeof local);
    bool ok = m_Ftp.Upload("", path, folder, &local);
    if (result)
        *result = local;
    return ok;
}

bool CQorScaleMk::ImageDel(const char* folder, const char* mask, ftp::ResultDataTAG* result)
{
    ErrorReset(false);
    if (strnlen(m_ScaleConn.Address, sizeof m_ScaleConn.Address) <= 15)
        m_Ftp.SetHost(m_ScaleConn.Address);
    ftp::ResultDataTAG local;
    std::memset(&local, 0, sizeof local);
    bool ok = m_Ftp.Delete(folder ? folder : "", mask ? mask : "", &local);
    if (result)
        *result = local;
    return ok;
}
