// Recordings dissected at the same time in one engine share what they learn, but what one of them
// sees go (a participant or writer disposed or unregistered) stays known to another that still
// reads it: recordings of the same entities at once deliver as many samples per writer as each
// alone, and a recording dissected afterwards knows what they left alive.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "RecordingTestSupport.h"
#include "RtpsBuilder.h"
#include "passive/support/Frames.h"
#include "passive/support/PcapFiles.h"
#include "passive/support/RepeatedRecording.h"
#include "support/UnderSanitizer.h"

namespace {

using namespace recordingtest;
using namespace std::chrono_literals;

using PerWriter = std::map<std::string, std::size_t>;

// The factory is configured once per process; both suites log to one folder.
void LogWarningsOnce() {
    static const bool configured = (LogWarningsToTempFolder(), true);
    (void)configured;
}

PerWriter UserSamplesPerWriter(const CollectingListener& listener) {
    PerWriter counts;
    for (const json& sample : listener.User()) ++counts[WriterAndSequence(sample).first];
    return counts;
}

std::set<std::string> KnownWriters(const Velorin::Tessalink& engine) {
    std::set<std::string> guids;
    for (const auto& writer : engine.GetDiscoveredWritersInfo()) guids.insert(writer.GUID);
    return guids;
}

// The recording dissected `times` at once, each call blocking on a thread of its own.
void DissectAtOnce(Velorin::Tessalink& engine, const std::string& recording, std::uint32_t times) {
    std::vector<std::thread> calls;
    for (std::uint32_t i = 0; i < times; ++i)
        calls.emplace_back([&] { engine.DissectRecordingFile(recording, true); });
    for (auto& call : calls) call.join();
}

// A fixture, or a file of copies of it (the same participants and writers coming and going again
// and again, each copy ending with them leaving).
struct Source {
    const char* fixture;
    std::uint32_t copies;
};

class SameRecordingAtOnce
    : public testing::TestWithParam<std::tuple<Source, std::uint32_t /*at once*/, std::uint32_t /*threads*/>> {
protected:
    static void SetUpTestSuite() {
        LogWarningsOnce();
        folder = testlog::MakeTempFolder();
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    // The recording's file, written on first use.
    static std::string FileOf(const Source& recording) {
        if (recording.copies == 1) return Recording(recording.fixture);
        const auto file = folder / (std::string(recording.fixture) + "-x" + std::to_string(recording.copies) + ".pcap");
        if (!std::filesystem::exists(file)) {
            // Without the file header, which is written once.
            const auto copy = std::filesystem::file_size(Recording(recording.fixture)) - 24;
            const auto written = repeated_recording::Write({Recording(recording.fixture)}, file.string(),
                                                           copy * (recording.copies - 1) + 1);
            EXPECT_EQ(written, recording.copies);
        }
        return file.string();
    }

    static inline std::filesystem::path folder;
};

TEST_P(SameRecordingAtOnce, DeliversAsManySamplesPerWriterAsEachDissectionAlone) {
    const auto [recording, atOnce, threads] = GetParam();
    const std::string file = FileOf(recording);
    PerWriter alone;
    std::set<std::string> knownAlone;
    {
        RunningEngine running(threads);
        running.engine.DissectRecordingFile(file, true);
        alone = UserSamplesPerWriter(running.listener);
        knownAlone = KnownWriters(running.engine);
    }
    // Alone, the engine delivers every user DATA of the writers it learns, as tshark counts them
    // (RecordDissectionTest), copy after copy.
    ASSERT_FALSE(alone.empty());
    PerWriter expected = alone;
    for (auto& [writer, count] : expected) count *= atOnce;

    RunningEngine running(threads);
    DissectAtOnce(running.engine, file, atOnce);
    EXPECT_EQ(UserSamplesPerWriter(running.listener), expected);
    // What is left known is what one dissection alone leaves.
    EXPECT_EQ(KnownWriters(running.engine), knownAlone);
}

std::string NameOf(const testing::TestParamInfo<SameRecordingAtOnce::ParamType>& info) {
    const Source& source = std::get<0>(info.param);
    std::string name = std::string(source.fixture) + "_x" + std::to_string(source.copies) + "_" +
                       std::to_string(std::get<1>(info.param)) + "_at_once_threads_" +
                       std::to_string(std::get<2>(info.param));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Copies enough for the dissections to run side by side, not one after the other.
constexpr std::uint32_t kCopies = testsupport::UnderSanitizer() ? 8 : 32;

INSTANTIATE_TEST_SUITE_P(Fixtures, SameRecordingAtOnce,
                         testing::Combine(testing::Values(Source{"ddsperf-keyedseq", kCopies},
                                                          Source{"fastdds-basic", kCopies}),
                                          testing::Values(2u, 4u), testing::Values(1u, 4u)),
                         NameOf);

// Built recordings of one participant (domain 42) and its KeyedSeq writer.
class EntitySeenGone : public testing::TestWithParam<std::uint32_t> {
protected:
    static constexpr std::uint16_t kCyclone = 0x0110;
    static constexpr std::uint32_t kParticipantWriter = 0x000100C2;
    static constexpr std::uint32_t kPublications = 0x000003C2;
    static constexpr std::uint32_t kWriter = 0x00000B02;
    static constexpr std::uint32_t kLongSamples = 3000;
    static constexpr std::uint32_t kLaterSamples = 10;

    static void SetUpTestSuite() { LogWarningsOnce(); }
    void SetUp() override { folder = testlog::MakeTempFolder(); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Write(const std::string& name, const std::vector<rtpsbuild::Message>& messages) {
        std::vector<testpcap::Frame> frames;
        std::uint32_t second = 1700000000;
        for (const auto& message : messages) {
            testframes::Ipv4 ip;
            ip.identification = static_cast<std::uint16_t>(frames.size() + 1);
            frames.push_back({second++, 0, testframes::Frame(ip, testframes::Udp(message.bytes))});
        }
        const auto file = folder / (name + ".pcap");
        testpcap::WriteFrames(file, frames);
        return file.string();
    }
    std::vector<rtpsbuild::Message> Announcements() const {
        using rtpsbuild::ParameterList;
        return {rtpsbuild::Message(kCyclone, prefix)
                    .Data(kParticipantWriter, 1,
                          ParameterList().Add(0x000F, {42, 0, 0, 0}).Guid(0x0050, prefix, 0x1C1).Serialized())
                    .Data(kPublications, 1,
                          ParameterList().String(0x0005, "T").String(0x0007, "KeyedSeq").Guid(0x005A, prefix, kWriter)
                              .Serialized())};
    }
    std::vector<rtpsbuild::Message> Samples(std::uint32_t first, std::uint32_t count) const {
        std::vector<rtpsbuild::Message> messages;
        for (std::uint32_t n = first; n < first + count; ++n) {
            messages.push_back(rtpsbuild::Message(kCyclone, prefix).Data(kWriter, n, rtpsbuild::KeyedSeq(n, n % 4, {})));
        }
        return messages;
    }
    // The announcements, then samples 1 to kLongSamples; nobody leaves.
    std::string LongRecording() {
        auto messages = Announcements();
        const auto samples = Samples(1, kLongSamples);
        messages.insert(messages.end(), samples.begin(), samples.end());
        return Write("long", messages);
    }
    // Samples only, numbered after the long recording's.
    std::string LaterRecording() { return Write("later", Samples(kLongSamples + 1, kLaterSamples)); }

    const rtpsbuild::Bytes prefix = {0x01, 0x10, 0x5b, 0x5b, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07};
    const std::string writerGuid = "01105b5b00000001000000070000" "0b02";
    std::filesystem::path folder;
};

// The entity leaves in a short recording dissected while a long one reads the writer's samples: the
// long one delivers all of them. Once both have ended, the entity is forgotten, as if they had run
// one after the other: a later recording of the writer's samples yields none. A recording of the
// long one alone leaves the writer known to the later one.
TEST_P(EntitySeenGone, StaysKnownToTheRecordingStillReadingItUntilThatEnds) {
    using rtpsbuild::ParameterList;
    const rtpsbuild::Bytes gone = {0, 0, 0, 3};
    const struct {
        const char* name;
        rtpsbuild::Message leave;
    } cases[] = {
        {"the writer disposed",
         rtpsbuild::Message(kCyclone, prefix)
             .DataWithQos(kPublications, 2, ParameterList().Guid(0x0070, prefix, kWriter).Add(0x0071, gone).Closed())},
        {"the participant unregistered",
         rtpsbuild::Message(kCyclone, prefix)
             .DataWithQos(kParticipantWriter, 2, ParameterList().Guid(0x0070, prefix, 0x1C1).Add(0x0071, gone).Closed())},
    };
    const std::string longRecording = LongRecording();
    const std::string laterRecording = LaterRecording();
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto messages = Announcements();
        messages.push_back(each.leave);
        const std::string leaving = Write("leaving", messages);

        RunningEngine running(GetParam());
        std::thread longOne([&] { running.engine.DissectRecordingFile(longRecording, true); });
        // The other recording starts once the long one is under way.
        while (running.listener.UserCount() == 0) std::this_thread::sleep_for(100us);
        running.engine.DissectRecordingFile(leaving, true);
        longOne.join();
        EXPECT_EQ(UserSamplesPerWriter(running.listener), (PerWriter{{writerGuid, kLongSamples}}));
        EXPECT_TRUE(running.engine.GetDiscoveredWritersInfo().empty());

        running.engine.DissectRecordingFile(laterRecording, true);
        EXPECT_EQ(UserSamplesPerWriter(running.listener), (PerWriter{{writerGuid, kLongSamples}}));
    }
    RunningEngine running(GetParam());
    running.engine.DissectRecordingFile(longRecording, true);
    running.engine.DissectRecordingFile(laterRecording, true);
    EXPECT_EQ(UserSamplesPerWriter(running.listener), (PerWriter{{writerGuid, kLongSamples + kLaterSamples}}));
}

INSTANTIATE_TEST_SUITE_P(Threads, EntitySeenGone, testing::Values(1u, 4u),
                         [](const auto& param) { return "threads_" + std::to_string(param.param); });

}  // namespace
