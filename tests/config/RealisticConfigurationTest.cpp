// A realistic set of DDS XML files: a participant file with QoS libraries, a domain library, publishers
// and subscribers with content filters, and type files with modules, includes, unions, enums, typedefs,
// comments, units, ranges and defaults.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DdsConfigTestSupport.h"
#include "config/XMLParser.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::Pair;

namespace {

// Folder holding the participant file and the type folders read by this suite. Later tests build
// expected paths from it with lexically_normal so that they compare equal to the paths the loader
// stores.
const fs::path kRealistic = kConfigData / "realistic";

class RealisticConfiguration : public testing::Test {
protected:
    // One configuration is loaded for the whole suite and shared by every test, so the tests here
    // only read it; a test that changed config_ would change what later tests see. The second
    // argument names the participant as library::participant, which is split into the two names
    // checked in TheParticipantFileGivesTheDomainAndItsEndpoints.
    static void SetUpTestSuite() { config_ = LoadConfig({kRealistic}, "FleetParticipants::Monitor"); }
    // Releases the shared configuration after the last test of the suite instead of at static
    // destruction.
    static void TearDownTestSuite() { config_.reset(); }
    static std::shared_ptr<EngineDDSConfig> config_;
};

// Definition of the static member; it stays null until SetUpTestSuite runs.
std::shared_ptr<EngineDDSConfig> RealisticConfiguration::config_;

TEST_F(RealisticConfiguration, EveryTypeIsFoundByName) {
    // The list mixes structs, a union, an enum and typedefs from both type files, so lookup by
    // full name must work for every kind, not only structures.
    for (const char* name :
         {"Common::Mode", "Common::Percent", "Common::Label", "Common::Header", "Fleet::Telemetry::Position",
          "Fleet::Telemetry::Command", "Fleet::Telemetry::Vehicle", "Fleet::Alarm"}) {
        // The loop body is shared, so each failure is tagged with the name being checked.
        SCOPED_TRACE(name);
        const auto type = config_->GetDynamicType(name);
        // ASSERT ends this iteration before Name() is called through a null pointer.
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->Name(), name);
    }
    const auto vehicle = config_->GetDynamicType("Fleet::Telemetry::Vehicle");
    EXPECT_EQ(vehicle->Kind(), mw::TypeKind::STRUCTURE);
    // Adding or removing a member of Vehicle in the fixture changes this count.
    EXPECT_EQ(vehicle->Members().size(), 11u);
    EXPECT_TRUE(vehicle->FindMember("id")->isKey);
    EXPECT_TRUE(vehicle->FindMember("driver")->isOptional);
    // Command is a union, which is why its members are looked up in the union maps below and not
    // in TypeFilesMetadataMap.
    EXPECT_EQ(config_->GetDynamicType("Fleet::Telemetry::Command")->Kind(), mw::TypeKind::UNION);
}

TEST_F(RealisticConfiguration, StructuresAreListedInExtractionOrder) {
    std::vector<std::tuple<std::string, std::string, bool>> listed;
    // typesBasicInfo holds only structures, so the Command union, the enum and the typedefs are
    // absent from the expected list; the third tuple field is isNested.
    for (const auto& info : config_->typesBasicInfo) listed.emplace_back(info.name, info.fullName, info.isNested);
    // The participant file is walked first: its include brings the vehicle types, which bring the common ones.
    EXPECT_THAT(listed, ElementsAre(std::make_tuple("Header", "Common::Header", true),
                                    std::make_tuple("Position", "Fleet::Telemetry::Position", true),
                                    std::make_tuple("Vehicle", "Fleet::Telemetry::Vehicle", false),
                                    std::make_tuple("Alarm", "Fleet::Alarm", false)));
}

