/*
 * Maps registered type names to size bounds, and remote writers to the type names they announced,
 * all under one mutex. A writer's bound is looked up through its type name at each call, so
 * AddType and AddWriter may come in either order.
 */
#include "middleware/transport/udp/SampleSizeBounds.h"

#include "core/log/EngineLog.h"
#include "middleware/sample/GuidText.h"
#include "middleware/types/SerializedSizeBound.h"

namespace mw {

void SampleSizeBounds::AddType(const std::string& registeredName, const DynamicTypePtr& type)
{
    // A type whose serialized size has no bound is held to kUnboundedSampleCap (64 MiB).
    const auto bound = MaxSerializedSize(type).value_or(kUnboundedSampleCap);
    std::lock_guard lock(mutex_);
    // emplace keeps the first bound when a name is registered twice.
    types_.emplace(registeredName, bound);
}

void SampleSizeBounds::AddWriter(const Guid& writer, const std::string& typeName)
{
    std::lock_guard lock(mutex_);
    // Announcing a writer again replaces its type name but keeps its logged flag. After
    // RemoveWriter, the writer's entry starts afresh and may log again.
    writers_[writer].typeName = typeName;
}

void SampleSizeBounds::RemoveWriter(const Guid& writer)
{
    std::lock_guard lock(mutex_);
    writers_.erase(writer);
}

// Takes no lock of its own, so callers must already hold mutex_.
std::uint64_t SampleSizeBounds::BoundOfType(const std::string& typeName) const
{
    auto it = types_.find(typeName);
    return it == types_.end() ? kUnboundedSampleCap : it->second;
}

std::uint64_t SampleSizeBounds::BoundOf(const Guid& writer) const
{
    std::lock_guard lock(mutex_);
    auto it = writers_.find(writer);
    return it == writers_.end() ? kUnboundedSampleCap : BoundOfType(it->second.typeName);
}

bool SampleSizeBounds::Refuses(const Guid& writer, std::uint64_t claimed)
{
    std::string message;
    {
        std::lock_guard lock(mutex_);
        auto it = writers_.find(writer);
        const auto bound = it == writers_.end() ? kUnboundedSampleCap : BoundOfType(it->second.typeName);
        if (claimed <= bound) return false;
        // A writer not announced is refused without a log, as is every oversized sample after a
        // writer's first.
        if (it == writers_.end() || it->second.logged) return true;
        it->second.logged = true;
        message = "Writer " + GuidText(writer) + " of type '" + it->second.typeName + "' sent a sample of " +
                  std::to_string(claimed) + " bytes, over the largest taken from it (" + std::to_string(bound) +
                  " bytes): refused, as are its later samples over that size (not logged again)";
    }
    // Logged after the lock is released.
    VT_LOG(Velorin::warning, message);
    return true;
}

}  // namespace mw
