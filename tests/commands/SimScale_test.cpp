// End to end: command documents against the simulated scale program, on
// every scale kind, and the command-line program's main job.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "commands/CommandsAccess.h"
#include "platform/Ticks.h"
#include "support/Ports.h"
#include "support/TempDir.h"

extern char** environ;

using namespace qortest;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Field "key=value" of the line, up to the next blank.
std::string Field(const std::string& line, const std::string& key)
{
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The state file's line of one product.
std::string ProductLine(const std::string& state, unsigned plu)
{
    std::istringstream in(state);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 8, "product ") == 0 && Field(line, "plu") == std::to_string(plu))
            return line;
    return "";
}

// The address 127.0.0.1:port.
sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket connected to 127.0.0.1:port; -1 when none could be.
int ConnectLoopback(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    if (s >= 0 && connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        s = -1;
    }
    return s;
}

// A child program whose output goes to a file (its standard error too,
// unless errors names another), with the variables of env ("NAME=VALUE")
// set or replaced in its environment.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& output, const std::string& workDir = "",
          const std::string& input = "", const std::vector<std::string>& env = {}, const std::string& errors = "")
    {
        std::vector<std::string> vars = env;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            bool replaced = false;
            for (const std::string& v : env)
                replaced = replaced || var.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
            if (!replaced)
                vars.push_back(var);
        }
        std::vector<char*> envp;
        for (std::string& v : vars)
            envp.push_back(&v[0]);
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            if (!workDir.empty() && chdir(workDir.c_str()) != 0)
                _exit(126);
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(errors.empty() ? out : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            if (!input.empty()) {
                int in = open(input.c_str(), O_RDONLY);
                dup2(in, 0);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~Child()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Ends it with the signal (when still running) and returns its exit
    // status.
    int Stop(int signal = SIGTERM)
    {
        if (m_pid <= 0)
            return -1;
        kill(m_pid, signal);
        return Wait();
    }
    // Whether it has not ended yet.
    bool Running() const
    {
        siginfo_t info{};
        return m_pid > 0 && waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    pid_t Pid() const { return m_pid; }
    // Its exit status; -1 when a signal ended it.
    int Wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
};

// How a simulated scale is started beyond its model.
struct SimStart {
    bool ftp = false;                    // serve an FTP image folder
    std::vector<std::string> extra;      // further arguments
    std::vector<std::string> env;        // "NAME=VALUE" for its environment
    std::string workDir;                 // its current folder; empty: the test's
};

// The simulated scale, started for one test.
class Sim {
public:
    Sim(int model, const TempDir& dir, bool ftp = false) : Sim(model, dir, Ftp(ftp)) {}
    Sim(int model, const TempDir& dir, const SimStart& start)
        : m_log(dir.Path() + "/sim.log"), m_state(dir.Path() + "/state.txt"),
          m_child(Args(model, dir, start), m_log, start.workDir, "", start.env)
    {
        const bool ftp = start.ftp;
        for (int k = 0; k < 300; ++k) {
            // Read once more after it ended: it may have printed first.
            const bool running = m_child.Running();
            std::string log = ReadFile(m_log);
            std::sscanf(log.c_str(), "LISTEN %*s %d", &m_port);
            size_t f = log.find("\nFTP ");
            if (f != std::string::npos)
                std::sscanf(log.c_str() + f + 1, "FTP %*s %d", &m_ftpPort);
            if ((m_port != 0 && (!ftp || m_ftpPort != 0)) || !running)
                break;
            usleep(20000);
        }
    }
    int Port() const { return m_port; }
    int FtpPort() const { return m_ftpPort; }
    pid_t Pid() const { return m_child.Pid(); }
    // Stops the simulator with the signal; returns what it kept.
    std::string StopAndState(int signal = SIGTERM)
    {
        EXPECT_EQ(m_child.Stop(signal), 0) << ReadFile(m_log);
        return ReadFile(m_state);
    }
    // Stops it with the signal; returns its exit status (-1: the signal
    // ended it).
    int Stop(int signal) { return m_child.Stop(signal); }
    std::string Log() const { return ReadFile(m_log); }

private:
    static SimStart Ftp(bool ftp)
    {
        SimStart s;
        s.ftp = ftp;
        return s;
    }
    std::vector<std::string> Args(int model, const TempDir& dir, const SimStart& start)
    {
        std::vector<std::string> a = {std::string(QOR_BINARY_DIR) + "/scale_sim", "--model", std::to_string(model),
                                      "--port", "0", "--state", m_state};
        if (start.ftp) {
            a.push_back("--ftp-root");
            a.push_back(dir.Path() + "/ftp");
        }
        a.insert(a.end(), start.extra.begin(), start.extra.end());
        return a;
    }

    std::string m_log;
    std::string m_state;
    int m_port = 0;
    int m_ftpPort = 0;
    Child m_child;
};

class SimScaleModels : public ::testing::TestWithParam<int> {};

} // namespace

// A goods document whose setup element names the scale but not its model:
// the runner detects the kind and writes every product in its form.
TEST_P(SimScaleModels, GoodsDocumentWithModelDetection)
{
    const int model = GetParam();
    TempDir dir;
    Sim sim(model, dir);
    ASSERT_GT(sim.Port(), 0) << sim.Log();
    const std::string ingredients(400, 'i');
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<goods>\r\n"
                      "  <setup prm_scaleip=\"127.0.0.1\" prm_scaleport=\"" +
                      std::to_string(sim.Port()) +
                      "\" prm_deptweight=\"1\" prm_deptpiece=\"2\"/>\r\n"
                      "  <product iplu=\"1\" sname1=\"Сыр Российский\" iprice=\"799.9\" itare=\"0.005\" "
                      "singredients=\"" + ingredients + "\"/>\r\n"
                      "  <product iplu=\"2\" isweightgoods=\"false\" sname1=\"Хлеб\" iprice=\"49,90\"/>\r\n"
                      "  <product iplu=\"3\" itype=\"2\" sname1=\"Фарш 500 г\" ipricefix=\"329\"/>\r\n"
                      "</goods>\r\n";
    std::string path = dir.Write("goods.xml", doc);

    CQorScaleMk d;
    CQorScaleMk::ResultDataTAG r{};
    d.XML_Load(path.c_str(), &r);
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 3u) << Utf(ErrAccumText(d));
    EXPECT_EQ(r.Bad, 0u);
    EXPECT_EQ(static_cast<int>(d.m_eModel), model);
    d.CloseDevice();

    std::string state = sim.StopAndState();
    std::string p1 = ProductLine(state, 1);
    EXPECT_EQ(Field(p1, "dept"), "1") << state;
    EXPECT_EQ(Field(p1, "price"), "79990");
    EXPECT_EQ(Field(p1, "tare"), "5");
    EXPECT_EQ(Field(p1, "ingredients"), model == 2 ? "300" : "400");
    EXPECT_NE(p1.find("name=Сыр Российский"), std::string::npos) << p1;
    std::string p2 = ProductLine(state, 2);
    EXPECT_EQ(Field(p2, "dept"), "2");
    EXPECT_EQ(Field(p2, "type"), "2");
    EXPECT_EQ(Field(p2, "price"), "4990");
    EXPECT_EQ(Field(ProductLine(state, 3), "pricefix"), "32900");
}

