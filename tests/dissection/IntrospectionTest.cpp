// Type introspection into the exported element tree, and the processors of the built-in metadata types.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "DissectionTestSupport.h"
#include "Velorin/Elements.h"
#include "config/EngineDDSConfig.h"
#include "dissection/TypeIntrospection.h"
#include "dissection/TypeKindNames.h"
#include "middleware/provider/BuiltinTypes.h"

namespace {

// Same directory as the golden dissection test: types.xml is shared, and everything.elements holds
// this file's expected text.
const std::string kGoldenDir = std::string(VT_TEST_DATA_DIR) + "/golden/";

// Loads the golden types into one registry that the caller keeps and looks types up in.
mw::TypeRegistry GoldenTypes() {
    mw::TypeRegistry registry;
    mw::LoadTypesFromFile(kGoldenDir + "types.xml", registry);
    return registry;
}

// The documentation the configuration would extract from commented type files.
TypeFilesMetadataMaps GoldenDocumentation() {
    // Keys are a qualified type name, optionally followed by a dot and a member name. The maps
    // cover a type-level comment, member comments with limits, a default and a unit, enumerator
    // comments, and union comments keyed by the discriminator and by a member.
    TypeFilesMetadataMaps maps;
    MemberMetadata base;
    base.userComment = "Identity of every record";
    maps.TypeFilesMetadataMap["Golden::Base"] = base;
    MemberMetadata id;
    id.userComment = "Record number";
    id.min = "0";
    id.max = "1000";
    id.defaultValue = "1";
    maps.TypeFilesMetadataMap["Golden::Base.baseId"] = id;
    MemberMetadata temp;
    temp.userComment = "Outside temperature";
    temp.unit = "degC";
    temp.min = "-90";
    temp.max = "60";
    maps.TypeFilesMetadataMap["Golden::Everything.temp"] = temp;
    MemberMetadata point;
    point.userComment = "A position";
    maps.TypeFilesMetadataMap["Golden::Everything.where"] = point;
    maps.EnumsMetadataMap["Golden::Level.LOW"] = {"Quiet", false};
    maps.EnumsMetadataMap["Golden::Level.MID"] = {"Normal", true};
    maps.m_ddsUnionCommentsMap["Golden::Payload.discriminator"] = "What the payload holds";
    maps.m_ddsUnionCommentsMap["Golden::Payload.text"] = "Free text";
    return maps;
}

// One line per element: the common fields, the class-specific ones and the documentation.
std::string Render(const Velorin::TypeInfo& info) {
    std::ostringstream out;
    // The first line gives the type's total byte size and element count; one line per element
    // follows, in structure order.
    out << "type " << info.name << " byteSize=" << info.byteSize << " elementsCount=" << info.elementsCount << "\n";
    for (const auto& e : info.structure) {
        out << e->fullName << " name=" << e->name << " level=" << e->level << " id=" << e->id << " kind=" << e->typeKindName
            << (e->isKey ? " key" : "") << (e->isOptional ? " optional" : "") << (e->isMetadata ? " metadata" : "")
            << " size=" << e->networkByteSize << "/" << e->memoryByteSize;
        if (!e->sequenceNotation.empty()) out << " notation=" << e->sequenceNotation;
        if (!e->unionLabels.empty()) {
            out << " labels=";
            // Every label is followed by a semicolon, for example "labels=1;2;".
            for (auto l : e->unionLabels) out << l << ";";
        }
        // Only these kinds add fields of their own; every other kind prints just the common
        // fields.
        switch (e->typeKind) {
        case Velorin::ElementTypeKind::STRUCTURE: {
            const auto& s = static_cast<const Velorin::StructureElement&>(*e);
            out << " dataType=" << s.dataTypeName << " parent=" << s.parentDataTypeName;
            break;
        }
        case Velorin::ElementTypeKind::UNION: {
            const auto& u = static_cast<const Velorin::UnionElement&>(*e);
            out << " dataType=" << u.dataTypeName << " length=" << u.length;
            break;
        }
        case Velorin::ElementTypeKind::ENUMERATION: {
            const auto& en = static_cast<const Velorin::EnumElement&>(*e);
            out << " dataType=" << en.dataTypeName << " enumerators=";
            for (const auto& m : en.enumMembers)
                out << m.value << ":" << m.name << (m.isDefault ? "*" : "") << "'" << m.userComment << "';";
            break;
        }
        case Velorin::ElementTypeKind::ARRAY:
        case Velorin::ElementTypeKind::SEQUENCE: {
            const auto& c = static_cast<const Velorin::CollectionElement&>(*e);
            out << " length=" << c.length << " content=" << c.contentTypeKindName;
            break;
        }
        case Velorin::ElementTypeKind::STRING:
        case Velorin::ElementTypeKind::WSTRING:
            out << " length=" << static_cast<const Velorin::StringElement&>(*e).length;
            break;
        default: break;
        }
        for (const auto& m : e->unionMembersInfo)
            out << " member=" << m.id << "/" << m.label << "/" << m.name << "/" << m.contentTypeKindName << "'"
                << m.userComment << "'";
        // The documentation group appears only when at least one of its five fields is set, and
        // then all five are printed, empty ones included.
        if (!e->userComment.empty() || !e->min.empty() || !e->max.empty() || !e->unit.empty() || !e->defaultValue.empty())
            out << " doc='" << e->userComment << "' min=" << e->min << " max=" << e->max << " unit=" << e->unit
                << " default=" << e->defaultValue;
        out << "\n";
    }
    return out.str();
}

// Compares the whole rendered tree of the golden type against everything.elements. As in the
// golden dissection test, VT_UPDATE_GOLDEN rewrites the file and skips the comparison.
TEST(Introspection, GoldenTypeGivesTheExpectedElementTree) {
    const auto registry = GoldenTypes();
    const auto documentation = GoldenDocumentation();
    auto config = MakeConfiguration();
    // Built directly with the hand-made documentation, so the elements carry comments, limits,
    // defaults and units.
    TypeProcessor processor("Golden::Everything", registry.Find("Golden::Everything"), config, &documentation);
    const std::string actual = Render(DescribeType(processor));
    const std::string path = kGoldenDir + "everything.elements";
    if (std::getenv("VT_UPDATE_GOLDEN")) {
        std::ofstream(path) << actual;
        return;
    }
    std::ifstream in(path);
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str());
}

