#pragma once

// Fills one dynamic-data sample of a writer's type from a caller's input: a JSON document whose fields
// lie under "SampleData", taken either from JSON text or from a flat field map (every value a text).
// The walk follows the type's column list with a cursor, reads each member's value by its field path,
// converts it with the typed text parsers and the checks of the member's kind, and stores it; members
// without a value keep the defaults of the cleared sample. All the work happens in the constructor:
// a constructed injector has filled the sample, a failed one raises the first failure.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dissection/Column.h"
#include "middleware/data/DynamicData.h"

class InternalEngineConfiguration;

class DynamicDataInjector {
public:
    // sample: a cleared sample of the columns' type, filled in place. validateUnusedFields: every field
    // of the input must be consumed. fromMap: the input came from a field map.
    DynamicDataInjector(mw::DynamicData& sample, nlohmann::json input, const ColumnList& columns,
                        std::shared_ptr<InternalEngineConfiguration> configuration, bool validateUnusedFields,
                        bool fromMap);
    DynamicDataInjector(const DynamicDataInjector&) = delete;
    DynamicDataInjector& operator=(const DynamicDataInjector&) = delete;
    ~DynamicDataInjector() = default;

private:
    using Json = nlohmann::json;

    // One element of a collection's input: its value (nullptr when the input has a gap there), its
    // field path and its row-major position in the collection.
    struct Element {
        const Json* value;
        std::string path;
        std::size_t position;
    };

    // Fills a structure, union, array or sequence whose columns start at the cursor. value is the input
    // at path, nullptr when the input holds nothing there.
    void InjectRecursive(mw::DynamicData& data, const std::string& path, const Json* value);
    void InjectStructure(mw::DynamicData& data, const std::string& path, const Json* value);
    void InjectStructureMember(mw::DynamicData& data, std::uint32_t position, const Column& column,
                               const std::string& path, const Json* value);
    void InjectUnion(mw::DynamicData& data, const std::string& path, const Json* value);
    void InjectCollection(mw::DynamicData& data, const std::string& path, const Json* value);
    std::vector<Element> CollectionElements(const mw::DynamicData& data, const std::string& path, const Json& value) const;
    void InjectCollectionElement(mw::DynamicData& collection, const Element& element, mw::TypeKind elementKind,
                                 const Column& header);

    // Stores one primitive, enumeration, string or wide-string member and consumes its column.
    void InjectSimpleMember(mw::DynamicData& data, const mw::MemberRef& member, const Column& column,
                            mw::TypeKind kind, const std::string& text, const std::string& path);
    // Stores one element (position from 1) of a primitive, enumeration or string collection; the cursor stays.
    void InjectSimpleTypeCollectionElement(mw::DynamicData& data, std::uint32_t elementId, mw::TypeKind kind,
                                           const std::string& text, const std::string& name, const Column& column);
    // A whole sequence of numbers given as a JSON array, stored at once.
    void InjectPrimitiveTypeSequenceElement(mw::DynamicData& data, const mw::MemberRef& member,
                                            mw::TypeKind elementKind, const std::string& path, const Column& column,
                                            const Json* value);
    template <class T>
    void StoreNumberSequence(mw::DynamicData& data, const mw::MemberRef& member, mw::TypeKind elementKind,
                             const Json& value, const std::string& path, const Column& column);

    // Cursor.
    const Column& At(std::size_t index) const;
    const Column& LastConsumedColumn() const { return At(cursor - 1); }
    bool AtEnd() const { return cursor >= columns.size(); }
    // Moves the cursor past every column deeper than level.
    void SkipDeeperColumns(std::int32_t level);
    // Moves the cursor past the member whose column is at the cursor, nested columns included.
    void SkipMemberColumns();
    // Moves the cursor past the header columns of the base structures of the structure just consumed.
    void SkipBaseHeaders();

    // The input's key of a field path leaves the unused set.
    void Consume(const std::string& path);

    std::size_t cursor = 1;
    const ColumnList& columns;
    std::shared_ptr<InternalEngineConfiguration> configuration;
    bool validateUnusedFields;
    // The input flattened to JSON-pointer keys; each key leaves when its value is consumed.
    Json unused = Json::object();
    Json input;
    bool fromMap;
};

// The value checks of injection, each failing with the text the caller sees.
namespace injection {

// The text to store in a string or wide-string column: refused when longer than the bound (a string
// counted in UTF-8 bytes, a wide string in UTF-16 code units).
std::string CheckStringLength(const std::string& text, const Column& column);
// The value of an enumeration given as "2", "NAME(2)" or empty (the enumeration's default).
std::int32_t ParseEnumValue(const std::string& text, const Column& column);
// An empty text is allowed only for characters and strings.
void CheckNonEmptyInput(const std::string& text, const std::string& name, mw::TypeKind kind);

}  // namespace injection
