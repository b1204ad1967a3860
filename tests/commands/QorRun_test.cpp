// The command-line program qor_run: its command line, documents by path
// and on standard input, and its exit status. Every run that reaches a
// scale reaches the loopback fake one.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/TextCodec.h"
#include "platform/Ticks.h"
#include "support/FakeScale.h"
#include "support/TempDir.h"
#include "support/UnreadableFiles.h"
#include "tools/qor_run/Options.h"

extern char** environ;

using namespace qortest;

namespace {

// A NULL-ended list of C strings for posix_spawn, owning its texts.
class CStrings {
public:
    explicit CStrings(std::vector<std::string> texts) : m_texts(std::move(texts))
    {
        for (std::string& t : m_texts)
            m_pointers.push_back(&t[0]);
        m_pointers.push_back(nullptr);
    }
    char** Data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

// qor_run's path and the arguments after it.
CStrings QorRunArgv(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {std::string(QOR_BINARY_DIR) + "/qor_run"};
    all.insert(all.end(), args.begin(), args.end());
    return CStrings(all);
}

struct ProgramRun {
    int status = -1; // exit status; -1 when it did not end by itself
    std::string output; // standard output and standard error together
};

// Runs qor_run with the arguments; input, when given, is written to its
// standard input through a pipe. Without errorsToo its standard error goes
// to /dev/null, not into the output. A run that takes longer than 20 s is
// killed.
ProgramRun QorRun(const std::vector<std::string>& args, const std::string* input = nullptr, bool errorsToo = true)
{
    ProgramRun run;
    // A program that ends before it read all its input must not end the
    // test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (errorsToo)
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    CStrings argv = QorRunArgv(args);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv.Data()[0], &fa, nullptr, argv.Data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    if (rc != 0) {
        close(out[0]);
        close(in[1]);
        return run;
    }

    // Feed the input and collect the output at once, so neither pipe fills.
    size_t fed = 0;
    const std::string none;
    const std::string& data = input ? *input : none;
    if (data.empty()) {
        close(in[1]);
        in[1] = -1;
    } else {
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    const uint64_t deadline = qor::TickCount64() + 20000;
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        int n = in[1] >= 0 ? 2 : 1;
        uint64_t now = qor::TickCount64();
        if (now >= deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(deadline - now)) < 0 && errno != EINTR)
            break;
        if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in[1], data.data() + fed, data.size() - fed);
            if (w > 0)
                fed += static_cast<size_t>(w);
            if (w < 0 && errno != EAGAIN) {
                close(in[1]);
                in[1] = -1;
            } else if (fed == data.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            ssize_t r = read(out[0], buf, sizeof buf);
            if (r <= 0)
                break;
            run.output.append(buf, static_cast<size_t>(r));
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// The printed lines that do not depend on the run's setting.
std::string Report(const std::string& output)
{
    size_t at = output.find("Executed: ");
    return at == std::string::npos ? output : output.substr(at);
}

} // namespace

// The command line takes the scale's address as the user names it: an
// address of the shop's network as well as a loopback one. Only the
// reading of the arguments is tried here; nothing connects.
TEST(QorRun, CommandLineTakesAnyAddress)
{
    struct Case {
        std::vector<const char*> argv;
        bool ok;
        std::string address;
    } cases[] = {
        {{"qor_run", "--address", "192.168.1.5", "goods.xml"}, true, "192.168.1.5"},
        {{"qor_run", "--address", "scale-7.shop.example", "--port", "20304", "-"}, true, "scale-7.shop.example"},
        {{"qor_run", "--address", "127.0.0.1", "goods.xml"}, true, "127.0.0.1"},
        {{"qor_run", "goods.xml"}, true, ""},
        {{"qor_run", "--address", "scale-number-0007.example", "goods.xml"}, false, ""}, // 25 characters
        {{"qor_run", "--address"}, false, ""},
        {{"qor_run", "--address", "192.168.1.5"}, false, ""},
        {{"qor_run", "--model", "6", "goods.xml"}, false, ""},
        {{"qor_run", "--unknown", "goods.xml"}, false, ""},
        {{"qor_run", "a.xml", "b.xml"}, false, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.argv)
            line += std::string(a) + " ";
        SCOPED_TRACE(line);
        qorrun::Options o;
        std::string error;
        EXPECT_EQ(qorrun::ParseOptions(static_cast<int>(c.argv.size()), c.argv.data(), &o, &error), c.ok) << error;
        if (c.ok)
            EXPECT_EQ(o.address, c.address);
        else
            EXPECT_FALSE(error.empty());
    }
}

// Every number option is a whole decimal number in its range, or the
// command line is wrong: nothing wraps, nothing is cut at a letter, and
// nothing is dropped without a word.
TEST(QorRun, NumberOptionsAreWholeNumbersInTheirRange)
{
    struct Case {
        const char* option;
        const char* value;
        bool ok;
        int taken;
    } cases[] = {
        {"--port", "25101", true, 25101},
        {"--port", "1", true, 1},
        {"--port", "65535", true, 65535},
        {"--port", "0", false, 0},
        {"--port", "65536", false, 0},
        {"--port", "4294967297", false, 0},
        {"--port", "25101abc", false, 0},
        {"--port", "-5", false, 0},
        {"--port", "+5", false, 0},
        {"--port", " 5", false, 0},
        {"--port", "", false, 0},
        {"--ftp-port", "2121", true, 2121},
        {"--ftp-port", "65536", false, 0},
        {"--ftp-port", "-5", false, 0},
        {"--ftp-port", "abc", false, 0},
        {"--ftp-port", "0", false, 0},
        {"--model", "0", true, 0},
        {"--model", "5", true, 5},
        {"--model", "6", false, 0},
        {"--model", "4294967301", false, 0},
        {"--model", "4.0", false, 0},
        {"--dept-weight", "7", true, 7},
        {"--dept-weight", "2147483648", false, 0},
        {"--dept-piece", "99999999999999999999", false, 0},
        {"--dept-piece", "x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " \"" + c.value + "\"");
        const char* argv[] = {"qor_run", c.option, c.value, "goods.xml"};
        qorrun::Options o;
        std::string error;
        ASSERT_EQ(qorrun::ParseOptions(4, argv, &o, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.option), std::string::npos) << error;
            continue;
        }
        const int taken = std::string(c.option) == "--port"         ? o.port
                          : std::string(c.option) == "--ftp-port"   ? o.ftpPort
                          : std::string(c.option) == "--model"      ? o.model
                          : std::string(c.option) == "--dept-weight" ? o.deptWeight
                                                                      : o.deptPiece;
        EXPECT_EQ(taken, c.taken);
    }

