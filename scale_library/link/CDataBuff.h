// Frame byte buffer: a fixed-capacity byte block filled front to back by
// typed appends, with the two frame checksums. An append that does not fit
// is refused and recorded in the state; nothing is ever written past the
// capacity.
#pragma once
#include <cstdint>

#if !defined(QOR_API)
#define QOR_API __attribute__((visibility("default")))
#endif

class QOR_API CDataBuff {
public:
    enum { stOk = 0, stNoMemory = 1, stOverflow = 2 };

    explicit CDataBuff(unsigned capacity);
    ~CDataBuff();
    CDataBuff(const CDataBuff&) = delete;
    CDataBuff& operator=(const CDataBuff&) = delete;

    void SetState(int state);
    void PutByte(uint8_t value);
    void PutWord(uint16_t value);
    void PutDWord(uint32_t value);
    void PutStr(const char* text, unsigned width, bool pad);
    void PutData(const void* data, unsigned n);
    uint8_t Sum8() const;
    uint8_t Xor8(unsigned start) const;
    bool CopyTo(uint8_t* out, unsigned* len) const;
    void Clear();

    const uint8_t* Data() const { return m_pData; }
    unsigned Length() const { return m_uiLength; }
    unsigned Capacity() const { return m_uiCapacity; }
    int State() const { return m_iState; }
    const char* StateText() const { return m_achStateText; }
    // True when any append since construction or the last Clear was
    // refused, or the block could not be allocated: such a frame is
    // incomplete and must not be sent.
    bool Broken() const { return m_pData == nullptr || m_uiRefused != 0; }

    uint8_t* m_pData;
    uint32_t m_uiCapacity;
    uint32_t m_uiLength;
    int32_t m_iState;
    char m_achStateText[260];
    // Appends refused since construction or the last Clear.
    uint32_t m_uiRefused;

private:
    bool Reserve(unsigned n);
};
