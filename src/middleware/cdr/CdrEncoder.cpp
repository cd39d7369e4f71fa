/*
 * Serializes a DynamicData sample into CDR bytes in XCDR1 or XCDR2 form, with either byte order.
 * ToCdrBuffer writes a four-byte encapsulation header, and EncodeCdrBody sets up a CdrWriter and a
 * CdrEncoder. Value then recurses by type kind into Structure, Union, Collection, WString and
 * Scalar, and Deeper enforces the nesting limit. Mutable types become XCDR1 parameter lists or
 * XCDR2 member headers, and XCDR2 appendable types and some collections are wrapped in a DHEADER.
 * Length fields are written as zero placeholders and patched once the body after them is known.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "middleware/cdr/Cdr.h"
#include "middleware/cdr/CdrEncoder.h"
#include "middleware/cdr/CdrWriter.h"
#include "middleware/cdr/WireRules.h"

namespace mw {

namespace {

using Raw = DynamicData::Raw;

// Only structures and unions take their extensibility from the type; every other kind is treated
// as FINAL. The little-endian flag adds 1 to a base chosen by version and extensibility, so XCDR2
// appendable little-endian gives 0x0008 + 1 = 0x0009.
EncapsulationId IdFor(const DynamicData& sample, Encoding e) {
    Extensibility ext = Extensibility::FINAL;
    if (sample.Kind() == TypeKind::STRUCTURE || sample.Kind() == TypeKind::UNION) ext = sample.Type().GetExtensibility();
    const int le = e.littleEndian ? 1 : 0;
    if (e.version == CdrVersion::XCDR1)
        return static_cast<EncapsulationId>((ext == Extensibility::MUTABLE ? 0x0002 : 0x0000) + le);
    const int base = ext == Extensibility::FINAL ? 0x0006 : ext == Extensibility::APPENDABLE ? 0x0008 : 0x000a;
    return static_cast<EncapsulationId>(base + le);
}

}  // namespace

CdrEncoder::CdrEncoder(CdrWriter& w, CdrVersion version, const CdrOptions& options, bool keyOnly)
    : w_(w), version_(version), options_(options), keyOnly_(keyOnly) {}

// The error records the writer's BodySize at the point of failure.
void CdrEncoder::Fail(const std::string& problem) const { throw CdrError(problem, w_.BodySize()); }

// Depth starts at 0 from EncodeCdrBody. Each structure, union or collection level adds one, and
// encoding fails once the incoming depth reaches kMaxCdrNesting.
int CdrEncoder::Deeper(int depth) const {
    if (depth >= kMaxCdrNesting) Fail("nesting deeper than " + std::to_string(kMaxCdrNesting) + " levels");
    return depth + 1;
}

void CdrEncoder::Value(const DynamicData& d, int depth) {
    const DynamicType& t = d.Type();
    switch (t.Kind()) {
    case TypeKind::STRING: {
        // The length counts the terminating NUL, so "ab" is written as 3, 'a', 'b', 0.
        const std::string& s = Raw::String(d);
        w_.Write(static_cast<std::uint32_t>(s.size() + 1));
        w_.Bytes(s.data(), s.size());
        w_.Write<std::uint8_t>(0);
        return;
    }
    case TypeKind::WSTRING: WString(Raw::WString(d)); return;
    case TypeKind::STRUCTURE: Structure(d, Deeper(depth)); return;
    case TypeKind::UNION: Union(d, Deeper(depth)); return;
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: Collection(d, Deeper(depth)); return;
    default: Scalar(t, Raw::Scalar(d)); return;
    }
}

// Raw scalar storage may be unaligned, so load copies sizeof v bytes into a typed local with
// memcpy before the writer emits it.
void CdrEncoder::Scalar(const DynamicType& t, const unsigned char* src) {
    auto load = [src](auto v) {
        std::memcpy(&v, src, sizeof v);
        return v;
    };
    switch (t.Kind()) {
    case TypeKind::BOOLEAN: case TypeKind::BYTE: case TypeKind::CHAR8: w_.Write<std::uint8_t>(*src); return;
    case TypeKind::INT16: case TypeKind::UINT16: w_.Write(load(std::uint16_t{})); return;
    case TypeKind::CHAR16:
        // With a 4-byte wide character size, the 16-bit value is widened and written as a 32-bit
        // word.
        if (options_.wcharSize == 4) w_.Write<std::uint32_t>(load(std::uint16_t{}));
        else w_.Write(load(std::uint16_t{}));
        return;
    case TypeKind::INT32: case TypeKind::UINT32: case TypeKind::FLOAT32: w_.Write(load(std::uint32_t{})); return;
    case TypeKind::INT64: case TypeKind::UINT64: case TypeKind::FLOAT64: w_.Write(load(std::uint64_t{})); return;
    case TypeKind::FLOAT128: {
        // The 16 bytes are reversed by hand when swapping, because no integer type of that width
        // is written here.
        w_.Align(16);
        unsigned char tmp[16];
        for (int i = 0; i < 16; ++i) tmp[i] = w_.Swapped() ? src[15 - i] : src[i];
        w_.Bytes(tmp, 16);
        return;
    }
    // Enumerations are held as int32 but go through Integer, so the number of bytes on the wire
    // comes from WireSize rather than the held size.
    case TypeKind::ENUMERATION: Integer(t, load(std::int32_t{})); return;
    default: Fail(std::string("no scalar of kind ") + KindName(t.Kind()));
    }
}

void CdrEncoder::Integer(const DynamicType& t, std::int64_t v) {
    // The value is truncated by cast to the wire width; any size other than 1, 2 or 4 is written
    // as 8 bytes.
    switch (WireSize(t, version_, options_)) {
    case 1: w_.Write(static_cast<std::uint8_t>(v)); return;
    case 2: w_.Write(static_cast<std::uint16_t>(v)); return;
    case 4: w_.Write(static_cast<std::uint32_t>(v)); return;
    default: w_.Write(static_cast<std::uint64_t>(v)); return;
    }
}

void CdrEncoder::WString(const std::u16string& s) {
    if (options_.wcharSize != 4) {
        // In the 2-byte form the length is a byte count, so "AB" gives 4. Each unit is written low
        // byte first unless the writer swaps.
        w_.Write(static_cast<std::uint32_t>(s.size() * 2));
        for (char16_t c : s) {
            const auto v = static_cast<std::uint16_t>(c);
            const std::uint8_t b[2] = {static_cast<std::uint8_t>(w_.Swapped() ? v >> 8 : v & 0xFF),
                                       static_cast<std::uint8_t>(w_.Swapped() ? v & 0xFF : v >> 8)};
            w_.Bytes(b, 2);
        }
        return;
    }
    std::vector<std::uint32_t> points;
    points.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t c = s[i];
        // A high surrogate followed by a low surrogate becomes one code point, so D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Unpaired surrogates pass through unchanged,
        // and the length written is the count of code points.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
        points.push_back(c);
    }
    w_.Write(static_cast<std::uint32_t>(points.size()));
    for (auto c : points) w_.Write(c);
}

// Every member counts when the encoder is not key-only or the type has no keys; otherwise only
// members marked isKey count.
bool CdrEncoder::InKey(const MemberDescriptor& m, bool typeKeyed) const { return !keyOnly_ || !typeKeyed || m.isKey; }

void CdrEncoder::Structure(const DynamicData& d, int depth) {
    const DynamicType& t = d.Type();
    const auto& members = t.AllMembers();
    const auto& children = Raw::Children(d);
    if (keyOnly_) {
        // Key members by member id: the key member's own key members, or all of them when it has none.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < members.size(); ++i)
            if (InKey(members[i], t.IsKeyed())) order.push_back(i);
        // Key members are emitted in ascending member id order, not in declaration order.
        std::sort(order.begin(), order.end(), [&](auto a, auto b) { return members[a].id < members[b].id; });
        for (auto i : order) Value(children[i], depth);
        return;
    }
    const Extensibility ext = t.GetExtensibility();
    if (ext == Extensibility::MUTABLE) {
        if (version_ == CdrVersion::XCDR1) {
            // Absent members are skipped entirely. Key and must-understand members set the
            // must-understand flag.
            for (std::size_t i = 0; i < members.size(); ++i)
                if (Raw::Present(children[i])) Parameter(members[i].id, members[i].isKey || members[i].isMustUnderstand, children[i], depth);
            // The list ends with the sentinel PID and a zero length, aligned to 4.
            w_.Align(4);
            w_.Write(kPidListEnd);
            w_.Write<std::uint16_t>(0);
            return;
        }
        // Each present member gets its own member header inside one DHEADER that covers all of
        // them.
        const std::size_t dh = BeginDHeader();
        for (std::size_t i = 0; i < members.size(); ++i)
            if (Raw::Present(children[i])) EmMember(members[i].id, members[i].isKey || members[i].isMustUnderstand, children[i], depth);
        EndDHeader(dh);
        return;
    }
    const bool delimited = version_ == CdrVersion::XCDR2 && ext == Extensibility::APPENDABLE;
    const std::size_t dh = delimited ? BeginDHeader() : 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const DynamicData& child = children[i];
        if (!members[i].isOptional) {
            Value(child, depth);
        } else if (version_ == CdrVersion::XCDR2) {
            // In XCDR2 an optional member is preceded by a presence byte, 1 or 0, and the value
            // follows only when the byte is 1.
            w_.Write<std::uint8_t>(Raw::Present(child) ? 1 : 0);
            if (Raw::Present(child)) Value(child, depth);
        } else if (Raw::Present(child)) {
            Parameter(members[i].id, members[i].isMustUnderstand, child, depth);
        } else {
            // An unset optional member is a parameter of length 0.
            w_.Align(4);
            // The id is masked to the short PID field, so this form never uses the extended
            // header.
            w_.Write(static_cast<std::uint16_t>(members[i].id & kPidIdMask));
            w_.Write<std::uint16_t>(0);
        }
    }
    if (delimited) EndDHeader(dh);
}

void CdrEncoder::Union(const DynamicData& d, int depth) {
    const DynamicType& t = d.Type();
    const DynamicType& disc = *ResolveType(t.DiscriminatorType().get());
    const std::int64_t value = d.Discriminator();
    // A union with no selected member has no child, and only its discriminator is written.
    const DynamicData* member = Raw::Children(d).empty() ? nullptr : &Raw::Children(d).front();
    // Key-only encoding always uses the plain discriminator-then-member layout.
    const Extensibility ext = keyOnly_ ? Extensibility::FINAL : t.GetExtensibility();
    if (ext == Extensibility::MUTABLE) {
        auto writeDisc = [&] { Integer(disc, value); };
        if (version_ == CdrVersion::XCDR1) {
            // The discriminator is parameter or member id 0 and always carries the must-understand
            // flag.
            ParameterWith(0, true, writeDisc);
            if (member) Parameter(d.SelectedMember()->id, false, *member, depth);
            w_.Align(4);
            w_.Write(kPidListEnd);
            w_.Write<std::uint16_t>(0);
            return;
        }
        const std::size_t dh = BeginDHeader();
        EmWith(0, true, LengthCode(disc), writeDisc);
        if (member) EmMember(d.SelectedMember()->id, false, *member, depth);
        EndDHeader(dh);
        return;
    }
    const bool delimited = version_ == CdrVersion::XCDR2 && ext == Extensibility::APPENDABLE;
    const std::size_t dh = delimited ? BeginDHeader() : 0;
    Integer(disc, value);
    if (member) Value(*member, depth);
    if (delimited) EndDHeader(dh);
}

void CdrEncoder::Collection(const DynamicData& d, int depth) {
    const DynamicType& t = d.Type();
    const DynamicType& elem = *ResolveType(t.ElementType().get());
    // Key-only encoding never adds a DHEADER to a collection.
    const bool delimited = !keyOnly_ && version_ == CdrVersion::XCDR2 && CollectionHasDHeader(elem);
    const std::size_t dh = delimited ? BeginDHeader() : 0;
    const std::uint32_t n = d.Length();
    // Only sequences carry an element count; arrays rely on their fixed length.
    if (t.Kind() == TypeKind::SEQUENCE) w_.Write(n);
    if (IsPackedElement(elem.Kind())) {
        const auto& bytes = Raw::Packed(d);
        const std::size_t held = PackedElementSize(elem.Kind());
        const std::size_t wire = WireSize(elem, version_, options_);
        // Bulk copy is used only when the held element size equals its wire size and no byte swap
        // is needed, or the elements are single bytes. For example, unswapped int32 elements are
        // copied in one go. Empty collections skip this path, so no alignment is emitted for them.
        if (n != 0 && wire == held && (!w_.Swapped() || wire == 1)) {
            w_.Align(wire);
            w_.Bytes(bytes.data(), bytes.size());
        } else {
            // Element i is read at offset i times its held size and converted one at a time.
            for (std::uint32_t i = 0; i < n; ++i) Scalar(elem, bytes.data() + std::size_t{i} * held);
        }
    } else {
        for (const auto& child : Raw::Children(d)) Value(child, depth);
    }
    if (delimited) EndDHeader(dh);
}

std::size_t CdrEncoder::BeginDHeader() {
    // The zero placeholder's offset is returned so that EndDHeader can patch it later.
    w_.Write<std::uint32_t>(0);
    return w_.Size() - 4;
}

// The patched length excludes the header itself: with the header at 10 and the size now 30, it
// stores 16.
void CdrEncoder::EndDHeader(std::size_t at) { w_.Patch32(at, static_cast<std::uint32_t>(w_.Size() - at - 4)); }

void CdrEncoder::Parameter(std::uint32_t id, bool mustUnderstand, const DynamicData& value, int depth) {
    ParameterWith(id, mustUnderstand, [&] { Value(value, depth); });
}

template <class F> void CdrEncoder::ParameterWith(std::uint32_t id, bool mustUnderstand, F&& body) {
    w_.Align(4);
    const std::size_t header = w_.Size();
    // Ids that do not fit the short field, and ids from 0x3F00 up, use the 12-byte extended header
    // with a 32-bit id and length.
    const bool extended = id > kPidIdMask || id >= 0x3F00;
    if (extended) {
        w_.Write(static_cast<std::uint16_t>(kPidExtended | (mustUnderstand ? kPidMustUnderstand : 0)));
        w_.Write<std::uint16_t>(8);
        w_.Write(id | (mustUnderstand ? 0x40000000u : 0u));
        w_.Write<std::uint32_t>(0);
    } else {
        w_.Write(static_cast<std::uint16_t>(id | (mustUnderstand ? kPidMustUnderstand : 0)));
        w_.Write<std::uint16_t>(0);
    }
    const std::size_t start = w_.Size();
    const std::size_t savedOrigin = w_.Origin();
    // The origin is restored after the body, so enclosing values keep aligning from their own
    // origin.
    w_.SetOrigin(start);  // XCDR1 parameter values align from their own start
    body();
    // Parameter lengths always include padding to a multiple of 4.
    w_.Align(4);
    w_.SetOrigin(savedOrigin);
    const std::size_t len = w_.Size() - start;
    if (extended) {
        w_.Patch32(start - 4, static_cast<std::uint32_t>(len));
    } else if (len > 0xFFFF) {
        // Too long for the short form: switch to the extended header. The value keeps its alignment,
        // which counts from its own start.
        auto& buf = w_.Buffer();
        const std::uint8_t zeros[8] = {};
        // Eight zero bytes inserted at the value's start grow the 4-byte short header into the
        // 12-byte extended one. The header fields are then rewritten in place.
        buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(start), zeros, zeros + 8);
        w_.Patch16(header, static_cast<std::uint16_t>(kPidExtended | (mustUnderstand ? kPidMustUnderstand : 0)));
        w_.Patch16(header + 2, 8);
        w_.Patch32(header + 4, id | (mustUnderstand ? 0x40000000u : 0u));
        w_.Patch32(header + 8, static_cast<std::uint32_t>(len));
    } else {
        w_.Patch16(header + 2, static_cast<std::uint16_t>(len));
    }
}

// The length code that lets a reader find the member's end with the least overhead (XTypes 7.4.3.4.2):
// fixed sizes need no NEXTINT, and a value that starts with its own length or DHEADER doubles as NEXTINT.
std::uint32_t CdrEncoder::LengthCode(const DynamicType& t) const {
    // A 4-byte scalar maps to code 2, and a sequence of 8-byte elements maps to 7. Code 4 is the
    // fallback for sizes other than 1, 2, 4 and 8.
    auto bySize = [](std::size_t size) -> std::uint32_t {
        return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : size == 8 ? 3 : 4;
    };
    switch (t.Kind()) {
    case TypeKind::STRING: return 5;
    case TypeKind::WSTRING: return options_.wcharSize == 4 ? 6 : 5;
    case TypeKind::STRUCTURE:
    case TypeKind::UNION: return t.GetExtensibility() == Extensibility::FINAL ? 4 : 5;
    case TypeKind::SEQUENCE: {
        const DynamicType& e = *ResolveType(t.ElementType().get());
        if (CollectionHasDHeader(e)) return 5;
        const std::size_t size = WireSize(e, version_, options_);
        return size == 1 ? 5 : size == 4 ? 6 : size == 8 ? 7 : 4;
    }
    case TypeKind::ARRAY: return CollectionHasDHeader(*ResolveType(t.ElementType().get())) ? 5 : 4;
    default: return bySize(WireSize(t, version_, options_));
    }
}

void CdrEncoder::EmMember(std::uint32_t id, bool mustUnderstand, const DynamicData& value, int depth) {
    EmWith(id, mustUnderstand, LengthCode(value.Type()), [&] { Value(value, depth); });
}

template <class F> void CdrEncoder::EmWith(std::uint32_t id, bool mustUnderstand, std::uint32_t lc, F&& body) {
    // The length code occupies the top bits above the masked id, and the must-understand flag is
    // ORed in.
    w_.Write((mustUnderstand ? kEmMustUnderstand : 0u) | (lc << 28) | (id & kEmIdMask));
    // Only code 4 needs a separate NEXTINT, which is written and patched like a DHEADER. Other
    // codes let the reader find the member's end from its size or its own leading length.
    if (lc != 4) {
        body();
        return;
    }
    const std::size_t next = BeginDHeader();
    body();
    EndDHeader(next);
}

void EncodeCdrBody(const DynamicData& sample, Encoding encoding, std::vector<std::uint8_t>& out, const CdrOptions& options) {
    // Only 2 and 4 are accepted for the wide character size; anything else throws before any bytes
    // are written.
    if (options.wcharSize != 2 && options.wcharSize != 4) throw CdrError("wide character size must be 2 or 4", 0);
    constexpr bool hostLittle = std::endian::native == std::endian::little;
    // Swapping is enabled when the requested byte order differs from the host's, and the writer's
    // maximum alignment depends on the CDR version.
    CdrWriter w(out, encoding.littleEndian != hostLittle, MaxAlignOf(encoding.version));
    CdrEncoder(w, encoding.version, options, false).Value(sample, 0);
}

std::vector<std::uint8_t> ToCdrBuffer(const DynamicData& sample, Encoding encoding, const CdrOptions& options) {
    const auto id = static_cast<std::uint16_t>(IdFor(sample, encoding));
    // The encapsulation id is stored big-endian in the first two bytes, followed by two option
    // bytes that start at zero.
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id & 0xFF), 0, 0};
    EncodeCdrBody(sample, encoding, out, options);
    // The buffer is padded to a multiple of 4 and the pad count is stored in the last option byte:
    // a 17-byte buffer gets 3 zero bytes and out[3] becomes 3.
    const std::size_t pad = (4 - out.size() % 4) % 4;
    out.insert(out.end(), pad, 0);
    out[3] = static_cast<std::uint8_t>(pad);
    return out;
}

}  // namespace mw
