/*
 * Picks the QoS tree for a reader or writer added at run time and checks it against the topic's
 * type. EndpointQos tries, in order, the named profile, the main provider's default profile, then
 * an empty tree named for the endpoint kind. A named profile that fails, or that has no loaded
 * profiles behind it, logs a warning and throws without falling back. CheckEndpointQos runs the
 * reader or writer check and rethrows any failure, naming the profile that ProfileNameOf resolves
 * in the same order.
 */
#include "active/EndpointQos.h"

#include <stdexcept>

#include "core/log/RemoteNames.h"
#include "config/EngineDDSConfig.h"
#include "core/log/EngineLog.h"
#include "middleware/provider/QosProfiles.h"
#include "middleware/transport/qos/EndpointQosOf.h"

namespace {

// Used only for error text; its order mirrors the choice EndpointQos makes.
std::string ProfileNameOf(const EngineDDSConfig& ddsConfig, const std::string& profileName) {
    if (!profileName.empty()) return profileName;
    const auto profiles = ddsConfig.mainQosProvider ? ddsConfig.mainQosProvider->Qos() : nullptr;
    if (profiles && profiles->DefaultProfile() != nullptr) return profiles->DefaultProfile()->FullName();
    return "(default)";
}

}  // namespace

mw::XmlTree EndpointQos(const EngineDDSConfig& ddsConfig, mw::QosKind kind, const std::string& topicName,
                        const std::string& profileName) {
    const bool reader = kind == mw::QosKind::DATAREADER;
    const auto profiles = ddsConfig.mainQosProvider ? ddsConfig.mainQosProvider->Qos() : nullptr;
    if (!profileName.empty()) {
        try {
            // Thrown inside the try so that a missing provider gets the same "No DR/DW QOS"
            // message as an unknown name.
            if (!profiles) throw std::runtime_error("no QoS profiles are loaded");
            return profiles->Effective(profileName, kind, topicName);
        } catch (const std::exception& failure) {
            const std::string text = std::string(reader ? "No DR" : "No DW") + " QOS with profile name = " +
                                     profileName + " found in loaded xml files. Error = " + failure.what();
            VT_LOG(Velorin::warning, text);
            throw std::runtime_error(text);
        }
    }
    if (profiles && profiles->DefaultProfile() != nullptr) {
        return profiles->Effective(profiles->DefaultProfile()->FullName(), kind, topicName);
    }
    VT_LOG(Velorin::info, "Not specific QOS was found for Topic = " + EscapedRemoteName(topicName) +
                              " under QOS configuration file. Setting default QOS for " +
                              (reader ? "DataReader" : "DataWriter"));
    // A tree holding only the element name for the kind, with no child settings.
    mw::XmlTree defaults;
    defaults.name = mw::QosElementName(kind);
    return defaults;
}

void CheckEndpointQos(const EngineDDSConfig& ddsConfig, mw::QosKind kind, const mw::XmlTree& qos,
                      const mw::DynamicTypePtr& type, const std::string& profileName) {
    const bool reader = kind == mw::QosKind::DATAREADER;
    try {
        if (reader) {
            mw::CheckDataReaderQos(qos, type);
        } else {
            mw::CheckDataWriterQos(qos, type);
        }
    } catch (const std::exception& failure) {
        const std::string text = std::string(reader ? "DR" : "DW") + " QOS with profile name = " +
                                 ProfileNameOf(ddsConfig, profileName) + " is inconsistent. Error = " + failure.what();
        // Readers added on discovery carry names that remote peers chose.
        VT_LOG(Velorin::warning, EscapedRemoteName(text));
        // The thrown text is unescaped; only the logged copy passes through EscapedRemoteName.
        throw std::runtime_error(text);
    }
}