namespace {
// "Model2" and so on.
std::string ModelName(const ::testing::TestParamInfo<int>& i)
{
    return "Model" + std::to_string(i.param);
}
} // namespace

INSTANTIATE_TEST_SUITE_P(EveryScaleKind, SimScaleModels, ::testing::Values(2, 3, 4, 5), ModelName);

// The main job: the example goods document through the command-line
// program, pictures included.
TEST(SimScale, ExampleGoodsThroughTheCommandLineProgram)
{
    TempDir dir;
    Sim sim(5, dir, true);
    ASSERT_GT(sim.Port(), 0) << sim.Log();
    ASSERT_GT(sim.FtpPort(), 0) << sim.Log();
    std::string out = dir.Path() + "/run.txt";
    Child run({std::string(QOR_BINARY_DIR) + "/qor_run", "--address", "127.0.0.1", "--port",
               std::to_string(sim.Port()), "--ftp-port", std::to_string(sim.FtpPort()), "goods.xml"},
              out, std::string(QOR_SOURCE_DIR) + "/examples");
    EXPECT_EQ(run.Wait(), 0) << ReadFile(out);
    std::string printed = ReadFile(out);
    EXPECT_NE(printed.find("Executed: yes"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Failed: 0"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Model in use: 5 (VX60W)"), std::string::npos) << printed;

    std::string state = sim.StopAndState();
    EXPECT_NE(ProductLine(state, 1).find("image=apple.png"), std::string::npos) << state;
    struct stat st;
    EXPECT_EQ(stat((dir.Path() + "/ftp/image/apple.png").c_str(), &st), 0) << "picture uploaded";
}

// The simulated scale's FTP server takes names in cp1251, as the driver
// sends them: a Cyrillic picture lands under its own name.
TEST(SimScale, CyrillicPictureArrivesUnderItsOwnName)
{
    TempDir dir;
    Sim sim(5, dir, true);
    ASSERT_GT(sim.FtpPort(), 0) << sim.Log();
    ASSERT_EQ(mkdir((dir.Path() + "/Картинки").c_str(), 0700), 0);
    dir.Write("Картинки/яблоко.png", "\x89PNG");
    const std::string doc = dir.Write("товары.xml", "  <product iplu=\"1\" sname1=\"Яблоки\" simagefilename=\"" +
                                                      dir.Path() + "/Картинки/яблоко.png\"/>\r\n");
    std::string out = dir.Path() + "/run.txt";
    Child run({std::string(QOR_BINARY_DIR) + "/qor_run", "--address", "127.0.0.1", "--port",
               std::to_string(sim.Port()), "--model", "5", "--ftp-port", std::to_string(sim.FtpPort()), doc},
              out);
    EXPECT_EQ(run.Wait(), 0) << ReadFile(out);
    EXPECT_EQ(ReadFile(dir.Path() + "/ftp/image/яблоко.png"), "\x89PNG");
}

