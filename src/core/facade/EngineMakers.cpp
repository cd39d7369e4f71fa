/*
 * Keeps one process-wide maker for each engine kind and builds the engine that an operation mode
 * needs. Installing swaps a maker in under a mutex and hands back the one it replaced, so a test
 * can put a double in and restore the original afterwards. MakeEngine copies the current maker out
 * under the same mutex and calls it only after the lock is released, so the lock is never held
 * while an engine is constructed. IsActiveMode decides the kind first; the passive list below
 * decides it second.
 */
#include "core/facade/EngineMakers.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "config/InternalEngineConfiguration.h"
#include "core/facade/EngineImplementation.h"

namespace {

struct Makers {
    std::mutex mutex;
    ActiveEngineMaker active;
    PassiveEngineMaker passive;
};

Makers& Installed() {
    // A function-local static is built on first use, so it is ready even for makers installed
    // while other units are being statically initialised.
    static Makers makers;
    return makers;
}

template <class Maker>
Maker Replace(Maker Makers::*slot, Maker maker) {
    Makers& makers = Installed();
    std::lock_guard lock(makers.mutex);
    // std::exchange hands back the previous maker, which is empty when none was installed.
    return std::exchange(makers.*slot, std::move(maker));
}

template <class Maker>
Maker Current(Maker Makers::*slot) {
    Makers& makers = Installed();
    std::lock_guard lock(makers.mutex);
    return makers.*slot;
}

bool IsPassiveMode(Velorin::EngineOperationMode mode) {
    return mode == Velorin::EngineOperationMode::PASSIVE_DYNAMIC_MONITORING ||
           mode == Velorin::EngineOperationMode::RECORD_DISSECTION ||
           mode == Velorin::EngineOperationMode::TYPE_INTROSPECTION;
}

}  // namespace

ActiveEngineMaker InstallActiveEngineMaker(ActiveEngineMaker maker) {
    return Replace(&Makers::active, std::move(maker));
}

PassiveEngineMaker InstallPassiveEngineMaker(PassiveEngineMaker maker) {
    return Replace(&Makers::passive, std::move(maker));
}

std::shared_ptr<DDSEngine> MakeEngine(Velorin::EngineOperationMode mode,
                                      std::shared_ptr<InternalEngineConfiguration> configuration,
                                      std::shared_mutex* engineLock) {
    // Active is tested first; a mode in neither list reaches the last error, which reports the
    // mode's integer value.
    if (IsActiveMode(mode)) {
        const ActiveEngineMaker maker = Current(&Makers::active);
        if (!maker) {
            throw std::runtime_error("ActiveEngine is not available in this build; operation mode " +
                                     OperationModeName(mode) + " cannot run");
        }
        return maker(std::move(configuration), engineLock);
    }
    if (IsPassiveMode(mode)) {
        const PassiveEngineMaker maker = Current(&Makers::passive);
        if (!maker) {
            throw std::runtime_error("PassiveEngine is not available in this build; operation mode " +
                                     OperationModeName(mode) + " cannot run");
        }
        return maker(std::move(configuration), engineLock);
    }
    throw std::runtime_error("No engine runs operation mode " + std::to_string(static_cast<std::int32_t>(mode)));
}
