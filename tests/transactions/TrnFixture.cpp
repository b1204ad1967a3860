/*
 * Gives the transaction tests a device working in a temporary folder of its own, and the means to
 * wait for and read back what it writes. SetUp makes folder and device, Begin finds a port and
 * starts the listener, and StartProcessor hands that same port on, so Begin has to come first. The
 * Inject methods skip the network and publish a batch straight into the store. Written files are
 * read back either as raw lines or through Python readers run as child processes. TearDown ends
 * the device before it empties the folder.
 */
#include "transactions/TrnAccess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>

#include "platform/Files.h"
#include "support/FakeScale.h"

namespace trntest {

// Linux lists one directory per thread of the process here, so the count includes the calling
// thread. It is 0 when the directory can't be opened.
int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// Taken from the steady clock, so only differences between two calls mean anything, and a change
// of the system time can't disturb a timeout.
uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Polls every 5 ms. The clock is checked before the store, so a timeout of 0 returns false without
// a look at it.
bool WaitCleared(CQorScaleMk& d, int timeoutMs)
{
    uint64_t end = NowMs() + static_cast<uint64_t>(timeoutMs);
    while (NowMs() < end) {
        TrnStore* store = TrnAccess::Store(d);
        if (store && TrnStoreIsClear(store))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Gives the part of a file name between "#rtt_" and the next underscore: "#rtt_0`5_1.csv" gives
// "0`5". Without a second underscore the rest of the name is returned, and a name with another
// prefix gives an empty string.
std::string NameTail(const std::string& fileName)
{
    const std::string prefix = "#rtt_";
    if (fileName.compare(0, prefix.size(), prefix) != 0)
        return std::string();
    size_t end = fileName.find('_', prefix.size());
    return fileName.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
}

std::string AddrTail(const std::string& address)
{
    size_t second = address.find('.', address.find('.') + 1);
    std::string tail = address.substr(second + 1);
    std::replace(tail.begin(), tail.end(), '.', '`');
    return tail;
}

namespace {

// A word for the shell, whatever it holds.
std::string ShellWord(const std::string& text)
{
    std::string word = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Runs a reader of tests/support on the file at path: what it prints in
// *text, true when it ends with 0.
bool RunReader(const char* script, const std::string& path, std::string* text)
{
    text->clear();
    const std::string command = "/usr/bin/python3 " + ShellWord(std::string(QOR_SOURCE_DIR "/tests/support/") + script) +
                                " " + ShellWord(path) + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    if (!out) {
        *text = "python3 does not run";
        return false;
    }
    char buf[4096];
    size_t n;
    // Reads to the end of the output before pclose, so that the child can't block on a full pipe
    // while it is waited for. Its error messages are in the text too, because of 2>&1.
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        text->append(buf, n);
    return pclose(out) == 0;
}

} // namespace

// The reader prints the root on the first line, then one line per element: the tag and its
// name=hex pairs. Hex keeps blanks and line breaks out of the values, so splitting at white space
// is enough.
bool ParseXml(const std::string& path, std::string* root, std::vector<XmlElement>* elements, std::string* error)
{
    root->clear();
    elements->clear();
    error->clear();
    std::string text;
    if (!RunReader("xml_read.py", path, &text)) {
        *error = text;
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, *root);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        XmlElement element;
        words >> element.tag;
        std::string attr;
        while (words >> attr) {
            size_t eq = attr.find('=');
            element.attrs[attr.substr(0, eq)] = qortest::ToString(qortest::FromHex(attr.substr(eq + 1)));
        }
        elements->push_back(element);
    }
    return true;
}

bool ParseCsv(const std::string& path, std::vector<std::vector<std::string>>* records, std::string* error)
{
    records->clear();
    error->clear();
    std::string text;
    if (!RunReader("csv_read.py", path, &text)) {
        *error = text;
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> values;
        std::string value;
        // Each word has one leading character before the hex, dropped here. It keeps an empty
        // value visible as a word, which splitting at blanks would otherwise lose.
        while (words >> value)
            values.push_back(qortest::ToString(qortest::FromHex(value.substr(1))));
        records->push_back(values);
    }
    return true;
}

// Splits at CR LF only; a lone LF stays inside its line. A line end at the very end adds no empty
// line: "a\r\nb\r\n" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> CsvValues(const std::string& line)
{
    std::vector<std::string> values;
    size_t at = 0;
    while (at < line.size() && line[at] == '"') {
        std::string value;
        size_t k = at + 1;
        for (; k < line.size(); ++k) {
            // A doubled quote stands for one quote in the value, a single one ends it: "a""b","c"
            // gives a"b and c.
            if (line[k] == '"') {
                if (k + 1 < line.size() && line[k + 1] == '"') {
                    value += '"';
                    ++k;
                    continue;
                }
                break;
            }
            value += line[k];
        }
        values.push_back(value);
        // k is at the closing quote, or at line.size() if there was none; the next check then ends
        // the loop in both cases when nothing follows.
        at = k + 1;
        if (at >= line.size() || line[at] != ',')
            break;
        ++at;
    }
    return values;
}

void TrnTest::SetUp()
{
    char tmpl[] = "/tmp/qor_trn_XXXXXX";
    // mkdtemp writes the final name into tmpl, which therefore has to be a writable array. A
    // failure here leaves m_dev null, hence the check in TearDown.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_folder = tmpl;
    m_dev.reset(new CQorScaleMk());
}

void TrnTest::TearDown()
{
    if (m_dev)
        m_dev->TrnEnd();
    m_dev.reset();
    for (const FileText& f : Files())
        unlink((m_folder + "/" + f.name).c_str());
    rmdir(m_folder.c_str());
}

bool TrnTest::Begin()
{
    // Another process can take the port between FreePort and TrnBegin, so each try asks for a new
    // one.
    for (int i = 0; i < 20; ++i) {
        m_port = FreePort();
        if (m_port && m_dev->TrnBegin(modelUnknown, m_port))
            return true;
    }
    return false;
}

bool TrnTest::StartProcessor(int format, const std::string& folder)
{
    CQorScaleMk::SetupAttrsTAG attrs{};
    attrs.DataFormat = format;
    attrs.RttPort = m_port;
    std::string dir = folder.empty() ? m_folder : folder;
    // attrs starts zeroed and the last byte is never written, so the folder stays terminated; a
    // longer path is cut.
    std::strncpy(attrs.RttFolder, dir.c_str(), sizeof attrs.RttFolder - 1);
    m_dev->SetSetupAttrs(attrs);
    return m_dev->TransactionGetData();
}

std::vector<FileText> TrnTest::FilesIn(const std::string& folder)
{
    std::vector<FileText> files;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
                continue;
            FileText f;
            f.name = e->d_name;
            const std::string path = folder + "/" + f.name;
            struct stat st{};
            // Other entries, such as folders, are listed as well, but with empty text.
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                qor::ReadWholeFile(path.c_str(), f.text);
            files.push_back(f);
        }
        closedir(d);
    }
    // readdir promises no order; sorting by name makes the result repeatable.
    std::sort(files.begin(), files.end(), [](const FileText& a, const FileText& b) { return a.name < b.name; });
    return files;
}

size_t TrnTest::DataLines() const
{
    // Counts sale lines of either format by how they start. The byte order mark is removed first,
    // or the first CSV line would not begin with a quote and would be missed.
    size_t n = 0;
    for (const FileText& f : Files())
        for (const std::string& line : Lines(f.text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? f.text.substr(3) : f.text))
            if (line.rfind("  <data ", 0) == 0 || line.rfind("\"", 0) == 0)
                ++n;
    return n;
}

bool TrnTest::WaitDataLines(size_t n, int timeoutMs) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looked at before the clock, so even a timeout of 0 gets one check. More lines than n
        // also count as success.
        if (DataLines() >= n)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TrnTest::Inject40(const std::vector<Trans40>& records, uint32_t addr)
{
    TrnStore* store = TrnAccess::Store(*m_dev);
    ASSERT_NE(store, nullptr);
    // A batch still waiting in the store would be overwritten, so the test fails here instead.
    ASSERT_TRUE(TrnStoreIsClear(store));
    std::unique_ptr<Data40> local(new Data40());
    for (size_t i = 0; i < records.size(); ++i)
        local->Records[i] = records[i];
    TrnStorePublish40(store, *local, static_cast<int32_t>(records.size()), addr);
}

void TrnTest::Inject20(const std::vector<Trans20>& records, uint32_t addr)
{
    TrnStore* store = TrnAccess::Store(*m_dev);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(TrnStoreIsClear(store));
    std::unique_ptr<Data20> local(new Data20());
    // Records are filled from index 0 and the count goes along separately, so a single record is
    // published with a count of 1.
    for (size_t i = 0; i < records.size(); ++i)
        local->Records[i] = records[i];
    TrnStorePublish20(store, *local, static_cast<int32_t>(records.size()), addr);
}

} // namespace trntest
