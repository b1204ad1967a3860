#include "support/UnreadableFiles.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qortest {

UnreadableFile MakeUnreadable(UnreadableKind kind, const std::string& folder)
{
    switch (kind) {
    case kMissingFile:
        return {folder + "/missing.xml", ENOENT, false};
    case kFolder: {
        const std::string sub = folder + "/folder.xml";
        mkdir(sub.c_str(), 0755);
        return {sub, EISDIR, false};
    }
    case kNoReadPermission: {
        const std::string locked = folder + "/locked.xml";
        if (FILE* f = std::fopen(locked.c_str(), "wb")) {
            std::fputs("  <product iplu=\"1\"/>\r\n", f);
            std::fclose(f);
        }
        chmod(locked.c_str(), 0);
        return {locked, EACCES, false};
    }
    case kNameTooLong:
        return {folder + "/" + std::string(300, 'n') + ".xml", ENAMETOOLONG, false};
    case kNamedPipe: {
        const std::string pipe = folder + "/pipe.xml";
        mkfifo(pipe.c_str(), 0600);
        return {pipe, EINVAL, true};
    }
    case kDevice:
        return {"/dev/null", EINVAL, false};
    }
    return {};
}

::testing::internal::ParamGenerator<UnreadableKind> AllUnreadableKinds()
{
    return ::testing::Values(kMissingFile, kFolder, kNoReadPermission, kNameTooLong, kNamedPipe, kDevice);
}

std::string UnreadableName(const ::testing::TestParamInfo<UnreadableKind>& info)
{
    switch (info.param) {
    case kMissingFile: return "MissingFile";
    case kFolder: return "Folder";
    case kNoReadPermission: return "NoReadPermission";
    case kNameTooLong: return "NameTooLong";
    case kNamedPipe: return "NamedPipe";
    case kDevice: return "Device";
    }
    return "Kind" + std::to_string(static_cast<int>(info.param));
}

namespace {

// Whether this process may read, write and search whatever a file's mode
// forbids: root, or a process with the capabilities that override modes.
bool OverridesFileModes()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return geteuid() == 0;
    auto has = [&](int cap) { return ((data[cap / 32].effective >> (cap % 32)) & 1u) != 0; };
    return has(CAP_DAC_OVERRIDE) || has(CAP_DAC_READ_SEARCH);
}

// Gives up the capabilities that override file modes, for good: no
// program run later gets them back (only system calls: it runs between
// fork and exec).
bool GiveUpFileOverrides()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const uint32_t bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// An unprivileged user of the system: nobody, or else the first user that
// is not root.
bool UnprivilegedUser(uid_t* uid, gid_t* gid, std::string* name)
{
    if (const passwd* p = getpwnam("nobody")) {
        if (p->pw_uid != 0) {
            *uid = p->pw_uid;
            *gid = p->pw_gid;
            *name = p->pw_name;
            return true;
        }
    }
    bool found = false;
    setpwent();
    while (const passwd* p = getpwent()) {
        if (p->pw_uid != 0 && p->pw_gid != 0) {
            *uid = p->pw_uid;
            *gid = p->pw_gid;
            *name = p->pw_name;
            found = true;
            break;
        }
    }
    endpwent();
    return found;
}

// Who runs the test again: an unprivileged user, or, where none exists or
// that user cannot reach the test program, root without the capabilities
// that override file modes.
struct Runner {
    bool user;
    uid_t uid;
    gid_t gid;
    std::string name;
};

// What the child of a run reports when it cannot go on.
struct ChildFailure {
    int step; // 1: it could not take the runner's identity, 2: it could not run the program
    int error;
};

struct RunOutcome {
    bool passed = false;
    bool unreachable = false; // the runner could not reach the test program
    std::string output;
};

