#pragma once

// Samples that could not be read, counted per writer and kind of fault (the stage that failed and
// its error), so that a writer sending thousands of them logs a few lines, not one per sample: the
// first of each kind is logged by the caller, the rest are counted, and the counts are logged at
// warning when the tally ends (with the engine). A writer's distinct errors beyond a few are only
// counted, so that errors naming offsets do not bring the flood back.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class SampleFaults {
public:
    enum class Stage : std::uint8_t { kConversion, kDissection };
    // Distinct errors of one writer and stage that are logged.
    static constexpr std::size_t kErrorsLogged = 4;

    SampleFaults() = default;
    ~SampleFaults();
    SampleFaults(const SampleFaults&) = delete;
    SampleFaults& operator=(const SampleFaults&) = delete;

    // Counts a fault of a sample of the writer; true when the caller is to log it: the writer's
    // first with this error at this stage. Safe on several threads at once.
    bool First(const std::string& writerGuid, Stage stage, const std::string& error);

private:
    struct Tally {
        std::uint64_t count = 0;
        std::set<std::string> logged;
    };
    std::mutex lock;
    std::map<std::pair<std::string, Stage>, Tally> tallies;
};
