#pragma once

// One sample of a remote writer, by the writer's GUID and its sequence number: the key of the receive
// layers' tables of samples; and the hash of a writer's GUID, the key of their tables of writers.

#include <cstdint>
#include <cstring>
#include <functional>

#include "middleware/sample/SampleInfo.h"

namespace mw {

struct GuidHash {
    std::size_t operator()(const Guid& guid) const noexcept
    {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, guid.data(), 8);
        std::memcpy(&b, guid.data() + 8, 8);
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

struct WriterSample {
    Guid writer;
    std::uint64_t sn;
    bool operator==(const WriterSample&) const = default;
};

struct WriterSampleHash {
    std::size_t operator()(const WriterSample& k) const noexcept
    {
        return GuidHash{}(k.writer) ^ std::hash<std::uint64_t>{}(k.sn * 0xC2B2AE3D27D4EB4Full);
    }
};

}  // namespace mw
