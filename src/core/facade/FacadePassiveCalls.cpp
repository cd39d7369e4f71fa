// Velorin::Tessalink calls served by the passive engine: recordings and writer discovery data.

#include "Velorin/TessalinkFacade.h"
#include "core/facade/EngineImplementation.h"
#include "core/facade/FacadeChecks.h"
#include "core/facade/FacadeFailures.h"

namespace Velorin {

namespace {

using Mode = EngineOperationMode;

}  // namespace

// There is no mode check here: Passive raises a runtime error naming the call when the engine is
// an active one, and the fatal prefix wraps that error.
void Tessalink::DissectRecordingFile(const std::string& recordFilePath, bool blocking) {
    EngineImplementation& record = Record();
    DuringCall(record, [&] {
        // The checks run inside the wrap, so a refusal is logged twice: once at error by
        // LogAndFail, then again at fatal behind this prefix.
        WrapFailure("PassiveEngine::DissectRecordingFile Error : ", fatal, [&] {
            RequireInitialized(record, "Engine is not initialized");
            RequireRunning(
                record,
                "Cannot DissectRecordingFile if the engine in not running. Call Run() before calling this function");
            // A non-blocking dissection is allowed inside a callback because it does not wait for
            // the engine's threads.
            if (blocking) {
                // The wait covers the work of the engine's own threads, the calling callback's included.
                RefuseInsideDelivery("Velorin::Tessalink::DissectRecordingFile", record.engineIdentity.load());
            }
            record.Passive("Velorin::Tessalink::DissectRecordingFile").DissectRecordingFile(recordFilePath, blocking);
        });
    });
}

void Tessalink::AddWriterDiscoveryData(const std::string& writerGuid, const std::string& topicName,
                                       const std::string& typeName) {
    // The qualified name is reused for the debug log, both refusal texts, and the error Passive
    // raises on an engine of the wrong kind.
    const std::string call = "Velorin::Tessalink::AddWriterDiscoveryData";
    VT_LOG(debug, call);
    EngineImplementation& record = Record();
    DuringCall(record, [&] {
        RequireInitialized(record, call + " Engine is not initialized");
        // TYPE_INTROSPECTION runs on the passive engine but is not in this list, so it is refused
        // here.
        RequireMode(record, {Mode::PASSIVE_DYNAMIC_MONITORING, Mode::RECORD_DISSECTION},
                    call + " not support in ACTIVE operation modes ");
        WrapFailure("Error adding Writer discovery data. Error = ", error,
                    [&] { record.Passive(call.c_str()).AddWriterDiscoveryData(writerGuid, topicName, typeName); });
    });
}

std::vector<WriterInfo> Tessalink::GetDiscoveredWritersInfo() const {
    const std::string call = "Velorin::Tessalink::GetDiscoveredWritersInfo";
    VT_LOG(debug, call);
    EngineImplementation& record = Record();
    // Only the initialised state and the mode are required; the engine does not have to be
    // running.
    return DuringCall(record, [&] {
        RequireInitialized(record, call + " Engine is not initialized");
        RequireMode(record, {Mode::PASSIVE_DYNAMIC_MONITORING, Mode::RECORD_DISSECTION},
                    "Operation not supported in Active opertaion mode (only Passive/RecordDissection.");
        return WrapFailure("Error extracting Discovered Writers Info. Error = ", error, [&] {
            std::vector<WriterInfo> writers;
            // Each discovered writer becomes one WriterInfo with a fixed parent, so an entity
            // named w1 gets the full name Publisher::w1.
            for (const DiscoveredWriter& discovered : record.Passive(call.c_str()).DiscoveredWriters()) {
                WriterInfo& writer = writers.emplace_back();
                writer.entityName = discovered.entityName;
                writer.parentName = "Publisher";
                writer.entityFullName = "Publisher::" + discovered.entityName;
                writer.topicName = discovered.topicName;
                writer.typeName = discovered.typeName;
                writer.GUID = discovered.guid;
            }
            return writers;
        });
    });
}

}  // namespace Velorin
