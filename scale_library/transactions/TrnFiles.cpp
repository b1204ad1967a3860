// The transaction processor thread and the lines of the transaction files.
//
// The processor looks at the store every 256 ms, writes one line per sale
// of every published batch to the current transaction file (CSV or XML,
// UTF-8) and accepts the batch once all its lines are written. An XML file
// takes the batches of one scale for the 4000 ms after its first one and
// is then closed with "</table>"; a batch of another scale ends the file
// and starts one named for that scale.
//
// A file keeps one decimal separator: lines appended to a file that holds
// sales take the separator they have, and a file that holds none takes
// the library's current one, whatever a command file does to the locale
// while it is written.
//
// A batch whose lines cannot be written (the folder is gone or refuses the
// file, or something other than a regular file stands at the file's name)
// stays published and is tried again at every look, from the first line
// not yet written; meanwhile the listener holds the scale, which keeps its
// sales.
#include "transactions/TrnStore.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>
#include <poll.h>

#include "platform/Files.h"
#include "platform/TextCodec.h"
#include "platform/Ticks.h"

namespace {

constexpr uint64_t kLookMs = 256;
constexpr uint64_t kFileMs = 4000;

// One line of attribute values, CSV ("v","v",...) or XML (  <data n="v" ... />).
class LineMaker {
public:
    LineMaker(int format, char decimalPoint) : m_format(format), m_point(decimalPoint)
    {
        if (m_format == CQorScaleMk::fmtXML)
            m_line = "  <data ";
    }

    bool Active() const { return m_format == CQorScaleMk::fmtCSV || m_format == CQorScaleMk::fmtXML; }

    // 32-bit fields are written as signed numbers.
    void Int32(const char* name, uint32_t value) { Value(name, std::to_string(static_cast<int32_t>(value)), false); }
    void Uint(const char* name, unsigned value) { Value(name, std::to_string(value), false); }

    // value / 10^digits, exactly as the integer says it: the whole part,
    // the separator, then the remainder in digits decimals (money and
    // weights lose no unit, up to 2^32-1).
    void Scaled(const char* name, uint32_t value, unsigned digits)
    {
        uint32_t divisor = 1;
        for (unsigned k = 0; k < digits; ++k)
            divisor *= 10;
        const std::string fraction = std::to_string(value % divisor);
        std::string out = std::to_string(value / divisor);
        out += m_point;
        out.append(digits - fraction.size(), '0');
        out += fraction;
        Value(name, out, false);
    }

    // A text field up to its NUL.
    template <size_t N>
    void Text(const char* name, const char (&field)[N])
    {
        Value(name, std::string(field, strnlen(field, N)), true);
    }

    void Date(const char* name, const uint8_t* date)
    {
        std::string text = std::to_string(date[2]) + "." + std::to_string(date[1]) + "." + std::to_string(date[0]) +
                           " " + std::to_string(date[3]) + ":" + std::to_string(date[4]);
        Value(name, text, false);
    }

    std::string Finish()
    {
        if (!Active())
            return std::string();
        m_line += m_format == CQorScaleMk::fmtXML ? " />\r\n" : "\r\n";
        return m_line;
    }

private:
    void Value(const char* name, const std::string& value, bool text)
    {
        if (!Active())
            return;
        if (m_format == CQorScaleMk::fmtCSV) {
            if (!m_first)
                m_line += ',';
            m_line += '"';
            // One sale, one line: a line break of a text is a blank. A
            // double quote is doubled, as CSV readers read a quoted value.
            for (char c : value) {
                if (c == '"')
                    m_line += '"';
                m_line += c == '\r' || c == '\n' ? ' ' : c;
            }
            m_line += '"';
        } else {
            if (!m_first)
                m_line += ' ';
            m_line += name;
            m_line += "=\"";
            if (text)
                Escape(value);
            else
                m_line += value;
            m_line += '"';
        }
        m_first = false;
    }

