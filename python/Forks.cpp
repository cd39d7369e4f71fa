#include "Forks.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "CallAdmission.h"
#include "EngineThreadStates.h"

namespace velorin_python {

namespace {

std::atomic<std::uint64_t> process{1};
std::atomic<std::int64_t> liveEngines{0};
std::atomic<std::int64_t> inheritedEngines{0};

// Runs in the child only, where only async-signal-safe work is sound: atomic stores.
void AfterForkInChild() {
    process.fetch_add(1);
    inheritedEngines.store(liveEngines.exchange(0));
    ResetCallsAfterFork();
    ResetEngineThreadsAfterFork();
}

// Registered during finalisation, after every handler of the libraries loaded before, so it runs first.
void EndNow(int status, void*) {
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

std::uint64_t CurrentProcess() {
    return process.load();
}

void CountEngines(int change) {
    liveEngines.fetch_add(change);
}

void TrackForks() {
    if (pthread_atfork(nullptr, nullptr, &AfterForkInChild) != 0) {
        throw std::runtime_error("velorin_tessalink_py: cannot register the fork handler");
    }
}

void SkipInheritedExitHandlers() {
    if (inheritedEngines.load() > 0 && on_exit(&EndNow, nullptr) != 0) {
        std::fputs("velorin_tessalink_py: cannot skip the exit handlers of the parent's engines\n", stderr);
    }
}

}  // namespace velorin_python