TEST(SimScale, CommandLineProgramReportsAFailedRun)
{
    TempDir dir;
    std::string out = dir.Path() + "/run.txt";
    // A document that is not there is refused with its name: nothing runs.
    Child run({std::string(QOR_BINARY_DIR) + "/qor_run", dir.Path() + "/none.xml"}, out);
    EXPECT_EQ(run.Wait(), 1);
    std::string printed = ReadFile(out);
    EXPECT_NE(printed.find("the document " + dir.Path() + "/none.xml cannot be read: No such file or directory"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Executed:"), std::string::npos) << printed;

    // A document on standard input, with no scale: every product fails
    // for want of its address.
    std::string doc = dir.Write("doc.xml", "  <product iplu=\"1\" sname1=\"Молоко\"/>\r\n");
    Child piped({std::string(QOR_BINARY_DIR) + "/qor_run", "-"}, out, "", doc);
    EXPECT_EQ(piped.Wait(), 1);
    printed = ReadFile(out);
    EXPECT_NE(printed.find("Error: 1 Укажите ip адрес и порт для установки связи с весами.\n"
                           "Error accumulator: [0-Ok, 1-Err]  ПЛУ=1: 1\n"),
              std::string::npos)
        << printed;
}

namespace {
class SimScalePush : public ::testing::TestWithParam<int> {};
} // namespace

// The simulator's sales in each message form, taken and acknowledged by the
// library's transaction listener.
TEST_P(SimScalePush, SalesReachTheTransactionListener)
{
    const int model = GetParam();
    const int port = FreeLoopbackPort();
    CQorScaleMk d;
    ASSERT_TRUE(d.TrnBegin(modelUnknown, port));
    TempDir dir;
    std::string log = dir.Path() + "/sim.log";
    Child sim({std::string(QOR_BINARY_DIR) + "/scale_sim", "--model", std::to_string(model), "--port", "0", "--push",
               std::to_string(port), "--push-count", "2", "--push-interval", "100"},
              log);

    std::unique_ptr<CQorScaleMk::TransactionData::Data40TAG> data40(new CQorScaleMk::TransactionData::Data40TAG());
    std::unique_ptr<CQorScaleMk::TransactionData::Data20TAG> data20(new CQorScaleMk::TransactionData::Data20TAG());
    bool got = false;
    for (int k = 0; k < 200 && !got; ++k) {
        got = model <= 3 ? d.TrnGetData(data40.get()) : d.TrnGetData(data20.get());
        if (!got)
            usleep(50000);
    }
    ASSERT_TRUE(got) << ReadFile(log);
    d.TrnGetDataAccept();
    if (model <= 3) {
        ASSERT_EQ(data40->Count, 2);
        EXPECT_EQ(data40->Records[0].TransNum, 1u);
        EXPECT_EQ(data40->Records[1].TransNum, 2u);
        EXPECT_EQ(data40->Records[0].Plu, 1u);
        EXPECT_EQ(data40->Records[0].Price, 12000u);
    } else {
        ASSERT_EQ(data20->Count, 2);
        EXPECT_EQ(data20->Records[0].Plu, 1u);
        EXPECT_EQ(data20->Records[1].Price, 12000u);
    }
    EXPECT_EQ(sim.Stop(), 0);
    std::string printed = ReadFile(log);
    EXPECT_NE(printed.find("sale 2 PLU 1"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("no acknowledgement"), std::string::npos) << printed;
    d.TrnEnd();
}

INSTANTIATE_TEST_SUITE_P(BothMessageForms, SimScalePush, ::testing::Values(2, 4), ModelName);

namespace {

// A push of three sales in one message form, every intervalMs (0: the
// simulator's default, 3000 ms).
struct PushRun {
    int model;
    int intervalMs;
};

std::string PushRunName(const ::testing::TestParamInfo<PushRun>& i)
{
    return "Model" + std::to_string(i.param.model) +
           (i.param.intervalMs ? "Every" + std::to_string(i.param.intervalMs) + "ms" : "DefaultInterval");
}

class SimScalePushToFiles : public ::testing::TestWithParam<PushRun> {};

// The data lines of the CSV transaction files in folder.
std::vector<std::string> CsvDataLines(const std::string& folder)
{
    std::vector<std::string> lines;
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        const std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::string text = ReadFile(path);
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            text.erase(0, 3);
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] == '"')
                lines.push_back(line);
    }
    if (d)
        closedir(d);
    return lines;
}

// How often what occurs in text.
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

} // namespace