    // A text as an XML attribute value: markup characters as entities, the
    // tab and the line breaks as character references (a parser reads a
    // raw one as a blank), and '?' for each other control character, which
    // XML cannot hold at all. Every other cp1251 character has a place in
    // XML (the unassigned 0x98 becomes U+FFFD on the way to UTF-8).
    void Escape(const std::string& value)
    {
        for (char c : value) {
            switch (c) {
            case '&': m_line += "&amp;"; break;
            case '<': m_line += "&lt;"; break;
            case '>': m_line += "&gt;"; break;
            case '"': m_line += "&quot;"; break;
            case '\'': m_line += "&apos;"; break;
            case '\t': m_line += "&#9;"; break;
            case '\n': m_line += "&#10;"; break;
            case '\r': m_line += "&#13;"; break;
            default: m_line += static_cast<unsigned char>(c) < 0x20 ? '?' : c; break;
            }
        }
    }

    int m_format;
    char m_point;
    bool m_first = true;
    std::string m_line;
};

uint64_t Now()
{
    return qor::TickCount64();
}

int BatchCount(int32_t count)
{
    return count < 0 ? 0 : count > TrnData::kBatchSize ? TrnData::kBatchSize : count;
}

// The file operations of the device class.
struct FileOps {
    bool (*append)(const char* path, const char* text);
    void (*name)(CQorScaleMk::DataFormatTAG format, const char* address, char* out);
};

const char* const kXmlHeader[2] = {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", "<table>\r\n"};
const char kXmlEnd[] = "</table>\r\n";

// The digits and the separator that follow at p in a line, up to end:
// the separator ('.' or ','), 0 when no digit or no separator follows.
char SeparatorAfterDigits(const std::string& line, size_t p, size_t end)
{
    const size_t from = p;
    while (p < end && line[p] >= '0' && line[p] <= '9')
        ++p;
    if (p == from || p >= end)
        return 0;
    return line[p] == '.' || line[p] == ',' ? line[p] : 0;
}

// The decimal separator of a sale line, read from its tare, which both
// kinds write with three decimals (the 13th of 20 CSV values, the 27th of
// 30, or the XML attribute); 0 when the line does not tell.
char LineDecimalPoint(const std::string& line)
{
    if (line.compare(0, 8, "  <data ") == 0) {
        const size_t at = line.find(" Tare=\"");
        return at == std::string::npos ? 0 : SeparatorAfterDigits(line, at + 7, line.size());
    }
    // CSV: quoted values, a doubled quote inside one, separated by commas.
    std::vector<std::pair<size_t, size_t>> values; // where each begins and ends
    size_t p = 0;
    while (p < line.size() && line[p] == '"') {
        const size_t from = ++p;
        while (p < line.size() && !(line[p] == '"' && (p + 1 >= line.size() || line[p + 1] != '"')))
            p += line[p] == '"' ? 2 : 1;
        if (p >= line.size())
            return 0;
        values.emplace_back(from, p);
        ++p;
        if (p < line.size() && line[p] == ',')
            ++p;
    }
    const size_t tare = values.size() == 20 ? 12 : values.size() == 30 ? 26 : values.size();
    if (tare >= values.size())
        return 0;
    return SeparatorAfterDigits(line, values[tare].first, values[tare].second);
}

// The decimal separator of the sales a transaction file holds already,
// told by the first sale line of its first 4 KB; 0 for a file that is not
// there or holds no sale. A file at the path that is no regular file is
// never waited on.
char FileDecimalPoint(const std::string& path)
{
    std::FILE* f = qor::OpenRegularFile(path.c_str(), nullptr, nullptr);
    if (!f)
        return 0;
    char head[4096];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const std::string text(head, n);
    size_t from = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // A line cut at the end of what was read tells nothing.
        if (end == std::string::npos)
            return 0;
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, 8, "  <data ") == 0 || (!line.empty() && line[0] == '"'))
            return LineDecimalPoint(line);
        from = end + 1;
    }
    return 0;
}

// The processor's current transaction file: the scale it is named for,
// how much of its XML header it holds, and its 4000 ms.
class CurrentFile {
public:
    CurrentFile(const FileOps& ops, int format, std::string folder)
        : m_ops(ops), m_format(format), m_folder(std::move(folder))
    {
    }

