#pragma once

// The keys of remote writers' key-only data. A writer that disposes or unregisters an instance may send
// its key serialized (Cyclone DDS does, mostly without a key hash). Fast DDS 2.9 takes a serialized key
// of up to 16 bytes, encapsulation header included, for the key hash itself and ignores a longer one, so
// that such a change either lands in an instance of its own or cannot be filed at all. The transport
// reads the key with the writer's type instead (see KeyOnlyDataTransport), and keeps it for the reader.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "middleware/sample/SampleInfo.h"
#include "middleware/types/DynamicType.h"

namespace mw {

class RemoteKeys {
public:
    using KeyHash = std::array<std::uint8_t, 16>;

    // Types as registered in the participant, and the type name each remote writer announced.
    void AddType(const std::string& registeredName, DynamicTypePtr type);
    void AddWriter(const Guid& writer, const std::string& typeName);
    void RemoveWriter(const Guid& writer);

    // The key hash to file a writer's serialized key (encapsulation header included) under, and the key
    // kept for TakeKeySource. That is the key hash the writer sent along, if it is the key's (its digest
    // or the key itself), else the key's. Nullopt, keeping nothing, when the writer's type is unknown,
    // the bytes are no key of it, or they disagree with the key hash sent along.
    std::optional<KeyHash> ReadKey(const Guid& writer, const SequenceNumber& sequence,
                                   std::span<const std::uint8_t> serializedKey, std::uint8_t wideCharSize,
                                   const std::optional<KeyHash>& sentHash);
    // The key source (see FillKeyMembers) of a writer's sample read by ReadKey, given out once; empty
    // when there is none.
    std::vector<std::uint8_t> TakeKeySource(const Guid& writer, const SequenceNumber& sequence);

    // Keys not taken (a sample the reader dropped or filtered out) are forgotten oldest first beyond this.
    static constexpr std::size_t kMaxKept = 4096;

private:
    using SampleId = std::pair<Guid, std::int64_t>;

    std::mutex mutex_;
    std::map<std::string, DynamicTypePtr> types_;
    std::map<Guid, std::string> writers_;
    std::map<SampleId, std::vector<std::uint8_t>> keys_;
    std::deque<SampleId> order_;
};

}  // namespace mw
