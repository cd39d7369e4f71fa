#pragma once

// A sample of a type learnt at run time: one value node per structure member, union branch and
// complex collection element. Primitive and enumeration collections keep their elements packed in one
// byte buffer, so a sample of thousands of numbers costs a single allocation.
//
// Nested nodes refer to their type by a plain pointer; the top-level value (and every copy taken out of
// it) holds the type alive. A loan is a reference to a nested node and is valid while its holder lives
// and the collection that contains it is not resized.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "middleware/data/Float128.h"
#include "middleware/data/MemberRef.h"
#include "middleware/types/DynamicType.h"

namespace mw {

// A read or write that the value's type does not allow.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a value of kind k is read and written as T (a wide character also as uint16, an enumeration
// as int32).
template <class T> constexpr bool KindHolds(TypeKind k) {
    if constexpr (std::is_same_v<T, bool>) return k == TypeKind::BOOLEAN;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return k == TypeKind::BYTE;
    else if constexpr (std::is_same_v<T, char>) return k == TypeKind::CHAR8;
    else if constexpr (std::is_same_v<T, std::int16_t>) return k == TypeKind::INT16;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return k == TypeKind::UINT16 || k == TypeKind::CHAR16;
    else if constexpr (std::is_same_v<T, char16_t>) return k == TypeKind::CHAR16;
    else if constexpr (std::is_same_v<T, std::int32_t>) return k == TypeKind::INT32 || k == TypeKind::ENUMERATION;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return k == TypeKind::UINT32;
    else if constexpr (std::is_same_v<T, std::int64_t>) return k == TypeKind::INT64;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return k == TypeKind::UINT64;
    else if constexpr (std::is_same_v<T, float>) return k == TypeKind::FLOAT32;
    else if constexpr (std::is_same_v<T, double>) return k == TypeKind::FLOAT64;
    else if constexpr (std::is_same_v<T, Float128Bits>) return k == TypeKind::FLOAT128;
    else return false;
}

class DynamicData {
public:
    explicit DynamicData(DynamicTypePtr type);
    // A copy is standalone: it holds its type alive, also when copied from a nested value.
    DynamicData(const DynamicData& other);
    DynamicData(DynamicData&&) noexcept = default;
    DynamicData& operator=(const DynamicData& other);
    DynamicData& operator=(DynamicData&&) noexcept = default;
    ~DynamicData() = default;

    // The value's type with aliases resolved.
    const DynamicType& Type() const { return *type_; }
    TypeKind Kind() const { return static_cast<TypeKind>(kind_); }
    // A shared handle on the resolved type (also for nested values).
    DynamicTypePtr TypePtr() const { return type_->shared_from_this(); }

    // Structures: all members (base first); unions: 1 when a member is selected; collections: elements.
    std::uint32_t MemberCount() const {
        const auto* children = std::get_if<std::vector<DynamicData>>(&store_);
        if (children != nullptr && Kind() != TypeKind::UNION) return static_cast<std::uint32_t>(children->size());
        return SlowMemberCount();
    }
    // The resolved type of a member or element.
    const DynamicType& MemberType(const MemberRef& member) const {
        const DynamicData* c = ChildAt(member);
        return c != nullptr ? *c->type_ : SlowMemberType(member);
    }
    TypeKind MemberKind(const MemberRef& member) const { return MemberType(member).Kind(); }
    // False for an unset optional member, an unselected union member or an element past the end.
    bool MemberExists(const MemberRef& member) const;

