// The device registry: 128 slots, each owning one device object of the
// scale library, named by the host with the slot's id.
#include "host_addin/AddIn.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/Ticks.h"

namespace {

const uint32_t kCloseWaitMs = 256;

// A NUL-terminated copy of a fixed text field into another.
void CopyField(char* dst, size_t dstSize, const char* src, size_t srcSize)
{
    size_t n = 0;
    while (n < srcSize && n + 1 < dstSize && src[n])
        ++n;
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, dstSize - n);
}

} // namespace

void Qor_ScaleMk::FreeSlot(UseDataTAG& slot)
{
    slot.uiDeviceID = 0;
    std::memset(&slot.SetupAttrs, 0, sizeof slot.SetupAttrs);
    std::memset(slot.ScaleConn.Address, 0, sizeof slot.ScaleConn.Address);
    slot.ScaleConn.Port = 0;
    slot.ScaleConn.Handle = qor::kNoSocket;
    slot.pScaleMk = nullptr;
    slot.bHandedOut = false;
}

// The add-in allocates and frees the object's memory itself and runs the
// library's constructor and destructor on it.
void Qor_ScaleMk::DestroyDevice(CQorScaleMk* device)
{
    if (!device)
        return;
    device->~CQorScaleMk();
    ::operator delete(device);
}

bool Qor_ScaleMk::_DeviceOpen(uint32_t* id, UseDataTAG* slotOut)
{
    UseDataTAG none;
    FreeSlot(none);
    *id = 0;
    *slotOut = none;
    if (!m_hDriverLib)
        return false;

    // A slot whose id never reached the host (its connection failed) has
    // served its GetLastError; it is given back now, so that failed
    // attempts cannot use up the table. The device of a running "RttStart"
    // keeps its slot.
    for (UseDataTAG& slot : m_aUseData)
        if (slot.uiDeviceID != 0 && !slot.bHandedOut && slot.uiDeviceID != m_uiRttDeviceID)
            _DeviceClose(static_cast<long>(slot.uiDeviceID));

    int index = -1;
    for (int i = 0; i < kSlots; ++i) {
        if (m_aUseData[i].uiDeviceID == 0) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return false;

    void* memory = ::operator new(sizeof(CQorScaleMk), std::nothrow);
    if (!memory)
        return false;

    UseDataTAG slot;
    FreeSlot(slot);
    slot.uiDeviceID = static_cast<uint32_t>(index + 1);
    m_iLastDeviceID = index + 1;
    slot.SetupAttrs = m_SetupAttrs;
    CopyField(slot.ScaleConn.Address, sizeof slot.ScaleConn.Address, m_SetupAttrs.ScaleIP,
              sizeof m_SetupAttrs.ScaleIP);
    slot.ScaleConn.Port = m_SetupAttrs.ScalePort;
    slot.ScaleConn.Handle = qor::kNoSocket;

    std::memset(memory, 0, sizeof(CQorScaleMk));
    CQorScaleMk* device = new (memory) CQorScaleMk();
    slot.pScaleMk = device;
    CopyField(device->m_ScaleConn.Address, sizeof device->m_ScaleConn.Address, slot.ScaleConn.Address,
              sizeof slot.ScaleConn.Address);
    device->m_ScaleConn.Port = slot.ScaleConn.Port;
    device->ModelSet(static_cast<eModels>(m_SetupAttrs.Model));

    // Taken from here on, whatever the connection does.
    m_aUseData[index] = slot;
    bool connected = device->OpenDevice(slot.ScaleConn.Address, slot.ScaleConn.Port);

    *id = slot.uiDeviceID;
    *slotOut = m_aUseData[index];
    return connected;
}

bool Qor_ScaleMk::_DeviceGet(long id, UseDataTAG* slotOut)
{
    for (const UseDataTAG& slot : m_aUseData) {
        if (slot.uiDeviceID != 0 && static_cast<long>(slot.uiDeviceID) == id) {
            *slotOut = slot;
            return true;
        }
    }
    UseDataTAG none;
    FreeSlot(none);
    *slotOut = none;
    return false;
}

bool Qor_ScaleMk::DeviceOfFirstParam(Params& p, UseDataTAG* slot)
{
    long id = 0;
    ReadDeviceId(p.In(0), &id);
    return _DeviceGet(id, slot) && slot->pScaleMk;
}

bool Qor_ScaleMk::_DeviceClose(long id)
{
    UseDataTAG* found = nullptr;
    for (UseDataTAG& slot : m_aUseData) {
        if (slot.uiDeviceID != 0 && static_cast<long>(slot.uiDeviceID) == id) {
            found = &slot;
            break;
        }
    }
    if (!found)
        return false;

    CQorScaleMk* device = found->pScaleMk;
    if (device)
        device->CloseDevice();
    qor::SleepMs(kCloseWaitMs);
    FreeSlot(*found);
    DestroyDevice(device);
    m_iLastDeviceID = -1;
    // The transaction service recorded for "RttEnd" has gone with its device.
    if (static_cast<long>(m_uiRttDeviceID) == id) {
        m_uiRttDeviceID = 0;
        m_bRttOwnDevice = false;
    }
    return true;
}
