#include "active/ActiveEngine.h"
#include "core/facade/EngineMakers.h"

void InstallActiveEngine() {
    InstallActiveEngineMaker([](std::shared_ptr<InternalEngineConfiguration> configuration, std::shared_mutex* lock) {
        return std::make_shared<ActiveEngine>(std::move(configuration), lock);
    });
}

namespace {

// The shared library links every object of the engine, so loading it installs the engine.
const bool installed = [] {
    InstallActiveEngine();
    return true;
}();

}  // namespace
