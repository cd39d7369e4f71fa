/*
 * Keeps one process-wide factory that sets the engine log up once per configuration. Configure
 * takes the lock, refuses a second call, initialises the logger and then logs its success and the
 * version banner into the new log. Reset refuses while engines are active, then clears the flag
 * and flushes, so that Configure may run again.
 */
#include "core/log/EngineFactory.h"

#include <stdexcept>
#include <string>

#include "core/log/EngineLog.h"
#include "core/log/EngineVersion.h"
#include "core/log/Logger.h"

namespace {

// Highest RTPS protocol version the engine understands.
constexpr int kRtpsProtocolMajor = 2;
constexpr int kRtpsProtocolMinor = 1;

std::string Banner() {
    // For example, with the constants above the banner ends in "Supporting until RTPS Protocol 2.1
    // (+ extensions)".
    return "Velorin Tessalink Version " + EngineVersion() + " ; Built on " + __DATE__ +
           " ; Supporting until RTPS Protocol " + std::to_string(kRtpsProtocolMajor) + "." +
           std::to_string(kRtpsProtocolMinor) + " (+ extensions)";
}

}  // namespace

EngineFactory& EngineFactory::Instance() {
    static EngineFactory factory;
    return factory;
}

void EngineFactory::Configure(const Velorin::FactoryConfiguration& factoryConfiguration) {
    const std::lock_guard<std::mutex> lock(factoryLock);
    if (configured) {
        throw std::runtime_error("EngineFactory is already configured");
    }
    loggerConfiguration = factoryConfiguration.loggerConfiguration;
    // If Logger::Init throws, for instance on a refused folder, configured stays false and a later
    // Configure may try again.
    Logger::Init(factoryConfiguration.loggerConfiguration);
    configured = true;
    VT_LOG(Velorin::info, "Successfully configured Velorin-Tessalink factory");
    VT_LOG(Velorin::info, Banner());
}

void EngineFactory::Reset() {
    if (activeEngineCount != 0) {
        throw std::runtime_error("Detected active engines. Need to close all engines before resetting the factory");
    }
    VT_LOG(Velorin::debug, "EngineFactory::Reset");
    const std::lock_guard<std::mutex> lock(factoryLock);
    if (configured) {
        configured = false;
        Logger::Flush();
    }
}
