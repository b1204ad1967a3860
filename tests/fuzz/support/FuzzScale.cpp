/*
 * Fakes the scale inside the fuzz process: a detached thread polls the far ends of socketpairs and
 * answers what the device writes from a script. Play, Connect and the thread share one State under
 * its lock, and a pipe wakes the thread when the set of connections changes. A target calls Fresh,
 * sets the model in use, which Fresh resets, then calls Play and last Attach, since Play closes
 * the connections made before it. The rest gives heap copies of exact size, a work folder and
 * checks that abort, so that the fuzzer records the input.
 */
#include "fuzz/support/FuzzScale.h"

#include <cerrno>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fuzz/FuzzAccess.h"

namespace qorfuzz {

// The array holds five bytes with its NUL; kSeparatorLength counts the four that are compared.
const char kSeparator[] = "\n~~\n";

// With a two-byte header, "ABx\n~~\n\n~~\ny" gives the header "AB" and three parts: "x", an empty
// one (a silence) and "y".
Input Split(const uint8_t* data, size_t size, size_t headerBytes)
{
    Input in;
    size_t h = size < headerBytes ? size : headerBytes;
    in.header.assign(data, data + h);
    size_t start = h;
    size_t i = h;
    // The sum stays on the left because size - kSeparatorLength would wrap round for an input
    // shorter than the separator.
    while (i + kSeparatorLength <= size) {
        if (std::memcmp(data + i, kSeparator, kSeparatorLength) == 0) {
            in.parts.emplace_back(data + start, data + i);
            i += kSeparatorLength;
            start = i;
        } else {
            ++i;
        }
    }
    // An input that ends at a separator (or at its header) has no last
    // answer: the scale hangs up there rather than keeping silent.
    if (start < size)
        in.parts.emplace_back(data + start, data + size);
    return in;
}

eModels ModelOf(uint8_t b)
{
    if (b >= '0' && b <= '5')
        return static_cast<eModels>(b - '0');
    // No byte is refused: 'A' is 65 and gives 5.
    return static_cast<eModels>(b % 6);
}

Bytes AcceptAll()
{
    // Binary form: 'G' and two colons; text form: 'O' after the first colon.
    static const char kText[] = "G:O:\r\n";
    return Bytes(kText, kText + sizeof kText - 1);
}

// ------------------------------------------------------------------ scale

struct Scale::State {
    // Guards the connections, the script and the request count; wake is set before the thread
    // starts and does not change after.
    std::mutex lock;
    std::vector<int> peers; // far ends, served by the thread
    std::vector<Bytes> answers;
    size_t next = 0;
    Bytes standing;
    size_t requests = 0;
    int wake[2] = {-1, -1};
    std::thread thread;

    // A write that fails on a full pipe loses nothing, as the bytes already there wake the poll.
    void Wake()
    {
        char b = 1;
        ssize_t n = write(wake[1], &b, 1);
        (void)n;
    }

