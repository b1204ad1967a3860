// The transaction processor thread and the lines of the transaction files.
//
// The processor looks at the store every 256 ms, writes one line per sale
// of every published batch to the current transaction file (CSV or XML,
// UTF-8) and accepts the batch. An XML file takes the batches of the 4000 ms
// after its first one and is then closed with "</table>".
#include "transactions/TrnStore.h"

#include <cerrno>
#include <charconv>
#include <memory>
#include <poll.h>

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

    // value / divisor in single precision, with digits decimals.
    void Scaled(const char* name, uint32_t value, float divisor, int digits)
    {
        float scaled = static_cast<float>(value) / divisor;
        char text[64];
        std::to_chars_result r =
            std::to_chars(text, text + sizeof text, static_cast<double>(scaled), std::chars_format::fixed, digits);
        std::string out(text, r.ec == std::errc() ? r.ptr : text);
        for (char& c : out)
            if (c == '.')
                c = m_point;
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
            m_line += value;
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

    void Escape(const std::string& value)
    {
        for (char c : value) {
            switch (c) {
            case '&': m_line += "&amp;"; break;
            case '<': m_line += "&lt;"; break;
            case '>': m_line += "&gt;"; break;
            case '"': m_line += "&quot;"; break;
            case '\'': m_line += "&apos;"; break;
            default: m_line += c; break;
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
    line.Scaled("Tare", r.Tare, 1000.0f, 3);
    line.Scaled("Price", r.Price, 100.0f, 2);
    line.Scaled("Cost", r.Cost, 100.0f, 2);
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
    line.Scaled("Weight", r.Weight, 1000.0f, 3);
    line.Uint("Qty", r.Qty);
    line.Uint("PCS", r.PCS);
    line.Scaled("Price", r.Price, 100.0f, 2);
    line.Scaled("Cost", r.Cost, 100.0f, 2);
    line.Int32("Discount", r.Discount);
    line.Uint("Unit", r.Unit);
    line.Int32("TransCount", r.TransCount);
    line.Uint("TaxType", r.TaxType);
    line.Uint("TaxNum", r.TaxNum);
    line.Int32("Tax", r.Tax);
    line.Int32("TicketNum", r.TicketNum);
    line.Scaled("Tare", r.Tare, 1000.0f, 3);
    line.Uint("Status2", r.Status2);
    line.Uint("IndividNoIndex", r.IndividNoIndex);
    line.Uint("CreditCustNum", r.CreditCustNum);
    return line.Finish();
}

unsigned CQorScaleMk::TransactionProcessMethod(TrnProcessor* record)
{
    CQorScaleMk* owner = record->Owner;
    // Folder and format are the ones the service was started with.
    const int format = record->Setup.DataFormat;
    std::string folder(record->Setup.RttFolder, strnlen(record->Setup.RttFolder, sizeof record->Setup.RttFolder));
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    if (!folder.empty() && folder.back() != '/')
        folder += '/';

    std::string path;
    bool fileTimerOn = false;
    uint64_t fileAt = 0;
    uint64_t pollTime = Now();
    std::unique_ptr<TransactionData::Data40TAG> data40(new TransactionData::Data40TAG());
    std::unique_ptr<TransactionData::Data20TAG> data20(new TransactionData::Data20TAG());

    auto startFile = [&]() {
        if (!path.empty())
            return;
        char address[16] = {};
        TrnPeerAddr(owner->m_pTrnListener, address);
        char name[64] = {};
        FileNameMake(static_cast<DataFormatTAG>(format), address, name);
        path = folder + name;
        if (format == fmtXML) {
            AppendData2UTF(path.c_str(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
            AppendData2UTF(path.c_str(), "<table>\r\n");
        }
    };
    auto append = [&](const std::string& line) {
        if (!line.empty())
            AppendData2UTF(path.c_str(), line.c_str());
    };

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
        const char point = qor::ModuleLocale().DecimalPoint();
        // A published batch of either kind: its lines, then its acceptance.
        auto write = [&](auto* batch, auto line, eModels kind) {
            if (!owner->TrnGetData(batch))
                return;
            startFile();
            int count = BatchCount(batch->Count);
            for (int i = 0; i < count; ++i)
                append(line(format, batch->Records[i], point));
            TrnAcceptKind(owner->m_pTrnListener, kind);
            if (!fileTimerOn) {
                fileTimerOn = true;
                fileAt = Now();
            }
        };
        write(data40.get(), TrnLine40, modelVX40EDyn);
        write(data20.get(), TrnLine20, modelVX20);
        pollTime = Now();
        if ((fileTimerOn && pollTime - fileAt >= kFileMs) || stop) {
            if (format == fmtXML && !path.empty())
                AppendData2UTF(path.c_str(), "</table>\r\n");
            path.clear();
            fileTimerOn = false;
        }
        if (stop)
            break;
    }
    return 0;
}
