// Frames through the whole passive path as a recording is dissected: Ethernet, IPv4 and fragment
// reassembly, UDP, RTPS sub-messages and data batches, participant and endpoint discovery, the
// codec and the dissection of the recordings' types. Input: frames, each a little-endian 16-bit
// length followed by its bytes, written into a recording that the engine dissects. The engine
// keeps what discovery taught it from one input to the next, as it would over a long capture.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pcap/pcap.h>

#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/Tessalink.h"
#include "passive/engine/PassiveEngine.h"

namespace {

// Reads what the engine delivers, so that the JSON and map texts are made, and keeps nothing.
class DiscardingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override { bytes += json.size(); }
    void OnUserDataMap(const std::map<std::string, std::string>& fields) override { bytes += fields.size(); }
    void OnDiscoveryDataJson(const std::string& json) override { bytes += json.size(); }
    std::size_t bytes = 0;
};

struct Harness {
    Harness() {
        Velorin::FactoryConfiguration factory;
        factory.loggerConfiguration.verbosity = Velorin::error;
        factory.loggerConfiguration.path = folder.string();
        Velorin::Tessalink::SetFactoryConfiguration(factory);
        InstallPassiveEngine();
        Velorin::EngineConfiguration configuration;
        configuration.engineOperationMode = Velorin::EngineOperationMode::RECORD_DISSECTION;
        configuration.threadPoolSize = 2;
        configuration.ddsConfigurationFilesPath = {VT_FIXTURES_DIR "/traffic/types"};
        configuration.enableJsonOutput = true;
        configuration.enableMapOutput = true;
        engine.Init(configuration);
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_USER_DATA_MAP |
                                           Velorin::ON_DISCOVERY_DATA_JSON);
        engine.Run();
    }

    static std::filesystem::path MakeFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "vt-fuzz-passive-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return name;
    }

    std::filesystem::path folder = MakeFolder();
    std::filesystem::path recording = folder / "input.pcap";
    DiscardingListener listener;
    Velorin::Tessalink engine;
};

Harness& TheHarness() {
    static Harness* harness = new Harness();  // lives to the end of the process, like a monitoring host
    return *harness;
}

void WriteRecording(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65536);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    if (dumper == nullptr) std::abort();
    for (std::size_t at = 0; at + 2 <= size;) {
        const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
        pcap_pkthdr header{};
        header.caplen = header.len = static_cast<bpf_u_int32>(length);
        header.ts.tv_sec = 1700000000;
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, data + at + 2);
        at += 2 + length;
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& harness = TheHarness();
    WriteRecording(harness.recording, data, size);
    // Bad input is dropped record by record inside the engine; the call itself must return.
    harness.engine.DissectRecordingFile(harness.recording.string(), true);
    return 0;
}
