// Samples that cannot be read are counted per writer, and the count goes with the writer: memory
// follows the writers alive, and the counts logged when the engine ends still cover the writers
// forgotten before.

#include <gtest/gtest.h>

#include <boost/log/core.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RecordingTestSupport.h"
#include "RtpsBuilder.h"
#include "passive/support/Frames.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/PcapFiles.h"
#include "support/ProcessMemory.h"
#include "support/UnderSanitizer.h"

namespace {

using namespace recordingtest;
using rtpsbuild::Bytes;
using rtpsbuild::Message;
using rtpsbuild::ParameterList;

constexpr std::uint16_t kCyclone = 0x0110;
constexpr std::uint32_t kPublications = 0x000003C2;
const Bytes kPrefix = {0x01, 0x10, 0x5c, 0x5c, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09};
const std::string kPrefixText = "01105c5c0000000200000009";
const std::string kUnreadable = " Error converting buffer to sample. Discarding message.";

// The n-th writer of the participant: a user writer without key.
std::uint32_t WriterId(std::uint32_t n) { return n << 8 | 0x02; }

std::string WriterGuid(std::uint32_t n) {
    char id[9];
    std::snprintf(id, sizeof id, "%08x", WriterId(n));
    return kPrefixText + id;
}

// The writer's announcement, `faults` samples that end after their first member, and, unless it
// stays, the writer's dispose: one datagram.
Message WriterWithFaults(std::uint32_t n, std::uint32_t faults, bool stays = false) {
    Message message(kCyclone, kPrefix);
    message.Data(kPublications, 2 * std::int64_t{n} + 1,
                 ParameterList().String(0x0005, "T").String(0x0007, "KeyedSeq").Guid(0x005A, kPrefix, WriterId(n))
                     .Serialized());
    const Bytes unreadable = {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    for (std::uint32_t sample = 1; sample <= faults; ++sample) message.Data(WriterId(n), sample, unreadable);
    if (!stays) {
        const Bytes gone = {0, 0, 0, 3};
        message.DataWithQos(kPublications, 2 * std::int64_t{n} + 2,
                            ParameterList().Guid(0x0070, kPrefix, WriterId(n)).Add(0x0071, gone).Closed());
    }
    return message;
}

std::string Write(const std::filesystem::path& file, const std::vector<Message>& messages) {
    std::vector<testpcap::Frame> frames;
    frames.reserve(messages.size());
    for (const auto& message : messages) {
        testframes::Ipv4 ip;
        ip.identification = static_cast<std::uint16_t>(frames.size() + 1);
        frames.push_back({1700000000, static_cast<std::uint32_t>(frames.size() % 1000000),
                          testframes::Frame(ip, testframes::Udp(message.bytes))});
    }
    testpcap::WriteFrames(file, frames);
    return file.string();
}

class WriterFaults : public testing::TestWithParam<std::uint32_t> {
protected:
    static void SetUpTestSuite() { logFolder = LogWarningsToTempFolder(); }
    static void TearDownTestSuite() { std::filesystem::remove_all(logFolder); }
    void SetUp() override { folder = testlog::MakeTempFolder(); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // `count` writers from `first` on, each with one unreadable sample, then disposed.
    std::string Disposed(const std::string& name, std::uint32_t first, std::uint32_t count) const {
        std::vector<Message> messages;
        messages.reserve(count);
        for (std::uint32_t n = first; n < first + count; ++n) messages.push_back(WriterWithFaults(n, 1));
        return Write(folder / (name + ".pcap"), messages);
    }

    static inline std::filesystem::path logFolder;
    std::filesystem::path folder;
};

// 100,000 writers that each send one unreadable sample and are disposed: the engine keeps nothing of
// them once they are gone (it kept about 330 bytes per writer until it ended).
TEST_P(WriterFaults, OfDisposedWritersDoNotStayInMemory) {
    // Resident memory is the allocator's under a sanitizer: there only the counts are checked.
    constexpr bool kMeasured = !testsupport::UnderSanitizer();
    constexpr std::uint32_t kWriters = kMeasured ? 100000 : 5000;
    constexpr std::size_t kMiB = 1 << 20;
    const std::string warmUp = Disposed("warm-up", 0, kWriters / 5);
    const std::string many = Disposed("many", kWriters / 5, kWriters);
    // A hundred thousand first faults, each worth a line, would take most of the test's time.
    struct Quiet {
        Quiet() { boost::log::core::get()->set_logging_enabled(false); }
        ~Quiet() { boost::log::core::get()->set_logging_enabled(true); }
    } quiet;
    RunningEngine running(GetParam(), Velorin::ON_USER_DATA_JSON);
    // The pools, the workers' allocator arenas and the type's processor are there before memory is
    // measured.
    running.engine.DissectRecordingFile(warmUp, true);
    const std::size_t before = testsupport::StatusBytes("VmRSS");
    running.engine.DissectRecordingFile(many, true);
    const std::size_t after = testsupport::StatusBytes("VmRSS");
    EXPECT_EQ(running.listener.UserCount(), 0u);
    EXPECT_TRUE(running.engine.GetDiscoveredWritersInfo().empty());
    if (kMeasured) {
        // Kept until the engine ends, the tallies took about 33 MiB.
        EXPECT_LT(after, before + 8 * kMiB) << (after - std::min(after, before)) / 1024 << " KiB more";
    }
}

// Writers forgotten with faults only partly logged are counted together when the engine ends; a writer
// still known then is named with its own count. Each writer's first fault was logged once.
TEST_P(WriterFaults, AreCountedWhenTheEngineEndsWhetherTheWriterIsGoneOrNot) {
    const std::string recording =
        Write(folder / "faults.pcap", {WriterWithFaults(1, 3), WriterWithFaults(2, 2), WriterWithFaults(3, 1),
                                       WriterWithFaults(4, 5, true)});
    testlog::LogRecorder log;
    {
        RunningEngine running(GetParam(), Velorin::ON_USER_DATA_JSON);
        running.engine.DissectRecordingFile(recording, true);
        EXPECT_EQ(running.listener.UserCount(), 0u);
        EXPECT_EQ(log.Count(kUnreadable, Velorin::error), 4u);
        EXPECT_EQ(log.Count("could not be converted", Velorin::warning), 0u);
    }
    EXPECT_EQ(log.Count("6 samples from 3 writers no longer known could not be converted to a sample "
                        "(the first errors were logged)",
                        Velorin::warning),
              1u);
    EXPECT_EQ(log.Count("5 samples from Writer GUID 0x" + WriterGuid(4) +
                            " could not be converted to a sample (the first errors were logged)",
                        Velorin::warning),
              1u);
    EXPECT_EQ(log.Count("could not be converted", Velorin::warning), 2u);
    EXPECT_EQ(log.Count(kUnreadable, Velorin::error), 4u);
}

INSTANTIATE_TEST_SUITE_P(Threads, WriterFaults, testing::Values(1u, 4u),
                         [](const auto& param) { return "threads_" + std::to_string(param.param); });

}  // namespace
