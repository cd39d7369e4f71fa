#include "active/injection/DynamicDataInjector.h"

#include <utility>

DynamicDataInjector::DynamicDataInjector(mw::DynamicData& sample, nlohmann::json in, const ColumnList& typeColumns,
                                         std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                                         bool validateUnused, bool inputFromMap)
    : columns(typeColumns),
      configuration(std::move(engineConfiguration)),
      validateUnusedFields(validateUnused),
      input(std::move(in)),
      fromMap(inputFromMap) {
    InjectRecursive(sample, {}, nullptr);
}

void DynamicDataInjector::InjectRecursive(mw::DynamicData&, const std::string&, const Json*) {}
