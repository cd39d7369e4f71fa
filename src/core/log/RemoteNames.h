#pragma once

#include <string>

// A name a remote peer chose (topic, type, entity) as it may appear in a log record: control characters
// and backslashes as \xHH, so that the name cannot forge records or hide its own end.
std::string EscapedRemoteName(const std::string& name);