    // The program refuses such a line before it connects to anything.
    TempDir dir;
    FakeScale scale;
    const std::string doc = dir.Write("goods.xml", "  <product iplu=\"1\"/>\r\n");
    ProgramRun run = QorRun({"--address", "127.0.0.1", "--port", std::to_string(scale.Port()), "--ftp-port", "abc", doc});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("--ftp-port takes a whole number from 1 to 65535"), std::string::npos) << run.output;
    EXPECT_EQ(scale.Connections(), 0);
}

// A document on standard input runs as the same document by path does,
// in its encoding: an invalid byte of a UTF-8 one counted, a UTF-16 one
// read whole, its zero bytes being no NUL characters.
TEST(QorRun, StandardInputRunsAsTheSameFileByPath)
{
    TempDir dir;
    std::string utf8 = "\xEF\xBB\xBF<goods>\r\n";
    std::string wide = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<goods>\r\n"; // before UTF-16
    for (int plu = 1; plu <= 4; ++plu) {
        utf8 += "  <product iplu=\"" + std::to_string(plu) + "\" sname1=\"Молоко \xFF" + std::to_string(plu) +
                "\" iprice=\"12.50\"/>\r\n";
        wide += "  <product iplu=\"" + std::to_string(plu) + "\" sname1=\"Молоко " + std::to_string(plu) +
                "\" iprice=\"12.50\"/>\r\n";
    }
    utf8 += "</goods>\r\n";
    wide += "</goods>\r\n";
    std::u16string utf16;
    ASSERT_TRUE(qor::Utf8ToUtf16(wide.data(), wide.size(), utf16));
    std::string utf16le;
    for (char16_t c : utf16) {
        utf16le += static_cast<char>(c & 0xFF);
        utf16le += static_cast<char>(c >> 8);
    }
    struct Case {
        const char* title;
        std::string doc;
        int status;
        std::string report; // what the run prints, from "Done"
        std::string name;   // the first product's name, UTF-8
    } cases[] = {
        {"UTF-8 with an invalid byte", utf8, 1,
         "Done: 4\nFailed: 1\n", "Молоко ?1"},
        {"UTF-16", utf16le, 0, "Done: 4\nFailed: 0\n", "Молоко 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = dir.Write("goods.xml", c.doc);
        std::vector<Bytes> received[2];
        std::string reports[2];
        for (int byPipe = 0; byPipe < 2; ++byPipe) {
            FakeScale scale;
            scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
            const std::vector<std::string> args = {"--address", "127.0.0.1", "--port", std::to_string(scale.Port()),
                                                   "--model", "4", byPipe ? "-" : path};
            ProgramRun run = byPipe ? QorRun(args, &c.doc) : QorRun(args);
            EXPECT_EQ(run.status, c.status) << run.output;
            reports[byPipe] = Report(run.output);
            for (const Received& r : scale.Requests())
                received[byPipe].push_back(r.bytes);
        }
        EXPECT_NE(reports[0].find(c.report), std::string::npos) << reports[0];
        EXPECT_EQ(reports[1], reports[0]);
        ASSERT_EQ(received[0].size(), 4u);
        EXPECT_EQ(received[1], received[0]);
        EXPECT_NE(ToString(received[0][0]).find(Cp(c.name)), std::string::npos);
    }
    // The byte offset of the invalid byte in the file.
    const std::string line = "UTF-8 байт=" + std::to_string(utf8.find('\xFF')) + ": 40";
    EXPECT_NE(Report(QorRun({"-"}, &utf8).output).find(line), std::string::npos);
}

// The exit status is 0 only for a run that did something and in which
// nothing failed.
TEST(QorRun, ExitStatusTellsARunThatRanNothing)
{
    TempDir dir;
    struct Case {
        const char* title;
        std::string document;
        int status;
        const char* printed;
    } cases[] = {
        {"an empty file", dir.Write("empty.xml", ""), 1, "the document ran nothing"},
        {"a document without elements", dir.Write("none.xml", "<goods></goods>"), 1, "the document ran nothing"},
        {"a folder", dir.Path(), 1, "cannot be read: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ProgramRun run = QorRun({c.document});
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
    }

    // Standard input that holds nothing is such a document too.
    const std::string nothing;
    ProgramRun piped = QorRun({"-"}, &nothing);
    EXPECT_EQ(piped.status, 1) << piped.output;
    EXPECT_NE(piped.output.find("the document ran nothing"), std::string::npos) << piped.output;
}

// Paths come from the terminal in UTF-8 and go to the library in cp1251:
// a document in a Cyrillic folder runs, by path and by standard input
// through a Cyrillic temporary folder; a path with a character cp1251
// lacks is a wrong argument and runs nothing.
TEST(QorRun, CyrillicPathsRunAndOthersAreRefused)
{
    TempDir dir;
    const std::string folder = dir.Path() + "/Товары";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string doc = "  <product iplu=\"1\" sname1=\"Молоко\"/>\r\n";
    const std::string path = dir.Write("Товары/молоко.xml", doc);
    const std::string unnamed = dir.Write("Товары/日本.xml", doc);
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    const std::vector<std::string> args = {"--address", "127.0.0.1", "--port", std::to_string(scale.Port()), "--model",
                                           "4"};
    auto with = [&](const std::string& document) {
        std::vector<std::string> all = args;
        all.push_back(document);
        return all;
    };

    ProgramRun run = QorRun(with(path));
    EXPECT_EQ(run.status, 0) << run.output;
    const char* saved = std::getenv("TMPDIR");
    const std::string before = saved ? saved : "";
    setenv("TMPDIR", folder.c_str(), 1);
    ProgramRun piped = QorRun(with("-"), &doc);
    if (saved)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(scale.RequestCount(), 2u);
    size_t left = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            left += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(left, 2u) << "the temporary file is gone";

    run = QorRun(with(unnamed));
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("cp1251 lacks"), std::string::npos) << run.output;
    EXPECT_EQ(scale.RequestCount(), 2u) << "nothing ran";
}

namespace {

// qor_run started on its own, with standard input from the file at
// stdinPath or, when it is empty, from a pipe the caller writes to
// (*input) and TMPDIR set to tmpdir.
pid_t StartQorRun(const std::vector<std::string>& args, const std::string& tmpdir, const std::string& stdinPath,
                  int* input)
{
    int in[2] = {-1, -1};
    if (stdinPath.empty() && pipe2(in, O_CLOEXEC) != 0)
        return -1;
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinPath.empty())
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, devnull, 1);
    posix_spawn_file_actions_adddup2(&fa, devnull, 2);
    CStrings argv = QorRunArgv(args);
    std::vector<std::string> env = {"TMPDIR=" + tmpdir};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            env.push_back(*e);
    CStrings envp(env);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv.Data()[0], &fa, nullptr, argv.Data(), envp.Data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(devnull);
    if (in[0] >= 0)
        close(in[0]);
    if (input)
        *input = in[1];
    else if (in[1] >= 0)
        close(in[1]);
    return pid;
}