    bool GetBoolean(const MemberRef& m) const { return Get<bool>(m); }
    std::uint8_t GetByte(const MemberRef& m) const { return Get<std::uint8_t>(m); }
    std::int16_t GetInt16(const MemberRef& m) const { return Get<std::int16_t>(m); }
    // Also reads a wide character as its UTF-16 code unit.
    std::uint16_t GetUInt16(const MemberRef& m) const { return Get<std::uint16_t>(m); }
    // Also reads an enumeration as its value.
    std::int32_t GetInt32(const MemberRef& m) const { return Get<std::int32_t>(m); }
    std::uint32_t GetUInt32(const MemberRef& m) const { return Get<std::uint32_t>(m); }
    std::int64_t GetInt64(const MemberRef& m) const { return Get<std::int64_t>(m); }
    std::uint64_t GetUInt64(const MemberRef& m) const { return Get<std::uint64_t>(m); }
    float GetFloat32(const MemberRef& m) const { return Get<float>(m); }
    double GetFloat64(const MemberRef& m) const { return Get<double>(m); }
    // The IEEE binary128 value converted to the widest native floating type.
    long double GetFloat128(const MemberRef& m) const;
    // The 16 bytes of a float128 as held (little-endian binary128).
    Float128Bits GetFloat128Bits(const MemberRef& m) const { return Get<Float128Bits>(m); }
    char GetChar8(const MemberRef& m) const { return Get<char>(m); }
    char16_t GetChar16(const MemberRef& m) const { return Get<char16_t>(m); }
    std::int32_t GetEnum(const MemberRef& m) const { return Get<std::int32_t>(m); }
    std::string GetString(const MemberRef& m) const { return std::string(GetStringView(m)); }
    // A view valid until the value changes.
    std::string_view GetStringView(const MemberRef& m) const {
        const DynamicData* c = ChildAt(m);
        if (c != nullptr && c->present_ && c->Kind() == TypeKind::STRING) return std::get<std::string>(c->store_);
        return SlowStringView(m);
    }
    // UTF-16 code units.
    std::u16string GetWString(const MemberRef& m) const { return std::u16string(GetWStringView(m)); }
    std::u16string_view GetWStringView(const MemberRef& m) const;

    void SetBoolean(const MemberRef& m, bool v) { Set(m, v); }
    void SetByte(const MemberRef& m, std::uint8_t v) { Set(m, v); }
    void SetInt16(const MemberRef& m, std::int16_t v) { Set(m, v); }
    void SetUInt16(const MemberRef& m, std::uint16_t v) { Set(m, v); }
    void SetInt32(const MemberRef& m, std::int32_t v) { Set(m, v); }
    void SetUInt32(const MemberRef& m, std::uint32_t v) { Set(m, v); }
    void SetInt64(const MemberRef& m, std::int64_t v) { Set(m, v); }
    void SetUInt64(const MemberRef& m, std::uint64_t v) { Set(m, v); }
    void SetFloat32(const MemberRef& m, float v) { Set(m, v); }
    void SetFloat64(const MemberRef& m, double v) { Set(m, v); }
    void SetFloat128(const MemberRef& m, long double v);
    void SetFloat128Bits(const MemberRef& m, const Float128Bits& v) { Set(m, v); }
    void SetChar8(const MemberRef& m, char v) { Set(m, v); }
    void SetChar16(const MemberRef& m, char16_t v) { Set(m, v); }
    void SetEnum(const MemberRef& m, std::int32_t v) { Set(m, v); }
    // Longer than the bound: DataError.
    void SetString(const MemberRef& m, std::string_view v);
    void SetWString(const MemberRef& m, std::u16string_view v);

    // The value of a primitive or enumeration node itself, e.g. a structure member reached through
    // Value(): T as in the typed getters (bool, std::uint8_t, char, std::int16_t, ...).
    template <class T> T As() const {
        if (!KindHolds<T>(Kind())) Fail(std::string("a value of kind ") + KindName(Kind()) + " is not readable as requested");
        return ScalarAs<T>();
    }
    std::string_view AsString() const {
        if (Kind() != TypeKind::STRING) Fail(std::string("a value of kind ") + KindName(Kind()) + " is no string");
        return std::get<std::string>(store_);
    }

