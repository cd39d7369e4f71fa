#pragma once

// A reader's history cache: Cyclone DDS's own (instance states, generations, ownership, the QoS's
// history and limits) with a layer of ours around it, given to Cyclone with dds_create_reader_rhc.
// The layer
// - applies the reader's content filter to each sample as it arrives;
// - remembers, per instance, the dispose or unregister that made its last sample without data (Cyclone
//   reports such a sample with the instance's key only), so that the sample carries that message's
//   writer, sequence number and time of arrival;
// - for a reader that keeps every sample without limit, takes each sample out as soon as it is stored,
//   in the order samples arrive, so that none waits behind another instance's and every dispose or
//   unregister stays a sample of its own;
// and triggers the reader's condition for every sample stored.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <dds/dds.h>
#include <dds/ddsi/ddsi_rhc.h>

#include "middleware/sample/SampleInfo.h"

struct dds_rhc;
struct ddsi_serdata;

namespace mw {

class FilterSlot;
class WaitSetCondition;

// A sample taken from the history: a reference on its serdata (released by the taker) with Cyclone's
// information and what the layer knows of its origin.
struct PendingSample {
    ddsi_serdata* serdata = nullptr;
    dds_sample_info_t info{};
    Guid writer{};
    std::int64_t writerSequence = -1;
    std::int64_t receptionTime = 0;
    std::uint16_t vendorId = 0;
    std::uint8_t wideCharSize = 2;
};

class ReaderHistory : public std::enable_shared_from_this<ReaderHistory> {
public:
    // `takeOnStore`: the reader keeps every sample without limit, so samples leave the history as they
    // are stored. `filter` may be null (no content filter).
    ReaderHistory(bool takeOnStore, std::weak_ptr<WaitSetCondition> condition, std::shared_ptr<const FilterSlot> filter);
    ~ReaderHistory();
    ReaderHistory(const ReaderHistory&) = delete;
    ReaderHistory& operator=(const ReaderHistory&) = delete;

    // The cache to hand dds_create_reader_rhc; Cyclone owns it from then on (it holds this object).
    // Free it with FreeUnused when the reader could not be created.
    dds_rhc* NewCache();
    static void FreeUnused(dds_rhc* cache);

    bool TakesOnStore() const { return takeOnStore_; }
    // Take-on-store readers: moves up to `max` samples, oldest first, to `out`; answers whether more are left.
    bool Pop(std::size_t max, std::vector<PendingSample>& out);
    // Samples taken with dds_takecdr: fills in what the layer knows of their origin.
    void Complete(PendingSample& sample);

    // Called from the cache (Cyclone's threads).
    void Stored(const ddsi_writer_info& writer, ddsi_serdata* sample, std::uint64_t instance);
    // Takes what the history holds into the queue; whether the queue was empty before and is not now.
    bool TakeStored(dds_rhc* inner);
    void WriterGone(const ddsi_writer_info& writer);
    bool Accepts(const ddsi_serdata* sample) const;
    void Trigger() const;

private:
    struct Origin {
        Guid writer{};
        std::int64_t writerSequence = -1;
        std::int64_t receptionTime = 0;
        std::uint16_t vendorId = 0;
    };
    // Bounds on what is remembered per instance and per writer that left.
    static constexpr std::size_t kMaxRemembered = 65536;

    void CompleteLocked(PendingSample& sample);

    const bool takeOnStore_;
    const std::weak_ptr<WaitSetCondition> condition_;
    const std::shared_ptr<const FilterSlot> filter_;

    mutable std::mutex mutex_;
    // The message behind each instance's latest sample without data, by instance handle.
    std::unordered_map<std::uint64_t, Origin> notAlive_;
    std::deque<std::uint64_t> notAliveOrder_;
    // Writers by instance handle where the sample's own record of its writer does not tell (a writer
    // gone, a message relayed in another participant's name).
    std::unordered_map<std::uint64_t, Guid> writers_;
    std::deque<std::uint64_t> writersOrder_;
    std::deque<PendingSample> taken_;
};

// The 16 bytes of a GUID as they travel.
Guid GuidBytes(const ddsi_guid_t& guid);

}  // namespace mw
