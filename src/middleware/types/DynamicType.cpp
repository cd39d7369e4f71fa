/*
 * Describes data types as immutable objects built only through static factories. Each factory
 * checks its arguments and throws TypeError at the first fault it finds. Structures copy their
 * base's members ahead of their own and number members without an explicit id by counting on from
 * the previous one. Unions check that case labels are unique and that there is at most one default
 * case. IndexMembers then maps member names to positions and rejects repeated names or ids. Each
 * query first checks that it applies to the type's kind; Resolved follows aliases, and
 * MeasureDepth walks a type tree once per distinct node.
 */
#include "middleware/types/DynamicType.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace mw {

namespace {

// Only boolean, integer, character and enumeration kinds may serve as a union discriminator;
// floating-point, string and constructed kinds are refused.
bool IsDiscriminatorKind(TypeKind kind) {
    switch (kind) {
    case TypeKind::BOOLEAN: case TypeKind::BYTE: case TypeKind::INT16: case TypeKind::UINT16:
    case TypeKind::INT32: case TypeKind::UINT32: case TypeKind::INT64: case TypeKind::UINT64:
    case TypeKind::CHAR8: case TypeKind::CHAR16: case TypeKind::ENUMERATION:
        return true;
    default:
        return false;
    }
}

// Every validation failure in this file ends here, as a TypeError with the given text.
[[noreturn]] void Fail(const std::string& text) { throw TypeError(text); }

void RequireType(const DynamicTypePtr& type, const std::string& owner, const std::string& role) {
    if (!type) Fail(owner + ": " + role + " has no type");
}

}  // namespace

// Gives the width in bytes of a primitive kind. Every other kind, strings included, gives 0.
std::size_t PrimitiveSize(TypeKind kind) {
    switch (kind) {
    case TypeKind::BOOLEAN: case TypeKind::BYTE: case TypeKind::CHAR8: return 1;
    case TypeKind::INT16: case TypeKind::UINT16: case TypeKind::CHAR16: return 2;
    case TypeKind::INT32: case TypeKind::UINT32: case TypeKind::FLOAT32: return 4;
    case TypeKind::INT64: case TypeKind::UINT64: case TypeKind::FLOAT64: return 8;
    case TypeKind::FLOAT128: return 16;
    default: return 0;
    }
}

