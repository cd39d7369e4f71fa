/*
 * Holds a value of a dynamic type as a tree of nodes. Each node keeps its alias-resolved type, a
 * scalar_ byte area for single values and a union's discriminator, and store_ for the rest: text,
 * float128 bits, one child per structure member, the selected union member's only child, or
 * collection elements as packed bytes or child nodes. Members are named by MemberRef and reached
 * through MemberIndex with Locate for reads, or with LocateForWrite, which creates optionals,
 * switches union members and grows sequences. Children keep raw type pointers that a root's owner_
 * keeps alive.
 */
#include "middleware/data/DynamicData.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>

namespace mw {

namespace {

// Names a member reference in error messages: a name in quotes, 'id 7', or '#3' for the third
// position.
std::string RefText(const MemberRef& m) {
    switch (m.Kind()) {
    case MemberRef::By::NAME: return "'" + std::string(m.Name()) + "'";
    case MemberRef::By::ID: return "id " + std::to_string(m.Number());
    case MemberRef::By::POSITION: return "#" + std::to_string(m.Number());
    }
    return {};
}

// Bulk reads also take booleans as bytes.
template <class T> bool AcceptsBulk(TypeKind k) {
    if constexpr (std::is_same_v<T, std::uint8_t>) return k == TypeKind::BYTE || k == TypeKind::BOOLEAN;
    else return KindHolds<T>(k);
}

// Any T not listed is reported as float128; Float128Bits is the only such T instantiated below.
template <class T> const char* ValueTypeName() {
    if constexpr (std::is_same_v<T, bool>) return "boolean";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "octet";
    else if constexpr (std::is_same_v<T, char>) return "char8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
    else if constexpr (std::is_same_v<T, char16_t>) return "char16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
    else if constexpr (std::is_same_v<T, float>) return "float32";
    else if constexpr (std::is_same_v<T, double>) return "float64";
    else return "float128";
}

// Types of the same kind and name count as the same even when they are distinct objects; their
// members are not compared.
bool SameType(const DynamicType* a, const DynamicType* b) {
    return a == b || (a->Kind() == b->Kind() && a->Name() == b->Name());
}

// Packed enumeration elements are 4 bytes each, and every whole element from byte 'from' on gets
// the default enumerator. Growing from 2 to 5 elements passes from = 8 and fills offsets 8, 12 and
// 16; other kinds keep their zero bytes.
void FillEnumDefault(std::vector<unsigned char>& bytes, std::size_t from, const DynamicType* elem) {
    if (elem->Kind() != TypeKind::ENUMERATION) return;
    const std::int32_t v = elem->DefaultEnumerator().value;
    for (std::size_t off = from; off + 4 <= bytes.size(); off += 4) std::memcpy(bytes.data() + off, &v, 4);
}

// Checks the range of a discriminator value by kind. CHAR8 takes -128 to 255 so that a signed char
// passes, and 64-bit and other kinds accept any value.
bool DiscriminatorFits(TypeKind kind, std::int64_t v) {
    auto in = [v](std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; };
    switch (kind) {
    case TypeKind::BOOLEAN: return in(0, 1);
    case TypeKind::BYTE: return in(0, 255);
    case TypeKind::CHAR8: return in(-128, 255);
    case TypeKind::INT16: return in(INT16_MIN, INT16_MAX);
    case TypeKind::UINT16: case TypeKind::CHAR16: return in(0, UINT16_MAX);
    case TypeKind::INT32: case TypeKind::ENUMERATION: return in(INT32_MIN, INT32_MAX);
    case TypeKind::UINT32: return in(0, UINT32_MAX);
    default: return true;
    }
}

}  // namespace

const DynamicType* ResolveType(const DynamicType* type) {
    while (type->Kind() == TypeKind::ALIAS) type = type->AliasedType().get();
    return type;
}

// In memory an enumeration takes 4 bytes whatever its bit bound on the wire.
std::size_t PackedElementSize(TypeKind kind) { return kind == TypeKind::ENUMERATION ? 4 : PrimitiveSize(kind); }

DynamicData::DynamicData(DynamicTypePtr type) {
    if (!type) throw DataError("dynamic data without a type");
    // owner_ keeps the type alive for the whole tree, whose nodes hold raw pointers into it.
    owner_ = std::make_unique<const DynamicTypePtr>(std::move(type));
    Init(owner_->get());
}

// Builds a node without ownership, used for children, which rely on the root's owner_.
DynamicData::DynamicData(const DynamicType* type, std::nullptr_t) { Init(type); }

DynamicData::DynamicData(const DynamicData& other, NodeCopy)
    : type_(other.type_), kind_(other.kind_), present_(other.present_), selected_(other.selected_) {
    std::memcpy(scalar_, other.scalar_, sizeof scalar_);
    // Children are copied with NodeCopy so they stay without an owner_, which the public copy
    // constructor would give each of them; other store_ alternatives copy by value.
    if (const auto* children = std::get_if<std::vector<DynamicData>>(&other.store_)) {
        auto& mine = store_.emplace<std::vector<DynamicData>>();
        mine.reserve(children->size());
        for (const auto& c : *children) mine.push_back(DynamicData(c, NodeCopy{}));
    } else {
        store_ = other.store_;
    }
}

DynamicData::DynamicData(const DynamicData& other) : DynamicData(other, NodeCopy{}) {
    // A copy of a child has no owner_ to share, so it takes shared ownership of its type through
    // shared_from_this.
    owner_ = std::make_unique<const DynamicTypePtr>(other.owner_ ? *other.owner_ : other.type_->shared_from_this());
}

DynamicData& DynamicData::operator=(const DynamicData& other) {
    // The full copy is built before anything in this node changes.
    if (this != &other) *this = DynamicData(other);
    return *this;
}

void DynamicData::Fail(const std::string& text) const { throw DataError(type_->Name() + ": " + text); }

// Resets a node to the default of its type: aliases resolved, no union member selected, scalar
// bytes zeroed, and present_ left as it was.
void DynamicData::Init(const DynamicType* type) {
    type_ = ResolveType(type);
    kind_ = static_cast<std::uint16_t>(type_->Kind());
    selected_ = -1;
    std::memset(scalar_, 0, sizeof scalar_);
    switch (type_->Kind()) {
    case TypeKind::ENUMERATION: {
        // An enumeration starts at its default enumerator, which need not be 0.
        const std::int32_t v = type_->DefaultEnumerator().value;
        std::memcpy(scalar_, &v, 4);
        store_.emplace<std::monostate>();
        break;
    }
    case TypeKind::FLOAT128: store_.emplace<Float128Bits>(); break;
    case TypeKind::STRING: store_.emplace<std::string>(); break;
    case TypeKind::WSTRING: store_.emplace<std::u16string>(); break;
    case TypeKind::STRUCTURE: {
        const auto& members = type_->AllMembers();
        auto& children = store_.emplace<std::vector<DynamicData>>();
        children.reserve(members.size());
        for (const auto& m : members) {
            children.push_back(DynamicData(m.type.get(), nullptr));
            // Optional members start absent; every other member is present with its default value.
            children.back().present_ = !m.isOptional;
        }
        break;
    }
    case TypeKind::UNION:
        // The child vector must exist before SelectByDiscriminator, which works on it.
        store_.emplace<std::vector<DynamicData>>();
        Raw::SelectByDiscriminator(*this, type_->DefaultDiscriminatorValue());
        break;
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: {
        const DynamicType* elem = ResolveType(type_->ElementType().get());
        const std::size_t n = type_->Kind() == TypeKind::ARRAY ? type_->TotalElementCount() : 0;
        // Packed elements live in one byte vector of count times PackedElementSize bytes; a
        // sequence starts empty.
        if (IsPackedElement(elem->Kind())) {
            auto& bytes = store_.emplace<std::vector<unsigned char>>(n * PackedElementSize(elem->Kind()));
            FillEnumDefault(bytes, 0, elem);
        } else {
            auto& children = store_.emplace<std::vector<DynamicData>>();
            children.reserve(n);
            for (std::size_t i = 0; i < n; ++i) children.push_back(DynamicData(elem, nullptr));
        }
        break;
    }
    default: store_.emplace<std::monostate>(); break;
    }
}

std::size_t DynamicData::MemberIndex(const MemberRef& member) const {
    if (member.Kind() == MemberRef::By::POSITION) {
        // A structure has one child per member: no need to ask the type.
        const std::size_t count = type_->Kind() == TypeKind::STRUCTURE ? Raw::Children(*this).size()
                                                                        : type_->AllMembers().size();
        // Positions are 1-based: #1 is index 0, and #0 or a position past the count fails.
        if (member.Number() >= 1 && member.Number() <= count) return member.Number() - 1;
        Fail("no member " + RefText(member));
    }
    const auto& members = type_->AllMembers();
    // Names are looked up by the type, and ids by scanning members in order, so the first member
    // with a matching id wins.
    switch (member.Kind()) {
    case MemberRef::By::NAME: {
        int i = type_->IndexOfMember(member.Name());
        if (i >= 0) return static_cast<std::size_t>(i);
        break;
    }
    case MemberRef::By::ID:
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].id == member.Number()) return i;
        break;
    case MemberRef::By::POSITION:
        if (member.Number() >= 1 && member.Number() <= members.size()) return member.Number() - 1;
        break;
    }
    Fail("no member " + RefText(member));
}