    // Writes the lines of a batch of the scale at addr from line *written
    // on, counting in *written the lines that went in. A file that is past
    // its time or named for another scale is ended first, and a file is
    // started when there is none. False when a line could not be written:
    // the rest waits for the next call.
    template <class Batch, class Line>
    bool Write(const Batch& batch, const char* addr, int* written, Line line)
    {
        const int count = BatchCount(batch.Count);
        if (!Active() || *written >= count)
            return true;
        if (!m_path.empty() && (m_due || m_addr != addr) && !End())
            return false;
        // A file that went with its folder is not continued: appending
        // would make a new one without its header.
        if (!m_path.empty() && m_format == CQorScaleMk::fmtXML && Gone())
            Forget();
        if (m_path.empty())
            Start(addr);
        if (!Header())
            return false;
        for (; *written < count; ++*written)
            if (!Append(line(m_format, batch.Records[*written], m_point).c_str()))
                return false;
        if (!m_timerOn) {
            m_timerOn = true;
            m_startedAt = qor::TickCount64();
        }
        return true;
    }

    // At every look: a file whose 4000 ms are over is ended.
    void Look(uint64_t now)
    {
        if (m_timerOn && now - m_startedAt >= kFileMs)
            m_due = true;
        if (m_due)
            End();
    }

    // Ends the current file (XML: its closing line). False while that line
    // cannot be written to a file that is still there.
    bool End()
    {
        if (m_path.empty())
            return true;
        if (m_format == CQorScaleMk::fmtXML && !Gone() && !(Header() && Append(kXmlEnd)))
            return m_path.empty();
        Forget();
        return true;
    }

private:
    bool Active() const { return m_format == CQorScaleMk::fmtCSV || m_format == CQorScaleMk::fmtXML; }
    // Only a file that the system says is not there has gone. One that
    // cannot be looked at (its folder briefly not searchable) or that is
    // no regular file refuses the line, and is continued once it takes
    // lines again.
    bool Gone() const { return qor::IsMissing(m_path.c_str()); }

    void Start(const char* addr)
    {
        char name[64] = {};
        m_ops.name(static_cast<CQorScaleMk::DataFormatTAG>(m_format), addr, name);
        m_path = m_folder + name;
        m_addr = addr;
        m_header = 0;
        // A file that holds sales goes on with their separator.
        m_point = FileDecimalPoint(m_path);
        if (!m_point)
            m_point = qor::ModuleLocale().DecimalPoint();
    }

    void Forget()
    {
        m_path.clear();
        m_addr.clear();
        m_header = 0;
        m_timerOn = false;
        m_due = false;
    }

    // The XML header lines the file does not hold yet.
    bool Header()
    {
        if (m_format != CQorScaleMk::fmtXML)
            return true;
        for (; m_header < 2; ++m_header)
            if (!Append(kXmlHeader[m_header]))
                return false;
        return true;
    }

    // A line goes in whole or not at all. When it fails because the file
    // is gone (with its folder), the file is forgotten: the next line
    // starts a new one.
    bool Append(const char* text)
    {
        if (m_ops.append(m_path.c_str(), text))
            return true;
        if (Gone())
            Forget();
        return false;
    }

    FileOps m_ops;
    int m_format;
    std::string m_folder;
    std::string m_path; // empty while there is no current file
    std::string m_addr; // the scale it is named for
    int m_header = 0;   // XML header lines it holds
    char m_point = '.'; // the decimal separator of its lines
    bool m_timerOn = false;
    uint64_t m_startedAt = 0;
    bool m_due = false; // its time is over; ended before anything else
};

} // namespace

std::string TrnLine40(int format, const TrnData::Trans40TAG& r, char decimalPoint)
{
    LineMaker line(format, decimalPoint);
    line.Int32("TransNum", r.TransNum);
    line.Uint("Store", r.Store);
    line.Uint("Dept", r.Dept);
    line.Uint("Group", r.Group);
    line.Uint("ScaleNum", r.ScaleNum);
    line.Uint("ScaleType", r.ScaleType);
    line.Uint("PluType", r.PluType);
    line.Uint("Clerk", r.Clerk);
    line.Int32("Plu", r.Plu);
    line.Int32("Weight", r.Weight);
    line.Int32("Qty", r.Qty);
    line.Uint("PCS", r.PCS);
    line.Scaled("Tare", r.Tare, 3);
    line.Scaled("Price", r.Price, 2);
    line.Scaled("Cost", r.Cost, 2);
    line.Int32("ItemCode", r.ItemCode);
    line.Date("Date", r.Date);
    line.Text("Barcode", r.Barcode);
    line.Int32("LabelTranNo", r.LabelTranNo);
    line.Text("PluName", r.PluName);
    return line.Finish();
}

