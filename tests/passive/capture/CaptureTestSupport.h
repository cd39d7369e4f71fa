#pragma once

// A queue of RTPS messages whose consumer collects what the capture enqueued.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "passive/capture/PassiveEthernetPacketsProcessor.h"

struct CollectingQueue {
    explicit CollectingQueue(std::size_t threads = 2) : pool(std::make_shared<boost::asio::thread_pool>(threads)) {
        queue = std::make_shared<MessageQueueManager<RTPSMessage>>(pool, [this] { Consume(); });
    }
    ~CollectingQueue() {
        open = true;
        pool->join();
    }
    void Consume() {
        while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (auto message = queue->Pop()) {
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
    std::mutex lock;
    std::vector<std::shared_ptr<RTPSMessage>> messages;
};
