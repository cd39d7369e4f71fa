// Endpoints that appear while the engine's participant and an in-process Fast DDS peer are still
// discovering each other: each side's first reader must receive from the other side's writer. Many
// short rounds, each with a new engine and peer, make the discovery order vary.

#include <gmock/gmock.h>

#include <iostream>
#include <thread>

#include "ActiveTestSupport.h"
#include "middleware/cdr/Cdr.h"
#include "support/HangWatchdog.h"

namespace activetest {
namespace {

const std::string kFolder = kDataDir + "/monitor";

// Writes one sample every few milliseconds until destroyed.
class SteadyWriter {
public:
    SteadyWriter(std::shared_ptr<fastddspeer::DataWriter> writer, std::vector<std::uint8_t> sample)
        : writer_(std::move(writer)), thread_([this, sample = std::move(sample)] {
              while (!stop_) {
                  writer_->Write(sample);
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~SteadyWriter() {
        stop_ = true;
        thread_.join();
    }

private:
    std::shared_ptr<fastddspeer::DataWriter> writer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(FirstSamples, ReadersAddedWhileParticipantsDiscoverEachOtherReceive) {
    constexpr int kRounds = 8;
    testsupport::HangWatchdog watchdog(300s, "rounds of engines and peers that discover each other");
    int silentPeerReaders = 0;
    int silentEngineReaders = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::int32_t domain = 90 + round;
        RecordingListener listener;
        Velorin::Tessalink engine;
        engine.Init(ConfigurationFor(EngineOperationMode::FULL_ACTIVE_STATIC, domain, kFolder));
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
        engine.Run();
        Peer peer(domain, kFolder + "/1_types.xml");

        // The peer's reader exists before the participants know each other; the engine's writer comes after.
        auto peerReader = peer.Reader("Tracks", "Act::Track");
        engine.AddWriter("Tracks", "Act::Track", "Qos::Reliable");
        const bool peerReceived = Eventually([&] {
            engine.InjectMessage("Tracks_DW", R"({"SampleData":{"id":9,"speed":3}})", true, true, false);
            return !mw::test::TakeAtLeast(*peerReader, 1, 20ms).empty();
        }, 5s);

        // The engine's first reader of a topic that a peer writer already writes.
        mw::DynamicData note(peer.Type("Act::Note"));
        note.SetString("text", "steady");
        SteadyWriter writing(peer.Writer("Churn", "Act::Note"), mw::ToCdrBuffer(note, mw::Encoding{mw::CdrVersion::XCDR1, true}));
        engine.AddReader("Churn", "Act::Note", "Qos::Reliable", "");
        const bool engineReceived = Eventually([&] { return !listener.UserJsonOf("Churn").empty(); }, 5s);

        std::cout << "round " << round << ": peer reader " << (peerReceived ? "received" : "received nothing")
                  << ", engine reader " << (engineReceived ? "received" : "received nothing") << std::endl;
        silentPeerReaders += peerReceived ? 0 : 1;
        silentEngineReaders += engineReceived ? 0 : 1;
        engine.Shutdown();
    }
    EXPECT_EQ(silentPeerReaders, 0) << "peer readers that never heard from a later engine writer, of " << kRounds;
    EXPECT_EQ(silentEngineReaders, 0) << "first engine readers that never heard from a peer writer, of " << kRounds;
}

}  // namespace
}  // namespace activetest
