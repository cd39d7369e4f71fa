#pragma once

// Ends the test process with a message, and the stacks of its threads when gdb is there, when a
// piece of work has not returned in time. Threads that wait for each other cannot be ended any other
// way, so a deadlock fails the test instead of hanging the run.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testwatchdog {

class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit)
        : work(std::move(what)), guard([this, limit] {
              std::unique_lock lock(mutex);
              if (!done.wait_for(lock, limit, [this] { return disarmed; })) {
                  std::cerr << "DEADLOCK: " << work << " has not returned after " << limit.count() << " s"
                            << std::endl;
                  const std::string stacks = "command -v gdb >/dev/null && gdb -p " + std::to_string(getpid()) +
                                             " -batch -nx -ex 'thread apply all bt' 1>&2 2>/dev/null";
                  [[maybe_unused]] const int ignored = std::system(stacks.c_str());
                  std::_Exit(EXIT_FAILURE);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex);
            disarmed = true;
        }
        done.notify_all();
        guard.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string work;
    std::mutex mutex;
    std::condition_variable done;
    bool disarmed = false;
    std::thread guard;
};

}  // namespace testwatchdog
