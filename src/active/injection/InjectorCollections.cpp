// Arrays and sequences, element by element. A sequence's element columns appear once and serve every
// element; an array's repeat per element, so the cursor moves on from one element to the next.

#include <stdexcept>

#include "active/injection/DynamicDataInjector.h"
#include "active/injection/InjectionSupport.h"
#include "core/convert/JsonConversions.h"

using mw::DynamicData;
using mw::TypeKind;

namespace {

// Takes a one-based position, so callers pass the index plus one.
[[noreturn]] void RefusePosition(const std::string& name, std::size_t oneBased, std::uint32_t bound) {
    throw std::runtime_error("User provided a higher seuqence relative to the sequence maximum size. FieldName " + name +
                             " .User provided sequence index: " + std::to_string(oneBased) +
                             " .Sequence max size: " + std::to_string(bound));
}

[[noreturn]] void RefuseNonArray(const nlohmann::json& value, const std::string& path) {
    throw std::runtime_error("Expected array for field '" + path + "', got " + value.type_name() + ": " + value.dump());
}

// An innermost item that is itself an array is accepted only when the element type is an array or
// a sequence.
bool IsCollectionKind(TypeKind kind) { return kind == TypeKind::ARRAY || kind == TypeKind::SEQUENCE; }

// Rows of a multi-dimensional array: each innermost value at its row-major position, whose every
// index must lie inside its dimension.
struct RowFlattener {
    // All three fields are references, so the flattener must not outlive the type and column they
    // come from.
    const std::vector<std::uint32_t>& dimensions;
    TypeKind elementKind;
    const std::string& name;

    // Recurses one dimension per level and checks each index against its dimension before folding
    // it in row-major order. With dimensions {2,3}, item [1][2] gets position 1 at the first level
    // and 1*3+2 = 5 at the second. Rows may be shorter than their dimension, so positions can skip
    // numbers. Each Element points into row, which must outlive out.
    template <class Element>
    void Flatten(const nlohmann::json& row, const std::string& path, std::size_t dimension, std::size_t base,
                 std::vector<Element>& out) const {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const nlohmann::json& item = row[i];
            const std::string itemPath = path + "[" + std::to_string(i) + "]";
            if (i >= dimensions[dimension]) RefusePosition(name, i + 1, dimensions[dimension]);
            const std::size_t position = base * dimensions[dimension] + i;
            if (dimension + 1 < dimensions.size()) {
                if (!item.is_array()) RefuseNonArray(item, itemPath);
                Flatten(item, itemPath, dimension + 1, position, out);
            } else {
                if (item.is_array() && !IsCollectionKind(elementKind))
                    throw std::runtime_error("Cannot process a 3 dimentional array (only 2d is supported). Field -  '" +
                                             itemPath);
                out.push_back(Element{&item, itemPath, position});
            }
        }
    }
};

}  // namespace

// Row form is chosen only for a multi-dimensional array whose value is a non-empty array that
// starts with an array. In flat form an object covers as many positions as it has members, and a
// position with no key of that number gets a null pointer, which InjectCollection refuses as null.
std::vector<DynamicDataInjector::Element> DynamicDataInjector::CollectionElements(const DynamicData& data,
                                                                                  const std::string& path,
                                                                                  const Json& value) const {
    std::vector<Element> elements;
    const mw::DynamicType& type = data.Type();
    const bool rows = type.Kind() == TypeKind::ARRAY && type.Dimensions().size() > 1 && value.is_array() &&
                      !value.empty() && value.front().is_array();
    if (rows) {
        const TypeKind elementKind = mw::ResolveType(type.ElementType().get())->Kind();
        RowFlattener{type.Dimensions(), elementKind, LastConsumedColumn().longMemberName}.Flatten(value, path, 0, 0,
                                                                                                 elements);
        return elements;
    }
    // One dimension, or an N-dimensional array given flat in row-major order.
    elements.reserve(value.size());
    for (std::size_t k = 0; k < value.size(); ++k)
        elements.push_back(Element{injection::Position(&value, k), path + "[" + std::to_string(k) + "]", k});
    return elements;
}

// Expects the cursor just past the collection's own column and leaves it past all of the
// collection's columns. A missing value stores and consumes nothing, while an empty value is
// consumed so that it counts as used.
void DynamicDataInjector::InjectCollection(DynamicData& data, const std::string& path, const Json* value) {
    const Column& header = LastConsumedColumn();
    const std::int32_t level = header.level;
    if (value == nullptr) {
        SkipDeeperColumns(level);
        return;
    }
    if (injection::IsEmptyValue(*value)) {
        Consume(path);
        SkipDeeperColumns(level);
        return;
    }
    if (!value->is_structured()) RefuseNonArray(*value, path);

    const bool sequence = data.Kind() == TypeKind::SEQUENCE;
    const TypeKind elementKind = mw::ResolveType(data.Type().ElementType().get())->Kind();
    const std::size_t origin = cursor;
    // Arrays of complex elements: the position whose columns start at the cursor.
    std::size_t columnsOf = 0;
    for (const Element& element : CollectionElements(data, path, *value)) {
        if (element.value == nullptr || element.value->is_null())
            throw std::runtime_error("Value of field '" + element.path + " cannot be null");
        if (!header.isUnbounded) {
            const auto bound = static_cast<std::uint32_t>(ValueOf(header.length));
            // Positions are zero-based, while the bound and element ids are one-based, so position
            // 0 becomes id 1.
            if (element.position + 1 > bound) RefusePosition(header.longMemberName, element.position + 1, bound);
        }
        const auto id = static_cast<std::uint32_t>(element.position + 1);
        // All simple elements use the one element column at the cursor without advancing it. The
        // final SkipDeeperColumns moves past it.
        if (injection::IsSimpleKind(elementKind)) {
            InjectSimpleTypeCollectionElement(data, id, elementKind, JsonScalarToString(*element.value, element.path),
                                              header.longMemberName, At(cursor));
            Consume(element.path);
            continue;
        }
        // A sequence's element columns are read again for every element. An array's columns are
        // laid out per position, so the columns of positions not given are skipped: rows [[x],[y]]
        // of a {2,3} array give positions 0 and 3, which skips the columns of 1 and 2.
        if (sequence) {
            cursor = origin;
        } else {
            for (; columnsOf < element.position; ++columnsOf) SkipMemberColumns();
        }
        // Steps over the element's own column before recursing, then skips its deeper columns
        // whatever the recursion consumed.
        const std::int32_t elementLevel = At(cursor).level;
        ++cursor;
        InjectRecursive(data.Loan(mw::AtPosition(id)), element.path, element.value);
        SkipDeeperColumns(elementLevel);
        columnsOf = element.position + 1;
        if (injection::IsEmptyValue(*element.value)) Consume(element.path);
    }
    SkipDeeperColumns(level);
}
