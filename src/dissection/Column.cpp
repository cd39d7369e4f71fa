/*
 * Builds a column's full member names, moves over a type's column list by nesting level, and fills
 * the "[i]" placeholders of a path with the current indexes.
 */
#include "dissection/Column.h"

#include <cctype>
#include <charconv>
#include <stdexcept>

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
            // A marker needs at least one digit and a closing brace: "u.{_d=1}x" becomes "u.x",
            // while "{_d=}" and "{_d=-1}" stay.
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
    // Example: items "arr", "[3]" and "x" give "arr[3].x"; an empty item list gives empty names.
    if (!name.empty()) name.pop_back();
    column.plainLongMemberName = WithoutSingleLabelMarkers(name);
    column.longMemberName = std::move(name);
}

const Column& ColumnAtIndex(const ColumnList& columns, std::uint32_t index) {
    if (index >= columns.size())
        throw std::out_of_range("column index " + std::to_string(index) + " out of range (" +
                                std::to_string(columns.size()) + " columns)");
    return *columns[index];
}

std::uint32_t SkipDeeperColumns(const ColumnList& columns, std::uint32_t index, std::uint32_t level) {
    while (index < columns.size() && static_cast<std::uint32_t>(columns[index]->level) > level) ++index;
    return index;
}

std::uint32_t SkipColumnSubtree(const ColumnList& columns, std::uint32_t index) {
    if (index >= columns.size()) return index;
    const Column* column = columns[index].get();
    const auto level = static_cast<std::uint32_t>(column->level);
    ++index;
    // A derived structure's base headers follow its own header at the same level.
    while (column->baseType && index < columns.size()) column = columns[index++].get();
    return SkipDeeperColumns(columns, index, level);
}

// Example: "a[i].b[i]" with indexes 2 and 5 gives "a[2].b[5]"; indexes beyond the placeholders are
// ignored.
void AppendResolvedPath(std::string& out, const std::string& pathTemplate, const std::vector<std::int32_t>& indexes) {
    std::size_t from = 0;
    for (const std::int32_t index : indexes) {
        const std::size_t at = pathTemplate.find("[i]", from);
        if (at == std::string::npos) break;
        out.append(pathTemplate, from, at - from);
        // Sixteen chars hold any int32 in decimal with its sign.
        char buffer[16];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, index);
        out += '[';
        out.append(buffer, r.ptr);
        out += ']';
        from = at + 3;
    }
    out.append(pathTemplate, from, std::string::npos);
}
