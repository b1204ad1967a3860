// Command documents: scanning speed and memory for growing documents, and
// the time per product of a goods upload against the simulated scale
// beside the protocol's own floor.
//
//   bench_commands [--sizes 1,10,100] [--products 1000] [--model 4] [--skip-scan] [--skip-upload]
//
// Scanning: a generated goods document of each size (in MB) is read as a
// command file by XML_Load (read, conversion, scan, runner with no scale
// attached) and, from memory, by the scanner alone; both print MB/s, which
// should stay flat as the size grows, and XML_Load's peak memory beyond
// what the process held before it.
//
// Upload: a goods document of the given number of products goes to the
// simulated scale program (the build folder's scale_sim) on loopback. Every
// frame's answer is awaited until 80 ms of silence follow it, so the floor
// of a product is 80 ms per frame it takes; the time per product must stay
// within 10% of that floor.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "commands/CommandsAccess.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace {

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, std::strlen(key), key) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One product element of a shop's goods document (UTF-8).
std::string ProductElement(unsigned plu)
{
    char buf[640];
    std::snprintf(buf, sizeof buf,
                  "  <product idept=\"1\" iplu=\"%u\" inumber=\"%u\" isweightgoods=\"%s\" "
                  "sname1=\"Колбаса Докторская %u\" iprice=\"%u.%02u\" itare=\"0.005\" idateexpire=\"15\" "
                  "singredients=\"%s\"/>\r\n",
                  plu, 100000 + plu, plu % 3 ? "true" : "false", plu, 100 + plu % 900, plu % 100,
                  plu % 2 ? "Состав: свинина, говядина, яйца куриные, молоко сухое, соль, сахар, мускатный орех."
                          : "");
    return buf;
}

std::string WriteDocument(const qortest::TempDir& dir, const std::string& name, size_t bytes, const std::string& head)
{
    std::string path = dir.Path() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<goods>\r\n" + head;
    std::fwrite(start.data(), 1, start.size(), f);
    size_t written = start.size();
    std::string chunk;
    for (unsigned plu = 1; written < bytes; ++plu) {
        chunk += ProductElement(plu % 999999 + 1);
        if (chunk.size() > 65536 || written + chunk.size() >= bytes) {
            std::fwrite(chunk.data(), 1, chunk.size(), f);
            written += chunk.size();
            chunk.clear();
        }
    }
    std::fputs("</goods>\r\n", f);
    std::fclose(f);
    return path;
}

void Scanning(const std::vector<int>& sizes)
{
    qortest::TempDir dir;
    std::printf("%-8s %16s %16s %22s\n", "size", "XML_Load MB/s", "scanner MB/s", "XML_Load peak extra");
    for (int mb : sizes) {
        const size_t bytes = static_cast<size_t>(mb) * 1024 * 1024;
        std::string path = WriteDocument(dir, "goods.xml", bytes, "");

        CQorScaleMk* d = new CQorScaleMk;
        CQorScaleMk::ResultDataTAG r{};
        ResetPeak();
        long before = StatusKb("VmRSS:");
        double t0 = Seconds();
        d->XML_Load(path.c_str(), &r);
        double t1 = Seconds();
        long peak = StatusKb("VmHWM:");
        double loadRate = mb / (t1 - t0);

        std::string text;
        {
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            qor::Utf8ToCp1251(s.str(), text, true);
        }
        unsigned long events = 0;
        double t2 = Seconds();
        Commands::Scan(
            text.c_str(), text.size(),
            [](void* ctx, CQorScaleMk::eXmlEvent, const char*, const char*, size_t) {
                ++*static_cast<unsigned long*>(ctx);
            },
            &events);
        double t3 = Seconds();
        double scanRate = static_cast<double>(text.size()) / (1024.0 * 1024.0) / (t3 - t2);

        std::printf("%5d MB %16.1f %16.1f %15.1f MB (%u products, %lu events)\n", mb, loadRate, scanRate,
                    (peak - before) / 1024.0, static_cast<unsigned>(r.Bad), events);
        std::fflush(stdout);
        delete d;
        unlink(path.c_str());
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Upload(int products, int model)
{
    qortest::TempDir dir;
    std::string log = dir.Path() + "/sim.log";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::string sim = std::string(QOR_BINARY_DIR) + "/scale_sim";
        std::string m = std::to_string(model);
        execl(sim.c_str(), sim.c_str(), "--model", m.c_str(), "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    int port = 0;
    for (int k = 0; k < 300 && port == 0; ++k) {
        std::sscanf(ReadFile(log).c_str(), "LISTEN %*s %d", &port);
        if (!port)
            usleep(20000);
    }
    if (!port) {
        std::fprintf(stderr, "the simulated scale did not start:\n%s\n", ReadFile(log).c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    std::string head = "  <setup prm_scaleip=\"127.0.0.1\" prm_scaleport=\"" + std::to_string(port) +
                       "\" prm_model=\"" + std::to_string(model) + "\"/>\r\n";
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<goods>\r\n" + head;
    for (int plu = 1; plu <= products; ++plu)
        doc += ProductElement(static_cast<unsigned>(plu));
    doc += "</goods>\r\n";
    std::string path = dir.Write("goods.xml", doc);

    CQorScaleMk* d = new CQorScaleMk;
    CQorScaleMk::ResultDataTAG r{};
    double t0 = Seconds();
    d->XML_Load(path.c_str(), &r);
    double t1 = Seconds();
    d->CloseDevice();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    // Frames the scale answered: its decoded lines, but for connections.
    std::istringstream lines(ReadFile(log));
    std::string line;
    unsigned long frames = 0;
    while (std::getline(lines, line))
        if (line.find(" #") != std::string::npos && line.find("connected") == std::string::npos &&
            line.find("closed") == std::string::npos)
            ++frames;
    double perProduct = (t1 - t0) * 1000.0 / products;
    double floor = frames * 80.0 / products;
    std::printf("upload of %d products on model %d: %u done, %u failed, %lu frames\n", products, model,
                static_cast<unsigned>(r.Good), static_cast<unsigned>(r.Bad), frames);
    std::printf("time per product %.1f ms, protocol floor %.1f ms (80 ms of silence per frame): %+.1f%% -> %s\n",
                perProduct, floor, (perProduct / floor - 1.0) * 100.0, perProduct <= floor * 1.10 ? "within 10%" : "OVER 10%");
    delete d;
    return perProduct <= floor * 1.10 && r.Bad == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes = {1, 10, 100};
    int products = 1000;
    int model = 4;
    bool scan = true;
    bool upload = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::stringstream s(argv[++i]);
            std::string item;
            while (std::getline(s, item, ','))
                sizes.push_back(std::atoi(item.c_str()));
        } else if (a == "--products" && i + 1 < argc) {
            products = std::atoi(argv[++i]);
        } else if (a == "--model" && i + 1 < argc) {
            model = std::atoi(argv[++i]);
        } else if (a == "--skip-scan") {
            scan = false;
        } else if (a == "--skip-upload") {
            upload = false;
        } else {
            std::fprintf(stderr, "usage: bench_commands [--sizes 1,10,100] [--products 1000] [--model 4] "
                                 "[--skip-scan] [--skip-upload]\n");
            return 2;
        }
    }
    int rc = 0;
    if (scan)
        Scanning(sizes);
    if (upload && products > 0)
        rc = Upload(products, model);
    return rc;
}