// Runs the test of fullName in the test program exe as runner, within
// 240 s (the row's own limit is 300 s).
RunOutcome RunAs(const Runner& runner, char* exe, const std::string& fullName)
{
    RunOutcome outcome;
    // Built before the fork: between it and exec only system calls run.
    std::string filter = "--gtest_filter=" + fullName;
    std::string color = "--gtest_color=no";
    std::vector<char*> argv = {exe, &filter[0], &color[0], nullptr};
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "GTEST_", 6) != 0)
            vars.push_back(*e);
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);

    // The run's output; and what its child says when it cannot take the
    // runner's identity or run the program (nothing once the program runs).
    int out[2];
    int failed[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        outcome.output = std::string("pipe: ") + std::strerror(errno);
        return outcome;
    }
    if (pipe2(failed, O_CLOEXEC) != 0) {
        outcome.output = std::string("pipe: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return outcome;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        outcome.output = std::string("fork: ") + std::strerror(errno);
        for (int fd : {out[0], out[1], failed[0], failed[1]})
            close(fd);
        return outcome;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        ChildFailure f{1, 0};
        const bool became = runner.user ? setgroups(0, nullptr) == 0 && setgid(runner.gid) == 0 &&
                                              setuid(runner.uid) == 0
                                        : GiveUpFileOverrides();
        if (became) {
            execve(exe, argv.data(), envp.data());
            f.step = 2;
        }
        f.error = errno;
        if (write(failed[1], &f, sizeof f) < 0) {
        }
        _exit(127);
    }
    close(failed[1]);
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    bool ended = false;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t got = read(out[0], buf, sizeof buf);
        if (got > 0)
            outcome.output.append(buf, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            ended = true;
    }
    close(out[0]);
    if (!ended) {
        kill(pid, SIGKILL);
        outcome.output += "(ended after 240 s)\n";
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ChildFailure f{0, 0};
    if (read(failed[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f)) {
        outcome.unreachable = f.step == 2 && f.error == EACCES;
        outcome.output += (f.step == 1 ? std::string("cannot become ") + runner.name
                                       : std::string("cannot run ") + exe + " as " + runner.name) +
                          ": " + std::strerror(f.error) + "\n";
    }
    close(failed[0]);
    outcome.passed = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                     outcome.output.find("[       OK ] " + fullName + " (") != std::string::npos;
    return outcome;
}

} // namespace

bool RanUnprivileged()
{
    if (!OverridesFileModes())
        return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string fullName = std::string(test->test_suite_name()) + "." + test->name();
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        ADD_FAILURE() << "the test program's path cannot be read: " << std::strerror(errno);
        return true;
    }
    exe[n] = '\0';
    std::vector<Runner> runners;
    Runner user{true, 0, 0, ""};
    if (geteuid() == 0 && UnprivilegedUser(&user.uid, &user.gid, &user.name))
        runners.push_back(user);
    runners.push_back({false, 0, 0,
                       std::string(geteuid() == 0 ? "root" : "this user") +
                           " without the capabilities that override file modes"});
    std::string said;
    for (const Runner& runner : runners) {
        const RunOutcome run = RunAs(runner, exe, fullName);
        if (run.passed) {
            std::printf("(run as %s: passed)\n", runner.name.c_str());
            return true;
        }
        said += "The test run as " + runner.name + " did not pass:\n" + run.output;
        // A user who cannot reach the test program (a clone in a folder
        // only root may search) leaves it to the other way.
        if (!run.unreachable)
            break;
    }
    ADD_FAILURE() << said;
    return true;
}

bool RanUnprivileged(UnreadableKind kind)
{
    return kind == kNoReadPermission && RanUnprivileged();
}

bool ReturnsWithin(int ms, const UnreadableFile& file, const std::function<void()>& call)
{
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    bool inTime = done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    int reader = -1;
    if (!inTime && file.fifo) {
        // The call waits for the pipe's other end: be both. A writer that
        // goes at once lets a reader read the end of the pipe; a reader
        // kept until the call returns, and emptying the pipe, lets a writer
        // write.
        for (int attempt = 0; attempt < 1000 && done.wait_for(std::chrono::milliseconds(0)) !=
                                                    std::future_status::ready;
             ++attempt) {
            if (reader < 0)
                reader = open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            int fd = open(file.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
            char buf[4096];
            while (reader >= 0 && read(reader, buf, sizeof buf) > 0) {
            }
            done.wait_for(std::chrono::milliseconds(10));
        }
    }
    worker.join();
    if (reader >= 0)
        close(reader);
    return inTime;
}

} // namespace qortest
