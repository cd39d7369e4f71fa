/*
 * Implements the engine base that the active and passive engines share. InitBase loads the DDS XML
 * files and builds the constant metadata type processors. BindListener stores a listener and its
 * event kinds in the EngineDB and derives the outputs those kinds consume. HandleDissectedSample,
 * reached through the sink that MakeSampleSink returns, hands each sample to the listener's
 * callbacks and to the database's queue. Binding writes the pair under the database's listener
 * gate held alone, and delivery reads it with the gate held shared. Database raises until a
 * derived engine's Init has created the database.
 */
#include "core/engine/DDSEngine.h"

#include <stdexcept>
#include <string>

#include "Velorin/EngineListenerEventsOptions.h"
#include "config/EngineDDSConfig.h"
#include "config/InternalEngineConfiguration.h"
#include "core/engine/DeliveryScope.h"
#include "core/engine/EngineDB.h"
#include "core/engine/SampleJsonText.h"
#include "core/log/EngineLog.h"
#include "dissection/SampleRecords.h"
#include "dissection/TypeProcessor.h"

namespace {

// True when the flag's bit is set in kinds; each event kind is a single bit, so this tests one
// kind.
bool Has(std::uint32_t kinds, Velorin::EngineListenerEventsOptions flag) {
    return (kinds & static_cast<std::uint32_t>(flag)) != 0;
}

constexpr auto kJson = static_cast<std::uint32_t>(OutputKind::JSON);
constexpr auto kMap = static_cast<std::uint32_t>(OutputKind::MAP);

// The outputs that the event kinds take from samples: a queued sample offers both its text and its map.
std::uint32_t ConsumedOutputKinds(std::uint32_t kinds) {
    // Example: kinds holding only ON_USER_DATA_AVAILABLE_NOTIFICATION make queued true and return
    // kJson | kMap, while ON_USER_DATA_MAP alone returns kMap.
    const bool queued = Has(kinds, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION) ||
                        Has(kinds, Velorin::ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION);
    const bool json = queued || Has(kinds, Velorin::ON_USER_DATA_JSON) || Has(kinds, Velorin::ON_DISCOVERY_DATA_JSON);
    const bool map = queued || Has(kinds, Velorin::ON_USER_DATA_MAP) || Has(kinds, Velorin::ON_DISCOVERY_DATA_MAP);
    return (json ? kJson : 0u) | (map ? kMap : 0u);
}

}  // namespace

DDSEngine::DDSEngine(std::shared_ptr<InternalEngineConfiguration> engineConfiguration, std::shared_mutex* lock)
    : configuration(std::move(engineConfiguration)), engineLock(lock) {
    VT_LOG(Velorin::debug, "DDSEngine::DDSEngine");
}

DDSEngine::~DDSEngine() {
    sampleSink = nullptr;
    // EngineDB keeps its own shared reference to the configuration, so the configuration outlives
    // the database whatever order these resets run in.
    engineDB.reset();
    configuration.reset();
}

void DDSEngine::InitBase() {
    try {
        auto ddsConfig = std::make_shared<EngineDDSConfig>(
            configuration->engineOperationMode, configuration->ddsConfigurationPaths, configuration->domainId,
            configuration->domainParticipantName, configuration->parseROS2Constants);
        // The config is stored in the configuration before its files load, so later steps reach
        // this same object.
        configuration->engineDDSConfig = ddsConfig;
        ddsConfig->LoadDDSConfigurationFiles();
        // The metadata size is a sum over the processors built below; an Init retried on the same
        // configuration must not add it twice.
        configuration->constantMetadataSize = 0;
        // The metadata processors are built from the built-in types, which live in a provider of their own.
        ddsConfig->LoadInternalTypes();
        // The lambda holds a shared_ptr copy of ddsConfig, so type lookups keep the config alive
        // for as long as the lambda lives.
        InitConstantTypeProcessors(
            configuration, [ddsConfig](const std::string& typeName) { return ddsConfig->GetDynamicType(typeName); });
    } catch (const std::exception& failure) {
        VT_LOG(Velorin::fatal,
               std::string("DDSEngine::InitBase") + " error loading dds xml files. err : " + failure.what());
        // The exception is rethrown unchanged, so the derived Init and its caller see the original
        // failure after it has been logged.
        throw;
    }
}