// The receiver closes a connection after 2048 ms without a message, as the
// scales expect. The simulated scale keeps each sale until it is
// acknowledged and sends it again on a new connection, so that the files
// hold every sale once whatever the interval: a sale goes about 160 ms
// after the interval from the one before, so 1700 ms is below the close,
// 1900 ms at it and the default beyond it.
TEST_P(SimScalePushToFiles, EverySaleIsWrittenOnce)
{
    const PushRun run = GetParam();
    const unsigned sales = 3;
    TempDir folder;
    TempDir dir;
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    CQorScaleMk d;
    ASSERT_TRUE(d.TrnBegin(modelUnknown, port));
    CQorScaleMk::SetupAttrsTAG attrs{};
    attrs.DataFormat = CQorScaleMk::fmtCSV;
    attrs.RttPort = port;
    std::strncpy(attrs.RttFolder, folder.Path().c_str(), sizeof attrs.RttFolder - 1);
    d.SetSetupAttrs(attrs);
    ASSERT_TRUE(d.TransactionGetData());

    const std::string log = dir.Path() + "/sim.log";
    std::vector<std::string> args = {std::string(QOR_BINARY_DIR) + "/scale_sim", "--model", std::to_string(run.model),
                                     "--port", "0", "--push", std::to_string(port), "--push-count",
                                     std::to_string(sales)};
    if (run.intervalMs) {
        args.push_back("--push-interval");
        args.push_back(std::to_string(run.intervalMs));
    }
    Child sim(args, log);
    const uint64_t interval = run.intervalMs ? static_cast<uint64_t>(run.intervalMs) : 3000;
    const uint64_t deadline = qor::TickCount64() + sales * (interval + 2000) + 5000;
    while (Occurrences(ReadFile(log), "=> acknowledged") < sales && qor::TickCount64() < deadline)
        usleep(50000);
    EXPECT_EQ(sim.Stop(), 0);
    const std::string printed = ReadFile(log);
    EXPECT_NE(printed.find("; sales 3 sent, 3 acknowledged, "), std::string::npos) << printed;

    // The last batch goes to the files 2048 ms after the last sale.
    const uint64_t written = qor::TickCount64() + 5000;
    while (CsvDataLines(folder.Path()).size() < sales && qor::TickCount64() < written)
        usleep(50000);
    EXPECT_TRUE(d.TrnEnd());
    const std::vector<std::string> lines = CsvDataLines(folder.Path());
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    EXPECT_EQ(lines.size(), sales) << all << printed;
    for (unsigned n = 1; n <= sales; ++n) {
        // A binary sale's line begins with its transaction number; a text
        // sale's carries its number as its tail.
        char tail[16];
        std::snprintf(tail, sizeof tail, "\"%06u\"", n);
        const std::string mark = run.model <= 3 ? "\"" + std::to_string(n) + "\"," : std::string(tail);
        size_t found = 0;
        for (const std::string& line : lines)
            found += run.model <= 3 ? line.compare(0, mark.size(), mark) == 0 : line.find(mark) != std::string::npos;
        EXPECT_EQ(found, 1u) << "sale " << n << "\n" << all << printed;
    }
}

INSTANTIATE_TEST_SUITE_P(AcrossTheIdleClose, SimScalePushToFiles,
                         ::testing::Values(PushRun{2, 0}, PushRun{2, 1700}, PushRun{2, 1900}, PushRun{4, 0},
                                           PushRun{4, 1700}, PushRun{4, 1900}),
                         PushRunName);

