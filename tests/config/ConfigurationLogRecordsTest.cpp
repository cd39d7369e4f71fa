/*
 * Checks the exact text of the log records that the XML configuration readers and the DDS file
 * loader write. SetUpTestSuite creates one temporary folder for the whole suite, makes it the
 * working directory and configures the engine factory at trace verbosity. Each test then calls a
 * reader and uses Count to search all engine log text under that folder. The log is never cleared
 * between tests, so every expected count of 1 depends on no other test in the suite writing the
 * same record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Velorin/EngineConfiguration.h"
#include "Velorin/FactoryConfiguration.h"
#include "config/EngineDDSConfig.h"
#include "config/XMLParser.h"
#include "core/log/EngineFactory.h"
#include "core/support/LogFiles.h"

namespace fs = std::filesystem;

namespace {

// The root of the test fixture files, taken from the VT_TEST_DATA_DIR macro.
const fs::path kData = fs::path(VT_TEST_DATA_DIR);

// Records of the configuration readers, read back from a real engine log at verbosity trace.
class ConfigurationLogRecords : public testing::Test {
protected:
    // Runs once, before any test in the suite. The working directory is switched to the new folder
    // before the factory is configured, and Count later reads the logs from that same folder.
    static void SetUpTestSuite() {
        folder_ = testlog::MakeTempFolder();
        fs::current_path(folder_);
        Velorin::FactoryConfiguration configuration;
        configuration.loggerConfiguration.verbosity = Velorin::trace;
        EngineFactory::Instance().Configure(configuration);
    }

    static std::size_t Count(const std::string& record) {
        // The record is framed by "] " and "\n", so only a whole message body matches. For
        // example, "validating scheme of \"x\"" is not counted when it appears inside a longer
        // line.
        return testlog::Count(testlog::AllEngineLogText({folder_}), "] " + record + "\n");
    }

    // One folder is shared by every test and by Count, so records accumulate over the whole suite
    // run.
    static inline fs::path folder_;
};

TEST_F(ConfigurationLogRecords, ValidationNamesTheQuotedPath) {
    const fs::path valid = kData / "schema" / "valid" / "type_notation.xml";
    const fs::path invalid = kData / "schema" / "invalid" / "unknown_struct_child.xml";
    // The schema-invalid file does not throw; it only produces the "invalid" record. The
    // unparsable malformed.xml further down is expected to throw.
    XMLParser::ValidateXMLScheme(valid, 0);
    XMLParser::ValidateXMLScheme(invalid, 0);
    EXPECT_EQ(Count("validating scheme of \"" + valid.string() + "\""), 1u);
    EXPECT_EQ(Count("XML document is valid according to the XSD schema: \"" + valid.string() + "\""), 1u);
    EXPECT_EQ(Count("XML document is invalid according to the XSD schema: \"" + invalid.string() + "\""), 1u);

    const fs::path malformed = kData / "schema" / "malformed.xml";
    EXPECT_THROW(XMLParser::ValidateXMLScheme(malformed, 0), std::runtime_error);
    // Unlike the validation records, this record has no quotes around the path and no space after
    // the colon.
    EXPECT_EQ(Count("Error: Failed to parse XML document:" + malformed.string()), 1u);
}

TEST_F(ConfigurationLogRecords, EmptyEngineValuesAreLogged) {
    Velorin::EngineConfiguration configuration;
    // In this file each setting is present but empty. The loop expects each default record exactly
    // once, and `<< record` names the failing record.
    XMLParser::InitEngineConfigurationFromXML(kData / "engine" / "empty_values.xml", "", configuration);
    for (const char* record : {
             "no active_monitoring.domain_id provided. Using the default domain id according to participantDefinition "
             "file",
             "no active_monitoring.domainParticipantName provided. Using the first domainParticipantName according to "
             "participantDefinition file",
             "thread_pool_size is not defined in config file. Setting by default to 1",
             "receive_not_alive_samples is empty in config file. Setting by default to true",
             "No engine_output.boolean_format is defined. Setting by default to NUMERIC",
             "No engine_output.char_array_format is defined. Setting by default to BYTE",
             "No engine_output.byte_array_format is defined. Setting by default to ELEMENT",
             "No engine_output.enum_format is defined. Setting by default to VALUE",
             "No csv_output is defined. Disabled by default",
             "No json_output is defined. Disabled by default",
             "No map_output is defined. Disabled by default",
             "No IDE_output is defined. Disabled by default",
             "No parseROS2Constants is defined. Disabled by default",
             "blob_output_max_size is not defined in config file. Setting by default to 4294967295",
         }) {
        EXPECT_EQ(Count(record), 1u) << record;
    }
    // In this folder the setting is absent instead of empty, which gives the "is not defined"
    // wording. The fields_ordering record must not appear at all.
    XMLParser::InitEngineConfigurationFromXML(kData / "engine" / "folder_with_default", "", configuration);
    EXPECT_EQ(Count("receive_not_alive_samples is not defined in config file. Setting by default to true"), 1u);
    EXPECT_EQ(Count("No json_output.fields_ordering is defined. Setting by default to TYPE_BASED_ORDERING"), 0u);
}

TEST_F(ConfigurationLogRecords, MissingVerbosityIsLogged) {
    Velorin::FactoryConfiguration configuration;
    XMLParser::InitFactoryConfigurationFromXML(kData / "factory" / "no_factory_section.xml", configuration);
    EXPECT_EQ(
        Count("Cannot detect logger verbosity definition in xml configuration file. Setting to default value = 2"), 1u);
}

// Paths in the loader's records are wrapped in double quotes, and this helper builds that form.
std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

std::shared_ptr<EngineDDSConfig> DdsConfig(std::vector<fs::path> paths) {
    // Same arguments as MakeConfig in DdsConfigTestSupport.h with its defaults: type-introspection
    // mode, the given paths, -1, an empty participant name and false.
    return std::make_shared<EngineDDSConfig>(Velorin::EngineOperationMode::TYPE_INTROSPECTION, std::move(paths), -1, "",
                                             false);
}

TEST_F(ConfigurationLogRecords, ANestedLoadFailureIsLoggedForEveryIncludingFileInnermostFirst) {
    const fs::path folder = kData / "loading" / "nested_failure";
    // The load is expected to throw, and the test then checks what was logged on the way out.
    EXPECT_ANY_THROW(DdsConfig({folder})->LoadDDSConfigurationFiles());
    const std::string cause =
        "No type found for nonBasicType: Missing in file " + (folder / "z_bad_types.xml").string();
    const std::string middle =
        " (Might be due to files' load ordering/dependencies or non-DDS compliant XML. Skipping file). error: ";
    const std::string inner = "Error processing " + Quoted(folder / "z_bad_types.xml") + middle + cause;
    const std::string outer = "Error processing " + Quoted(folder / "system.xml") + middle + cause;
    EXPECT_EQ(Count(inner), 1u);
    EXPECT_EQ(Count(outer), 1u);
    const std::string log = testlog::AllEngineLogText({folder_});
    // The failure is logged once for z_bad_types.xml and once for the system.xml that includes it.
    // The inner record must come first, because the records are written innermost first as the
    // failure propagates outward.
    EXPECT_LT(log.find(inner), log.find(outer));
}

TEST_F(ConfigurationLogRecords, SkippedAndLoadedFilesAreLogged) {
    const fs::path mixed = kData / "loading" / "mixed";
    // plain.xml is reached twice, once through the folder walk and once directly. It is expected
    // to be logged as loaded once and as skipped once.
    DdsConfig({mixed, mixed / "plain.xml"})->LoadDDSConfigurationFiles();
    // The record begins with a space, so the log line reads "]  file" with two spaces.
    EXPECT_EQ(Count(" file " + Quoted(mixed / "engine.xml") +
                    " is not a OMG-DDS compatible file (should be document of kind <types> or <dds>). Skipping file"),
              1u);
    EXPECT_EQ(Count("Successfully loaded DDS xml configuration file: " + Quoted(mixed / "plain.xml")), 1u);
    EXPECT_EQ(Count("File " + Quoted(mixed / "plain.xml") + " already loaded by engine . Skipping file"), 1u);

    const fs::path realistic = kData / "realistic";
    DdsConfig({realistic})->LoadDDSConfigurationFiles();
    // There is no space between "Configuration" and the quoted path in this record.
    EXPECT_EQ(Count("Mapped DDS Domain Configuration" + Quoted(realistic / "participant.xml")), 1u);
    EXPECT_EQ(Count("TypeFilesMetadataExtractor::begin file " + Quoted(realistic / "common" / "units.xml") +
                    " already loaded"),
              1u);
    // Expects the writer, its topic and its type as they are mapped from the realistic participant
    // file.
    EXPECT_EQ(Count("Mapped writer #ControlPublisher::CommandWriter - ControlPublisher::CommandWriter to Topic name - "
                    "Commands with Type definition - Fleet::Telemetry::Command"),
              1u);
}

}  // namespace
