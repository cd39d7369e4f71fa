#pragma once

// The dynamic type model of our middleware layer: immutable type descriptions built once (from
// DDS-XML type files or in code) and shared by everything that reads, writes or dissects samples.
// Kind codes follow DDS-XTypes as exposed by the DDS-PSM-Cxx mapping.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mw {

enum class TypeKind : std::int32_t {
    NONE = 0,
    BOOLEAN = 0x4001,
    BYTE = 0x4002,
    INT16 = 0x4003,
    UINT16 = 0x4004,
    INT32 = 0x4005,
    UINT32 = 0x4006,
    INT64 = 0x4007,
    UINT64 = 0x4008,
    FLOAT32 = 0x4009,
    FLOAT64 = 0x400A,
    FLOAT128 = 0x400B,
    CHAR8 = 0x400C,
    CHAR16 = 0x400D,
    ENUMERATION = 0x8001,
    ALIAS = 0x8003,
    UNION = 0x8108,
    STRUCTURE = 0x8109,
    ARRAY = 0x8204,
    SEQUENCE = 0x8205,
    STRING = 0x8206,
    WSTRING = 0x8208,
};

// Bound of an unbounded string, wide string or sequence.
inline constexpr std::uint32_t kUnbounded = 2147483647;
// A member id left for the builder to assign (next after the previous member).
inline constexpr std::uint32_t kAutoId = 0xFFFFFFFFu;

enum class Extensibility { FINAL, APPENDABLE, MUTABLE };

// BOOLEAN to CHAR16: the walkers ask for every value, so the test is inline.
inline bool IsPrimitive(TypeKind kind) {
    return static_cast<std::uint32_t>(kind) - static_cast<std::uint32_t>(TypeKind::BOOLEAN) <=
           static_cast<std::uint32_t>(TypeKind::CHAR16) - static_cast<std::uint32_t>(TypeKind::BOOLEAN);
}
// Size in bytes of a primitive on the wire; 0 for any other kind.
std::size_t PrimitiveSize(TypeKind kind);
// Readable kind name for messages ("int32", "structure", ...).
const char* KindName(TypeKind kind);

// Raised for an inconsistent type description or a query that does not apply to the type's kind.
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DynamicType;
using DynamicTypePtr = std::shared_ptr<const DynamicType>;

struct MemberDescriptor {
    std::string name;
    std::uint32_t id = kAutoId;
    DynamicTypePtr type;
    bool isKey = false;
    bool isOptional = false;
    bool isMustUnderstand = false;
    // Union members only: the case labels, and whether this is the default case.
    std::vector<std::int64_t> labels;
    bool isDefaultLabel = false;
};

struct EnumeratorDescriptor {
    std::string name;
    std::int32_t value = 0;
};

class DynamicType : public std::enable_shared_from_this<DynamicType> {
public:
    // Factories. Each checks the description and throws TypeError when it is inconsistent.
    static DynamicTypePtr Primitive(TypeKind kind);
    static DynamicTypePtr String(std::uint32_t bound = kUnbounded);
    static DynamicTypePtr WString(std::uint32_t bound = kUnbounded);
    static DynamicTypePtr Alias(std::string name, DynamicTypePtr aliased);
    static DynamicTypePtr Array(DynamicTypePtr element, std::vector<std::uint32_t> dimensions);
    static DynamicTypePtr Sequence(DynamicTypePtr element, std::uint32_t bound = kUnbounded);
    static DynamicTypePtr Enumeration(std::string name, std::vector<EnumeratorDescriptor> enumerators,
                                      std::optional<std::string> defaultLiteral = std::nullopt,
                                      std::uint32_t bitBound = 32);
    // Member ids left at kAutoId follow the previous member's id (the first after the base's last).
    static DynamicTypePtr Structure(std::string name, std::vector<MemberDescriptor> members,
                                    DynamicTypePtr base = nullptr,
                                    Extensibility extensibility = Extensibility::FINAL);
    // Member ids left at kAutoId are numbered from 1 on.
    static DynamicTypePtr Union(std::string name, DynamicTypePtr discriminator,
                                std::vector<MemberDescriptor> members,
                                Extensibility extensibility = Extensibility::FINAL);

    TypeKind Kind() const { return kind_; }
    const std::string& Name() const { return name_; }

