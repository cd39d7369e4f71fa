/*
 * Builds and looks up the "::"-joined full names of definitions inside nested modules.
 */
#include "middleware/xml/ScopedNames.h"

namespace mw {

std::string Qualify(const ModuleScope& scope, std::string_view name) {
    std::string full;
    for (const auto& module : scope) full += module + "::";
    full += name;
    return full;
}

std::vector<std::string> LookupCandidates(std::string_view reference, const ModuleScope& scope) {
    if (reference.starts_with("::")) return {std::string(reference.substr(2))};
    std::vector<std::string> candidates;
    // Counting down with depth-- > 0 visits scope.size() down to 0 without unsigned wrap; each
    // pass qualifies the reference with the first depth modules, so the empty prefix gives the
    // bare name last.
    for (std::size_t depth = scope.size() + 1; depth-- > 0;)
        candidates.push_back(
            Qualify(ModuleScope(scope.begin(), scope.begin() + static_cast<std::ptrdiff_t>(depth)), reference));
    return candidates;
}

}  // namespace mw
