/*
 * Pins the public value records and enumerations at compile time and at run time: which
 * enumerations convert to int, their underlying types, exact enumerator numbers, the defaults of
 * each configuration record, and how copying, moving, equality and the default listener behave.
 * The static_asserts fail the build itself when a trait changes, before any test runs. Each TEST
 * builds its own records and checks them field by field, so the cases share no state and can run
 * in any order.
 */
#include <memory>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "Velorin/Tessalink.h"

using namespace Velorin;

// The Python module relies on which enumerations convert to numbers and which do not.
static_assert(!std::is_convertible_v<EngineOperationMode, int>);
static_assert(!std::is_convertible_v<ElementTypeKind, int>);
static_assert(!std::is_convertible_v<BooleanFormat, int>);
static_assert(!std::is_convertible_v<JsonFieldsOrderingFormat, int>);
// Only these two convert implicitly, and their enumerators are used unqualified below, as fatal
// and ON_USER_DATA_MAP.
static_assert(std::is_convertible_v<LogSeverityLevel, int>);
static_assert(std::is_convertible_v<EngineListenerEventsOptions, int>);
// The underlying type must be exactly std::int32_t, not just any 32-bit integer type.
static_assert(std::is_same_v<std::underlying_type_t<EnumFormat>, std::int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<LogSeverityLevel>, std::int32_t>);
static_assert(!std::is_default_constructible_v<ExternalLogger>);
static_assert(!std::is_copy_constructible_v<DissectedSampleInterface>);

TEST(ValueRecords, EnumeratorValuesAreExact) {
    EXPECT_EQ(static_cast<int>(EngineOperationMode::FULL_ACTIVE_STATIC), 6);
    EXPECT_EQ(static_cast<int>(EngineOperationMode::RECORD_DISSECTION), 3);
    EXPECT_EQ(static_cast<int>(ElementTypeKind::CHAR_16), 13);
    EXPECT_EQ(static_cast<int>(ElementTypeKind::STRUCTURE), 21);
    EXPECT_EQ(static_cast<int>(EnumFormat::VALUE_AND_NAME), 2);
    EXPECT_EQ(fatal, 5);
    EXPECT_EQ(ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION, 8);
    // The options combine with |, so the test checks the union of the two map flags, 48, rather
    // than each flag on its own.
    EXPECT_EQ(ON_USER_DATA_MAP | ON_DISCOVERY_DATA_MAP, 48);
}

TEST(ValueRecords, DefaultsOfTheConfigurationRecords) {
    const EngineConfiguration engine;
    EXPECT_EQ(engine.engineOperationMode, EngineOperationMode::ACTIVE_DYNAMIC_MONITORING);
    EXPECT_EQ(engine.threadPoolSize, 1u);
    EXPECT_TRUE(engine.ddsConfigurationFilesPath.empty());
    EXPECT_EQ(engine.monitoredInterfaceName, "");
    EXPECT_EQ(engine.domainId, -1);
    EXPECT_EQ(engine.domainParticipantName, "");
    EXPECT_TRUE(engine.receiveNotAliveSamples);
    EXPECT_FALSE(engine.enableJsonOutput);
    EXPECT_EQ(engine.jsonFieldsOrderingFormat, JsonFieldsOrderingFormat::TYPE_BASED_ORDERING);
    EXPECT_FALSE(engine.enableMapOutput);
    EXPECT_FALSE(engine.enableCSVOutput);
    EXPECT_EQ(engine.CSVOutputPath, "");
    EXPECT_FALSE(engine.enableIDEOutput);
    EXPECT_EQ(engine.booleanOutputFormat, BooleanFormat::NUMERIC);
    EXPECT_EQ(engine.charArrayOutputFormat, CharArrayFormat::BYTE);
    EXPECT_EQ(engine.byteArrayOutputFormat, ByteArrayFormat::ELEMENT);
    EXPECT_EQ(engine.enumOutputFormat, EnumFormat::VALUE);
    // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value.
    EXPECT_EQ(engine.blobOutputMaxSize, 4294967295u);
    EXPECT_FALSE(engine.parseROS2Constants);

    // The same defaults are checked on a standalone LoggerConfiguration and on the one
    // FactoryConfiguration holds, so the two cannot drift apart.
    for (const LoggerConfiguration& logger : {LoggerConfiguration(), FactoryConfiguration().loggerConfiguration}) {
        EXPECT_EQ(logger.verbosity, info);
        EXPECT_EQ(logger.maxFiles, 1u);
        EXPECT_EQ(logger.maxFileSize, 4294967295u);
        EXPECT_EQ(logger.path, "");
    }

    const CollectionElement collection;
    EXPECT_EQ(collection.contentTypeKind, ElementTypeKind::NONE);
    EXPECT_EQ(collection.contentTypeKindName, "");
    EXPECT_TRUE(collection.unionMembersInfo.empty());
    const EndpointInfo endpoint;
    // Concatenating the three strings checks that all of them are empty in a single comparison.
    EXPECT_EQ(endpoint.GUID + endpoint.entityFullName + endpoint.typeName, "");
}

