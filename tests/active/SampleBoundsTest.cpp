// ACTIVE_STATIC_MONITORING of samples larger than the engine takes: fragmented samples that claim more
// bytes than their writer's type can hold, crafted or written by a real writer. Each is refused before
// memory is reserved for it, its writer is named in the log once, and the writer's later samples are
// delivered (a reliable reader does not wait for the refused one).

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "ActiveTestSupport.h"
#include "support/ProcessMemory.h"
#include "middleware/sample/GuidText.h"

namespace activetest {
namespace {

const std::string kFolder = kDataDir + "/bounds";

using testsupport::StatusBytes;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// XCDR1 little endian, as a Fast DDS writer sends them.
std::vector<std::uint8_t> Note(std::int32_t id, std::size_t length) {
    std::vector<std::uint8_t> out{0, 1, 0, 0};
    Put32(out, static_cast<std::uint32_t>(id));
    Put32(out, static_cast<std::uint32_t>(length + 1));
    out.insert(out.end(), length, 'n');
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> Blob(std::int32_t id, std::size_t length) {
    std::vector<std::uint8_t> out{0, 1, 0, 0};
    Put32(out, static_cast<std::uint32_t>(id));
    Put32(out, static_cast<std::uint32_t>(length));
    out.insert(out.end(), length, 0xB1);
    return out;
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

std::set<std::int32_t> Ids(const RecordingListener& listener, const std::string& topic) {
    std::set<std::int32_t> ids;
    for (const auto& sample : listener.UserJsonOf(topic)) ids.insert(sample["SampleData"]["id"].get<std::int32_t>());
    return ids;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class SampleBounds : public testing::Test {
protected:
    void Start(std::int32_t domainId) {
        engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, domainId, kFolder));
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
        engine.Run();
        peer = std::make_unique<Peer>(domainId, kFolder + "/1_types.xml");
    }

    // Writes the first sample until it is seen (discovery takes a moment).
    void FirstSeen(fastddspeer::DataWriter& writer, const std::string& topic, const std::vector<std::uint8_t>& sample) {
        ASSERT_TRUE(Eventually([&] { return writer.MatchedReaders() > 0; })) << topic;
        ASSERT_TRUE(Eventually([&] {
            writer.Write(sample);
            std::this_thread::sleep_for(20ms);
            return !listener.UserJsonOf(topic).empty();
        })) << topic;
    }

    RecordingListener listener;
    Velorin::Tessalink engine;
    std::unique_ptr<Peer> peer;
};

TEST_F(SampleBounds, ClaimsOfFourGigabytesCostNoMemoryAndTheWriterGoesOn) {
    Start(80);
    auto writer = peer->Writer("Blobs", "Bnd::Blob");
    FirstSeen(*writer, "Blobs", Blob(1, 16));
    std::this_thread::sleep_for(300ms);
    const std::size_t before = StatusBytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    // Sequence numbers ahead of the writer's, with and without the key flag, some sent twice.
    for (std::uint32_t i = 0; i < 39; ++i)
        SendToDomain(80, FirstFragment(writer->WriterGuid(), 1000 + i % 30, 0xFFFFFFF0u, i % 2 == 1));
    std::this_thread::sleep_for(500ms);
    for (std::int32_t id = 2; id <= 20; ++id) writer->Write(Blob(id, 100 + id));
    // A large sample of a type without bound is still taken.
    writer->Write(Blob(21, 200'000));
    EXPECT_TRUE(Eventually([&] { return Ids(listener, "Blobs").size() == 21; }, 20s))
        << Ids(listener, "Blobs").size() << LogText();
    const std::size_t peak = StatusBytes("VmHWM");
    EXPECT_LT(peak - std::min(before, peak), std::size_t{200} << 20) << "RSS before " << before;
    EXPECT_EQ(Occurrences(LogText(), "Writer " + mw::GuidText(writer->WriterGuid())), 1u) << LogText();
}

TEST_F(SampleBounds, ASampleOverItsTypesBoundIsLeftOutAndTheReliableStreamGoesOn) {
    Start(81);
    auto writer = peer->Writer("Notes", "Bnd::Note");
    FirstSeen(*writer, "Notes", Note(1, 10));
    // Fragmented (over 64 KB) and far over the 1,000 characters of the type; then samples that fit.
    writer->Write(Note(2, 100'000));
    for (std::int32_t id = 3; id <= 10; ++id) writer->Write(Note(id, 10));
    writer->Write(Note(11, 70'000));
    writer->Write(Note(12, 10));
    ASSERT_TRUE(Eventually([&] { return Ids(listener, "Notes").count(12) == 1; }, 20s)) << LogText();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Ids(listener, "Notes"), (std::set<std::int32_t>{1, 3, 4, 5, 6, 7, 8, 9, 10, 12}));
    const auto log = LogText();
    EXPECT_EQ(Occurrences(log, "Writer " + mw::GuidText(writer->WriterGuid())), 1u) << log;
    EXPECT_THAT(log, testing::HasSubstr("of type 'Bnd::Note' sent a sample of 100")) << log;
}

}  // namespace
}  // namespace activetest
