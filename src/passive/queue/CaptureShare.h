#pragma once

// What each capture has in the pipeline, so that captures running at the same time share its bound
// and a blocking dissection waits for its own recording only.
//
// Every message a capture hands over carries a MessageOrigin, and every record made from it a
// share of that origin, released once the record has been delivered or dropped: the capture's own
// load counts the message until then. Until it is taken apart a message counts by its bytes, or by
// the most samples its sub-messages can hold when they are more (a data batch of thousands of
// samples of no data is small for what it becomes); then as the samples it holds. Until it is taken
// apart, what a message weighs beyond one record counts in the engine's load too, where the queues
// count it as one record: the captures then see each other's large messages before those become
// records.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "passive/queue/PipelineLoad.h"

class MessageOrigin {
public:
    // Bytes of a captured message for which it counts as one more record until taken apart: about
    // what a record costs in memory.
    static constexpr std::size_t kBytesPerRecord = 512;

    // What a message of `bytes` bytes that can become at most `records` records weighs until it is
    // taken apart.
    static std::int64_t WeightOf(std::size_t bytes, std::size_t records) noexcept {
        return std::max(1 + static_cast<std::int64_t>(bytes / kBytesPerRecord), static_cast<std::int64_t>(records));
    }

    MessageOrigin(std::shared_ptr<PipelineLoad> captureLoad, const std::shared_ptr<PipelineLoad>& engineLoad,
                  std::int64_t messageWeight) noexcept
        : load(std::move(captureLoad)), weight(messageWeight) {
        load->Add(weight);
        // Most messages weigh one record: they cost the engine's load nothing here.
        if (weight > 1) {
            unweighed = engineLoad;
            unweighed->Add(weight - 1);
        }
    }
    ~MessageOrigin() {
        load->Done(weight);
        ReleaseUnweighed();
    }
    MessageOrigin(const MessageOrigin&) = delete;
    MessageOrigin& operator=(const MessageOrigin&) = delete;

    // The message now counts as `records` (at least one): by the thread taking it apart, before
    // any record of it is handed on.
    void Weigh(std::size_t records) noexcept {
        const auto now = std::max<std::int64_t>(1, static_cast<std::int64_t>(records));
        if (now > weight) {
            load->Add(now - weight);
        } else {
            load->Done(weight - now);
        }
        weight = now;
        ReleaseUnweighed();
    }

private:
    void ReleaseUnweighed() noexcept {
        if (unweighed) unweighed->Done(weight0 - 1);
        unweighed.reset();
    }

    std::shared_ptr<PipelineLoad> load;
    std::int64_t weight;
    const std::int64_t weight0 = weight;  // the weight before it was taken apart
    // The engine's load while it counts this message's bytes.
    std::shared_ptr<PipelineLoad> unweighed;
};

// The captures running in one engine and their shares of its bound.
class CaptureShares {
public:
    // The least a capture may have under way whatever the number of captures: a batch of records
    // handed over together.
    static constexpr std::int64_t kLeastShare = 64;

    void Join() noexcept { running.fetch_add(1); }
    void Leave() noexcept { running.fetch_sub(1); }
    // A running capture's share of `bound`.
    std::int64_t ShareOf(std::int64_t bound) const noexcept {
        return std::max(kLeastShare, bound / std::max(1, running.load(std::memory_order_relaxed)));
    }
    // Held by a capture while it finds room for a message of more than one record and counts it, so
    // that the captures let a large message in one after the other, each seeing the ones before.
    std::mutex& Admission() noexcept { return admission; }

private:
    std::atomic<int> running{0};
    std::mutex admission;
};