const char* KindName(TypeKind kind) {
    switch (kind) {
    case TypeKind::NONE: return "none";
    case TypeKind::BOOLEAN: return "boolean";
    case TypeKind::BYTE: return "octet";
    case TypeKind::INT16: return "int16";
    case TypeKind::UINT16: return "uint16";
    case TypeKind::INT32: return "int32";
    case TypeKind::UINT32: return "uint32";
    case TypeKind::INT64: return "int64";
    case TypeKind::UINT64: return "uint64";
    case TypeKind::FLOAT32: return "float32";
    case TypeKind::FLOAT64: return "float64";
    case TypeKind::FLOAT128: return "float128";
    case TypeKind::CHAR8: return "char8";
    case TypeKind::CHAR16: return "char16";
    case TypeKind::ENUMERATION: return "enumeration";
    case TypeKind::ALIAS: return "alias";
    case TypeKind::UNION: return "union";
    case TypeKind::STRUCTURE: return "structure";
    case TypeKind::ARRAY: return "array";
    case TypeKind::SEQUENCE: return "sequence";
    case TypeKind::STRING: return "string";
    case TypeKind::WSTRING: return "wstring";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

DynamicType::DynamicType(Private, TypeKind kind, std::string name) : kind_(kind), name_(std::move(name)) {}

DynamicTypePtr DynamicType::Primitive(TypeKind kind) {
    if (!IsPrimitive(kind)) Fail(std::string("not a primitive kind: ") + KindName(kind));
    // A primitive type is named after its kind, for example "int32".
    return std::make_shared<DynamicType>(Private{}, kind, KindName(kind));
}

DynamicTypePtr DynamicType::String(std::uint32_t bound) {
    // A bound of kUnbounded gives the plain name "string"; any other positive bound gives a name
    // such as "string<80>".
    if (bound == 0) Fail("string bound must be positive");
    auto t = std::make_shared<DynamicType>(Private{}, TypeKind::STRING,
                                           bound == kUnbounded ? "string" : "string<" + std::to_string(bound) + ">");
    t->bound_ = bound;
    return t;
}

DynamicTypePtr DynamicType::WString(std::uint32_t bound) {
    if (bound == 0) Fail("wstring bound must be positive");
    auto t = std::make_shared<DynamicType>(Private{}, TypeKind::WSTRING,
                                           bound == kUnbounded ? "wstring" : "wstring<" + std::to_string(bound) + ">");
    t->bound_ = bound;
    return t;
}

DynamicTypePtr DynamicType::Alias(std::string name, DynamicTypePtr aliased) {
    if (name.empty()) Fail("alias without a name");
    // The aliased type may itself be an alias; Resolved follows the whole chain.
    RequireType(aliased, name, "aliased type");
    auto t = std::make_shared<DynamicType>(Private{}, TypeKind::ALIAS, std::move(name));
    t->aliased_ = std::move(aliased);
    return t;
}

DynamicTypePtr DynamicType::Array(DynamicTypePtr element, std::vector<std::uint32_t> dimensions) {
    RequireType(element, "array", "element");
    if (dimensions.empty()) Fail("array without dimensions");
    // The product is kept in 64 bits and checked after each dimension, so it never exceeds
    // kUnbounded before the next multiplication. The name records each dimension, for example
    // int32 with {3,4} is named "int32[3][4]".
    std::uint64_t total = 1;
    std::string name = element->Name();
    for (auto d : dimensions) {
        if (d == 0) Fail("array dimension must be positive");
        total *= d;
        if (total > kUnbounded) Fail("array of more than 2147483647 elements");
        name.append("[").append(std::to_string(d)).append("]");
    }
    auto t = std::make_shared<DynamicType>(Private{}, TypeKind::ARRAY, std::move(name));
    t->element_ = std::move(element);
    t->dimensions_ = std::move(dimensions);
    t->totalElements_ = total;
    return t;
}

DynamicTypePtr DynamicType::Sequence(DynamicTypePtr element, std::uint32_t bound) {
    RequireType(element, "sequence", "element");
    if (bound == 0) Fail("sequence bound must be positive");
    // Names come out as "sequence<int32,10>", or "sequence<int32>" when the sequence is unbounded.
    std::string name = "sequence<";
    name.append(element->Name());
    if (bound != kUnbounded) name.append(",").append(std::to_string(bound));
    name.append(">");
    auto t = std::make_shared<DynamicType>(Private{}, TypeKind::SEQUENCE, std::move(name));
    t->element_ = std::move(element);
    t->bound_ = bound;
    return t;
}

DynamicTypePtr DynamicType::Enumeration(std::string name, std::vector<EnumeratorDescriptor> enumerators,
                                        std::optional<std::string> defaultLiteral, std::uint32_t bitBound) {
    if (name.empty()) Fail("enumeration without a name");
    if (enumerators.empty()) Fail(name + ": enumeration without enumerators");
    // Enumerator names and values must each be unique; the sets catch the first repeat.
    if (bitBound == 0 || bitBound > 32) Fail(name + ": enumeration bit bound must be 1 to 32");
    std::unordered_set<std::string> names;
    std::set<std::int32_t> values;
    for (const auto& e : enumerators) {
        if (e.name.empty()) Fail(name + ": enumerator without a name");
        if (!names.insert(e.name).second) Fail(name + ": enumerator " + e.name + " defined twice");
        if (!values.insert(e.value).second) Fail(name + ": enumerator value " + std::to_string(e.value) + " used twice");
    }
    auto t = std::make_shared<DynamicType>(Private{}, TypeKind::ENUMERATION, std::move(name));
    t->enumerators_ = std::move(enumerators);
    t->bitBound_ = bitBound;
    // The default literal is stored as an index into enumerators_. Without one, defaultEnumerator_
    // keeps its initial value.
    if (defaultLiteral) {
        auto it = std::find_if(t->enumerators_.begin(), t->enumerators_.end(),
                               [&](const auto& e) { return e.name == *defaultLiteral; });
        if (it == t->enumerators_.end()) Fail(t->name_ + ": default literal " + *defaultLiteral + " is no enumerator");
        t->defaultEnumerator_ = static_cast<std::size_t>(it - t->enumerators_.begin());
    }
    return t;
}

DynamicTypePtr DynamicType::Structure(std::string name, std::vector<MemberDescriptor> members, DynamicTypePtr base,
                                      Extensibility extensibility) {
    if (name.empty()) Fail("structure without a name");
    auto t = std::make_shared<DynamicType>(Private{}, TypeKind::STRUCTURE, std::move(name));
    t->extensibility_ = extensibility;
    // The base is resolved through aliases and must be a structure. Its full member list,
    // inherited members included, is copied first, so allMembers_ holds ancestors' members before
    // this structure's own.
    if (base) {
        base = base->Resolved();
        if (base->Kind() != TypeKind::STRUCTURE) Fail(t->name_ + ": base type " + base->Name() + " is no structure");
        t->base_ = base;
        t->allMembers_ = base->AllMembers();
    }
    // An automatic id is one more than the previous member's id. For example, if the base's last
    // id is 4 and the members are auto, 10, auto, they get 5, 10 and 11. Explicit ids can repeat;
    // IndexMembers rejects that.
    std::uint32_t nextId = 0;
    if (!t->allMembers_.empty()) nextId = t->allMembers_.back().id + 1;
    for (auto& m : members) {
        RequireType(m.type, t->name_, "member " + m.name);
        if (m.name.empty()) Fail(t->name_ + ": member without a name");
        if (!m.labels.empty() || m.isDefaultLabel) Fail(t->name_ + ": structure member " + m.name + " has case labels");
        if (m.isKey && m.isOptional) Fail(t->name_ + ": key member " + m.name + " cannot be optional");
        if (m.id == kAutoId) m.id = nextId;
        nextId = m.id + 1;
        t->allMembers_.push_back(m);
    }
    // members_ keeps only this structure's own members, while allMembers_ also holds the inherited
    // ones. Both carry the ids assigned above, because each copy was pushed after its id was set.
    t->members_ = std::move(members);
    t->IndexMembers();
    // The structure is keyed if any member, inherited or its own, is a key.
    for (const auto& m : t->allMembers_) t->keyed_ = t->keyed_ || m.isKey;
    return t;
}

DynamicTypePtr DynamicType::Union(std::string name, DynamicTypePtr discriminator, std::vector<MemberDescriptor> members,
                                  Extensibility extensibility) {
    if (name.empty()) Fail("union without a name");
    RequireType(discriminator, name, "discriminator");
    // Aliases are resolved only for this check; the discriminator is stored as given.
    if (!IsDiscriminatorKind(discriminator->Resolved()->Kind()))
        Fail(name + ": discriminator of kind " + KindName(discriminator->Resolved()->Kind()) + " is not allowed");
    if (members.empty()) Fail(name + ": union without members");
    auto t = std::make_shared<DynamicType>(Private{}, TypeKind::UNION, std::move(name));
    t->extensibility_ = extensibility;
    t->discriminator_ = std::move(discriminator);
    // Labels must be unique across all members. Union ids start at 1, while structure ids start at
    // 0.
    std::set<std::int64_t> labels;
    std::uint32_t nextId = 1;
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto& m = members[i];
        RequireType(m.type, t->name_, "member " + m.name);
        if (m.name.empty()) Fail(t->name_ + ": member without a name");
        if (m.labels.empty() && !m.isDefaultLabel) Fail(t->name_ + ": member " + m.name + " has no case label");
        for (auto l : m.labels)
            if (!labels.insert(l).second) Fail(t->name_ + ": case label " + std::to_string(l) + " used twice");
        if (m.isDefaultLabel) {
            // A negative defaultMember_ means there is no default case, which is how DefaultMember
            // reads it; a second default is refused.
            if (t->defaultMember_ >= 0) Fail(t->name_ + ": more than one default case");
            t->defaultMember_ = static_cast<int>(i);
        }
        if (m.id == kAutoId) m.id = nextId;
        nextId = m.id + 1;
    }
    t->members_ = std::move(members);
    t->allMembers_ = t->members_;
    t->IndexMembers();
    return t;
}

// Works over allMembers_, so a structure member cannot reuse the name or id of a base member.
// memberIndex_ maps each name to its position in allMembers_.
void DynamicType::IndexMembers() {
    std::unordered_set<std::uint32_t> ids;
    for (std::size_t i = 0; i < allMembers_.size(); ++i) {
        const auto& m = allMembers_[i];
        if (!memberIndex_.emplace(m.name, static_cast<int>(i)).second)
            Fail(name_ + ": member " + m.name + " defined twice");
        if (!ids.insert(m.id).second) Fail(name_ + ": member id " + std::to_string(m.id) + " used twice");
    }
}

void DynamicType::Require(bool ok, const char* what) const {
    if (!ok) NotApplicable(what);
}

void DynamicType::NotApplicable(const char* what) const {
    Fail(std::string(what) + " does not apply to " + KindName(kind_) + " type " + name_);
}

void DynamicType::RequireKind(std::initializer_list<TypeKind> kinds, const char* operation) const {
    Require(std::find(kinds.begin(), kinds.end(), kind_) != kinds.end(), operation);
}

const std::vector<MemberDescriptor>& DynamicType::Members() const {
    RequireKind({TypeKind::STRUCTURE, TypeKind::UNION}, "members");
    return members_;
}


const MemberDescriptor* DynamicType::FindMember(std::string_view name) const {
    int i = IndexOfMember(name);
    // The index points into allMembers_, so inherited members are found as well, whereas Members()
    // returns only the type's own members.
    return i < 0 ? nullptr : &allMembers_[static_cast<std::size_t>(i)];
}

int DynamicType::IndexOfMember(std::string_view name) const {
    RequireKind({TypeKind::STRUCTURE, TypeKind::UNION}, "members");
    auto it = memberIndex_.find(name);
    return it == memberIndex_.end() ? -1 : it->second;
}

// A linear search over every member, inherited ones included.
const MemberDescriptor* DynamicType::FindMemberById(std::uint32_t id) const {
    for (const auto& m : AllMembers())
        if (m.id == id) return &m;
    return nullptr;
}


const DynamicTypePtr& DynamicType::BaseType() const {
    RequireKind({TypeKind::STRUCTURE}, "base type");
    return base_;
}

bool DynamicType::IsKeyed() const { return keyed_; }

const DynamicTypePtr& DynamicType::DiscriminatorType() const {
    RequireKind({TypeKind::UNION}, "discriminator type");
    return discriminator_;
}

// Returns the first member whose labels contain the value, else the default member, or null when
// there is none.
const MemberDescriptor* DynamicType::SelectMember(std::int64_t discriminator) const {
    RequireKind({TypeKind::UNION}, "member selection");
    for (const auto& m : members_)
        if (std::find(m.labels.begin(), m.labels.end(), discriminator) != m.labels.end()) return &m;
    return DefaultMember();
}

const MemberDescriptor* DynamicType::DefaultMember() const {
    RequireKind({TypeKind::UNION}, "default member");
    return defaultMember_ < 0 ? nullptr : &members_[static_cast<std::size_t>(defaultMember_)];
}

// Finds a value that selects no labelled member. For an enumeration it is the first enumerator no
// label uses; for a boolean, 0 and then 1. Otherwise it is the smallest non-negative unused
// number: labels {0,1,3} give 2.
std::optional<std::int64_t> DynamicType::UnusedDiscriminatorValue() const {
    RequireKind({TypeKind::UNION}, "discriminator value");
    std::set<std::int64_t> used;
    for (const auto& m : members_) used.insert(m.labels.begin(), m.labels.end());
    const auto disc = discriminator_->Resolved();
    if (disc->Kind() == TypeKind::ENUMERATION) {
        for (const auto& e : disc->Enumerators())
            if (!used.count(e.value)) return e.value;
        return std::nullopt;
    }
    if (disc->Kind() == TypeKind::BOOLEAN) {
        for (std::int64_t v : {0, 1})
            if (!used.count(v)) return v;
        return std::nullopt;
    }
    // Smallest non-negative value no label uses; the label set is finite, so one exists.
    std::int64_t v = 0;
    while (used.count(v)) ++v;
    return v;
}

// Uses the first member's first label. If the first member has only the default label, it uses an
// unused value instead, so that the default case is the one selected. If every value is taken, it
// returns 0.
std::int64_t DynamicType::DefaultDiscriminatorValue() const {
    RequireKind({TypeKind::UNION}, "discriminator value");
    const auto& first = members_.front();
    if (!first.labels.empty()) return first.labels.front();
    if (auto unused = UnusedDiscriminatorValue()) return *unused;
    return 0;
}

const std::vector<EnumeratorDescriptor>& DynamicType::Enumerators() const {
    RequireKind({TypeKind::ENUMERATION}, "enumerators");
    return enumerators_;
}

const EnumeratorDescriptor* DynamicType::FindEnumerator(std::string_view name) const {
    for (const auto& e : Enumerators())
        if (e.name == name) return &e;
    return nullptr;
}

const EnumeratorDescriptor* DynamicType::FindEnumerator(std::int32_t value) const {
    for (const auto& e : Enumerators())
        if (e.value == value) return &e;
    return nullptr;
}

const EnumeratorDescriptor& DynamicType::DefaultEnumerator() const {
    // Enumerators() checks the kind; the index is the one Enumeration stored.
    return Enumerators()[defaultEnumerator_];
}

std::uint32_t DynamicType::BitBound() const {
    RequireKind({TypeKind::ENUMERATION}, "bit bound");
    return bitBound_;
}

const DynamicTypePtr& DynamicType::AliasedType() const {
    RequireKind({TypeKind::ALIAS}, "aliased type");
    return aliased_;
}

DynamicTypePtr DynamicType::Resolved() const {
    DynamicTypePtr t = shared_from_this();
    while (t->kind_ == TypeKind::ALIAS) t = t->aliased_;
    return t;
}



const std::vector<std::uint32_t>& DynamicType::Dimensions() const {
    RequireKind({TypeKind::ARRAY}, "dimensions");
    return dimensions_;
}

std::uint64_t DynamicType::TotalElementCount() const {
    RequireKind({TypeKind::ARRAY}, "element count");
    return totalElements_;
}

// Returns two figures: containers, the number of nested structure, union, array or sequence
// levels, and steps, the length of the longest path of type references, aliases included. Results
// are memoized by address, so a subtype shared by several members is measured once. For example, a
// structure holding a sequence of int32 has two more container levels and two more steps than
// int32.
TypeDepth MeasureDepth(const DynamicType& type, std::unordered_map<const DynamicType*, TypeDepth>& memo) {
    if (const auto known = memo.find(&type); known != memo.end()) return known->second;
    TypeDepth depth;
    // One step into t, which may be a container that adds a level.
    const auto into = [&](const DynamicTypePtr& t, bool container) {
        const TypeDepth inner = MeasureDepth(*t, memo);
        depth.containers = std::max(depth.containers, inner.containers + (container ? 1 : 0));
        depth.steps = std::max(depth.steps, inner.steps + 1);
    };
    switch (type.Kind()) {
    case TypeKind::ALIAS: {
        const TypeDepth inner = MeasureDepth(*type.AliasedType(), memo);
        // An alias adds a step but no container level.
        depth = {inner.containers, inner.steps + 1};
        break;
    }
    case TypeKind::STRUCTURE:
        depth.containers = 1;
        // The base adds a step but no level, since its members sit at the same level as this
        // structure's own.
        if (type.BaseType()) into(type.BaseType(), false);
        for (const auto& m : type.Members()) into(m.type, true);
        break;
    case TypeKind::UNION:
        depth.containers = 1;
        // The discriminator and each member count as one level deeper, like a structure's members.
        into(type.DiscriminatorType(), true);
        for (const auto& m : type.Members()) into(m.type, true);
        break;
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE:
        depth.containers = 1;
        into(type.ElementType(), true);
        break;
    default: break;
    }
    memo.emplace(&type, depth);
    return depth;
}

}  // namespace mw
