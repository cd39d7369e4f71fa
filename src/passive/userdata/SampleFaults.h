#pragma once

// Samples that could not be read, counted per writer and kind of fault (the stage that failed and
// its error), so that a writer sending thousands of them logs a few lines, not one per sample: the
// first of each kind is logged by the caller, the rest are counted. A writer's distinct errors beyond
// a few are only counted, so that errors naming offsets do not bring the flood back.
//
// A writer's tally goes with the writer: its records share it, and once the last of them is released
// (the writer forgotten and its samples handled) its counts join the engine's totals, so that memory
// follows the writers alive. When the engine ends, each writer still known is logged with its counts
// and the forgotten ones together, at warning.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The counts of writers forgotten, by stage.
class SampleFaults {
public:
    enum class Stage : std::uint8_t { kConversion, kDissection };
    static constexpr std::size_t kStages = 2;
    // Distinct errors of one writer and stage that are logged.
    static constexpr std::size_t kErrorsLogged = 4;

    SampleFaults() = default;
    // Logs what was added since Report.
    ~SampleFaults();
    SampleFaults(const SampleFaults&) = delete;
    SampleFaults& operator=(const SampleFaults&) = delete;

    // A forgotten writer's `samples` faults at `stage`, `logged` of them logged one by one.
    void Add(Stage stage, std::uint64_t samples, std::uint64_t logged) noexcept;
    // Logs the totals of the stages with samples that were only counted, and starts them again.
    void Report();

private:
    struct Total {
        std::atomic<std::uint64_t> samples{0};
        std::atomic<std::uint64_t> logged{0};
        std::atomic<std::uint64_t> writers{0};
    };
    std::array<Total, kStages> totals;
};

// One writer's faults. Safe on several threads at once.
class WriterFaults {
public:
    using Stage = SampleFaults::Stage;

    explicit WriterFaults(std::shared_ptr<SampleFaults> engineTotals) : totals(std::move(engineTotals)) {}
    // Adds the counts to the engine's totals, unless reported.
    ~WriterFaults();
    WriterFaults(const WriterFaults&) = delete;
    WriterFaults& operator=(const WriterFaults&) = delete;

    // Counts a fault of a sample of the writer; true when the caller is to log it: the writer's
    // first with this error at this stage.
    bool First(Stage stage, const std::string& error);
    // Logs the counts of the writer (GUID text without "0x") that were not all logged; they are not
    // added to the engine's totals any more.
    void Report(const std::string& writerGuid);

private:
    struct Tally {
        std::uint64_t count = 0;
        std::vector<std::string> logged;
    };
    std::mutex lock;
    std::array<Tally, SampleFaults::kStages> tallies;
    bool reported = false;
    std::shared_ptr<SampleFaults> totals;
};
