/*
 * Drives XMLParser::ValidateXMLScheme with files from disk: the recorded type files and a valid
 * set must pass with no messages, and each invalid file must fail with every message prefixed by
 * the offending line. The second argument chooses the schema, and the last invalid row shows a
 * document with a dds root being refused at its root when 0 is passed. Further tests check that
 * messages do not carry over between calls or threads, that a long message is cut, that unreadable
 * input throws, and that schema setup can be repeated.
 */
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/PlainError.h"
#include "config/XMLParser.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSchemaData = fs::path(VT_TEST_DATA_DIR) / "schema";

// Joins the error lines without separators, only for display in failure output.
std::string Describe(const SchemaValidationResult& result) {
    std::string text;
    for (const auto& line : result.errorLines) {
        text += line;
    }
    return text;
}

TEST(SchemaValidation, RecordedTypeFilesAreValid) {
    // Counting guards against an empty or wrong folder, in which the loop would pass without
    // checking anything.
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(VT_FIXTURES_DIR) / "traffic" / "types")) {
        // Non-XML files in the folder are skipped.
        if (entry.path().extension() != ".xml") {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        const auto result = XMLParser::ValidateXMLScheme(entry.path(), 0);
        EXPECT_TRUE(result.valid) << Describe(result);
        EXPECT_THAT(result.errorLines, testing::IsEmpty());
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

struct ValidCase {
    const char* file;
    // Passed unchanged as the second argument of ValidateXMLScheme.
    int rootIsDds;
};

class ValidDocument : public testing::TestWithParam<ValidCase> {};

// The whole type notation, and QoS elements holding policies and attributes the schema does not list.
TEST_P(ValidDocument, PassesWithoutMessages) {
    const auto result = XMLParser::ValidateXMLScheme(kSchemaData / "valid" / GetParam().file, GetParam().rootIsDds);
    EXPECT_TRUE(result.valid) << Describe(result);
    EXPECT_THAT(result.errorLines, testing::IsEmpty());
}

// type_notation.xml is accepted under both values of the second argument.
INSTANTIATE_TEST_SUITE_P(Schemas, ValidDocument,
                         testing::Values(ValidCase{"type_notation.xml", 0}, ValidCase{"type_notation.xml", 1},
                                         ValidCase{"profiles_open_qos.xml", 1}));

struct InvalidCase {
    const char* file;
    int rootIsDds;
    // Every message must start with this line number; mentions is checked only in the first
    // message.
    int line;
    const char* mentions;
};

class InvalidDocument : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidDocument, IsRefusedWithTheOffendingLine) {
    const InvalidCase& c = GetParam();
    const auto result = XMLParser::ValidateXMLScheme(kSchemaData / "invalid" / c.file, c.rootIsDds);
    EXPECT_FALSE(result.valid);
    ASSERT_THAT(result.errorLines, testing::Not(testing::IsEmpty()));
    // The prefix must match exactly, including the spaces around the colon.
    const std::string prefix = "error at line " + std::to_string(c.line) + " : ";
    for (const auto& line : result.errorLines) {
        EXPECT_THAT(line, testing::StartsWith(prefix));
    }
    EXPECT_THAT(result.errorLines.front(), testing::HasSubstr(c.mentions));
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, InvalidDocument,
    testing::Values(InvalidCase{"misspelt_member_attribute.xml", 0, 6, "nonBasicTypname"},
                    InvalidCase{"unknown_struct_child.xml", 0, 5, "'field'"},
                    InvalidCase{"member_without_name.xml", 0, 4, "'name' is required"},
                    InvalidCase{"unknown_basic_type.xml", 0, 4, "'integer'"},
                    InvalidCase{"dds_types_misspelt_attribute.xml", 1, 8, "stringMaxLenght"},
                    InvalidCase{"dds_unknown_participant_child.xml", 1, 5, "'subscribr'"},
                    // A type file checked against the profiles schema's counterpart and vice versa.
                    InvalidCase{"dds_unknown_participant_child.xml", 0, 2, "'dds'"}),
    [](const testing::TestParamInfo<InvalidCase>& param) {
        // The same file appears in two rows, so the names add the flag, for example
        // dds_unknown_participant_child_root1 and dds_unknown_participant_child_root0.
        return fs::path(param.param.file).stem().string() + "_root" + std::to_string(param.param.rootIsDds);
    });

TEST(SchemaValidation, ValidDocumentAfterInvalidOneHasNoMessages) {
    // The invalid document is validated first, so that any message left over from it would show up
    // in the valid result.
    EXPECT_FALSE(XMLParser::ValidateXMLScheme(kSchemaData / "invalid" / "unknown_struct_child.xml", 0).valid);
    const auto result = XMLParser::ValidateXMLScheme(kSchemaData / "valid" / "type_notation.xml", 0);
    EXPECT_TRUE(result.valid);
    EXPECT_THAT(result.errorLines, testing::IsEmpty());
}

TEST(SchemaValidation, UnreadableDocumentRaises) {
    // A malformed file and a missing file raise the same runtime_error text, so the message cannot
    // tell them apart.
    for (const fs::path& path : {kSchemaData / "malformed.xml", kSchemaData / "no_such_file.xml"}) {
        EXPECT_THAT([&] { XMLParser::ValidateXMLScheme(path, 0); },
                    testing::ThrowsMessage<std::runtime_error>(
                        testing::StrEq("Error: Failed to parse XML document:" + path.string())));
    }
}

TEST(SchemaValidation, LongMessageIsCut) {
    const fs::path file = fs::path(testing::TempDir()) / "long_attribute.xml";
    // An attribute name of 3000 characters makes the message longer than the cap.
    const std::string attribute(3000, 'x');
    std::ofstream(file) << "<types>\n<struct name=\"S\" " << attribute << "=\"1\"/>\n</types>\n";
    const auto result = XMLParser::ValidateXMLScheme(file, 0);
    ASSERT_FALSE(result.valid);
    ASSERT_THAT(result.errorLines, testing::SizeIs(1));
    const std::string prefix = "error at line 2 : ";
    ASSERT_THAT(result.errorLines.front(), testing::StartsWith(prefix));
    // After the prefix exactly 2047 characters remain, although the attribute name alone has 3000.
    EXPECT_EQ(result.errorLines.front().size() - prefix.size(), 2047u);
    fs::remove(file);
}

// Engines may initialise on several threads at once: each validation must get its own document's messages.
TEST(SchemaValidation, ConcurrentValidationsKeepTheirOwnMessages) {
    const fs::path valid = kSchemaData / "valid" / "type_notation.xml";
    const fs::path invalid = kSchemaData / "invalid" / "misspelt_member_attribute.xml";
    std::vector<std::thread> threads;
    // Each thread writes only its own counter, and the counters are read only after every join.
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // The phase offset t makes different threads validate the valid and the invalid
                // file at the same moment.
                const bool pickValid = (i + static_cast<int>(t)) % 2 == 0;
                const auto result = XMLParser::ValidateXMLScheme(pickValid ? valid : invalid, 0);
                const bool expected = pickValid ? result.valid && result.errorLines.empty()
                                                : !result.valid && result.errorLines.size() == 1 &&
                                                      result.errorLines[0].rfind("error at line 6 : ", 0) == 0;
                mismatches[t] += expected ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_THAT(mismatches, testing::Each(0));
}

TEST(SchemaValidation, SchemasBuildOnce) {
    // A second call must not throw, so setup can be repeated.
    EXPECT_NO_THROW(XMLParser::InitSchemaValidators());
    EXPECT_NO_THROW(XMLParser::InitSchemaValidators());
}

}  // namespace
