// Whole datagrams through the active engine's receive layers into Fast DDS 2.9.1, in process. Two
// engines run for the whole process on domain 42: one in ACTIVE_STATIC_MONITORING with a reliable and a
// best-effort reader of keyed types, one in ACTIVE_DYNAMIC_MONITORING whose readers discovery creates.
// Under their participants' layers an in-process transport stands in for UDPv4: no socket is opened and
// nothing is sent. Before the first input the discovery and data of the Cyclone DDS and Fast DDS
// recordings are handed to both, so their writers are matched and their GUIDs reach the readers; the
// discovery is handed again every second so that their leases do not run out.
// Input: one byte that picks the engine and the input channel (user unicast, discovery unicast,
// discovery multicast), then the datagram, handed to that channel as a socket's receive thread hands
// what it reads. A crash, a sanitizer report or a hang is a finding.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fastrtps/utils/IPLocator.h>

#include "InProcessTransport.h"
#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/Tessalink.h"
#include "active/ActiveEngine.h"
#include "middleware/transport/Participant.h"

namespace {

using eprosima::fastrtps::rtps::IPLocator;
using eprosima::fastrtps::rtps::Locator_t;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kDomain = 42;  // that of the recordings
constexpr std::uint16_t kPortBase = 7400 + 250 * kDomain;

// Reads what the engines deliver, so that their samples are dissected, and keeps nothing.
class DiscardingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override { userBytes += json.size(); }
    void OnDiscoveryDataJson(const std::string& json) override { discoveryBytes += json.size(); }
    std::atomic<std::size_t> userBytes = 0;
    std::atomic<std::size_t> discoveryBytes = 0;
};

// The UDP payloads of a recording's frames that hold an RTPS message (IPv4 fragments left out).
std::vector<std::vector<std::uint8_t>> RtpsPayloads(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::uint8_t>> payloads;
    auto le32 = [&](std::size_t at) {
        return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 | std::uint32_t{file[at + 2]} << 16 |
               std::uint32_t{file[at + 3]} << 24;
    };
    if (file.size() < 24 || le32(0) != 0xA1B2C3D4) throw std::runtime_error("not a little-endian pcap: " + path.string());
    for (std::size_t at = 24; at + 16 <= file.size();) {
        const std::size_t length = le32(at + 8);
        const std::size_t frame = at + 16;
        at = frame + length;
        if (at > file.size()) break;
        if (length < 14 + 20 + 8 || file[frame + 12] != 0x08 || file[frame + 13] != 0x00) continue;
        const std::size_t ip = frame + 14;
        const std::size_t ipLength = std::size_t{file[ip] & 0x0Fu} * 4;
        const bool fragment = ((file[ip + 6] & 0x3F) | file[ip + 7]) != 0;
        if (file[ip + 9] != 17 || fragment) continue;
        const std::size_t udp = ip + ipLength;
        if (udp + 8 + 20 > at) continue;
        const std::size_t udpLength = std::size_t{file[udp + 4]} << 8 | file[udp + 5];
        if (udpLength < 8 || udp + udpLength > at) continue;
        std::vector<std::uint8_t> payload(file.begin() + static_cast<std::ptrdiff_t>(udp + 8),
                                          file.begin() + static_cast<std::ptrdiff_t>(udp + udpLength));
        if (payload.size() >= 20 && std::memcmp(payload.data(), "RTPS", 4) == 0) payloads.push_back(std::move(payload));
    }
    return payloads;
}

struct Recorded {
    std::vector<std::uint8_t> message;
    bool discovery;  // holds data of a discovery writer
};

