// Decoding walks the type and the bytes together. Every count is checked against the bytes that remain
// before storage is sized for it, and every length-delimited part is read through a sub-reader.

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "middleware/cdr/Cdr.h"
#include "middleware/cdr/CdrReader.h"
#include "middleware/cdr/WireRules.h"

namespace mw {

namespace {

using Raw = DynamicData::Raw;

// Widens the low bytes of v to int64. Unsigned values pass through, and for signed ones the
// xor-subtract propagates the sign bit. For example, with bytes 2 and v 0xFFFE the sign is 0x8000,
// and (0xFFFE ^ 0x8000) - 0x8000 = 0x7FFE - 0x8000 = -2.
std::int64_t SignExtend(std::uint64_t v, std::size_t bytes, bool isSigned) {
    if (!isSigned || bytes >= 8) return static_cast<std::int64_t>(v);
    const std::uint64_t sign = std::uint64_t{1} << (bytes * 8 - 1);
    const std::uint64_t mask = (sign << 1) - 1;
    v &= mask;
    return static_cast<std::int64_t>((v ^ sign) - sign);
}

// Cap for memory estimates. Adding two capped values stays within 2^63, so the saturating sums
// never wrap a uint64.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;

// State of one decode: the wire version, the options (held by reference, so the decoder must not
// outlive them), the memory budget left for sequence elements, and the last header's position and
// must-understand flag. It recurses over the sample's own type tree, and every container level
// passes through Deeper.
class Decoder {
public:
    Decoder(CdrVersion version, const CdrOptions& options, std::uint64_t memoryBudget)
        : version_(version), options_(options), memoryLeft_(memoryBudget) {}

    // Dispatches on the sample node's type kind. Only structures, unions and collections add a
    // nesting level. Every other kind is read as a scalar into the node's slot.
    void Value(CdrReader& r, DynamicData& d, int depth) {
        const DynamicType& t = d.Type();
        switch (t.Kind()) {
        case TypeKind::STRING: String(r, t, Raw::String(d)); return;
        case TypeKind::WSTRING: WString(r, t, Raw::WString(d)); return;
        case TypeKind::STRUCTURE: Structure(r, d, Deeper(r, depth)); return;
        case TypeKind::UNION: Union(r, d, Deeper(r, depth)); return;
        case TypeKind::ARRAY:
        case TypeKind::SEQUENCE: Collection(r, d, Deeper(r, depth)); return;
        default: Scalar(r, t, Raw::Scalar(d)); return;
        }
    }

private:
    // The top-level value is at depth 0. A container reached at depth kMaxCdrNesting is refused
    // before anything inside it is read.
    static int Deeper(const CdrReader& r, int depth) {
        if (depth >= kMaxCdrNesting) r.Fail("nesting deeper than " + std::to_string(kMaxCdrNesting) + " levels");
        return depth + 1;
    }

    // One primitive or enumeration value into its 16-byte slot (or a packed element).
    void Scalar(CdrReader& r, const DynamicType& t, unsigned char* dst) {
        switch (t.Kind()) {
        case TypeKind::BOOLEAN: {
            const auto b = r.Read<std::uint8_t>("boolean");
            // Only 0 and 1 are accepted, and the error points at the byte just read.
            if (b > 1) r.FailAt(r.Position() - 1, "invalid boolean value " + std::to_string(b));
            *dst = b;
            return;
        }
        case TypeKind::BYTE: case TypeKind::CHAR8: *dst = r.Read<std::uint8_t>(t.Kind()); return;
        case TypeKind::INT16: case TypeKind::UINT16: Copy(dst, r.Read<std::uint16_t>(t.Kind())); return;
        case TypeKind::CHAR16: Copy(dst, WChar(r)); return;
        case TypeKind::INT32: case TypeKind::UINT32: case TypeKind::FLOAT32:
            Copy(dst, r.Read<std::uint32_t>(t.Kind()));
            return;
        case TypeKind::INT64: case TypeKind::UINT64: case TypeKind::FLOAT64:
            Copy(dst, r.Read<std::uint64_t>(t.Kind()));
            return;
        case TypeKind::FLOAT128: {
            // The 16 bytes are reversed as a whole when the data's byte order differs from the
            // host's.
            r.Align(16);
            const std::uint8_t* p = r.Take(16, "float128");
            for (int i = 0; i < 16; ++i) dst[i] = r.Swapped() ? p[15 - i] : p[i];
            return;
        }
        // Enumerations go through Integer, which reads the width WireSize gives and sign-extends
        // it, and then store 32 bits.
        case TypeKind::ENUMERATION: Copy(dst, static_cast<std::int32_t>(Integer(r, t))); return;
        default: r.Fail(std::string("no scalar of kind ") + KindName(t.Kind()));
        }
    }

