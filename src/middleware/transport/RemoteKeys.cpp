#include "middleware/transport/RemoteKeys.h"

#include <algorithm>

#include "core/log/EngineLog.h"
#include "middleware/cdr/Cdr.h"
#include "middleware/transport/SerializedKey.h"

namespace mw {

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
}

std::optional<RemoteKeys::KeyHash> RemoteKeys::ReadKey(const Guid& writer, const SequenceNumber& sequence,
                                                       std::span<const std::uint8_t> serializedKey,
                                                       std::uint8_t wideCharSize, const std::optional<KeyHash>& sentHash)
{
    DynamicTypePtr type;
    {
        std::lock_guard lock(mutex_);
        const auto name = writers_.find(writer);
        if (name == writers_.end()) return std::nullopt;
        const auto found = types_.find(name->second);
        if (found == types_.end()) return std::nullopt;
        type = found->second;
    }
    std::vector<std::uint8_t> source;
    KeyHash hash{};
    try {
        const DynamicData sample = SampleOfSerializedKey(type, serializedKey, wideCharSize);
        hash = ComputeKeyHash(sample);
        if (sentHash && *sentHash != hash) {
            // A writer's own hash files its alive samples too, so it stays. Some writers (Cyclone DDS
            // 0.10) send the key itself wherever it fits, digest or not: that confirms the key as well.
            const std::vector<std::uint8_t> key = SerializeKey(sample);
            KeyHash plain{};
            if (key.size() > plain.size()) return std::nullopt;
            std::copy(key.begin(), key.end(), plain.begin());
            if (*sentHash != plain) return std::nullopt;
            hash = *sentHash;
        }
        source = KeySourceOf(sample, wideCharSize);
    } catch (const std::exception& e) {
        // Not a key of this type (Fast DDS writers send a parameter list there): left to Fast DDS.
        VT_LOG(Velorin::debug, "Key-only data of type " + type->Name() + " not read: " + e.what());
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const SampleId id{writer, sequence.Value()};
    if (keys_.insert_or_assign(id, std::move(source)).second) order_.push_back(id);
    while (order_.size() > kMaxKept) {
        keys_.erase(order_.front());
        order_.pop_front();
    }
    return hash;
}

std::vector<std::uint8_t> RemoteKeys::TakeKeySource(const Guid& writer, const SequenceNumber& sequence)
{
    std::lock_guard lock(mutex_);
    const auto it = keys_.find({writer, sequence.Value()});
    if (it == keys_.end()) return {};
    std::vector<std::uint8_t> source = std::move(it->second);
    keys_.erase(it);
    // Its place in order_ goes when it comes to the front: erasing an absent key is harmless.
    return source;
}

}  // namespace mw
