/*
 * Checks how XMLParser::InitEngineConfigurationFromXML fills an EngineConfiguration from the
 * engine fixture files under the test data folder. A refusal table pairs each broken fixture with
 * the exception kind and message it must raise. The named tests cover several cases: folder
 * arguments that resolve to the default file name, full and minimal files, empty values, keys the
 * selected mode does not read, and paths appended to a record that already holds some. Most tests
 * go through Read, which starts from a default-constructed record and passes "engine" as the
 * second argument. A few call the parser directly with an empty string and a preset record, to see
 * which fields parsing leaves alone.
 */
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "XmlTestSupport.h"
#include "Velorin/EngineConfiguration.h"
#include "config/XMLParser.h"

namespace fs = std::filesystem;
using Velorin::EngineConfiguration;
using Velorin::EngineOperationMode;

namespace {

// Root of the engine fixtures; VT_TEST_DATA_DIR is supplied by the build, and every fixture name
// in this test is resolved against this folder.
const fs::path kEngineData = fs::path(VT_TEST_DATA_DIR) / "engine";

// Parses one file or folder into a fresh default-constructed record and returns it; any exception
// the parser raises passes straight through to the caller, which is what ExpectRefusal relies on.
EngineConfiguration Read(const fs::path& path) {
    EngineConfiguration configuration;
    XMLParser::InitEngineConfigurationFromXML(path, "engine", configuration);
    return configuration;
}

// One row of the refusal table: a fixture name under kEngineData, the expected exception kind, and
// the expected message, which may carry {path} or {folder} markers.
struct RefusalCase {
    const char* file;
    Raised kind;
    const char* text;
};

class EngineFileRefusal : public testing::TestWithParam<RefusalCase> {};

// Expand receives each row's text together with the full fixture path, so rows can use markers
// instead of spelling out test-data locations.
TEST_P(EngineFileRefusal, RaisesItsMessage) {
    const fs::path file = kEngineData / GetParam().file;
    ExpectRefusal([&] { Read(file); }, GetParam().kind, Expand(GetParam().text, file));
}

// Shared by both mode fixtures that pass the presence check but fail the spelling check: a leading
// blank and lower case are both refused, so the value must match one of the listed names exactly.
const char* const kModeList =
    "engine operation_mode tag not in range. Supported value are - [ACTIVE_STATIC_MONITORING, "
    "ACTIVE_DYNAMIC_MONITORING, PASSIVE_DYNAMIC_MONITORING, RECORD_DISSECTION, MESSAGE_INJECTION, "
    "TYPE_INTROSPECTION, FULL_ACTIVE_STATIC] : {path}";

// Numeric values that cannot be parsed surface as std::invalid_argument or std::out_of_range
// carrying the standard library's stol texts and no path, while range and spelling checks raise
// runtime errors that name the file. Both an absent mode and an empty mode give the same "no
// operation_mode" text. The name generator uses each fixture's stem, so stems must stay unique,
// because gtest rejects duplicate parameter names.
INSTANTIATE_TEST_SUITE_P(
    EngineXml, EngineFileRefusal,
    testing::Values(
        RefusalCase{"no_such_file.xml", Raised::Runtime,
                    "XMLParser::InitEngineConfigurationFromXML . Directory / file {path} doesn't exist "},
        RefusalCase{"corrupted.xml", Raised::Runtime, "XMLParser::InitEngineConfigurationFromXML . {path} is  corrupted"},
        RefusalCase{"no_mode.xml", Raised::Runtime,
                    "no operation_mode definition found in xml configuration file : {path}"},
        RefusalCase{"empty_mode.xml", Raised::Runtime,
                    "no operation_mode definition found in xml configuration file : {path}"},
        RefusalCase{"mode_leading_blank.xml", Raised::Runtime, kModeList},
        RefusalCase{"mode_lower_case.xml", Raised::Runtime, kModeList},
        RefusalCase{"passive_without_nic.xml", Raised::Runtime,
                    "no monitored_nic_name definition found in xml configuration file : {path}"},
        RefusalCase{"domain_300.xml", Raised::Runtime, "provided active_monitoring.domain_id is not in range [0,255] {path}"},
        RefusalCase{"domain_minus_one.xml", Raised::Runtime,
                    "provided active_monitoring.domain_id is not in range [0,255] {path}"},
        RefusalCase{"domain_text.xml", Raised::InvalidArgument, "invalid stol argument"},
        RefusalCase{"threads_zero.xml", Raised::Runtime, "provided thread_pool_size is not in range [1,INT32_MAX] {path}"},
        RefusalCase{"threads_text.xml", Raised::InvalidArgument, "invalid stol argument"},
        RefusalCase{"threads_beyond_32_bits.xml", Raised::OutOfRange, "stol argument out of range"},
        RefusalCase{"not_alive_yes.xml", Raised::Runtime,
                    "Incorrect value inserted under receive_not_alive_samples. Supported values are - [true, false] "
                    "{path}"},
        RefusalCase{"boolean_format_bad.xml", Raised::Runtime,
                    "Incorrect value inserted under boolean_format. Supported value are - [STRING, NUMERIC] {path}"},
        RefusalCase{"char_array_format_bad.xml", Raised::Runtime,
                    "Incorrect value inserted under csv_output.char_array_format. Supported value are - [STRING, "
                    "BYTE] {path}"},
        RefusalCase{"byte_array_format_bad.xml", Raised::Runtime,
                    "Incorrect value inserted under byte_array_format. Supported value are - [ELEMENT, BUFFER] {path}"},
        RefusalCase{"enum_format_bad.xml", Raised::Runtime,
                    "Incorrect value inserted under enumOutputFormat. Supported value are - [VALUE, NAME, "
                    "VALUE_AND_NAME] {path}"},
        RefusalCase{"csv_switch_bad.xml", Raised::Runtime,
                    "Incorrect value inserted under csv_output. Supported value are - [TRUE, FALSE] {path}"},
        RefusalCase{"csv_missing_folder.xml", Raised::Runtime,
                    "error dissecting provided csv output path - {folder}/no_such_folder"},
        RefusalCase{"json_switch_bad.xml", Raised::Runtime,
                    "Incorrect value inserted under json_output. Supported value are - [TRUE, FALSE] {path}"},
        RefusalCase{"json_ordering_bad.xml", Raised::Runtime,
                    "Incorrect value inserted under json_output.fields_ordering. Supported value are - "
                    "[TYPE_BASED_ORDERING, STANDARDIZED_UNORDERED] {path}"},
        RefusalCase{"map_switch_bad.xml", Raised::Runtime,
                    "Incorrect value inserted under map_output. Supported value are - [TRUE, FALSE] {path}"},
        RefusalCase{"ide_switch_bad.xml", Raised::Runtime,
                    "Incorrect value inserted under IDE_output. Supported value are - [TRUE, FALSE] {path}"},
        RefusalCase{"ros2_switch_bad.xml", Raised::Runtime,
                    "Incorrect value inserted under parseROS2Constants. Supported value are - [TRUE, FALSE] {path}"},
        RefusalCase{"blob_minus_five.xml", Raised::Runtime,
                    "provided blob_output_max_size is not in range [-1,UINT32_MAX] {path}"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return fs::path(param.param.file).stem().string(); });

// A folder argument makes the parser look for the default file inside it; kEngineData itself holds
// no such file, so the missing-file message names the appended path rather than the folder.
TEST(EngineXml, FolderWithoutDefaultFileNamesTheDefaultFile) {
    const fs::path expected = kEngineData / "Velorin_Tessalink_Config.xml";
    ExpectRefusal([&] { Read(kEngineData); }, Raised::Runtime,
                  "XMLParser::InitEngineConfigurationFromXML . Directory / file " + expected.string() + " doesn't exist ");
}

// folder_with_default does hold the default file, and the path list shows that the folder of the
// file read is recorded as a DDS configuration path.
TEST(EngineXml, FolderReadsTheDefaultFile) {
    const EngineConfiguration configuration = Read(kEngineData / "folder_with_default");
    EXPECT_EQ(configuration.engineOperationMode, EngineOperationMode::RECORD_DISSECTION);
    EXPECT_EQ(configuration.threadPoolSize, 3u);
    EXPECT_THAT(configuration.ddsConfigurationFilesPath,
                testing::ElementsAre((kEngineData / "folder_with_default").string()));
}

// full.xml sets every key the active static mode reads.
TEST(EngineXml, EveryKeyIsRead) {
    const fs::path file = kEngineData / "full.xml";
    const EngineConfiguration c = Read(file);
    const std::string folder = kEngineData.string();
    EXPECT_EQ(c.engineOperationMode, EngineOperationMode::ACTIVE_STATIC_MONITORING);
    EXPECT_EQ(c.monitoredInterfaceName, "");  // read in passive dynamic monitoring only
    EXPECT_EQ(c.domainId, 42);
    EXPECT_EQ(c.domainParticipantName, "ParticipantLib::Monitor");
    // The expected order shows a relative entry resolved against the fixture's folder, an absolute
    // entry kept as written, and the fixture's own folder appended last.
    EXPECT_THAT(c.ddsConfigurationFilesPath, testing::ElementsAre(folder + "/types", "/opt/dds/qos.xml", folder));
    EXPECT_EQ(c.threadPoolSize, 4u);  // "4 threads": the number ends at the first non-digit
    EXPECT_FALSE(c.receiveNotAliveSamples);
    EXPECT_EQ(c.booleanOutputFormat, Velorin::BooleanFormat::STRING);
    EXPECT_EQ(c.charArrayOutputFormat, Velorin::CharArrayFormat::STRING);
    EXPECT_EQ(c.byteArrayOutputFormat, Velorin::ByteArrayFormat::BUFFER);
    EXPECT_EQ(c.enumOutputFormat, Velorin::EnumFormat::VALUE_AND_NAME);
    EXPECT_TRUE(c.enableCSVOutput);
    // The CSV path resolves to the fixture folder, which exists, so the folder check that refuses
    // csv_missing_folder passes here.
    EXPECT_EQ(c.CSVOutputPath, folder);
    EXPECT_TRUE(c.enableJsonOutput);
    EXPECT_EQ(c.jsonFieldsOrderingFormat, Velorin::JsonFieldsOrderingFormat::STANDARDIZED_UNORDERED);
    EXPECT_TRUE(c.enableMapOutput);
    EXPECT_FALSE(c.enableIDEOutput);
    EXPECT_TRUE(c.parseROS2Constants);
    EXPECT_EQ(c.blobOutputMaxSize, 100u);
}

// minimal.xml sets little more than the mode; every other field is compared with a
// default-constructed record, and the literal expectations pin two defaults: a blob limit of
// UINT32_MAX (4294967295) and domain id -1.
TEST(EngineXml, MissingKeysKeepTheDefaults) {
    const EngineConfiguration c = Read(kEngineData / "minimal.xml");
    const EngineConfiguration defaults;
    EXPECT_EQ(c.engineOperationMode, EngineOperationMode::TYPE_INTROSPECTION);
    EXPECT_THAT(c.ddsConfigurationFilesPath, testing::ElementsAre(kEngineData.string()));
    EXPECT_EQ(c.threadPoolSize, defaults.threadPoolSize);
    EXPECT_EQ(c.receiveNotAliveSamples, defaults.receiveNotAliveSamples);
    EXPECT_EQ(c.booleanOutputFormat, defaults.booleanOutputFormat);
    EXPECT_EQ(c.charArrayOutputFormat, defaults.charArrayOutputFormat);
    EXPECT_FALSE(c.enableJsonOutput);
    EXPECT_FALSE(c.enableMapOutput);
    EXPECT_EQ(c.blobOutputMaxSize, 4294967295u);
    EXPECT_EQ(c.domainId, -1);
}

// The record is preset before parsing to show what empty values do: domainId keeps its preset 7,
// while the participant name is overwritten with an empty string.
TEST(EngineXml, EmptyValuesKeepTheFieldsAndClearTheParticipant) {
    EngineConfiguration c;
    c.domainParticipantName = "L::P";
    c.domainId = 7;
    XMLParser::InitEngineConfigurationFromXML(kEngineData / "empty_values.xml", "", c);
    EXPECT_EQ(c.domainId, 7);
    EXPECT_EQ(c.domainParticipantName, "");
    EXPECT_THAT(c.ddsConfigurationFilesPath, testing::ElementsAre(kEngineData.string()));
    // Empty values still leave one thread, not-alive samples on and the UINT32_MAX blob limit.
    EXPECT_EQ(c.threadPoolSize, 1u);
    EXPECT_TRUE(c.receiveNotAliveSamples);
    EXPECT_EQ(c.blobOutputMaxSize, 4294967295u);
}

// Keys of other modes and of switched-off outputs are not read, so their bad values do not matter.
TEST(EngineXml, KeysOutsideTheModeAreNotRead) {
    // In MESSAGE_INJECTION none of the active-monitoring keys or the keys of switched-off outputs
    // is applied, so domain -1, empty names and CSV path, TYPE_BASED_ORDERING and the UINT32_MAX
    // blob limit all remain as constructed.
    const EngineConfiguration c = Read(kEngineData / "injection_ignores_active_keys.xml");
    EXPECT_EQ(c.engineOperationMode, EngineOperationMode::MESSAGE_INJECTION);
    EXPECT_EQ(c.domainId, -1);
    EXPECT_EQ(c.domainParticipantName, "");
    EXPECT_EQ(c.monitoredInterfaceName, "");
    EXPECT_FALSE(c.enableCSVOutput);
    EXPECT_EQ(c.CSVOutputPath, "");
    EXPECT_FALSE(c.enableJsonOutput);
    EXPECT_EQ(c.jsonFieldsOrderingFormat, Velorin::JsonFieldsOrderingFormat::TYPE_BASED_ORDERING);
    EXPECT_EQ(c.blobOutputMaxSize, 4294967295u);
}

// Parsing does not clear the list: the path already in the record stays first and the fixture's
// folder is appended after it.
TEST(EngineXml, PathsAreAppendedAfterTheRecordsOwn) {
    EngineConfiguration c;
    c.ddsConfigurationFilesPath = {"/already/there"};
    XMLParser::InitEngineConfigurationFromXML(kEngineData / "minimal.xml", "", c);
    EXPECT_THAT(c.ddsConfigurationFilesPath, testing::ElementsAre("/already/there", kEngineData.string()));
}

TEST(EngineXml, DefaultFileNameIsAppended) {
    // The folder tests above expect this same default file name when they are given a folder.
    EXPECT_EQ(XMLParser::AppendDefaultConfigurationFileName("/etc/vt"), fs::path("/etc/vt/Velorin_Tessalink_Config.xml"));
}

}  // namespace