    template <class T> static void Copy(unsigned char* dst, T v) { std::memcpy(dst, &v, sizeof v); }

    char16_t WChar(CdrReader& r) {
        // With 2-byte wide characters the unit is taken as is. With 4-byte ones it is checked and
        // narrowed by WideCodeUnit.
        if (options_.wcharSize != 4) return static_cast<char16_t>(r.Read<std::uint16_t>("char16"));
        return WideCodeUnit(r, r.Read<std::uint32_t>("char16"));
    }

    // A 4-byte wide character, just read, as one UTF-16 code unit. A character beyond the basic plane
    // needs two, so it becomes U+FFFD and the sample is kept; a value that is no character is refused.
    static char16_t WideCodeUnit(const CdrReader& r, std::uint64_t cp) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            r.FailAt(r.Position() - 4, "wide character " + std::to_string(cp) + " does not fit one UTF-16 code unit");
        // For example, 0x1F600 becomes U+FFFD, while 0x41 stays 'A'.
        return cp > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(cp);
    }

    // Integer-valued kinds (discriminators, enumerations) as int64.
    std::int64_t Integer(CdrReader& r, const DynamicType& t) {
        // The width comes from WireSize, so the same routine serves discriminators and
        // enumerations of every integer width. Any size other than 1, 2 or 4 takes the 8-byte
        // read.
        const std::size_t size = WireSize(t, version_, options_);
        std::uint64_t v = 0;
        switch (size) {
        case 1: v = r.Read<std::uint8_t>(t.Kind()); break;
        case 2: v = r.Read<std::uint16_t>(t.Kind()); break;
        case 4: v = r.Read<std::uint32_t>(t.Kind()); break;
        default: v = r.Read<std::uint64_t>(t.Kind()); break;
        }
        // With 4-byte wide characters, a char16 discriminator is checked and narrowed like a
        // character.
        if (t.Kind() == TypeKind::CHAR16 && options_.wcharSize == 4) v = WideCodeUnit(r, v);
        if (t.Kind() == TypeKind::BOOLEAN && v > 1) r.FailAt(r.Position() - size, "invalid boolean value " + std::to_string(v));
        // A char8 is a byte from 0 to 255, as its case labels are.
        const bool isSigned = t.Kind() == TypeKind::INT16 || t.Kind() == TypeKind::INT32 ||
                              t.Kind() == TypeKind::INT64 || t.Kind() == TypeKind::ENUMERATION;
        // For example, an int16 discriminator with bytes FF FF reads -1, while a uint16 one reads
        // 65535.
        return SignExtend(v, size, isSigned);
    }

    void String(CdrReader& r, const DynamicType& t, std::string& out) {
        // The length counts the terminator. Length 0 is taken as empty. Otherwise len-1 is checked
        // against the bound before any bytes are taken, so an oversized length fails early. For
        // example, length 6 over "hello" and a NUL yields "hello".
        const auto len = r.Read<std::uint32_t>("string length");
        const std::size_t start = r.Position() - 4;
        if (len == 0) {  // some writers send an empty string without its terminator
            out.clear();
            return;
        }
        if (len - 1 > t.Bound())
            r.FailAt(start, "string of " + std::to_string(len - 1) + " bytes exceeds its bound " + std::to_string(t.Bound()));
        const std::uint8_t* p = r.Take(len, "string");
        // Only the last byte must be NUL. Interior NUL bytes are copied into the string as they
        // are.
        if (p[len - 1] != 0) r.FailAt(start, "string without terminating NUL");
        // resize + copy keeps the string's storage when it is reused (cheaper than assign's general path)
        out.resize(len - 1);
        std::memcpy(out.data(), p, len - 1);
    }