TEST(Introspection, TwoMembersWithoutDocumentation) {
    const char* xml = R"(<types><struct name="Pair"><member name="a" type="int32"/><member name="b" type="int32"/></struct></types>)";
    auto config = MakeConfiguration();
    // The lookup runs TypeFromXml, which parses the XML again for each name it is asked for.
    const auto info = IntrospectType("Pair", [&](const std::string& name) { return TypeFromXml(xml, name); }, config);
    EXPECT_EQ(info.name, "Pair");
    EXPECT_EQ(info.fullName, "");
    EXPECT_FALSE(info.isNested);
    // Three elements: the metadata structure header first, then one element per member.
    // elementsCount counts only the two members, and byteSize is 4 + 4.
    ASSERT_EQ(info.structure.size(), 3u);
    EXPECT_TRUE(info.structure[0]->isMetadata);
    EXPECT_EQ(info.structure[0]->typeKind, Velorin::ElementTypeKind::STRUCTURE);
    EXPECT_EQ(info.structure[1]->typeKindName, "INT_32");
    EXPECT_EQ(info.elementsCount, 2u);
    EXPECT_EQ(info.byteSize, 8u);
}

// Unbounded wide strings count 2147483647 bytes each: the sum stops there, like every other size.
TEST(Introspection, ByteSizeSaturatesAtTheLargestSignedSize) {
    const char* xml = R"(<types><struct name="W"><member name="a" type="wstring"/><member name="b" type="wstring"/>
      </struct></types>)";
    const auto info = IntrospectType("W", [&](const std::string& name) { return TypeFromXml(xml, name); },
                                     MakeConfiguration());
    // The structure header plus one element for each wide string.
    ASSERT_EQ(info.structure.size(), 3u);
    EXPECT_EQ(info.structure[1]->memoryByteSize, 2147483647u);
    EXPECT_EQ(info.byteSize, 2147483647u);
}

TEST(Introspection, FailuresAreWrapped) {
    auto config = MakeConfiguration();
    auto unknown = [](const std::string& name) -> mw::DynamicTypePtr {
        throw std::runtime_error("no type " + name);
    };
    try {
        IntrospectType("Nope", unknown, config);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Unlike the constant-processor error further down, this message begins with a space; the
        // lookup's own text follows "Error = ".
        EXPECT_STREQ(e.what(), " Error dissecting dynamic type = Nope. Error = no type Nope");
    }
}

// A structure member whose name matches a discriminator name gets no union member list.
TEST(Introspection, MemberNamedDiscriminatorIsAPlainMember) {
    const char* xml = R"(<types><struct name="S"><member name="discriminator" type="int16"/></struct></types>)";
    auto config = MakeConfiguration();
    const auto info = IntrospectType("S", [&](const std::string& name) { return TypeFromXml(xml, name); }, config);
    ASSERT_EQ(info.structure.size(), 2u);
    EXPECT_EQ(info.structure[1]->name, "discriminator");
    EXPECT_TRUE(info.structure[1]->unionMembersInfo.empty());
}

