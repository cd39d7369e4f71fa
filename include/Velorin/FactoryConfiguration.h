/*
 * Wraps the log settings in one copyable value, which Tessalink::SetFactoryConfiguration takes to
 * configure the process-wide factory.
 */
#pragma once

#include "Velorin/Export.h"
#include "Velorin/LoggerConfiguration.h"

namespace Velorin {

// Process-wide settings of the engine factory.
class VELORIN_TESSALINK_API FactoryConfiguration {
public:
    FactoryConfiguration();
    FactoryConfiguration(const FactoryConfiguration& other);
    FactoryConfiguration& operator=(const FactoryConfiguration& other);
    ~FactoryConfiguration();

    LoggerConfiguration loggerConfiguration;
};

}  // namespace Velorin
