// Velorin::Tessalink calls served by the active engine: injection, reader and writer changes.

#include <nlohmann/json.hpp>

#include "Velorin/TessalinkFacade.h"
#include "core/convert/JsonConversions.h"
#include "core/facade/EngineImplementation.h"
#include "core/facade/FacadeChecks.h"
#include "core/facade/FacadeFailures.h"

namespace Velorin {

namespace {

using Mode = EngineOperationMode;

// The shared refusal text for the initialised check of injections and endpoint changes.
const std::string kNotInitialized = "Engine is not initialized";

void RequireInjectionAllowed(const Tessalink::EngineImplementation& record) {
    // The mode is checked before the initialised state, so a call in the wrong mode is refused for
    // its mode even before Init succeeds.
    RequireMode(record, {Mode::MESSAGE_INJECTION, Mode::FULL_ACTIVE_STATIC},
                "Cannot Inject Message in current operation mode. Change to MESSAGE_INJECTION or FULL_ACTIVE_STATIC. ");
    RequireInitialized(record, kNotInitialized);
    RequireRunning(record,
                   "Cannot Inject Message if the engine in not running. Call Run() before calling this function");
}

// Any standard failure from the engine is logged at error and raised again behind the injection
// prefix; fromMap passes on which overload produced the document.
void Inject(const Tessalink::EngineImplementation& record, const std::string& dataWriterName,
            const nlohmann::json& document, bool validateUnusedFields, bool validateOnly, bool fromMap) {
    WrapFailure("Tessalink::InjectMessage error : ", error, [&] {
        record.Active("Velorin::Tessalink::InjectMessage")
            .InjectMessage(dataWriterName, document, validateUnusedFields, validateOnly, fromMap);
    });
}

// What a reader or writer change is called and how its checks refuse.
struct EndpointChange {
    // The short name serves both as the error prefix and, once qualified with
    // Velorin::Tessalink::, as the name reported by RefuseInsideDelivery and by Active on an
    // engine of the wrong kind.
    const char* call;
    const char* runningRefusal;
    std::initializer_list<Mode> allowed;
    const char* modeRefusal;
};

// Initialised, running and mode checks in that order, then the change under the call's prefix. The
// engine takes the engine lock for the change, so a listener callback may not make one.
template <typename Change>
void ChangeEndpoints(Tessalink::EngineImplementation& record, const EndpointChange& what, Change&& change) {
    DuringCall(record, [&] {
        RequireInitialized(record, kNotInitialized);
        RequireRunning(record, what.runningRefusal);
        // Here the mode is checked last, unlike injection, so an uninitialised object reports that
        // it is not initialised whatever its mode.
        RequireMode(record, what.allowed, what.modeRefusal);
        WrapFailure(std::string("Error Tessalink::") + what.call + ". Error = ", error, [&] {
            const std::string qualified = std::string("Velorin::Tessalink::") + what.call;
            // This refusal comes before Active, so a callback on this engine gets the delivery
            // error instead of waiting on the engine lock that the change takes.
            RefuseInsideDelivery(qualified.c_str(), record.engineIdentity.load());
            // The engine is read without the engine lock; Shutdown resets it only after closing
            // the gate and waiting until idle, so it stays put while this call holds the gate.
            change(record.Active(qualified.c_str()));
        });
    });
}

}  // namespace

// The blocking flag is unused; the call returns when the engine's InjectMessage returns.
void Tessalink::InjectMessage(const std::string& dataWriterName, const std::map<std::string, std::string>& sampleMap,
                              bool /*blocking*/, bool validateUnusedFields, bool validateOnly) {
    EngineImplementation& record = Record();
    DuringCall(record, [&] {
        RequireInjectionAllowed(record);
        WrapFailure("Tessalink::InjectMessage error : ", error, [&] {
            // The engine checks the map before conversion, and its failure is raised under the
            // same prefix as injection failures.
            record.Active("Velorin::Tessalink::InjectMessage").CheckInjectionMap(dataWriterName, sampleMap);
        });
        // A conversion failure gets its own prefix; the resulting JSON then takes the same
        // injection path as the text overload, with fromMap set to true.
        const nlohmann::json document = WrapFailure("Tessalink::InjectMessage error converting map format: ", error,
                                                    [&] { return FlatMapToJson(sampleMap); });
        Inject(record, dataWriterName, document, validateUnusedFields, validateOnly, true);
    });
}

void Tessalink::InjectMessage(const std::string& dataWriterName, const std::string& json, bool /*blocking*/,
                              bool validateUnusedFields, bool validateOnly) {
    EngineImplementation& record = Record();
    DuringCall(record, [&] {
        nlohmann::json document;
        // Parsing comes before the state checks, so malformed text is refused with a parse error
        // even when the object is not initialised or not running.
        try {
            document = nlohmann::json::parse(json);
        } catch (const std::exception& failure) {
            const std::string text = std::string("Erroneous JSON string provided. Error:") + failure.what();
            // The error message goes out at error level, while the offending text is logged only
            // at trace.
            VT_LOG(error, text);
            VT_LOG(trace, json);
            throw std::runtime_error(text);
        }
        RequireInjectionAllowed(record);
        Inject(record, dataWriterName, document, validateUnusedFields, validateOnly, false);
    });
}

// AddReader and RemoveReader allow ACTIVE_STATIC_MONITORING and FULL_ACTIVE_STATIC;
// UpdateReaderFilter also allows ACTIVE_DYNAMIC_MONITORING, and AddWriter allows both of those
// plus MESSAGE_INJECTION.
void Tessalink::AddReader(const std::string& topicName, const std::string& typeName, const std::string& qosProfileName,
                          const std::string& filter) {
    ChangeEndpoints(
        Record(),
        {"AddReader",
         "Cannot AddReader Message if the engine in not running. Call Run() before calling this function",
         {Mode::ACTIVE_STATIC_MONITORING, Mode::FULL_ACTIVE_STATIC},
         "Tessalink::AddReader operation is only permitted under EngineOperationMode::ACTIVE_STATIC_MONITORING "
         "or EngineOperationMode::FULL_ACTIVE_STATIC"},
        [&](ActiveEngineServices& engine) { engine.AddReader(topicName, typeName, qosProfileName, filter); });
}

void Tessalink::UpdateReaderFilter(const std::string& topicName, const std::string& filter) {
    ChangeEndpoints(Record(),
                    {"UpdateReaderFilter",
                     "Cannot UpdateReaderFilter if the engine in not running. Call Run() before calling this function",
                     {Mode::ACTIVE_STATIC_MONITORING, Mode::ACTIVE_DYNAMIC_MONITORING, Mode::FULL_ACTIVE_STATIC},
                     "Tessalink::UpdateReaderFilter operation is only permitted under "
                     "EngineOperationMode::ACTIVE_STATIC_MONITORING or ACTIVE_DYNAMIC_MONITORING or "
                     "EngineOperationMode::FULL_ACTIVE_STATIC"},
                    [&](ActiveEngineServices& engine) { engine.UpdateReaderFilter(topicName, filter); });
}

void Tessalink::RemoveReader(const std::string& topicName) {
    ChangeEndpoints(
        Record(),
        {"RemoveReader",
         "Cannot RemoveReader Message if the engine in not running. Call Run() before calling this function",
         {Mode::ACTIVE_STATIC_MONITORING, Mode::FULL_ACTIVE_STATIC},
         "Tessalink::RemoveReader operation is only permitted under "
         "EngineOperationMode::ACTIVE_STATIC_MONITORING or EngineOperationMode::FULL_ACTIVE_STATIC"},
        [&](ActiveEngineServices& engine) { engine.RemoveReader(topicName); });
}

void Tessalink::AddWriter(const std::string& topicName, const std::string& typeName,
                          const std::string& qosProfileName) {
    ChangeEndpoints(
        Record(),
        {"AddWriter",
         "Cannot AddWriter Message if the engine in not running. Call Run() before calling this function",
         {Mode::ACTIVE_STATIC_MONITORING, Mode::ACTIVE_DYNAMIC_MONITORING, Mode::MESSAGE_INJECTION,
          Mode::FULL_ACTIVE_STATIC},
         "Tessalink::AddWriter operation is only permitted under EngineOperationMode::ACTIVE_STATIC_MONITORING "
         "or EngineOperationMode::FULL_ACTIVE_STATIC"},
        [&](ActiveEngineServices& engine) { engine.AddWriter(topicName, typeName, qosProfileName); });
}

}  // namespace Velorin
