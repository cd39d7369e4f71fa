/*
 * Checks XMLParser::InitFactoryConfigurationFromXML, which fills the logger settings of a
 * FactoryConfiguration from the factory fixture files. A refusal table covers missing and
 * corrupted files, a verbosity in the wrong case, sizes and counts out of range and log folders
 * that do not exist. The named tests cover folder arguments, files without a factory section,
 * stored values and what a failed read leaves in the record.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "XmlTestSupport.h"
#include "Velorin/FactoryConfiguration.h"
#include "config/XMLParser.h"

namespace fs = std::filesystem;
using Velorin::FactoryConfiguration;

namespace {

// Root of the factory fixtures, resolved from the build-supplied test data folder.
const fs::path kFactoryData = fs::path(VT_TEST_DATA_DIR) / "factory";

// Parses into a fresh record so each test starts from the constructed logger defaults; exceptions
// reach the caller unchanged.
FactoryConfiguration Read(const fs::path& path) {
    FactoryConfiguration configuration;
    XMLParser::InitFactoryConfigurationFromXML(path, configuration);
    return configuration;
}

struct RefusalCase {
    const char* file;
    Raised kind;
    const char* text;
};

class FactoryFileRefusal : public testing::TestWithParam<RefusalCase> {};

// Each fixture is resolved against kFactoryData and handed to Expand with its message, so rows use
// {path} and {folder} markers.
TEST_P(FactoryFileRefusal, RaisesItsMessage) {
    const fs::path file = kFactoryData / GetParam().file;
    ExpectRefusal([&] { Read(file); }, GetParam().kind, Expand(GetParam().text, file));
}

// Range failures here are std::out_of_range and end with the offending value after the dash, for
// example -7 for size_negative. The verbosity row shows that mixed-case Info is refused although
// INFO is listed. Unparsable numbers give the standard stol texts.
INSTANTIATE_TEST_SUITE_P(
    FactoryXml, FactoryFileRefusal,
    testing::Values(
        RefusalCase{"no_such_file.xml", Raised::Runtime, " directory / file {path} doesn't exist"},
        RefusalCase{"corrupted.xml", Raised::Runtime, " directory / file {path} is corrupted"},
        RefusalCase{"verbosity_mixed_case.xml", Raised::OutOfRange,
                    " Logger verbosity provided value is not valid Info. Valid values are = [FATAL, ERROR, WARNING, "
                    "INFO, DEBUG, TRACE]"},
        RefusalCase{"size_zero.xml", Raised::OutOfRange,
                    "logger max_file_size provided value is not in range [1,INT32_MAX] - 0"},
        RefusalCase{"size_negative.xml", Raised::OutOfRange,
                    "logger max_file_size provided value is not in range [1,INT32_MAX] - -7"},
        RefusalCase{"size_text.xml", Raised::InvalidArgument, "invalid stol argument"},
        RefusalCase{"files_zero.xml", Raised::OutOfRange,
                    "logger max_files provided value is not in range [1,INT32_MAX] - 0"},
        RefusalCase{"files_beyond_32_bits.xml", Raised::OutOfRange, "stol argument out of range"},
        RefusalCase{"path_missing.xml", Raised::Runtime, "provided logger path doesn't exist - {folder}/no_such_logs"},
        // a file name longer than any file system allows (256 bytes)
        RefusalCase{"path_component_too_long.xml", Raised::Runtime,
                    "provided logger path doesn't exist - {folder}/llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return fs::path(param.param.file).stem().string(); });

// kFactoryData holds no default file, so reading the folder fails with the appended default name.
TEST(FactoryXml, FolderWithoutDefaultFileNamesTheDefaultFile) {
    ExpectRefusal([&] { Read(kFactoryData); }, Raised::Runtime,
                  " directory / file " + (kFactoryData / "Velorin_Tessalink_Config.xml").string() + " doesn't exist");
}

// Without a factory section the logger keeps verbosity info, one file and the UINT32_MAX size, and
// only the path is set, to the fixture's folder.
TEST(FactoryXml, WithoutFactorySectionOnlyTheFolderChanges) {
    const auto logger = Read(kFactoryData / "no_factory_section.xml").loggerConfiguration;
    EXPECT_EQ(logger.verbosity, Velorin::info);
    EXPECT_EQ(logger.maxFiles, 1u);
    EXPECT_EQ(logger.maxFileSize, 4294967295u);
    EXPECT_EQ(logger.path, kFactoryData.string());
}

TEST(FactoryXml, ValuesAreStored) {
    const auto info = Read(kFactoryData / "info.xml").loggerConfiguration;
    EXPECT_EQ(info.verbosity, Velorin::info);
    EXPECT_EQ(info.maxFiles, 12u);  // " 12 files": leading blanks skipped, the number ends at the first non-digit

    // A relative path names a folder beside the file, which must exist; a folder path reads the default file.
    const fs::path folder = fs::path(testing::TempDir()) / "factory_full";
    fs::remove_all(folder);
    fs::create_directories(folder / "logs");
    fs::copy_file(kFactoryData / "full.xml", folder / "Velorin_Tessalink_Config.xml");
    // Reading the folder picks up the copied file under the default name.
    const auto full = Read(folder).loggerConfiguration;
    EXPECT_EQ(full.verbosity, Velorin::fatal);
    EXPECT_EQ(full.maxFileSize, 1048576u);
    EXPECT_EQ(full.maxFiles, 3u);
    EXPECT_EQ(full.path, (folder / "logs").string());
    fs::remove_all(folder);
}

// path_missing.xml fails its log-folder check; afterwards the path is still empty and verbosity
// still info, so the refused folder is never stored.
TEST(FactoryXml, FailureKeepsWhatWasReadBefore) {
    FactoryConfiguration configuration;
    EXPECT_THROW(XMLParser::InitFactoryConfigurationFromXML(kFactoryData / "path_missing.xml", configuration),
                 std::runtime_error);
    EXPECT_EQ(configuration.loggerConfiguration.path, "");
    EXPECT_EQ(configuration.loggerConfiguration.verbosity, Velorin::info);
}

}  // namespace
