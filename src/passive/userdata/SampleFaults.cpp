/*
 * Counts samples that failed conversion or dissection, writer by writer and then for the engine.
 * Each writer's WriterFaults tallies its own faults under its mutex and tells the caller which
 * ones to log. When a tally is destroyed without having reported, its counts move into the shared
 * SampleFaults totals. The totals are atomics that are added to without a lock; Report reads them
 * and zeroes them, and the totals' destructor calls it one last time. A writer that was reported
 * by name adds nothing to the totals, so no fault is logged twice.
 */
#include "passive/userdata/SampleFaults.h"

#include <algorithm>

#include "core/log/EngineLog.h"

namespace {

const char* Failed(SampleFaults::Stage stage) {
    // There are only two stages, so any stage other than kConversion reads as dissection.
    return stage == SampleFaults::Stage::kConversion ? "converted to a sample" : "dissected";
}

}  // namespace

SampleFaults::~SampleFaults() { Report(); }

void SampleFaults::Add(Stage stage, std::uint64_t samples, std::uint64_t logged) noexcept {
    // The stage's value is the index into totals: kConversion is 0 and kDissection is 1.
    Total& total = totals[static_cast<std::size_t>(stage)];
    total.samples.fetch_add(samples, std::memory_order_relaxed);
    total.logged.fetch_add(logged, std::memory_order_relaxed);
    // Each call stands for one forgotten writer, so writers counts calls, not samples.
    total.writers.fetch_add(1, std::memory_order_relaxed);
}

void SampleFaults::Report() {
    for (std::size_t index = 0; index < kStages; ++index) {
        Total& total = totals[index];
        // exchange reads each count and zeroes it in one step, so an Add made during Report lands
        // in the next report instead of being lost.
        const std::uint64_t samples = total.samples.exchange(0);
        const std::uint64_t logged = total.logged.exchange(0);
        const std::uint64_t writers = total.writers.exchange(0);
        // No line is written when every fault was already logged one by one: 3 samples with 3
        // logged give nothing, while 10 with 4 logged give one line.
        if (samples <= logged) continue;
        VT_LOG(Velorin::warning, std::to_string(samples) + " samples from " + std::to_string(writers) +
                                     " writers no longer known could not be " + Failed(static_cast<Stage>(index)) +
                                     " (the first errors were logged)");
    }
}

WriterFaults::~WriterFaults() {
    // A reported writer has already logged its counts under its GUID, and without totals there is
    // nothing to add them to.
    if (reported || !totals) return;
    for (std::size_t index = 0; index < SampleFaults::kStages; ++index) {
        const Tally& tally = tallies[index];
        // logged.size() is at most kErrorsLogged: the faults that got their own log line.
        if (tally.count > 0) totals->Add(static_cast<Stage>(index), tally.count, tally.logged.size());
    }
}

bool WriterFaults::First(Stage stage, const std::string& error) {
    std::lock_guard guard(lock);
    Tally& tally = tallies[static_cast<std::size_t>(stage)];
    // Every fault is counted, whether logged or not, so count minus logged.size() is the number
    // that were only counted.
    ++tally.count;
    // Once kErrorsLogged (4) distinct errors have been logged, a fifth new error is only counted.
    if (tally.logged.size() >= SampleFaults::kErrorsLogged) return false;
    // Errors are compared as whole texts, so two errors that differ only in an offset count as two
    // distinct errors.
    if (std::find(tally.logged.begin(), tally.logged.end(), error) != tally.logged.end()) return false;
    tally.logged.push_back(error);
    return true;
}

void WriterFaults::Report(const std::string& writerGuid) {
    std::lock_guard guard(lock);
    // Stops the destructor from adding these counts to the engine's totals as well.
    reported = true;
    for (std::size_t index = 0; index < SampleFaults::kStages; ++index) {
        const Tally& tally = tallies[index];
        if (tally.count <= tally.logged.size()) continue;
        VT_LOG(Velorin::warning, std::to_string(tally.count) + " samples from Writer GUID 0x" + writerGuid +
                                     " could not be " + Failed(static_cast<Stage>(index)) +
                                     " (the first errors were logged)");
    }
}
