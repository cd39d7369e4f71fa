#pragma once

// The type walk: flattens a dynamic type, depth first, into the ordered column list that the data
// walk, introspection and injection read.

#include <memory>

#include "dissection/Column.h"
#include "middleware/types/DynamicType.h"

class InternalEngineConfiguration;
class TypeFilesMetadata;

class DynamicTypeDissector {
public:
    // Containers (structures, unions, arrays, sequences, aliases) nested deeper than this are refused.
    static constexpr int kMaxDepth = mw::kMaxTypeSteps;

    // Appends the columns of the type; the first appended is the type's own header. metadata may be null.
    static void DissectDynamicType(const mw::DynamicTypePtr& type, ColumnList& columns,
                                   const InternalEngineConfiguration& configuration,
                                   const TypeFilesMetadata* metadata);

private:
    struct Walk;
};
