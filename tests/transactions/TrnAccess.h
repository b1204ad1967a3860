// Test access to the transaction service's private parts, and the shared
// fixture of the transaction tests: a device object, a free transaction
// port on loopback and a temporary transaction folder.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/TestAccess.h"
#include "support/Ports.h"
#include "support/TrnScaleClient.h"
#include "transactions/TrnStore.h"

template <>
struct CQorScaleMkTestAccess<qortest::kAccessTransactions> {
    using D = CQorScaleMk;
    using T40 = D::TransactionData::Trans40TAG;
    using T20 = D::TransactionData::Trans20TAG;
    static bool Parse40(const qortest::Bytes& m, T40* out)
    {
        return D::TrnParse40(m.data(), static_cast<unsigned>(m.size()), out);
    }
    static bool Parse20(const qortest::Bytes& m, T20* out)
    {
        return D::TrnParse20(m.data(), static_cast<unsigned>(m.size()), out);
    }
    static TrnStore* Store(D& d) { return d.m_pTrnListener ? d.m_pTrnListener->Store : nullptr; }
    static TrnListener* Listener(D& d) { return d.m_pTrnListener; }
    static TrnProcessor* Processor(D& d) { return d.m_pTrnProcessor; }
    static int PeerAddr(D& d, char* out) { return D::TrnPeerAddr(d.m_pTrnListener, out); }
    static void SetError(D& d, D::eErr code)
    {
        d.ErrorSet(D::errNone);
        d.ErrorSet(code);
    }
    static void ClearDetails(D& d) { d.ErrorAccumClear(); }
    // The table's text of code, set and cleared again.
    static std::string ErrorText(D& d, D::eErr code)
    {
        char out[1024] = {};
        SetError(d, code);
        d.ErrorGet(out);
        d.ErrorSet(D::errNone);
        return out;
    }
};
using TrnAccess = CQorScaleMkTestAccess<qortest::kAccessTransactions>;

namespace trntest {

using Data40 = CQorScaleMk::TransactionData::Data40TAG;
using Data20 = CQorScaleMk::TransactionData::Data20TAG;
using Trans40 = CQorScaleMk::TransactionData::Trans40TAG;
using Trans20 = CQorScaleMk::TransactionData::Trans20TAG;

// A port that nothing listens on right now.
inline int FreePort() { return qortest::FreeLoopbackPort(); }
// Threads of this process.
int ThreadCount();
// A steady clock in milliseconds.
uint64_t NowMs();
// Waits until the listener has cleared the store after an acceptance.
bool WaitCleared(CQorScaleMk& d, int timeoutMs);

struct FileText {
    std::string name;
    // The bytes, UTF-8 with its byte-order mark; empty for anything but a
    // regular file (a pipe is never read: it may have no writer).
    std::string text;
};

// The scale part of a transaction file's name ("#rtt_" tail "_" date ...),
// and the tail the name carries for a scale's address ("127.0.0.5": "0`5").
std::string NameTail(const std::string& fileName);
std::string AddrTail(const std::string& address);

// One element of an XML file as a real XML parser reads it: its tag and
// its attributes, values in UTF-8.
struct XmlElement {
    std::string tag;
    std::map<std::string, std::string> attrs;
};
// Reads the XML file at path with Python's XML parser: the root's tag and
// the elements below it. False, with the parser's message in *error, when
// the file does not parse.
bool ParseXml(const std::string& path, std::string* root, std::vector<XmlElement>* elements, std::string* error);

// Reads the CSV file at path with Python's csv module in its strict mode:
// each record's values, in UTF-8. False, with the reader's message in
// *error, when the file does not parse.
bool ParseCsv(const std::string& path, std::vector<std::vector<std::string>>* records, std::string* error);

// Splits text into lines ended by CR LF (a last piece without one is a
// line of its own, so that a cut line shows).
std::vector<std::string> Lines(const std::string& text);
// The quoted values of a CSV line, a doubled '"' read as one.
std::vector<std::string> CsvValues(const std::string& line);

class TrnTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // TrnBegin on a free port (tried a few times, as another process may
    // take a port between the probe and the bind).
    bool Begin();
    // Settings with the format and this test's folder, then
    // TransactionGetData.
    bool StartProcessor(int format, const std::string& folder = std::string());
    // The files in the transaction folder (or in folder), by name.
    std::vector<FileText> Files() const { return FilesIn(m_folder); }
    static std::vector<FileText> FilesIn(const std::string& folder);
    // Waits until the folder's files hold at least n lines of data (lines
    // beginning "  <data " or '"'), or timeoutMs passes.
    bool WaitDataLines(size_t n, int timeoutMs) const;
    size_t DataLines() const;

    // A batch published into the store as the listener publishes one, as
    // the sales of the scale at addr (as PeerAddr; 0: none).
    void Inject40(const std::vector<Trans40>& records, uint32_t addr = 0);
    void Inject20(const std::vector<Trans20>& records, uint32_t addr = 0);

    std::unique_ptr<CQorScaleMk> m_dev;
    std::string m_folder;
    int m_port = 0;
};

} // namespace trntest
