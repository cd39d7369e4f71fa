/*
 * Checks InternalEngineConfiguration::Init, which validates a public EngineConfiguration and
 * copies it into the internal form. Valid builds a record that passes in the given mode. Each
 * refusal row applies one change to a copy of it and compares the runtime_error text that
 * InitError returns. The named tests cover several cases: adapter lookup, constructed defaults, a
 * full copy of every field, fields that depend on the mode, modes without outputs, empty path
 * lists, and a retried Init on the same object.
 */
#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Velorin/EngineConfiguration.h"
#include "config/InternalEngineConfiguration.h"
#include "passive/capture/PcapLibrary.h"

namespace fs = std::filesystem;
using Velorin::EngineConfiguration;
using Velorin::EngineOperationMode;

namespace {

// JSON output is switched on because Init refuses a record with no output in the monitoring and
// dissection modes; "lo" is only checked in passive dynamic monitoring, where it must name an
// available adapter.
EngineConfiguration Valid(EngineOperationMode mode) {
    EngineConfiguration c;
    c.engineOperationMode = mode;
    c.enableJsonOutput = true;
    c.monitoredInterfaceName = "lo";
    return c;
}

// Returns the runtime_error text, or an empty string when Init succeeds; any other exception type
// escapes and fails the test.
std::string InitError(const EngineConfiguration& c) {
    InternalEngineConfiguration internal;
    try {
        internal.Init(c);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// name becomes the gtest parameter name, change edits the valid active-static record, and text is
// the exact expected message.
struct RefusalCase {
    const char* name;
    std::function<void(EngineConfiguration&)> change;
    std::string text;
};

class InternalConfigurationRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(InternalConfigurationRefusal, RaisesItsMessage) {
    EngineConfiguration c = Valid(EngineOperationMode::ACTIVE_STATIC_MONITORING);
    GetParam().change(c);
    EXPECT_EQ(InitError(c), GetParam().text);
}

const std::string kIde = "IDE output is disabled for unbounded types. Use JSON or MAP output instead";
const std::string kCsv = "CSV output is disabled for unbounded types. Use JSON or MAP output instead";
const std::string kNoOutput = "Non of the engine's outputs are enabled. Enable Json/Map/IDE output.";
const std::string kDomain = "engineConfiguration.domainId is not in range [0, 255]";

// The mode is checked against [0, 6] and the message prints the raw signed value, so -1 appears as
// -1. threadPoolSize 2147483648 is one above INT32_MAX and refused although the field is unsigned.
// The CSV folder must exist even while CSV output is off, and a regular file is refused like a
// missing folder. With IDE and CSV both on, the IDE message is the one raised.
INSTANTIATE_TEST_SUITE_P(
    InternalConfiguration, InternalConfigurationRefusal,
    testing::Values(
        RefusalCase{"ModeBeyondEnumeration",
                    [](auto& c) { c.engineOperationMode = static_cast<EngineOperationMode>(7); },
                    "engineConfiguration.engineOperationMode is not in range [0, 6] - 7"},
        RefusalCase{"NegativeMode", [](auto& c) { c.engineOperationMode = static_cast<EngineOperationMode>(-1); },
                    "engineConfiguration.engineOperationMode is not in range [0, 6] - -1"},
        RefusalCase{"NoThreads", [](auto& c) { c.threadPoolSize = 0; },
                    "engineConfiguration.threadPoolSize is not in range [1,INT32_MAX] - 0"},
        RefusalCase{"ThreadsBeyondInt32", [](auto& c) { c.threadPoolSize = 2147483648u; },
                    "engineConfiguration.threadPoolSize is not in range [1,INT32_MAX] - 2147483648"},
        RefusalCase{"Domain256", [](auto& c) { c.domainId = 256; }, kDomain},
        RefusalCase{"DomainMinus2", [](auto& c) { c.domainId = -2; }, kDomain},
        RefusalCase{"DomainInt32Max", [](auto& c) { c.domainId = 2147483647; }, kDomain},
        RefusalCase{"CsvFolderMissingWithCsvOff", [](auto& c) { c.CSVOutputPath = "/no/such/folder"; },
                    "provided engineConfiguration.CSVOutputPath doesn't exist - /no/such/folder"},
        RefusalCase{"CsvFolderIsAFile", [](auto& c) { c.CSVOutputPath = VT_TEST_DATA_DIR "/engine/full.xml"; },
                    "provided engineConfiguration.CSVOutputPath doesn't exist - " VT_TEST_DATA_DIR "/engine/full.xml"},
        RefusalCase{"IdeBeforeCsv",
                    [](auto& c) {
                        c.enableIDEOutput = true;
                        c.enableCSVOutput = true;
                    },
                    kIde},
        RefusalCase{"Csv", [](auto& c) { c.enableCSVOutput = true; }, kCsv},
        RefusalCase{"NoOutputActiveStatic", [](auto& c) { c.enableJsonOutput = false; }, kNoOutput},
        RefusalCase{"NoOutputRecordDissection",
                    [](auto& c) {
                        c.engineOperationMode = EngineOperationMode::RECORD_DISSECTION;
                        c.enableJsonOutput = false;
                    },
                    kNoOutput},
        RefusalCase{"NoOutputPassive",
                    [](auto& c) {
                        c.engineOperationMode = EngineOperationMode::PASSIVE_DYNAMIC_MONITORING;
                        c.enableJsonOutput = false;
                    },
                    kNoOutput}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

// The expected text appends every adapter PcapLibrary reports, each followed by ", " including the
// last, so it is built here the same way instead of written out.
TEST(InternalConfiguration, UnknownAdapterListsTheAvailableOnes) {
    EngineConfiguration c = Valid(EngineOperationMode::PASSIVE_DYNAMIC_MONITORING);
    c.monitoredInterfaceName = "LO";  // compared exactly
    std::string expected = "Provided monitoredInterfaceName doesn't exists. Possible values are - ";
    for (const auto& adapter : PcapLibrary::AvailableAdapters()) {
        expected += adapter + ", ";
    }
    EXPECT_EQ(InitError(c), expected);
}

// Before Init the object starts in ACTIVE_DYNAMIC_MONITORING with numeric booleans, byte char
// arrays, no output kinds and no DDS configuration object.
TEST(InternalConfiguration, ConstructedDefaults) {
    const InternalEngineConfiguration internal;
    EXPECT_EQ(internal.engineOperationMode, EngineOperationMode::ACTIVE_DYNAMIC_MONITORING);
    EXPECT_EQ(internal.domainId, -1);
    EXPECT_EQ(internal.booleanOutputFormat, Velorin::BooleanFormat::NUMERIC);
    EXPECT_EQ(internal.charArrayOutputFormat, Velorin::CharArrayFormat::BYTE);
    EXPECT_EQ(internal.blobOutputMaxSize, 4294967295u);
    EXPECT_EQ(internal.outputKinds, 0u);
    EXPECT_EQ(internal.engineDDSConfig, nullptr);
}

// Uses the largest accepted values, INT32_MAX threads and domain 255, in FULL_ACTIVE_STATIC.
TEST(InternalConfiguration, ValidRecordIsCopied) {
    EngineConfiguration c = Valid(EngineOperationMode::FULL_ACTIVE_STATIC);
    c.threadPoolSize = 2147483647u;
    c.domainId = 255;
    c.domainParticipantName = "Lib::Participant";
    c.enableMapOutput = true;
    c.receiveNotAliveSamples = false;
    c.ddsConfigurationFilesPath = {"/a/types", "qos.xml"};
    c.CSVOutputPath = VT_TEST_DATA_DIR;
    c.enumOutputFormat = Velorin::EnumFormat::NAME;
    c.byteArrayOutputFormat = Velorin::ByteArrayFormat::BUFFER;
    c.booleanOutputFormat = Velorin::BooleanFormat::STRING;
    c.charArrayOutputFormat = Velorin::CharArrayFormat::STRING;
    c.jsonFieldsOrderingFormat = Velorin::JsonFieldsOrderingFormat::STANDARDIZED_UNORDERED;
    c.blobOutputMaxSize = 64;
    c.parseROS2Constants = true;
    InternalEngineConfiguration internal;
    internal.Init(c);
    EXPECT_EQ(internal.operationModeName, "FULL_ACTIVE_STATIC");
    EXPECT_EQ(internal.threadPoolSize, 2147483647u);
    EXPECT_EQ(internal.domainId, 255);
    EXPECT_EQ(internal.domainParticipantName, "Lib::Participant");
    EXPECT_EQ(internal.monitoredInterfaceName, "");  // copied in passive dynamic monitoring only
    // JSON plus map output gives 12; JSON alone gives 8 in EmptyListsUseTheCurrentFolder, so map
    // output adds 4.
    EXPECT_EQ(internal.outputKinds, 12u);
    // With not-alive samples off the value is 1, against 3 in ModesWithoutOutputs where the
    // default is kept.
    EXPECT_EQ(internal.receivedSampleKinds, 1u);
    EXPECT_THAT(internal.ddsConfigurationPaths, testing::ElementsAre(fs::path("/a/types"), fs::path("qos.xml")));
    EXPECT_EQ(internal.csvOutputDirectory, fs::path(VT_TEST_DATA_DIR));
    EXPECT_EQ(internal.enumOutputFormat, Velorin::EnumFormat::NAME);
    EXPECT_EQ(internal.byteArrayOutputFormat, Velorin::ByteArrayFormat::BUFFER);
    EXPECT_EQ(internal.booleanOutputFormat, Velorin::BooleanFormat::STRING);
    EXPECT_EQ(internal.charArrayOutputFormat, Velorin::CharArrayFormat::STRING);
    EXPECT_EQ(internal.jsonFieldsOrderingFormat, Velorin::JsonFieldsOrderingFormat::STANDARDIZED_UNORDERED);
    EXPECT_EQ(internal.blobOutputMaxSize, 64u);
    EXPECT_TRUE(internal.parseROS2Constants);
    EXPECT_EQ(internal.octetInputFormat, 0);
}

// -1 is accepted next to the range ends 0 and 255 even though the refusal message names [0, 255].
TEST(InternalConfiguration, DomainEdgesInActiveModes) {
    for (const std::int32_t domain : {-1, 0, 255}) {
        EngineConfiguration c = Valid(EngineOperationMode::ACTIVE_DYNAMIC_MONITORING);
        c.domainId = domain;
        InternalEngineConfiguration internal;
        internal.Init(c);
        EXPECT_EQ(internal.domainId, domain);
    }
}

// In these three modes domain 1000 is not refused; Init writes -1 and an empty participant name
// instead, and copies the interface name only in passive dynamic monitoring.
TEST(InternalConfiguration, PassiveModesIgnoreDomainAndParticipant) {
    for (const auto mode : {EngineOperationMode::PASSIVE_DYNAMIC_MONITORING, EngineOperationMode::RECORD_DISSECTION,
                            EngineOperationMode::TYPE_INTROSPECTION}) {
        EngineConfiguration c = Valid(mode);
        c.domainId = 1000;
        c.domainParticipantName = "L::P";
        InternalEngineConfiguration internal;
        internal.Init(c);
        EXPECT_EQ(internal.domainId, -1);
        EXPECT_EQ(internal.domainParticipantName, "");
        EXPECT_EQ(internal.monitoredInterfaceName,
                  mode == EngineOperationMode::PASSIVE_DYNAMIC_MONITORING ? "lo" : "");
    }
}

// Injection and introspection accept a record with every output off, leaving outputKinds at 0.
TEST(InternalConfiguration, ModesWithoutOutputs) {
    for (const auto mode : {EngineOperationMode::MESSAGE_INJECTION, EngineOperationMode::TYPE_INTROSPECTION}) {
        EngineConfiguration c = Valid(mode);
        c.enableJsonOutput = false;
        InternalEngineConfiguration internal;
        internal.Init(c);
        EXPECT_EQ(internal.outputKinds, 0u);
        EXPECT_EQ(internal.receivedSampleKinds, 3u);
    }
}

// Empty DDS path list and CSV path both become the process's current directory, so the
// expectations follow wherever the test runs.
TEST(InternalConfiguration, EmptyListsUseTheCurrentFolder) {
    InternalEngineConfiguration internal;
    internal.Init(Valid(EngineOperationMode::ACTIVE_STATIC_MONITORING));
    EXPECT_THAT(internal.ddsConfigurationPaths, testing::ElementsAre(fs::current_path()));
    EXPECT_EQ(internal.csvOutputDirectory, fs::current_path());
    EXPECT_EQ(internal.outputKinds, 8u);
}

// The first Init fails at the IDE check after threadPoolSize was already written; the second Init
// on the same object must not list /a twice.
TEST(InternalConfiguration, RetriedInitListsEachPathOnce) {
    EngineConfiguration c = Valid(EngineOperationMode::ACTIVE_STATIC_MONITORING);
    c.ddsConfigurationFilesPath = {"/a"};
    c.enableIDEOutput = true;
    InternalEngineConfiguration internal;
    EXPECT_THROW(internal.Init(c), std::runtime_error);
    EXPECT_EQ(internal.threadPoolSize, 1u);  // fields before the failing check stay written
    c.enableIDEOutput = false;
    internal.Init(c);
    EXPECT_THAT(internal.ddsConfigurationPaths, testing::ElementsAre(fs::path("/a")));
}

}  // namespace