    void WString(CdrReader& r, const DynamicType& t, std::u16string& out) {
        const auto n = r.Read<std::uint32_t>("wstring length");
        const std::size_t start = r.Position() - 4;
        // CheckCount confirms that n four-byte units remain before the reserve, so a huge count
        // fails before any allocation.
        if (options_.wcharSize == 4) {
            // Fast DDS 2.x: a count of characters, each one UTF-32 code point, no terminator.
            if (n > t.Bound()) r.FailAt(start, "wstring of " + std::to_string(n) + " characters exceeds its bound " + std::to_string(t.Bound()));
            r.CheckCount(n, 4, "wide characters");
            out.clear();
            out.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto cp = r.Read<std::uint32_t>("wide character");
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    r.FailAt(r.Position() - 4, "invalid code point " + std::to_string(cp) + " in wstring");
                // Characters beyond the basic plane become surrogate pairs. For example, U+1F600
                // gives 0x1F600 - 0x10000 = 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and
                // the low unit is 0xDC00 + 0x200 = 0xDE00.
                if (cp > 0xFFFF) {
                    out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                    out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                } else {
                    out.push_back(static_cast<char16_t>(cp));
                }
            }
            return;
        }
        // XTypes: the length counts bytes of UTF-16 code units, no terminator.
        if (n % 2 != 0) r.FailAt(start, "wstring length " + std::to_string(n) + " is no whole number of code units");
        if (n / 2 > t.Bound())
            r.FailAt(start, "wstring of " + std::to_string(n / 2) + " code units exceeds its bound " + std::to_string(t.Bound()));
        const std::uint8_t* p = r.Take(n, "wstring");
        out.resize(n / 2);
        for (std::size_t i = 0; i < n / 2; ++i) {
            const std::uint8_t lo = p[2 * i + (r.Swapped() ? 1 : 0)], hi = p[2 * i + (r.Swapped() ? 0 : 1)];
            out[i] = static_cast<char16_t>(lo | hi << 8);
        }
    }

    // Rethrows any CdrError extended by the member name, so a failure deep in a sample carries the
    // path of members it passed through.
    void Member(CdrReader& r, const MemberDescriptor& m, DynamicData& child, int depth) {
        try {
            MemberBody(r, m, child, depth);
        } catch (const CdrError& e) {
            throw e.Within(m.name);
        }
    }

    // An absent optional member is only marked not present, and no value is read for it. A present
    // one is decoded inside OptionalPresent.
    void MemberBody(CdrReader& r, const MemberDescriptor& m, DynamicData& child, int depth) {
        if (m.isOptional) {
            if (!OptionalPresent(r, m, child, depth)) Raw::SetPresent(child, false);
            return;
        }
        Value(r, child, depth);
    }

    // Fixed-size numbers read in place, the bulk of most samples; false for anything else.
    static bool FastScalar(CdrReader& r, DynamicData& d) {
        // Booleans, wide characters, float128 and enumerations are left out because Scalar
        // validates them, sizes them by options or aligns them specially. For those kinds the
        // caller falls back to the general path.
        const TypeKind k = d.Kind();
        switch (k) {
        case TypeKind::BYTE: case TypeKind::CHAR8: *Raw::Scalar(d) = r.Read<std::uint8_t>(k); return true;
        case TypeKind::INT16: case TypeKind::UINT16: Copy(Raw::Scalar(d), r.Read<std::uint16_t>(k)); return true;
        case TypeKind::INT32: case TypeKind::UINT32: case TypeKind::FLOAT32: Copy(Raw::Scalar(d), r.Read<std::uint32_t>(k)); return true;
        case TypeKind::INT64: case TypeKind::UINT64: case TypeKind::FLOAT64: Copy(Raw::Scalar(d), r.Read<std::uint64_t>(k)); return true;
        default: return false;
        }
    }

    // A member of a structure whose members are all plain: a fixed-size number or a string, never optional.
    struct PlainMember {
        TypeKind kind;
        // For example, a string member gets size 0 and an int32 member gets size 4.
        std::uint8_t size;  // 0 for a string
        // mask is min(size, maxAlign) - 1. For example, an int64 under a maximum alignment of 4
        // gets mask 3, so it aligns to 4 bytes.
        std::uint8_t mask;  // alignment mask of a number
    };

    // The members of a structure type without delimiter whose members are all plain; false otherwise.
    bool PlainLayout(const DynamicType& t, std::size_t maxAlign, std::vector<PlainMember>& out) const {
        const Extensibility ext = t.GetExtensibility();
        if (ext == Extensibility::MUTABLE || (ext == Extensibility::APPENDABLE && version_ == CdrVersion::XCDR2)) return false;
        out.clear();
        for (const auto& m : t.AllMembers()) {
            const TypeKind k = ResolveType(m.type.get())->Kind();
            if (m.isOptional) return false;
            switch (k) {
            case TypeKind::STRING: out.push_back({k, 0, 0}); break;
            case TypeKind::BYTE: case TypeKind::CHAR8: case TypeKind::INT16: case TypeKind::UINT16:
            case TypeKind::INT32: case TypeKind::UINT32: case TypeKind::FLOAT32:
            case TypeKind::INT64: case TypeKind::UINT64: case TypeKind::FLOAT64: {
                const std::size_t size = PrimitiveSize(k);
                out.push_back({k, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(std::min(size, maxAlign) - 1)});
                break;
            }
            default: return false;
            }
        }
        return true;
    }

