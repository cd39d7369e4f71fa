#pragma once

// Readers of the library's XML inputs. Stateless: every input is an argument.

#include <cstdint>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "Velorin/EngineConfiguration.h"
#include "Velorin/FactoryConfiguration.h"
#include "config/DomainInfo.h"

class EngineDDSConfig;
struct MemberMetadata;
struct TypeFileRecord;

// Outcome of checking one DDS XML document against its schema.
struct SchemaValidationResult {
    bool valid = false;
    // "error at line N : message" per validator message, in the order reported.
    std::vector<std::string> errorLines;
};

class XMLParser {
public:
    // Reads the engine section of the engine configuration file (or of the default file inside a folder)
    // into the record. engineConfigurationName is not used. Raises on the first refused value; the record
    // keeps what was filled before.
    static void InitEngineConfigurationFromXML(std::filesystem::path path, std::string engineConfigurationName,
                                               Velorin::EngineConfiguration& configuration);

    // Reads the factory/logging section of the same file into the record's logger settings.
    static void InitFactoryConfigurationFromXML(std::filesystem::path path,
                                                Velorin::FactoryConfiguration& configuration);

    // path / "Velorin_Tessalink_Config.xml".
    static std::filesystem::path AppendDefaultConfigurationFileName(std::filesystem::path path);

    // Checks a DDS XML document: rootIsDds 1 selects the profiles schema (root dds), any other value the
    // type-file schema (root types). An invalid document is a result, not a failure; a document that cannot
    // be read raises std::runtime_error, schemas that cannot be built raise PlainError.
    static SchemaValidationResult ValidateXMLScheme(std::filesystem::path path, int rootIsDds);

    // Compiles both schemas unless both are built already.
    static void InitSchemaValidators();

    // Participant files. With a configuration, type names must be structures or unions of the loaded type
    // files and QoS base names known profiles; without one, names are not tested. participantName is empty
    // or "library::participant". Every failure raises std::runtime_error.
    static DomainInfo ParseDDSParticipantConfigFile(const std::filesystem::path& path, EngineDDSConfig* configuration,
                                                    const std::string& participantName);
    // Fills the types and topics of the domain that domainInfo names; returns a copy of the result.
    static DomainInfo MapDDSDomainConfiguration(const pugi::xml_document& document, DomainInfo& domainInfo,
                                                EngineDDSConfig* configuration);
    static void MapTypeNameToTypeDef(DomainInfo& domainInfo, const pugi::xml_node& domain,
                                     EngineDDSConfig* configuration);
    static void MapTopicNameToTypeDef(DomainInfo& domainInfo, const pugi::xml_node& domain);
    static void MapDDSEndpoints(DomainInfo& domainInfo, const pugi::xml_node& participant,
                                EngineDDSConfig* configuration);
    // The base_name lists of one QoS element must name known profiles.
    static void CheckQosBaseName(const pugi::xml_node& qos, EngineDDSConfig* configuration);
    // Adds the document's QoS profiles ("library::profile") to the known profiles; each base must be known
    // before the profile that names it. Does nothing without a configuration.
    static void MapQosProfiles(const pugi::xml_node& root, EngineDDSConfig* configuration);

    // Reads the comments, units, ranges, defaults and constants of a type file (and of the files it
    // includes) into the configuration's metadata maps. Raises std::runtime_error on the first refusal.
    static void ExtractTypeFilesInfo(const TypeFileRecord& record, EngineDDSConfig& configuration);

    // The DDS type kind code of a basic type name of the type files; 0 for any other name.
    static std::int32_t TypeNameToTypeKind(const std::string& typeName);
    // False when min <= default <= max does not hold or an optional member has a default. Raises the
    // typed parsers' errors for texts they refuse.
    static bool CheckRangesValidity(const MemberMetadata& metadata, const std::string& fieldName,
                                    std::int32_t typeKind);
};

// The first child element of that name whose attribute has exactly that value; a null node when none.
pugi::xml_node FindChildByAttribute(const pugi::xml_node& node, const std::string& elementName,
                                    const std::string& attributeName, const std::string& attributeValue);
