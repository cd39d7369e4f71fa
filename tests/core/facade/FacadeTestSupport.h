#pragma once

// Engine configurations for every operation mode, the process's factory set up in a fresh folder, and
// a probe of an engine object's state through its public calls.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Velorin/Tessalink.h"
#include "core/support/LogFiles.h"

namespace facadetest {

using Velorin::EngineOperationMode;

inline const std::string kDdsFolder = std::string(VT_SOURCE_DIR) + "/tests/core/facade/data/dds";
inline const std::string kNoEngine =
    "Velorin::Tessalink has no engine: the object was shut down (or moved from); create a new object for another "
    "engine";

inline const EngineOperationMode kModes[] = {
    EngineOperationMode::ACTIVE_STATIC_MONITORING,   EngineOperationMode::ACTIVE_DYNAMIC_MONITORING,
    EngineOperationMode::PASSIVE_DYNAMIC_MONITORING, EngineOperationMode::RECORD_DISSECTION,
    EngineOperationMode::MESSAGE_INJECTION,          EngineOperationMode::TYPE_INTROSPECTION,
    EngineOperationMode::FULL_ACTIVE_STATIC};

inline int Number(EngineOperationMode mode) {
    return static_cast<int>(mode);
}

inline Velorin::EngineConfiguration ConfigurationFor(EngineOperationMode mode) {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = mode;
    configuration.ddsConfigurationFilesPath = {kDdsFolder};
    configuration.enableJsonOutput = true;
    configuration.enableMapOutput = true;
    configuration.domainId = 0;
    configuration.domainParticipantName = "Lib::P";
    configuration.monitoredInterfaceName = "lo";
    return configuration;
}

// Every test process logs into a folder of its own, at debug, before any engine object configures it.
// The file being written lies in the working directory, so that is the same folder.
class FactoryInTempFolder : public testing::Environment {
public:
    void SetUp() override {
        folder = testlog::MakeTempFolder();
        std::filesystem::current_path(folder);
        Velorin::FactoryConfiguration configuration;
        configuration.loggerConfiguration.verbosity = Velorin::debug;
        configuration.loggerConfiguration.path = folder.string();
        Velorin::Tessalink::SetFactoryConfiguration(configuration);
    }
    static inline std::filesystem::path folder;
};

inline std::string LogText() {
    return testlog::AllEngineLogText({FactoryInTempFolder::folder});
}

enum class State { Constructed, Initialised, Running, ShutDown };

inline const char* Name(State state) {
    switch (state) {
        case State::Constructed:
            return "constructed";
        case State::Initialised:
            return "initialised";
        case State::Running:
            return "running";
        case State::ShutDown:
            return "shut down";
    }
    return "?";
}

// The state as the public calls show it.
inline State Probe(Velorin::Tessalink& engine) {
    try {
        engine.GetNextDissectedSample();
        return State::Running;
    } catch (const std::runtime_error& failure) {
        if (failure.what() == kNoEngine)
            return State::ShutDown;
    }
    try {
        engine.GetTypesBasicInfo();
        return State::Initialised;
    } catch (const std::runtime_error&) {
        return State::Constructed;
    }
}

// Brings a new object of the mode into the state. A constructed object has had its mode set by an Init
// that validation refused, as a failed Init leaves it.
inline void BringTo(Velorin::Tessalink& engine, EngineOperationMode mode, State state) {
    Velorin::EngineConfiguration configuration = ConfigurationFor(mode);
    if (state == State::Constructed) {
        configuration.threadPoolSize = 0;
        EXPECT_THROW(engine.Init(configuration), std::runtime_error);
        return;
    }
    engine.Init(configuration);
    if (state == State::Initialised)
        return;
    engine.Run();
    if (state == State::ShutDown)
        engine.Shutdown();
}

// The text of the runtime error the work raises, or "ok".
template <typename Work>
std::string Outcome(Work&& work) {
    try {
        work();
        return "ok";
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
}

}  // namespace facadetest