    // Structure elements of a plain layout, walked with the layout worked out once for all of them.
    void PlainElements(CdrReader& r, std::vector<DynamicData>& elements, std::uint32_t n, const DynamicType& elem,
                       const std::vector<PlainMember>& layout, int depth) {
        // Assumes each element's children are in member order and match the layout. This is
        // checked only by comparing the element's type object with elem. The inner catch adds the
        // member name and the outer one adds the element index, so an error reads as that member
        // of element [i].
        const MemberDescriptor* const m = elem.AllMembers().data();
        const PlainMember* const plain = layout.data();
        const std::size_t count = layout.size();
        std::uint32_t i = 0;
        try {
            for (; i < n; ++i) {
                // An element replaced by a value of another type object of the same name takes the general walk.
                if (&elements[i].Type() != &elem) {
                    Structure(r, elements[i], depth);
                    continue;
                }
                DynamicData* const c = Raw::Children(elements[i]).data();
                std::size_t j = 0;
                try {
                    for (; j < count; ++j) {
                        const PlainMember p = plain[j];
                        switch (p.size) {
                        case 0: String(r, c[j].Type(), Raw::String(c[j])); break;
                        case 1: *Raw::Number(c[j]) = r.ReadAligned<std::uint8_t>(p.mask, p.kind); break;
                        case 2: Copy(Raw::Number(c[j]), r.ReadAligned<std::uint16_t>(p.mask, p.kind)); break;
                        case 4: Copy(Raw::Number(c[j]), r.ReadAligned<std::uint32_t>(p.mask, p.kind)); break;
                        default: Copy(Raw::Number(c[j]), r.ReadAligned<std::uint64_t>(p.mask, p.kind)); break;
                        }
                    }
                } catch (const CdrError& e) {
                    throw e.Within(m[j].name);
                }
            }
        } catch (const CdrError& e) {
            throw e.Within("[" + std::to_string(i) + "]");
        }
    }

    // Non-mutable optional members: XCDR1 wraps them in a parameter (length 0 when unset), XCDR2 puts a
    // boolean in front. Returns whether the member was present (and then decoded it).
    bool OptionalPresent(CdrReader& r, const MemberDescriptor& m, DynamicData& child, int depth) {
        // XCDR2 puts a one-byte flag before the value, and a flag other than 0 or 1 fails at that
        // byte.
        if (version_ == CdrVersion::XCDR2) {
            const auto flag = r.Read<std::uint8_t>("optional flag");
            if (flag > 1) r.FailAt(r.Position() - 1, "invalid optional flag " + std::to_string(flag));
            if (flag == 0) return false;
            PresentValue(r, child, depth);
            return true;
        }
        std::uint32_t id = 0;
        CdrReader value = Parameter(r, id);
        // XCDR1 treats an empty parameter as unset. A present value is read through the
        // parameter's own reader, whose alignment starts at the value.
        if (value.Remaining() == 0) return false;
        (void)m;
        PresentValue(value, child, depth);
        return true;
    }

    // A node that was unset is reset to its type's default and marked present before it is
    // decoded. A node already present is decoded over its existing storage.
    void PresentValue(CdrReader& r, DynamicData& child, int depth) {
        if (!Raw::Present(child)) {
            Raw::Reset(child);
            Raw::SetPresent(child, true);
        }
        Value(r, child, depth);
    }

    // An XCDR1 parameter header (short or extended form) and a reader over its value, whose alignment
    // restarts at the value. Sets id to the parameter id, or kPidListEnd at the end of the list.
    CdrReader Parameter(CdrReader& r, std::uint32_t& id) {
        // The extended form replaces the short 16-bit length with a 32-bit id and length, and its
        // short header must announce exactly 8 bytes. headerAt_ and mustUnderstand_ are set as
        // side outputs for the caller's errors and checks. The list-end header also yields a
        // sub-reader of its stated length.
        r.Align(4);
        headerAt_ = r.Position();
        const auto pid = r.Read<std::uint16_t>("parameter id");
        const auto len = r.Read<std::uint16_t>("parameter length");
        std::uint32_t length = len;
        id = pid & kPidIdMask;
        if (id == kPidExtended) {
            if (len != 8) r.FailAt(headerAt_, "extended parameter header of length " + std::to_string(len));
            id = r.Read<std::uint32_t>("extended parameter id") & kEmIdMask;
            length = r.Read<std::uint32_t>("extended parameter length");
        } else if (id == kPidListEnd) {
            id = kPidListEnd;
        }
        CdrReader value = r.Sub(length, "parameter");
        value.ResetOrigin();
        mustUnderstand_ = (pid & kPidMustUnderstand) != 0;
        return value;
    }

