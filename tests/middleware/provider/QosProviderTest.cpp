/*
 * Tests for QosProvider, which builds its type, QoS and participant content from a ProfilePolicy
 * of inline XML texts and file paths given to SetPolicy. Each test starts from a fresh provider,
 * sets a policy, and reads the result back through type libraries, type lookups and the shared
 * snapshots returned by Types(), Qos() and Definitions(). The tests check that a failed SetPolicy
 * keeps both the previous content and the previous policy. They also check that a snapshot
 * outlives UnloadProfiles, that a file reached twice loads once, and that lookups on other threads
 * keep working while the policy is replaced.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "middleware/provider/QosProvider.h"

namespace {

namespace fs = std::filesystem;

// VT_TEST_DATA_DIR comes from the build; this folder holds types.xml and system.xml, and
// system.xml itself includes types.xml.
const fs::path kParticipantDir = fs::path(VT_TEST_DATA_DIR) / "participant";

// The type text a configuration builds: one include line per loaded type file.
std::string IncludeText(const std::vector<fs::path>& files) {
    // For {"d/types.xml"} the result is <dds><types><include file="d/types.xml"/></types></dds>,
    // so the text loads nothing itself and only pulls in the listed files.
    std::string text = "<dds><types>";
    for (const auto& file : files) text += "<include file=\"" + file.string() + "\"/>";
    return text + "</types></dds>";
}

TEST(QosProvider, CreatedEmptyListsNoLibraryAndAnswersNoType) {
    mw::QosProvider provider;
    EXPECT_TRUE(provider.TypeLibraries().empty());
    EXPECT_THROW(provider.GetType("types", "Shop::Order"), mw::QosProviderError);
    // With nothing loaded, Types() returns a null pointer rather than an empty registry, so
    // callers must check it before dereferencing.
    EXPECT_EQ(provider.Types(), nullptr);
    EXPECT_TRUE(provider.GetPolicy().stringProfiles.empty());
    EXPECT_TRUE(provider.GetPolicy().ignoreUserProfile);
}

TEST(QosProvider, PolicyWithTypeFilesAndAParticipantFileLoadsEverythingOnce) {
    mw::QosProvider provider;
    mw::ProfilePolicy policy;
    policy.stringProfiles = {IncludeText({kParticipantDir / "types.xml"})};
    policy.urlProfiles = {(kParticipantDir / "system.xml").string()};
    provider.SetPolicy(policy);

    ASSERT_EQ(provider.TypeLibraries(), (std::vector<std::string>{"types"}));
    const auto library = provider.TypeLibraries().front();
    const auto order = provider.GetType(library, "Shop::Order");
    EXPECT_EQ(order->GetExtensibility(), mw::Extensibility::APPENDABLE);
    // Pointer equality shows that Audit's 'order' member refers to the very DynamicType the Order
    // lookup returns, not to a copy.
    EXPECT_EQ(provider.GetType(library, "Shop::Audit")->FindMember("order")->type, order);
    // types.xml is reached from the text and from system.xml's include: loaded once.
    EXPECT_EQ(provider.Types()->Names(), (std::vector<std::string>{"Shop::Order", "Shop::Price", "Shop::Audit"}));
    EXPECT_NE(provider.Qos()->Find("AppLib::Orders"), nullptr);
    EXPECT_NE(provider.Definitions()->FindParticipant("ShopParticipants::Monitor"), nullptr);
    // Lookups need the fully scoped name: the bare "Order" is not found, and the error message
    // names the missing type.
    EXPECT_THAT([&] { provider.GetType(library, "Order"); },
                testing::ThrowsMessage<mw::QosProviderError>(testing::HasSubstr("no type 'Order'")));
    // A library name that was never loaded also throws, even when the type name exists in another
    // library.
    EXPECT_THROW(provider.GetType("other", "Shop::Order"), mw::QosProviderError);

    // Rebuilding from the policy read back gives the same content.
    mw::QosProvider rebuilt;
    // GetPolicy hands back what was set, so a second provider fed with it loads the same types in
    // the same order and keeps the URL list unchanged.
    rebuilt.SetPolicy(provider.GetPolicy());
    EXPECT_EQ(rebuilt.Types()->Names(), provider.Types()->Names());
    EXPECT_EQ(rebuilt.GetPolicy().urlProfiles, policy.urlProfiles);
}

TEST(QosProvider, RelativeEntriesResolveAgainstTheBaseFolder) {
    mw::QosProvider provider;
    mw::ProfilePolicy policy;
    // Both the include inside the text and the bare URL entry are relative; each one is found only
    // through baseFolder.
    policy.stringProfiles = {"<dds><types><include file=\"types.xml\"/></types></dds>"};
    policy.urlProfiles = {"system.xml"};
    policy.baseFolder = kParticipantDir;
    provider.SetPolicy(policy);
    EXPECT_NE(provider.Types()->Find("Shop::Audit"), nullptr);
}

TEST(QosProvider, FileIncludesResolveAgainstTheIncludingFileOrTheBaseFolder)
{
    const fs::path folder = fs::path(VT_TEST_DATA_DIR) / "folder";
    mw::ProfilePolicy policy;
    policy.urlProfiles = {"sub/uses.xml"};
    policy.baseFolder = folder;
    mw::QosProvider provider;
    // By default an include inside a file is resolved against that file's own folder, so
    // sub/uses.xml looks for folder/sub/common.xml, which does not exist, and the whole SetPolicy
    // fails.
    EXPECT_THAT([&] { provider.SetPolicy(policy); },
                testing::ThrowsMessage<mw::XmlTypeError>(testing::HasSubstr((folder / "sub/common.xml").string() +
                                                                            " does not exist")));
    // FIXED_BASE resolves the same include against baseFolder instead, and the load then succeeds.
    policy.fileIncludes = mw::IncludeResolution::FIXED_BASE;
    provider.SetPolicy(policy);
    EXPECT_EQ(provider.Types()->Names(), (std::vector<std::string>{"Deep", "Common", "Uses"}));
}

TEST(QosProvider, AFailedPolicyLeavesTheProviderAsItWas) {
    mw::QosProvider provider;
    mw::ProfilePolicy good;
    good.stringProfiles = {IncludeText({kParticipantDir / "types.xml"})};
    provider.SetPolicy(good);
    const auto before = provider.Types();

    // Each policy is built by aggregate initialisation: the first braces hold stringProfiles and
    // the second hold urlProfiles.
    const std::vector<std::pair<const char*, mw::ProfilePolicy>> failures{
        {"missing url", {{}, {(kParticipantDir / "absent.xml").string()}}},
        {"bad type", {{"<types><struct name='S'><member name='a' type='int99'/></struct></types>"}, {}}},
        {"bad xml", {{"<dds><types>"}, {}}},
        {"unknown QoS base",
         {{"<dds><qos_library name='L'><qos_profile name='P' base_name='Nope'/></qos_library></dds>"}, {}}},
    };
    for (const auto& [what, policy] : failures) {
        SCOPED_TRACE(what);
        // Every failure kind here, whether a missing file, a bad type, broken XML or an unknown
        // QoS base, arrives as a std::runtime_error or a type derived from it.
        EXPECT_THROW(provider.SetPolicy(policy), std::runtime_error);
        // Pointer equality proves the same snapshot object is still in place, not just a rebuilt
        // one with equal content.
        EXPECT_EQ(provider.Types(), before);
        EXPECT_EQ(provider.GetPolicy().stringProfiles, good.stringProfiles);
    }
}

TEST(QosProvider, UnloadDropsTheContentButKeepsSnapshotsAlive) {
    mw::QosProvider provider;
    mw::ProfilePolicy policy;
    policy.urlProfiles = {(kParticipantDir / "types.xml").string()};
    provider.SetPolicy(policy);
    const auto snapshot = provider.Types();
    // UnloadProfiles empties the provider, but the snapshot taken before it still holds the old
    // registry and can still be read.
    provider.UnloadProfiles();
    EXPECT_TRUE(provider.TypeLibraries().empty());
    EXPECT_THROW(provider.GetType("types", "Shop::Order"), mw::QosProviderError);
    EXPECT_NE(snapshot->Find("Shop::Order"), nullptr);
}

TEST(QosProvider, AParticipantFileListedTwiceIsLoadedOnce) {
    mw::QosProvider provider;
    mw::ProfilePolicy policy;
    // The two paths differ as text ("/./") but name the same file; it is recognised as a
    // duplicate, so only one participant results.
    policy.urlProfiles = {(kParticipantDir / "system.xml").string(), (kParticipantDir / "." / "system.xml").string()};
    provider.SetPolicy(policy);
    EXPECT_EQ(provider.Definitions()->participantLibraries.front().participants.size(), 1u);
}

TEST(QosProvider, LookupsRunWhileThePolicyIsReplaced)
{
    mw::QosProvider provider;
    mw::ProfilePolicy policy;
    policy.urlProfiles = {(kParticipantDir / "system.xml").string()};
    provider.SetPolicy(policy);
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const auto libraries = provider.TypeLibraries();
                // A miss is either an empty library list or a wrong type name; it would show that
                // a reader briefly saw no content or partial content.
                if (libraries.empty() || provider.GetType(libraries.front(), "Shop::Order")->Name() != "Shop::Order")
                    ++misses;
            }
        });
    }
    // Each SetPolicy reloads the same files, so the "types" library exists both before and after
    // every swap; even when a swap falls between a reader's two calls, the reader should still
    // find the type.
    for (int i = 0; i < 20; ++i) provider.SetPolicy(policy);
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(misses, 0);
}

}  // namespace