// A sale that is not acknowledged goes again, after a short pause and on a
// new connection, until it is: its connection closed without an answer,
// or the answer acknowledged another sale. The summary counts the sale
// sent once, acknowledged once and sent again twice.
TEST(SimScale, SaleGoesAgainUntilItIsAcknowledged)
{
    FakeScale receiver;
    receiver.SetRequestGapMs(0);
    receiver.Push(Reply::CloseNow());
    receiver.Push(Reply::Send(BinaryFrame('G', 'r', 0, {9, 0, 0, 0})));
    receiver.Push(Reply::Send(BinaryFrame('G', 'r', 0, {1, 0, 0, 0})));
    TempDir dir;
    const std::string log = dir.Path() + "/sim.log";
    Child sim({std::string(QOR_BINARY_DIR) + "/scale_sim", "--model", "2", "--port", "0", "--push",
               std::to_string(receiver.Port()), "--push-count", "1", "--push-interval", "0"},
              log);
    const uint64_t deadline = qor::TickCount64() + 10000;
    while (ReadFile(log).find("=> acknowledged") == std::string::npos && qor::TickCount64() < deadline)
        usleep(20000);
    EXPECT_EQ(sim.Stop(), 0);
    const std::string printed = ReadFile(log);
    EXPECT_NE(printed.find("sale 1 PLU 1, 127-byte message => no acknowledgement, the connection was closed; "
                           "sending it again"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("sale 1 PLU 1, 127-byte message => unexpected answer of 17 bytes; sending it again"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("sale 1 PLU 1, 127-byte message => acknowledged (sent 3 times)"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("; sales 1 sent, 1 acknowledged, 2 sent again\n"), std::string::npos) << printed;

    const std::vector<Received> sent = receiver.Requests();
    ASSERT_EQ(sent.size(), 3u);
    for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sent[k].bytes, sent[0].bytes) << "the same sale";
        EXPECT_EQ(sent[k].connection, static_cast<int>(k) + 1) << "each on a new connection";
        if (k > 0) {
            EXPECT_GE(sent[k].timeMs - sent[k - 1].timeMs, 200u) << "after a pause";
        }
    }
}

namespace {

class SimScaleOtherProtocol : public ::testing::TestWithParam<int> {};

// A text write frame: header, ':', body and its XOR.
std::string TextWrite(const std::string& header, const std::string& body)
{
    char x = 0;
    for (char c : body)
        x = static_cast<char>(x ^ c);
    return header + ":" + body + x;
}

// What comes back within ms of sending the frames on one connection to the
// loopback port.
std::string AnswerTo(int port, const std::vector<std::string>& frames, int ms)
{
    std::string answer;
    const int s = ConnectLoopback(port);
    if (s < 0) {
        ADD_FAILURE() << "no connection to port " << port << ": " << std::strerror(errno);
        return answer;
    }
    for (const std::string& f : frames) {
        EXPECT_EQ(send(s, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
        usleep(50000); // one frame at a time, as the driver sends them
    }
    const uint64_t deadline = qor::TickCount64() + static_cast<uint64_t>(ms);
    for (uint64_t now = qor::TickCount64(); now < deadline; now = qor::TickCount64()) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0)
            continue;
        char buf[256];
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
    }
    close(s);
    return answer;
}

} // namespace

// A scale takes only the frames of its own protocol. Told the other kind,
// the driver's product is kept for nothing and gets no answer, so that the
// runner says 48, as for any scale of another model; a status read and a
// setup write of the other protocol get no answer either.
TEST_P(SimScaleOtherProtocol, KeepsNothingAndAnswersNothing)
{
    const int model = GetParam();
    const int told = model <= 3 ? 4 : 2;
    TempDir dir;
    Sim sim(model, dir);
    ASSERT_GT(sim.Port(), 0) << sim.Log();
    const std::string doc = dir.Write(
        "goods.xml", "<setup prm_scaleip=\"127.0.0.1\" prm_scaleport=\"" + std::to_string(sim.Port()) +
                         "\" prm_model=\"" + std::to_string(told) + "\"/>\r\n"
                         "<product iplu=\"1\" sname1=\"Хлеб\" iprice=\"10\"/>\r\n");
    {
        CQorScaleMk d;
        CQorScaleMk::ResultDataTAG r{};
        d.XML_Load(doc.c_str(), &r);
        EXPECT_EQ(r.Good, 0u);
        EXPECT_EQ(r.Bad, 1u);
        EXPECT_NE(Utf(ErrAccumText(d)).find("ПЛУ=1: 48"), std::string::npos) << Utf(ErrAccumText(d));
        d.CloseDevice();
    }
    const std::vector<std::string> frames =
        model <= 3 ? std::vector<std::string>{"I60A60\n", TextWrite("W85A0194,0001L006", "D=01.1")}
                   : std::vector<std::string>{ToString(BinaryFrame('R', 'N', 0, {})),
                                              ToString(BinaryFrame('W', 'P', 0, {0x94, 0x01, 0, 0, 1, 0, 0, 0}))};
    EXPECT_EQ(AnswerTo(sim.Port(), frames, 300), "");
    EXPECT_EQ(sim.StopAndState(), "model " + std::to_string(model) + "\n") << "nothing kept";
    EXPECT_EQ(Occurrences(sim.Log(), "kept nothing, no answer"), 3u) << sim.Log();
}

INSTANTIATE_TEST_SUITE_P(EveryScaleKind, SimScaleOtherProtocol, ::testing::Values(2, 3, 4, 5), ModelName);

namespace {

// The link targets of a process's descriptors above standard error
// ("socket:[1234]", a file's path).
std::set<std::string> Descriptors(pid_t pid)
{
    std::set<std::string> targets;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) <= 2)
            continue;
        char target[4096];
        const ssize_t n = readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0)
            targets.insert(std::string(target, static_cast<size_t>(n)));
    }
    if (d)
        closedir(d);
    return targets;
}

// The child processes of parent.
std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t name = stat.rfind(')');
        int ppid = 0;
        if (name != std::string::npos && std::sscanf(stat.c_str() + name + 1, " %*c %d", &ppid) == 1 &&
            ppid == parent)
            children.push_back(pid);
    }
    if (d)
        closedir(d);
    return children;
}

// The listening socket of 127.0.0.1:port, as "socket:[inode]".
std::string ListeningSocket(int port)
{
    std::istringstream in(ReadFile("/proc/net/tcp"));
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    while (std::getline(in, line)) {
        char local[64], state[8];
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), " %*s %63s %*s %7s %*s %*s %*s %*s %*s %lu", local, state, &inode) == 3 &&
            wanted == std::string(local) && std::string(state) == "0A")
            return "socket:[" + std::to_string(inode) + "]";
    }
    return "";
}

// Whether 127.0.0.1:port can be listened on.
bool CanListen(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = Loopback(port);
    const bool ok = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && listen(s, 1) == 0;
    close(s);
    return ok;
}

} // namespace

// The FTP helper holds none of the simulator's descriptors (its command
// port's socket among them, and whatever the simulator was given), so that
// the command port is free as soon as a simulator killed hard has gone.
TEST(SimScale, FtpHelperHoldsNoDescriptorOfTheSimulator)
{
    TempDir dir;
    Sim sim(5, dir, true);
    ASSERT_GT(sim.FtpPort(), 0) << sim.Log();
    const std::vector<pid_t> helpers = ChildrenOf(sim.Pid());
    ASSERT_EQ(helpers.size(), 1u);
    const std::set<std::string> own = Descriptors(sim.Pid());
    const std::string command = ListeningSocket(sim.Port());
    ASSERT_NE(command, "");
    EXPECT_EQ(own.count(command), 1u) << command;
    const std::set<std::string> helper = Descriptors(helpers[0]);
    EXPECT_FALSE(helper.empty()) << "its own FTP socket at least";
    for (const std::string& target : helper)
        EXPECT_EQ(own.count(target), 0u) << target;

    EXPECT_EQ(sim.Stop(SIGKILL), -1);
    EXPECT_TRUE(CanListen(sim.Port()));
}

