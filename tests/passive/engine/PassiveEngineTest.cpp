// The passive engine's own operations: recording checks, writers declared by the caller, blocking
// and non-blocking dissection of a large recording with termination in between, and the type
// introspection mode.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "RecordingTestSupport.h"
#include "passive/engine/WriterGuidText.h"
#include "passive/support/RepeatedRecording.h"
#include "support/UnderSanitizer.h"

namespace {

using namespace recordingtest;
using namespace std::chrono_literals;

// Fixture whose static members are shared by every test in the suite. SetUpTestSuite writes a temp
// folder and two repeated recordings once, and TearDownTestSuite deletes the folder. The copy
// counts kept here let a test check exact totals (copies * kPerCopy) or show that dissection was
// cut off early.
class PassiveEngineTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = LogWarningsToTempFolder();
        // 100 copies of the ddsperf recording for the blocking test (20 under a sanitizer, which makes each
        // sample three to six times dearer: the dissection lasts about as long), many more for termination.
        repeated = (folder / "repeated.pcap").string();
        // Write returns the number of copies it actually wrote, and the tests work from that
        // number, not from the requested size (100 * 37000 = 3,700,000 here). The smaller request
        // under a sanitizer keeps this test's run time about the same.
        copies = repeated_recording::Write({Recording("ddsperf-keyedseq")}, repeated,
                                           (testsupport::UnderSanitizer() ? 20 : 100) * 37000);
        large = (folder / "large.pcap").string();
        // This much larger target makes dissection run long enough that Shutdown or Terminate
        // always lands before the end of the recording.
        largeCopies = repeated_recording::Write({Recording("ddsperf-keyedseq")}, large, 60'000'000);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    // User samples per copy of the ddsperf recording.
    static constexpr std::size_t kPerCopy = 120;
    static inline std::filesystem::path folder;
    static inline std::string repeated;
    static inline std::uint64_t copies = 0;
    static inline std::string large;
    static inline std::uint64_t largeCopies = 0;
};

// Runs the call and returns what() of any std::exception it throws. Returns "(no failure)" when
// nothing is thrown, so EXPECT_EQ prints the actual message on a mismatch. Exceptions not derived
// from std::exception pass through.
std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(no failure)";
}

TEST_F(PassiveEngineTest, RefusesPathsThatAreNotPcapFiles) {
    const std::filesystem::path directory = folder / "directory.pcap";
    std::filesystem::create_directories(directory);
    // The file is a real pcap; only the extension is upper case. The expected " is not a pcap
    // file." shows that the extension check is case-sensitive.
    const std::filesystem::path capitals = folder / "capitals.PCAP";
    std::filesystem::copy_file(Recording("ddsperf-keyedseq"), capitals, std::filesystem::copy_options::overwrite_existing);
    const std::string prefix = "PassiveEngine::DissectRecordingFile Error : ";
    const struct {
        std::string path;
        std::string suffix;
    } cases[] = {
        {(folder / "missing.pcap").string(), " doesn't exist."},
        {directory.string(), " is not a file."},
        {capitals.string(), " is not a pcap file."},
    };
    // One engine handles all three paths: each refusal throws, leaves the engine usable, and
    // delivers no user sample.
    RunningEngine running(1);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        EXPECT_EQ(FailureOf([&] { running.engine.DissectRecordingFile(each.path, true); }),
                  prefix + each.path + each.suffix);
    }
    EXPECT_EQ(running.listener.UserCount(), 0u);
}

TEST(WriterGuidText, ReadsPairsOfDigitsIntoTheDatabaseKey) {
    // The first 24 digits are the 12-byte GUID prefix and the last 8 are the entity id. Both upper
    // and lower case are accepted.
    const RTPSGuidKey full = ParseWriterGuidText("0110C038a72424f7340a1eb000000b02");
    const std::uint8_t prefix[12] = {0x01, 0x10, 0xc0, 0x38, 0xa7, 0x24, 0x24, 0xf7, 0x34, 0x0a, 0x1e, 0xb0};
    std::uint32_t words[3];
    // Copying the bytes into words keeps the expectation in host byte order. The key stores the
    // entity id first, then the prefix words in reverse order.
    std::memcpy(words, prefix, sizeof words);
    EXPECT_EQ(full, (RTPSGuidKey{0x00000b02, words[2], words[1], words[0]}));
    // 30 digits leave the last byte zero; a last single digit is ignored.
    const RTPSGuidKey thirty = ParseWriterGuidText("0110c038a72424f7340a1eb000000b");
    EXPECT_EQ(thirty.entityId, 0x00000b00u);
    EXPECT_EQ(ParseWriterGuidText("0110c038a72424f7340a1eb000000b0"), thirty);
    // An empty string gives the default key rather than an error.
    EXPECT_EQ(ParseWriterGuidText(""), RTPSGuidKey{});
    // The three refused inputs are a leading "0x", the non-hex digit 'g', and 34 digits, one pair
    // too many.
    for (const std::string refused : {"0x0110c038a72424f7340a1eb000000b02", "0110c038a72424f7340a1eb000000bg2",
                                      "0110c038a72424f7340a1eb000000b0200"}) {
        SCOPED_TRACE(refused);
        // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees
        // std::invalid_argument.
        EXPECT_THROW(
            try { ParseWriterGuidText(refused); } catch (const std::invalid_argument& failure) {
                EXPECT_STREQ(failure.what(), "Invalid input string");
                throw;
            },
            std::invalid_argument);
    }
}