    // Mutable structures go to MutableMembers. XCDR2 appendable structures decode members from a
    // DHEADER sub-reader while bytes remain. All others are read member by member straight from r.
    void Structure(CdrReader& r, DynamicData& d, int depth) {
        const DynamicType& t = d.Type();
        const auto& members = t.AllMembers();
        auto& children = Raw::Children(d);
        const Extensibility ext = t.GetExtensibility();
        if (ext == Extensibility::MUTABLE) {
            MutableMembers(r, d, depth);
            return;
        }
        if (version_ == CdrVersion::XCDR2 && ext == Extensibility::APPENDABLE) {
            CdrReader body = DHeader(r, "appendable structure");
            std::size_t i = 0;
            // Members the writer's older type version lacks keep their defaults.
            for (; i < members.size() && body.Remaining() > 0; ++i) Member(body, members[i], children[i], depth);
            // Members missing from the writer's data are reset, with optional ones left unset.
            // Bytes that follow the last known member stay unread in body.
            for (; i < members.size(); ++i) ResetMember(members[i], children[i]);
            return;
        }
        // Bounds and pointers kept in locals: the byte stores into the nodes could alias the vectors'
        // fields, which would otherwise be reloaded for every member.
        const MemberDescriptor* const m = members.data();
        DynamicData* const c = children.data();
        const std::size_t count = members.size();
        std::size_t i = 0;
        try {
            for (; i < count; ++i) {
                // Non-optional fixed-size numbers are read by FastScalar, and non-optional strings
                // go straight to String. Everything else, optional members included, takes
                // MemberBody.
                if (m[i].isOptional || !FastScalar(r, c[i])) {
                    if (!m[i].isOptional && c[i].Kind() == TypeKind::STRING) String(r, c[i].Type(), Raw::String(c[i]));
                    else MemberBody(r, m[i], c[i], depth);
                }
            }
        } catch (const CdrError& e) {
            // i is declared outside the loop, so the error names the member that failed.
            throw e.Within(m[i].name);
        }
    }

    // Returns the member to its type's default, marked present unless it is optional.
    static void ResetMember(const MemberDescriptor& m, DynamicData& child) {
        Raw::Reset(child);
        Raw::SetPresent(child, !m.isOptional);
    }

    // Reads a 32-bit byte length and returns a reader over exactly that many bytes.
    CdrReader DHeader(CdrReader& r, const char* what) {
        const auto len = r.Read<std::uint32_t>("DHEADER");
        return r.Sub(len, what);
    }

    // PL_CDR (XCDR1) or PL_CDR2 (XCDR2): members in any order, each behind its id; members not sent keep
    // their defaults (optional ones are unset); unknown members are skipped unless they must be understood.
    void MutableMembers(CdrReader& r, DynamicData& d, int depth) {
        // seen records the members found by id, and the ones never seen are reset at the end. A
        // member sent twice is decoded again over the first value. Its index comes from the
        // descriptor's position in AllMembers, which the children mirror.
        const DynamicType& t = d.Type();
        const auto& members = t.AllMembers();
        auto& children = Raw::Children(d);
        std::vector<bool> seen(members.size(), false);
        auto handle = [&](std::uint32_t id, CdrReader& value, bool mustUnderstand) {
            const MemberDescriptor* m = t.FindMemberById(id);
            if (m == nullptr) {
                // The error points at the header that announced the unknown id.
                if (mustUnderstand) value.FailAt(headerAt_, "unknown must-understand member id " + std::to_string(id));
                return;
            }
            const auto i = static_cast<std::size_t>(m - members.data());
            seen[i] = true;
            try {
                PresentValue(value, children[i], depth);
            } catch (const CdrError& e) {
                throw e.Within(m->name);
            }
        };
        // XCDR1 reads parameters until the list-end id. Each one is handled with its own value
        // reader and its own must-understand flag.
        if (version_ == CdrVersion::XCDR1) {
            for (;;) {
                std::uint32_t id = 0;
                CdrReader value = Parameter(r, id);
                if (id == kPidListEnd) break;
                handle(id, value, mustUnderstand_);
            }
        } else {
            // XCDR2 reads EMHEADERs until the DHEADER's body is used up.
            CdrReader body = DHeader(r, "mutable structure");
            while (body.Remaining() > 0) {
                bool mu = false;
                std::uint32_t id = 0;
                CdrReader value = EmHeader(body, id, mu);
                handle(id, value, mu);
            }
        }
        for (std::size_t i = 0; i < members.size(); ++i)
            if (!seen[i]) ResetMember(members[i], children[i]);
    }

