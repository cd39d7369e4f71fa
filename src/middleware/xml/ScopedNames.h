#pragma once

// "::"-scoped names of DDS-XML type files.

#include <string>
#include <string_view>
#include <vector>

namespace mw {

using ModuleScope = std::vector<std::string>;

// The fully scoped name of a definition named `name` inside `scope` ("A::B::name").
std::string Qualify(const ModuleScope& scope, std::string_view name);

// The full names a reference may denote, in the order they are tried: an absolute reference
// ("::A::T") denotes "A::T" only; a relative one is looked up from the innermost enclosing module
// outward ("A::B::T", "A::T", "T" for T inside A::B).
std::vector<std::string> LookupCandidates(std::string_view reference, const ModuleScope& scope);

}  // namespace mw
