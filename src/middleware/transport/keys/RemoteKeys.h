#pragma once

// The keys of remote writers' not-alive samples. A writer that disposes or unregisters an instance may
// send its key serialized (Cyclone DDS does, mostly without a key hash). Fast DDS 2.9 takes a serialized
// key of up to 16 bytes, encapsulation header included, for the key hash itself and ignores a longer
// one, so that such a change either lands in an instance of its own or cannot be filed at all. The
// transport reads the key with the writer's type instead (see KeyOnlyDataTransport), and keeps it here
// until the reader takes the sample; so it does for a dispose or unregister that carries the whole
// sample, whose data Fast DDS does not hand over. Only samples still to be taken keep a key (the
// reader takes a writer's samples in order: one at or below the last it took never comes again), and a
// writer whose keys fill the budget gives way to another writer's.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "middleware/sample/SampleInfo.h"
#include "middleware/transport/keys/KeyBudget.h"
#include "middleware/types/DynamicType.h"

namespace mw {

class RemoteKeys {
public:
    using KeyHash = std::array<std::uint8_t, 16>;

    // The key a writer sent with a sample, and whether that sample unregisters the instance.
    struct SentKey {
        std::vector<std::uint8_t> key;
        bool unregisters = false;
    };

    explicit RemoteKeys(std::shared_ptr<KeyBudget> budget);
    ~RemoteKeys();
    RemoteKeys(const RemoteKeys&) = delete;
    RemoteKeys& operator=(const RemoteKeys&) = delete;

    // Types as registered in the participant, and the type name each remote writer announced. A writer
    // removed takes the keys of its samples not taken with it.
    void AddType(const std::string& registeredName, DynamicTypePtr type);
    void AddWriter(const Guid& writer, const std::string& typeName);
    void RemoveWriter(const Guid& writer);

    // The key hash to file a writer's serialized key (encapsulation header included) under, and the key
    // kept for TakeKeySource. That is the key hash the writer sent along, if it is the key's (its digest
    // or the key itself, laid out with XCDR2's alignment or XCDR1's), else the key's. Nullopt, keeping
    // nothing, when the writer's type is unknown, the bytes are no key of it, or they disagree with the
    // key hash sent along.
    std::optional<KeyHash> ReadKey(const Guid& writer, const SequenceNumber& sequence,
                                   std::span<const std::uint8_t> serializedKey, std::uint8_t wideCharSize,
                                   const std::optional<KeyHash>& sentHash, bool unregisters = false);
    // Keeps the key of a writer's serialized sample that disposes or unregisters its instance.
    void ReadSample(const Guid& writer, const SequenceNumber& sequence, std::span<const std::uint8_t> serialized,
                    std::uint8_t wideCharSize, bool unregisters = false);
    // The key source (see FillKeyMembers) of a writer's sample read by ReadKey or ReadSample, given out
    // once; an empty key when there is none.
    SentKey TakeKeySource(const Guid& writer, const SequenceNumber& sequence);

    // A sample sent in fragments whose inline QoS disposes or unregisters its instance (a write-dispose,
    // or key-only data too long to read), which Fast DDS hands over as alive data. TakeDisposal gives,
    // once, the key read from the data of a sample so noted (none from key-only data); nullopt for any
    // other sample.
    struct Disposal {
        SentKey sent;
        bool disposes = false;
    };
    void NoteDisposal(const Guid& writer, const SequenceNumber& sequence, std::uint8_t wideCharSize, bool disposes,
                      bool unregisters);
    std::optional<Disposal> TakeDisposal(const Guid& writer, const SequenceNumber& sequence,
                                         std::span<const std::uint8_t> serialized);

    // The reader took every sample of the writer up to `sequence`: keys of those not taken are dropped,
    // and none is kept for them any more.
    void Delivered(const Guid& writer, const SequenceNumber& sequence);

private:
    using SampleId = std::pair<Guid, std::int64_t>;
    // A kept key, or a noted disposal (wideCharSize set, no key yet: it is read from the sample's data
    // when the sample is taken).
    struct Held {
        SentKey sent;
        bool disposes = false;
        std::uint8_t wideCharSize = 0;
    };

    DynamicTypePtr TypeOf(const Guid& writer);
    // Keeps a sample's key until it is taken. A sequence number Fast DDS never accepts (0 or below) is
    // not kept; nor is a second key for the same sample, of which Fast DDS keeps the first change.
    void Keep(const Guid& writer, const SequenceNumber& sequence, Held held);
    // Takes what a writer's key costs from the budget; when it is full, the writer holding most (if
    // that is another one) loses its latest keys first. Under mutex_.
    bool Charge(const Guid& writer, std::size_t cost);
    std::map<SampleId, Held>::iterator Drop(std::map<SampleId, Held>::iterator it);
    std::map<SampleId, Held>::iterator Release(std::map<SampleId, Held>::iterator it, std::size_t cost);

    const std::shared_ptr<KeyBudget> budget_;
    std::mutex mutex_;
    std::map<std::string, DynamicTypePtr> types_;
    std::map<Guid, std::string> writers_;
    std::map<SampleId, Held> keys_;
    std::map<Guid, std::size_t> held_;              // bytes each writer's kept keys cost
    std::map<Guid, std::int64_t> delivered_;        // the last sequence number taken of each writer
    std::atomic<std::size_t> disposals_{0};         // noted disposals kept, so that other samples skip the lock
};

}  // namespace mw
