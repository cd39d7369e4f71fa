/*
 * Builds types through DynamicType's factories and checks what they answer: member ids that
 * continue from a base type, aliases that resolve to the type they name, union members chosen by
 * label or by default, enumerator values and array sizes, and inconsistent descriptions refused
 * with TypeError.
 */
#include "middleware/types/DynamicType.h"

#include <gtest/gtest.h>

using namespace mw;

TEST(DynamicType, StructureIdsFollowBaseAndResolveAliases) {
    auto i32 = DynamicType::Primitive(TypeKind::INT32);
    // "a" gets an assigned id and "b" is given 10, so the derived type's own first member "c" gets
    // 11, one past the highest id the base holds.
    auto base = DynamicType::Structure("Base", {{.name = "a", .type = i32}, {.name = "b", .id = 10, .type = i32}});
    auto alias = DynamicType::Alias("BaseAlias", base);
    // The base is passed as an alias, yet BaseType() below answers the base itself, so the alias
    // is resolved when it is taken as a base.
    auto derived = DynamicType::Structure("Derived", {{.name = "c", .type = i32, .isKey = true}}, alias,
                                          Extensibility::APPENDABLE);
    // AllMembers holds the base's a and b before the derived type's own c, which is why "b" sits
    // at index 1; Members holds only c.
    ASSERT_EQ(derived->AllMembers().size(), 3u);
    EXPECT_EQ(derived->Members().size(), 1u);
    EXPECT_EQ(derived->FindMember("c")->id, 11u);
    EXPECT_EQ(derived->BaseType(), base);
    EXPECT_TRUE(derived->IsKeyed());
    EXPECT_EQ(derived->IndexOfMember("b"), 1);
    EXPECT_EQ(alias->Resolved(), base);
}

TEST(DynamicType, UnionSelectsLabelThenDefault) {
    auto i32 = DynamicType::Primitive(TypeKind::INT32);
    auto u = DynamicType::Union("U", i32,
                                {{.name = "a", .type = i32, .labels = {2, 3}},
                                 {.name = "d", .type = i32, .isDefaultLabel = true}});
    // 3 is one of a's labels; 7 is no label at all, so the member marked as default answers.
    EXPECT_EQ(u->SelectMember(3)->name, "a");
    EXPECT_EQ(u->SelectMember(7)->name, "d");
    EXPECT_EQ(u->FindMember("a")->id, 1u);
    // With labels 2 and 3 and a default member, the default discriminator is 2 and the unused one
    // is 0, a value no label names.
    EXPECT_EQ(u->DefaultDiscriminatorValue(), 2);
    EXPECT_EQ(u->UnusedDiscriminatorValue(), 0);
}

TEST(DynamicType, InconsistentDescriptionsAreRefused) {
    auto i32 = DynamicType::Primitive(TypeKind::INT32);
    auto f = DynamicType::Primitive(TypeKind::FLOAT32);
    EXPECT_THROW(DynamicType::Structure("S", {{.name = "a", .type = i32}, {.name = "a", .type = i32}}), TypeError);
    EXPECT_THROW(DynamicType::Structure("S", {{.name = "a", .type = i32, .isKey = true, .isOptional = true}}), TypeError);
    EXPECT_THROW(DynamicType::Union("U", f, {{.name = "a", .type = i32, .labels = {1}}}), TypeError);
    EXPECT_THROW(DynamicType::Union("U", i32, {{.name = "a", .type = i32, .labels = {1}},
                                               {.name = "b", .type = i32, .labels = {1}}}), TypeError);
    EXPECT_THROW(DynamicType::Array(i32, {0}), TypeError);
    // The product of the dimensions, 65536 × 65536 = 4294967296 elements, is what makes this array
    // refused.
    EXPECT_THROW(DynamicType::Array(i32, {65536, 65536}), TypeError);
    EXPECT_THROW(DynamicType::Enumeration("E", {{"A", 1}, {"B", 1}}), TypeError);
    EXPECT_THROW(DynamicType::Enumeration("E", {{"A", 1}}, "C"), TypeError);
    EXPECT_THROW(i32->Members(), TypeError);
}

TEST(DynamicType, EnumerationKeepsDeclaredValuesAndDefault) {
    auto e = DynamicType::Enumeration("Mode", {{"IDLE", 1}, {"ACTIVE", 5}, {"FAULT", 10}}, "ACTIVE");
    EXPECT_EQ(e->FindEnumerator(10)->name, "FAULT");
    EXPECT_EQ(e->DefaultEnumerator().value, 5);
    auto arr = DynamicType::Array(e, {2, 3});
    // The count multiplies the dimensions: 2 × 3 = 6.
    EXPECT_EQ(arr->TotalElementCount(), 6u);
    EXPECT_TRUE(DynamicType::Sequence(e)->IsUnbounded());
}
