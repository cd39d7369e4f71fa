#pragma once

// Fills one dynamic-data sample of a writer's type from a caller's input: a JSON document whose fields
// lie under "SampleData", taken either from JSON text or from a flat field map (every value a text).
// The walk follows the type's column list with a cursor, reads each member's value by its field path,
// converts it with the typed text parsers and the checks of the member's kind, and stores it; members
// without a value keep the defaults of the cleared sample. All the work happens in the constructor:
// a constructed injector has filled the sample, a failed one raises the first failure.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

    // Fills a structure, union, array or sequence whose columns start at the cursor. value is the input
    // at path (nullptr when the input has none); path is empty for the sample itself.
    void InjectRecursive(mw::DynamicData& data, const std::string& path, const Json* value);

    std::size_t cursor = 1;
    const ColumnList& columns;
    std::shared_ptr<InternalEngineConfiguration> configuration;
    bool validateUnusedFields;
    // The input flattened to JSON-pointer keys; each key leaves when its value is consumed.
    Json unused = Json::object();
    Json input;
    bool fromMap;
};
