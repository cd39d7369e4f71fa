// ACTIVE_STATIC_MONITORING of samples larger than the engine takes, from Cyclone DDS writers in a peer
// process: first fragments, crafted in a writer's name, that claim 4 GB cost no memory, and the writer's
// samples go on, a large one of a type without bound among them; a sample over its type's bound, written by
// a writer whose type has none, reaches the dissection, which names it in the log and leaves it out, and
// the reliable stream goes on (the reader does not wait for the sample left out).

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "ActiveTestSupport.h"
#include "HostileWriters.h"
#include "support/ProcessMemory.h"

namespace activetest {
namespace {

const std::string kFolder = kDataDir + "/bounds";

using testsupport::StatusBytes;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One RTPS message from `writer` holding the first fragment of a sample of `sampleSize` bytes.
std::vector<std::uint8_t> FirstFragment(const mw::Guid& writer, std::uint32_t sequence, std::uint32_t sampleSize,
                                        bool keyFlag) {
    constexpr std::uint16_t kFragmentSize = 1024;
    std::vector<std::uint8_t> m{'R', 'T', 'P', 'S', 2, 3, 0x01, 0x0F};
    m.insert(m.end(), writer.begin(), writer.begin() + 12);
    m.push_back(0x16);                                              // DATA_FRAG
    m.push_back(static_cast<std::uint8_t>(0x01 | (keyFlag ? 0x04 : 0)));  // little endian, key
    m.push_back(static_cast<std::uint8_t>((32 + kFragmentSize) & 0xFF));
    m.push_back(static_cast<std::uint8_t>((32 + kFragmentSize) >> 8));
    m.insert(m.end(), {0, 0, 28, 0});                    // extra flags, octetsToInlineQos
    m.insert(m.end(), {0, 0, 0, 0});                     // any reader
    m.insert(m.end(), writer.begin() + 12, writer.end());
    Put32(m, 0);
    Put32(m, sequence);
    Put32(m, 1);                                         // fragmentStartingNum
    m.insert(m.end(), {1, 0, kFragmentSize & 0xFF, kFragmentSize >> 8});
    Put32(m, sampleSize);
    m.insert(m.end(), {0, 1, 0, 0});
    m.resize(m.size() + kFragmentSize - 4, 0);
    return m;
}

// Sends to the user traffic ports of the first participants of a domain on loopback.
void SendToDomain(std::int32_t domain, const std::vector<std::uint8_t>& message) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    for (int participant = 0; participant < 4; ++participant) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(7400 + 250 * domain + 11 + 2 * participant));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    close(fd);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class SampleBounds : public testing::Test {
protected:
    void Start(std::int32_t domainId, const std::string& writer) {
        engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, domainId, kFolder));
        engine.BindListener(&streams, Velorin::ON_USER_DATA_JSON);
        engine.Run();
        pub = std::make_unique<hostile::HostilePub>(domainId, std::vector<std::string>{writer});
        ASSERT_NE(pub->Match(0), mw::Guid{}) << pub->Output();
    }

    // Writes a sample at a time until one is delivered (the reader meets the writer a moment after the
    // writer met it): the samples the tests count start there.
    void FirstSeen(const std::string& topic) {
        ASSERT_TRUE(Eventually([&] {
            pub->Write(0, 1);
            std::this_thread::sleep_for(20ms);
            return streams.Count(topic, 1) > 0;
        })) << topic;
    }

    // Waits for every sample written so far but those left out; how many were written.
    std::uint32_t AllWrittenCame(const std::string& topic) {
        const auto written = pub->Acknowledged(0);
        EXPECT_TRUE(written) << pub->Output();
        EXPECT_TRUE(streams.Reaches(topic, 1, written.value_or(1) - 1)) << LogText();
        return written.value_or(0);
    }

    hostile::WriterStreams streams;
    Velorin::Tessalink engine;
    std::unique_ptr<hostile::HostilePub> pub;
};

TEST_F(SampleBounds, ClaimsOfFourGigabytesCostNoMemoryAndTheWriterGoesOn) {
    Start(80, "Blobs,Bnd::Blob,1,r");
    FirstSeen("Blobs");
    std::this_thread::sleep_for(300ms);
    const std::size_t before = StatusBytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    // Sequence numbers ahead of the writer's, with and without the key flag, some sent twice.
    for (std::uint32_t i = 0; i < 39; ++i)
        SendToDomain(80, FirstFragment(pub->WriterGuid(0), 1000 + i % 30, 0xFFFFFFF0u, i % 2 == 1));
    std::this_thread::sleep_for(500ms);
    for (std::uint32_t size = 102; size <= 120; ++size) pub->Write(0, 1, size);
    // A large sample of a type without bound is still taken.
    pub->Write(0, 1, 200'000);
    const auto written = AllWrittenCame("Blobs");
    EXPECT_EQ(streams.Faults("Blobs", 1, written - 1), "");
    const auto samples = streams.Of("Blobs", 1);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back().filler, 200'000u);
    const std::size_t peak = StatusBytes("VmHWM");
    EXPECT_LT(peak - std::min(before, peak), std::size_t{200} << 20) << "RSS before " << before;
    engine.Shutdown();
}

TEST_F(SampleBounds, ASampleOverItsTypesBoundIsLeftOutAndTheReliableStreamGoesOn) {
    // The log is the process's: what an earlier test of it left there is not counted.
    const std::string refused = "DynamicDataDissector Error On reader = NoteReader - SampleSeq# = ";
    const auto earlier = [&, log = LogText()](const std::string& part) { return Occurrences(log, part); };
    Start(81, "Notes,Bnd::Note,1,r");
    FirstSeen("Notes");
    // Fragmented (over 64 KB) and far over the 1,000 characters of the type; then samples that fit.
    pub->Write(0, 1, 100'000);
    const auto first = streams.Of("Notes", 1).front().n;
    const std::uint32_t over = *pub->Acknowledged(0) - 1;
    pub->Write(0, 8, 10);
    pub->Write(0, 1, 70'000);
    const std::uint32_t overAgain = *pub->Acknowledged(0) - 1;
    pub->Write(0, 1, 10);
    const auto written = AllWrittenCame("Notes");
    std::this_thread::sleep_for(300ms);
    // Every other sample, in order, once, with its bytes.
    EXPECT_EQ(streams.Faults("Notes", 1), "");
    std::vector<std::uint32_t> expected;
    for (std::uint32_t n = first; n < written; ++n)
        if (n != over && n != overAgain) expected.push_back(n);
    std::vector<std::uint32_t> delivered;
    for (const auto& sample : streams.Of("Notes", 1)) delivered.push_back(sample.n);
    EXPECT_EQ(delivered, expected);
    // Each sample over the bound named once, by its sequence number (n + 1).
    const auto log = LogText();
    const auto named = [&](const std::string& part) { return Occurrences(log, part) - earlier(part); };
    EXPECT_EQ(named(refused), 2u) << log;
    EXPECT_EQ(named(refused + std::to_string(over + 1) + " "), 1u) << log;
    EXPECT_EQ(named(refused + std::to_string(overAgain + 1) + " "), 1u) << log;
    engine.Shutdown();
}

}  // namespace
}  // namespace activetest
