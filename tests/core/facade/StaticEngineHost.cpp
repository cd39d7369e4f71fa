// A host program whose engine object has static storage, so that it is destroyed at process exit,
// after what the library itself keeps in static storage may already be gone.
// Usage: StaticEngineHost <trace|debug|info> <log folder> [<types folder>: initialise and run the engine]

#include <cstring>
#include <iostream>

#include "Velorin/Tessalink.h"

namespace {

Velorin::Tessalink engine;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: StaticEngineHost <trace|debug|info> <log folder> [<types folder>]\n";
        return 2;
    }
    Velorin::FactoryConfiguration factory;
    factory.loggerConfiguration.verbosity = std::strcmp(argv[1], "trace") == 0   ? Velorin::trace
                                            : std::strcmp(argv[1], "debug") == 0 ? Velorin::debug
                                                                                 : Velorin::info;
    factory.loggerConfiguration.path = argv[2];
    Velorin::Tessalink::SetFactoryConfiguration(factory);
    if (argc > 3) {
        Velorin::EngineConfiguration configuration;
        configuration.engineOperationMode = Velorin::EngineOperationMode::TYPE_INTROSPECTION;
        configuration.ddsConfigurationFilesPath = {argv[3]};
        engine.Init(configuration);
        engine.Run();
    }
    return 0;
}