// A state file that cannot be written at the end ends the simulator with
// the reason and exit status 1.
TEST(SimScale, StateThatCannotBeWrittenEndsWithStatusOne)
{
    TempDir dir;
    SimStart start;
    start.extra = {"--state", "/dev/full"};
    Sim sim(4, dir, start);
    ASSERT_GT(sim.Port(), 0) << sim.Log();
    EXPECT_EQ(sim.Stop(SIGTERM), 1);
    EXPECT_NE(sim.Log().find("\nscale_sim: the state file /dev/full cannot be written: No space left on device\n"),
              std::string::npos)
        << sim.Log();
}

// A text that holds a line feed, a tab, a carriage return or a backslash
// keeps its line in the state file and the frame log: such characters are
// written escaped.
TEST(SimScale, TextsAreEscapedInTheStateAndTheLog)
{
    TempDir dir;
    Sim sim(4, dir);
    ASSERT_GT(sim.Port(), 0) << sim.Log();
    const std::string doc = dir.Write(
        "goods.xml", "<setup prm_scaleip=\"127.0.0.1\" prm_scaleport=\"" + std::to_string(sim.Port()) +
                         "\" prm_model=\"4\"/>\r\n"
                         "<product iplu=\"1\" sname1=\"Сыр&#10;Российский&#9;45%&#13;c:\\сыры\"/>\r\n");
    {
        CQorScaleMk d;
        CQorScaleMk::ResultDataTAG r{};
        d.XML_Load(doc.c_str(), &r);
        EXPECT_EQ(r.Good, 1u) << Utf(ErrAccumText(d));
        d.CloseDevice();
    }
    const std::string escaped = "Сыр\\nРоссийский\\t45%\\rc:\\\\сыры";
    const std::string state = sim.StopAndState();
    EXPECT_NE(state.find(" name=" + escaped + "\n"), std::string::npos) << state;
    EXPECT_EQ(Occurrences(state, "\n"), 2u) << state;
    const std::string log = sim.Log();
    EXPECT_NE(log.find("name \"" + escaped + "\" "), std::string::npos) << log;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_TRUE(line.compare(0, 6, "LISTEN") == 0 || line.compare(0, 11, "scale model") == 0 ||
                    line.compare(0, 7, "SUMMARY") == 0 || (line.size() > 12 && line[2] == ':' && line[8] == '.'))
            << line;
}

namespace {

// The first line the server at the loopback port sends, read within 5 s.
std::string Greeting(int port)
{
    std::string line;
    const int s = ConnectLoopback(port);
    if (s >= 0) {
        const uint64_t deadline = qor::TickCount64() + 5000;
        while (qor::TickCount64() < deadline) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read(s, &c, 1) != 1)
                break;
            line += c;
            if (c == '\n')
                break;
        }
    }
    if (s >= 0)
        close(s);
    return line;
}

// What the command printed on its standard output.
std::string Printed(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A pyftpdlib package that cannot be imported, in folder.
void BrokenPyftpdlib(const std::string& folder)
{
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "/pyftpdlib'").c_str()), 0);
    std::ofstream(folder + "/pyftpdlib/__init__.py") << "raise ImportError('the wrong pyftpdlib')\n";
}

// A virtualenv without pyftpdlib: a real one when python3-venv is there,
// otherwise one made by hand as venv makes it (its pyvenv.cfg beside
// bin/, bin/python3 a link to the system's interpreter).
std::string VirtualEnv(const std::string& folder)
{
    if (std::system(("/usr/bin/python3 -m venv --without-pip '" + folder + "' >/dev/null 2>&1").c_str()) == 0)
        return folder;
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/bin").c_str(), 0755);
    EXPECT_EQ(symlink("/usr/bin/python3", (folder + "/bin/python3").c_str()), 0);
    std::ofstream(folder + "/pyvenv.cfg") << "home = /usr/bin\ninclude-system-site-packages = false\n";
    return folder;
}

} // namespace

