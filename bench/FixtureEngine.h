#pragma once

// What the benchmarks on the test fixtures' traffic share: where it lies, and an engine that dissects it
// into JSON text for a listener. Their targets define VT_FIXTURES_DIR.

#include <cstdint>
#include <string>

#include "Velorin/Tessalink.h"

inline const std::string kTraffic = std::string(VT_FIXTURES_DIR) + "/traffic";

// An engine in `mode` with `threads` workers that reads the fixtures' type files and gives JSON text.
inline Velorin::EngineConfiguration FixtureConfiguration(Velorin::EngineOperationMode mode, std::uint32_t threads) {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = mode;
    configuration.threadPoolSize = threads;
    configuration.ddsConfigurationFilesPath = {kTraffic + "/types"};
    configuration.enableJsonOutput = true;
    return configuration;
}

// Inits `engine`, binds `listener` to each sample's JSON text and runs the engine.
inline void RunWithJsonListener(Velorin::Tessalink& engine, const Velorin::EngineConfiguration& configuration,
                                Velorin::EngineListener& listener) {
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
}