TEST_F(PassiveEngineTest, DeclaredWritersAreRecordedOrRefused) {
    RunningEngine running(1);
    Velorin::Tessalink& engine = running.engine;
    const std::string prefix = "Error adding Writer discovery data. Error = ";
    // A bad GUID, an empty GUID and an unknown type name each throw under the same prefix. None of
    // them leaves a writer behind.
    EXPECT_EQ(FailureOf([&] { engine.AddWriterDiscoveryData("0x0110c038a72424f7340a1eb000000b02", "T", "KeyedSeq"); }),
              prefix + "Invalid input string");
    EXPECT_EQ(FailureOf([&] { engine.AddWriterDiscoveryData("", "T", "KeyedSeq"); }),
              prefix + "Cannot find minimal required information (TopicName / TypeName / EntityID) in Data(w) "
                       "message. Ignoring entity.");
    EXPECT_NE(FailureOf([&] { engine.AddWriterDiscoveryData("0110c038a72424f7340a1eb000000b02", "T", "NoSuchType"); })
                  .find("Cannot find a matching TypeDefintion in DDS Type for TypeName = NoSuchType"),
              std::string::npos);
    EXPECT_TRUE(engine.GetDiscoveredWritersInfo().empty());

    // A valid upper-case GUID is accepted and reported back exactly as written.
    engine.AddWriterDiscoveryData("0110C038A72424F7340A1EB000000B02", "Declared", "KeyedSeq");
    const auto writers = engine.GetDiscoveredWritersInfo();
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(writers[0].GUID, "0110C038A72424F7340A1EB000000B02");
    EXPECT_EQ(writers[0].topicName, "Declared");
    EXPECT_EQ(writers[0].typeName, "KeyedSeq");

    // The recording's own Data(w) replaces the declared topic; the writer's samples all arrive.
    engine.DissectRecordingFile(Recording("ddsperf-keyedseq"), true);
    // All 120 user samples of one copy arrive, so the declared writer blocks none of them.
    EXPECT_EQ(running.listener.UserCount(), kPerCopy);
}

TEST_F(PassiveEngineTest, BlockingDissectionReturnsAfterEverySampleWasDelivered) {
    // A fresh engine is created for each thread count. The blocking call must return only after
    // every sample has arrived, for example 100 copies * 120 = 12,000.
    for (const std::uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        RunningEngine running(threads);
        running.engine.DissectRecordingFile(repeated, true);
        EXPECT_EQ(running.listener.UserCount(), copies * kPerCopy);
    }
}

TEST_F(PassiveEngineTest, ShutdownDuringALargeRecordingReturnsPromptly) {
    auto running = std::make_unique<RunningEngine>(2);
    // A non-blocking call returns at once. The poll that follows waits for the first sample, so
    // Shutdown comes in the middle of the recording.
    running->engine.DissectRecordingFile(large, false);
    while (running->listener.UserCount() == 0) std::this_thread::sleep_for(1ms);
    running->engine.Shutdown();
    // Shutdown did not wait for the recording's end.
    EXPECT_LT(running->listener.UserCount(), largeCopies * kPerCopy);
}

TEST_F(PassiveEngineTest, BlockingDissectionReturnsWhenTheEngineTerminates) {
    DirectEngine direct(1);
    // The blocking call runs on another thread so that this thread can call Terminate while it is
    // under way.
    auto blocking = std::async(std::launch::async, [&] { direct.engine->DissectRecordingFile(large, true); });
    while (direct.listener.UserCount() == 0) std::this_thread::sleep_for(1ms);
    direct.engine->Terminate();
    // The blocking call must return within 30 s of Terminate. get() then rethrows any exception
    // that the call threw.
    ASSERT_EQ(blocking.wait_for(30s), std::future_status::ready);
    blocking.get();
    EXPECT_LT(direct.listener.UserCount(), largeCopies * kPerCopy);
}

TEST_F(PassiveEngineTest, TypeIntrospectionAnswersForTheRecordingsTypes) {
    // The mode is switched before Init, and Run is needed before the type queries answer. Each of
    // the five listed types must be known and must have a non-empty structure.
    InstallPassiveEngine();
    Velorin::EngineConfiguration configuration = RecordingConfiguration(2);
    configuration.engineOperationMode = Velorin::EngineOperationMode::TYPE_INTROSPECTION;
    Velorin::Tessalink engine;
    engine.Init(configuration);
    engine.Run();
    std::set<std::string> names;
    for (const auto& type : engine.GetTypesBasicInfo()) names.insert(type.fullName);
    for (const char* type : {"KeyedSeq", "Rich::Primitives", "Rich::UnionHolder", "Basic::WideText", "Bulk::Blob"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(names.count(type));
        EXPECT_FALSE(engine.IntrospectType(type).structure.empty());
    }
    std::map<std::string, std::shared_ptr<Velorin::Element>> members;
    // The members are indexed by name so that the key flags and the kind of "baggage" can be
    // checked directly.
    for (const auto& element : engine.IntrospectType("KeyedSeq").structure) members.emplace(element->name, element);
    ASSERT_TRUE(members.count("seq") && members.count("keyval") && members.count("baggage"));
    EXPECT_FALSE(members["seq"]->isKey);
    EXPECT_TRUE(members["keyval"]->isKey);
    EXPECT_EQ(members["baggage"]->typeKind, Velorin::ElementTypeKind::SEQUENCE);
    engine.Shutdown();
}

}  // namespace
