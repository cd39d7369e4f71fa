#pragma once

// Lines for the console's error stream, which a host's own output on stdout (JSON lines, say) never
// meets. Each line is written whole, whatever other threads write at the same time.

#include <string>

#include "Velorin/LogSeverityLevel.h"

// "Velorin-Tessalink: <text>": what the engine has to say outside its log.
void SayOnConsole(const std::string& text);

// "[<severity>] <message>": a record of the engine log written while no log file is set up.
void WriteRecordOnConsole(Velorin::LogSeverityLevel severity, const std::string& message);
