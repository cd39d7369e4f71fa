// Finding and loading the configured DDS XML files; type lookup; the built-in types.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "DdsConfigTestSupport.h"
#include "config/PlainError.h"
#include "middleware/provider/BuiltinTypes.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// The root of the fixture folders used by the refusal and loading tests.
const fs::path kLoadingData = kConfigData / "loading";

// A row is a folder under kLoadingData plus the exact text that loading it must raise. name
// becomes the test's suffix.
struct RefusalCase {
    const char* name;
    const char* folder;
    const char* message;  // {dir} is the case's folder; a trailing "*" asks only for this start
};

class LoadingRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(LoadingRefusal, RaisesItsOwnText) {
    const fs::path folder = kLoadingData / GetParam().folder;
    std::string expected = GetParam().message;
    // Every "{dir}" (5 characters) is replaced by the case folder, and the search restarts from
    // the beginning after each replacement. For example, the MissingInclude text ends up holding
    // the folder twice.
    for (auto at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}")) {
        expected.replace(at, 5, folder.string());
    }
    const auto config = MakeConfig({folder});
    // FailureOf returns what() of the exception, or records a test failure if nothing is thrown.
    const std::string raised = FailureOf([&] { config->LoadDDSConfigurationFiles(); });
    if (!expected.empty() && expected.back() == '*') {
        EXPECT_THAT(raised, StartsWith(expected.substr(0, expected.size() - 1)));
    } else {
        EXPECT_EQ(raised, expected);
    }
}