    // An EMHEADER (and NEXTINT) and a reader over the member value it announces.
    CdrReader EmHeader(CdrReader& r, std::uint32_t& id, bool& mustUnderstand) {
        // The length code sits in bits 28 to 30. Codes 0 to 3 give a value of 1, 2, 4 or 8 bytes,
        // and code 4 reads a separate NEXTINT length. Codes 5 to 7 read NEXTINT without consuming
        // it, because it is part of the value. For example, code 6 with NEXTINT 3 gives 4 + 12 =
        // 16 bytes.
        const auto em = r.Read<std::uint32_t>("EMHEADER");
        headerAt_ = r.Position() - 4;
        mustUnderstand = (em & kEmMustUnderstand) != 0;
        id = em & kEmIdMask;
        const std::uint32_t lc = (em >> 28) & 7;
        if (lc < 4) return r.Sub(std::size_t{1} << lc, "member");
        if (lc == 4) {
            const auto len = r.Read<std::uint32_t>("NEXTINT");
            return r.Sub(len, "member");
        }
        // Length codes 5-7: NEXTINT also begins the member value (its DHEADER or element count).
        CdrReader peek = r;
        const std::uint64_t next = peek.Read<std::uint32_t>("NEXTINT");
        const std::uint64_t len = 4 + (lc == 5 ? next : lc == 6 ? next * 4 : next * 8);
        // The check is made in 64 bits before narrowing, so next * 8 cannot wrap.
        if (len > r.Remaining()) r.Fail("member length beyond the end of the data");
        return r.Sub(static_cast<std::size_t>(len), "member");
    }

    // A mutable union puts the discriminator and the selected member each behind its own header.
    // XCDR2 reads them inside a DHEADER. XCDR1 reads them from a copy of r, skips parameters up to
    // the list end, and writes the copy back to advance r.
    void Union(CdrReader& r, DynamicData& d, int depth) {
        const DynamicType& t = d.Type();
        const DynamicType& disc = *ResolveType(t.DiscriminatorType().get());
        const Extensibility ext = t.GetExtensibility();
        if (ext == Extensibility::MUTABLE) {
            // The discriminator and the selected member, each behind its own member header.
            CdrReader body = version_ == CdrVersion::XCDR2 ? DHeader(r, "mutable union") : r;
            std::uint32_t id = 0;
            bool mu = false;
            CdrReader dv = version_ == CdrVersion::XCDR2 ? EmHeader(body, id, mu) : Parameter(body, id);
            // When SelectByDiscriminator gives nullptr, only the discriminator is read and no
            // member value follows.
            DynamicData* member = Raw::SelectByDiscriminator(d, Integer(dv, disc));
            if (member != nullptr) {
                CdrReader mv = version_ == CdrVersion::XCDR2 ? EmHeader(body, id, mu) : Parameter(body, id);
                UnionMember(mv, d, *member, depth);
            }
            if (version_ == CdrVersion::XCDR1) {
                for (std::uint32_t end = 0; end != kPidListEnd;) Parameter(body, end);
                r = body;
            }
            return;
        }
        // An XCDR2 appendable union is read from a DHEADER sub-reader, and r is not reassigned.
        // Any other union is read from a copy of r, which is written back afterwards.
        CdrReader body = version_ == CdrVersion::XCDR2 && ext == Extensibility::APPENDABLE ? DHeader(r, "appendable union") : r;
        DynamicData* member = Raw::SelectByDiscriminator(d, Integer(body, disc));
        if (member != nullptr) UnionMember(body, d, *member, depth);
        if (!(version_ == CdrVersion::XCDR2 && ext == Extensibility::APPENDABLE)) r = body;
    }

    // Rethrows any CdrError extended by the name of the union member that the discriminator
    // selected.
    void UnionMember(CdrReader& r, DynamicData& u, DynamicData& member, int depth) {
        try {
            Value(r, member, depth);
        } catch (const CdrError& e) {
            throw e.Within(u.SelectedMember()->name);
        }
    }

