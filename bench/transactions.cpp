// Transaction receiver benchmark: one simulated scale on loopback pushes 300
// sales as fast as the acknowledgements allow, while the processor writes
// them to CSV files in a temporary folder.
//
// Prints the sales per second beside the protocol's own limit for one
// connection: the listener ends a message only after 80 ms without a byte,
// and a scale sends its next sale only once the last one is acknowledged,
// so one connection carries at most 1000 / 80 = 12.5 sales per second. The
// simulated scale runs in a child process, so that the CPU time printed is
// the driver's own (its two threads), while idle and per sale while
// receiving. Exits 1 when the rate is more than 10% below 12.5 per second
// or idle CPU reaches 1% of wall time.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "link/QorScaleMk.h"
#include "support/Ports.h"
#include "support/TrnScaleClient.h"

namespace {

const int kSales = 300;
// The silence that ends a message, and the limit of one connection it sets.
const double kSilenceMs = 80.0;
const double kProtocolRate = 1000.0 / kSilenceMs;

double WallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of this process: the driver's threads (the simulated scale is a
// child process of its own).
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

// What the simulated scale reports back.
struct PushResult {
    int acknowledged; // sales acknowledged, in order, before the first failure
    double wallMs;    // from the first push to the last acknowledgement
};

// The simulated scale: waits for the port on `in`, pushes kSales sales one
// after the other, each once the last was acknowledged, and writes a
// PushResult to `out`.
void ScaleProcess(int in, int out)
{
    PushResult result{0, 0.0};
    int port = 0;
    if (read(in, &port, sizeof port) == static_cast<ssize_t>(sizeof port) && port > 0) {
        qortest::TrnScaleClient scale(port);
        if (scale.Connect()) {
            double t0 = WallMs();
            for (int i = 1; i <= kSales; ++i) {
                qortest::Sale40 sale;
                sale.transNum = static_cast<uint32_t>(i);
                sale.plu = static_cast<uint32_t>(i);
                sale.price = 12550;
                sale.pluName = "Bench " + std::to_string(i);
                if (!scale.Push(qortest::Message40(sale), qortest::Ack40(sale.transNum)))
                    break;
                result.acknowledged = i;
            }
            result.wallMs = WallMs() - t0;
        }
    }
    if (write(out, &result, sizeof result) != static_cast<ssize_t>(sizeof result))
        _exit(1);
}

} // namespace

int main()
{
    // The scale's process starts before the driver's threads do.
    int toScale[2], fromScale[2];
    if (pipe(toScale) != 0 || pipe(fromScale) != 0) {
        std::perror("pipe");
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        close(toScale[1]);
        close(fromScale[0]);
        ScaleProcess(toScale[0], fromScale[1]);
        _exit(0);
    }
    close(toScale[0]);
    close(fromScale[1]);
    // The port to push to; 0 sends the scale home.
    auto tellScale = [&](int port) {
        if (write(toScale[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port))
            std::perror("write");
    };

    char tmpl[] = "/tmp/qor_bench_trn_XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        tellScale(0);
        waitpid(child, nullptr, 0);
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
    CQorScaleMk::SetupAttrsTAG attrs{};
    attrs.DataFormat = CQorScaleMk::fmtCSV;
    attrs.RttPort = port;
    std::strncpy(attrs.RttFolder, folder.c_str(), sizeof attrs.RttFolder - 1);
    dev->SetSetupAttrs(attrs);
    if (!port || !dev->TransactionGetData()) {
        std::fprintf(stderr, port ? "the processor did not start\n" : "no transaction port\n");
        tellScale(0);
        waitpid(child, nullptr, 0);
        delete dev;
        RemoveFolder(folder);
        return 2;
    }

    // Idle: both threads running, no scale.
    const double idleSpan = 3000.0;
    double idleWall0 = WallMs(), idleCpu0 = CpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(idleSpan)));
    double idleWall = WallMs() - idleWall0, idleCpu = CpuMs() - idleCpu0;

    // Receiving: this thread only waits for the scale's report.
    double cpu0 = CpuMs();
    tellScale(port);
    PushResult result{0, 0.0};
    bool reported = read(fromScale[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    double cpu = CpuMs() - cpu0;
    waitpid(child, nullptr, 0);
    dev->TrnEnd();
    delete dev;
    RemoveFolder(folder);
    if (!reported || result.acknowledged != kSales) {
        std::fprintf(stderr, "sale %d not acknowledged\n", reported ? result.acknowledged + 1 : 1);
        return 2;
    }

    double rate = kSales * 1000.0 / result.wallMs;
    double idlePercent = 100.0 * idleCpu / idleWall;

    std::printf("sales                 %d in %.0f ms\n", kSales, result.wallMs);
    std::printf("rate                  %.2f sales/s beside the protocol's %.2f sales/s per connection "
                "(1000 ms / %.0f ms silence): %.1f%%\n",
                rate, kProtocolRate, kSilenceMs, 100.0 * rate / kProtocolRate);
    std::printf("driver cpu receiving  %.3f ms per sale (%.2f%% of wall)\n", cpu / kSales,
                100.0 * cpu / result.wallMs);
    std::printf("driver cpu idle       %.3f ms over %.0f ms (%.3f%% of wall)\n", idleCpu, idleWall, idlePercent);

    bool ok = true;
    if (rate < 0.9 * kProtocolRate) {
        std::printf("FAIL: the rate is more than 10%% below the protocol's limit\n");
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
