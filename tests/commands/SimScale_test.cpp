// End to end: command documents against the simulated scale program, on
// every scale kind, and the command-line program's main job.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "commands/CommandsAccess.h"
#include "support/Ports.h"
#include "support/TempDir.h"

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

// A child program whose output goes to a file.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& output, const std::string& workDir = "",
          const std::string& input = "")
    {
        m_pid = fork();
        if (m_pid == 0) {
            if (!workDir.empty() && chdir(workDir.c_str()) != 0)
                _exit(126);
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            if (!input.empty()) {
                int in = open(input.c_str(), O_RDONLY);
                dup2(in, 0);
            }
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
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
    // Ends it with SIGTERM (when still running) and returns its exit status.
    int Stop()
    {
        if (m_pid <= 0)
            return -1;
        kill(m_pid, SIGTERM);
        return Wait();
    }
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

// The simulated scale, started for one test.
class Sim {
public:
    Sim(int model, const TempDir& dir, bool ftp = false)
        : m_log(dir.Path() + "/sim.log"), m_state(dir.Path() + "/state.txt"),
          m_child(Args(model, dir, ftp), m_log)
    {
        for (int k = 0; k < 300 && (m_port == 0 || (ftp && m_ftpPort == 0)); ++k) {
            std::string log = ReadFile(m_log);
            std::sscanf(log.c_str(), "LISTEN %*s %d", &m_port);
            size_t f = log.find("\nFTP ");
            if (f != std::string::npos)
                std::sscanf(log.c_str() + f + 1, "FTP %*s %d", &m_ftpPort);
            if (m_port == 0 || (ftp && m_ftpPort == 0))
                usleep(20000);
        }
    }
    int Port() const { return m_port; }
    int FtpPort() const { return m_ftpPort; }
    // Stops the simulator; returns what it kept.
    std::string StopAndState()
    {
        EXPECT_EQ(m_child.Stop(), 0) << ReadFile(m_log);
        return ReadFile(m_state);
    }
    std::string Log() const { return ReadFile(m_log); }

private:
    std::vector<std::string> Args(int model, const TempDir& dir, bool ftp)
    {
        std::vector<std::string> a = {std::string(QOR_BINARY_DIR) + "/scale_sim", "--model", std::to_string(model),
                                      "--port", "0", "--state", m_state};
        if (ftp) {
            a.push_back("--ftp-root");
            a.push_back(dir.Path() + "/ftp");
        }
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
    Child run({std::string(QOR_BINARY_DIR) + "/qor_run", dir.Path() + "/none.xml"}, out);
    EXPECT_EQ(run.Wait(), 1);
    std::string printed = ReadFile(out);
    EXPECT_NE(printed.find("Failed: 1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Error: 63 Файл не найден."), std::string::npos) << printed;

    // A document on standard input, with no scale: every product fails.
    std::string doc = dir.Write("doc.xml", "  <product iplu=\"1\" sname1=\"Молоко\"/>\r\n");
    Child piped({std::string(QOR_BINARY_DIR) + "/qor_run", "-"}, out, "", doc);
    EXPECT_EQ(piped.Wait(), 1);
    printed = ReadFile(out);
    EXPECT_NE(printed.find("Error accumulator: [0-Ok, 1-Err]  ПЛУ=1: 33"), std::string::npos) << printed;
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
