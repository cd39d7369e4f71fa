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
    for (const auto& [id, sent] : keys_) budget_->Refund(KeyBudget::CostOf(sent.key));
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
    // Samples of the writer that no reader took by now never will be (readers that take on receipt
    // have taken them with their keys).
    const auto first = keys_.lower_bound({writer, std::numeric_limits<std::int64_t>::min()});
    auto last = first;
    for (; last != keys_.end() && last->first.first == writer; ++last) budget_->Refund(KeyBudget::CostOf(last->second.key));
    keys_.erase(first, last);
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
    const DynamicTypePtr type = TypeOf(writer);
    if (!type) return std::nullopt;
    std::vector<std::uint8_t> source;
    KeyHash hash{};
    try {
        const DynamicData sample = SampleOfSerializedKey(type, serializedKey, wideCharSize);
        hash = ComputeKeyHash(sample);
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
    Keep(writer, sequence, {std::move(source), unregisters});
    return hash;
}

void RemoteKeys::ReadSample(const Guid& writer, const SequenceNumber& sequence, std::span<const std::uint8_t> serialized,
                            std::uint8_t wideCharSize, bool unregisters)
{
    const DynamicTypePtr type = TypeOf(writer);
    if (!type) return;
    try {
        Keep(writer, sequence, {KeySourceOfSerialized(type, serialized, wideCharSize), unregisters});
    } catch (const std::exception& e) {
        // Fast DDS files it by its key hash, or reports it; the reader's dissection never sees its data.
        VT_LOG(Velorin::debug, "Disposing sample of type " + type->Name() + " not read: " + e.what());
    }
}

void RemoteKeys::Keep(const Guid& writer, const SequenceNumber& sequence, SentKey sent)
{
    if (sequence.Value() <= 0 || sent.key.empty()) return;
    std::lock_guard lock(mutex_);
    const SampleId id{writer, sequence.Value()};
    if (keys_.contains(id) || !budget_->Charge(KeyBudget::CostOf(sent.key))) return;
    keys_.emplace(id, std::move(sent));
}

RemoteKeys::SentKey RemoteKeys::TakeKeySource(const Guid& writer, const SequenceNumber& sequence)
{
    std::lock_guard lock(mutex_);
    const auto it = keys_.find({writer, sequence.Value()});
    if (it == keys_.end()) return {};
    SentKey sent = std::move(it->second);
    keys_.erase(it);
    budget_->Refund(KeyBudget::CostOf(sent.key));
    return sent;
}

}  // namespace mw
