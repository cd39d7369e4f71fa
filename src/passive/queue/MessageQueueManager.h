#pragma once

// The queue between two stages of the passive pipeline: producers append records and return; for
// every record accepted one run of the next stage's consumer is posted to a thread pool, and a run
// takes one record from the front. Nothing waits on a queue.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/function.hpp>

#include "core/log/EngineLog.h"
#include "passive/queue/PipelineLoad.h"

class RTPSMessage;
class RTPSDataSubMessage;
class RTPSDataBatchSubMessage;
class RTPSUserDataMessage;

// The name that begins every log record of a queue of T.
template <typename T>
struct QueueLogName;
template <>
struct QueueLogName<RTPSMessage> {
    static constexpr const char* value = "MessageQueueManager<class RTPSMessage>";
};
template <>
struct QueueLogName<RTPSDataSubMessage> {
    static constexpr const char* value = "MessageQueueManager<class RTPSDataSubMessage>";
};
template <>
struct QueueLogName<RTPSDataBatchSubMessage> {
    static constexpr const char* value = "MessageQueueManager<class RTPSDataBatchSubMessage>";
};
template <>
struct QueueLogName<RTPSUserDataMessage> {
    static constexpr const char* value = "MessageQueueManager<class RTPSUserDataMessage>";
};

template <typename T>
class MessageQueueManager {
public:
    using Consumer = boost::function<void()>;

    // `load` is shared by every queue of one engine (a queue without one counts alone). A record
    // counts from Enqueue until the consumer run posted for it has returned.
    MessageQueueManager(std::shared_ptr<boost::asio::thread_pool> threadPool, Consumer consumerRun,
                        std::shared_ptr<PipelineLoad> pipelineLoad = std::make_shared<PipelineLoad>())
        : pool(std::move(threadPool)), consumer(std::move(consumerRun)), load(std::move(pipelineLoad)) {
        VT_LOG(Velorin::debug, std::string(QueueLogName<T>::value) + "::MessageQueueManager");
    }

    ~MessageQueueManager() {
        VT_LOG(Velorin::debug, std::string(QueueLogName<T>::value) + "::~MessageQueueManager");
        pool.reset();
        stop.store(true);
        std::lock_guard<std::mutex> guard(lock);
        items.clear();
    }

    MessageQueueManager(const MessageQueueManager&) = delete;
    MessageQueueManager& operator=(const MessageQueueManager&) = delete;

    void Enqueue(std::shared_ptr<T> record) {
        VT_LOG(Velorin::trace, std::string(QueueLogName<T>::value) + "::Enqueue");
        if (stop.load()) return;
        {
            std::lock_guard<std::mutex> guard(lock);
            items.push_back(std::move(record));
        }
        load->Add();
        // The run holds the load, not the queue, so it may outlive the queue. The record stops
        // counting when the run has returned or, on a stopped pool, when the run is discarded.
        boost::asio::post(*pool, [run = consumer, token = std::make_shared<RunToken>(load)] { run(); });
    }

    // The oldest record, or empty when none is queued. Never waits.
    std::shared_ptr<T> Pop() {
        VT_LOG(Velorin::trace, std::string(QueueLogName<T>::value) + "::Pop");
        std::lock_guard<std::mutex> guard(lock);
        if (items.empty()) return {};
        std::shared_ptr<T> front = std::move(items.front());
        items.pop_front();
        return front;
    }

    std::size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return items.size();
    }

    const std::shared_ptr<PipelineLoad>& Load() const { return load; }

private:
    struct RunToken {
        explicit RunToken(std::shared_ptr<PipelineLoad> counted) : load(std::move(counted)) {}
        ~RunToken() { load->Done(); }
        RunToken(const RunToken&) = delete;
        RunToken& operator=(const RunToken&) = delete;
        std::shared_ptr<PipelineLoad> load;
    };

    std::shared_ptr<boost::asio::thread_pool> pool;
    std::atomic<bool> stop{false};
    std::deque<std::shared_ptr<T>> items;
    std::mutex lock;
    Consumer consumer;
    std::shared_ptr<PipelineLoad> load;
};