DynamicData::Slot DynamicData::Locate(const MemberRef& member) const {
    // Locate never changes the value; the cast only lets it return the same Slot type as
    // LocateForWrite.
    auto* self = const_cast<DynamicData*>(this);
    switch (type_->Kind()) {
    case TypeKind::STRUCTURE: {
        DynamicData& node = Raw::Children(*self)[MemberIndex(member)];
        // Reading an absent optional member is an error, unlike writing to it, which creates it.
        if (!node.present_) throw DataError("uninitialized optional value");
        return {&node, kNoElement, node.type_};
    }
    case TypeKind::UNION: {
        const std::size_t i = MemberIndex(member);
        // Only the selected union member is readable, and its node is the union's only child.
        if (static_cast<int>(i) != selected_)
            Fail("union member '" + type_->Members()[i].name + "' is not selected");
        DynamicData& node = Raw::Children(*self).front();
        return {&node, kNoElement, node.type_};
    }
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: {
        if (member.Kind() != MemberRef::By::POSITION) Fail("elements are addressed by position, not " + RefText(member));
        const std::uint32_t n = Length();
        if (member.Number() < 1 || member.Number() > n)
            Fail("element #" + std::to_string(member.Number()) + " out of range (length " + std::to_string(n) + ")");
        const DynamicType* elem = ResolveType(type_->ElementType().get());
        // A packed element has no node of its own: the Slot names the collection node and the
        // 0-based element index.
        if (IsPackedElement(elem->Kind())) return {self, member.Number() - 1, elem};
        DynamicData& node = Raw::Children(*self)[member.Number() - 1];
        return {&node, kNoElement, node.type_};
    }
    default: Fail(std::string("a value of kind ") + KindName(type_->Kind()) + " has no members");
    }
}

