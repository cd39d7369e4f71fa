#pragma once

// Turns a hang into a failure: unless disarmed (destroyed) within its limit, it prints what hangs and
// every thread's stack (through gdb, when the machine has it), then ends the process. A deadlocked
// test cannot be unwound, so ending the process is the only way to report it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

class HangWatchdog {
public:
    HangWatchdog(std::chrono::seconds limit, std::string what)
        : what_(std::move(what)), thread_([this, limit] { Watch(limit); }) {}
    ~HangWatchdog() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    void Watch(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, limit, [this] { return disarmed_; })) return;
        std::cerr << "HANG: " << what_ << " did not end within " << limit.count() << " s; the threads' stacks follow"
                  << std::endl;
        PrintStacks();
        std::_Exit(EXIT_FAILURE);
    }

    static void PrintStacks() {
        const std::string pid = std::to_string(getpid());
        std::vector<std::string> args = {"timeout", "60",   "gdb", "-p", pid, "-batch", "-nx",
                                         "-ex",     "set pagination off", "-ex", "thread apply all bt"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // gdb's report goes where the test's failure output goes.
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
        pid_t child = -1;
        if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            waitpid(child, nullptr, 0);
        } else {
            std::cerr << "(gdb could not be started: no stacks)" << std::endl;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    const std::string what_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool disarmed_ = false;
    std::thread thread_;
};

}  // namespace testsupport
