#pragma once

// The passive engine's source of input: a live network adapter or a pcap recording, read one
// Ethernet frame after the other on a thread of its own. Each frame goes through the frame
// pipeline, and every RTPS message it yields is enqueued on the engine's RTPS message queue.
//
// The capture holds back while the engine's queues, with the messages a recording's capture holds
// to hand over together, hold more than a high-water mark of records (their shared PipelineLoad),
// unless it runs beside other captures, has less than its share of the mark under way and the
// queues hold less than a ceiling; and while its own records under way (see CaptureShare.h) reach
// the mark. A recording then simply waits, so memory stays bounded whatever its size, its batches
// and the number of captures beside it, and these keep their share; a live adapter waits too, its
// kernel buffer drops what does not fit, and the drops are counted and logged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "passive/queue/CaptureShare.h"
#include "passive/queue/MessageQueueManager.h"
#include "passive/wire/FramePipeline.h"

struct pcap;

class PassiveEthernetPacketsProcessor {
public:
    enum SourceKind : int { kLiveAdapter = 0, kRecording = 1 };
    using RtpsMessageQueue = MessageQueueManager<RTPSMessage>;

    // Records waiting or in work in the engine's queues above which the capture holds back.
    static constexpr std::int64_t kHighWaterRecords = 1024;
    // Records in the engine's queues above which a capture holds back even with less than its share
    // under way: the captures under their shares get past a full pipeline, and all of them together
    // add at most half the mark to it, however many they are.
    static constexpr std::int64_t kCeilingRecords = kHighWaterRecords + kHighWaterRecords / 2;

    // A live adapter's kernel buffer. libpcap's ring on Linux is made of blocks of 256 KiB (room for
    // one frame of the snap length), and the kernel hands a block over once the read timeout (1 ms)
    // has passed over its first frame, however few it holds: at any rate above a frame per
    // millisecond a block lasts about a millisecond. libpcap's default of 2 MiB, 8 blocks, is lost to
    // the first 8 ms the capture thread spends elsewhere (fragments to join, a wait for room, a
    // scheduler's time slice), and every frame that comes meanwhile with it. 32 MiB make 128 blocks:
    // over 100 ms of slack at any rate, and bursts of up to 32 MiB of frames.
    static constexpr int kCaptureBufferBytes = 32 * 1024 * 1024;
    static constexpr int kCaptureBlockBytes = 256 * 1024;

    // Reassembles IPv4 within bounds of its own.
    PassiveEthernetPacketsProcessor() = default;
    // Shares the pipeline's bound with the other captures of `captures`.
    explicit PassiveEthernetPacketsProcessor(std::shared_ptr<CaptureShares> captures)
        : shares(std::move(captures)) {}
    // Stops and joins a capture thread that Terminate did not.
    ~PassiveEthernetPacketsProcessor();
    PassiveEthernetPacketsProcessor(const PassiveEthernetPacketsProcessor&) = delete;
    PassiveEthernetPacketsProcessor& operator=(const PassiveEthernetPacketsProcessor&) = delete;

    // Opens the source: an adapter by its name (kind 0) or a recording file by its path (kind 1).
    // std::runtime_error when it cannot be opened or its link type is not Ethernet.
    void Init(const std::string& sourceText, std::shared_ptr<RtpsMessageQueue> queue, int sourceKind);

    // The capture loop: returns at the end of a recording, on a read error, or once Stop was called.
    // Catches and logs every failure. A recording is closed, with its fragments and its hold on the
    // queue dropped, before the processor counts as finished.
    void Operation();

    // Runs Operation on the processor's own capture thread (for both kinds of source, so that a
    // waiting recording never occupies a worker of the pool that drains the queues), then
    // `onFinished` on that thread; it must not wait for the thread.
    void Start(std::function<void()> onFinished = {});

    // Asks the loop to end: a live read in progress is broken off; a recording ends after its
    // current frame.
    void Stop();

    // Stops, joins the capture thread, releases the queue, drops collected fragments and closes
    // the source. Not from the capture thread itself.
    void Terminate();

    // True once the capture loop has ended (or the processor never ran).
    bool IsFinished() const { return finished.load(); }

    // Gives every frame the engine's number of this capture (PacketHeader::capture), and hands
    // `endRecord` to the queue after the capture's last message, before it counts as finished.
    // Before Start.
    void Identify(std::uint32_t number, std::shared_ptr<RTPSMessage> endRecord) {
        captureNumber = number;
        lastRecord = std::move(endRecord);
    }

    // Records of this capture's messages not yet delivered or dropped (weighed as CaptureShare.h
    // says); counted only for a capture made with the engine's shares.
    std::int64_t InFlight() const { return ownLoad->Pending(); }

    // Frames the kernel dropped on a live adapter, as libpcap last reported them.
    std::uint64_t DroppedFrames() const { return dropped.load(); }

    static void LoadNpcap();

private:
    void OpenAdapter(const std::string& name);
    void OpenRecording(const std::string& path);
    void HandleFrame(const struct pcap_pkthdr& header, const std::uint8_t* data);
    // Whether the capture must hold back before it hands over another message, and for what.
    struct Room {
        bool waitForPipeline = false;
        bool waitForOwn = false;
        bool Enough() const { return !waitForPipeline && !waitForOwn; }
    };
    Room RoomNow() const;
    void WaitForRoom();
    void WaitAsNeeded(const Room& room);
    // Waits for room for a message weighing `weight` records and counts it in the loads.
    void Admit(RTPSMessage& message, std::int64_t weight);
    void HandOverHeld();
    void CountDrops();
    void CloseHandle();
    void ReleaseSource();

    FramePipeline pipeline;
    std::atomic<int> running{0};
    pcap* captureHandle = nullptr;
    std::unique_ptr<char[]> readBuffer;  // a recording's stdio buffer, freed once its handle is closed
    std::shared_ptr<RtpsMessageQueue> messageQueue;
    std::shared_ptr<PipelineLoad> ownLoad = std::make_shared<PipelineLoad>();
    // Null for a capture that is not one of an engine's: its messages then count only in the queue's load.
    std::shared_ptr<CaptureShares> shares;
    // A recording's messages not yet handed to the queue: they go over kWakeBatch at a time, before
    // the capture waits for room, and when the loop ends.
    std::vector<std::shared_ptr<RTPSMessage>> held;
    std::thread captureThread;
    std::string source;
    std::string adapterName;
    std::atomic<bool> finished{true};
    std::atomic<std::uint64_t> dropped{0};
    std::uint32_t captureNumber = 0;
    std::shared_ptr<RTPSMessage> lastRecord;
};