DynamicData& DynamicData::SelectUnionMember(std::size_t index) {
    auto& children = Raw::Children(*this);
    // Selecting the current member again keeps its value.
    if (static_cast<int>(index) == selected_) return children.front();
    const MemberDescriptor& m = type_->Members()[index];
    std::int64_t disc = 0;
    // The discriminator becomes the member's first label, or, for a member without labels, a value
    // no label uses; a newly selected member starts from its default.
    if (!m.labels.empty()) {
        disc = m.labels.front();
    } else if (auto unused = type_->UnusedDiscriminatorValue()) {
        disc = *unused;
    } else {
        Fail("no discriminator value selects member '" + m.name + "'");
    }
    std::memcpy(scalar_, &disc, 8);
    selected_ = static_cast<std::int32_t>(index);
    children.clear();
    children.push_back(DynamicData(m.type.get(), nullptr));
    return children.front();
}

DynamicData::Slot DynamicData::LocateForWrite(const MemberRef& member) {
    switch (type_->Kind()) {
    case TypeKind::STRUCTURE: {
        DynamicData& node = Raw::Children(*this)[MemberIndex(member)];
        // Writing into an absent optional member first gives it default contents and marks it
        // present.
        if (!node.present_) {
            node.Init(node.type_);
            node.present_ = true;
        }
        return {&node, kNoElement, node.type_};
    }
    case TypeKind::UNION: {
        DynamicData& node = SelectUnionMember(MemberIndex(member));
        return {&node, kNoElement, node.type_};
    }
    case TypeKind::SEQUENCE:
        // Writing one past the end grows the sequence, within its bound.
        if (member.Kind() == MemberRef::By::POSITION && member.Number() > Length()) SetLength(member.Number());
        return Locate(member);
    default: return Locate(member);
    }
}

