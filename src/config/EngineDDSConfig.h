#pragma once

// Everything an engine learnt from its DDS XML files: the middleware's providers with the loaded
// types, QoS and participant definitions, the participant file's DomainInfo, and the documentation
// the type files carry. Filled once while the engine initialises, read-only afterwards.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "Velorin/EngineOperationMode.h"
#include "Velorin/TypeBasicInfo.h"
#include "config/DomainInfo.h"
#include "dissection/TypeFilesMetadataMaps.h"
#include "middleware/provider/QosProvider.h"
#include "middleware/types/DynamicType.h"

// One loaded file and the folder its relative includes resolve against.
struct TypeFileRecord {
    std::filesystem::path filePath;
    std::filesystem::path baseFolder;
};

// The metadata lookups of the type walk read TypeFilesMetadataMap, EnumsMetadataMap,
// UnionMembersMetadataMap and m_ddsUnionCommentsMap, held by the base.
class EngineDDSConfig : public TypeFilesMetadataMaps {
public:
    // The five type names answered from the built-in types, whatever the user's files define.
    static bool IsBuiltinTypeName(const std::string& typeName);

    EngineDDSConfig(Velorin::EngineOperationMode engineOperationMode,
                    std::vector<std::filesystem::path> ddsConfigurationPaths, std::int32_t domainId,
                    std::string domainParticipantName, bool parseROS2Constants);
    // Unloads the main provider first.
    ~EngineDDSConfig() override;
    EngineDDSConfig(const EngineDDSConfig&) = delete;
    EngineDDSConfig& operator=(const EngineDDSConfig&) = delete;

    // Loads every configured path, in order. Relative paths resolve against the working directory at the
    // call; the process's working directory is never changed. One load at a time per process.
    void LoadDDSConfigurationFiles();
    // Loads one file by its kind (types, dds, or skipped); relative paths in it (its includes) resolve
    // against baseFolder. Every failure is logged and raised as PlainError with the cause's text.
    void LoadXMLFile(std::filesystem::path path, const std::filesystem::path& baseFolder);
    // Rebuilds the main provider with the current type files.
    void ReloadTypeFiles();
    // Builds the provider of the built-in metadata and discovery types.
    void LoadInternalTypes();
    // The type of that name: a built-in name from the built-in types, any other from the first type
    // library of the main provider. Never nullptr; a miss raises std::runtime_error. Safe from any thread
    // once loading has finished.
    mw::DynamicTypePtr GetDynamicType(const std::string& typeName) const;
    // The same without raising: nullptr, with why in whyMissing when given, for a type not loaded.
    mw::DynamicTypePtr FindDynamicType(const std::string& typeName, std::string* whyMissing = nullptr) const;

    Velorin::EngineOperationMode engineOperationMode;
    bool parseROS2Constants;
    std::shared_ptr<mw::QosProvider> mainQosProvider;
    std::shared_ptr<mw::QosProvider> internalQosProvider;
    // One <include file="..."/> line per loaded type file, in load order, the path XML-escaped.
    std::string typeFilesIncludeText;
    std::vector<TypeFileRecord> typeFiles;
    std::map<std::string, MemberMetadata> TypedefsMetadataMap;
    std::map<std::string, std::string> ddsConstantsMap;
    std::vector<Velorin::TypeBasicInfo> typesBasicInfo;
    std::shared_ptr<DomainInfo> domainInfo;
    bool participantFileLoaded = false;
    std::set<std::string> StructAndUnionNames;
    std::set<std::string> ExtractedTypeFiles;
    std::set<std::string> knownQosProfiles;
    std::vector<std::filesystem::path> ddsConfigurationPaths;
    std::int32_t domainId;
    std::string domainParticipantName;

private:
    void LoadConfiguredPath(const std::filesystem::path& entry, const std::filesystem::path& workingFolder);
    void LoadTypeFile(const std::filesystem::path& path, const std::filesystem::path& baseFolder, bool rootIsDds);
    void LoadDdsFile(const std::filesystem::path& path, const std::filesystem::path& baseFolder,
                     const pugi::xml_node& root);
    // Replaces the main provider by a new one loaded with this policy.
    void RebuildMainProvider(const mw::ProfilePolicy& policy);
    // The main provider's policy, or the empty one before loading began.
    mw::ProfilePolicy CurrentPolicy() const;
    // Normalised absolute paths of the loaded type files: "already loaded" is an exact match.
    std::set<std::string> loadedTypeFiles_;
};
