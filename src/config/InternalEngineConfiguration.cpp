/*
 * Validates a caller's EngineConfiguration and copies it into the engine-side record. Init runs
 * its checks in a fixed order: the mode, the thread pool size, the monitored interface in passive
 * mode, the domain in active and injection modes, the CSV folder, and then the output switches.
 * Any failing check raises std::runtime_error. OperationModeName maps the mode's numeric value to
 * its name and also serves as the range test for the mode. The destructor releases the three type
 * processors and then the DDS configuration.
 */
#include "config/InternalEngineConfiguration.h"

#include <array>
#include <initializer_list>
#include <stdexcept>

#include "passive/capture/PcapLibrary.h"

namespace fs = std::filesystem;
using Velorin::EngineOperationMode;

namespace {

constexpr std::int32_t kInt32Max = 2147483647;

bool IsOneOf(EngineOperationMode mode, std::initializer_list<EngineOperationMode> modes) {
    for (EngineOperationMode m : modes) {
        if (m == mode) {
            return true;
        }
    }
    return false;
}

// The enumerators' values are already single bits, so the cast yields the mask directly: MAP gives
// 4 and JSON gives 8.
std::uint32_t Bit(OutputKind kind) { return static_cast<std::uint32_t>(kind); }
std::uint32_t Bit(ReceivedSampleKinds kind) { return static_cast<std::uint32_t>(kind); }

}  // namespace

const std::string& OperationModeName(EngineOperationMode mode) {
    static const std::array<std::string, 7> names = {
        "ACTIVE_STATIC_MONITORING", "ACTIVE_DYNAMIC_MONITORING", "PASSIVE_DYNAMIC_MONITORING", "RECORD_DISSECTION",
        "MESSAGE_INJECTION",        "TYPE_INTROSPECTION",        "FULL_ACTIVE_STATIC"};
    static const std::string none;
    // The mode's value indexes the name table: 2 gives "PASSIVE_DYNAMIC_MONITORING", while -1 or 7
    // give the shared empty string.
    const auto index = static_cast<std::int32_t>(mode);
    return index >= 0 && index < static_cast<std::int32_t>(names.size()) ? names[static_cast<std::size_t>(index)]
                                                                         : none;
}

InternalEngineConfiguration::~InternalEngineConfiguration() {
    sampleInfoTypeProcessor.reset();
    commonMetadataTypeProcessor.reset();
    passiveMetadataTypeProcessor.reset();
    engineDDSConfig.reset();
}