// The image folder's FTP server is Debian's pyftpdlib under
// /usr/bin/python3, whatever interpreter, packages and Python settings the
// shell that starts the simulator has.
TEST(SimScale, FtpServesWhateverPythonTheShellHas)
{
    const char* path = std::getenv("PATH");
    const std::string shellPath = path ? path : "/usr/bin:/bin";
    const std::string version =
        Printed("/usr/bin/python3 -I -c \"import sys; print('python%d.%d' % sys.version_info[:2])\"");
    ASSERT_EQ(version.compare(0, 7, "python3"), 0) << version;
    struct Case {
        const char* title;
        std::function<SimStart(const std::string& folder)> make;
    } cases[] = {
        {"an activated virtualenv without pyftpdlib",
         [&](const std::string& folder) {
             SimStart s;
             const std::string venv = VirtualEnv(folder + "/venv");
             s.env = {"PATH=" + venv + "/bin:" + shellPath, "VIRTUAL_ENV=" + venv};
             return s;
         }},
        {"PYTHONHOME and PYTHONPATH at junk",
         [&](const std::string& folder) {
             SimStart s;
             BrokenPyftpdlib(folder + "/junk");
             s.env = {"PYTHONHOME=" + folder + "/nothing", "PYTHONPATH=" + folder + "/junk",
                      "PYTHONSTARTUP=" + folder + "/nothing.py"};
             return s;
         }},
        {"another pyftpdlib in the current folder",
         [&](const std::string& folder) {
             SimStart s;
             BrokenPyftpdlib(folder);
             s.workDir = folder;
             return s;
         }},
        {"another pyftpdlib in the user's site-packages",
         [&](const std::string& folder) {
             SimStart s;
             BrokenPyftpdlib(folder + "/home/.local/lib/" + version + "/site-packages");
             s.env = {"HOME=" + folder + "/home"};
             return s;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        SimStart start = c.make(dir.Path());
        start.ftp = true;
        Sim sim(5, dir, start);
        if (sim.FtpPort() <= 0) {
            ADD_FAILURE() << sim.Log();
            continue;
        }
        EXPECT_EQ(Greeting(sim.FtpPort()).compare(0, 3, "220"), 0);
        sim.StopAndState();
    }
}

// Wrong command lines are refused before anything listens, with the reason
// and exit status 2; --help explains every option on standard output.
TEST(SimScale, CommandLinesAreCheckedBeforeAnythingListens)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said; // in its standard error, or its output for --help
    } cases[] = {
        {{"--port", "abc"}, 2, "scale_sim: --port takes a whole number from 0 to 65535, not \"abc\""},
        {{"--port", "20304x"}, 2, "--port takes a whole number from 0 to 65535, not \"20304x\""},
        {{"--port", "65536"}, 2, "--port takes a whole number from 0 to 65535, not \"65536\""},
        {{"--port", "-1"}, 2, "--port takes a whole number from 0 to 65535"},
        {{"--port", ""}, 2, "--port takes a whole number from 0 to 65535, not \"\""},
        {{"--weight", "abc"}, 2, "--weight takes a whole number from 0 to 999999, not \"abc\""},
        {{"--model", "6"}, 2, "--model takes a whole number from 2 to 5, not \"6\""},
        {{"--model", "1"}, 2, "--model takes a whole number from 2 to 5"},
        {{"--push", "4294987600"}, 2, "--push takes a whole number from 0 to 65535"},
        {{"--push-count", "3.5"}, 2, "--push-count takes a whole number from 0 to 1000000"},
        {{"--push-interval", "+100"}, 2, "--push-interval takes a whole number from 0 to 3600000"},
        {{"--port"}, 2, "--port needs a value"},
        {{"--bogus"}, 2, "scale_sim: unknown option --bogus"},
        {{"--address", "192.168.1.5"}, 2, "192.168.1.5 is not a loopback address"},
        {{"--state", dir.Path() + "/no/state.txt"},
         2,
         "the state file " + dir.Path() + "/no/state.txt cannot be written: No such file or directory"},
        {{"--state", dir.Path()}, 2, "the state file " + dir.Path() + " cannot be written: Is a directory"},
        {{"--ftp-root", dir.Path() + "/no/ftp"},
         2,
         "the folder " + dir.Path() + "/no/ftp cannot be made: No such file or directory"},
        {{"--help"}, 0, "usage: scale_sim"},
        {{"--port", "0", "-h"}, 0, "usage: scale_sim"},
    };
    const std::string out = dir.Path() + "/out.txt";
    const std::string err = dir.Path() + "/err.txt";
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = {std::string(QOR_BINARY_DIR) + "/scale_sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child sim(args, out, "", "", {}, err);
        EXPECT_EQ(sim.Wait(), c.status);
        const std::string printed = ReadFile(out);
        const std::string errors = ReadFile(err);
        if (c.status == 0) {
            EXPECT_EQ(errors, "");
            EXPECT_EQ(printed.compare(0, c.said.size(), c.said), 0) << printed;
            for (const char* option : {"--model", "--address", "--port", "--ftp-root", "--push", "--push-count",
                                       "--push-interval", "--weight", "--state", "--quiet", "--help",
                                       "0 picks a free one", "2  binary", "3  binary", "4  text", "5  text",
                                       "its own protocol only", "until it is acknowledged", "sent again",
                                       "\\\\, \\n, \\t and \\r"})
                EXPECT_NE(printed.find(option), std::string::npos) << option << "\n" << printed;
            continue;
        }
        EXPECT_EQ(printed, "") << "nothing listens";
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
        EXPECT_EQ(errors.find("Traceback"), std::string::npos) << errors;
    }
}

