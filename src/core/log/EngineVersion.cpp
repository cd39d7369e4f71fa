#include "core/log/EngineVersion.h"

namespace {

// Built while the library loads, so the text is complete before any call can reach it.
const std::string kEngineVersion = std::to_string(VT_VERSION_MAJOR) + "." + std::to_string(VT_VERSION_MINOR) + "." +
                                   std::to_string(VT_VERSION_PATCH) + "." + std::to_string(VT_VERSION_TWEAK);

}  // namespace

const std::string& EngineVersion() { return kEngineVersion; }
