/*
 * Decides whether two dynamic types are the same definition by comparing kind and name first, then
 * the details that matter for that kind, and recursing into element, aliased, base, discriminator
 * and member types. Member lists and enumerator lists are compared position by position, so the
 * same members declared in a different order count as different. Two null pointers are equal, and
 * a null against a non-null type is not.
 */
#include "middleware/xml/TypeEquality.h"

namespace mw {

namespace {

bool SameMember(const MemberDescriptor& a, const MemberDescriptor& b) {
    return a.name == b.name && a.id == b.id && a.isKey == b.isKey && a.isOptional == b.isOptional &&
           a.isMustUnderstand == b.isMustUnderstand && a.labels == b.labels && a.isDefaultLabel == b.isDefaultLabel &&
           SameType(a.type, b.type);
}

bool SameMembers(const std::vector<MemberDescriptor>& a, const std::vector<MemberDescriptor>& b) {
    // A size mismatch returns early, so the loop can index b with i safely.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameMember(a[i], b[i])) return false;
    return true;
}

bool SameEnumerators(const DynamicType& a, const DynamicType& b) {
    const auto& ea = a.Enumerators();
    const auto& eb = b.Enumerators();
    if (ea.size() != eb.size() || a.BitBound() != b.BitBound()) return false;
    for (std::size_t i = 0; i < ea.size(); ++i)
        if (ea[i].name != eb[i].name || ea[i].value != eb[i].value) return false;
    // The default enumerator is compared by name only.
    return a.DefaultEnumerator().name == b.DefaultEnumerator().name;
}

}  // namespace

bool SameType(const DynamicTypePtr& a, const DynamicTypePtr& b) {
    // Identical pointers, including two nulls, are equal without looking further.
    if (a == b) return true;
    if (!a || !b || a->Kind() != b->Kind() || a->Name() != b->Name()) return false;
    switch (a->Kind()) {
        case TypeKind::STRING:
        case TypeKind::WSTRING:
            return a->Bound() == b->Bound();
        case TypeKind::SEQUENCE:
            return a->Bound() == b->Bound() && SameType(a->ElementType(), b->ElementType());
        case TypeKind::ARRAY:
            // Dimensions are compared as whole ordered vectors, so {2,3} and {3,2} differ.
            return a->Dimensions() == b->Dimensions() && SameType(a->ElementType(), b->ElementType());
        case TypeKind::ALIAS:
            return SameType(a->AliasedType(), b->AliasedType());
        case TypeKind::ENUMERATION:
            return SameEnumerators(*a, *b);
        case TypeKind::STRUCTURE:
            // Extensibility and base type must both match before members are checked, so a struct
            // that differs only in its base type is different.
            return a->GetExtensibility() == b->GetExtensibility() && SameType(a->BaseType(), b->BaseType()) &&
                   SameMembers(a->Members(), b->Members());
        case TypeKind::UNION:
            return a->GetExtensibility() == b->GetExtensibility() &&
                   SameType(a->DiscriminatorType(), b->DiscriminatorType()) && SameMembers(a->Members(), b->Members());
        default:
            return true;  // primitives: kind and name say it all
    }
}

}  // namespace mw
