// PASSIVE_DYNAMIC_MONITORING on the loopback of the test's own network namespace while Cyclone DDS's
// ddsperf publishes: the engine sees the publisher's participant, its writer and its samples.

#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "RecordingTestSupport.h"

namespace {

using namespace recordingtest;
using namespace std::chrono_literals;

// Whether this process may capture on lo (root or CAP_NET_RAW).
bool CanCapture(std::string& reason) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create("lo", error);
    if (!handle) {
        reason = error;
        return false;
    }
    const int status = pcap_activate(handle);
    if (status < 0) reason = pcap_statustostr(status);
    pcap_close(handle);
    return status >= 0;
}

bool HaveDdsperf() { return std::system("command -v ddsperf >/dev/null 2>&1") == 0; }

TEST(LiveCapture, SeesTheParticipantWriterAndSamplesOfAPublisher) {
    std::string reason;
    if (!CanCapture(reason)) GTEST_SKIP() << "live capture on lo needs CAP_NET_RAW: " << reason;
    if (!HaveDdsperf()) GTEST_SKIP() << "ddsperf (cyclonedds-tools) is not installed";

    LogWarningsToTempFolder();
    InstallPassiveEngine();
    Velorin::EngineConfiguration configuration = RecordingConfiguration(2);
    configuration.engineOperationMode = Velorin::EngineOperationMode::PASSIVE_DYNAMIC_MONITORING;
    configuration.monitoredInterfaceName = "lo";
    CollectingListener listener;
    Velorin::Tessalink engine;
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_JSON);
    engine.Run();

    // Each ddsperf ends by itself; timeout bounds it should it hang.
    auto subscriber = std::async(std::launch::async,
                                 [] { return std::system("timeout 20 ddsperf -D 8 sub >/dev/null 2>&1"); });
    std::this_thread::sleep_for(300ms);
    auto publisher = std::async(std::launch::async,
                                [] { return std::system("timeout 20 ddsperf -D 6 pub 50Hz size 32 >/dev/null 2>&1"); });

    const auto deadline = std::chrono::steady_clock::now() + 15s;
    bool participant = false, writer = false;
    std::size_t samples = 0;
    while (std::chrono::steady_clock::now() < deadline && !(participant && writer && samples >= 10)) {
        std::this_thread::sleep_for(100ms);
        for (const json& sample : listener.Discovery()) {
            participant = participant || Topic(sample) == "ParticipantDiscovery";
            writer = writer || (Topic(sample) == "DataWriterEndpointDiscovery" &&
                                sample["SampleData"]["topic_name"] == "DDSPerfRDataKS");
        }
        samples = 0;
        for (const json& sample : listener.User()) {
            if (Topic(sample) == "DDSPerfRDataKS") ++samples;
        }
    }
    publisher.wait();
    subscriber.wait();
    engine.Shutdown();
    EXPECT_TRUE(participant);
    EXPECT_TRUE(writer);
    EXPECT_GE(samples, 10u);
    for (const json& sample : listener.User()) {
        EXPECT_EQ(sample["SampleMetaData"]["PassiveMetaData"]["IPHeader"]["src_ip"], "127.0.0.1");
        EXPECT_TRUE(sample["SampleData"].contains("baggage"));
    }
}

}  // namespace
