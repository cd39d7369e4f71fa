#pragma once

// A listener whose user-data callbacks each take a while, noting when each one started: a test of
// Shutdown sees how many callbacks started after it began.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Velorin/EngineListener.h"
#include "support/UnderSanitizer.h"

namespace slowlistener {

class SlowListener : public Velorin::EngineListener {
public:
    using Clock = std::chrono::steady_clock;

    explicit SlowListener(std::chrono::milliseconds callbackTime) : pause(callbackTime) {}

    void OnUserDataJson(const std::string& /*text*/) override {
        {
            std::lock_guard lock(mutex);
            starts.push_back(Clock::now());
        }
        started.notify_all();
        std::this_thread::sleep_for(pause);
    }

    bool WaitForFirst(std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return started.wait_for(lock, limit, [&] { return !starts.empty(); });
    }
    std::size_t Started() {
        std::lock_guard lock(mutex);
        return starts.size();
    }
    std::size_t StartedAfter(Clock::time_point moment) {
        std::lock_guard lock(mutex);
        std::size_t after = 0;
        for (const auto start : starts) after += start > moment ? 1 : 0;
        return after;
    }

    const std::chrono::milliseconds pause;

private:
    std::mutex mutex;
    std::condition_variable started;
    std::vector<Clock::time_point> starts;
};

// A callback let in just before Shutdown began may reach the listener a moment after it on a loaded
// machine (much later under a sanitizer, which makes the dissection before it many times dearer);
// callbacks that start later than this were started by Shutdown's own wait.
constexpr std::chrono::milliseconds kLetInMargin{::testsupport::UnderSanitizer() ? 250 : 25};

}  // namespace slowlistener