// Reads go through Locate, so they never create members, and they fail when the member's kind
// cannot hold T.
template <class T> T DynamicData::SlowGet(const MemberRef& m) const {
    const Slot s = Locate(m);
    const TypeKind k = s.type->Kind();
    if (!KindHolds<T>(k))
        Fail("member " + RefText(m) + " is " + KindName(k) + ", not readable as " + ValueTypeName<T>());
    // A packed element starts at element times PackedElementSize: the third int32, element 2,
    // starts at byte 8.
    const unsigned char* src = s.element == kNoElement
                                   ? s.node->ScalarBytes()
                                   : Raw::Packed(*s.node).data() + std::size_t{s.element} * PackedElementSize(k);
    if constexpr (std::is_same_v<T, bool>) {
        // Any nonzero byte reads as true.
        return *src != 0;
    } else {
        T v;
        std::memcpy(&v, src, sizeof(T));
        return v;
    }
}

// Writes go through LocateForWrite, so they may create an optional member, switch a union member
// or grow a sequence before the kind check.
template <class T> void DynamicData::Set(const MemberRef& m, T v) {
    const Slot s = LocateForWrite(m);
    const TypeKind k = s.type->Kind();
    if (!KindHolds<T>(k))
        Fail("member " + RefText(m) + " is " + KindName(k) + ", not writable as " + ValueTypeName<T>());
    unsigned char* dst = s.element == kNoElement
                             ? s.node->ScalarBytes()
                             : Raw::Packed(*s.node).data() + std::size_t{s.element} * PackedElementSize(k);
    // Booleans are stored as 0 or 1 in one byte; other values copy their host bytes.
    if constexpr (std::is_same_v<T, bool>) {
        *dst = v ? 1 : 0;
    } else {
        std::memcpy(dst, &v, sizeof(T));
    }
}

long double DynamicData::GetFloat128(const MemberRef& m) const { return Float128ToLongDouble(GetFloat128Bits(m)); }

void DynamicData::SetFloat128(const MemberRef& m, long double v) { SetFloat128Bits(m, LongDoubleToFloat128(v)); }

std::string_view DynamicData::SlowStringView(const MemberRef& m) const {
    const Slot s = Locate(m);
    if (s.type->Kind() != TypeKind::STRING) Fail("member " + RefText(m) + " is " + KindName(s.type->Kind()) + ", not a string");
    return Raw::String(*s.node);
}

std::u16string_view DynamicData::GetWStringView(const MemberRef& m) const {
    const Slot s = Locate(m);
    if (s.type->Kind() != TypeKind::WSTRING)
        Fail("member " + RefText(m) + " is " + KindName(s.type->Kind()) + ", not a wide string");
    return Raw::WString(*s.node);
}

void DynamicData::SetString(const MemberRef& m, std::string_view v) {
    const Slot s = LocateForWrite(m);
    if (s.type->Kind() != TypeKind::STRING) Fail("member " + RefText(m) + " is " + KindName(s.type->Kind()) + ", not a string");
    // A string's bound is checked against its size in bytes, and a wide string's against its count
    // of char16_t code units.
    if (v.size() > s.type->Bound())
        Fail("string of " + std::to_string(v.size()) + " bytes exceeds the bound " + std::to_string(s.type->Bound()) +
             " of member " + RefText(m));
    Raw::String(*s.node).assign(v);
}

void DynamicData::SetWString(const MemberRef& m, std::u16string_view v) {
    const Slot s = LocateForWrite(m);
    if (s.type->Kind() != TypeKind::WSTRING)
        Fail("member " + RefText(m) + " is " + KindName(s.type->Kind()) + ", not a wide string");
    if (v.size() > s.type->Bound())
        Fail("wide string of " + std::to_string(v.size()) + " code units exceeds the bound " +
             std::to_string(s.type->Bound()) + " of member " + RefText(m));
    Raw::WString(*s.node).assign(v);
}

