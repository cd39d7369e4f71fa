// Velorin::Tessalink queries: the sample queue, loaded types and endpoints, type introspection.

#include <utility>

#include "Velorin/TessalinkFacade.h"
#include "config/EngineDDSConfig.h"
#include "core/engine/DissectedSampleHolder.h"
#include "core/engine/EngineDB.h"
#include "core/facade/EngineImplementation.h"
#include "core/facade/FacadeChecks.h"
#include "core/facade/FacadeFailures.h"
#include "dissection/TypeIntrospection.h"

namespace Velorin {

namespace {

using Mode = EngineOperationMode;

// Copies of the participant file's endpoints; none before Init or without a participant file. Init
// writes the DDS configuration: it is read only once Init has succeeded, after which it stays as is.
template <class Info>
std::vector<Info> EndpointsOf(const Tessalink::EngineImplementation& record,
                              std::map<std::string, EndpointInfo> DomainInfo::*endpoints) {
    // Before Init, or without a DDS configuration or domain info, the answer is an empty vector,
    // not an error.
    std::vector<Info> result;
    if (!record.initialized) {
        return result;
    }
    const std::shared_ptr<EngineDDSConfig>& ddsConfig = record.internalConfiguration->engineDDSConfig;
    if (!ddsConfig || !ddsConfig->domainInfo) {
        return result;
    }
    // The std::map is walked in key order, so the result is sorted by endpoint name; only the
    // EndpointInfo base of each element is assigned, and the rest keeps its defaults.
    for (const auto& [name, endpoint] : (*ddsConfig->domainInfo).*endpoints) {
        static_cast<EndpointInfo&>(result.emplace_back()) = endpoint;
    }
    return result;
}

}  // namespace

std::shared_ptr<DissectedSampleInterface> Tessalink::GetNextDissectedSample() {
    EngineImplementation& record = Record();
    return DuringCall(record, [&] {
        // The result is made before the checks and is dropped if they refuse.
        auto result = std::make_shared<DissectedSampleInterface>();
        if (!record.initialized || !record.running) {
            LogAndFail(error, "Engine is not initialized / running");
        }
        // The engine is read without the engine lock; the held gate keeps Shutdown from resetting
        // it during this call.
        result->holder->sample = record.engine->Database().PopSample();
        return result;
    });
}

std::vector<TypeBasicInfo> Tessalink::GetTypesBasicInfo() {
    EngineImplementation& record = Record();
    return DuringCall(record, [&] {
        // Only Init is required, not Run; a missing DDS configuration gives an empty list, and
        // otherwise the stored list is copied out.
        RequireInitialized(record, "Engine is not initialized / running");
        const std::shared_ptr<EngineDDSConfig>& ddsConfig = record.internalConfiguration->engineDDSConfig;
        return ddsConfig ? ddsConfig->typesBasicInfo : std::vector<TypeBasicInfo>();
    });
}

std::vector<WriterInfo> Tessalink::GetWritersInfo() const {
    VT_LOG(debug, "Velorin::Tessalink::GetWritersInfo");
    EngineImplementation& record = Record();
    // There is no mode or running check, and before Init the answer is simply empty.
    return DuringCall(record, [&] { return EndpointsOf<WriterInfo>(record, &DomainInfo::writersInfo); });
}

std::vector<ReaderInfo> Tessalink::GetReadersInfo() const {
    VT_LOG(debug, "Velorin::Tessalink::GetReadersInfo");
    EngineImplementation& record = Record();
    return DuringCall(record, [&] { return EndpointsOf<ReaderInfo>(record, &DomainInfo::readersInfo); });
}

TypeInfo Tessalink::IntrospectType(const std::string& typeName) {
    VT_LOG(debug, "Velorin::Tessalink::IntrospectType");
    EngineImplementation& record = Record();
    return DuringCall(record, [&] {
        // The mode is checked before the initialised state, so a call in the wrong mode is refused
        // for its mode first.
        RequireMode(record, {Mode::TYPE_INTROSPECTION, Mode::FULL_ACTIVE_STATIC},
                    "Cannot IntrospectType in current operation mode. Change to TYPE_INTROSPECTION.");
        RequireInitialized(record, "Cannot IntrospectType, Engine is not initialized");
        RequireRunning(record,
                       "Cannot IntrospectType Message if the engine in not running. Call Run() before calling this "
                       "function");
        // The pointer is held by value so that the lookup lambda, which captures a copy of it,
        // keeps the DDS configuration alive while the introspection runs.
        const std::shared_ptr<EngineDDSConfig> ddsConfig = record.internalConfiguration->engineDDSConfig;
        // The leading scope operator selects the free IntrospectType function, not this member.
        return ::IntrospectType(
            typeName, [ddsConfig](const std::string& name) { return ddsConfig->GetDynamicType(name); },
            record.internalConfiguration);
    });
}

}  // namespace Velorin
