#pragma once

// How the facade creates the engine of an operation mode. The active and passive engines install their
// makers when their components are linked in; tests install engine doubles in their place.

#include <functional>
#include <memory>
#include <shared_mutex>

#include "Velorin/EngineOperationMode.h"
#include "core/engine/EngineServices.h"

class InternalEngineConfiguration;

using ActiveEngineMaker = std::function<std::shared_ptr<ActiveEngineServices>(
    std::shared_ptr<InternalEngineConfiguration> configuration, std::shared_mutex* engineLock)>;
using PassiveEngineMaker = std::function<std::shared_ptr<PassiveEngineServices>(
    std::shared_ptr<InternalEngineConfiguration> configuration, std::shared_mutex* engineLock)>;

// Each answers the maker it replaces (empty when there was none).
ActiveEngineMaker InstallActiveEngineMaker(ActiveEngineMaker maker);
PassiveEngineMaker InstallPassiveEngineMaker(PassiveEngineMaker maker);

// The engine of the mode, constructed but not initialised. Raises a runtime error when no engine of
// that kind is installed or no engine runs the mode.
std::shared_ptr<DDSEngine> MakeEngine(Velorin::EngineOperationMode mode,
                                      std::shared_ptr<InternalEngineConfiguration> configuration,
                                      std::shared_mutex* engineLock);
