// Load: several scales in turn push 600 sales of both kinds, with
// takeovers, reconnects and pauses long enough for the silence to close
// their connections, and the service is stopped right after the last
// acknowledgement. Every acknowledged sale must be in the files once, in
// the file named for the scale that sent it.
#include "transactions/TrnAccess.h"

#include <chrono>
#include <map>
#include <thread>
#include <random>

using namespace qortest;
using namespace trntest;

namespace {

class TrnLoad : public TrnTest {};

} // namespace

TEST_F(TrnLoad, EveryAcknowledgedSaleIsWrittenExactlyOnce)
{
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(StartProcessor(CQorScaleMk::fmtCSV));

    const int kScales = 4;
    const uint32_t kSales = 600;
    std::vector<std::unique_ptr<TrnScaleClient>> scales;
    for (int i = 0; i < kScales; ++i) {
        scales.emplace_back(new TrnScaleClient(m_port));
        scales.back()->SetSource(("127.0.0." + std::to_string(11 + i)).c_str());
    }

    std::mt19937 rng(8);
    struct Acked {
        int kind;
        int scale;
    };
    std::map<uint32_t, Acked> acked; // by sale id
    uint32_t id = 0;
    int pauses = 0;
    for (int segment = 0; id < kSales; ++segment) {
        const int scaleNo = segment % kScales;
        TrnScaleClient& scale = *scales[static_cast<size_t>(scaleNo)];
        if (segment % 6 == 5) {
            // Long enough for the silence to publish and close the connection.
            std::this_thread::sleep_for(std::chrono::milliseconds(2300));
            ++pauses;
        }
        if (!scale.Connected()) {
            ASSERT_TRUE(scale.Connect()); // takes over from the scale before
        }
        uint32_t run = 5 + rng() % 60;
        bool mixed = segment % 3 == 1;
        for (uint32_t k = 0; k < run && id < kSales; ++k) {
            ++id;
            int kind = (segment % 2 == 0) ? 3 : 4;
            if (mixed && rng() % 4 == 0)
                kind = 7 - kind;
            bool ok;
            if (kind == 3) {
                Sale40 s;
                s.transNum = id;
                s.plu = id;
                s.pluName = "Load " + std::to_string(id);
                ok = scale.PushUntilAcked(Message40(s), Ack40(id));
            } else {
                Sale20 s;
                s.header = "Scale " + std::to_string(segment % kScales);
                s.clerkText = "C";
                s.tail = std::to_string(id % 1000);
                s.ticketNum = id;
                ok = scale.PushUntilAcked(Message20(s, id % 2 ? 120 : 124), Ack20(s));
            }
            ASSERT_TRUE(ok) << "sale " << id << " was never acknowledged";
            acked[id] = Acked{kind, scaleNo};
        }
        if (segment % 4 == 3)
            scale.Close(); // the scale hangs up; it reconnects next time
    }
    // Stop right after the last acknowledgement.
    EXPECT_TRUE(m_dev->TrnEnd());

    int reconnects = 0;
    for (auto& s : scales)
        reconnects += s->Reconnects();
    EXPECT_GT(pauses, 0);
    RecordProperty("reconnects", reconnects);

    std::map<uint32_t, int> seen;
    size_t lines = 0;
    for (const FileText& f : Files()) {
        ASSERT_EQ(f.text.substr(0, 3), "\xEF\xBB\xBF") << f.name;
        for (const std::string& line : Lines(f.text.substr(3))) {
            std::vector<std::string> v = CsvValues(line);
            ++lines;
            uint32_t n = 0;
            int kind = 0;
            if (v.size() == 20) {
                n = static_cast<uint32_t>(std::stoul(v[0]));
                kind = 3;
                EXPECT_EQ(v[19], "Load " + std::to_string(n));
            } else if (v.size() == 30) {
                n = static_cast<uint32_t>(std::stoul(v[25]));
                kind = 4;
            } else {
                ADD_FAILURE() << "not a sale line: " << line;
                continue;
            }
            ++seen[n];
            auto a = acked.find(n);
            if (a == acked.end())
                continue; // reported below
            EXPECT_EQ(a->second.kind, kind) << "line " << line;
            EXPECT_EQ(NameTail(f.name), AddrTail("127.0.0." + std::to_string(11 + a->second.scale)))
                << "sale " << n << " of scale " << a->second.scale << " filed in " << f.name;
        }
    }
    EXPECT_EQ(lines, acked.size());
    for (const auto& a : acked)
        EXPECT_EQ(seen.count(a.first) ? seen[a.first] : 0, 1) << "sale " << a.first;
    for (const auto& s : seen)
        EXPECT_TRUE(acked.count(s.first)) << "sale " << s.first << " was never acknowledged";
}