    void Serve();
};

void Scale::State::Serve()
{
    std::vector<pollfd> fds;
    std::vector<uint8_t> request(65536);
    for (;;) {
        fds.clear();
        fds.push_back({wake[0], POLLIN, 0});
        {
            std::lock_guard<std::mutex> g(lock);
            for (int p : peers)
                fds.push_back({p, POLLIN, 0});
        }
        // Waits without the lock, so Play and Connect can take it meanwhile, and without a
        // timeout, so a new connection is noticed only through the pipe.
        int rc = poll(fds.data(), fds.size(), -1);
        if (rc < 0 && errno == EINTR)
            continue;
        if (fds[0].revents) {
            char buf[64];
            // Empties the pipe, as a byte left in it would end the next poll at once. The read end
            // is non-blocking, so the loop stops when nothing is left.
            while (read(wake[0], buf, sizeof buf) > 0) {
            }
        }
        // Under the lock: Play closes connections meanwhile, and their
        // numbers may already belong to new sockets.
        std::lock_guard<std::mutex> g(lock);
        for (size_t k = 1; k < fds.size(); ++k) {
            if (!fds[k].revents)
                continue;
            const int fd = fds[k].fd;
            // A closed number that a newer peer has taken over passes this test with an old event;
            // the read below then finds nothing and the connection is left as it is.
            bool known = false;
            for (int p : peers)
                known = known || p == fd;
            if (!known)
                continue;
            // Whatever is there now is one request: the library writes a
            // frame in one go and awaits its answer.
            size_t got = 0;
            bool closed = false;
            for (;;) {
                ssize_t n = recv(fd, request.data(), request.size(), MSG_DONTWAIT);
                if (n > 0) {
                    // Only the amount counts: each read overwrites the last, as answers do not
                    // depend on what was asked.
                    got += static_cast<size_t>(n);
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    closed = true;
                break;
            }
            bool hangUp = closed;
            // A request whose sender has already closed is neither counted nor given an answer, so
            // the script does not move on.
            if (got > 0 && !closed) {
                ++requests;
                if (next < answers.size()) {
                    // An empty answer is used up like any other: the request gets silence and the
                    // next one gets the following answer.
                    const Bytes& a = answers[next++];
                    if (!a.empty())
                        send(fd, a.data(), a.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                } else if (!standing.empty()) {
                    send(fd, standing.data(), standing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                } else {
                    hangUp = true;
                }
            }
            if (hangUp) {
                // The number leaves the list before it is closed, or Play would later close it
                // again, perhaps as someone else's descriptor.
                for (size_t p = 0; p < peers.size(); ++p) {
                    if (peers[p] == fd) {
                        peers.erase(peers.begin() + static_cast<long>(p));
                        break;
                    }
                }
                close(fd);
            }
        }
    }
}

Scale::Scale() : m_state(new State())
{
    if (pipe2(m_state->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::abort();
    }
    // The pipe must exist before this, as Serve polls it from its first round.
    m_state->thread = std::thread([s = m_state]() { s->Serve(); });
    m_state->thread.detach();
}

Scale& Scale::Get()
{
    // Lives as long as the process, like its thread.
    static Scale* scale = new Scale();
    return *scale;
}

void Scale::Play(const std::vector<Bytes>& answers, const Bytes& standing)
{
    std::lock_guard<std::mutex> g(m_state->lock);
    for (int p : m_state->peers)
        close(p);
    m_state->peers.clear();
    m_state->answers = answers;
    m_state->next = 0;
    m_state->standing = standing;
    m_state->requests = 0;
    m_state->Wake();
}

// The caller owns the near end; the far end belongs to the peers and is closed by Play or the
// thread. All connections draw on the same script.
int Scale::Connect()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->peers.push_back(sv[1]);
        m_state->Wake();
    }
    return sv[0];
}

size_t Scale::Requests() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->requests;
}

// ----------------------------------------------------------------- device

void Attach(CQorScaleMk& device)
{
    FuzzAccess::Close(device);
    int fd = Scale::Get().Connect();
    if (fd < 0) {
        std::perror("socketpair");
        std::abort();
    }
    // Applies to the near end only; the far end stays blocking, which is why the thread passes
    // MSG_DONTWAIT.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::snprintf(device.m_Link.Address, sizeof device.m_Link.Address, "%s", "127.0.0.5");
    device.m_Link.Port = 20304;
    device.m_Link.Handle = fd;
    std::snprintf(device.m_ScaleConn.Address, sizeof device.m_ScaleConn.Address, "%s", "127.0.0.5");
    device.m_ScaleConn.Port = 20304;
}

// Runs share one device, so state left over would make a result depend on earlier inputs.
void Fresh(CQorScaleMk& device)
{
    FuzzAccess::Close(device);
    FuzzAccess::ClearErrors(device);
    std::memset(&device.m_SetupAttrs, 0, sizeof device.m_SetupAttrs);
    std::memset(device.m_ScaleConn.Address, 0, sizeof device.m_ScaleConn.Address);
    device.m_ScaleConn.Port = 0;
    device.m_eModelReq = modelUnknown;
    FuzzAccess::SetModelInUse(device, modelUnknown);
    device.m_bDetecting = false;
}

CQorScaleMk& Device()
{
    // Never destroyed: the destructor's wait would only slow the exit.
    static CQorScaleMk* device = new CQorScaleMk();
    return *device;
}

// ------------------------------------------------------------------ files

namespace {

void RemoveWorkFolder()
{
    const std::string& folder = WorkFolder();
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                std::remove((folder + "/" + e->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
}

} // namespace

const std::string& WorkFolder()
{
    // Kept past the exit handlers, as the last of them removes it.
    static const std::string* folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qor-fuzz-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) {
            std::perror("work folder");
            std::abort();
        }
        std::string* path = new std::string(name.data());
        std::atexit(RemoveWorkFolder);
        return path;
    }();
    return *folder;
}

void CleanDebugFiles()
{
    DIR* dir = opendir(".");
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '#')
            std::remove(e->d_name);
    }
    closedir(dir);
}

std::string WriteFile(const std::string& name, const uint8_t* data, size_t size)
{
    std::string path = WorkFolder() + "/" + name;
    // "wb" empties an existing file, so a shorter input keeps no tail of the one before.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size && std::fwrite(data, 1, size, f) != size) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fclose(f);
    return path;
}

// ------------------------------------------------------------------ areas

Text::Text(const Bytes& bytes) : Text(bytes.data(), bytes.size()) {}

// The bytes "ab\0cd" give length 2 and a block of three bytes.
Text::Text(const uint8_t* data, size_t size)
{
    // An empty vector may hand over a null pointer, which must not reach strnlen.
    length = size ? strnlen(reinterpret_cast<const char*>(data), size) : 0;
    c = static_cast<char*>(std::malloc(length + 1));
    if (length)
        std::memcpy(c, data, length);
    c[length] = 0;
}

Text::~Text()
{
    std::free(c);
}

// For n = 0 the member size is 1, so a caller that passes on a size of 0 must keep its own number.
Area::Area(size_t n, uint8_t fill) : size(n ? n : 1)
{
    c = static_cast<char*>(std::malloc(size));
    std::memset(c, fill, size);
}

Area::~Area()
{
    std::free(c);
}

void Check(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "==qorfuzz== property failed: %s\n", what);
    std::abort();
}

// strnlen returns the full field size when it finds no NUL, so a smaller result proves the text
// ends inside its field.
void CheckTexts(CQorScaleMk& d)
{
    Check(strnlen(d.m_achErrText, sizeof d.m_achErrText) < sizeof d.m_achErrText, "error text terminated");
    Check(strnlen(d.m_achErrAccum, sizeof d.m_achErrAccum) < sizeof d.m_achErrAccum, "error accumulator terminated");
    Check(strnlen(d.m_achDataAccum, sizeof d.m_achDataAccum) < sizeof d.m_achDataAccum,
          "data accumulator terminated");
    Check((d.m_eErr == CQorScaleMk::errNone) == (d.m_achErrText[0] == 0), "error text goes with its code");
}

} // namespace qorfuzz
