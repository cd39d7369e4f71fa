/*
 * The plain settings of one engine, each with its default, kept as a copyable value so that a
 * caller can fill one object and pass it to Tessalink::Init.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Velorin/EngineOperationMode.h"
#include "Velorin/Export.h"
#include "Velorin/OutputFormats.h"

namespace Velorin {

// The caller's configuration of one engine, handed to its initialisation.
class VELORIN_TESSALINK_API EngineConfiguration {
public:
    EngineConfiguration();
    EngineConfiguration(const EngineConfiguration& other);
    EngineConfiguration& operator=(const EngineConfiguration& other);
    ~EngineConfiguration();

    EngineOperationMode engineOperationMode = EngineOperationMode::ACTIVE_DYNAMIC_MONITORING;
    std::uint32_t threadPoolSize = 1;
    std::vector<std::string> ddsConfigurationFilesPath;
    std::string monitoredInterfaceName;
    // Defaults to -1, below every valid DDS domain id, which are non-negative.
    std::int32_t domainId = -1;
    std::string domainParticipantName;
    bool receiveNotAliveSamples = true;
    bool enableJsonOutput = false;
    JsonFieldsOrderingFormat jsonFieldsOrderingFormat = JsonFieldsOrderingFormat::TYPE_BASED_ORDERING;
    bool enableMapOutput = false;
    bool enableCSVOutput = false;
    std::string CSVOutputPath;
    bool enableIDEOutput = false;
    BooleanFormat booleanOutputFormat = BooleanFormat::NUMERIC;
    CharArrayFormat charArrayOutputFormat = CharArrayFormat::BYTE;
    ByteArrayFormat byteArrayOutputFormat = ByteArrayFormat::ELEMENT;
    EnumFormat enumOutputFormat = EnumFormat::VALUE;
    // 4294967295 is the largest std::uint32_t value, so by default no smaller cap on blob output
    // applies.
    std::uint32_t blobOutputMaxSize = 4294967295u;
    bool parseROS2Constants = false;
};

}  // namespace Velorin
