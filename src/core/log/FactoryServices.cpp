// The facade's static factory services and version.

#include "Velorin/TessalinkFacade.h"
#include "core/log/EngineFactory.h"
#include "core/log/EngineVersion.h"
#include "core/log/LogAndRethrow.h"

namespace Velorin {

// A second configuration, refused until FinalizeFactory, and a log-folder failure are both logged
// at error and rethrown.
void Tessalink::SetFactoryConfiguration(const FactoryConfiguration& factoryConfiguration) {
    LogAndRethrow("Velorin::Tessalink::SetFactoryConfiguration", error,
                  [&] { EngineFactory::Instance().Configure(factoryConfiguration); });
}

void Tessalink::FinalizeFactory() {
    // Reset throws while engines are still active; after it succeeds, the factory can be
    // configured again.
    LogAndRethrow("Velorin::Tessalink::FinalizeFactory", error, [] { EngineFactory::Instance().Reset(); });
}

std::string Tessalink::Version() { return EngineVersion(); }

}  // namespace Velorin
