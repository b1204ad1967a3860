// The transaction store shared by the listener thread, the processor thread
// and the device object's transaction methods, and the records of the two
// threads.
//
// Hand-over of a batch, without locks: the listener writes a batch's records
// and Count before it sets Ready (release); a consumer copies the records
// only after it has seen Ready (acquire) and Accepted still false, and sets
// Accepted (release) once its copy is complete; the listener clears the
// store only after it has seen both flags set (acquire). Only Ready and
// Accepted of a store batch are ever touched by two threads at once, and
// only through the helpers below.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "link/QorScaleMk.h"

using TrnData = CQorScaleMk::TransactionData;

// Atomic access to the flags of a batch, which keep the plain bool layout
// of the exported batch records.
inline bool TrnFlagGet(const bool& flag)
{
    return __atomic_load_n(&flag, __ATOMIC_ACQUIRE);
}

inline void TrnFlagSet(bool& flag, bool value)
{
    __atomic_store_n(&flag, value, __ATOMIC_RELEASE);
}

struct TrnStore {
    TrnData::Data40TAG Data40; // the published batch of kind 3
    TrnData::Data20TAG Data20; // the published batch of kind 4
    // The IPv4 address (as PeerAddr) of the scale whose sales each batch
    // holds: a batch holds the sales of one connection. Written and read
    // under the same rule as the batch's records.
    uint32_t Addr40 = 0;
    uint32_t Addr20 = 0;
    std::atomic<bool> Stop{false};
    // Set by TrnEnd before Stop when a processor thread runs: the listener
    // may then wait for it to accept what is still to be handed on.
    std::atomic<bool> Drain{false};
    // Set by the processor while the lines of a batch cannot be written
    // (the transaction folder is gone or refuses the file); at stop the
    // listener then waits for nothing.
    std::atomic<bool> Stalled{false};
    // Record kind of the last message received (0, 3 or 4); while a
    // published batch waits, the kind of that batch.
    std::atomic<int32_t> Model{0};
    // IPv4 address of the scale last accepted as it lies in memory (first
    // octet first) and its port in network byte order; port 0: none yet.
    std::atomic<uint32_t> PeerAddr{0};
    std::atomic<int32_t> PeerPort{0};

    TrnStore()
    {
        std::memset(&Data40, 0, sizeof Data40);
        std::memset(&Data20, 0, sizeof Data20);
    }
};

// Zeroes both batches; Stop, Model and the peer stay.
inline void TrnStoreClear(TrnStore* store)
{
    if (!store)
        return;
    // A consumer reads no record while Accepted is set, so the records go
    // first; Ready goes before Accepted, so that no batch ever shows as
    // published and not accepted on its way to clear; and whoever sees
    // Ready false sees the zeroed records.
    std::memset(store->Data40.Records, 0, sizeof store->Data40.Records);
    store->Data40.Reserved = 0;
    store->Data40.Count = 0;
    std::memset(store->Data20.Records, 0, sizeof store->Data20.Records);
    store->Data20.Reserved = 0;
    store->Data20.Count = 0;
    store->Addr40 = 0;
    store->Addr20 = 0;
    TrnFlagSet(store->Data40.Ready, false);
    TrnFlagSet(store->Data20.Ready, false);
    TrnFlagSet(store->Data40.Accepted, false);
    TrnFlagSet(store->Data20.Accepted, false);
}

// True when neither batch is published or accepted.
inline bool TrnStoreIsClear(const TrnStore* store)
{
    return !TrnFlagGet(store->Data40.Ready) && !TrnFlagGet(store->Data20.Ready);
}

// Publishes a batch of the scale at addr into a clear store: records,
// Count and address first, then the kind in Model, then Ready.
template <class Batch>
inline void TrnBatchPublish(Batch& target, const Batch& local, int32_t count)
{
    std::memcpy(target.Records, local.Records, sizeof target.Records);
    target.Reserved = 0;
    target.Count = count;
    TrnFlagSet(target.Accepted, false);
}

