#pragma once

#include <map>
#include <string>

#include "Velorin/Export.h"

namespace Velorin {

// The caller's callback interface for dissected samples; every handler does nothing unless
// overridden, and the engine never owns a listener.
class VELORIN_TESSALINK_API EngineListener {
public:
    EngineListener();
    EngineListener(const EngineListener& other);
    // A listener has no state: assignment leaves it unchanged.
    EngineListener& operator=(const EngineListener& other);
    virtual ~EngineListener();

    virtual void OnUserDataJson(const std::string& json);
    virtual void OnUserDataMap(const std::map<std::string, std::string>& fields);
    virtual void OnUserDataAvailableNotification();
    virtual void OnDiscoveryDataJson(const std::string& json);
    virtual void OnDiscoveryDataMap(const std::map<std::string, std::string>& fields);
    virtual void OnDiscoveryDataAvailableNotification();
};

}  // namespace Velorin