void DDSEngine::BindListener(Velorin::EngineListener* listener, std::uint32_t eventKinds) {
    EngineDB& database = Database();
    ExclusiveGateHold hold(database.listenerGate);
    database.listener = listener;
    database.eventKinds = eventKinds;
    const char* refusal = nullptr;
    // JSON is tested before MAP, so kinds that ask for both disabled outputs report the JSON
    // refusal.
    if (!configuration->enableJsonOutput &&
        (Has(eventKinds, Velorin::ON_DISCOVERY_DATA_JSON) || Has(eventKinds, Velorin::ON_USER_DATA_JSON))) {
        refusal = "Cannot register to JSON based events without enabling the engine JSON output";
    } else if (!configuration->enableMapOutput &&
               (Has(eventKinds, Velorin::ON_DISCOVERY_DATA_MAP) || Has(eventKinds, Velorin::ON_USER_DATA_MAP))) {
        refusal = "Cannot register to MAP based events without enabling the engine MAP output";
    }
    // The refusal is undone while the gate is still held alone, so no delivery ever reads the
    // refused pair. An earlier listener is not restored either.
    if (refusal != nullptr) {
        database.listener = nullptr;
        database.eventKinds = 0;
        configuration->consumedOutputKinds = 0;
        throw std::runtime_error(refusal);
    }
    // Only a bind that succeeds sets this; for example, ON_USER_DATA_JSON alone stores kJson.
    configuration->consumedOutputKinds = ConsumedOutputKinds(eventKinds);
}

void DDSEngine::HandleDissectedSample(std::shared_ptr<DissectedSample> sample, DataProcessor* /*producer*/) {
    VT_LOG(Velorin::debug, "DDSEngine::HandleDissectedSample");
    // Once the engine terminates no callback starts: the samples still on their way are dropped.
    if (terminated.load()) return;
    EngineDB& database = Database();
    // The thread is marked as delivering before it waits at the gate, so a callback's own listener
    // change or shutdown can detect the delivery and refuse instead of waiting for itself.
    const DeliveryScope delivering(this);
    // Held through every callback below, so a listener change waits until this delivery returns.
    const SharedGateHold hold(database.listenerGate);
    // Read once under the gate, so every callback for this sample uses the same listener and
    // kinds.
    Velorin::EngineListener* const listener = database.listener;
    const std::uint32_t kinds = database.eventKinds;
    const bool userData = sample->kind == DissectedSample::kUserData;
    const bool discoveryData = sample->kind == DissectedSample::kDiscoveryData;
    const DDSSample& ddsSample = *sample->ddsSample;
    const auto ordering = configuration->jsonFieldsOrderingFormat;
    // A sample dissected before its listener asked for an output lacks that output: it is handled as if
    // it had arrived before the listener was bound, for that output.
    const Outputter& outputs = ddsSample.outputter;
    const bool hasJson = outputs.JsonEnabled();
    const bool hasMap = outputs.MapEnabled();
    const std::uint32_t enabled = configuration->outputKinds;
    // Example: with JSON and MAP both enabled, a sample dissected with only JSON has hasMap false,
    // so hasEnabled is false and the sample is not queued. With only JSON enabled, the missing map
    // does not matter.
    const bool hasEnabled = (hasJson || !IsOutputEnabled(enabled, kJson)) && (hasMap || !IsOutputEnabled(enabled, kMap));

    // Asked again before each callback: a sample's earlier callbacks may outlast the start of Terminate.
    const auto open = [this] { return !terminated.load(); };
    // Direct callbacks need a listener, but the queueing below does not.
    if (listener != nullptr) {
        if (userData && hasJson && Has(kinds, Velorin::ON_USER_DATA_JSON) && open()) {
            // The text is built once per ordering and kept in the sample; the reference stays
            // owned by the sample.
            listener->OnUserDataJson(DeliveryJsonText(ddsSample, ordering));
        }
        if (discoveryData && hasJson && Has(kinds, Velorin::ON_DISCOVERY_DATA_JSON) && open()) {
            listener->OnDiscoveryDataJson(DeliveryJsonText(ddsSample, ordering));
        }
        if (userData && hasMap && Has(kinds, Velorin::ON_USER_DATA_MAP) && open()) {
            listener->OnUserDataMap(ddsSample.outputter.mapOutput);
        }
        if (discoveryData && hasMap && Has(kinds, Velorin::ON_DISCOVERY_DATA_MAP) && open()) {
            listener->OnDiscoveryDataMap(ddsSample.outputter.mapOutput);
        }
    }
    if (userData && hasEnabled && Has(kinds, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION) && open()) {
        // Pushed before the notification, so a listener that pops inside
        // OnUserDataAvailableNotification finds the sample.
        database.PushSample(sample);
        if (listener != nullptr && open()) {
            listener->OnUserDataAvailableNotification();
        }
    }
    if (discoveryData && hasEnabled && Has(kinds, Velorin::ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION) && open()) {
        database.PushSample(sample);
        if (listener != nullptr && open()) {
            listener->OnDiscoveryDataAvailableNotification();
        }
    }
}

SampleSink DDSEngine::MakeSampleSink() {
    // Captures this without ownership, so the sink may run only while the engine lives.
    return [this](std::shared_ptr<DissectedSample> sample, DataProcessor* producer) {
        HandleDissectedSample(std::move(sample), producer);
    };
}

EngineDB& DDSEngine::Database() const {
    // Raises instead of dereferencing null, so a call before the derived Init, or after an Init
    // that created no database, surfaces as a runtime_error.
    if (!engineDB) {
        throw std::runtime_error("DDSEngine has no engine database: its Init did not create one");
    }
    return *engineDB;
}
