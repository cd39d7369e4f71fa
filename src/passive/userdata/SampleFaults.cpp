#include "passive/userdata/SampleFaults.h"

#include "core/log/EngineLog.h"

SampleFaults::~SampleFaults() {
    for (const auto& [key, tally] : tallies) {
        if (tally.count <= tally.logged.size()) continue;
        const char* what = key.second == Stage::kConversion ? "converted to a sample" : "dissected";
        VT_LOG(Velorin::warning, std::to_string(tally.count) + " samples from Writer GUID 0x" + key.first +
                                     " could not be " + what + " (the first errors were logged)");
    }
}

bool SampleFaults::First(const std::string& writerGuid, Stage stage, const std::string& error) {
    std::lock_guard guard(lock);
    Tally& tally = tallies[{writerGuid, stage}];
    ++tally.count;
    if (tally.logged.size() >= kErrorsLogged) return false;
    return tally.logged.insert(error).second;
}
