#include "support/UnreadableFiles.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qortest {

UnreadableFile MakeUnreadable(UnreadableKind kind, const std::string& folder)
{
    switch (kind) {
    case kMissingFile:
        return {folder + "/missing.xml", ENOENT, "", false};
    case kFolder: {
        const std::string sub = folder + "/folder.xml";
        mkdir(sub.c_str(), 0755);
        return {sub, EISDIR, "", false};
    }
    case kNoReadPermission: {
        const std::string locked = folder + "/locked.xml";
        if (FILE* f = std::fopen(locked.c_str(), "wb")) {
            std::fputs("  <product iplu=\"1\"/>\r\n", f);
            std::fclose(f);
        }
        chmod(locked.c_str(), 0);
        return {locked, EACCES, geteuid() == 0 ? "running as root, which may read and write a file of mode 000" : "", false};
    }
    case kNameTooLong:
        return {folder + "/" + std::string(300, 'n') + ".xml", ENAMETOOLONG, "", false};
    case kNamedPipe: {
        const std::string pipe = folder + "/pipe.xml";
        mkfifo(pipe.c_str(), 0600);
        return {pipe, EINVAL, "", true};
    }
    case kDevice:
        return {"/dev/null", EINVAL, "", false};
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