// Comments are kept exactly as written between the markers, blanks included.
TEST_F(RealisticConfiguration, MembersCarryTheirDocumentation) {
    // Keys are the full type name for a type and type name, dot, member name for a member.
    const auto& members = config_->TypeFilesMetadataMap;
    // The expected text is the raw content between the comment markers, so its leading and
    // trailing blanks are part of the value.
    EXPECT_EQ(members.at("Common::Header").userComment, " Common header of every record ");
    EXPECT_EQ(members.at("Common::Header.stamp").userComment, " Seconds since the epoch ");
    EXPECT_EQ(members.at("Common::Header.stamp").unit, "s");
    // 0x4008 is the kind that TypeNameToTypeKind gives for uint64 and unsignedLongLong in the
    // extraction tests.
    EXPECT_EQ(members.at("Common::Header.stamp").typeKind, 0x4008);

    const MemberMetadata& speed = members.at("Fleet::Telemetry::Position.speed");
    EXPECT_EQ(speed.min, "0");
    // The bound is stored as the constant's value, the same 83.5 listed for Common::MAX_SPEED in
    // ddsConstantsMap below, not as the constant's name.
    EXPECT_EQ(speed.max, "83.5");  // a constant of another module, by its full name
    EXPECT_EQ(speed.defaultValue, "0");
    EXPECT_EQ(speed.unit, "m/s");
    EXPECT_EQ(members.at("Fleet::Telemetry::Position.lat").userComment, " Latitude in degrees ");

    const MemberMetadata& level = members.at("Fleet::Telemetry::Vehicle.level");
    // -5 is the value of Common::MIN_LEVEL.
    EXPECT_EQ(level.min, "-5");
    // The only Fleet::Telemetry constant in ddsConstantsMap is WHEELS, whose value is 4.
    EXPECT_EQ(level.max, "4");  // a constant of the member's own module, by its short name

    // A typedef'd member: its own default, the typedef's bound, unit, kind and comment.
    const MemberMetadata& fuel = members.at("Fleet::Telemetry::Vehicle.fuel");
    // The member's own comment comes first, then " ; ", then the Common::Percent typedef's
    // comment, each kept with its own blanks.
    EXPECT_EQ(fuel.userComment, " Fuel left  ;  Share in percent ");
    EXPECT_EQ(fuel.defaultValue, "50");
    // Vehicle.fuel sets no maximum of its own; 100 comes from the typedef, matching
    // TypedefsMetadataMap for Common::Percent.
    EXPECT_EQ(fuel.max, "100");
    EXPECT_EQ(fuel.unit, "%");
    // 0x4002 is the kind shared by byte, octet, uint8 and int8, taken from the typedef's
    // underlying type.
    EXPECT_EQ(fuel.typeKind, 0x4002);
    EXPECT_EQ(fuel.nonBasicTypeName, "Common::Percent");
    // The typedef resolves to a basic type, so the member stays a leaf, unlike position below,
    // whose type is a struct.
    EXPECT_TRUE(fuel.isLeaf);

    const MemberMetadata& position = members.at("Fleet::Telemetry::Vehicle.position");
    EXPECT_FALSE(position.isLeaf);
    EXPECT_EQ(position.userComment, " A position on the map ");
    EXPECT_EQ(position.nonBasicTypeName, "Fleet::Telemetry::Position");

    EXPECT_TRUE(members.at("Fleet::Telemetry::Vehicle.driver").isOptional);
    // Boolean defaults are stored as 1 or 0, not as written in the file.
    EXPECT_EQ(members.at("Fleet::Telemetry::Vehicle.active").defaultValue, "1");
    EXPECT_EQ(members.at("Fleet::Alarm").userComment, " An alarm raised by a vehicle ");
}

TEST_F(RealisticConfiguration, EnumsTypedefsAndUnionsCarryTheirDocumentation) {
    // The enum's comment is kept in TypedefsMetadataMap beside the typedef Common::Percent; its
    // enumerators go to EnumsMetadataMap, keyed as enum.enumerator.
    EXPECT_EQ(config_->TypedefsMetadataMap.at("Common::Mode").userComment, " Operating mode of a vehicle ");
    EXPECT_EQ(config_->TypedefsMetadataMap.at("Common::Percent").max, "100");
    EXPECT_EQ(config_->EnumsMetadataMap.at("Common::Mode.PARKED").userComment, " Parked, engine off ");
    EXPECT_FALSE(config_->EnumsMetadataMap.at("Common::Mode.PARKED").isDefault);
    // isDefault comes from each enumerator's defaultLiteral mark.
    EXPECT_TRUE(config_->EnumsMetadataMap.at("Common::Mode.DRIVING").isDefault);

    EXPECT_FALSE(config_->TypeFilesMetadataMap.at("Fleet::Telemetry::Command").isLeaf);
    EXPECT_EQ(config_->TypeFilesMetadataMap.at("Fleet::Telemetry::Command").userComment,
              " What the operator asks for ");
    // Comments of union members are kept as plain strings in a map of their own, keyed as
    // union.member, with the discriminator under the fixed name discriminator.
    EXPECT_EQ(config_->m_ddsUnionCommentsMap.at("Fleet::Telemetry::Command.discriminator"), " Selects the command ");
    EXPECT_EQ(config_->m_ddsUnionCommentsMap.at("Fleet::Telemetry::Command.minutes"), " Minutes to stay parked ");
    // Bounds and defaults of union members are kept in UnionMembersMetadataMap, apart from struct
    // members.
    EXPECT_EQ(config_->UnionMembersMetadataMap.at("Fleet::Telemetry::Command.minutes").max, "600");
    EXPECT_EQ(config_->UnionMembersMetadataMap.at("Fleet::Telemetry::Command.note").defaultValue, "none");

    // Constants from both type files appear in sorted key order, not file order, and their values
    // are kept as text.
    EXPECT_THAT(config_->ddsConstantsMap,
                ElementsAre(Pair("Common::MAX_SPEED", "83.5"), Pair("Common::MIN_LEVEL", "-5"),
                            Pair("Common::NAME", "fleet"), Pair("Fleet::Telemetry::WHEELS", "4")));
}

