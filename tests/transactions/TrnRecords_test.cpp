// Sale message parsers.
#include "transactions/TrnAccess.h"

#include <cstring>

using namespace qortest;
using namespace trntest;

namespace {

// The fields hold different values, so a parser that reads one from another's place is noticed,
// and numbers such as 0x01020304 also show a wrong byte order. Barcode and name fill their 20 and
// 32 bytes completely, leaving no room for a NUL in the message.
Sale40 FullSale40()
{
    Sale40 s;
    s.transNum = 0x01020304;
    s.store = 7;
    s.dept = 0x1122;
    s.group = 0x3344;
    s.scaleNum = 9;
    s.scaleType = 10;
    s.pluType = 11;
    s.clerk = 12;
    s.plu = 12345;
    s.weight = 1234;
    s.qty = 0x00ABCDEF;
    s.pcs = 0x5566;
    s.tare = 150;
    s.price = 12550;
    s.cost = 1250;
    s.itemCode = 0xDEADBEEF;
    const uint8_t date[6] = {23, 12, 31, 18, 5, 99};
    std::memcpy(s.date, date, 6);
    s.barcode = "12345678901234567890";
    s.labelTranNo = 0xFFFFFFFF;
    s.pluName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    return s;
}

// Checks the raw bytes, padding included, so it holds only for a record that was cleared as a
// whole, not field by field.
template <class T>
bool AllZero(const T& record)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        if (p[i])
            return false;
    return true;
}

} // namespace

