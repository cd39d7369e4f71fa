#pragma once

// The legitimate writers of the hostile-input tests: Cyclone DDS writers in a peer process
// (cyclone/hostile_pub.c) driven through its standard input, so that a test forges datagrams in a writer's
// name between the writer's own samples; and a listener that checks each writer's samples as the engine
// delivers them: the bytes written, in order, once.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Velorin/EngineListenerEventsOptions.h"
#include "middleware/sample/SampleInfo.h"

extern char** environ;

namespace activetest::hostile {

using namespace std::chrono_literals;

// The text of a writer's sample n with `filler` letters (hostile_pub.c).
inline std::string NoteText(std::uint32_t n, std::uint32_t filler) {
    std::string text = std::to_string(n) + ":";
    for (std::uint32_t j = 0; j < filler; ++j) text += static_cast<char>('a' + (n + j) % 26);
    return text;
}

inline mw::Guid GuidOf(const std::string& hex) {
    mw::Guid guid{};
    for (std::size_t i = 0; i < guid.size() && 2 * i + 1 < hex.size(); ++i)
        guid[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return guid;
}

// A hostile_pub process with its writers (TOPIC,TYPE,KEY,QOS each), bounded by `timeout`. Its input closed,
// it deletes its participant and ends; one that does not is ended with SIGTERM.
class HostilePub {
public:
    HostilePub(std::int32_t domain, const std::vector<std::string>& writers, int seconds = 150)
        : output_(std::filesystem::temp_directory_path() /
                  ("vt-hostile-" + std::to_string(getpid()) + "-" + std::to_string(counter_++) + ".txt")) {
        // A write to a program that has ended must fail, not end the test.
        signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> args{"timeout", std::to_string(seconds), VT_HOSTILE_PUB, std::to_string(domain)};
        args.insert(args.end(), writers.begin(), writers.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipe[2];
        // Close-on-exec, so that no other child keeps the write end open and the program sees its input end.
        if (pipe2(pipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipe[0]);
        input_ = pipe[1];
    }
    ~HostilePub() {
        if (input_ >= 0) close(input_);
        for (int i = 0; i < 500 && Running(); ++i) std::this_thread::sleep_for(10ms);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove(output_, ignored);
    }
    HostilePub(const HostilePub&) = delete;
    HostilePub& operator=(const HostilePub&) = delete;

    bool Running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }

    void Send(const std::string& command) {
        const std::string line = command + "\n";
        if (input_ >= 0 && write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            close(input_);
            input_ = -1;
        }
    }

    std::string Output() const {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The next output line that starts with one of `prefixes`, after those returned before; empty if none
    // comes within `limit`.
    std::string NextLine(const std::vector<std::string>& prefixes, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::string text = Output();
            for (std::size_t at = consumed_; at < text.size();) {
                const auto eol = text.find('\n', at);
                if (eol == std::string::npos) break;
                for (const auto& prefix : prefixes) {
                    if (text.compare(at, prefix.size(), prefix) != 0) continue;
                    consumed_ = eol + 1;
                    return text.substr(at, eol - at);
                }
                at = eol + 1;
            }
            if (std::chrono::steady_clock::now() > end || !Running()) return {};
            std::this_thread::sleep_for(5ms);
        }
    }

    mw::Guid WriterGuid(int writer) const {
        const std::string text = Output();
        const std::string head = "guid " + std::to_string(writer) + " ";
        const auto at = text.find(head);
        return at == std::string::npos ? mw::Guid{} : GuidOf(text.substr(at + head.size(), 32));
    }

    // Waits until the writer has met a reader; the reader's GUID (all zero if none came).
    mw::Guid Match(int writer) {
        Send("match " + std::to_string(writer));
        const std::string line = NextLine({"matched " + std::to_string(writer) + " "});
        return line.empty() ? mw::Guid{} : GuidOf(line.substr(line.rfind(' ') + 1));
    }
    // Writes the writer's next `count` samples; false if they were not all written.
    bool Write(int writer, std::uint64_t count, std::uint32_t filler = 8) {
        Send("write " + std::to_string(writer) + " " + std::to_string(count) + " " + std::to_string(filler));
        return !NextLine({"written " + std::to_string(writer) + " "}, 120s).empty();
    }
    // From now on the writer writes `rate` samples a second (0: stops).
    void Pace(int writer, double rate, std::uint32_t filler = 8) {
        Send("pace " + std::to_string(writer) + " " + std::to_string(rate) + " " + std::to_string(filler));
    }
    // Every sample written so far acknowledged within `seconds`: how many the writer wrote, or nothing.
    std::optional<std::uint32_t> Acknowledged(int writer, int seconds = 30) {
        Send("ack " + std::to_string(writer) + " " + std::to_string(seconds));
        const std::string acknowledged = "acknowledged " + std::to_string(writer) + " ";
        const std::string line = NextLine({acknowledged, "un" + acknowledged}, std::chrono::seconds(seconds + 30));
        if (line.rfind(acknowledged, 0) != 0) return std::nullopt;
        return static_cast<std::uint32_t>(std::stoul(line.substr(line.rfind(' ') + 1)));
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path output_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::size_t consumed_ = 0;
};

// Every valid sample the engine delivers, by topic and key, checked against what hostile_pub writes.
class WriterStreams : public Velorin::EngineListener {
public:
    using Clock = std::chrono::steady_clock;
    struct Sample {
        std::uint32_t n = 0;
        std::int64_t sn = 0;
        std::size_t filler = 0;
        bool asWritten = false;  // n's filler, byte for byte
        std::string text;        // a Note's text when it is not what a writer of hostile_pub wrote
        Clock::time_point at;
    };

    void OnUserDataJson(const std::string& json) override {
        const auto at = Clock::now();
        const auto sample = nlohmann::json::parse(json);
        const auto& info = sample["SampleMetaData"]["DDSSampleInfo"];
        if (info["valid_data"] != 1) return;
        const auto& data = sample["SampleData"];
        Sample got;
        got.at = at;
        got.sn = info["publication_sequence_number"].get<std::int64_t>();
        if (data.contains("text")) Decode(data["text"].get<std::string>(), got);
        else if (data.contains("data")) Decode(data["data"].get<std::vector<std::uint8_t>>(), got);
        const Key key{sample["SampleMetaData"]["CommonMetaData"]["topic_name"].get<std::string>(), data["id"].get<std::int32_t>()};
        std::lock_guard lock(mutex_);
        streams_[key].push_back(got);
    }

    std::vector<Sample> Of(const std::string& topic, std::int32_t key) const {
        std::lock_guard lock(mutex_);
        const auto found = streams_.find({topic, key});
        return found == streams_.end() ? std::vector<Sample>{} : found->second;
    }
    std::size_t Count(const std::string& topic, std::int32_t key) const { return Of(topic, key).size(); }
    // The highest n delivered so far.
    std::optional<std::uint32_t> Last(const std::string& topic, std::int32_t key) const {
        std::optional<std::uint32_t> last;
        for (const auto& sample : Of(topic, key))
            if (!last || sample.n > *last) last = sample.n;
        return last;
    }
    // Waits until a sample numbered above `after` is delivered (the first one if nothing is given).
    bool Beyond(const std::string& topic, std::int32_t key, std::optional<std::uint32_t> after,
                std::chrono::milliseconds limit = 20s) const {
        const auto end = Clock::now() + limit;
        for (;;) {
            const auto last = Last(topic, key);
            if (last && (!after || *last > *after)) return true;
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    // Waits until sample n (or one after it) is delivered.
    bool Reaches(const std::string& topic, std::int32_t key, std::uint32_t n, std::chrono::milliseconds limit = 20s) const {
        return n == 0 ? Beyond(topic, key, std::nullopt, limit) : Beyond(topic, key, n - 1, limit);
    }

    // What is wrong with a writer's stream, empty if nothing: each sample the bytes written, numbered by its
    // writer (sequence number n + 1), in order, none twice; with `through`, none missing either from the
    // first delivered (the samples a writer wrote before the reader met it are not delivered) through n.
    std::string Faults(const std::string& topic, std::int32_t key, std::optional<std::uint32_t> through = std::nullopt) const {
        const auto samples = Of(topic, key);
        const std::string name = topic + " key " + std::to_string(key) + ": ";
        if (samples.empty()) return name + "nothing delivered";
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto& s = samples[i];
            const std::string at = name + "sample " + std::to_string(i) + " (n " + std::to_string(s.n) + ", sn " +
                                   std::to_string(s.sn) + ")";
            if (!s.asWritten) return at + " is not what the writer wrote";
            if (s.sn != std::int64_t{s.n} + 1) return at + " has a sequence number not its writer's";
            if (i > 0 && s.n <= samples[i - 1].n) return at + " after n " + std::to_string(samples[i - 1].n);
            if (through && i > 0 && s.n != samples[i - 1].n + 1)
                return at + " after n " + std::to_string(samples[i - 1].n) + ": samples missing";
        }
        if (through && samples.back().n != *through)
            return name + "the last delivered is n " + std::to_string(samples.back().n) + ", not " + std::to_string(*through);
        return {};
    }

private:
    using Key = std::pair<std::string, std::int32_t>;

    static void Decode(const std::string& text, Sample& got) {
        const auto colon = text.find(':');
        got.text = text;
        if (colon == std::string::npos || colon == 0 || colon > 10 || text.find_first_not_of("0123456789") != colon) return;
        got.n = static_cast<std::uint32_t>(std::stoul(text.substr(0, colon)));
        got.filler = text.size() - colon - 1;
        got.asWritten = text == NoteText(got.n, static_cast<std::uint32_t>(got.filler));
        if (got.asWritten) got.text.clear();
    }
    static void Decode(const std::vector<std::uint8_t>& data, Sample& got) {
        if (data.size() < 4) return;
        got.n = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24;
        got.filler = data.size() - 4;
        got.asWritten = true;
        for (std::size_t j = 0; j < got.filler; ++j)
            got.asWritten = got.asWritten && data[4 + j] == static_cast<std::uint8_t>(got.n + j);
    }

    mutable std::mutex mutex_;
    std::map<Key, std::vector<Sample>> streams_;
};

}  // namespace activetest::hostile