std::uint32_t DynamicData::SlowMemberCount() const {
    switch (type_->Kind()) {
    // A structure counts every member, absent optional ones included; a union counts its selected
    // member, if it has one.
    case TypeKind::STRUCTURE: return static_cast<std::uint32_t>(type_->AllMembers().size());
    case TypeKind::UNION: return selected_ >= 0 ? 1 : 0;
    case TypeKind::ARRAY: case TypeKind::SEQUENCE: return Length();
    default: return 0;
    }
}

const DynamicType& DynamicData::SlowMemberType(const MemberRef& member) const {
    switch (type_->Kind()) {
    case TypeKind::STRUCTURE: return *Raw::Children(*this)[MemberIndex(member)].type_;
    // A union member's type comes from the type, so it is known even when that member is not
    // selected.
    case TypeKind::UNION: return *ResolveType(type_->AllMembers()[MemberIndex(member)].type.get());
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: return *ResolveType(type_->ElementType().get());
    default: Fail(std::string("a value of kind ") + KindName(type_->Kind()) + " has no members");
    }
}

bool DynamicData::MemberExists(const MemberRef& member) const {
    switch (type_->Kind()) {
    case TypeKind::STRUCTURE:
    case TypeKind::UNION: {
        std::size_t i = 0;
        // An unknown member makes MemberIndex throw, which here means false.
        try {
            i = MemberIndex(member);
        } catch (const DataError&) {
            return false;
        }
        // For a union only the selected member exists; for a structure an absent optional member
        // does not exist.
        if (type_->Kind() == TypeKind::UNION) return static_cast<int>(i) == selected_;
        return Raw::Children(*this)[i].present_;
    }
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE:
        return member.Kind() == MemberRef::By::POSITION && member.Number() >= 1 && member.Number() <= Length();
    default: return false;
    }
}

DynamicData& DynamicData::Loan(const MemberRef& member) {
    const Slot s = LocateForWrite(member);
    // Only members with nodes can be loaned; packed elements are bytes inside the collection.
    if (s.element != kNoElement) Fail("element " + RefText(member) + " of a primitive collection cannot be loaned");
    return *s.node;
}

const DynamicData& DynamicData::SlowValue(const MemberRef& member) const {
    const Slot s = Locate(member);
    if (s.element != kNoElement) Fail("element " + RefText(member) + " of a primitive collection cannot be loaned");
    return *s.node;
}

void DynamicData::SetValue(const MemberRef& member, const DynamicData& value) {
    DynamicData& node = Loan(member);
    // The node keeps pointing at the value's types without holding them, so only the member's own
    // type object will do: a same-named type from elsewhere may differ and may be freed first.
    if (node.type_ != value.type_) {
        if (SameType(node.type_, value.type_))
            Fail("member " + RefText(member) + " takes only values of its own type " + node.type_->Name() +
                 ", not of another type of that name");
        Fail("member " + RefText(member) + " is of type " + node.type_->Name() + ", not " + value.type_->Name());
    }
    // The copy constructor gives the copy its own owner_, which is dropped because the node relies
    // on the enclosing tree's owner. present_ is set because the member now holds a value.
    DynamicData copy = value;
    copy.owner_.reset();
    copy.present_ = true;
    node = std::move(copy);
}

void DynamicData::ClearMember(const MemberRef& member) {
    if (type_->Kind() == TypeKind::STRUCTURE) {
        DynamicData& node = Raw::Children(*this)[MemberIndex(member)];
        // A cleared structure member returns to its default, and an optional one becomes absent
        // again.
        const bool optional = type_->AllMembers()[MemberIndex(member)].isOptional;
        node.Init(node.type_);
        node.present_ = !optional;
        return;
    }
    // Other kinds go through Locate, so a union member must be selected and a collection element
    // must be in range.
    const Slot s = Locate(member);
    if (s.element == kNoElement) {
        s.node->Init(s.node->type_);
        return;
    }
    auto& bytes = Raw::Packed(*s.node);
    const std::size_t size = PackedElementSize(s.type->Kind());
    // A packed element is zeroed, and an enumeration element then gets the default enumerator.
    std::memset(bytes.data() + std::size_t{s.element} * size, 0, size);
    if (s.type->Kind() == TypeKind::ENUMERATION) {
        const std::int32_t v = s.type->DefaultEnumerator().value;
        std::memcpy(bytes.data() + std::size_t{s.element} * size, &v, 4);
    }
}