    // A collection is delimited under XCDR2 when CollectionHasDHeader holds for the element type.
    // It is then read from the DHEADER's sub-reader, and r is not reassigned. A sequence reads its
    // length and checks it against the bound, while an array takes its total element count.
    void Collection(CdrReader& r, DynamicData& d, int depth) {
        const DynamicType& t = d.Type();
        const DynamicType& elem = *ResolveType(t.ElementType().get());
        const bool delimited = version_ == CdrVersion::XCDR2 && CollectionHasDHeader(elem);
        CdrReader body = delimited ? DHeader(r, KindName(t.Kind())) : r;
        std::uint32_t n = 0;
        if (t.Kind() == TypeKind::SEQUENCE) {
            n = body.Read<std::uint32_t>("sequence length");
            if (n > t.Bound())
                body.FailAt(body.Position() - 4, "sequence of " + std::to_string(n) + " elements exceeds its bound " + std::to_string(t.Bound()));
        } else {
            n = static_cast<std::uint32_t>(t.TotalElementCount());
        }
        // Packed element kinds are stored in one flat byte vector rather than in child nodes.
        if (IsPackedElement(elem.Kind())) {
            Packed(body, t, elem, n, Raw::Packed(d));
        } else {
            // CheckCount uses the smallest wire size an element can have, so a count that cannot
            // fit in the remaining bytes fails before any storage is resized. For sequences, Spend
            // then charges the elements' default-value memory.
            body.CheckCount(n, MinWireSize(elem, version_, options_), "elements");
            if (t.Kind() == TypeKind::SEQUENCE) {
                if (n > 0) Spend(body, n, elem);
                Raw::ResizeElements(d, n);
            }
            auto& children = Raw::Children(d);
            // Structure elements go straight to the structure walk, one level deeper than the collection.
            const bool structures = elem.Kind() == TypeKind::STRUCTURE;
            // Structure elements take one extra level, counted once here. Other elements go
            // through Value, which counts their own level.
            const int inner = structures ? Deeper(body, depth) : depth;
            std::vector<PlainMember> layout;
            if (structures && PlainLayout(elem, body.MaxAlign(), layout)) {
                PlainElements(body, children, n, elem, layout, inner);
                if (!delimited) r = body;
                return;
            }
            std::uint32_t i = 0;
            try {
                for (; i < n; ++i) {
                    if (structures) Structure(body, children[i], inner);
                    else Value(body, children[i], depth);
                }
            } catch (const CdrError& e) {
                throw e.Within("[" + std::to_string(i) + "]");
            }
        }
        if (!delimited) r = body;
    }

    // Elements are held at PackedElementSize and read at WireSize. When the two agree and the kind
    // is not boolean, the bytes are copied in one block and each element is reversed if swapped.
    // For example, 3 swapped uint32 values are 12 bytes with each group of 4 reversed. Otherwise
    // each element is read on its own, so booleans are validated and enumerations sign-extended.
    void Packed(CdrReader& r, const DynamicType& coll, const DynamicType& elem, std::uint32_t n,
                std::vector<unsigned char>& out) {
        const std::size_t wire = WireSize(elem, version_, options_);
        const std::size_t held = PackedElementSize(elem.Kind());
        // A count of 0 clears the storage without aligning the reader.
        if (n == 0) {
            out.clear();
            return;
        }
        r.Align(wire);
        r.CheckCount(n, wire, "elements");
        out.resize(std::size_t{n} * held);
        if (wire == held && elem.Kind() != TypeKind::BOOLEAN) {
            // Elements of one size lie back to back: alignment only applies before the first.
            std::memcpy(out.data(), r.Take(std::size_t{n} * wire, "elements"), std::size_t{n} * wire);
            if (r.Swapped() && wire > 1)
                for (std::size_t off = 0; off < out.size(); off += wire) std::reverse(&out[off], &out[off] + wire);
            return;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            unsigned char* dst = out.data() + std::size_t{i} * held;
            if (elem.Kind() == TypeKind::ENUMERATION) Copy(dst, static_cast<std::int32_t>(Integer(r, elem)));
            else Scalar(r, elem, dst);
        }
    }

    // Counts n default elements against the decode's memory budget.
    void Spend(const CdrReader& r, std::uint32_t n, const DynamicType& elem) {
        const std::uint64_t each = DefaultValueMemory(elem);
        const std::uint64_t need = each > kSaturated / n ? kSaturated : each * n;
        if (need > memoryLeft_)
            r.Fail("sequence of " + std::to_string(n) + " elements would take " + std::to_string(need) +
                   " bytes of memory, more than the " + std::to_string(memoryLeft_) +
                   " bytes left to this sample's decode");
        memoryLeft_ -= need;
    }

    CdrVersion version_;
    const CdrOptions& options_;
    std::uint64_t memoryLeft_;
    // Set by Parameter and read by the XCDR1 loop of MutableMembers.
    bool mustUnderstand_ = false;
    // Where the last parameter or member header started, for errors about the member it announces.
    std::size_t headerAt_ = 0;
};

}  // namespace

