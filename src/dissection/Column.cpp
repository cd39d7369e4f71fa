#include "dissection/Column.h"

#include <cctype>

namespace {

// Removes every "{_d=<digits>}": markers of one non-negative label, which MAP keys do not show.
std::string WithoutSingleLabelMarkers(const std::string& name) {
    static constexpr std::string_view kOpen = "{_d=";
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        if (name.compare(i, kOpen.size(), kOpen) == 0) {
            std::size_t j = i + kOpen.size();
            while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) ++j;
            if (j > i + kOpen.size() && j < name.size() && name[j] == '}') {
                i = j + 1;
                continue;
            }
        }
        out += name[i++];
    }
    return out;
}

}  // namespace

void BuildLongMemberName(Column& column) {
    std::string name;
    for (const auto& item : column.nestedName) {
        // An index item glues to the item before it: "arr[3]", not "arr.[3]".
        if (!item.empty() && item.front() == '[' && !name.empty()) name.pop_back();
        name += item;
        name += '.';
    }
    if (!name.empty()) name.pop_back();
    column.plainLongMemberName = WithoutSingleLabelMarkers(name);
    column.longMemberName = std::move(name);
}
