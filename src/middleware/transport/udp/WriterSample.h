#pragma once

// One sample of a remote writer, by the writer's GUID and its sequence number: the key of the receive
// layers' tables of samples.

#include <cstdint>
#include <cstring>
#include <functional>

#include "middleware/sample/SampleInfo.h"

namespace mw {

struct WriterSample {
    Guid writer;
    std::uint64_t sn;
    bool operator==(const WriterSample&) const = default;
};

struct WriterSampleHash {
    std::size_t operator()(const WriterSample& k) const noexcept
    {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, k.writer.data(), 8);
        std::memcpy(&b, k.writer.data() + 8, 8);
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull) ^ (k.sn * 0xC2B2AE3D27D4EB4Full));
    }
};

}  // namespace mw
