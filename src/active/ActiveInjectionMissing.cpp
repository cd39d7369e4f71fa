// Stands in for message injection while the dynamic-data injector is not part of the build.

#include <stdexcept>

#include "active/ActiveEngine.h"

void ActiveEngine::InjectMessage(const std::string&, const nlohmann::json&, bool, bool, bool) {
    throw std::runtime_error("Message injection is not part of this build");
}