void InternalEngineConfiguration::Init(const Velorin::EngineConfiguration& configuration) {
    engineOperationMode = configuration.engineOperationMode;
    const std::string& modeName = OperationModeName(engineOperationMode);
    // Every later step branches on the mode, so a value outside the enumeration cannot be given a meaning.
    if (modeName.empty()) {
        throw std::runtime_error("engineConfiguration.engineOperationMode is not in range [0, 6] - " +
                                 std::to_string(static_cast<std::int32_t>(engineOperationMode)));
    }
    operationModeName = modeName;

    // The size is unsigned, so both 0 and 2147483648 or more are refused.
    if (configuration.threadPoolSize < 1 || configuration.threadPoolSize > static_cast<std::uint32_t>(kInt32Max)) {
        throw std::runtime_error("engineConfiguration.threadPoolSize is not in range [1,INT32_MAX] - " +
                                 std::to_string(configuration.threadPoolSize));
    }
    threadPoolSize = configuration.threadPoolSize;

    if (engineOperationMode == EngineOperationMode::PASSIVE_DYNAMIC_MONITORING) {
        const std::vector<std::string> adapters = PcapLibrary::AvailableAdapters();
        bool found = false;
        std::string possible;
        // The loop does not stop at a match, so the message lists every adapter, each one followed
        // by ", ".
        for (const auto& adapter : adapters) {
            found = found || adapter == configuration.monitoredInterfaceName;
            possible += adapter + ", ";
        }
        if (!found) {
            throw std::runtime_error("Provided monitoredInterfaceName doesn't exists. Possible values are - " +
                                     possible);
        }
        monitoredInterfaceName = configuration.monitoredInterfaceName;
    }

    if (IsOneOf(engineOperationMode,
                {EngineOperationMode::ACTIVE_STATIC_MONITORING, EngineOperationMode::ACTIVE_DYNAMIC_MONITORING,
                 EngineOperationMode::MESSAGE_INJECTION, EngineOperationMode::FULL_ACTIVE_STATIC})) {
        // -1 .. 255 in one unsigned comparison; the addition is done unsigned so it cannot overflow.
        if (static_cast<std::uint32_t>(configuration.domainId) + 1u > 256u) {
            // Reached for -2, which wraps to 4294967295, and for 256, which gives 257; -1 wraps to
            // 0 and passes.
            throw std::runtime_error("engineConfiguration.domainId is not in range [0, 255]");
        }
        domainId = configuration.domainId;
        domainParticipantName = configuration.domainParticipantName;
    }

    enableJsonOutput = configuration.enableJsonOutput;
    jsonFieldsOrderingFormat = configuration.jsonFieldsOrderingFormat;
    enableMapOutput = configuration.enableMapOutput;
    enableIDEOutput = configuration.enableIDEOutput;
    blobOutputMaxSize = configuration.blobOutputMaxSize;
    parseROS2Constants = configuration.parseROS2Constants;
    enableCSVOutput = configuration.enableCSVOutput;

    // An empty CSV path means the working directory at the time of Init.
    csvOutputDirectory =
        configuration.CSVOutputPath.empty() ? fs::current_path() : fs::path(configuration.CSVOutputPath);
    // fs::status reports absence as a file type and raises only for other file-system errors.
    if (!fs::is_directory(fs::status(csvOutputDirectory))) {
        // Reached whatever enableCSVOutput says, so a missing folder fails Init even when CSV
        // output is off.
        throw std::runtime_error("provided engineConfiguration.CSVOutputPath doesn't exist - " +
                                 csvOutputDirectory.string());
    }

    // Built afresh, so an Init retried after a failure does not list a path twice.
    ddsConfigurationPaths.clear();
    // With no paths given, the working directory is loaded; given paths are kept as written and
    // are joined to the working folder only when the files are loaded.
    if (configuration.ddsConfigurationFilesPath.empty()) {
        ddsConfigurationPaths.push_back(fs::current_path());
    }
    for (const auto& entry : configuration.ddsConfigurationFilesPath) {
        ddsConfigurationPaths.emplace_back(entry);
    }

    byteArrayOutputFormat = configuration.byteArrayOutputFormat;
    enumOutputFormat = configuration.enumOutputFormat;
    booleanOutputFormat = configuration.booleanOutputFormat;
    charArrayOutputFormat = configuration.charArrayOutputFormat;

    // Both switches were copied above and are only refused here, so any Init with either one set
    // fails.
    if (enableIDEOutput) {
        throw std::runtime_error("IDE output is disabled for unbounded types. Use JSON or MAP output instead");
    }
    if (enableCSVOutput) {
        throw std::runtime_error("CSV output is disabled for unbounded types. Use JSON or MAP output instead");
    }

    // For example, with map and JSON both on, outputKinds is 4 | 8 = 12; with not-alive samples
    // requested, receivedSampleKinds is 1 | 2 = 3.
    outputKinds = (enableMapOutput ? Bit(OutputKind::MAP) : 0u) | (enableJsonOutput ? Bit(OutputKind::JSON) : 0u);
    receivedSampleKinds = Bit(ReceivedSampleKinds::VALID_DATA) |
                          (configuration.receiveNotAliveSamples ? Bit(ReceivedSampleKinds::NOT_ALIVE) : 0u);

    // MESSAGE_INJECTION and TYPE_INTROSPECTION are left out of this list, so they may run with no
    // output enabled.
    if (IsOneOf(engineOperationMode,
                {EngineOperationMode::ACTIVE_STATIC_MONITORING, EngineOperationMode::ACTIVE_DYNAMIC_MONITORING,
                 EngineOperationMode::PASSIVE_DYNAMIC_MONITORING, EngineOperationMode::RECORD_DISSECTION,
                 EngineOperationMode::FULL_ACTIVE_STATIC}) &&
        !enableJsonOutput && !enableMapOutput) {
        throw std::runtime_error("Non of the engine's outputs are enabled. Enable Json/Map/IDE output.");
    }
}
