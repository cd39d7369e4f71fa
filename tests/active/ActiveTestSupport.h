#pragma once

// Shared pieces of the active engine tests: the factory logging into a fresh folder, an engine
// configuration over a data folder, a listener that records every callback, and an in-process Fast DDS
// peer (an independent DDS implementation) that writes and reads the test types.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/Tessalink.h"

// The text of what `call` throws, with the facade's prefix before the engine's own text.
template <class Call>
std::string FailureOf(Call&& call) {
    try {
        call();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(no failure)";
}
#include "active/ActiveEngine.h"
#include "core/support/LogFiles.h"
#include "middleware/transport/TransportSupport.h"
#include "middleware/xml/TypeLoader.h"
#include "support/fastdds/FastDdsPeer.h"

namespace activetest {

using Velorin::EngineOperationMode;
using namespace std::chrono_literals;
using mw::test::Eventually;

inline const std::string kDataDir = VT_TEST_DATA_DIR;

// Every test process logs into a folder of its own, at debug, and gets the active engine installed.
class ActiveEnvironment : public testing::Environment {
public:
    void SetUp() override {
        folder = testlog::MakeTempFolder();
        std::filesystem::current_path(folder);
        Velorin::FactoryConfiguration configuration;
        configuration.loggerConfiguration.verbosity = Velorin::debug;
        configuration.loggerConfiguration.path = folder.string();
        Velorin::Tessalink::SetFactoryConfiguration(configuration);
        InstallActiveEngine();
    }
    static inline std::filesystem::path folder;
};

// Registered once per test program, before its tests run.
inline testing::Environment* const kActiveEnvironment = testing::AddGlobalTestEnvironment(new ActiveEnvironment);

inline std::string LogText() {
    return testlog::AllEngineLogText({ActiveEnvironment::folder});
}

inline Velorin::EngineConfiguration ConfigurationFor(EngineOperationMode mode, std::int32_t domainId,
                                                     const std::string& folder,
                                                     const std::string& participant = "Participants::Monitor") {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = mode;
    configuration.ddsConfigurationFilesPath = {folder};
    configuration.enableJsonOutput = true;
    configuration.enableMapOutput = true;
    configuration.domainId = domainId;
    configuration.domainParticipantName = participant;
    configuration.threadPoolSize = 1;
    return configuration;
}

inline constexpr std::uint32_t kAllData = Velorin::ON_USER_DATA_JSON | Velorin::ON_USER_DATA_MAP |
                                          Velorin::ON_DISCOVERY_DATA_JSON | Velorin::ON_DISCOVERY_DATA_MAP;

// Records what the engine delivers. `closed` marks callbacks that arrive after the test said no more
// may come.
class RecordingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override { Record(userJson, json); }
    void OnUserDataMap(const std::map<std::string, std::string>& fields) override { Record(userMaps, fields); }
    void OnDiscoveryDataJson(const std::string& json) override { Record(discoveryJson, json); }
    void OnDiscoveryDataMap(const std::map<std::string, std::string>& fields) override { Record(discoveryMaps, fields); }

    std::vector<nlohmann::json> UserJson() const { return Parsed(userJson); }
    std::vector<nlohmann::json> DiscoveryJson() const { return Parsed(discoveryJson); }
    std::vector<std::map<std::string, std::string>> UserMaps() const {
        std::lock_guard lock(mutex);
        return userMaps;
    }
    std::vector<std::string> UserJsonTexts() const {
        std::lock_guard lock(mutex);
        return userJson;
    }
    std::size_t UserCount() const {
        std::lock_guard lock(mutex);
        return userJson.size();
    }
    // User samples of one topic, in arrival order.
    std::vector<nlohmann::json> UserJsonOf(const std::string& topic) const {
        std::vector<nlohmann::json> found;
        for (auto& sample : UserJson())
            if (sample["SampleMetaData"]["CommonMetaData"]["topic_name"] == topic) found.push_back(sample);
        return found;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        userJson.clear();
        userMaps.clear();
        discoveryJson.clear();
        discoveryMaps.clear();
    }

    std::atomic<bool> closed{false};
    std::atomic<int> callbacksAfterClose{0};

private:
    template <class List, class Value>
    void Record(List& list, const Value& value) {
        if (closed.load()) ++callbacksAfterClose;
        std::lock_guard lock(mutex);
        list.push_back(value);
    }
    std::vector<nlohmann::json> Parsed(const std::vector<std::string>& texts) const {
        std::lock_guard lock(mutex);
        std::vector<nlohmann::json> parsed;
        for (const auto& text : texts) parsed.push_back(nlohmann::json::parse(text));
        return parsed;
    }

    mutable std::mutex mutex;
    std::vector<std::string> userJson;
    std::vector<std::map<std::string, std::string>> userMaps;
    std::vector<std::string> discoveryJson;
    std::vector<std::map<std::string, std::string>> discoveryMaps;
};

inline mw::XmlTree ReliableQos(const char* kind) {
    mw::XmlTree qos{kind, {}, {}, {}};
    qos.children = {mw::XmlTree{"reliability", {}, {}, {mw::XmlTree{"kind", {}, "RELIABLE_RELIABILITY_QOS", {}}}},
                    mw::XmlTree{"history", {}, {}, {mw::XmlTree{"kind", {}, "KEEP_ALL_HISTORY_QOS", {}}}}};
    return qos;
}

// A Fast DDS participant in the same process, an independent peer of the engine, with the types of a
// type file.
class Peer {
public:
    Peer(std::int32_t domainId, const std::string& typeFile) : participant(std::make_shared<fastddspeer::Participant>(domainId)) {
        mw::LoadTypesFromFile(typeFile, registry);
    }

    mw::DynamicTypePtr Type(const std::string& name) const { return registry.Find(name); }

    std::shared_ptr<fastddspeer::DataWriter> Writer(const std::string& topic, const std::string& typeName) {
        participant->RegisterType(typeName, Type(typeName));
        return participant->CreateWriter(topic, typeName, ReliableQos("datawriter_qos"));
    }
    std::shared_ptr<fastddspeer::DataReader> Reader(const std::string& topic, const std::string& typeName) {
        participant->RegisterType(typeName, Type(typeName));
        return participant->CreateReader(topic, typeName, ReliableQos("datareader_qos"));
    }

    mw::TypeRegistry registry;
    std::shared_ptr<fastddspeer::Participant> participant;
};

// Fields that change from run to run (times, GUIDs, handles) are masked before outputs are compared.
inline bool Varies(const std::string& name) {
    return name.find("timestamp") != std::string::npos || name.find("guid") != std::string::npos ||
           name.find("Guid") != std::string::npos || name == "publication_handle";
}

inline void MaskJson(nlohmann::ordered_json& value) {
    if (!value.is_object()) return;
    for (auto& [key, member] : value.items()) {
        if (Varies(key) && !member.is_object()) member = "<varies>";
        else MaskJson(member);
    }
}

}  // namespace activetest
