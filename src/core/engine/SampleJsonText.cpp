#include "core/engine/SampleJsonText.h"

#include <nlohmann/json.hpp>

#include "dissection/SampleRecords.h"

namespace {

constexpr int kCompact = -1;

}  // namespace

std::string DeliveryJsonText(const DDSSample& sample, Velorin::JsonFieldsOrderingFormat ordering) {
    const auto& document = sample.outputter.sampleJson;
    if (ordering == Velorin::JsonFieldsOrderingFormat::TYPE_BASED_ORDERING) {
        return document.dump(kCompact, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    // nlohmann::json keeps object members in a std::map, which orders keys byte-wise.
    const nlohmann::json sorted = document;
    return sorted.dump(kCompact, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string StrictJsonText(const DDSSample& sample) {
    return sample.outputter.sampleJson.dump(kCompact, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}
