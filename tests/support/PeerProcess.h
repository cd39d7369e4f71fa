#pragma once

// A peer program (a Cyclone DDS tool or a program built by a test) run as a child process, its output
// kept in a file.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// A peer program, always bounded by `timeout`, its output in a file; ended and reaped on destruction.
class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> args) : output_(std::filesystem::temp_directory_path() /
                                                                  ("vt-peer-" + std::to_string(getpid()) + "-" +
                                                                   std::to_string(counter_++) + ".txt"))
    {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }
    ~PeerProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove(output_, ignored);
    }
    bool Started() const { return pid_ > 0; }
    // Signals the program's process group; a program started through `timeout` leads one of its own,
    // so the program `timeout` runs receives the signal too.
    void SignalGroup(int signal) const
    {
        if (pid_ > 0) kill(-pid_, signal);
    }
    // Whether the program still runs; reaps it once it has ended.
    bool Running()
    {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // Waits for the program's own end (its `timeout` bounds it).
    int Wait()
    {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() const
    {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path output_;
    pid_t pid_ = -1;
};

}  // namespace testsupport
