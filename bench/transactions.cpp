// Transaction receiver benchmark: one simulated scale on loopback pushes 300
// sales as fast as the acknowledgements allow, while the processor writes
// them to CSV files in a temporary folder.
//
// Prints the sales per second beside the protocol's floor (a message ends
// only after 80 ms without a byte, then it is acknowledged), and the
// process's CPU time while idle and per sale while receiving. Exits 1 when
// the rate is more than 10% below the floor or idle CPU reaches 1% of wall
// time.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "link/QorScaleMk.h"
#include "support/Ports.h"
#include "support/TrnScaleClient.h"

namespace {

double WallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}


void RemoveFolder(const std::string& folder)
{
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                unlink((folder + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(folder.c_str());
}

} // namespace

int main()
{
    const int kSales = 300;
    const double kSilenceMs = 80.0;

    char tmpl[] = "/tmp/qor_bench_trn_XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 2;
    }
    std::string folder = tmpl;

    CQorScaleMk* dev = new CQorScaleMk();
    int port = 0;
    for (int i = 0; i < 20 && !port; ++i) {
        int p = qortest::FreeLoopbackPort();
        if (p && dev->TrnBegin(modelUnknown, p))
            port = p;
    }
    if (!port) {
        std::fprintf(stderr, "no transaction port\n");
        return 2;
    }
    CQorScaleMk::SetupAttrsTAG attrs{};
    attrs.DataFormat = CQorScaleMk::fmtCSV;
    attrs.RttPort = port;
    std::strncpy(attrs.RttFolder, folder.c_str(), sizeof attrs.RttFolder - 1);
    dev->SetSetupAttrs(attrs);
    if (!dev->TransactionGetData()) {
        std::fprintf(stderr, "the processor did not start\n");
        return 2;
    }

    // Idle: both threads running, no scale.
    const double idleSpan = 3000.0;
    double idleWall0 = WallMs(), idleCpu0 = CpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(idleSpan)));
    double idleWall = WallMs() - idleWall0, idleCpu = CpuMs() - idleCpu0;

    // Receiving.
    qortest::TrnScaleClient scale(port);
    if (!scale.Connect()) {
        std::fprintf(stderr, "cannot connect\n");
        return 2;
    }
    double ackMin = 1e9;
    double wall0 = WallMs(), cpu0 = CpuMs();
    for (int i = 1; i <= kSales; ++i) {
        qortest::Sale40 sale;
        sale.transNum = static_cast<uint32_t>(i);
        sale.plu = static_cast<uint32_t>(i);
        sale.price = 12550;
        sale.pluName = "Bench " + std::to_string(i);
        double t0 = WallMs();
        if (!scale.Push(qortest::Message40(sale), qortest::Ack40(sale.transNum))) {
            std::fprintf(stderr, "sale %d not acknowledged\n", i);
            return 2;
        }
        double t = WallMs() - t0;
        if (t < ackMin)
            ackMin = t;
    }
    double wall = WallMs() - wall0, cpu = CpuMs() - cpu0;
    dev->TrnEnd();
    delete dev;
    RemoveFolder(folder);

    // The floor: 80 ms of silence plus the acknowledgement, whose own cost
    // is the fastest round trip seen beyond the silence.
    double ackCost = ackMin > kSilenceMs ? ackMin - kSilenceMs : 0.0;
    double floorRate = 1000.0 / (kSilenceMs + ackCost);
    double rate = kSales * 1000.0 / wall;
    double idlePercent = 100.0 * idleCpu / idleWall;

    std::printf("sales                 %d in %.0f ms\n", kSales, wall);
    std::printf("rate                  %.2f sales/s (floor %.2f sales/s: %.0f ms silence + %.2f ms acknowledgement), "
                "%.1f%% of the floor\n",
                rate, floorRate, kSilenceMs, ackCost, 100.0 * rate / floorRate);
    std::printf("cpu while receiving   %.3f ms per sale (%.2f%% of wall)\n", cpu / kSales, 100.0 * cpu / wall);
    std::printf("cpu while idle        %.3f ms over %.0f ms (%.3f%% of wall)\n", idleCpu, idleWall, idlePercent);

    bool ok = true;
    if (rate < 0.9 * floorRate) {
        std::printf("FAIL: the rate is more than 10%% below the floor\n");
        ok = false;
    }
    if (idlePercent >= 1.0) {
        std::printf("FAIL: idle CPU reaches 1%% of wall time\n");
        ok = false;
    }
    if (ok)
        std::printf("OK\n");
    return ok ? 0 : 1;
}
