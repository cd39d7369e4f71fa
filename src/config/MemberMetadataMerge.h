#pragma once

#include "dissection/Column.h"

// The documentation of a member whose type is a named type: the member's own flags and texts, completed
// by the named type's (own bounds, unit and default win; both comments are kept, own first).
MemberMetadata MergeMemberMetadata(const MemberMetadata& own, const MemberMetadata& referenced);
