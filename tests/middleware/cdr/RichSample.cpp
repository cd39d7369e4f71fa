/*
 * Builds one structure type that puts many kinds of member the codec handles into a single sample,
 * and fills a sample of it with non-default values. RichType nests appendable and mutable types
 * under a top-level structure whose extensibility the caller picks. It inherits the key member id
 * from Base and mixes bounded and unbounded strings and sequences, multi-dimensional arrays,
 * unions with enumeration and int64 discriminators, optional members and an explicit member id.
 * RichSample sets members by the names RichType gives them, so the type passed to it must come
 * from RichType, and renaming a member in one needs the same change in the other.
 */
#include "RichSample.h"

using namespace mw;

namespace vt_test {

namespace {

DynamicTypePtr P(TypeKind k) { return DynamicType::Primitive(k); }

}  // namespace

// Only the top-level Rich structure takes top; Point is always appendable, Reading and Tagged are
// always mutable, and Base uses the default.
DynamicTypePtr RichType(Extensibility top) {
    auto mode = DynamicType::Enumeration("Mode", {{"IDLE", 1}, {"ACTIVE", 5}, {"FAULT", 10}});
    auto point = DynamicType::Structure("Point", {{.name = "x", .type = P(TypeKind::FLOAT64)},
                                                  {.name = "y", .type = P(TypeKind::FLOAT32)}},
                                        nullptr, Extensibility::APPENDABLE);
    // Passed as Rich's base type, so id is a key member reached on the derived sample by name, as
    // RichSample does with SetInt32("id").
    auto base = DynamicType::Structure("Base", {{.name = "id", .type = P(TypeKind::INT32), .isKey = true}});
    auto command = DynamicType::Union("Command", mode,
                                      {{.name = "idle", .type = P(TypeKind::UINT32), .labels = {1}},
                                       {.name = "target", .type = DynamicType::String(12), .labels = {5}},
                                       {.name = "code", .type = P(TypeKind::INT16), .isDefaultLabel = true}});
    // An int64 discriminator with two labels for where, one of them negative; RichSample selects
    // it with -2.
    auto reading = DynamicType::Union("Reading", P(TypeKind::INT64),
                                      {{.name = "where", .type = point, .labels = {7, -2}},
                                       {.name = "count", .type = P(TypeKind::BYTE), .labels = {3}}},
                                      Extensibility::MUTABLE);
    auto tagged = DynamicType::Structure("Tagged", {{.name = "tag", .type = DynamicType::String()},
                                                    {.name = "level", .type = P(TypeKind::UINT16), .isOptional = true},
                                                    {.name = "mode", .type = mode}},
                                         nullptr, Extensibility::MUTABLE);
    // big_id is the only member given an explicit id, 0x4000.
    return DynamicType::Structure(
        "Rich",
        {{.name = "flag", .type = P(TypeKind::BOOLEAN)},
         {.name = "octet", .type = P(TypeKind::BYTE)},
         {.name = "s16", .type = P(TypeKind::INT16)},
         {.name = "u64", .type = P(TypeKind::UINT64)},
         {.name = "f128", .type = P(TypeKind::FLOAT128)},
         {.name = "letter", .type = P(TypeKind::CHAR8)},
         {.name = "wletter", .type = P(TypeKind::CHAR16)},
         {.name = "text", .type = DynamicType::String()},
         {.name = "wtext", .type = DynamicType::WString(16)},
         {.name = "mode", .type = DynamicType::Alias("ModeAlias", mode)},
         {.name = "where", .type = point},
         {.name = "grid", .type = DynamicType::Array(P(TypeKind::INT16), {2, 3})},
         {.name = "modes", .type = DynamicType::Sequence(mode, 4)},
         {.name = "doubles", .type = DynamicType::Sequence(P(TypeKind::FLOAT64))},
         {.name = "wchars", .type = DynamicType::Array(P(TypeKind::CHAR16), {3})},
         {.name = "route", .type = DynamicType::Sequence(point, 8)},
         {.name = "names", .type = DynamicType::Array(DynamicType::String(), {2})},
         {.name = "cmd", .type = command},
         {.name = "reading", .type = reading},
         {.name = "tagged", .type = DynamicType::Sequence(tagged)},
         {.name = "maybe", .type = P(TypeKind::INT32), .isOptional = true},
         {.name = "absent", .type = point, .isOptional = true},
         {.name = "note", .type = DynamicType::String(8), .isOptional = true},
         {.name = "big_id", .id = 0x4000, .type = P(TypeKind::UINT32)}},
        base, top);
}

DynamicData RichSample(const DynamicTypePtr& type) {
    DynamicData d(type);
    d.SetInt32("id", -17);
    d.SetBoolean("flag", true);
    d.SetByte("octet", 0xEE);
    d.SetInt16("s16", -300);
    d.SetUInt64("u64", 0xFEDCBA9876543210ull);
    // One third is not exact in binary, so every significand bit of the long double matters; the
    // round trip compares its bits directly because the JSON view narrows it to double.
    d.SetFloat128("f128", -1.0L / 3);
    d.SetChar8("letter", 'q');
    d.SetChar16("wletter", u'\u00e9');
    // Non-ASCII UTF-8 bytes; the literal is split so the "e" is not read as one more hex digit of
    // the \x escape before it.
    d.SetString("text", "Gr\xc3\xbc\xc3\x9f" "e");
    // The last character needs two UTF-16 code units, so the text is 3 + 1 + 1 + 2 = 7 units long
    // against a bound of 16.
    d.SetWString("wtext", u"caf\u00e9 \U0001F600");
    d.SetEnum("mode", 10);
    // Negative zero, which the sign check in JsonDifference keeps apart from 0.0.
    d.Loan("where").SetFloat64("x", -0.0);
    d.Loan("where").SetFloat32("y", 1e-7f);
    // Positions are 1-based over the 2×3 grid, giving -2500, -1500, -500, 500, 1500 and 2500.
    for (std::uint32_t i = 1; i <= 6; ++i) d.Loan("grid").SetInt16(AtPosition(i), static_cast<std::int16_t>(i * 1000 - 3500));
    d.Loan("modes").SetEnum(AtPosition(1), 5);
    d.Loan("modes").SetEnum(AtPosition(2), 77);  // no enumerator: kept as sent
    const double doubles[] = {1.5, -2.25, 1e300};
    d.SetValues<double>("doubles", doubles);
    d.Loan("wchars").SetChar16(AtPosition(2), u'\u6771');
    // Three of route's eight allowed points, with x of 0.5, 1.0 and 1.5; y stays at its default.
    for (std::uint32_t i = 1; i <= 3; ++i) d.Loan("route").Loan(AtPosition(i)).SetFloat64("x", i * 0.5);
    // Only the second name is set, leaving the first at its default.
    d.Loan("names").SetString(AtPosition(2), "second");
    d.Loan("cmd").SetDiscriminator(10);  // the default member, with the real value
    d.Loan("cmd").SetInt16("code", -7);
    // -2 is one of the labels of where, so the int64-discriminated union holds a Point whose y is
    // set next.
    d.Loan("reading").SetDiscriminator(-2);
    d.Loan("reading").Loan("where").SetFloat32("y", 3.0f);
    auto& tagged = d.Loan("tagged");
    // Two tagged entries: the first sets only tag, while the second sets the optional level and
    // mode but leaves tag at its default.
    tagged.SetLength(2);
    tagged.Loan(AtPosition(1)).SetString("tag", "one");
    tagged.Loan(AtPosition(2)).SetUInt16("level", 9);
    tagged.Loan(AtPosition(2)).SetEnum("mode", 5);
    // maybe and note are present with a zero and an empty value, unlike absent, which stays unset;
    // decoding must keep these two cases apart.
    d.SetInt32("maybe", 0);
    d.SetString("note", "");
    d.SetUInt32("big_id", 42);
    return d;
}

}  // namespace vt_test