    // Complex members and elements. Loaning an unset optional member sets it to its default value;
    // loaning a union member selects it.
    DynamicData& Loan(const MemberRef& member);
    const DynamicData& Value(const MemberRef& member) const {
        const DynamicData* c = ChildAt(member);
        return c != nullptr && c->present_ ? *c : SlowValue(member);
    }
    // A standalone copy of a member's value.
    DynamicData Copy(const MemberRef& member) const { return DynamicData(Value(member)); }
    // Replaces a member's value by one of the same type.
    void SetValue(const MemberRef& member, const DynamicData& value);

    // Optional members become unset; others get their default value.
    void ClearMember(const MemberRef& member);
    // Every member back to its default value (optional members unset).
    void Clear();

    // Unions. The discriminator value selects the member with that label, else the default member,
    // else none.
    std::int64_t Discriminator() const;
    void SetDiscriminator(std::int64_t value);
    const MemberDescriptor* SelectedMember() const;

    // Collections: sequences change length within their bound (new elements get default values); arrays
    // have a fixed length.
    std::uint32_t Length() const;
    void SetLength(std::uint32_t length);

    // Bulk reads and writes of a primitive or enumeration collection, either this value (no member) or a
    // member holding the collection. T is the element's value type (std::uint8_t also reads booleans).
    template <class T> void GetValues(std::vector<T>& out) const;
    template <class T> void GetValues(const MemberRef& member, std::vector<T>& out) const {
        Value(member).GetValues(out);
    }
    template <class T> void SetValues(std::span<const T> values);
    template <class T> void SetValues(const MemberRef& member, std::span<const T> values) {
        Loan(member).SetValues(values);
    }

    // Structural equality (same type, same values, same presence and union selection).
    bool operator==(const DynamicData& other) const;

    // Raw access for codecs: no type checks beyond what the caller already made.
    struct Raw;

private:
    friend struct Raw;
    DynamicData(const DynamicType* type, std::nullptr_t);
    // Copies a nested node, which needs no hold on its type (its holder has one).
    struct NodeCopy {};
    DynamicData(const DynamicData& other, NodeCopy);

    struct Slot {
        DynamicData* node = nullptr;          // the node holding the value, or the collection
        std::uint32_t element = kNoElement;   // element of a packed collection
        const DynamicType* type = nullptr;    // resolved type of the value
    };
    static constexpr std::uint32_t kNoElement = 0xFFFFFFFFu;

    void Init(const DynamicType* type);
    Slot Locate(const MemberRef& member) const;
    Slot LocateForWrite(const MemberRef& member);
    DynamicData& SelectUnionMember(std::size_t index);
    std::size_t MemberIndex(const MemberRef& member) const;
    [[noreturn]] void Fail(const std::string& text) const;

    // Structure members and complex elements addressed by position: the node itself, found without
    // asking the type (the fast path of reads); nullptr otherwise.
    const DynamicData* ChildAt(const MemberRef& m) const {
        if (m.Kind() != MemberRef::By::POSITION) return nullptr;
        const auto* children = std::get_if<std::vector<DynamicData>>(&store_);
        if (children == nullptr || Kind() == TypeKind::UNION || m.Number() - 1u >= children->size()) return nullptr;
        return &(*children)[m.Number() - 1];
    }
    const DynamicType& SlowMemberType(const MemberRef& member) const;
    std::uint32_t SlowMemberCount() const;
    std::string_view SlowStringView(const MemberRef& m) const;
    const DynamicData& SlowValue(const MemberRef& member) const;

    template <class T> T Get(const MemberRef& m) const {
        const DynamicData* c = ChildAt(m);
        if (c != nullptr && c->present_ && KindHolds<T>(c->Kind())) return c->ScalarAs<T>();
        return SlowGet<T>(m);
    }
    template <class T> T SlowGet(const MemberRef& m) const;
    template <class T> void Set(const MemberRef& m, T v);