// A recorded message as this participant takes it: INFO_DST naming the recorded peer now names anyone,
// and whether it holds discovery data. Nullopt: it unregisters or disposes a discovered entity, which
// would undo what the others taught.
std::optional<Recorded> AsPrimer(std::vector<std::uint8_t> message)
{
    bool discovery = false;
    for (std::size_t at = 20; at + 4 <= message.size();) {
        const std::uint8_t id = message[at];
        const bool little = (message[at + 1] & 0x01) != 0;
        const std::uint8_t flags = message[at + 1];
        std::size_t length = little ? message[at + 2] | message[at + 3] << 8 : message[at + 2] << 8 | message[at + 3];
        if (length == 0) length = message.size() - at - 4;
        const std::size_t body = at + 4;
        if (body + length > message.size()) break;
        if (id == 0x0E && length >= 12) std::memset(&message[body], 0, 12);  // INFO_DST
        if (id == 0x15 && length >= 20 && (message[body + 15] & 0xC0) == 0xC0) {
            discovery = true;
            if ((flags & 0x02) != 0) {
                // PID_STATUS_INFO with the disposed or unregistered flag in the inline QoS.
                std::size_t p = body + 4 + (little ? message[body + 2] | message[body + 3] << 8
                                                   : message[body + 2] << 8 | message[body + 3]);
                while (p + 4 <= body + length) {
                    const std::uint16_t pid = little ? message[p] | message[p + 1] << 8 : message[p] << 8 | message[p + 1];
                    const std::size_t plen = little ? message[p + 2] | message[p + 3] << 8 : message[p + 2] << 8 | message[p + 3];
                    if (pid == 0x0001) break;
                    if (pid == 0x0071 && plen >= 4 && p + 8 <= body + length && (message[p + 7] & 0x03) != 0)
                        return std::nullopt;
                    p += 4 + plen;
                }
            }
        }
        at = body + length;
    }
    return Recorded{std::move(message), discovery};
}

// Fast DDS reserves and clears as many bytes as a DATA_FRAG's sample size claims (up to the engine's
// bound of the writer's type, 64 MiB for the recordings' unbounded types) before any other fragment
// has come. Inputs claiming more than this are skipped: each would spend milliseconds clearing memory,
// and the readers keep what they reserved for incomplete samples. Refusing what is over the bound is
// tested with real writers; the fuzzer keeps to the claims of the crashes above 1 MiB.
constexpr std::uint32_t kLargestClaim = 4u << 20;

// Whether a DATA_FRAG of the message, walked as Fast DDS walks it (lengths rounded up to 4), claims a
// sample over kLargestClaim.
bool ClaimsLargeSample(const std::uint8_t* message, std::size_t size)
{
    for (std::size_t at = 20; at + 4 <= size;) {
        const bool little = (message[at + 1] & 0x01) != 0;
        const std::size_t length = little ? message[at + 2] | message[at + 3] << 8 : message[at + 2] << 8 | message[at + 3];
        const std::size_t body = at + 4;
        if (message[at] == 0x16 && body + 32 <= size) {
            const std::uint8_t* s = message + body + 28;
            const std::uint32_t claimed = little ? std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8 | std::uint32_t{s[2]} << 16 |
                                                       std::uint32_t{s[3]} << 24
                                                 : std::uint32_t{s[3]} | std::uint32_t{s[2]} << 8 | std::uint32_t{s[1]} << 16 |
                                                       std::uint32_t{s[0]} << 24;
            if (claimed > kLargestClaim) return true;
        }
        if (length == 0 && message[at] != 0x01 && message[at] != 0x09) break;
        at = body + ((length + 3) & ~std::size_t{3});
    }
    return false;
}

struct Channel {
    Locator_t locator;
    eprosima::fastdds::rtps::TransportReceiverInterface* receiver;
};

