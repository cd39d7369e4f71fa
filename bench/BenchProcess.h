#pragma once

// What the benchmarks that run peer programs and earlier builds' libraries beside ours share: a program
// run to its end with its output kept, the machine's load, the engine library this process uses, medians.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace benchprocess {

// Runs a program to its end, with `extraEnvironment` ("NAME=VALUE") besides this process's, and answers
// what it printed.
inline std::string RunToEnd(std::vector<std::string> args, const std::vector<std::string>& extraEnvironment = {}) {
    static std::atomic<int> runs{0};
    const std::string output = (std::filesystem::temp_directory_path() /
                                ("vt-bench-" + std::to_string(getpid()) + "-" + std::to_string(runs++) + ".txt"))
                                   .string();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(extraEnvironment);
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) waitpid(pid, nullptr, 0);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(output);
    return text.str();
}

// The machine's load average over the last minute, as /proc/loadavg says it.
inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// The file of the engine library this process has loaded ("?" when none).
inline std::string LibraryInUse() {
    std::ifstream maps("/proc/self/maps");
    std::string library = "?";
    for (std::string line; std::getline(maps, line);)
        if (const auto at = line.find('/'); at != std::string::npos && line.find("Velorin-Tessalink") != std::string::npos)
            library = line.substr(at);
    return library;
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace benchprocess