    // Structures and unions: own members in declaration order (a struct's base members excluded).
    const std::vector<MemberDescriptor>& Members() const;
    // Structures: base members first, then own members; unions: Members().
    const std::vector<MemberDescriptor>& AllMembers() const {
        if (kind_ != TypeKind::STRUCTURE && kind_ != TypeKind::UNION) NotApplicable("members");
        return allMembers_;
    }
    // Search AllMembers(); nullptr when absent.
    const MemberDescriptor* FindMember(std::string_view name) const;
    const MemberDescriptor* FindMemberById(std::uint32_t id) const;
    // Position of a member in AllMembers(), or -1.
    int IndexOfMember(std::string_view name) const;
    Extensibility GetExtensibility() const {
        if (kind_ != TypeKind::STRUCTURE && kind_ != TypeKind::UNION) NotApplicable("extensibility");
        return extensibility_;
    }
    // Structures: the base structure (aliases resolved) or nullptr.
    const DynamicTypePtr& BaseType() const;
    // Structures: any key member, base included.
    bool IsKeyed() const;

    // Unions.
    const DynamicTypePtr& DiscriminatorType() const;
    // The member a discriminator value selects: the member with that label, else the default case,
    // else nullptr.
    const MemberDescriptor* SelectMember(std::int64_t discriminator) const;
    const MemberDescriptor* DefaultMember() const;
    // The discriminator value a fresh union holds: the first label of the first member, or the
    // default case's implicit value when the first member is the default case.
    std::int64_t DefaultDiscriminatorValue() const;
    // A value that no label uses (the default case's implicit value), if any.
    std::optional<std::int64_t> UnusedDiscriminatorValue() const;

    // Enumerations.
    const std::vector<EnumeratorDescriptor>& Enumerators() const;
    const EnumeratorDescriptor* FindEnumerator(std::string_view name) const;
    const EnumeratorDescriptor* FindEnumerator(std::int32_t value) const;
    // The default literal, or the first enumerator.
    const EnumeratorDescriptor& DefaultEnumerator() const;
    std::uint32_t BitBound() const;

    // Aliases.
    const DynamicTypePtr& AliasedType() const;
    // Follows an alias chain to its end; the type itself when it is no alias.
    DynamicTypePtr Resolved() const;

    // Collections and strings.
    const DynamicTypePtr& ElementType() const {  // array, sequence
        if (kind_ != TypeKind::ARRAY && kind_ != TypeKind::SEQUENCE) NotApplicable("element type");
        return element_;
    }
    std::uint32_t Bound() const {  // string, wstring, sequence
        if (kind_ != TypeKind::STRING && kind_ != TypeKind::WSTRING && kind_ != TypeKind::SEQUENCE) NotApplicable("bound");
        return bound_;
    }
    bool IsUnbounded() const { return Bound() == kUnbounded; }
    const std::vector<std::uint32_t>& Dimensions() const;  // array
    std::uint64_t TotalElementCount() const;             // array

    DynamicType(const DynamicType&) = delete;
    DynamicType& operator=(const DynamicType&) = delete;
    ~DynamicType() = default;

private:
    struct Private {};

public:
    DynamicType(Private, TypeKind kind, std::string name);

private:
    void Require(bool ok, const char* what) const;
    // The walkers call the accessors above for every value: their kind checks are inline, the throw is not.
    [[noreturn]] void NotApplicable(const char* what) const;
    void RequireKind(std::initializer_list<TypeKind> kinds, const char* operation) const;
    void IndexMembers();

    TypeKind kind_;
    std::string name_;
    std::vector<MemberDescriptor> members_;
    std::vector<MemberDescriptor> allMembers_;
    // Name lookup of AllMembers(); the views point into allMembers_, which never changes once built.
    std::unordered_map<std::string_view, int> memberIndex_;
    DynamicTypePtr base_;
    DynamicTypePtr discriminator_;
    DynamicTypePtr element_;
    DynamicTypePtr aliased_;
    Extensibility extensibility_ = Extensibility::FINAL;
    std::uint32_t bound_ = 0;
    std::vector<std::uint32_t> dimensions_;
    std::uint64_t totalElements_ = 0;
    std::vector<EnumeratorDescriptor> enumerators_;
    std::size_t defaultEnumerator_ = 0;
    std::uint32_t bitBound_ = 32;
    int defaultMember_ = -1;
    bool keyed_ = false;
};

// How deep the recursive walks over a type and its values go: the codec and dynamic data recurse once
// per structure, union, array and sequence nested in one another; the dissection's type walk once per
// step into a member, element, base type, discriminator or aliased type. Types deeper than these
// limits are refused when they are loaded.
inline constexpr int kMaxContainerNesting = 32;
inline constexpr int kMaxTypeSteps = 64;

struct TypeDepth {
    int containers = 0;  // structures, unions, arrays and sequences on the deepest path
    int steps = 0;       // steps on the longest path
};

// The depths of a type. memo keeps the depths of every type measured, so that a type reached by many
// paths is measured once; the recursion is as deep as the type.
TypeDepth MeasureDepth(const DynamicType& type, std::unordered_map<const DynamicType*, TypeDepth>& memo);

}  // namespace mw
