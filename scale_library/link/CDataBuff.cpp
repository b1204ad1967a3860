/*
 * Builds a frame in a zero-filled block whose size is fixed at construction. Each append first
 * asks Reserve for room and writes all of its bytes or none, so a refused append leaves the
 * earlier content intact. Refusals are counted until Clear, and the checksums and CopyTo work on
 * the bytes appended so far.
 */
#include "link/CDataBuff.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Indexed by the state value, so the order must follow the enum; SetState's range check guards the
// index.
const char* const kStateTexts[3] = {
    "",
    "Не могу выделить запрошенный объем памяти.",
    "Попытка записи в память \"дальше\" выделенной области...",
};

} // namespace

CDataBuff::CDataBuff(unsigned capacity)
    : m_pData(nullptr), m_uiCapacity(0), m_uiLength(0), m_iState(stOk), m_achStateText{}, m_uiRefused(0)
{
    // At least one byte is requested, so a null block means only that allocation failed. The
    // recorded capacity may still be 0.
    m_pData = static_cast<uint8_t*>(std::calloc(capacity ? capacity : 1, 1));
    if (!m_pData) {
        SetState(stNoMemory);
        return;
    }
    m_uiCapacity = capacity;
}

CDataBuff::~CDataBuff()
{
    m_uiCapacity = 0;
    m_uiLength = 0;
    std::free(m_pData);
    m_pData = nullptr;
}

void CDataBuff::SetState(int state)
{
    if (state < stOk || state > stOverflow)
        return;
    m_iState = state;
    std::strncpy(m_achStateText, kStateTexts[state], sizeof m_achStateText - 1);
    m_achStateText[sizeof m_achStateText - 1] = 0;
}

bool CDataBuff::Reserve(unsigned n)
{
    if (!m_pData) {
        ++m_uiRefused;
        return false;
    }
    // Added in 64 bits: with 10 bytes held, a request of 0xFFFFFFFF would wrap to 9 in 32 bits and
    // seem to fit.
    if (static_cast<uint64_t>(m_uiLength) + n > m_uiCapacity) {
        ++m_uiRefused;
        SetState(stOverflow);
        return false;
    }
    // A later append that fits clears the overflow state but not m_uiRefused, so Broken still
    // reports the gap.
    if (m_iState == stOverflow)
        SetState(stOk);
    return true;
}

void CDataBuff::PutByte(uint8_t value)
{
    if (!Reserve(1))
        return;
    m_pData[m_uiLength++] = value;
}

void CDataBuff::PutWord(uint16_t value)
{
    if (!Reserve(2))
        return;
    m_pData[m_uiLength++] = static_cast<uint8_t>(value);
    m_pData[m_uiLength++] = static_cast<uint8_t>(value >> 8);
}

void CDataBuff::PutDWord(uint32_t value)
{
    if (!Reserve(4))
        return;
    for (int i = 0; i < 4; ++i)
        m_pData[m_uiLength++] = static_cast<uint8_t>(value >> (8 * i));
}

void CDataBuff::PutStr(const char* text, unsigned width, bool pad)
{
    size_t len = text ? std::strlen(text) : 0;
    // Width is a minimum, not a limit: "AB" padded to 5 takes 5 bytes, while a longer text goes in
    // whole.
    size_t n = (pad && len < width) ? width : len;
    if (n > 0xFFFFFFFFu || !Reserve(static_cast<unsigned>(n)))
        return;
    if (len)
        std::memcpy(m_pData + m_uiLength, text, len);
    if (n > len)
        std::memset(m_pData + m_uiLength + len, 0, n - len);
    m_uiLength += static_cast<uint32_t>(n);
}

void CDataBuff::PutData(const void* data, unsigned n)
{
    if (!Reserve(n))
        return;
    // Null data reserves n zero bytes.
    if (n && data)
        std::memcpy(m_pData + m_uiLength, data, n);
    else if (n)
        std::memset(m_pData + m_uiLength, 0, n);
    m_uiLength += n;
}

uint8_t CDataBuff::Sum8() const
{
    if (!m_pData || m_uiLength <= 2)
        return 0;
    // The first two bytes stay outside the sum.
    uint8_t sum = 0;
    for (uint32_t i = 2; i < m_uiLength; ++i)
        sum = static_cast<uint8_t>(sum + m_pData[i]);
    return sum;
}

uint8_t CDataBuff::Xor8(unsigned start) const
{
    if (!m_pData || start >= m_uiLength)
        return 0;
    uint8_t x = 0;
    for (uint32_t i = start; i < m_uiLength; ++i)
        x ^= m_pData[i];
    return x;
}

bool CDataBuff::CopyTo(uint8_t* out, unsigned* len) const
{
    if (!m_pData || m_uiLength == 0) {
        if (len)
            *len = 0;
        return false;
    }
    // With a null out the call only gives the length; otherwise out must have room for Length()
    // bytes.
    if (out)
        std::memcpy(out, m_pData, m_uiLength);
    if (len)
        *len = m_uiLength;
    return true;
}

void CDataBuff::Clear()
{
    if (!m_pData)
        return;
    m_uiLength = 0;
    m_uiRefused = 0;
    std::memset(m_pData, 0, m_uiCapacity);
}
