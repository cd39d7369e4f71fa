/*
 * Keeps, per writer and sequence number, the key of remote writers' disposing or unregistering
 * samples until the reader takes them, with every map guarded by one mutex. ReadKey, ReadSample
 * and NoteDisposal feed Keep, which refuses non-positive sequence numbers, repeats and samples at
 * or below the last one delivered, then charges the shared budget. TakeKeySource and TakeDisposal
 * give each entry out once, while Delivered and RemoveWriter drop entries that can no longer be
 * taken. Every removal goes through Release, which refunds the budget and shrinks held_ and
 * disposals_, so both stay in step with keys_.
 */
#include "middleware/transport/keys/RemoteKeys.h"

#include <algorithm>
#include <limits>

#include "core/log/EngineLog.h"
#include "middleware/cdr/Cdr.h"
#include "middleware/cdr/Md5.h"
#include "middleware/transport/keys/SerializedKey.h"

namespace mw {

namespace {

// Whether `sent` is a key hash of the key of `sample`: the digest of its serialized key, or that key
// itself where it fits. Writers lay the key out with XCDR2's alignment or with XCDR1's (8-byte members
// aligned to 8), whatever their data representation.
bool IsKeyHashOf(const RemoteKeys::KeyHash& sent, const DynamicData& sample)
{
    // A hash matching neither layout, as a digest or as the zero-padded key, is not the key's: a
    // 6-byte key is copied into the array and its other 10 bytes stay zero before the comparison.
    for (const auto alignment : {CdrVersion::XCDR2, CdrVersion::XCDR1}) {
        const std::vector<std::uint8_t> key = SerializeKey(sample, alignment);
        if (Md5(key) == sent) return true;
        RemoteKeys::KeyHash plain{};
        if (key.size() <= plain.size()) {
            std::copy(key.begin(), key.end(), plain.begin());
            if (plain == sent) return true;
        }
    }
    return false;
}

}  // namespace

RemoteKeys::RemoteKeys(std::shared_ptr<KeyBudget> budget) : budget_(std::move(budget)) {}

RemoteKeys::~RemoteKeys()
{
    // Each kept key's cost goes back to the shared budget; held_ needs no update because it dies
    // with the object.
    for (const auto& [id, held] : keys_) budget_->Refund(KeyBudget::CostOf(held.sent.key));
}

void RemoteKeys::AddType(const std::string& registeredName, DynamicTypePtr type)
{
    std::lock_guard lock(mutex_);
    types_[registeredName] = std::move(type);
}

void RemoteKeys::AddWriter(const Guid& writer, const std::string& typeName)
{
    std::lock_guard lock(mutex_);
    writers_[writer] = typeName;
}

void RemoteKeys::RemoveWriter(const Guid& writer)
{
    std::lock_guard lock(mutex_);
    writers_.erase(writer);
    // With the writer gone, its delivered mark is forgotten as well.
    delivered_.erase(writer);
    // Samples of the writer that no reader took by now never will be (readers that take on receipt
    // have taken them with their keys).
    for (auto it = keys_.lower_bound({writer, std::numeric_limits<std::int64_t>::min()});
         it != keys_.end() && it->first.first == writer;)
        it = Drop(it);
}

DynamicTypePtr RemoteKeys::TypeOf(const Guid& writer)
{
    std::lock_guard lock(mutex_);
    const auto name = writers_.find(writer);
    if (name == writers_.end()) return nullptr;
    const auto found = types_.find(name->second);
    return found == types_.end() ? nullptr : found->second;
}

std::optional<RemoteKeys::KeyHash> RemoteKeys::ReadKey(const Guid& writer, const SequenceNumber& sequence,
                                                       std::span<const std::uint8_t> serializedKey,
                                                       std::uint8_t wideCharSize, const std::optional<KeyHash>& sentHash,
                                                       bool unregisters)
{
    // TypeOf takes mutex_ itself and std::mutex is not recursive, so it runs before Keep locks and
    // never under the lock.
    const DynamicTypePtr type = TypeOf(writer);
    if (!type) return std::nullopt;
    std::vector<std::uint8_t> source;
    KeyHash hash{};
    try {
        const DynamicData sample = SampleOfSerializedKey(type, serializedKey, wideCharSize);
        hash = ComputeKeyHash(sample);
        // A sent hash is only checked when it differs from the computed one.
        if (sentHash && *sentHash != hash) {
            // A writer's own hash files its alive samples too, so it stays, if it is this key's.
            if (!IsKeyHashOf(*sentHash, sample)) return std::nullopt;
            hash = *sentHash;
        }
        source = KeySourceOf(sample, wideCharSize);
    } catch (const std::exception& e) {
        // Not a key of this type (Fast DDS writers send a parameter list there): left to Fast DDS.
        VT_LOG(Velorin::debug, "Key-only data of type " + type->Name() + " not read: " + e.what());
        return std::nullopt;
    }
    // Keep may still refuse the key (a repeat, already delivered, or no budget), yet the hash is
    // returned all the same.
    Keep(writer, sequence, {{std::move(source), unregisters}});
    return hash;
}

void RemoteKeys::ReadSample(const Guid& writer, const SequenceNumber& sequence, std::span<const std::uint8_t> serialized,
                            std::uint8_t wideCharSize, bool unregisters)
{
    const DynamicTypePtr type = TypeOf(writer);
    if (!type) return;
    try {
        Keep(writer, sequence, {{KeySourceOfSerialized(type, serialized, wideCharSize), unregisters}});
    } catch (const std::exception& e) {
        // Fast DDS files it by its key hash, or reports it; the reader's dissection never sees its data.
        VT_LOG(Velorin::debug, "Disposing sample of type " + type->Name() + " not read: " + e.what());
    }
}

void RemoteKeys::NoteDisposal(const Guid& writer, const SequenceNumber& sequence, std::uint8_t wideCharSize,
                              bool disposes, bool unregisters)
{
    if (!TypeOf(writer)) return;
    // An empty key with a nonzero wideCharSize marks a noted disposal, whose key TakeDisposal
    // reads later; with a wideCharSize of 0, Keep drops it.
    Keep(writer, sequence, {{{}, unregisters}, disposes, wideCharSize});
}

void RemoteKeys::Keep(const Guid& writer, const SequenceNumber& sequence, Held held)
{
    const bool disposal = held.wideCharSize != 0;
    // A kept key must be non-empty and a noted disposal must have none. An empty key source, such
    // as the one KeySourceOf gives for a type without key, is therefore not kept.
    if (sequence.Value() <= 0 || held.sent.key.empty() != disposal) return;
    std::lock_guard lock(mutex_);
    const SampleId id{writer, sequence.Value()};
    if (keys_.contains(id)) return;
    // A sample the reader already took, repeated: Fast DDS drops it.
    const auto last = delivered_.find(writer);
    if (last != delivered_.end() && sequence.Value() <= last->second) return;
    // Charging may evict other writers' keys.
    if (!Charge(writer, KeyBudget::CostOf(held.sent.key))) return;
    keys_.emplace(id, std::move(held));
    if (disposal) disposals_.fetch_add(1, std::memory_order_relaxed);
}

bool RemoteKeys::Charge(const Guid& writer, std::size_t cost)
{
    // Evicts one sample at a time until the budget accepts. It gives up when nothing is held, when
    // this writer holds most, or when it holds as much as the largest. For example, if A holds 300
    // and B, holding 100, needs 50 more, A's latest samples go first.
    while (!budget_->Charge(cost)) {
        const auto largest = std::max_element(held_.begin(), held_.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
        const auto own = held_.find(writer);
        if (largest == held_.end() || largest->first == writer ||
            (own != held_.end() && own->second >= largest->second))
            return false;
        // Its latest sample is the furthest from being taken.
        auto latest = keys_.lower_bound({largest->first, std::numeric_limits<std::int64_t>::max()});
        if (latest == keys_.begin()) return false;
        --latest;
        // held_ counts bytes for this writer but no entry is left, so there is nothing to evict.
        if (latest->first.first != largest->first) return false;
        Drop(latest);
    }
    held_[writer] += cost;
    return true;
}

std::map<RemoteKeys::SampleId, RemoteKeys::Held>::iterator RemoteKeys::Drop(std::map<SampleId, Held>::iterator it)
{
    return Release(it, KeyBudget::CostOf(it->second.sent.key));
}

std::map<RemoteKeys::SampleId, RemoteKeys::Held>::iterator RemoteKeys::Release(std::map<SampleId, Held>::iterator it,
                                                                               std::size_t cost)
{
    budget_->Refund(cost);
    const auto held = held_.find(it->first.first);
    // std::min keeps the count from wrapping below zero, and an entry is erased at zero so
    // max_element only sees writers that hold something.
    if (held != held_.end() && (held->second -= std::min(held->second, cost)) == 0) held_.erase(held);
    if (it->second.wideCharSize != 0) disposals_.fetch_sub(1, std::memory_order_relaxed);
    return keys_.erase(it);
}

RemoteKeys::SentKey RemoteKeys::TakeKeySource(const Guid& writer, const SequenceNumber& sequence)
{
    std::lock_guard lock(mutex_);
    const auto it = keys_.find({writer, sequence.Value()});
    if (it == keys_.end()) return {};
    // The cost is taken before the key is moved out, since afterwards the key would be empty and
    // cost nothing to refund.
    const std::size_t cost = KeyBudget::CostOf(it->second.sent.key);
    SentKey sent = std::move(it->second.sent);
    Release(it, cost);
    return sent;
}

std::optional<RemoteKeys::Disposal> RemoteKeys::TakeDisposal(const Guid& writer, const SequenceNumber& sequence,
                                                             std::span<const std::uint8_t> serialized)
{
    // The relaxed counter lets samples skip the lock while no noted disposal is kept.
    if (disposals_.load(std::memory_order_relaxed) == 0) return std::nullopt;
    Held held;
    {
        std::lock_guard lock(mutex_);
        const auto it = keys_.find({writer, sequence.Value()});
        if (it == keys_.end() || it->second.wideCharSize == 0) return std::nullopt;
        // The entry is copied so that decoding the sample can happen after the lock is released.
        held = it->second;
        Drop(it);
    }
    Disposal disposal{std::move(held.sent), held.disposes};
    // TypeOf locks again, so it runs after the scope closes; for a writer already removed, the
    // disposal comes back with an empty key.
    if (const DynamicTypePtr type = TypeOf(writer)) {
        try {
            disposal.sent.key = KeySourceOfSerialized(type, serialized, held.wideCharSize);
        } catch (const std::exception& e) {
            VT_LOG(Velorin::debug, "Disposing sample of type " + type->Name() + " not read: " + e.what());
        }
    }
    return disposal;
}

void RemoteKeys::Delivered(const Guid& writer, const SequenceNumber& sequence)
{
    std::lock_guard lock(mutex_);
    // Unknown writers get no delivered mark.
    if (!writers_.contains(writer)) return;
    auto& last = delivered_[writer];
    // A mark that does not advance changes nothing.
    if (sequence.Value() <= last) return;
    last = sequence.Value();
    // Drops every key at or below the new mark; from now on Keep refuses such samples.
    for (auto it = keys_.lower_bound({writer, std::numeric_limits<std::int64_t>::min()});
         it != keys_.end() && it->first.first == writer && it->first.second <= last;)
        it = Drop(it);
}

}  // namespace mw
