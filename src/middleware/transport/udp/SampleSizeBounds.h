#pragma once

// The largest sample this participant takes from each remote writer. Fast DDS 2.9.1 reserves for a
// fragmented sample whatever size its first fragment claims, before any other fragment has come, so a
// claim of 4 GB costs that much memory. The bound is derived from the writer's type where that type is
// bounded (see MaxSerializedSize), else it is kUnboundedSampleCap.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "middleware/sample/SampleInfo.h"
#include "middleware/types/DynamicType.h"

namespace mw {

// The largest sample taken of a type that does not bound its samples (README).
inline constexpr std::uint64_t kUnboundedSampleCap = std::uint64_t{64} << 20;

class SampleSizeBounds {
public:
    // Types as registered in the participant, and the type name each remote writer announced.
    void AddType(const std::string& registeredName, const DynamicTypePtr& type);
    void AddWriter(const Guid& writer, const std::string& typeName);
    void RemoveWriter(const Guid& writer);

    std::uint64_t BoundOf(const Guid& writer) const;
    // Whether a writer's sample of `claimed` bytes is over its bound. The first such sample of each
    // announced writer is logged with the writer's GUID; a writer not announced (yet) is held to
    // kUnboundedSampleCap, and Fast DDS takes nothing from a writer it has not matched.
    bool Refuses(const Guid& writer, std::uint64_t claimed);

private:
    struct Writer {
        std::string typeName;
        bool logged = false;
    };

    std::uint64_t BoundOfType(const std::string& typeName) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::uint64_t> types_;
    std::map<Guid, Writer> writers_;
};

}  // namespace mw
