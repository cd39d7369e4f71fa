#pragma once

// A queue of RTPS messages whose consumer collects what the capture enqueued.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "passive/capture/PassiveEthernetPacketsProcessor.h"
#include "passive/support/PcapFiles.h"

struct CollectingQueue {
    // maxRuns as MessageQueueManager takes it (0: a run per record).
    explicit CollectingQueue(std::size_t threads = 2, std::size_t maxRuns = 0)
        : pool(std::make_shared<boost::asio::thread_pool>(threads)) {
        queue = std::make_shared<MessageQueueManager<RTPSMessage>>(pool, [this] { Consume(); },
                                                                   std::make_shared<PipelineLoad>(), maxRuns);
    }
    ~CollectingQueue() {
        open = true;
        pool->join();
    }
    void Consume() {
        while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::int64_t now = queue->Load()->Pending();
        for (std::int64_t seen = mostPending.load(); now > seen && !mostPending.compare_exchange_weak(seen, now);) {
        }
        if (perRecord.count() > 0) std::this_thread::sleep_for(perRecord);
        // A recording's frames come parsed later (by the router in the engine).
        if (auto message = FramePipeline::Parsed(queue->Pop())) {
            std::lock_guard<std::mutex> guard(lock);
            messages.push_back(std::move(message));
        }
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return messages.size();
    }
    // Waits until the capture ended and every run has returned.
    void Drain(const PassiveEthernetPacketsProcessor& capture) {
        while (!capture.IsFinished() || queue->Load()->Pending() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::shared_ptr<boost::asio::thread_pool> pool;
    std::shared_ptr<MessageQueueManager<RTPSMessage>> queue;
    std::atomic<bool> open{true};  // false holds every consumer run back
    std::chrono::microseconds perRecord{0};  // a slow consumer: what each record costs it
    std::atomic<std::int64_t> mostPending{0};  // the most records the load held when a run began
    std::mutex lock;
    std::vector<std::shared_ptr<RTPSMessage>> messages;
};

// What identifies an RTPS message: its capture time and bytes.
struct MessageKey {
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
    std::vector<std::uint8_t> payload;
    bool operator==(const MessageKey&) const = default;
};

inline std::vector<MessageKey> KeysOf(const std::vector<std::shared_ptr<RTPSMessage>>& messages) {
    std::vector<MessageKey> keys;
    for (const auto& message : messages) {
        keys.push_back({message->packetHeader->ts_sec, message->packetHeader->ts_usec,
                        {message->payload->begin(), message->payload->end()}});
    }
    return keys;
}

// The messages a recording holds, in order: its frames through a frame pipeline of their own.
inline std::vector<MessageKey> ExpectedMessages(const std::filesystem::path& recording) {
    FramePipeline pipeline;
    std::vector<std::shared_ptr<RTPSMessage>> messages;
    for (const auto& frame : testpcap::ReadFrames(recording)) {
        auto records = std::make_shared<FrameRecords>();
        records->packet.ts_sec = frame.seconds;
        records->packet.ts_usec = frame.microseconds;
        records->packet.caplen = records->packet.len = static_cast<std::uint32_t>(frame.bytes.size());
        if (auto message = pipeline.Process(frame.bytes, records)) messages.push_back(std::move(message));
    }
    return KeysOf(messages);
}
