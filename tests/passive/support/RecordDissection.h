#pragma once

// A recording dissected through the public interface in RECORD_DISSECTION with the recordings'
// type files; the user samples' JSON documents are kept.

#include <string>
#include <vector>

#include "passive/engine/RecordingTestSupport.h"

namespace testrecord {

using nlohmann::json;
using recordingtest::WriterAndSequence;

inline std::vector<json> DissectUserSamples(const std::string& recording, std::uint32_t threads) {
    recordingtest::RunningEngine running(threads, Velorin::ON_USER_DATA_JSON);
    running.engine.DissectRecordingFile(recording, true);
    return running.listener.User();
}

}  // namespace testrecord
