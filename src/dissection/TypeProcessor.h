#pragma once

// Everything the engine knows about one data type once it is flattened: its dynamic type, the
// ordered column list, lookups by long member name and the byte size of one sample. Built once per
// type, read-only afterwards.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dissection/Column.h"
#include "middleware/types/DynamicType.h"

class InternalEngineConfiguration;
class TypeFilesMetadata;

class TypeProcessor {
public:
    // Documentation comes from the configuration's loaded type files.
    TypeProcessor(std::string typeName, mw::DynamicTypePtr dynamicType,
                  const std::shared_ptr<InternalEngineConfiguration>& configuration);
    TypeProcessor(std::string typeName, mw::DynamicTypePtr dynamicType,
                  const std::shared_ptr<InternalEngineConfiguration>& configuration, const TypeFilesMetadata* metadata);
    TypeProcessor(const TypeProcessor&) = delete;
    TypeProcessor& operator=(const TypeProcessor&) = delete;
    ~TypeProcessor() = default;

    // The stored size of the column of that exact long member name (union markers kept); 0 when absent.
    std::int32_t GetTypeSizeByLongMemberName(const std::string& longMemberName) const;

    const std::string typeName;
    const mw::DynamicTypePtr dynamicType;
    // Sum of every column's network size plus the configuration's metadata size, saturated at 2^31-1.
    std::int32_t totalSize = 0;
    std::map<std::string, std::int32_t> longMemberNameToTypeMap;
    std::map<std::string, std::int32_t> longMemberNameToSizeMap;
    SharedColumnList columns;
};

// Looks a type up by name and fails when it is unknown.
using DynamicTypeLookup = std::function<mw::DynamicTypePtr(const std::string& typeName)>;

// Builds the processors of the built-in metadata types "SampleInfoStruct", "CommonMetadataStruct" and
// "PassiveMetadataStruct" into the configuration and adds their sizes to its constantMetadataSize.
void InitConstantTypeProcessors(const std::shared_ptr<InternalEngineConfiguration>& self,
                                const DynamicTypeLookup& getDynamicType);