TEST_F(RealisticConfiguration, TheDocumentationIsReachableThroughTheLookupInterface) {
    // Binding through the TypeFilesMetadata base exercises the lookup interface that users of the
    // configuration get, not the maps directly.
    const TypeFilesMetadata& lookup = *config_;
    ASSERT_NE(lookup.FindTypeFileMetadata("Fleet::Telemetry::Vehicle.id"), nullptr);
    EXPECT_EQ(lookup.FindTypeFileMetadata("Fleet::Telemetry::Vehicle.id")->userComment, " Vehicle identifier ");
    EXPECT_NE(lookup.FindEnumeratorMetadata("Common::Mode.SERVICE"), nullptr);
    EXPECT_NE(lookup.FindUnionMemberMetadata("Fleet::Telemetry::Command.target"), nullptr);
    EXPECT_NE(lookup.FindUnionComment("Fleet::Telemetry::Command.discriminator"), nullptr);
    // An unknown member gives null instead of the exception that map.at would raise.
    EXPECT_EQ(lookup.FindTypeFileMetadata("Fleet::Telemetry::Vehicle.nothing"), nullptr);
}

TEST_F(RealisticConfiguration, TheParticipantFileGivesTheDomainAndItsEndpoints) {
    // ASSERT because domainInfo is dereferenced on the next line.
    ASSERT_TRUE(config_->participantFileLoaded);
    const DomainInfo& domain = *config_->domainInfo;
    EXPECT_EQ(domain.participantLibraryName, "FleetParticipants");
    EXPECT_EQ(domain.participantName, "Monitor");
    EXPECT_EQ(domain.domainLibraryName, "FleetDomains");
    EXPECT_EQ(domain.domainName, "Operations");
    // The stored path is normalised, so the expected path is normalised the same way.
    EXPECT_EQ(domain.configFilePath, (kRealistic / "participant.xml").lexically_normal().string());
    EXPECT_EQ(domain.subscriberName, "MonitorSubscriber");
    EXPECT_EQ(domain.publisherName, "ControlPublisher");
    EXPECT_THAT(domain.topicNameToTypeDef,
                ElementsAre(Pair("Alarms", "Fleet::Alarm"), Pair("Commands", "Fleet::Telemetry::Command"),
                            Pair("VehicleReports", "Fleet::Telemetry::Vehicle")));

    std::vector<std::string> writers;
    // Writers are keyed by publisher::writer, so the AlarmWriter of two publishers stays separate;
    // AuditPublisher's writer appears although ControlPublisher is the chosen publisher.
    for (const auto& [key, info] : domain.writersInfo)
        writers.push_back(key + "=" + info.entityFullName + "@" + info.topicName + ":" + info.typeName);
    EXPECT_THAT(
        writers,
        ElementsAre(
            "AuditPublisher::AlarmWriter=AuditPublisher::AlarmWriter@Alarms:Fleet::Alarm",
            "ControlPublisher::AlarmWriter=ControlPublisher::AlarmWriter@Alarms:Fleet::Alarm",
            "ControlPublisher::CommandWriter=ControlPublisher::CommandWriter@Commands:Fleet::Telemetry::Command"));
    std::vector<std::string> readers;
    // Readers are keyed by the reader's name alone, with the subscriber kept in parentName;
    // CommandReader belongs to AuditSubscriber although MonitorSubscriber is the chosen
    // subscriber.
    for (const auto& [key, info] : domain.readersInfo)
        readers.push_back(key + "=" + info.parentName + "::" + info.entityName);
    EXPECT_THAT(readers, ElementsAre("AlarmReader=MonitorSubscriber::AlarmReader",
                                     "CommandReader=AuditSubscriber::CommandReader",
                                     "VehicleReader=MonitorSubscriber::VehicleReader"));
    // Reading the file sets no GUID.
    EXPECT_TRUE(domain.readersInfo.at("VehicleReader").GUID.empty());
}

