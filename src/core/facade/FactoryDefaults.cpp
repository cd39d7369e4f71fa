/*
 * Gives the process-wide factory a default configuration only when none is set: info verbosity,
 * one log file of up to 4294967295 bytes, and no configured folder.
 */
#include "core/facade/FactoryDefaults.h"

#include "Velorin/TessalinkFacade.h"
#include "core/log/EngineFactory.h"

void EnsureFactoryConfigured() {
    if (EngineFactory::Instance().IsConfigured()) {
        return;
    }
    Velorin::FactoryConfiguration defaults;
    defaults.loggerConfiguration.verbosity = Velorin::info;
    defaults.loggerConfiguration.maxFiles = 1;
    defaults.loggerConfiguration.maxFileSize = 4294967295u;
    defaults.loggerConfiguration.path.clear();
    Velorin::Tessalink::SetFactoryConfiguration(defaults);
}
