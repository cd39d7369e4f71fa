#pragma once

// A recording dissected through the public interface in RECORD_DISSECTION with the recordings'
// type files; the user samples' JSON documents are kept.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/Tessalink.h"
#include "passive/engine/PassiveEngine.h"

namespace testrecord {

using nlohmann::json;

class Collecting : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& text) override {
        json parsed = json::parse(text);
        std::lock_guard<std::mutex> guard(lock);
        user.push_back(std::move(parsed));
    }
    std::mutex lock;
    std::vector<json> user;
};

inline std::vector<json> DissectUserSamples(const std::string& recording, std::uint32_t threads) {
    InstallPassiveEngine();
    Collecting listener;
    Velorin::Tessalink engine;
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = Velorin::EngineOperationMode::RECORD_DISSECTION;
    configuration.threadPoolSize = threads;
    configuration.ddsConfigurationFilesPath = {std::string(VT_FIXTURES_DIR) + "/traffic/types"};
    configuration.enableJsonOutput = true;
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    engine.DissectRecordingFile(recording, true);
    engine.Shutdown();
    return std::move(listener.user);
}

// Writer GUID (32 digits) and sequence number of a dissected sample.
inline std::pair<std::string, std::int64_t> WriterAndSequence(const json& sample) {
    const json& info = sample["SampleMetaData"]["DDSSampleInfo"];
    return {info["source_guid"].get<std::string>().substr(2), info["publication_sequence_number"].get<std::int64_t>()};
}

}  // namespace testrecord
