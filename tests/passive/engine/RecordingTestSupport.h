/*
 * Gives the recording tests one shared way to build a record-dissection engine, collect what it
 * emits and compute what it should emit. RecordingConfiguration feeds both RunningEngine, which
 * goes through the facade and is shut down by its destructor, and DirectEngine, which builds a
 * PassiveEngine from an internal configuration and a lock it owns. Both bind a CollectingListener,
 * whose single mutex lets callbacks and readers overlap. The JSON helpers pick fields out of the
 * collected samples, while AsDissected and TsharkUserDataPerWriter produce the expected values
 * they are compared with.
 */
#pragma once

// Dissection of the traffic fixtures through the public interface: an engine in RECORD_DISSECTION
// with the fixtures' type files, a listener that keeps every JSON sample, the expected values of the
// fixtures and tshark's own count of user DATA sub-messages.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "Velorin/Tessalink.h"
#include "config/InternalEngineConfiguration.h"
#include "core/support/LogFiles.h"
#include "passive/engine/PassiveEngine.h"

namespace recordingtest {

using nlohmann::json;

// The fixture pcaps and their types folder both sit under this path, so Recording and
// RecordingConfiguration stay consistent.
inline const std::string kTraffic = std::string(VT_FIXTURES_DIR) + "/traffic";
inline const char* const kFixtures[] = {"ddsperf-keyedseq", "cyclone-rich", "fastdds-basic", "ipv4-fragments"};

inline std::string Recording(const std::string& fixture) { return kTraffic + "/" + fixture + ".pcap"; }

// Sends the engine log, warnings and above, to a new temporary folder, which it answers.
inline std::filesystem::path LogWarningsToTempFolder() {
    std::filesystem::path folder = testlog::MakeTempFolder();
    Velorin::FactoryConfiguration factory;
    factory.loggerConfiguration.verbosity = Velorin::warning;
    factory.loggerConfiguration.path = folder.string();
    Velorin::Tessalink::SetFactoryConfiguration(factory);
    return folder;
}

// Keeps every user and discovery sample as parsed JSON in arrival order; readers get copies, so
// they can iterate while callbacks keep adding.
class CollectingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& text) override { Keep(user, text); }
    void OnDiscoveryDataJson(const std::string& text) override { Keep(discovery, text); }

    std::vector<json> User() const { return Copy(user); }
    std::vector<json> Discovery() const { return Copy(discovery); }
    std::size_t UserCount() const {
        std::lock_guard lock(mutex);
        return user.size();
    }

private:
    void Keep(std::vector<json>& into, const std::string& text) {
        // Parsing happens before the lock is taken, so the lock covers only the push; text that
        // does not parse throws out of the callback and nothing is stored.
        json parsed = json::parse(text);
        std::lock_guard lock(mutex);
        into.push_back(std::move(parsed));
    }
    std::vector<json> Copy(const std::vector<json>& from) const {
        std::lock_guard lock(mutex);
        return from;
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::vector<json> user;
    std::vector<json> discovery;
};

// JSON output is switched on because the listeners here bind only the JSON callbacks; the type
// files come from the fixtures' types folder.
inline Velorin::EngineConfiguration RecordingConfiguration(std::uint32_t threads) {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = Velorin::EngineOperationMode::RECORD_DISSECTION;
    configuration.threadPoolSize = threads;
    configuration.ddsConfigurationFilesPath = {kTraffic + "/types"};
    configuration.enableJsonOutput = true;
    return configuration;
}

// An engine that is initialised, listened to and running.
struct RunningEngine {
    explicit RunningEngine(std::uint32_t threads,
                           std::uint32_t kinds = Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_JSON) {
        // Install, Init, BindListener and Run happen in the same order the fairness tests repeat
        // by hand; the destructor's Shutdown pairs with Run.
        InstallPassiveEngine();
        engine.Init(RecordingConfiguration(threads));
        engine.BindListener(&listener, kinds);
        engine.Run();
    }
    ~RunningEngine() { engine.Shutdown(); }

    // Declared before engine, so members are destroyed engine first and the listener outlives the
    // engine that points to it.
    CollectingListener listener;
    Velorin::Tessalink engine;
};

// A PassiveEngine used without the facade, initialised, with a listener for the given kinds.
struct DirectEngine {
    // Unlike RunningEngine, nothing here calls Run, and no destructor calls Shutdown.
    explicit DirectEngine(std::uint32_t threads, std::uint32_t kinds = Velorin::ON_USER_DATA_JSON) {
        auto configuration = std::make_shared<InternalEngineConfiguration>();
        configuration->Init(RecordingConfiguration(threads));
        engine = std::make_unique<PassiveEngine>(configuration, &engineLock);
        engine->Init();
        engine->BindListener(&listener, kinds);
    }

    // Declared first so it, and the listener, outlive the PassiveEngine that holds a pointer to
    // it.
    std::shared_mutex engineLock;
    CollectingListener listener;
    std::unique_ptr<PassiveEngine> engine;
};

inline std::string Topic(const json& sample) { return sample["SampleMetaData"]["CommonMetaData"]["topic_name"]; }

// Writer GUID (32 digits, no "0x") and sequence number of a sample.
inline std::pair<std::string, std::int64_t> WriterAndSequence(const json& sample) {
    const json& info = sample["SampleMetaData"]["DDSSampleInfo"];
    // substr(2) drops the leading "0x"; get<> throws if either field has another JSON type.
    return {info["source_guid"].get<std::string>().substr(2), info["publication_sequence_number"].get<std::int64_t>()};
}

