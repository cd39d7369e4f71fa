/*
 * Builds the documentation of a member whose type is a named type from two records. Flags and the
 * type name come from the member alone and the type kind from the named type alone. Each text
 * field is the member's own unless that is empty.
 */
#include "config/MemberMetadataMerge.h"

namespace {

const std::string& OwnOr(const std::string& own, const std::string& referenced) {
    return own.empty() ? referenced : own;
}

}  // namespace

MemberMetadata MergeMemberMetadata(const MemberMetadata& own, const MemberMetadata& referenced) {
    MemberMetadata merged;
    merged.nonBasicTypeName = own.nonBasicTypeName;
    merged.isOptional = own.isOptional;
    merged.isLeaf = own.isLeaf;
    merged.typeKind = referenced.typeKind;
    // When both comments are present they are joined own first, e.g. "speed" and "limit" give
    // "speed ; limit"; otherwise the non-empty one is used, or empty.
    merged.userComment = !own.userComment.empty() && !referenced.userComment.empty()
                             ? own.userComment + " ; " + referenced.userComment
                             : OwnOr(own.userComment, referenced.userComment);
    merged.min = OwnOr(own.min, referenced.min);
    merged.max = OwnOr(own.max, referenced.max);
    merged.unit = OwnOr(own.unit, referenced.unit);
    merged.defaultValue = OwnOr(own.defaultValue, referenced.defaultValue);
    return merged;
}