// Each row runs as Messages/LoadingRefusal.RaisesItsOwnText/<name>, with the name taken from the
// row.
INSTANTIATE_TEST_SUITE_P(
    Messages, LoadingRefusal,
    testing::Values(
        RefusalCase{"MissingPath", "absent", "Path {dir} Doesn't exist."},
        RefusalCase{"NotAnXmlFile", "not_xml", "File {dir}/notes.txt is not an XML file"},
        RefusalCase{"CapitalExtension", "capital_extension", "File {dir}/types.XML is not an XML file"},
        RefusalCase{"Corrupted", "corrupted", "File {dir}/broken.xml is corrupted."},
        RefusalCase{"SchemaRefused", "schema_refused", "Errors in xml file {dir}/types.xml : error at line 4 : *"},
        RefusalCase{"MissingInclude", "missing_include",
                    "DDS type file: {dir}/absent.xml from file {dir}/system.xml doesn't exist"},
        RefusalCase{"SecondParticipantFile", "two_participants",
                    "Cannot load more than two <dds> domain participant configuration files - {dir}/b_second.xml"},
        RefusalCase{"NestedFailure", "nested_failure",
                    "No type found for nonBasicType: Missing in file {dir}/z_bad_types.xml"},
        RefusalCase{"ProviderRefusesTypes", "provider_refuses",
                    "Error loading Type files : <include file=\"{dir}/types.xml\"/> to engine. Error: *"}),
    [](const testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

// A failure inside a file raises PlainError, and a path that does not exist raises runtime_error.
// /dev/null exists but is neither a regular file nor a directory, so it gets its own text.
TEST(DdsConfigurationLoading, AFileFailureIsRaisedAsAPlainErrorAndAPathFailureAsARuntimeError) {
    EXPECT_THROW(MakeConfig({kLoadingData / "corrupted"})->LoadDDSConfigurationFiles(), PlainError);
    EXPECT_THROW(MakeConfig({kLoadingData / "absent"})->LoadDDSConfigurationFiles(), std::runtime_error);
    EXPECT_EQ(FailureOf([] { MakeConfig({"/dev/null"})->LoadDDSConfigurationFiles(); }),
              "Path /dev/null is not a file or directory");
}

// Expects two type files in the mixed folder, with only_types.xml first because it sorts before
// plain.xml. Nothing from the foreign document reaches the URL profiles or the known profile
// names.
TEST(DdsConfigurationLoading, ForeignDocumentsArePassedOverAndDdsDocumentsOfTypesAreTypeFiles) {
    const auto config = LoadConfig({kLoadingData / "mixed"});
    const fs::path onlyTypes = kLoadingData / "mixed" / "only_types.xml";
    ASSERT_EQ(config->typeFiles.size(), 2u);
    EXPECT_EQ(config->typeFiles[0].filePath, onlyTypes);
    EXPECT_THAT(config->typeFilesIncludeText, HasSubstr(onlyTypes.string()));
    EXPECT_TRUE(config->mainQosProvider->GetPolicy().urlProfiles.empty());
    EXPECT_FALSE(config->knownQosProfiles.contains("Ignored::P"));
    EXPECT_NO_THROW(config->GetDynamicType("OnlyTypes"));
    EXPECT_NO_THROW(config->GetDynamicType("Plain"));
}

// With no paths, the provider is still created from a single string profile holding empty types.
// The user, environment and resource profiles are all ignored, and no participant file or domain
// info is set.
TEST(DdsConfigurationLoading, AnEmptyListLoadsOnlyTheEmptyTypeText) {
    const auto config = LoadConfig({});
    const mw::ProfilePolicy policy = config->mainQosProvider->GetPolicy();
    EXPECT_THAT(policy.stringProfiles, ElementsAre("<dds><types></types></dds>"));
    EXPECT_TRUE(policy.urlProfiles.empty());
    EXPECT_TRUE(policy.ignoreUserProfile && policy.ignoreEnvironmentProfile && policy.ignoreResourceProfile);
    EXPECT_FALSE(config->participantFileLoaded);
    EXPECT_EQ(config->domainInfo, nullptr);
}

// Before any load, a new record knows only the 42 built-in profile names and has no providers yet.
TEST(DdsConfigurationLoading, ANewRecordKnowsTheBuiltinProfilesOnly) {
    const auto config = MakeConfig({});
    EXPECT_EQ(config->knownQosProfiles.size(), 42u);
    for (const auto& name : config->knownQosProfiles) EXPECT_THAT(name, StartsWith("BuiltinQosLib::"));
    EXPECT_TRUE(config->knownQosProfiles.contains("BuiltinQosLib::Generic.KeepLastReliable.LargeData.FastFlow"));
    EXPECT_EQ(config->mainQosProvider, nullptr);
    EXPECT_EQ(config->internalQosProvider, nullptr);
}

// Loading of files written into a temporary folder.
class Loading : public testing::Test {
protected:
    // Builds a types document with one struct holding an int32 member. extra is placed before the
    // struct so that an include comes first.
    static std::string Types(const std::string& name, const std::string& extra = "") {
        return "<types>" + extra + "<struct name=\"" + name + "\"><member name=\"x\" type=\"int32\"/></struct></types>";
    }
    TempFolder folder_;
};

// The folder's entries sort as a, b.xml, c.xml, and inside a as inner, z.xml. The walk goes into
// each subfolder when its name comes up, which gives the expected order Y, Z, B, C.
TEST_F(Loading, FoldersAreWalkedDepthFirstInNameOrder) {
    folder_.Write("b.xml", Types("B", "<include file=\"a/z.xml\"/>"));  // relies on a/z.xml loaded before it
    folder_.Write("a/z.xml", Types("Z"));
    folder_.Write("a/inner/y.xml", Types("Y"));
    folder_.Write("c.xml", Types("C"));
    const auto config = LoadConfig({folder_.Path()});
    std::vector<std::string> order;
    for (const auto& info : config->typesBasicInfo) order.push_back(info.fullName);
    EXPECT_THAT(order, ElementsAre("Y", "Z", "B", "C"));
}

// types.xml is reached four ways: by the folder walk, directly, through "./", and through the
// include in z_system.xml. It must still give one type file, one include and one type.
TEST_F(Loading, ATypeFileReachedTwiceIsLoadedOnce) {
    const fs::path types = folder_.Write("types.xml", Types("T"));
    folder_.Write("z_system.xml", "<dds><types><include file=\"types.xml\"/></types><qos_library name=\"L\"/></dds>");
    const auto config = LoadConfig({folder_.Path(), types, folder_.Path() / "." / "types.xml"});
    ASSERT_EQ(config->typeFiles.size(), 1u);
    EXPECT_EQ(config->typeFilesIncludeText, "<include file=\"" + types.string() + "\"/>");
    EXPECT_EQ(config->typesBasicInfo.size(), 1u);
}

TEST_F(Loading, AlreadyLoadedMeansTheSameFileNotAPathThatStartsTheSame) {
    // The files are named so that one path is a leading string of another. Only a comparison of
    // whole paths keeps a.xml from counting as already loaded.
    folder_.Write("a.xml.xml", Types("Longer"));
    folder_.Write("b/a.xml", Types("Other"));
    const fs::path shorter = folder_.Write("a.xml", Types("Shorter"));
    // a.xml.xml is loaded first; a.xml is a leading part of its path and still a file of its own.
    const auto config = LoadConfig({folder_.Path() / "a.xml.xml", shorter});
    EXPECT_EQ(config->typeFiles.size(), 2u);
    EXPECT_NO_THROW(config->GetDynamicType("Longer"));
    EXPECT_NO_THROW(config->GetDynamicType("Shorter"));
}

TEST_F(Loading, FileNamesAreEscapedInTheGeneratedTypeText) {
    // The file name holds &, quotes and angle brackets. They must appear as entities in the
    // generated include text, or that text would not parse. The name sorts before plain.xml, so
    // this file is the first type file.
    const fs::path odd = folder_.Write("a&b \"quoted\" <x>.xml", Types("Odd"));
    folder_.Write("plain.xml", Types("Plain"));
    const auto config = LoadConfig({folder_.Path()});
    EXPECT_THAT(config->typeFilesIncludeText, HasSubstr("a&amp;b &quot;quoted&quot; &lt;x&gt;.xml"));
    EXPECT_NO_THROW(config->GetDynamicType("Odd"));
    EXPECT_NO_THROW(config->GetDynamicType("Plain"));
    EXPECT_EQ(config->typeFiles.front().filePath, odd);
}

TEST_F(Loading, TheWorkingDirectoryIsNeitherChangedNorUsedAfterTheStart) {
    folder_.Write("cfg/sub/uses.xml", Types("Uses", "<include file=\"shared.xml\"/>"));
    folder_.Write("cfg/shared.xml", Types("Shared"));
    folder_.Write("cfg/sub/system.xml",
                  "<dds><types><include file=\"shared.xml\"/></types><qos_library name=\"L\"/></dds>");
    // The original working directory is restored before the ASSERT below. A failed ASSERT returns
    // from the test early, and the process would otherwise be left inside a folder that TempFolder
    // removes.
    const fs::path before = fs::current_path();
    fs::current_path(folder_.Path());
    std::shared_ptr<EngineDDSConfig> config;
    // A relative entry resolves against the directory at the start; includes against the configured folder,
    // also for files in its sub-folders.
    EXPECT_NO_THROW(config = LoadConfig({"cfg"}));
    // The working directory is checked both after a successful load and after a failed one.
    EXPECT_EQ(fs::current_path(), folder_.Path());
    EXPECT_THAT(FailureOf([] { LoadConfig({"cfg/missing"}); }), HasSubstr("cfg/missing Doesn't exist."));
    EXPECT_EQ(fs::current_path(), folder_.Path());
    fs::current_path(before);
    ASSERT_NE(config, nullptr);
    EXPECT_NO_THROW(config->GetDynamicType("Uses"));
    // The recorded base folder is absolute, even though the configured entry was the relative
    // "cfg".
    EXPECT_EQ(config->typeFiles.front().baseFolder, folder_.Path() / "cfg");
}

TEST_F(Loading, EachConfiguredPathKeepsItsOwnFolderForIncludes) {
    folder_.Write("one/common.xml", Types("One"));
    folder_.Write("one/sub/a.xml", Types("A", "<include file=\"common.xml\"/>"));
    folder_.Write("one/sub/system.xml",
                  "<dds><types><include file=\"common.xml\"/></types><qos_library name=\"L1\"/></dds>");
    folder_.Write("two/common.xml", Types("Two"));
    folder_.Write("two/sub/b.xml", Types("B", "<include file=\"common.xml\"/>"));
    folder_.Write("two/sub/system.xml",
                  "<dds><types><include file=\"common.xml\"/></types><qos_library name=\"L2\"/></dds>");
    // A single file keeps its own folder, three/sub, for its includes.
    const fs::path file = folder_.Write("three/sub/c.xml", Types("C", "<include file=\"d.xml\"/>"));
    folder_.Write("three/sub/d.xml", Types("D"));
    // Rebuilding after each path must not resolve the earlier files' includes against the later folders.
    const auto config = LoadConfig({folder_.Path() / "one", folder_.Path() / "two", file});
    for (const char* name : {"One", "A", "Two", "B", "C", "D"}) EXPECT_NO_THROW(config->GetDynamicType(name)) << name;
    // Only the two system.xml files are <dds> documents, so they are the only URL profiles.
    EXPECT_EQ(config->mainQosProvider->GetPolicy().urlProfiles.size(), 2u);
}

// inner.xml is reached through outer's include, so it is listed before outer. That lets O::P take
// Inner::P as its base. Configuring inner twice processes it twice, which defines Inner::P twice
// and raises the duplicate-profile error, whereas a type file reached twice is loaded once.
TEST_F(Loading, DdsFilesReachedThroughIncludesComeFirstAndADdsFileReachedTwiceIsProcessedTwice) {
    const fs::path inner = folder_.Write("inner.xml",
                                         "<dds><qos_library name=\"Inner\"><qos_profile name=\"P\"/></qos_library>"
                                         "<types><struct name=\"X\"/></types><qos_library name=\"More\"/></dds>");
    const fs::path outer = folder_.Write("outer.xml",
                                         "<dds><types><include file=\"inner.xml\"/></types><qos_library name=\"O\">"
                                         "<qos_profile name=\"P\" base_name=\"Inner::P\"/></qos_library></dds>");
    const auto config = MakeConfig({outer});
    config->LoadDDSConfigurationFiles();
    EXPECT_THAT(config->mainQosProvider->GetPolicy().urlProfiles, ElementsAre(inner.string(), outer.string()));
    EXPECT_TRUE(config->knownQosProfiles.contains("O::P"));
    const auto twice = MakeConfig({inner, inner});
    EXPECT_EQ(FailureOf([&] { twice->LoadDDSConfigurationFiles(); }),
              "Duplicate qos profiles definitions were found for - Inner::P");
}

TEST_F(Loading, ConcurrentLoadsGiveTheSameResult) {
    for (int i = 0; i < 8; ++i) folder_.Write("t" + std::to_string(i) + ".xml", Types("T" + std::to_string(i)));
    // The vector is sized before the threads start. Each lambda holds a reference to one element,
    // and growing the vector would leave those references dangling.
    std::vector<std::shared_ptr<EngineDDSConfig>> configs(4);
    std::vector<std::thread> threads;
    for (auto& config : configs) {
        // Each thread writes only its own element, so no lock is needed. After join, every config
        // must have the same include text and eight types.
        threads.emplace_back([&config, this] { config = LoadConfig({folder_.Path()}); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& config : configs) {
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(config->typeFilesIncludeText, configs.front()->typeFilesIncludeText);
        EXPECT_EQ(config->typesBasicInfo.size(), 8u);
    }
}

// The user's file defines two names that the built-in types also use.
TEST(GetDynamicType, BuiltinNamesComeFromTheBuiltinTypes) {
    TempFolder folder;
    folder.Write("user.xml", R"(<types>
  <struct name="SampleInfoStruct"><member name="mine" type="int32"/></struct>
  <struct name="IPHeaderStruct"><member name="mine" type="int32"/></struct>
</types>)");
    const auto config = LoadConfig({folder.Path()});
    // The built-in types are loaded after the user's files. The lookups below expect the built-in
    // SampleInfoStruct, with 24 members starting at sample_state, to be the one returned.
    config->LoadInternalTypes();
    const auto builtin = config->GetDynamicType("SampleInfoStruct");
    ASSERT_EQ(builtin->Members().size(), 24u);
    EXPECT_EQ(builtin->Members().front().name, "sample_state");
    // Not one of the five names: the user's own definition, in the user's provider.
    EXPECT_EQ(config->GetDynamicType("IPHeaderStruct")->Members().front().name, "mine");
    // The first member of PassiveMetadataStruct resolves to a struct with 12 members.
    const auto passive = config->GetDynamicType("PassiveMetadataStruct");
    EXPECT_EQ(passive->Members().front().type->Resolved()->Members().size(), 12u);
    // SampleMetadataStruct is not found. The message must start exactly as it is raised, including
    // its spelling.
    EXPECT_THAT(FailureOf([&] { config->GetDynamicType("SampleMetadataStruct"); }),
                StartsWith("Cannot find a matching TypeDefintion in DDS Type for TypeName = SampleMetadataStruct. "
                           "Error = "));
}

TEST(GetDynamicType, LookupsFromManyThreadsAtOnceAgree) {
    // The realistic fixture, with the internal types loaded, lets user and built-in names be
    // looked up together.
    const auto config = LoadConfig({kConfigData / "realistic"});
    config->LoadInternalTypes();
    const std::vector<std::string> names = {"Fleet::Telemetry::Vehicle", "Common::Mode", "SampleInfoStruct",
                                            "EndpointDiscoveryType", "Fleet::Alarm"};
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Each of the 8 threads makes 200 lookups, cycling through the five names by i %
                // 5. mismatches is atomic because every thread increments it.
                const std::string& name = names[static_cast<std::size_t>(i) % names.size()];
                if (config->GetDynamicType(name)->Name() != name) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(GetDynamicType, AnUnknownNameOrAMissingProviderIsRefused) {
    // Before any load there is no provider, so even a built-in name is refused. After an empty
    // load, an unknown name is refused with the same leading text.
    const auto config = MakeConfig({});
    EXPECT_THAT(FailureOf([&] { config->GetDynamicType("EndpointDiscoveryType"); }),
                StartsWith("Cannot find a matching TypeDefintion in DDS Type for TypeName = EndpointDiscoveryType. "
                           "Error = "));
    config->LoadDDSConfigurationFiles();
    EXPECT_THAT(FailureOf([&] { config->GetDynamicType("Nope"); }),
                StartsWith("Cannot find a matching TypeDefintion in DDS Type for TypeName = Nope. Error = "));
}

TEST(BuiltinTypes, TheTextAndTheFiveTypesAreAsDefined) {
    // The built-in text must begin and end with exactly this whitespace.
    EXPECT_TRUE(mw::kBuiltinTypesXml.starts_with("\n\t\n"));
    EXPECT_TRUE(mw::kBuiltinTypesXml.ends_with("</dds>\n\n\t"));
    const auto config = MakeConfig({});
    config->LoadInternalTypes();
    const auto participant = config->GetDynamicType("ParticipantDiscoveryType");
    std::vector<std::string> names;
    for (const auto& member : participant->Members()) names.push_back(member.name);
    EXPECT_THAT(names, ElementsAre("domain_id", "entity_name", "entity_guid", "product_version", "protocol_version"));
    // Expected bounds of the string members: 1000 for entity_name and 255 for the fourth endpoint
    // member.
    EXPECT_EQ(participant->Members()[1].type->Bound(), 1000u);
    const auto endpoint = config->GetDynamicType("EndpointDiscoveryType");
    EXPECT_EQ(endpoint->Members().size(), 4u);
    EXPECT_EQ(endpoint->Members()[3].type->Bound(), 255u);
    const auto sampleInfo = config->GetDynamicType("SampleInfoStruct");
    const auto state = sampleInfo->Members()[2].type->Resolved();
    ASSERT_EQ(state->Kind(), mw::TypeKind::ENUMERATION);
    // The enumerator's value must be 4.
    EXPECT_EQ(state->FindEnumerator("DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE")->value, 4);
    EXPECT_EQ(sampleInfo->Members()[4].name, "source_timestamp_iso");
    EXPECT_EQ(sampleInfo->Members()[4].type->Kind(), mw::TypeKind::UINT64);
    const auto common = config->GetDynamicType("CommonMetadataStruct");
    EXPECT_EQ(common->Members().size(), 2u);
    // Nothing of the built-in text reaches the metadata or the lists.
    EXPECT_TRUE(config->typesBasicInfo.empty());
    // Neither the type metadata list nor the metadata map gains entries from the built-in load.
    EXPECT_TRUE(config->TypeFilesMetadataMap.empty());
}

}  // namespace