// SIGHUP, as when the terminal that started it closes, ends it as SIGTERM
// does: with its summary and the state file. The numbers at the ends of
// their ranges are taken as they are.
TEST(SimScale, HangUpEndsWithSummaryAndState)
{
    TempDir dir;
    SimStart start;
    start.extra = {"--weight", "999999", "--push", "0", "--push-count", "0", "--push-interval", "0", "--quiet"};
    Sim sim(3, dir, start);
    ASSERT_GT(sim.Port(), 0) << sim.Log();
    const std::string doc = dir.Write("goods.xml", "<setup prm_scaleip=\"127.0.0.1\" prm_scaleport=\"" +
                                                        std::to_string(sim.Port()) + "\" prm_model=\"3\"/>\r\n"
                                                        "<product iplu=\"7\" sname1=\"Сыр\" iprice=\"1\"/>\r\n");
    {
        CQorScaleMk d;
        CQorScaleMk::ResultDataTAG r{};
        d.XML_Load(doc.c_str(), &r);
        EXPECT_EQ(r.Good, 1u) << Utf(ErrAccumText(d));
        CQorScaleMk::CurrStatusTAG status{};
        EXPECT_TRUE(d.GetStatus(&status));
        EXPECT_EQ(status.Weight, 999999);
        d.CloseDevice();
    }
    const std::string state = sim.StopAndState(SIGHUP);
    EXPECT_NE(sim.Log().find("SUMMARY kept 1 products"), std::string::npos) << sim.Log();
    EXPECT_NE(ProductLine(state, 7).find("name=Сыр"), std::string::npos) << state;
}

// ------------------------------------------------------------- speed keys

namespace {

// The state file's lines of speed keys, in their order.
std::vector<std::string> KeyLines(const std::string& state)
{
    std::vector<std::string> lines;
    std::istringstream in(state);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 3, "key") == 0)
            lines.push_back(line);
    return lines;
}

} // namespace

// The simulated scale keeps speed-key tables as a scale of its model does:
// a binary-frame scale one table for each number and type, the VX20 one
// table whose read gives back what was written (so that keys a later list
// does not name keep their values) and its key layout. The state file and
// the decoded lines show them.
TEST(SimScale, SpeedKeysAreKeptAsTheScaleKeepsThem)
{
    struct Case {
        int model;
        std::string funcs;
        unsigned good;
        std::vector<std::string> state; // its key lines
        std::vector<std::string> said;  // in the decoded lines
    } cases[] = {
        {4,
         "<func name=\"keyboard\" skeys=\"101,102,F22,5=500\"/>\r\n<func name=\"keyboard\" skeys=\"7=700\"/>\r\n", 5,
         {"keys 1=101 2=102 3=10022 5=500 7=700", "key layout 24=22"},
         {"key table read => 160 keys, 0 set", "key layout written, function codes (byte=code): 24=22 => accepted",
          "key table written: 160 keys, 4 set: 1=101 2=102 3=10022 5=500 => accepted",
          "key table read => 160 keys, 4 set"}},
        {2,
         "<func name=\"keyboard\" inumber=\"2\" itype=\"1\" skeys=\"101,102\"/>\r\n"
         "<func name=\"keyboard\" inumber=\"3\" itype=\"1\" skeys=\"5\"/>\r\n",
         3, {"keys 2/1 1=101 2=102", "keys 3/1 1=5"},
         {"key table 2/1 read => 144 keys, 0 set", "key table 2/1 written: 144 keys, 2 set: 1=101 2=102 => accepted",
          "key table 3/1 written: 144 keys, 1 set: 1=5 => accepted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        TempDir dir;
        Sim sim(c.model, dir);
        ASSERT_GT(sim.Port(), 0) << sim.Log();
        {
            CQorScaleMk d;
            CQorScaleMk::ResultDataTAG r{};
            d.XML_Launcher(("<setup prm_scaleip=\"127.0.0.1\" prm_scaleport=\"" + std::to_string(sim.Port()) +
                            "\" prm_model=\"" + std::to_string(c.model) + "\"/>\r\n" + c.funcs)
                               .c_str(),
                           &r);
            EXPECT_EQ(r.Good, c.good) << Utf(ErrAccumText(d));
            EXPECT_EQ(r.Bad, 0u) << Utf(ErrAccumText(d));
            d.CloseDevice();
        }
        const std::string state = sim.StopAndState();
        EXPECT_EQ(KeyLines(state), c.state) << state;
        const std::string log = sim.Log();
        for (const std::string& said : c.said)
            EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
    }
}

// The state file is written by its path when the scale ends: a file put
// in its place meanwhile gets the state, and a folder that is gone ends
// it with status 1 and the reason.
TEST(SimScale, StateGoesToItsPathWhenItEnds)
{
    TempDir dir;
    {
        Sim sim(4, dir);
        ASSERT_GT(sim.Port(), 0) << sim.Log();
        const std::string other = dir.Write("other.txt", "another file");
        ASSERT_EQ(std::rename(other.c_str(), (dir.Path() + "/state.txt").c_str()), 0);
        const std::string state = sim.StopAndState();
        EXPECT_EQ(state, "model 4\n");
    }
    TempDir other; // a log of its own
    ASSERT_EQ(mkdir((other.Path() + "/sub").c_str(), 0700), 0);
    const std::string path = other.Path() + "/sub/state.txt";
    SimStart start;
    start.extra = {"--state", path};
    Sim sim(4, other, start);
    ASSERT_GT(sim.Port(), 0) << sim.Log();
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(rmdir((other.Path() + "/sub").c_str()), 0);
    EXPECT_EQ(sim.Stop(SIGTERM), 1);
    EXPECT_NE(sim.Log().find("\nscale_sim: the state file " + path + " cannot be written: No such file or directory\n"),
              std::string::npos)
        << sim.Log();
}
