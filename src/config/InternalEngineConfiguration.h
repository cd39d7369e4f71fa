#pragma once

// The validated, engine-side copy of the caller's EngineConfiguration. Held through a shared pointer by
// the facade, the engines and everything they build; read-only once the engine is initialised.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Velorin/EngineConfiguration.h"
#include "Velorin/EngineOperationMode.h"
#include "Velorin/OutputFormats.h"

class EngineDDSConfig;
class TypeProcessor;

// Bits of InternalEngineConfiguration::outputKinds.
enum class OutputKind : std::uint32_t {
    IDE = 1,  // raw sample buffer (refused by validation)
    CSV = 2,  // CSV sample log (refused by validation)
    MAP = 4,
    JSON = 8,
};

// Bits of InternalEngineConfiguration::receivedSampleKinds.
enum class ReceivedSampleKinds : std::uint32_t {
    VALID_DATA = 1,
    NOT_ALIVE = 2,
};

class InternalEngineConfiguration {
public:
    InternalEngineConfiguration() = default;
    // Releases the metadata processors before the DDS configuration they were built from.
    ~InternalEngineConfiguration();
    InternalEngineConfiguration(const InternalEngineConfiguration&) = delete;
    InternalEngineConfiguration& operator=(const InternalEngineConfiguration&) = delete;

    // Checks the caller's record in a fixed order and copies what passes; the first failing check raises
    // std::runtime_error and leaves the fields written before it in place.
    void Init(const Velorin::EngineConfiguration& configuration);

    std::uint32_t threadPoolSize = 0;
    Velorin::EngineOperationMode engineOperationMode = Velorin::EngineOperationMode::ACTIVE_DYNAMIC_MONITORING;
    std::string operationModeName;
    std::string monitoredInterfaceName;
    std::int32_t domainId = -1;
    std::string domainParticipantName;
    bool enableJsonOutput = false;
    Velorin::JsonFieldsOrderingFormat jsonFieldsOrderingFormat = Velorin::JsonFieldsOrderingFormat::TYPE_BASED_ORDERING;
    bool enableMapOutput = false;
    bool enableCSVOutput = false;
    std::filesystem::path csvOutputDirectory;
    bool enableIDEOutput = false;
    std::uint32_t blobOutputMaxSize = 4294967295u;
    Velorin::ByteArrayFormat byteArrayOutputFormat = Velorin::ByteArrayFormat::ELEMENT;
    Velorin::BooleanFormat booleanOutputFormat = Velorin::BooleanFormat::NUMERIC;
    Velorin::CharArrayFormat charArrayOutputFormat = Velorin::CharArrayFormat::BYTE;
    Velorin::EnumFormat enumOutputFormat = Velorin::EnumFormat::VALUE;
    // 1: an injected octet is given as a number; otherwise as a single character.
    std::uint8_t octetInputFormat = 0;
    std::vector<std::filesystem::path> ddsConfigurationPaths;
    bool parseROS2Constants = false;
    std::uint32_t outputKinds = 0;          // OutputKind bits
    std::uint32_t receivedSampleKinds = 0;  // ReceivedSampleKinds bits
    // The OutputKind bits that somebody takes from a sample: the engine narrows them to what its
    // registered event kinds consume (JSON and MAP kinds, and queued samples, which offer both), so a
    // sample is dissected only into outputs that are enabled and consumed. All bits without an engine.
    std::atomic<std::uint32_t> consumedOutputKinds{0xFFFFFFFFu};
    // Stored by the engine's initialisation after validation.
    std::shared_ptr<EngineDDSConfig> engineDDSConfig;
    std::shared_ptr<TypeProcessor> sampleInfoTypeProcessor;
    std::shared_ptr<TypeProcessor> commonMetadataTypeProcessor;
    std::shared_ptr<TypeProcessor> passiveMetadataTypeProcessor;
    std::uint32_t constantMetadataSize = 0;
};

// The enumerator's name of a mode ("ACTIVE_STATIC_MONITORING", ...); empty for a value outside the enumeration.
const std::string& OperationModeName(Velorin::EngineOperationMode mode);
