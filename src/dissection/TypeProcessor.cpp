/*
 * Builds a TypeProcessor by dissecting its dynamic type into a column list. It then gives each
 * column its long member name and JSON key, fills the name-to-kind and name-to-size maps, and
 * totals the sample size. InitConstantTypeProcessors builds the three built-in metadata processors
 * into a configuration. Only after all three exist does it add their sizes to the configuration's
 * constantMetadataSize, which every processor built later adds to its own total.
 */
#include "dissection/TypeProcessor.h"

#include <stdexcept>

#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/DynamicTypeDissector.h"
#include "dissection/JsonTextWriter.h"
#include "dissection/SizeArithmetic.h"
#include "dissection/TypeFilesMetadata.h"

namespace {

constexpr const char* kWhere = "TypeProcessor::TypeProcessor";

// A null configuration gives no documentation. The constructor then rejects it anyway.
const TypeFilesMetadata* MetadataOf(const std::shared_ptr<InternalEngineConfiguration>& configuration) {
    return configuration ? TypeFilesMetadataOf(*configuration) : nullptr;
}

}  // namespace

TypeProcessor::TypeProcessor(std::string name, mw::DynamicTypePtr type,
                             const std::shared_ptr<InternalEngineConfiguration>& configuration)
    : TypeProcessor(std::move(name), std::move(type), configuration, MetadataOf(configuration)) {}

// The null checks and the dissection share one try, so every failure is logged with the type name
// and then rethrown unchanged. The dissector fills a local list, and columns is assigned only
// after every column has been processed.
TypeProcessor::TypeProcessor(std::string name, mw::DynamicTypePtr type,
                             const std::shared_ptr<InternalEngineConfiguration>& configuration,
                             const TypeFilesMetadata* metadata)
    : typeName(std::move(name)), dynamicType(std::move(type)) {
    VT_LOG(Velorin::debug, std::string(kWhere) + " for TypeName " + typeName);
    auto list = std::make_shared<ColumnList>();
    try {
        if (!dynamicType) throw std::runtime_error("DT " + typeName + " is null. Cannot process type");
        if (!configuration) throw std::invalid_argument("no engine configuration for type " + typeName);
        DynamicTypeDissector::DissectDynamicType(dynamicType, *list, *configuration, metadata);
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error,
               std::string(kWhere) + " Error dissecting dynamic type = " + typeName + ". Error = " + e.what());
        throw;
    }
    std::int64_t total = 0;
    for (const auto& column : *list) {
        BuildLongMemberName(*column);
        column->jsonKey = JsonMemberKey(column->name);
        // For a duplicated long member name, the first column's kind and size are kept and later
        // ones are only traced. The total below still counts every column, duplicates included.
        if (!longMemberNameToTypeMap.emplace(column->longMemberName, column->typeKind).second)
            VT_LOG(Velorin::trace, std::string(kWhere) + "  " + column->longMemberName + " / " + column->name +
                                       " already in longMemberNameToTypeMap");
        if (!longMemberNameToSizeMap.emplace(column->longMemberName, column->networkByteSize).second)
            VT_LOG(Velorin::trace, std::string(kWhere) + "  " + column->longMemberName + " / " + column->name +
                                       " already in longMemberNameToSizeMap");
        total += column->networkByteSize;
    }
    // Adds whatever metadata size the configuration holds at this moment. For example, network
    // sizes 4 and 8 with constantMetadataSize 100 give totalSize 112.
    total += configuration->constantMetadataSize;
    totalSize = SaturateSize(total);
    columns = std::move(list);
}

// Needs an exact key match. A missing name logs an error and returns 0, the same result as a
// zero-size column.
std::int32_t TypeProcessor::GetTypeSizeByLongMemberName(const std::string& longMemberName) const {
    auto it = longMemberNameToSizeMap.find(longMemberName);
    if (it != longMemberNameToSizeMap.end()) return it->second;
    VT_LOG(Velorin::error, "TypeProcessor::GetTypeSizeByLongMemberName The member :" + longMemberName +
                               "Under type: " + typeName + " wasn't found");
    return 0;
}

void InitConstantTypeProcessors(const std::shared_ptr<InternalEngineConfiguration>& self,
                                const DynamicTypeLookup& getDynamicType) {
    VT_LOG(Velorin::debug, "InternalEngineConfiguration::InitConstantTypeProcessors");
    // The pointers to members let one loop build each processor straight into its configuration
    // field.
    const std::pair<const char*, std::shared_ptr<TypeProcessor> InternalEngineConfiguration::*> targets[] = {
        {"SampleInfoStruct", &InternalEngineConfiguration::sampleInfoTypeProcessor},
        {"CommonMetadataStruct", &InternalEngineConfiguration::commonMetadataTypeProcessor},
        {"PassiveMetadataStruct", &InternalEngineConfiguration::passiveMetadataTypeProcessor},
    };
    for (const auto& [name, field] : targets) {
        // Each processor is built with self, so it adds the constantMetadataSize that holds while
        // it is built.
        try {
            (*self).*field = std::make_shared<TypeProcessor>(name, getDynamicType(name), self);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("Error dissecting dynamic type = ") + name + ". Error = " + e.what());
        }
    }
    // Sizes are added only after all three builds succeed. A failed build throws first and leaves
    // constantMetadataSize unchanged. Each int32 totalSize is cast to uint32 before it is added.
    for (const auto& [name, field] : targets)
        self->constantMetadataSize += static_cast<std::uint32_t>(((*self).*field)->totalSize);
}
