/*
 * Turns a DynamicData sample into ordered JSON and compares two such trees. SampleToJson chooses
 * by the sample's own kind and Member by each member's kind: leaf values become JSON scalars,
 * while composite members go back through SampleToJson on the nested value. ArrayLevel unfolds
 * multi-dimensional arrays into nested lists, and wide characters and wide strings pass through
 * AppendUtf8 and Utf16ToUtf8 so they appear as UTF-8 text. JsonDifference walks an expected and an
 * actual tree in step and returns the first difference as a path with both values.
 */
#include "SampleJson.h"

#include <cmath>
#include <cstring>

using mw::DynamicData;
using mw::DynamicType;
using mw::MemberRef;
using mw::TypeKind;
using Json = nlohmann::ordered_json;

namespace vt_test {

namespace {

// Encodes one code point in 1 to 4 UTF-8 bytes chosen by its range; U+00E9 takes the two-byte
// branch, giving 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One member or element of a holder (structure, union or collection).
Json Member(const DynamicData& holder, const MemberRef& ref) {
    const DynamicType& t = holder.MemberType(ref);
    switch (t.Kind()) {
    case TypeKind::BOOLEAN: return holder.GetBoolean(ref);
    case TypeKind::BYTE: return holder.GetByte(ref);
    case TypeKind::INT16: return holder.GetInt16(ref);
    case TypeKind::UINT16: return holder.GetUInt16(ref);
    // Enumerations are read as their int32 value, so a value with no enumerator, such as 77, shows
    // as a plain number.
    case TypeKind::INT32: case TypeKind::ENUMERATION: return holder.GetInt32(ref);
    case TypeKind::UINT32: return holder.GetUInt32(ref);
    case TypeKind::INT64: return holder.GetInt64(ref);
    case TypeKind::UINT64: return holder.GetUInt64(ref);
    case TypeKind::FLOAT32: return static_cast<double>(holder.GetFloat32(ref));
    case TypeKind::FLOAT64: return holder.GetFloat64(ref);
    // Narrowing to double loses float128 precision, so equal JSON does not prove equal float128
    // bits.
    case TypeKind::FLOAT128: return static_cast<double>(holder.GetFloat128(ref));
    case TypeKind::CHAR8: return std::string(1, holder.GetChar8(ref));
    case TypeKind::CHAR16: {
        std::string s;
        AppendUtf8(s, holder.GetChar16(ref));
        return s;
    }
    case TypeKind::STRING: return holder.GetString(ref);
    case TypeKind::WSTRING: return Utf16ToUtf8(holder.GetWStringView(ref));
    // Any kind not listed above recurses through SampleToJson on the member's own value.
    default: return SampleToJson(holder.Value(ref));
    }
}

// Walks dims depth first, with next counting 1-based positions in row-major order; for dims {2, 3}
// the first inner list gets positions 1, 2, 3 and the second gets 4, 5, 6.
Json ArrayLevel(const DynamicData& array, const std::vector<std::uint32_t>& dims, std::size_t level, std::uint32_t& next) {
    Json out = Json::array();
    for (std::uint32_t i = 0; i < dims[level]; ++i) {
        // Pre-increment because next starts at 0 while positions start at 1.
        if (level + 1 == dims.size()) out.push_back(Member(array, mw::AtPosition(++next)));
        else out.push_back(ArrayLevel(array, dims, level + 1, next));
    }
    return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // A high surrogate followed by another unit is combined with it; for D83D DE00 that is
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate in the last position goes on
        // unchanged.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
        AppendUtf8(out, c);
    }
    return out;
}

Json SampleToJson(const DynamicData& sample) {
    const DynamicType& t = sample.Type();
    switch (t.Kind()) {
    case TypeKind::STRUCTURE: {
        Json out = Json::object();
        for (const auto& m : t.AllMembers())
            out[m.name] = sample.MemberExists(m.name) ? Member(sample, m.name) : Json(nullptr);
        return out;
    }
    case TypeKind::UNION: {
        Json out = Json::object();
        // _d is inserted first and the member after it; nothing more is added when no member is
        // selected.
        out["_d"] = sample.Discriminator();
        if (const auto* m = sample.SelectedMember()) out[m->name] = Member(sample, m->name);
        return out;
    }
    case TypeKind::ARRAY: {
        std::uint32_t next = 0;
        // next is shared across all levels of ArrayLevel so positions keep counting from one row
        // to the next.
        return ArrayLevel(sample, t.Dimensions(), 0, next);
    }
    case TypeKind::SEQUENCE: {
        Json out = Json::array();
        // Sequence positions are 1-based, running up to Length().
        for (std::uint32_t i = 1; i <= sample.Length(); ++i) out.push_back(Member(sample, mw::AtPosition(i)));
        return out;
    }
    // Any other kind at top level gives null.
    default: return nullptr;
    }
}

std::string JsonDifference(const Json& expected, const Json& actual, const std::string& path) {
    auto differ = [&] { return (path.empty() ? "<root>" : path) + ": expected " + expected.dump() + ", got " + actual.dump(); };
    // Numbers are compared by value across JSON's integer, unsigned and float types, since the
    // same value may be stored as any of them.
    if (expected.is_number() && actual.is_number()) {
        if (expected.is_number_float() || actual.is_number_float()) {
            const double a = expected.get<double>(), b = actual.get<double>();
            // Exact equality plus the sign bit, so -0.0 and 0.0 differ although == alone would
            // call them equal.
            return a == b && std::signbit(a) == std::signbit(b) ? "" : differ();
        }
        if (expected.is_number_unsigned() || actual.is_number_unsigned()) {
            // A negative signed value never equals an unsigned one; without this check, -1 read as
            // uint64 would match 18446744073709551615.
            const bool negative = (expected.is_number_integer() && !expected.is_number_unsigned() && expected.get<std::int64_t>() < 0) ||
                                  (actual.is_number_integer() && !actual.is_number_unsigned() && actual.get<std::int64_t>() < 0);
            return !negative && expected.get<std::uint64_t>() == actual.get<std::uint64_t>() ? "" : differ();
        }
        return expected.get<std::int64_t>() == actual.get<std::int64_t>() ? "" : differ();
    }
    // Mismatched kinds, such as null against an object, differ outright.
    if (expected.type() != actual.type()) return differ();
    if (expected.is_object()) {
        if (expected.size() != actual.size()) return differ();
        auto a = actual.begin();
        // Keys must match in order, not just as a set, which ordered_json keeps; the path grows by
        // ".key".
        for (auto e = expected.begin(); e != expected.end(); ++e, ++a) {
            if (e.key() != a.key()) return differ();
            auto d = JsonDifference(e.value(), a.value(), path + "." + e.key());
            if (!d.empty()) return d;
        }
        return "";
    }
    if (expected.is_array()) {
        // Arrays must have the same size, and the path grows by "[i]".
        if (expected.size() != actual.size()) return differ();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            auto d = JsonDifference(expected[i], actual[i], path + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return "";
    }
    return expected == actual ? "" : differ();
}

}  // namespace vt_test