// One document per line, blank lines skipped; a missing file fails the first getline and gives an
// empty vector.
inline std::vector<json> ReadJsonLines(const std::string& path) {
    std::vector<json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(json::parse(line));
    }
    return lines;
}

inline json ReadJson(const std::string& path) {
    std::ifstream in(path);
    // An empty or missing file makes json::parse throw.
    return json::parse(in);
}

// The expected values in the forms the dissection writes: a union's discriminator under
// "discriminator"; unset optional members absent; multi-dimensional arrays as one row-major list;
// int8 as the unsigned byte the type files' "int8" loads as; a wide character as its code.
inline json AsDissected(const json& expected, const json& actual) {
    if (expected.is_object()) {
        json out = json::object();
        for (const auto& [key, value] : expected.items()) {
            // Null members stand for unset optionals and are left out, matching their absence in
            // the output.
            if (value.is_null()) continue;
            const std::string name = key == "_d" ? "discriminator" : key;
            out[name] = AsDissected(value, actual.is_object() && actual.contains(name) ? actual[name] : json());
        }
        return out;
    }
    if (expected.is_array()) {
        json flat = json::array();
        const std::function<void(const json&)> add = [&](const json& item) {
            if (item.is_array()) {
                for (const auto& inner : item) add(inner);
            } else {
                flat.push_back(item);
            }
        };
        // Only arrays with an array among their top-level items are flattened; add recurses, so
        // [[1,2],[3,4]] becomes [1,2,3,4] in row-major order.
        bool nested = false;
        for (const auto& item : expected) nested = nested || item.is_array();
        if (nested) {
            add(expected);
        } else {
            flat = expected;
        }
        for (std::size_t i = 0; i < flat.size(); ++i) {
            // Each element is matched with the actual element at the same index, or with null past
            // its end.
            flat[i] = AsDissected(flat[i], actual.is_array() && i < actual.size() ? actual[i] : json());
        }
        return flat;
    }
    // A negative int8 in -128..-1 matches its unsigned byte: expected -1 with actual 255 passes
    // since -1 + 256 = 255, and actual is returned so the comparison succeeds.
    if (expected.is_number_integer() && expected.get<std::int64_t>() < 0 && expected.get<std::int64_t>() >= -128 &&
        actual.is_number_unsigned() && actual.get<std::int64_t>() == expected.get<std::int64_t>() + 256)
        return actual;
    if (expected.is_string() && actual.is_number_integer()) {
        // One character written as text in the fixture: compare its code point.
        const std::u32string units = [&] {
            std::u32string out;
            const std::string& s = expected.get_ref<const std::string&>();
            for (std::size_t i = 0; i < s.size();) {
                const auto c = static_cast<unsigned char>(s[i]);
                // The lead byte gives the UTF-8 length; for "é" (0xC3 0xA9) length is 2, point
                // starts as 0xC3 & 0x1F = 0x03, then 0x03 << 6 | 0x29 = 0xE9.
                const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                char32_t point = length == 1 ? c : c & (0x3F >> (length - 1));
                for (int k = 1; k < length && i + static_cast<std::size_t>(k) < s.size(); ++k)
                    point = point << 6 | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
                out.push_back(point);
                i += static_cast<std::size_t>(length);
            }
            return out;
        }();
        // Only a one-character string becomes its code; longer strings fall through unchanged.
        if (units.size() == 1) return json(static_cast<std::int64_t>(units[0]));
    }
    // Everything else is compared as written in the fixture.
    return expected;
}

// Uses the POSIX shell's command -v; exit status 0 means tshark is on the path.
inline bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// User DATA sub-messages with serialized data per writer GUID, as tshark decodes the recording.
inline std::map<std::string, std::size_t> TsharkUserDataPerWriter(const std::string& recording) {
    std::map<std::string, std::size_t> counts;
    const std::string command = "tshark -r '" + recording + "' -T pdml 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    // A pipe that cannot be opened, or output that does not parse below, gives an empty map rather
    // than an error.
    if (!pipe) return counts;
    std::string pdml;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) pdml.append(buffer, n);
    pugi::xml_document document;
    if (!document.load_buffer(pdml.data(), pdml.size())) return counts;
    for (const auto& rtps : document.select_nodes("//proto[@name='rtps']")) {
        // Shown with colons between bytes; removing them leaves the 24 hex digits that begin the
        // GUID.
        std::string prefix = rtps.node().select_node(".//field[@name='rtps.guidPrefix.src']").node().attribute("show").value();
        std::erase(prefix, ':');
        for (const auto& data : rtps.node().select_nodes(".//field[@name='rtps.sm.id'][@show='0x15' or @show='0x14']")) {
            const pugi::xml_node submessage = data.node();
            const std::string writer =
                submessage.select_node(".//field[@name='rtps.sm.wrEntityId']").node().attribute("show").value();
            const std::string present =
                submessage.select_node(".//field[@name='rtps.flag.data_present']").node().attribute("show").value();
            // wrEntityId is shown as "0x" plus 8 hex digits; sub-messages without data_present set
            // carry no serialized payload and are not counted.
            if (writer.size() != 10 || present != "1") continue;
            const std::string kind = writer.substr(8);
            // The last byte is the entity kind; 02 and 03 are the user-defined writer kinds, so
            // built-in discovery writers are excluded.
            if (kind != "02" && kind != "03") continue;
            // Prefix plus entity id without "0x" gives the 32-digit key that WriterAndSequence
            // produces, so both counts can be compared directly.
            ++counts[prefix + writer.substr(2)];
        }
    }
    return counts;
}

}  // namespace recordingtest
