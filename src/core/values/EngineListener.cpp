/*
 * Out-of-line members of the engine listener: every user-data and discovery-data callback here
 * does nothing, so a listener overrides only the notifications it needs.
 */
#include "Velorin/EngineListener.h"

namespace Velorin {

EngineListener::EngineListener() = default;
EngineListener::EngineListener(const EngineListener&) = default;
// Assignment copies nothing from the other listener and returns this one unchanged.
EngineListener& EngineListener::operator=(const EngineListener&) { return *this; }
EngineListener::~EngineListener() = default;

void EngineListener::OnUserDataJson(const std::string&) {}
void EngineListener::OnUserDataMap(const std::map<std::string, std::string>&) {}
void EngineListener::OnUserDataAvailableNotification() {}
void EngineListener::OnDiscoveryDataJson(const std::string&) {}
void EngineListener::OnDiscoveryDataMap(const std::map<std::string, std::string>&) {}
void EngineListener::OnDiscoveryDataAvailableNotification() {}

}  // namespace Velorin
