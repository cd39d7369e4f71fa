/*
 * Loads type files that pull in others through <include> and checks that a relative path resolves
 * against the file holding it, or against a given folder when loading a string, that a file
 * reached twice is loaded only once, and that cycles and errors inside included files are reported
 * with the chain of includes that led to them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "middleware/xml/TypeLoader.h"

namespace {

const std::string kIncludes = std::string(VT_TEST_DATA_DIR) + "/includes";

TEST(Includes, NestedRelativeIncludesResolveAgainstTheIncludingFileAndLoadOnce) {
    mw::TypeRegistry registry;
    mw::LoadTypesFromFile(kIncludes + "/main.xml", registry);
    // leaf.xml is reached from main.xml and from sub/common.xml: loaded once, in first-reach order.
    EXPECT_EQ(registry.Names(), (std::vector<std::string>{"Leaf::L", "Common::Base", "Top"}));
    // The member's type is the very object the registry holds for Leaf::L, so the included type is
    // shared by pointer rather than defined a second time.
    EXPECT_EQ(registry.Find("Top")->FindMember("leaf")->type, registry.Find("Leaf::L"));
    EXPECT_EQ(registry.Find("Leaf::L")->FindMember("values")->type->Dimensions(), (std::vector<std::uint32_t>{3}));
    // Loading it again into the same registry changes nothing.
    mw::LoadTypesFromFile(kIncludes + "/sub/leaf.xml", registry);
    EXPECT_EQ(registry.Names().size(), 3u);
}

TEST(Includes, StringIncludesResolveAgainstTheGivenFolder) {
    mw::TypeRegistry registry;
    // A string has no location of its own, so the third argument is the folder its relative
    // includes resolve against.
    mw::LoadTypesFromString("<dds><types><include file='sub/common.xml'/></types></dds>", registry, kIncludes);
    EXPECT_NE(registry.Find("Common::Base"), nullptr);
}

TEST(Includes, CycleIsRefused) {
    mw::TypeRegistry registry;
    // The message opens with the file where the cycle closes and then names each <include> on the
    // way there, with its file and line.
    EXPECT_THAT([&] { mw::LoadTypesFromFile(kIncludes + "/cycle_a.xml", registry); },
                testing::ThrowsMessage<mw::XmlTypeError>(
                    testing::AllOf(testing::StartsWith(kIncludes + "/cycle_a.xml: include cycle"),
                                   testing::HasSubstr("included from " + kIncludes + "/cycle_b.xml:3: <include>"),
                                   testing::HasSubstr("included from " + kIncludes + "/cycle_a.xml:3: <include>"))));
}

TEST(Includes, ErrorInAnIncludedFileNamesThatFileAndTheIncludeChain) {
    mw::TypeRegistry registry;
    EXPECT_THAT([&] { mw::LoadTypesFromFile(kIncludes + "/broken_leaf_user.xml", registry); },
                testing::ThrowsMessage<mw::XmlTypeError>(testing::AllOf(
                    testing::StartsWith(kIncludes + "/sub/broken.xml:4: <member>: unknown type 'Nowhere'"),
                    testing::HasSubstr("included from " + kIncludes + "/broken_leaf_user.xml:4: <include>"))));
}

}  // namespace