    // The value held, once its kind is known to hold T: only float128 lives outside scalar_.
    template <class T> T ScalarAs() const {
        if constexpr (std::is_same_v<T, bool>) {
            return scalar_[0] != 0;
        } else {
            T v;
            if constexpr (std::is_same_v<T, Float128Bits>) std::memcpy(&v, ScalarBytes(), sizeof(T));
            else std::memcpy(&v, scalar_, sizeof(T));
            return v;
        }
    }
    // The bytes of a primitive, enumeration or union discriminator value.
    unsigned char* ScalarBytes() {
        return Kind() == TypeKind::FLOAT128 ? std::get<Float128Bits>(store_).bytes.data() : scalar_;
    }
    const unsigned char* ScalarBytes() const { return const_cast<DynamicData*>(this)->ScalarBytes(); }

    const DynamicType* type_ = nullptr;
    // The hold on the type of a standalone value; nested values have none (one pointer keeps nodes small).
    std::unique_ptr<const DynamicTypePtr> owner_;
    // Primitives, enumerations and union discriminators (host order, zero-extended); float128 values,
    // which are rare, live in store_ so that every node stays small.
    alignas(8) unsigned char scalar_[8] = {};
    // type_->Kind() (every code fits 16 bits), kept here so that reads need not visit the type.
    std::uint16_t kind_ = 0;
    bool present_ = true;             // optional members
    std::int32_t selected_ = -1;      // unions: index of the selected member in Members()
    std::variant<std::monostate, std::string, std::u16string, std::vector<DynamicData>,
                 std::vector<unsigned char>, Float128Bits> store_;
};

// Raw access used by codecs that already walk the type. Each accessor assumes the node's kind.
struct DynamicData::Raw {
    static unsigned char* Scalar(DynamicData& d) { return d.ScalarBytes(); }
    static const unsigned char* Scalar(const DynamicData& d) { return d.ScalarBytes(); }
    // A number of at most 8 bytes (any primitive but float128).
    static unsigned char* Number(DynamicData& d) { return d.scalar_; }
    static std::string& String(DynamicData& d) { return std::get<std::string>(d.store_); }
    static const std::string& String(const DynamicData& d) { return std::get<std::string>(d.store_); }
    static std::u16string& WString(DynamicData& d) { return std::get<std::u16string>(d.store_); }
    static const std::u16string& WString(const DynamicData& d) { return std::get<std::u16string>(d.store_); }
    // Structure members (AllMembers order), the selected union member, complex collection elements.
    static std::vector<DynamicData>& Children(DynamicData& d) { return std::get<std::vector<DynamicData>>(d.store_); }
    static const std::vector<DynamicData>& Children(const DynamicData& d) {
        return std::get<std::vector<DynamicData>>(d.store_);
    }
    // Packed elements of a primitive or enumeration collection.
    static std::vector<unsigned char>& Packed(DynamicData& d) { return std::get<std::vector<unsigned char>>(d.store_); }
    static const std::vector<unsigned char>& Packed(const DynamicData& d) {
        return std::get<std::vector<unsigned char>>(d.store_);
    }
    static bool Present(const DynamicData& d) { return d.present_; }
    static void SetPresent(DynamicData& d, bool present) { d.present_ = present; }
    // Sets the discriminator and selects its member (kept when it is already selected); returns the
    // member's node or nullptr when no member is selected.
    static DynamicData* SelectByDiscriminator(DynamicData& d, std::int64_t value);
    // Resizes a complex-element sequence, keeping the existing elements (and their storage) alive.
    static void ResizeElements(DynamicData& d, std::uint32_t n);
    static void Reset(DynamicData& d) { d.Init(d.type_); }
};

// Size of one element in a packed collection (enumerations are held as int32).
std::size_t PackedElementSize(TypeKind kind);
// Whether a collection of this element kind is packed.
inline bool IsPackedElement(TypeKind kind) { return IsPrimitive(kind) || kind == TypeKind::ENUMERATION; }
// Follows an alias chain without touching reference counts.
const DynamicType* ResolveType(const DynamicType* type);

}  // namespace mw