struct Harness {
    Harness()
    {
        Velorin::FactoryConfiguration factory;
        factory.loggerConfiguration.verbosity = Velorin::warning;
        factory.loggerConfiguration.maxFiles = 2;
        factory.loggerConfiguration.maxFileSize = 16u << 20;
        factory.loggerConfiguration.path = folder.string();
        Velorin::Tessalink::SetFactoryConfiguration(factory);
        InstallActiveEngine();
        mw::Participant::SetLowLevelTransport(
            [opened = opened] { return std::make_shared<vt_fuzz::InProcessTransportDescriptor>(opened); });

        StartEngine(staticEngine, staticListener, Velorin::EngineOperationMode::ACTIVE_STATIC_MONITORING, "Participants::Static");
        StartEngine(dynamicEngine, dynamicListener, Velorin::EngineOperationMode::ACTIVE_DYNAMIC_MONITORING,
                    "Participants::Dynamic");

        for (const char* recording : {"ddsperf-keyedseq.pcap", "fastdds-basic.pcap", "cyclone-rich.pcap"})
            for (auto& payload : RtpsPayloads(std::filesystem::path(VT_FIXTURES_DIR) / "traffic" / recording))
                if (auto primer = AsPrimer(std::move(payload))) primers.push_back(std::move(*primer));
        // Discovery creates the dynamic engine's readers on its own thread; until each engine has taken
        // samples, the recordings go again to the readers created meanwhile.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        do {
            Prime(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while ((staticListener.userBytes == 0 || dynamicListener.userBytes == 0) && Clock::now() < deadline);
        if (staticListener.userBytes == 0 || dynamicListener.userBytes == 0) {
            std::fprintf(stderr, "receive fuzzer: no sample of the recordings reached the engines; log in %s\n",
                         folder.c_str());
            Velorin::Tessalink::FinalizeFactory();
            std::abort();
        }
        primed = Clock::now();
    }

    void StartEngine(Velorin::Tessalink& engine, DiscardingListener& listener, Velorin::EngineOperationMode mode,
                     const std::string& participant)
    {
        const std::size_t before = opened->Open().size();
        Velorin::EngineConfiguration configuration;
        configuration.engineOperationMode = mode;
        configuration.ddsConfigurationFilesPath = {VT_FIXTURES_DIR "/traffic/types", VT_SOURCE_DIR "/fuzz/receive/engine.xml"};
        configuration.domainId = kDomain;
        configuration.domainParticipantName = participant;
        configuration.enableJsonOutput = true;
        configuration.threadPoolSize = 1;
        engine.Init(configuration);
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_JSON);
        engine.Run();
        const auto all = opened->Open();
        std::map<int, Channel> byKind;  // user unicast, discovery unicast, discovery multicast
        for (std::size_t i = before; i < all.size(); ++i) {
            const auto& locator = all[i].locator;
            const int kind = IPLocator::isMulticast(locator) ? 2 : (locator.port - kPortBase) % 2 == 0 ? 1 : 0;
            byKind.try_emplace(kind, Channel{locator, all[i].receiver});
        }
        if (byKind.size() != 3) {
            std::fprintf(stderr, "receive fuzzer: %s opened %zu kinds of input channel, not 3\n", participant.c_str(),
                         byKind.size());
            std::abort();
        }
        for (auto& [kind, channel] : byKind) channels.push_back(channel);
    }

    // The recordings to every channel; only their discovery when `discoveryOnly`.
    void Prime(bool discoveryOnly)
    {
        for (const auto& primer : primers)
            if (primer.discovery || !discoveryOnly)
                for (const auto& channel : channels) Hand(channel, primer.message.data(), primer.message.size());
    }

    void Hand(const Channel& channel, const std::uint8_t* data, std::size_t size) const
    {
        channel.receiver->OnDataReceived(data, static_cast<std::uint32_t>(size), channel.locator, remote);
    }

    void Run(const std::uint8_t* data, std::size_t size)
    {
        if (size < 1 || ClaimsLargeSample(data + 1, size - 1)) return;
        if (Clock::now() - primed > std::chrono::seconds(1)) {
            Prime(true);
            primed = Clock::now();
        }
        Hand(channels[data[0] % channels.size()], data + 1, size - 1);
    }

    static std::filesystem::path MakeFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "vt-fuzz-receive-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return name;
    }

    std::filesystem::path folder = MakeFolder();
    std::shared_ptr<vt_fuzz::InputChannels> opened = std::make_shared<vt_fuzz::InputChannels>();
    DiscardingListener staticListener;
    DiscardingListener dynamicListener;
    Velorin::Tessalink staticEngine;
    Velorin::Tessalink dynamicEngine;
    // Static engine's user, discovery and multicast channels, then the dynamic engine's.
    std::vector<Channel> channels;
    std::vector<Recorded> primers;
    Clock::time_point primed;
    Locator_t remote = [] {
        Locator_t l;
        l.kind = LOCATOR_KIND_UDPv4;
        l.port = 40000;
        IPLocator::setIPv4(l, "127.0.0.1");
        return l;
    }();
};

Harness& TheHarness()
{
    static Harness* harness = new Harness();  // lives to the end of the process, like a monitoring host
    return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TheHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TheHarness().Run(data, size);
    return 0;
}
