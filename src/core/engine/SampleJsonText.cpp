#include "core/engine/SampleJsonText.h"

#include <nlohmann/json.hpp>

#include "dissection/OutputBuffers.h"
#include "dissection/SampleRecords.h"

const std::string& DeliveryJsonText(const DDSSample& sample, Velorin::JsonFieldsOrderingFormat ordering) {
    // The delivery is the only writer of the sample's text: the sample is not shared before it is delivered.
    const Outputter& outputter = sample.outputter;
    std::string& text = outputter.deliveryText;
    const int wanted = static_cast<int>(ordering);
    if (outputter.deliveryTextOrdering == wanted) return text;
    if (text.capacity() == 0) text = OutputBuffers::TakeText(outputter.document.TextSizeBound());
    text.clear();
    if (ordering == Velorin::JsonFieldsOrderingFormat::TYPE_BASED_ORDERING) {
        outputter.AppendDocumentText(text);
    } else {
        // nlohmann::json keeps object members in a std::map, which orders keys byte-wise.
        const nlohmann::json sorted = outputter.Document();
        text = sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    outputter.deliveryTextOrdering = wanted;
    return text;
}

std::string StrictJsonText(const DDSSample& sample) { return sample.outputter.StrictDocumentText(); }
