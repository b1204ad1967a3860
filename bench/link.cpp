// Write-and-answer exchanges against a fake scale that answers at once:
// prints the wall time per exchange beside the protocol's 80 ms silence
// that ends an answer, and the CPU time of the driver's thread (the one
// that calls the device; the fake scale's own threads are not counted).
// Each exchange should take the 80 ms plus little more, and the waits
// should cost next to no CPU.
#include <cstdio>
#include <ctime>

#include "support/FakeScale.h"
#include "platform/Ticks.h"

#include "../tests/link/LinkAccess.h"

namespace {

// CPU time of the calling thread.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

} // namespace

int main()
{
    const int kExchanges = 50;
    qortest::FakeScale scale;
    scale.SetRequestGapMs(0);
    scale.SetHandler([](const qortest::Bytes&) { return qortest::Reply::Send(qortest::BinaryAccept('N')); });
    CQorScaleMk device;
    if (!device.OpenDevice(scale.Address(), scale.Port())) {
        std::fprintf(stderr, "cannot connect to the fake scale\n");
        return 1;
    }
    Link::SetModelInUse(device, modelVX40EStat);
    CDataBuff frame(128);
    Link::FrameBinary(frame, 'R', 'N', 0, nullptr, 0);

    int accepted = 0;
    double cpu0 = ThreadCpuMs();
    uint64_t t0 = qor::TickCount64();
    for (int i = 0; i < kExchanges; ++i)
        accepted += Link::FrameSend(device, frame) ? 1 : 0;
    double wall = static_cast<double>(qor::TickCount64() - t0) / kExchanges;
    double cpu = (ThreadCpuMs() - cpu0) / kExchanges;

    std::printf("exchanges: %d (accepted %d)\n", kExchanges, accepted);
    std::printf("wall per exchange: %.2f ms beside the protocol's 80 ms silence (over it by %.2f ms; limit 3 ms)\n",
                wall, wall - 80.0);
    std::printf("CPU of the driver's thread per exchange: %.3f ms (%.2f%% of wall; limit 2%%)\n", cpu,
                100.0 * cpu / wall);
    bool ok = accepted == kExchanges && wall - 80.0 <= 3.0 && cpu / wall < 0.02;
    std::printf("%s\n", ok ? "within limits" : "OUT OF LIMITS");
    return ok ? 0 : 1;
}
