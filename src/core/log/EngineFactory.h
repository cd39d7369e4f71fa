#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Velorin/FactoryConfiguration.h"

// The process-wide engine factory: sets the engine log up once and writes the version banner.
class EngineFactory {
public:
    static EngineFactory& Instance();

    // Refuses a second configuration until Reset.
    void Configure(const Velorin::FactoryConfiguration& factoryConfiguration);
    // Marks the factory unconfigured and flushes the log sinks, which stay in place.
    void Reset();
    bool IsConfigured() const noexcept { return configured.load(); }

    EngineFactory(const EngineFactory&) = delete;
    EngineFactory& operator=(const EngineFactory&) = delete;

private:
    EngineFactory() = default;

    std::int32_t activeEngineCount = 0;
    Velorin::LoggerConfiguration loggerConfiguration;
    std::mutex factoryLock;
    std::atomic<bool> configured{false};
};
