// A received RTPS message through the rewrite of its key-only DATA submessages (and the reassembly of
// key-only DATA_FRAG), each serialized key read with a keyed type (an integer, an unbounded string and a
// nested structure's key) as the transport reads it. A crash or a sanitizer report is a finding; so is a
// rewritten message that the rewrite would change again, and a key, as the reader is given it, that
// does not hash to the instance handle it is filed under.

#include <cstdlib>
#include <optional>

#include "middleware/cdr/Cdr.h"
#include "middleware/transport/keys/KeyOnlyDataTransport.h"
#include "middleware/transport/ReceivedSample.h"
#include "middleware/transport/keys/SerializedKey.h"

namespace {

mw::DynamicTypePtr KeyedType() {
    using mw::DynamicType;
    using mw::TypeKind;
    static const auto type = [] {
        const auto inner = DynamicType::Structure("Inner", {{.name = "a", .type = DynamicType::Primitive(TypeKind::INT16), .isKey = true},
                                                           {.name = "b", .type = DynamicType::Primitive(TypeKind::FLOAT64)}});
        return DynamicType::Structure("Keyed", {{.name = "id", .type = DynamicType::Primitive(TypeKind::INT32), .isKey = true},
                                                {.name = "name", .type = DynamicType::String(), .isKey = true},
                                                {.name = "inner", .type = inner, .isKey = true},
                                                {.name = "note", .type = DynamicType::WString()}});
    }();
    return type;
}

std::optional<std::array<std::uint8_t, 16>> Read(const mw::Guid&, const mw::SequenceNumber&,
                                                  std::span<const std::uint8_t> key, std::uint16_t vendor,
                                                  const std::optional<std::array<std::uint8_t, 16>>&, bool) {
    try {
        const auto wideCharSize = mw::WideCharSizeOf(vendor);
        const auto sample = mw::SampleOfSerializedKey(KeyedType(), key, wideCharSize);
        const auto hash = mw::ComputeKeyHash(sample);
        mw::DynamicData delivered(KeyedType());
        if (!mw::FillKeyMembers(mw::KeySourceOf(sample, wideCharSize), wideCharSize, delivered) ||
            mw::ComputeKeyHash(delivered) != hash)
            std::abort();
        return hash;
    } catch (const mw::CdrError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mw::KeyFragments fragments;
    const auto rewritten = mw::RewriteKeyOnlyData({data, size}, Read, {}, &fragments);
    // What comes out carries no key-only data left to read.
    if (rewritten && mw::RewriteKeyOnlyData(*rewritten, Read)) std::abort();
    return 0;
}