TEST_F(RealisticConfiguration, QosProfilesAreKnownAndTheProviderHoldsTheDefinitions) {
    for (const char* profile : {"BaseLib::Reliable", "BaseLib::Fast", "FleetLib::Telemetry"}) {
        EXPECT_TRUE(config_->knownQosProfiles.contains(profile)) << profile;
    }
    // This counts every profile known after loading, not only the three named above, so any change
    // to the QoS libraries in the fixture changes it.
    EXPECT_EQ(config_->knownQosProfiles.size(), 45u);
    const auto definitions = config_->mainQosProvider->Definitions();
    ASSERT_NE(definitions, nullptr);
    // Looked up under the same library::participant name that SetUpTestSuite passes.
    const mw::ParticipantDefinition* participant = definitions->FindParticipant("FleetParticipants::Monitor");
    ASSERT_NE(participant, nullptr);
    ASSERT_EQ(participant->subscribers.size(), 2u);
    // Only the first reader of the first subscriber is checked; %0 in the filter expression is
    // filled by the first parameter, 0.5.
    const auto& reader = participant->subscribers[0].readers[0];
    ASSERT_TRUE(reader.contentFilter.has_value());
    EXPECT_EQ(reader.contentFilter->expression, "position.speed > %0");
    EXPECT_THAT(reader.contentFilter->parameters, ElementsAre("0.5"));
}

TEST_F(RealisticConfiguration, EachFileIsLoadedOnceInDependencyOrder) {
    const std::string vehicle = (kRealistic / "vehicle" / "types.xml").lexically_normal().string();
    const std::string participant = (kRealistic / "participant.xml").lexically_normal().string();
    ASSERT_EQ(config_->typeFiles.size(), 2u);  // common/units.xml is reached only through the include
    // The included file comes before the file that includes it.
    EXPECT_EQ(config_->typeFiles[0].filePath, (kRealistic / "common" / "units.xml").lexically_normal());
    EXPECT_EQ(config_->typeFiles[1].filePath, vehicle);
    const mw::ProfilePolicy policy = config_->mainQosProvider->GetPolicy();
    // Only the participant file reaches the QoS provider by path; the type files are passed as a
    // single string profile that wraps typeFilesIncludeText in dds and types elements.
    EXPECT_EQ(policy.urlProfiles, std::vector<std::string>{participant});
    EXPECT_THAT(policy.stringProfiles, ElementsAre("<dds><types>" + config_->typeFilesIncludeText + "</types></dds>"));
    // The participant file and both type files, each counted once.
    EXPECT_EQ(config_->ExtractedTypeFiles.size(), 3u);
}

TEST_F(RealisticConfiguration, TheTopicMapReadsTheFileWithoutAnEngine) {
    // Even with no engine and an empty participant name, the parse still yields the topic map, the
    // participant name Monitor and all three writers.
    const DomainInfo domain = XMLParser::ParseDDSParticipantConfigFile(kRealistic / "participant.xml", nullptr, "");
    EXPECT_EQ(domain.topicNameToTypeDef.size(), 3u);
    EXPECT_EQ(domain.participantName, "Monitor");
    EXPECT_EQ(domain.writersInfo.size(), 3u);
}

TEST(TrafficTypes, TheRecordedTypesFolderLoadsAndEveryStructureIsFound) {
    // The folder holds only type files, so no participant file is loaded.
    const auto config = LoadConfig({fs::path(VT_FIXTURES_DIR) / "traffic" / "types"});
    EXPECT_FALSE(config->participantFileLoaded);
    EXPECT_EQ(config->typeFiles.size(), 4u);
    ASSERT_FALSE(config->typesBasicInfo.empty());
    for (const auto& info : config->typesBasicInfo) {
        SCOPED_TRACE(info.fullName);
        // Every extracted structure must also be available as a dynamic type under the same full
        // name.
        EXPECT_EQ(config->GetDynamicType(info.fullName)->Name(), info.fullName);
    }
    // Names outside the loop above, some without a module prefix, are only checked for not
    // throwing on lookup.
    for (const char* name : {"KeyedSeq", "Rich::Primitives", "Rich::UnionHolder", "Basic::WideText", "Bulk::Blob"}) {
        EXPECT_NO_THROW(config->GetDynamicType(name)) << name;
    }
}

}  // namespace