// Recursively estimates the bytes of a default value, counting sizeof(DynamicData) for every node.
// Structures add all their members. Unions add the largest of the discriminator and the members.
// Arrays multiply the cost of one element by the count, with packed elements at their held size.
// Sums and products saturate at kSaturated.
std::uint64_t DefaultValueMemory(const DynamicType& type) {
    const auto add = [](std::uint64_t a, std::uint64_t b) { return std::min(a + b, kSaturated); };
    // A count of 0 gives 0 and skips the division.
    const auto times = [](std::uint64_t a, std::uint64_t n) { return n != 0 && a > kSaturated / n ? kSaturated : a * n; };
    const DynamicType& t = *ResolveType(&type);
    const std::uint64_t node = sizeof(DynamicData);
    switch (t.Kind()) {
    case TypeKind::STRUCTURE: {
        std::uint64_t sum = node;
        for (const auto& m : t.AllMembers()) sum = add(sum, DefaultValueMemory(*m.type));
        return sum;
    }
    case TypeKind::UNION: {
        std::uint64_t largest = DefaultValueMemory(*t.DiscriminatorType());
        for (const auto& m : t.Members()) largest = std::max(largest, DefaultValueMemory(*m.type));
        return add(node, largest);
    }
    case TypeKind::ARRAY: {
        const DynamicType& elem = *ResolveType(t.ElementType().get());
        const std::uint64_t each =
            IsPackedElement(elem.Kind()) ? PackedElementSize(elem.Kind()) : DefaultValueMemory(elem);
        return add(node, times(each, t.TotalElementCount()));
    }
    default: return node;  // sequences and strings hold what the data brings, counted as it comes
    }
}

namespace {

// The budget is 16 MiB plus 256 bytes per body byte. For example, a 100-byte body allows 16777216
// + 25600 = 16802816 bytes.
void DecodeFromStart(std::span<const std::uint8_t> body, Encoding encoding, DynamicData& sample,
                     const CdrOptions& options, CdrReader& r) {
    const std::uint64_t budget = kDecodeMemoryFloor + kDecodeMemoryPerByte * body.size();
    Decoder(encoding.version, options, budget).Value(r, sample, 0);
}

// Wide characters must be 2 or 4 bytes. The reader swaps bytes when the encoding's byte order
// differs from the host's.
CdrReader ReaderOf(std::span<const std::uint8_t> body, Encoding encoding, const CdrOptions& options) {
    if (options.wcharSize != 2 && options.wcharSize != 4) throw CdrError("wide character size must be 2 or 4", 0);
    constexpr bool hostLittle = std::endian::native == std::endian::little;
    return CdrReader(body, encoding.littleEndian != hostLittle, MaxAlignOf(encoding.version));
}

}  // namespace

// Bytes left after the value are ignored.
void DecodeCdrPrefix(std::span<const std::uint8_t> body, Encoding encoding, DynamicData& sample, const CdrOptions& options) {
    CdrReader r = ReaderOf(body, encoding, options);
    DecodeFromStart(body, encoding, sample, options, r);
}

// Bytes left after the value are checked only for final structures. For example, 3 leftover bytes
// pass and 4 fail.
void DecodeCdrBody(std::span<const std::uint8_t> body, Encoding encoding, DynamicData& sample, const CdrOptions& options) {
    CdrReader r = ReaderOf(body, encoding, options);
    DecodeFromStart(body, encoding, sample, options, r);
    // Writers pad the data to a multiple of 4 bytes; more left over means the type does not match.
    if (r.Remaining() > 3 && sample.Kind() == TypeKind::STRUCTURE &&
        sample.Type().GetExtensibility() == Extensibility::FINAL)
        r.Fail(std::to_string(r.Remaining()) + " bytes left after the sample");
}

// The first two bytes form the big-endian encapsulation id, and bytes 2 and 3 are skipped. An
// unknown id fails with the id shown as four hex digits, which the 8-byte buffer holds together
// with "0x" and the NUL.
void FromCdrBuffer(std::span<const std::uint8_t> data, DynamicData& sample, const CdrOptions& options) {
    if (data.size() < 4) throw CdrError("serialized data shorter than its 4-byte encapsulation header", 0);
    const std::uint16_t id = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const auto encoding = EncodingOf(id);
    if (!encoding) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04x", id);
        throw CdrError(std::string("unsupported encapsulation id ") + hex, 0);
    }
    DecodeCdrBody(data.subspan(4), *encoding, sample, options);
}

// Creates a default sample of the type, then decodes into it.
DynamicData FromCdrBuffer(DynamicTypePtr type, std::span<const std::uint8_t> data, const CdrOptions& options) {
    DynamicData sample(std::move(type));
    FromCdrBuffer(data, sample, options);
    return sample;
}

}  // namespace mw