void DynamicData::Clear() {
    // Resets contents to the type's defaults and keeps presence.
    const bool present = present_;
    Init(type_);
    present_ = present;
}

std::int64_t DynamicData::Discriminator() const {
    if (type_->Kind() != TypeKind::UNION) Fail("only a union has a discriminator");
    std::int64_t v;
    // The discriminator is kept as the 8 bytes of an int64 at the start of scalar_.
    std::memcpy(&v, scalar_, 8);
    return v;
}

void DynamicData::SetDiscriminator(std::int64_t value) {
    if (type_->Kind() != TypeKind::UNION) Fail("only a union has a discriminator");
    const TypeKind dk = ResolveType(type_->DiscriminatorType().get())->Kind();
    if (!DiscriminatorFits(dk, value))
        Fail("discriminator value " + std::to_string(value) + " does not fit its " + KindName(dk) + " type");
    // A char given as signed is the same byte; labels and the wire hold it from 0 to 255.
    if (dk == TypeKind::CHAR8 && value < 0) value += 256;
    // A value that selects no member leaves the union with no member selected.
    Raw::SelectByDiscriminator(*this, value);
}

const MemberDescriptor* DynamicData::SelectedMember() const {
    if (type_->Kind() != TypeKind::UNION) Fail("only a union has a selected member");
    return selected_ < 0 ? nullptr : &type_->Members()[static_cast<std::size_t>(selected_)];
}

std::uint32_t DynamicData::Length() const {
    switch (type_->Kind()) {
    case TypeKind::ARRAY: return static_cast<std::uint32_t>(type_->TotalElementCount());
    case TypeKind::SEQUENCE:
        // A sequence's length is its packed byte count divided by the element size (12 bytes of
        // int32 give 3), or else its child count.
        if (const auto* bytes = std::get_if<std::vector<unsigned char>>(&store_))
            return static_cast<std::uint32_t>(bytes->size() /
                                              PackedElementSize(ResolveType(type_->ElementType().get())->Kind()));
        return static_cast<std::uint32_t>(Raw::Children(*this).size());
    default: Fail("only a collection has a length");
    }
}

void DynamicData::SetLength(std::uint32_t length) {
    if (type_->Kind() == TypeKind::ARRAY) {
        // Setting an array to its own length is accepted and does nothing; any other length fails.
        if (length != Length()) Fail("an array's length is fixed at " + std::to_string(Length()));
        return;
    }
    if (type_->Kind() != TypeKind::SEQUENCE) Fail("only a sequence changes length");
    if (length > type_->Bound())
        Fail("length " + std::to_string(length) + " exceeds the sequence bound " + std::to_string(type_->Bound()));
    const DynamicType* elem = ResolveType(type_->ElementType().get());
    if (auto* bytes = std::get_if<std::vector<unsigned char>>(&store_)) {
        const std::size_t old = bytes->size();
        bytes->resize(std::size_t{length} * PackedElementSize(elem->Kind()));
        // Only the added bytes get enumeration defaults; existing elements keep their values.
        if (bytes->size() > old) FillEnumDefault(*bytes, old, elem);
        return;
    }
    Raw::ResizeElements(*this, length);
}

template <class T> void DynamicData::GetValues(std::vector<T>& out) const {
    if (type_->Kind() != TypeKind::ARRAY && type_->Kind() != TypeKind::SEQUENCE) Fail("bulk reads need a collection");
    const TypeKind k = ResolveType(type_->ElementType().get())->Kind();
    if (!AcceptsBulk<T>(k)) Fail(std::string("elements are ") + KindName(k) + ", not readable as " + ValueTypeName<T>());
    const auto& bytes = Raw::Packed(*this);
    // n is the packed byte count divided by the element size; for octet reads of booleans both
    // sizes are one byte, so the memcpy copies one byte per element.
    const std::size_t n = bytes.size() / PackedElementSize(k);
    out.resize(n);
    if constexpr (std::is_same_v<T, bool>) {
        for (std::size_t i = 0; i < n; ++i) out[i] = bytes[i] != 0;
    } else if (n != 0) {
        std::memcpy(out.data(), bytes.data(), n * sizeof(T));
    }
}