inline void TrnStorePublish40(TrnStore* store, const TrnData::Data40TAG& local, int32_t count, uint32_t addr)
{
    TrnBatchPublish(store->Data40, local, count);
    store->Addr40 = addr;
    store->Model.store(3, std::memory_order_release);
    TrnFlagSet(store->Data40.Ready, true);
}

inline void TrnStorePublish20(TrnStore* store, const TrnData::Data20TAG& local, int32_t count, uint32_t addr)
{
    TrnBatchPublish(store->Data20, local, count);
    store->Addr20 = addr;
    store->Model.store(4, std::memory_order_release);
    TrnFlagSet(store->Data20.Ready, true);
}

// Copies a batch that waits for acceptance, flags included as they were
// seen, and the address of its scale (sourceAddr) into *addr when given;
// false (out untouched) when none waits. Accepted is read before
// Ready: a false Accepted from a clearing is followed by a Ready of that
// clearing or of a later publication, never by the Ready of the batch that
// was cleared.
template <class Batch>
inline bool TrnBatchTake(const Batch& source, const uint32_t& sourceAddr, Batch* out, uint32_t* addr)
{
    if (TrnFlagGet(source.Accepted) || !TrnFlagGet(source.Ready))
        return false;
    if (addr)
        *addr = sourceAddr;
    std::memcpy(out->Records, source.Records, sizeof out->Records);
    out->Reserved = source.Reserved;
    out->Count = source.Count;
    out->Ready = true;
    out->Accepted = false;
    return true;
}

// A self-pipe that wakes a thread blocked in poll().
struct TrnWake {
    int Read = -1;
    int Write = -1;

    bool Open();
    void Close();
    // Makes the read end readable (never blocks).
    void Signal() const;
    // Empties the pipe.
    void Drain() const;
};

// The listener record the device object points to; it owns the store.
struct TrnListener {
    TrnStore* Store = nullptr;
    int32_t Port = 0;
    // Listening socket (bound and listening before the thread starts) and
    // the wake pipe of the thread: written on stop and when a consumer has
    // accepted a batch.
    int Listen = -1;
    TrnWake Wake;
    std::thread Thread;
};

// The start parameter of the listener thread (a copy the thread owns).
struct TrnListenParam {
    int32_t Port;
    TrnStore* Store;
    int Listen;
    int Wake;
};

// The processor record the device object points to.
struct TrnProcessor {
    std::atomic<bool> Stop{false};
    CQorScaleMk::SetupAttrsTAG Setup{}; // copy taken when the thread starts
    CQorScaleMk* Owner = nullptr;
    TrnWake Wake; // written on stop
    std::thread Thread;
    bool Running = false; // a thread was started and not yet joined
};

// Sets Accepted of the store batch of a kind (3 or 4) and wakes the
// listener.
void TrnAcceptKind(TrnListener* listener, int32_t kind);
// Copies the batch that waits for acceptance, when the store's Model names
// its kind (2 or 3 for Data40TAG, 4 for Data20TAG), and, when addr is
// given, the address of its scale; false (out untouched) otherwise.
bool TrnTake(const TrnListener* listener, TrnData::Data40TAG* out, uint32_t* addr);
bool TrnTake(const TrnListener* listener, TrnData::Data20TAG* out, uint32_t* addr);
// The dotted text of an IPv4 address (as PeerAddr) with its NUL into out
// (16 bytes); its length, 0 (nothing written) for 0.0.0.0.
int TrnAddrText(uint32_t addr, char* out);

// Builds the transaction-file line of one record (CSV for fmtCSV, XML for
// fmtXML; empty for any other format), ended by CR LF, with decimal
// separator decimalPoint.
std::string TrnLine40(int format, const TrnData::Trans40TAG& record, char decimalPoint);
std::string TrnLine20(int format, const TrnData::Trans20TAG& record, char decimalPoint);
