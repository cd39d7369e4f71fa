/*
 * Answers type lookups for an engine from two middleware providers. One holds the built-in
 * metadata and discovery types and is built by LoadInternalTypes; the main one holds the user's
 * files. FindDynamicType picks the provider by type name through IsBuiltinTypeName and explains a
 * miss in text, and GetDynamicType turns that text into an exception. The constructor seeds the
 * known QoS profile names with the built-in ones, and the destructor unloads the main provider's
 * profiles before releasing it.
 */
#include "config/EngineDDSConfig.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "middleware/provider/BuiltinQosProfiles.h"
#include "middleware/provider/BuiltinTypes.h"

bool EngineDDSConfig::IsBuiltinTypeName(const std::string& typeName) {
    static const std::array<std::string, 5> names = {"ParticipantDiscoveryType", "EndpointDiscoveryType",
                                                     "SampleInfoStruct", "CommonMetadataStruct",
                                                     "PassiveMetadataStruct"};
    return std::find(names.begin(), names.end(), typeName) != names.end();
}

EngineDDSConfig::EngineDDSConfig(Velorin::EngineOperationMode mode, std::vector<std::filesystem::path> paths,
                                 std::int32_t domain, std::string participantName, bool parseRos2Constants)
    : engineOperationMode(mode),
      parseROS2Constants(parseRos2Constants),
      knownQosProfiles(mw::BuiltinQosProfileNames().begin(), mw::BuiltinQosProfileNames().end()),
      ddsConfigurationPaths(std::move(paths)),
      domainId(domain),
      domainParticipantName(std::move(participantName)) {}

EngineDDSConfig::~EngineDDSConfig() {
    if (mainQosProvider) {
        mainQosProvider->UnloadProfiles();
    }
    mainQosProvider.reset();
}

void EngineDDSConfig::LoadInternalTypes() {
    try {
        // Reset first, so a failed build leaves no internal provider at all rather than the
        // previous one.
        internalQosProvider.reset();
        internalQosProvider = mw::MakeBuiltinTypesProvider();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Cannot load DDS inernal configuration files. Error =  ") + e.what());
    }
}

mw::DynamicTypePtr EngineDDSConfig::GetDynamicType(const std::string& typeName) const {
    std::string whyMissing;
    if (auto type = FindDynamicType(typeName, &whyMissing)) return type;
    throw std::runtime_error(whyMissing);
}

mw::DynamicTypePtr EngineDDSConfig::FindDynamicType(const std::string& typeName, std::string* whyMissing) const {
    // For example, "SampleInfoStruct" is looked up only in the internal provider, even when the
    // user's files define a type of that name.
    const std::shared_ptr<mw::QosProvider>& provider =
        IsBuiltinTypeName(typeName) ? internalQosProvider : mainQosProvider;
    // Types are immutable once built: the shared definition serves as the copy.
    const auto types = provider ? provider->Types() : nullptr;
    if (auto type = types ? types->Find(typeName) : nullptr) return type;
    if (whyMissing) {
        // The reason names the first missing link, checked in this order: no provider, then no
        // type library, then no such type in the library.
        const std::string reason = !provider ? "no types are loaded"
                                   : !types  ? "no type library"
                                             : "no type '" + typeName + "' in type library '" +
                                                   std::string(mw::QosProvider::kTypeLibrary) + "'";
        *whyMissing = "Cannot find a matching TypeDefintion in DDS Type for TypeName = " + typeName +
                      ". Error = " + reason;
    }
    return nullptr;
}