template <class T> void DynamicData::SetValues(std::span<const T> values) {
    if (type_->Kind() != TypeKind::ARRAY && type_->Kind() != TypeKind::SEQUENCE) Fail("bulk writes need a collection");
    const TypeKind k = ResolveType(type_->ElementType().get())->Kind();
    if (!AcceptsBulk<T>(k)) Fail(std::string("elements are ") + KindName(k) + ", not writable as " + ValueTypeName<T>());
    // SetLength fails past the sequence bound; a count beyond the uint32 range is capped first and
    // then caught by the size check.
    SetLength(static_cast<std::uint32_t>(std::min<std::size_t>(values.size(), std::numeric_limits<std::uint32_t>::max())));
    if (Length() != values.size()) Fail("cannot hold " + std::to_string(values.size()) + " elements");
    auto& bytes = Raw::Packed(*this);
    if constexpr (std::is_same_v<T, bool>) {
        for (std::size_t i = 0; i < values.size(); ++i) bytes[i] = values[i] ? 1 : 0;
    } else if (k == TypeKind::BOOLEAN) {
        for (std::size_t i = 0; i < values.size(); ++i) bytes[i] = values[i] != 0 ? 1 : 0;
    } else if (!values.empty()) {
        std::memcpy(bytes.data(), values.data(), values.size() * sizeof(T));
    }
}

// Explicit instantiations of the typed accessors for each supported value type.
#define VT_BULK(T)                                                      \
    template T DynamicData::SlowGet<T>(const MemberRef&) const;         \
    template void DynamicData::Set<T>(const MemberRef&, T);             \
    template void DynamicData::GetValues<T>(std::vector<T>&) const;     \
    template void DynamicData::SetValues<T>(std::span<const T>);
VT_BULK(bool)
VT_BULK(std::uint8_t)
VT_BULK(char)
VT_BULK(std::int16_t)
VT_BULK(std::uint16_t)
VT_BULK(char16_t)
VT_BULK(std::int32_t)
VT_BULK(std::uint32_t)
VT_BULK(std::int64_t)
VT_BULK(std::uint64_t)
VT_BULK(float)
VT_BULK(double)
#undef VT_BULK
template Float128Bits DynamicData::SlowGet<Float128Bits>(const MemberRef&) const;
template void DynamicData::Set<Float128Bits>(const MemberRef&, Float128Bits);

bool DynamicData::operator==(const DynamicData& other) const {
    // Two absent values are equal whatever they hold; present ones compare the selection, the
    // scalar bytes and store_, which compares children recursively.
    if (!SameType(type_, other.type_) || present_ != other.present_) return false;
    if (!present_) return true;
    return selected_ == other.selected_ && std::memcmp(scalar_, other.scalar_, sizeof scalar_) == 0 &&
           store_ == other.store_;
}

DynamicData* DynamicData::Raw::SelectByDiscriminator(DynamicData& d, std::int64_t value) {
    // The value is stored even when it selects no member.
    std::memcpy(d.scalar_, &value, 8);
    const MemberDescriptor* m = d.type_->SelectMember(value);
    auto& children = Children(d);
    if (m == nullptr) {
        d.selected_ = -1;
        children.clear();
        return nullptr;
    }
    // The index is the member's position in Members(), found by pointer difference.
    const int index = static_cast<int>(m - d.type_->Members().data());
    // The same member keeps its current value; a different member replaces the child with a
    // default one.
    if (index == d.selected_ && children.size() == 1) return &children.front();
    d.selected_ = static_cast<std::int32_t>(index);
    children.clear();
    children.push_back(DynamicData(m->type.get(), nullptr));
    return &children.front();
}

void DynamicData::Raw::ResizeElements(DynamicData& d, std::uint32_t n) {
    auto& children = Children(d);
    // Shrinking drops trailing elements; growing appends default ones.
    if (n <= children.size()) {
        children.erase(children.begin() + n, children.end());
        return;
    }
    const DynamicType* elem = ResolveType(d.type_->ElementType().get());
    children.reserve(n);
    while (children.size() < n) children.push_back(DynamicData(elem, nullptr));
}

}  // namespace mw
