// ActiveEngine::InjectMessage: a sample given as JSON, filled into the writer's type and written.

#include <mutex>
#include <stdexcept>

#include "active/ActiveEngine.h"
#include "active/ActiveEngineDB.h"
#include "active/injection/DynamicDataInjector.h"
#include "active/injection/FieldMapIndexes.h"
#include "core/log/EngineLog.h"
#include "dissection/TypeProcessor.h"
#include "middleware/cdr/Cdr.h"

// Callers hold the engine lock at least shared. The writer is found by name, and its topic's type
// name goes through GetTypeProcessor, including the type-definition mapping. A missing writer or a
// missing processor each throws its own message.
std::pair<std::shared_ptr<mw::DataWriter>, std::shared_ptr<TypeProcessor>> ActiveEngine::Injectable(
    const std::string& dataWriterName) const {
    const ActiveEngineDB& database = ActiveDB();
    const auto found = database.writersByName.find(dataWriterName);
    if (found == database.writersByName.end()) {
        throw std::runtime_error("No DataWriter with Name = " + dataWriterName +
                                 " was not found. Make sure that the XML participant definition file " +
                                 ParticipantFilePath() + " is properly define");
    }
    const std::shared_ptr<mw::DataWriter>& writer = found->second;
    const std::string& typeName = writer->GetTopic()->TypeName();
    std::shared_ptr<TypeProcessor> processor = database.GetTypeProcessor(typeName);
    if (!processor) {
        throw std::runtime_error("No type with name = " + typeName + " was found for the matching DW - " +
                                 dataWriterName + ". Make sure the required  XML types are in the engine's TypeFiles folder");
    }
    return {writer, std::move(processor)};
}

// Checks the field map's keys against the writer's type without building or writing a sample.
void ActiveEngine::CheckInjectionMap(const std::string& dataWriterName, const std::map<std::string, std::string>& fields) {
    std::shared_lock lock(*engineLock);
    const auto processor = Injectable(dataWriterName).second;
    try {
        injection::CheckFieldMapIndexes(fields, *processor->dynamicType);
    } catch (const std::exception& failure) {
        throw std::runtime_error("Error dissecting user input to DDS message on " + dataWriterName + ". Error - " +
                                 failure.what());
    }
}

void ActiveEngine::InjectMessage(const std::string& dataWriterName, const nlohmann::json& document,
                                 bool validateUnusedFields, bool validateOnly, bool fromMap) {
    VT_LOG(Velorin::debug, std::string("ActiveEngine::InjectMessage") + " on :" + dataWriterName);
    // Shared with other injections; AddWriter and Terminate change the maps and the writers exclusively.
    std::shared_lock lock(*engineLock);
    const auto [writer, processor] = Injectable(dataWriterName);
    // A fresh sample of the processor's type, cleared before the injector fills it.
    mw::DynamicData sample(processor->dynamicType);
    sample.Clear();
    try {
        // The constructor does all the filling. Any failure, including unused fields when
        // validateUnusedFields is set, is rewrapped with the writer name.
        DynamicDataInjector injector(sample, document, *processor->columns, configuration, validateUnusedFields,
                                     fromMap);
    } catch (const std::exception& failure) {
        throw std::runtime_error("Error dissecting user input to DDS message on " + dataWriterName + ". Error - " +
                                 failure.what());
    }
    // With validateOnly, the sample has been fully built and checked, but nothing is written.
    if (validateOnly) return;
    try {
        // Plain little-endian CDR: the one representation Fast DDS 2.x peers read, and every other vendor too.
        const std::uint8_t wideCharSize = writer->WideCharSize();
        writer->Write(mw::ToCdrBuffer(sample, mw::Encoding{mw::CdrVersion::XCDR1, true}, mw::CdrOptions{wideCharSize}),
                      wideCharSize);
        VT_LOG(Velorin::trace, "Message successfully injected");
    } catch (const std::exception& failure) {
        throw std::runtime_error("Error writing sample with " + dataWriterName + ". Error - " + failure.what());
    }
}
