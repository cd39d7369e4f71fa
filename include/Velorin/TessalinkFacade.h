#pragma once

#include <string>

#include "Velorin/Export.h"
#include "Velorin/FactoryConfiguration.h"

namespace Velorin {

// Drives one engine; its static members configure the process-wide factory and tell the version.
class VELORIN_TESSALINK_API Tessalink {
public:
    // Configures the engine factory (log set-up, banner) once per process.
    static void SetFactoryConfiguration(const FactoryConfiguration& factoryConfiguration);
    // Marks the factory unconfigured and flushes the log; the log file stays open.
    static void FinalizeFactory();
    static std::string Version();
};

}  // namespace Velorin
