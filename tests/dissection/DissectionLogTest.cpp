// Records the dissection writes into the engine log, read back from real log files.

#include <gtest/gtest.h>

#include "DissectionTestSupport.h"
#include "core/log/Logger.h"
#include "core/support/LogFiles.h"
#include "dissection/TypeIntrospection.h"

namespace {

// The fixture shares one engine logger across the whole suite at trace level, so every test can
// read the records its own actions cause.
class DissectionLog : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder lives on the heap for the whole suite, and Logger::Init runs once here, not
        // once per test.
        folder = new std::filesystem::path(testlog::MakeTempFolder());
        // The active log file is written in the working directory and moved to the log folder later.
        std::filesystem::current_path(*folder);
        Velorin::LoggerConfiguration configuration;
        configuration.verbosity = Velorin::trace;
        configuration.path = folder->string();
        Logger::Init(configuration);
    }
    // Flushes first so the files hold every record written so far; tests read the text before and
    // after an action and keep only the new suffix.
    static std::string Text() {
        Logger::Flush();
        return testlog::AllEngineLogText({*folder});
    }
    static inline std::filesystem::path* folder = nullptr;
};

class Delivered : public DissectedSample {
public:
    using DissectedSample::DissectedSample;
    // The smallest concrete DissectedSample: EngineSide returns a fixed 1.
    std::int32_t EngineSide() const override { return 1; }
};

TEST_F(DissectionLog, SampleRecordsAreReleasedInOrder) {
    const char* xml = R"(<types><struct name="S"><member name="x" type="int32"/></struct></types>)";
    auto config = MakeConfiguration();
    auto processor = MakeProcessor(TypeFromXml(xml, "S"), config);
    // The shared_ptr is the only owner, so reset below destroys the sample and its parts.
    auto sample = std::make_shared<Delivered>(MakeSample(*processor, config), nullptr, DissectedSample::kUserData);
    const std::string before = Text();
    sample.reset();
    const std::string after = Text().substr(before.size());
    const char* order[] = {"DissectedSample::~DissectedSample", "DDSSample::~DDSSample", "SampleMetadata::~SampleMetadata",
                           "DDSSampleInfo::~DDSSampleInfo", "Outputter::~Outputter"};
    std::size_t at = 0;
    for (const char* record : order) {
        // Each record is searched for from where the previous one was found, so a destructor
        // logged out of this order makes the test fail.
        const std::size_t found = after.find(record, at);
        ASSERT_NE(found, std::string::npos) << record;
        at = found;
    }
}

TEST_F(DissectionLog, BuiltinLayoutsAreNotReportedAsUndocumented) {
    const char* xml = R"(<types>
      <enum name="SampleStateKind"><enumerator name="A" value="1"/></enum>
      <struct name="SampleInfoStruct"><member name="s" type="nonBasic" nonBasicTypeName="SampleStateKind"/></struct>
      <struct name="MySampleInfoStructX"><member name="v" type="int32"/></struct>
      <struct name="User"><member name="u" type="int32"/></struct></types>)";
    const std::string before = Text();
    for (const char* name : {"SampleInfoStruct", "MySampleInfoStructX", "User"})
        MakeProcessor(TypeFromXml(xml, name), MakeConfiguration());
    const std::string text = Text().substr(before.size());
    // The built-in layout names raise no "not found" warnings, while MySampleInfoStructX and User
    // are each reported once, and MySampleInfoStructX's member is not reported on its own.
    EXPECT_EQ(testlog::Count(text, "SampleInfoStruct struct not found"), 0u);
    EXPECT_EQ(testlog::Count(text, "SampleStateKind.A not found in EnumsMetadataMap"), 0u);
    EXPECT_EQ(testlog::Count(text, "MySampleInfoStructX.v member not found"), 0u);
    EXPECT_EQ(testlog::Count(text, "MySampleInfoStructX struct not found in TypeFilesMetadataMap"), 1u);
    EXPECT_EQ(testlog::Count(text, "User.u member not found in TypeFilesMetadataMap"), 1u);
}

TEST_F(DissectionLog, DuplicateMapKeysAndMissingSequenceIndexes) {
    const char* xml = R"(<types><struct name="S"><member name="a" type="int32"/></struct></types>)";
    auto config = MakeConfiguration();
    auto processor = MakeProcessor(TypeFromXml(xml, "S"), config);
    DynamicDataDissector d(MakeSample(*processor, config), config);
    const std::string before = Text();
    d.WriteInt32(1);
    // Setting columnIndex back to 1 by hand makes the second write be reported as a duplicate key
    // under a.
    d.columnIndex = 1;
    d.WriteInt32(2);
    // No sequence has been entered, so setting an index finds an empty list and is logged.
    d.SetSequenceIndex(4);
    const std::string text = Text().substr(before.size());
    EXPECT_EQ(testlog::Count(text, "duplicate field names in MAP_PRINT under field : a\n"), 1u);
    EXPECT_EQ(testlog::Count(text, "m_sequenceIndexList it empty for index 4\n"), 1u);
}

// The caller's entry point writes the call's record; the introspection itself only reports problems.
TEST_F(DissectionLog, IntrospectionWritesNoCallRecordOfItsOwn) {
    const char* xml = R"(<types><struct name="S"><member name="x" type="int32"/></struct></types>)";
    const std::string before = Text();
    // The lookup lambda builds each type it is asked for from the same XML.
    IntrospectType("S", [&](const std::string& name) { return TypeFromXml(xml, name); }, MakeConfiguration());
    const std::string text = Text().substr(before.size());
    EXPECT_EQ(testlog::Count(text, "Velorin::Tessalink::IntrospectType\n"), 0u);
    // The warning carries no prefix: the text and the member's name only.
    EXPECT_EQ(testlog::Count(text, "] no xml metadata found for x\n"), 1u);
}

}  // namespace
