/*
 * Lets a host write into the engine log through VT_LOG, so its records pass the same verbosity
 * filter; copy assignment copies nothing.
 */
#include "Velorin/ExternalLogger.h"

#include "core/log/EngineLog.h"

namespace Velorin {

ExternalLogger::ExternalLogger() = default;
ExternalLogger::~ExternalLogger() = default;
ExternalLogger& ExternalLogger::operator=(const ExternalLogger&) { return *this; }

void ExternalLogger::Log(LogSeverityLevel level, const std::string& text) { VT_LOG(level, text); }

}  // namespace Velorin