std::string TrnLine20(int format, const TrnData::Trans20TAG& r, char decimalPoint)
{
    LineMaker line(format, decimalPoint);
    line.Int32("TransNum", r.TransNum);
    // The clerk text and the clerk number both stand in the line; in XML
    // the text is named after its field so that no name occurs twice.
    line.Text("ClerkText", r.ClerkText);
    line.Text("Header", r.Header);
    line.Text("Tail", r.Tail);
    line.Uint("TransType", r.TransType);
    line.Uint("ScaleId", r.ScaleId);
    line.Uint("SerNum", r.SerNum);
    line.Uint("Status", r.Status);
    line.Uint("PluType", r.PluType);
    line.Uint("DeptNum", r.DeptNum);
    line.Int32("Plu", r.Plu);
    line.Uint("Group", r.Group);
    line.Uint("Clerk", r.Clerk);
    line.Int32("Code", r.Code);
    line.Scaled("Weight", r.Weight, 3);
    line.Uint("Qty", r.Qty);
    line.Uint("PCS", r.PCS);
    line.Scaled("Price", r.Price, 2);
    line.Scaled("Cost", r.Cost, 2);
    line.Int32("Discount", r.Discount);
    line.Uint("Unit", r.Unit);
    line.Int32("TransCount", r.TransCount);
    line.Uint("TaxType", r.TaxType);
    line.Uint("TaxNum", r.TaxNum);
    line.Int32("Tax", r.Tax);
    line.Int32("TicketNum", r.TicketNum);
    line.Scaled("Tare", r.Tare, 3);
    line.Uint("Status2", r.Status2);
    line.Uint("IndividNoIndex", r.IndividNoIndex);
    line.Uint("CreditCustNum", r.CreditCustNum);
    return line.Finish();
}

unsigned CQorScaleMk::TransactionProcessMethod(TrnProcessor* record)
{
    CQorScaleMk* owner = record->Owner;
    TrnListener* listener = owner->m_pTrnListener;
    // Folder and format are the ones the service was started with.
    const int format = record->Setup.DataFormat;
    std::string folder(record->Setup.RttFolder, strnlen(record->Setup.RttFolder, sizeof record->Setup.RttFolder));
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    if (!folder.empty() && folder.back() != '/')
        folder += '/';

    CurrentFile file(FileOps{&AppendData2UTF, &FileNameMake}, format, folder);
    uint64_t pollTime = Now();
    std::unique_ptr<TransactionData::Data40TAG> data40(new TransactionData::Data40TAG());
    std::unique_ptr<TransactionData::Data20TAG> data20(new TransactionData::Data20TAG());
    // The batch being written: its kind (0: none), its scale and the lines
    // already in the file.
    int32_t pendingKind = 0;
    uint32_t pendingAddr = 0;
    int written = 0;

    for (;;) {
        bool stop = record->Stop.load(std::memory_order_acquire);
        if (!stop) {
            uint64_t now = Now();
            if (now - pollTime < kLookMs) {
                pollfd fd{record->Wake.Read, POLLIN, 0};
                int rc = poll(&fd, 1, static_cast<int>(kLookMs - (now - pollTime)));
                if (rc > 0)
                    record->Wake.Drain();
                continue;
            }
        }

        // A look at the store; at stop, one last look takes what the
        // listener handed on before it ended.
        // A batch of either kind: taken once, written until all its lines
        // are in, then accepted.
        auto serve = [&](auto* batch, auto line, int32_t kind) {
            if (pendingKind == 0) {
                if (!TrnTake(listener, batch, &pendingAddr))
                    return;
                pendingKind = kind;
                written = 0;
            }
            if (pendingKind != kind)
                return;
            char addr[16] = {};
            TrnAddrText(pendingAddr, addr);
            bool done = file.Write(*batch, addr, &written, line);
            listener->Store->Stalled.store(!done, std::memory_order_release);
            if (!done)
                return;
            TrnAcceptKind(listener, kind);
            pendingKind = 0;
        };
        serve(data40.get(), TrnLine40, modelVX40EDyn);
        serve(data20.get(), TrnLine20, modelVX20);
        pollTime = Now();
        file.Look(pollTime);
        if (stop) {
            // What still cannot be written is lost with the service.
            file.End();
            break;
        }
    }
    return 0;
}
