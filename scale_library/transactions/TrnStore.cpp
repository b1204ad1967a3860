// Sale message parsers and the store's helpers.
#include "transactions/TrnStore.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Copies n text bytes as sent into a field; the rest of the field stays zero.
template <size_t N>
void Text(char (&field)[N], const uint8_t* p, size_t n)
{
    static_assert(N > 0, "text field");
    if (n > N - 1)
        n = N - 1;
    std::memcpy(field, p, n);
}

} // namespace

bool CQorScaleMk::TrnParse40(const uint8_t* message, unsigned len, TransactionData::Trans40TAG* out)
{
    if (!out)
        return false;
    std::memset(out, 0, sizeof *out);
    if (!message || len != 127)
        return false;
    const uint8_t* m = message;
    out->TransNum = Le32(m + 10);
    out->Store = m[14];
    out->Dept = Le16(m + 15);
    out->Group = Le16(m + 17);
    out->ScaleNum = m[19];
    out->ScaleType = m[20];
    out->PluType = m[21];
    out->Clerk = m[22];
    out->Plu = Le32(m + 23);
    out->Weight = Le32(m + 27);
    out->Qty = Le32(m + 31);
    out->PCS = Le16(m + 35);
    out->Tare = Le32(m + 37);
    out->Price = Le32(m + 41);
    out->Cost = Le32(m + 45);
    out->ItemCode = Le32(m + 49);
    std::memcpy(out->Date, m + 53, 6);
    Text(out->Barcode, m + 59, 20);
    out->LabelTranNo = Le32(m + 79);
    Text(out->PluName, m + 92, 32);
    return true;
}

bool CQorScaleMk::TrnParse20(const uint8_t* message, unsigned len, TransactionData::Trans20TAG* out)
{
    if (!out)
        return false;
    std::memset(out, 0, sizeof *out);
    if (!message || (len != 120 && len != 124))
        return false;
    const uint8_t* m = message;
    Text(out->ClerkText, m + 51, 4);
    Text(out->Header, m + 15, 35);
    Text(out->Tail, m + 56, 6);
    out->TransType = m[63];
    out->ScaleId = m[64];
    out->SerNum = m[65];
    out->Status = m[66];
    out->PluType = m[67];
    out->DeptNum = m[68];
    out->Plu = Le32(m + 69);
    out->Group = m[73];
    out->Clerk = m[74];
    out->Code = Le32(m + 75);
    out->Weight = Le32(m + 79);
    out->Qty = Le16(m + 83);
    out->PCS = Le16(m + 85);
    out->Price = Le32(m + 87);
    out->Cost = Le32(m + 91);
    out->Discount = Le32(m + 95);
    out->Unit = Le16(m + 99);
    out->TransCount = Le32(m + 101);
    out->TaxType = m[105];
    out->TaxNum = m[106];
    out->Tax = Le32(m + 107);
    out->TicketNum = Le32(m + 111);
    out->Status2 = m[115];
    out->IndividNoIndex = m[116];
    out->CreditCustNum = Le16(m + 117);
    if (len == 124)
        out->Tare = Le32(m + 119);
    return true;
}

bool TrnWake::Open()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    Read = fds[0];
    Write = fds[1];
    return true;
}

void TrnWake::Close()
{
    if (Read >= 0)
        close(Read);
    if (Write >= 0)
        close(Write);
    Read = Write = -1;
}

void TrnWake::Signal() const
{
    if (Write < 0)
        return;
    const char byte = 1;
    // A full pipe is as good as a written one: the reader wakes either way.
    while (write(Write, &byte, 1) < 0 && errno == EINTR) {
    }
}

void TrnWake::Drain() const
{
    if (Read < 0)
        return;
    char buf[64];
    for (;;) {
        ssize_t n = read(Read, buf, sizeof buf);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
}

void TrnAcceptKind(TrnListener* listener, int32_t kind)
{
    if (!listener || !listener->Store)
        return;
    TrnStore* store = listener->Store;
    if (kind == 2 || kind == 3)
        TrnFlagSet(store->Data40.Accepted, true);
    else if (kind == 4)
        TrnFlagSet(store->Data20.Accepted, true);
    else
        return;
    listener->Wake.Signal();
}

bool TrnTake(const TrnListener* listener, TrnData::Data40TAG* out, uint32_t* addr)
{
    if (!listener || !listener->Store || !out)
        return false;
    const TrnStore* store = listener->Store;
    int32_t model = store->Model.load(std::memory_order_acquire);
    if (model != modelVX40EStat && model != modelVX40EDyn)
        return false;
    return TrnBatchTake(store->Data40, store->Addr40, out, addr);
}

bool TrnTake(const TrnListener* listener, TrnData::Data20TAG* out, uint32_t* addr)
{
    if (!listener || !listener->Store || !out)
        return false;
    const TrnStore* store = listener->Store;
    if (store->Model.load(std::memory_order_acquire) != modelVX20)
        return false;
    return TrnBatchTake(store->Data20, store->Addr20, out, addr);
}

int TrnAddrText(uint32_t addr, char* out)
{
    if (addr == 0 || !out)
        return 0;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&addr);
    char text[16];
    int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    if (n <= 0 || n >= static_cast<int>(sizeof text))
        return 0;
    std::memcpy(out, text, static_cast<size_t>(n) + 1);
    return n;
}
