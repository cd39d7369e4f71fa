#pragma once

// A Cyclone DDS sertype whose samples are serialized bytes as they travel (encapsulation header
// included): our codec gives them meaning, and reads the key of keyed types with our type model. Each
// sample (serdata) also carries what a reader reports of it and Cyclone's sample information lacks:
// the writer's GUID and sequence number, the vendor of the participant that sent it and when it came.
// An instance is identified by the XTypes key hash of its key, which is what a writer sends as key
// hash, so that a dispose that carries only the hash finds the instance of the alive samples.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsi/ddsi_sertype.h>

#include "middleware/sample/SampleInfo.h"
#include "middleware/types/DynamicType.h"

namespace mw {

// RTPS vendor id of Eclipse Cyclone DDS: our own writers' samples carry it.
inline constexpr std::uint16_t kVendorEclipse = 0x0110;

// One serialized sample (or key), the ddsi_serdata Cyclone hands around.
struct SerializedSample {
    ddsi_serdata c;
    // Identifies the sertype; samples of different types are never one instance.
    std::uint64_t typeId;
    // The sample, or for a key (SDK_KEY) the key members alone, each with its encapsulation header.
    std::uint8_t* bytes;
    std::uint32_t size;
    bool keyed;
    // The XTypes key hash (all zeros for a type without key).
    std::array<std::uint8_t, 16> keyHash;
    // Of a sample received or written: the writer, its sequence number (-1: unknown), the vendor of its
    // participant (0: unknown) and the wall-clock time it arrived, in nanoseconds since the epoch.
    Guid writer;
    std::int64_t writerSequence;
    std::uint16_t vendorId;
    std::int64_t receptionTime;
    // Bytes per wide character in `bytes`: as the vendor writes them, or as our writer wrote them.
    std::uint8_t wideCharSize;
};

// What our writers hand dds_write, dds_dispose and dds_unregister_instance: a whole serialized sample,
// written with `wideCharSize`-byte wide characters, and the writer's sequence number it gets.
struct OutgoingSample {
    const std::uint8_t* bytes;
    std::size_t size;
    std::uint8_t wideCharSize;
    Guid writer;
    std::int64_t sequence;
};

// What a sample taken with dds_take/dds_read (rather than dds_takecdr) holds: a copy of the bytes.
struct TakenSampleBytes {
    std::uint8_t* bytes;
    std::size_t size;
};

// A new sertype for samples of `type` registered under `typeName`; the caller holds its one reference
// (dds_create_topic_sertype takes it over).
ddsi_sertype* NewSerializedType(const std::string& typeName, const DynamicTypePtr& type);

// The type a sertype of ours was made for.
const DynamicTypePtr& TypeOfSertype(const ddsi_sertype* sertype);

inline const SerializedSample& SampleOf(const ddsi_serdata* serdata)
{
    return *reinterpret_cast<const SerializedSample*>(serdata);
}

// The key members alone (XCDR1, little endian, 2-byte wide characters) of an instance's key as Cyclone
// keeps it (an untyped serdata of ours); empty when the key is not known, only its hash.
inline std::span<const std::uint8_t> KeyMembersOf(const ddsi_serdata* key)
{
    const auto& sample = SampleOf(key);
    if (key->kind != SDK_KEY || sample.size <= 4) return {};
    return {sample.bytes, sample.size};
}

}  // namespace mw