// Known kind codes map to their element kind and name, and 0x8003 and the unlisted 0x1234 both
// give NONE.
TEST(TypeKindNames, TableOfKinds) {
    EXPECT_EQ(TypeKindToElementTypeKind(0x4001), Velorin::ElementTypeKind::BOOLEAN);
    EXPECT_EQ(TypeKindToName(0x400D), "CHAR_16");
    EXPECT_EQ(TypeKindToElementTypeKind(0x8003), Velorin::ElementTypeKind::NONE);
    EXPECT_EQ(TypeKindToName(0x8003), "NONE");
    EXPECT_EQ(TypeKindToName(0x8109), "STRUCTURE");
    EXPECT_EQ(TypeKindToName(0x1234), "NONE");
}

// InitConstantTypeProcessors builds the three metadata processors and stores the sum of their
// total sizes. A processor built afterwards adds that sum to its own size, so a struct holding one
// int32 totals 4 + sum.
TEST(ConstantTypeProcessors, BuiltinMetadataTypesSizeEveryLaterProcessor) {
    auto provider = mw::MakeBuiltinTypesProvider();
    auto lookup = [&](const std::string& name) { return provider->GetType(mw::QosProvider::kTypeLibrary, name); };
    auto config = MakeConfiguration();
    InitConstantTypeProcessors(config, lookup);
    ASSERT_TRUE(config->sampleInfoTypeProcessor && config->commonMetadataTypeProcessor &&
                config->passiveMetadataTypeProcessor);
    const auto sum = config->sampleInfoTypeProcessor->totalSize + config->commonMetadataTypeProcessor->totalSize +
                     config->passiveMetadataTypeProcessor->totalSize;
    EXPECT_EQ(config->constantMetadataSize, static_cast<std::uint32_t>(sum));
    EXPECT_GT(config->sampleInfoTypeProcessor->totalSize, 0);
    const char* xml = R"(<types><struct name="S"><member name="a" type="int32"/></struct></types>)";
    EXPECT_EQ(MakeProcessor(TypeFromXml(xml, "S"), config)->totalSize, 4 + sum);

    // This lookup fails only for the common metadata type. The error names that type, the
    // sample-info processor is already stored, and the constant size stays 0.
    auto missing = [](const std::string& name) -> mw::DynamicTypePtr {
        if (name == "CommonMetadataStruct") throw std::runtime_error("not loaded");
        return mw::MakeBuiltinTypesProvider()->GetType(mw::QosProvider::kTypeLibrary, name);
    };
    auto other = MakeConfiguration();
    try {
        InitConstantTypeProcessors(other, missing);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error dissecting dynamic type = CommonMetadataStruct. Error = not loaded");
    }
    EXPECT_TRUE(other->sampleInfoTypeProcessor);
    EXPECT_EQ(other->constantMetadataSize, 0u);
}

}  // namespace

namespace {

// Loads the documented directory through the engine's own type-file loading in type-introspection
// mode. The comments, limits, default, key flag and enumerator documentation therefore come from
// the files, not from a hand-made map.
TEST(Introspection, DocumentationOfLoadedTypeFiles) {
    auto config = MakeConfiguration();
    config->engineOperationMode = Velorin::EngineOperationMode::TYPE_INTROSPECTION;
    auto dds = std::make_shared<EngineDDSConfig>(Velorin::EngineOperationMode::TYPE_INTROSPECTION,
                                                 std::vector<std::filesystem::path>{std::string(VT_TEST_DATA_DIR) +
                                                                                    "/documented"},
                                                 -1, "", false);
    config->engineDDSConfig = dds;
    // Loads the files before the lookup below asks for Doc::Reading.
    dds->LoadDDSConfigurationFiles();
    const auto info = IntrospectType("Doc::Reading", [&](const std::string& name) { return dds->GetDynamicType(name); },
                                     config);
    // The header, then station, temperature and mode in declaration order.
    ASSERT_EQ(info.structure.size(), 4u);
    EXPECT_EQ(info.structure[0]->userComment, "One weather reading");
    const auto& station = *info.structure[1];
    EXPECT_EQ(station.userComment, "Station number");
    EXPECT_EQ(station.min, "1");
    EXPECT_EQ(station.max, "999");
    EXPECT_EQ(station.defaultValue, "7");
    EXPECT_TRUE(station.isKey);
    EXPECT_EQ(info.structure[2]->unit, "degC");
    EXPECT_EQ(info.structure[2]->userComment, "Air temperature");
    const auto& mode = static_cast<const Velorin::EnumElement&>(*info.structure[3]);
    ASSERT_EQ(mode.enumMembers.size(), 2u);
    EXPECT_EQ(mode.enumMembers[0].userComment, "Nothing to do");
    EXPECT_TRUE(mode.enumMembers[1].isDefault);
    // The enumerator's value comes from the file, not from its position in the list.
    EXPECT_EQ(mode.enumMembers[1].value, 3);
}

}  // namespace
