#pragma once

// The keys of remote writers' not-alive samples. A writer that disposes or unregisters an instance may
// send its key serialized (Cyclone DDS does, mostly without a key hash). Fast DDS 2.9 takes a serialized
// key of up to 16 bytes, encapsulation header included, for the key hash itself and ignores a longer
// one, so that such a change either lands in an instance of its own or cannot be filed at all. The
// transport reads the key with the writer's type instead (see KeyOnlyDataTransport), and keeps it here
// until the reader takes the sample; so it does for a dispose or unregister that carries the whole
// sample, whose data Fast DDS does not hand over.

#include <array>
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

private:
    using SampleId = std::pair<Guid, std::int64_t>;

    DynamicTypePtr TypeOf(const Guid& writer);
    // Keeps a sample's key until it is taken. A sequence number Fast DDS never accepts (0 or below) is
    // not kept; nor is a second key for the same sample, of which Fast DDS keeps the first change.
    void Keep(const Guid& writer, const SequenceNumber& sequence, SentKey key);

    const std::shared_ptr<KeyBudget> budget_;
    std::mutex mutex_;
    std::map<std::string, DynamicTypePtr> types_;
    std::map<Guid, std::string> writers_;
    std::map<SampleId, SentKey> keys_;
};

}  // namespace mw
