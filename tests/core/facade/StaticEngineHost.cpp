// A host program whose engine object has static storage, so that it is destroyed at process exit,
// after what the library itself keeps in static storage may already be gone.
// Usage: StaticEngineHost <trace|debug|info> <log folder> [<DDS folder> [<operation mode> <participant>]]
// With a DDS folder the engine is initialised and run, in TYPE_INTROSPECTION unless a mode is given.

#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "Velorin/Tessalink.h"

namespace {

Velorin::Tessalink engine;

}  // namespace

Velorin::EngineOperationMode ModeNamed(const std::string& name) {
    using Mode = Velorin::EngineOperationMode;
    static const std::map<std::string, Mode> modes = {
        {"ACTIVE_STATIC_MONITORING", Mode::ACTIVE_STATIC_MONITORING},
        {"ACTIVE_DYNAMIC_MONITORING", Mode::ACTIVE_DYNAMIC_MONITORING},
        {"MESSAGE_INJECTION", Mode::MESSAGE_INJECTION},
        {"FULL_ACTIVE_STATIC", Mode::FULL_ACTIVE_STATIC},
        {"TYPE_INTROSPECTION", Mode::TYPE_INTROSPECTION}};
    return modes.at(name);
}

int main(int argc, char** argv) {
    if (argc < 3 || argc == 5) {
        std::cerr << "usage: StaticEngineHost <trace|debug|info> <log folder> [<DDS folder> [<mode> <participant>]]\n";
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
        configuration.engineOperationMode = ModeNamed(argc > 4 ? argv[4] : "TYPE_INTROSPECTION");
        configuration.ddsConfigurationFilesPath = {argv[3]};
        if (argc > 5) {
            configuration.domainParticipantName = argv[5];
            configuration.enableJsonOutput = true;
        }
        engine.Init(configuration);
        engine.Run();
    }
    return 0;
}