TEST(TrnRecords, Parse40TakesEveryFieldFromItsBytes)
{
    Bytes m = Message40(FullSale40());
    ASSERT_EQ(m.size(), 127u);
    // Checks the message builder apart from the parser: the PLU 12345 is 0x3039 and goes out low
    // byte first, 0x39 and then 0x30. An error shared by builder and parser would otherwise cancel
    // out.
    EXPECT_EQ(m[23], 0x39);
    EXPECT_EQ(m[24], 0x30);
    Trans40 r;
    // Filled with 0xFF so that a text tail or number the parser forgot to write doesn't pass as
    // zero.
    std::memset(&r, 0xFF, sizeof r);
    ASSERT_TRUE(TrnAccess::Parse40(m, &r));
    EXPECT_EQ(r.TransNum, 0x01020304u);
    EXPECT_EQ(r.Store, 7);
    EXPECT_EQ(r.Dept, 0x1122);
    EXPECT_EQ(r.Group, 0x3344);
    EXPECT_EQ(r.ScaleNum, 9);
    EXPECT_EQ(r.ScaleType, 10);
    EXPECT_EQ(r.PluType, 11);
    EXPECT_EQ(r.Clerk, 12);
    EXPECT_EQ(r.Plu, 12345u);
    EXPECT_EQ(r.Weight, 1234u);
    EXPECT_EQ(r.Qty, 0x00ABCDEFu);
    EXPECT_EQ(r.PCS, 0x5566);
    EXPECT_EQ(r.Tare, 150u);
    EXPECT_EQ(r.Price, 12550u);
    EXPECT_EQ(r.Cost, 1250u);
    EXPECT_EQ(r.ItemCode, 0xDEADBEEFu);
    const uint8_t date[6] = {23, 12, 31, 18, 5, 99};
    EXPECT_EQ(std::memcmp(r.Date, date, 6), 0);
    // 20 bytes as sent, then a NUL.
    EXPECT_EQ(std::string(r.Barcode, sizeof r.Barcode), std::string("12345678901234567890") + '\0');
    // The highest 32-bit value has to come through unsigned and uncut.
    EXPECT_EQ(r.LabelTranNo, 0xFFFFFFFFu);
    // 32 bytes as sent, the other 8 zero.
    EXPECT_EQ(std::string(r.PluName, sizeof r.PluName),
              std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345") + std::string(8, '\0'));
}

TEST(TrnRecords, Parse40KeepsANulInsideTheBarcode)
{
    Bytes m = Message40(FullSale40());
    // The barcode starts at byte 59 of the message, so this replaces its sixth digit. Read as a C
    // string, the field then ends after "12345".
    m[59 + 5] = 0;
    Trans40 r;
    ASSERT_TRUE(TrnAccess::Parse40(m, &r));
    EXPECT_STREQ(r.Barcode, "12345");
}

TEST(TrnRecords, ParsersRefuseOtherLengthsWithAnAllZeroRecord)
{
    Bytes full40 = Message40(FullSale40());
    Sale20 s;
    s.header = "HEADER";
    s.plu = 77;
    Bytes full20 = Message20(s, 124);
    // 120 and 124 are the lengths Parse20 accepts, and 126 and 128 lie on either side of the right
    // one, 127.
    for (size_t len : {0u, 1u, 119u, 120u, 121u, 124u, 126u, 128u}) {
        SCOPED_TRACE(len);
        // Starts from a good message, so that only the length can be the reason for refusal.
        // Shorter lengths cut it; 128 takes all 127 bytes and gets one filler byte 0x5A.
        Bytes m(full40.begin(), full40.begin() + static_cast<long>(std::min(len, full40.size())));
        m.resize(len, 0x5A);
        Trans40 r;
        // With 0xFF in the record beforehand, AllZero passes only if the refusing parser cleared
        // it itself; a caller never sees leftovers of an earlier sale.
        std::memset(&r, 0xFF, sizeof r);
        EXPECT_FALSE(TrnAccess::Parse40(m, &r));
        EXPECT_TRUE(AllZero(r));
    }
    // The same for the other kind, whose two good lengths are 120 and 124. 127 is the length
    // Parse40 takes, so neither parser accepts the other's messages.
    for (size_t len : {0u, 119u, 121u, 123u, 125u, 127u}) {
        SCOPED_TRACE(len);
        Bytes m(full20.begin(), full20.begin() + static_cast<long>(std::min(len, full20.size())));
        m.resize(len, 0x5A);
        Trans20 r;
        std::memset(&r, 0xFF, sizeof r);
        EXPECT_FALSE(TrnAccess::Parse20(m, &r));
        EXPECT_TRUE(AllZero(r));
    }
}

TEST(TrnRecords, Parse20TakesEveryFieldAndTheTareOnlyFrom124Bytes)
{
    Sale20 s;
    s.header = "H23456789012345678901234567890123456789"; // more than 35: cut
    // Clerk and tail are one character too long as well: 4 and 6 characters are kept, as the
    // checks below expect.
    s.clerkText = "CLRKX";
    s.tail = "TAIL567";
    s.transType = 1;
    s.scaleId = 2;
    s.serNum = 3;
    s.status = 4;
    s.pluType = 5;
    s.deptNum = 6;
    s.plu = 0x01020304;
    s.group = 7;
    s.clerk = 8;
    s.code = 0x0A0B0C0D;
    s.weight = 1500;
    s.qty = 0x1234;
    s.pcs = 0x5678;
    s.price = 9999;
    s.cost = 14998;
    s.discount = 0x11223344;
    s.unit = 0xABCD;
    s.transCount = 0x55667788;
    s.taxType = 9;
    s.taxNum = 10;
    s.tax = 0x99AABBCC;
    s.ticketNum = 0x01010101;
    s.status2 = 11;
    s.individNoIndex = 12;
    s.creditCustNum = 0xBEEF;
    s.tare = 250;

    for (size_t len : {124u, 120u}) {
        SCOPED_TRACE(len);
        Bytes m = Message20(s, 124);
        // Built with the tare and then shortened. Shrinking leaves the old bytes in the buffer
        // behind the end, so a parser that ignored the size could still find 250 there.
        m.resize(len); // a 120-byte message with a tare value in its place
        ASSERT_EQ(m.size(), len);
        Trans20 r;
        std::memset(&r, 0xFF, sizeof r);
        ASSERT_TRUE(TrnAccess::Parse20(m, &r));
        // The test sets no transaction number for this kind; the parser has to write 0 over the
        // 0xFF bytes.
        EXPECT_EQ(r.TransNum, 0u);
        // Compares the whole array, not just the text up to the first NUL, so the unused bytes
        // must be zero too: 4 characters and 4 NULs here, 35 and 1 in the header, 6 and 2 in the
        // tail.
        EXPECT_EQ(std::string(r.ClerkText, sizeof r.ClerkText), std::string("CLRK") + std::string(4, '\0'));
        EXPECT_EQ(std::string(r.Header, sizeof r.Header), s.header.substr(0, 35) + '\0');
        EXPECT_EQ(std::string(r.Tail, sizeof r.Tail), std::string("TAIL56") + std::string(2, '\0'));
        EXPECT_EQ(r.TransType, 1);
        EXPECT_EQ(r.ScaleId, 2);
        EXPECT_EQ(r.SerNum, 3);
        EXPECT_EQ(r.Status, 4);
        EXPECT_EQ(r.PluType, 5);
        EXPECT_EQ(r.DeptNum, 6);
        EXPECT_EQ(r.Plu, 0x01020304u);
        EXPECT_EQ(r.Group, 7);
        EXPECT_EQ(r.Clerk, 8);
        EXPECT_EQ(r.Code, 0x0A0B0C0Du);
        EXPECT_EQ(r.Weight, 1500u);
        EXPECT_EQ(r.Qty, 0x1234);
        EXPECT_EQ(r.PCS, 0x5678);
        EXPECT_EQ(r.Price, 9999u);
        EXPECT_EQ(r.Cost, 14998u);
        EXPECT_EQ(r.Discount, 0x11223344u);
        EXPECT_EQ(r.Unit, 0xABCD);
        EXPECT_EQ(r.TransCount, 0x55667788u);
        EXPECT_EQ(r.TaxType, 9);
        EXPECT_EQ(r.TaxNum, 10);
        EXPECT_EQ(r.Tax, 0x99AABBCCu);
        EXPECT_EQ(r.TicketNum, 0x01010101u);
        EXPECT_EQ(r.Status2, 11);
        EXPECT_EQ(r.IndividNoIndex, 12);
        EXPECT_EQ(r.CreditCustNum, 0xBEEF);
        // The tare is the only field that depends on the length: 250 from 124 bytes, 0 from 120,
        // where it must not keep the 0xFF filling.
        EXPECT_EQ(r.Tare, len == 124 ? 250u : 0u);
    }
}

TEST(TrnRecords, StoreClearZeroesTheBatchesAndKeepsKindAndPeer)
{
    std::unique_ptr<TrnStore> store(new TrnStore());
    std::unique_ptr<Data20> local(new Data20());
    local->Records[0].Plu = 5;
    // Publishing also sets Model to 4, which the test never does itself but expects to find after
    // the clear.
    TrnStorePublish20(store.get(), *local, 1, 0x0501A8C0);
    EXPECT_EQ(store->Addr20, 0x0501A8C0u);
    // Same address as Addr20 but a different life: Addr20 belongs to the batch and goes with it,
    // PeerAddr tells which scale was last connected and stays.
    store->PeerAddr = 0x0501A8C0; // 192.168.1.5 as it lies in memory
    store->PeerPort = 4660;
    // Sets a flag besides the record and count, so that the check for all zero bytes also covers
    // the acceptance.
    TrnFlagSet(store->Data20.Accepted, true);
    TrnStoreClear(store.get());
    EXPECT_EQ(store->Model.load(), 4);
    EXPECT_EQ(store->PeerAddr.load(), 0x0501A8C0u);
    EXPECT_EQ(store->PeerPort.load(), 4660);
    // Both batches have to be zero in every byte, the one never published included.
    EXPECT_TRUE(AllZero(store->Data20));
    EXPECT_TRUE(AllZero(store->Data40));
    EXPECT_EQ(store->Addr20, 0u);
}
