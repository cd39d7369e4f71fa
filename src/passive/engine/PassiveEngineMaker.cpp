#include "core/facade/EngineMakers.h"
#include "passive/engine/PassiveEngine.h"

void InstallPassiveEngine() {
    InstallPassiveEngineMaker([](std::shared_ptr<InternalEngineConfiguration> configuration, std::shared_mutex* lock) {
        return std::make_shared<PassiveEngine>(std::move(configuration), lock);
    });
}

namespace {

// Installed when the shared library loads, which links every component's objects.
const bool kInstalled = (InstallPassiveEngine(), true);

}  // namespace
