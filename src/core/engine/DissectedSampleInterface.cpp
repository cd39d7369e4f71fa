/*
 * Reads one queued sample through the interface's Holder, which the constructor allocates and the
 * destructor deletes. Each accessor first checks that a sample is present, and for the buffer,
 * text and map also its DDS sample. When either is missing it returns an empty string, zero, null
 * or an empty map instead of raising.
 */
#include "Velorin/DissectedSampleInterface.h"

#include "core/engine/DissectedSampleHolder.h"
#include "core/engine/SampleJsonText.h"
#include "dissection/SampleRecords.h"

namespace Velorin {

DissectedSampleInterface::DissectedSampleInterface() : holder(new Holder) {}

DissectedSampleInterface::~DissectedSampleInterface() {
    delete holder;
}

bool DissectedSampleInterface::IsNull() const {
    return !holder->sample;
}

// The type name and size were copied into the sample when it was made, so they stay valid after the
// producing processor is gone.
std::string DissectedSampleInterface::TypeName() const {
    return holder->sample ? holder->sample->TypeName() : std::string();
}

std::uint32_t DissectedSampleInterface::BufferMaxSize() const {
    return holder->sample ? static_cast<std::uint32_t>(holder->sample->BufferMaxSize()) : 0u;
}

const unsigned char* DissectedSampleInterface::GetBuffer() const {
    if (!holder->sample || !holder->sample->ddsSample) {
        return nullptr;
    }
    const auto& buffer = holder->sample->ddsSample->outputter.rawBuffer;
    // An empty raw buffer is reported as null, just like a missing sample.
    return buffer.empty() ? nullptr : buffer.data();
}

std::string DissectedSampleInterface::ToJson() const {
    return holder->sample && holder->sample->ddsSample ? StrictJsonText(*holder->sample->ddsSample) : std::string();
}

std::map<std::string, std::string> DissectedSampleInterface::ToMap() const {
    return holder->sample && holder->sample->ddsSample ? holder->sample->ddsSample->outputter.mapOutput
                                                       : std::map<std::string, std::string>();
}

}  // namespace Velorin