size_t EntriesIn(const std::string& folder)
{
    size_t n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return n;
}

// Whether the process holds a file open that lies in folder (its link
// names the folder, "(deleted)" or not).
bool HoldsFileIn(pid_t pid, const std::string& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    bool found = false;
    if (DIR* d = opendir(fds.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[4096];
            ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(folder + "/", 0) == 0)
                found = true;
        }
        closedir(d);
    }
    return found;
}

} // namespace

// The copy of standard input is never a file of the temporary folder: not
// while the run reads it, not after the run is killed.
TEST(QorRun, KilledWhileReadingStandardInputLeavesNoFile)
{
    signal(SIGPIPE, SIG_IGN); // a program that ended early must not end the test
    TempDir dir;
    int input = -1;
    pid_t pid = StartQorRun({"-"}, dir.Path(), "", &input);
    ASSERT_GT(pid, 0);
    const std::string block(65536, ' ');
    bool holds = false;
    const uint64_t deadline = qor::TickCount64() + 10000;
    while (!holds && qor::TickCount64() < deadline) {
        if (write(input, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            break;
        holds = HoldsFileIn(pid, dir.Path());
    }
    EXPECT_TRUE(holds) << "the copy is made in the temporary folder";
    EXPECT_EQ(EntriesIn(dir.Path()), 0u) << "no name reaches it while it is written";
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(input);
    EXPECT_EQ(EntriesIn(dir.Path()), 0u) << "nothing is left behind";
}

// Standard input that never ends is read as far as its first NUL byte,
// where the document ends: the run stops there and says so.
TEST(QorRun, EndlessInputEndsAtItsFirstNulByte)
{
    TempDir dir;
    pid_t pid = StartQorRun({"-"}, dir.Path(), "/dev/zero", nullptr);
    ASSERT_GT(pid, 0);
    int status = -1;
    const uint64_t deadline = qor::TickCount64() + 10000;
    while (waitpid(pid, &status, WNOHANG) == 0 && qor::TickCount64() < deadline)
        usleep(10000);
    if (qor::TickCount64() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "qor_run did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(EntriesIn(dir.Path()), 0u);

    // The same document through a pipe tells where it ended.
    const std::string doc = std::string("  <product iplu=\"1\"/>\0", 22) + std::string(100000, '\0');
    ProgramRun run = QorRun({"-"}, &doc);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Failed: 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("NUL байт=21: 40"), std::string::npos) << run.output;
}

namespace {
class QorRunUnreadable : public ::testing::TestWithParam<UnreadableKind> {};
} // namespace

// A document that cannot be read is refused with its name and the reason
// before anything connects: the scale sees no connection (no model
// detection, whose probe product a binary-frame scale would get).
TEST_P(QorRunUnreadable, DocumentIsRefusedBeforeAnythingConnects)
{
    if (RanUnprivileged(GetParam()))
        return;
    TempDir dir;
    UnreadableFile f = MakeUnreadable(GetParam(), dir.Path());
    FakeScale scale;
    ProgramRun run = QorRun({"--address", "127.0.0.1", "--port", std::to_string(scale.Port()), f.path});
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string reason = f.error == EINVAL ? "not a regular file" : std::strerror(f.error);
    EXPECT_NE(run.output.find("qor_run: the document " + f.path + " cannot be read: " + reason + "\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Executed:"), std::string::npos) << run.output;
    EXPECT_EQ(scale.Connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QorRunUnreadable, AllUnreadableKinds(), UnreadableName);

// --help and -h print the usage on standard output, every option and every
// model number explained, and run nothing, whatever else the line holds.
TEST(QorRun, HelpExplainsEveryOption)
{
    FakeScale scale;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
          std::vector<std::string>{"--address", "127.0.0.1", "--port", std::to_string(scale.Port()), "-h",
                                   "goods.xml"}}) {
        SCOPED_TRACE(args.front());
        ProgramRun run = QorRun(args, nullptr, false);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.compare(0, 14, "usage: qor_run"), 0) << run.output;
        EXPECT_EQ(run.output.find("UTF-8 command file"), std::string::npos) << run.output;
        for (const char* said : {"--address", "at most 23 characters", "--port", "(default 20304)", "--model",
                                 "0  not set: detect anew every time", "1  auto: detect until a model is known",
                                 "2  binary frames", "3  binary frames", "4  text frames", "5  text frames",
                                 "PLU 999999", "--ftp-port", "--ftp-user", "QOR_FTP_PASSWORD", "--dept-weight",
                                 "(default 1)", "--dept-piece", "(default 2)", "current folder", "--help",
                                 "read in its encoding", "windows-1251"})
            EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
    }
    EXPECT_EQ(scale.Connections(), 0);
}