TEST(ValueRecords, CopiesAreDeepAndAMovedFromValueKeepsItsFields) {
    EngineConfiguration original;
    original.ddsConfigurationFilesPath = {"a.xml", "types/"};
    original.domainParticipantName = "Library::Participant";
    original.engineOperationMode = EngineOperationMode::RECORD_DISSECTION;

    // The copy gets a third path while the original must keep its two, so the vector is not
    // shared.
    EngineConfiguration copy = original;
    copy.ddsConfigurationFilesPath.push_back("more.xml");
    EXPECT_EQ(original.ddsConfigurationFilesPath.size(), 2u);

    // No record has a move constructor: moving copies, so the source stays as it was.
    const EngineConfiguration moved = std::move(original);
    EXPECT_EQ(moved.ddsConfigurationFilesPath.size(), 2u);
    EXPECT_EQ(original.ddsConfigurationFilesPath.size(), 2u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(original.domainParticipantName, "Library::Participant");

    // Self-assignment through an alias must leave all three paths and the mode copied from
    // original in place.
    EngineConfiguration& alias = copy;
    copy = alias;
    EXPECT_EQ(copy.ddsConfigurationFilesPath.size(), 3u);
    EXPECT_EQ(copy.engineOperationMode, EngineOperationMode::RECORD_DISSECTION);

    EnumElement enumeration;
    Enumerator red;
    red.name = "RED";
    enumeration.enumMembers.push_back(red);
    // The member vector is copied along with its Enumerator values, so renaming in the copy leaves
    // the original's RED alone.
    EnumElement enumerationCopy = enumeration;
    enumerationCopy.enumMembers[0].name = "BLUE";
    EXPECT_EQ(enumeration.enumMembers[0].name, "RED");
}

TEST(ValueRecords, EnumeratorEqualityComparesNameAndValueOnly) {
    Enumerator a;
    a.value = 3;
    a.name = "GREEN";
    a.userComment = "first";
    a.isDefault = true;
    // b starts as a full copy; then only the comment and default flag change, and equality still
    // holds.
    Enumerator b = a;
    b.userComment = "second";
    b.isDefault = false;
    EXPECT_TRUE(a == b);
    b.value = 4;
    EXPECT_FALSE(a == b);
    b.value = 3;
    // A change of letter case in one character is enough to break equality, so names compare
    // exactly.
    b.name = "GREEn";
    EXPECT_FALSE(a == b);
}

TEST(ValueRecords, TypeInfoCopiesShareTheirElements) {
    TypeInfo original;
    original.byteSize = 16;
    auto member = std::make_shared<StringElement>();
    member->name = "label";
    original.structure.push_back(member);

    // structure holds shared_ptrs: the copy shares the element objects while scalar fields such as
    // byteSize are copied by value.
    TypeInfo copy = original;
    copy.structure[0]->userComment = "changed through the copy";
    copy.byteSize = 32;
    EXPECT_EQ(original.structure[0]->userComment, "changed through the copy");
    EXPECT_EQ(original.byteSize, 16u);
    // Three owners: the local member, original.structure[0] and copy.structure[0].
    EXPECT_EQ(member.use_count(), 3);
}

TEST(ValueRecords, AListenerThatOverridesNothingIgnoresEveryCallback) {
    EngineListener base;
    // Calling through a base reference on a plain EngineListener runs the default body of every
    // callback.
    EngineListener& listener = base;
    const std::map<std::string, std::string> fields{{"SampleData.x", "1"}};
    EXPECT_NO_THROW({
        listener.OnUserDataJson("{}");
        listener.OnUserDataMap(fields);
        listener.OnUserDataAvailableNotification();
        listener.OnDiscoveryDataJson("{}");
        listener.OnDiscoveryDataMap(fields);
        listener.OnDiscoveryDataAvailableNotification();
    });
}
