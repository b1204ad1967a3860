// The sale records of the transaction service and their batches. The
// layouts are part of the exported interface (TrnGetData), so their sizes
// are fixed in both builds.
#pragma once

#include <cstdint>

struct TransactionData {
    // One sale from a 127-byte message of the VX40E generation.
    struct Trans40TAG {
        uint32_t TransNum;
        uint8_t Store;
        uint16_t Dept;
        uint16_t Group;
        uint8_t ScaleNum;
        uint8_t ScaleType;
        uint8_t PluType;
        uint8_t Clerk;
        uint32_t Plu;
        uint32_t Weight;
        uint32_t Qty;
        uint16_t PCS;
        uint32_t Tare;
        uint32_t Price;
        uint32_t Cost;
        uint32_t ItemCode;
        uint8_t Date[6]; // year of the century, month, day, hour, minute, unused
        char Barcode[21];
        uint32_t LabelTranNo;
        char PluName[40];
    };

    // One sale from a 120- or 124-byte message of the VX20 generation.
    struct Trans20TAG {
        uint32_t TransNum; // always 0 for this kind
        char ClerkText[8];
        char Header[36];
        char Tail[8];
        uint8_t TransType;
        uint8_t ScaleId;
        uint8_t SerNum;
        uint8_t Status;
        uint8_t PluType;
        uint8_t DeptNum;
        uint32_t Plu;
        uint8_t Group;
        uint8_t Clerk;
        uint32_t Code;
        uint32_t Weight;
        uint16_t Qty;
        uint16_t PCS;
        uint32_t Price;
        uint32_t Cost;
        uint32_t Discount;
        uint16_t Unit;
        uint32_t TransCount;
        uint8_t TaxType;
        uint8_t TaxNum;
        uint32_t Tax;
        uint32_t TicketNum;
        uint32_t Tare; // 124-byte messages only
        uint8_t Status2;
        uint8_t IndividNoIndex;
        uint16_t CreditCustNum;
    };

    enum { kBatchSize = 255 };

    // A batch of up to 255 sales of one kind; the first Count are valid.
    // Inside the transaction store, Ready and Accepted are read and written
    // atomically (release on write, acquire on read).
    struct Data40TAG {
        Trans40TAG Records[kBatchSize];
        uint32_t Reserved;
        int32_t Count;
        bool Ready;
        bool Accepted;
    };

    struct Data20TAG {
        Trans20TAG Records[kBatchSize];
        uint32_t Reserved;
        int32_t Count;
        bool Ready;
        bool Accepted;
    };
};

static_assert(sizeof(TransactionData::Trans40TAG) == 120, "Trans40TAG is 120 bytes");
static_assert(sizeof(TransactionData::Trans20TAG) == 124, "Trans20TAG is 124 bytes");
static_assert(sizeof(TransactionData::Data40TAG) == 30612, "Data40TAG is 30612 bytes");
static_assert(sizeof(TransactionData::Data20TAG) == 31632, "Data20TAG is 31632 bytes");
