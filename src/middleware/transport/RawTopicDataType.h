#pragma once

// A Fast DDS type support that carries serialized samples as they are (encapsulation header
// included): our codec gives the bytes meaning. The type name is set at run time, the key comes
// from our type model and codec, and no type object or type information is sent, because Cyclone
// DDS peers refuse the ones Fast DDS 2.9 builds.

#include <cstdint>
#include <span>
#include <vector>

#include <fastdds/dds/topic/TopicDataType.hpp>

#include "middleware/types/DynamicType.h"

namespace mw {

// What our writers write, and what Fast DDS deserializes for our readers. Deserializing only points
// into Fast DDS's payload, which lives while the loan of the sample lasts (DataReader::take with
// loans) or while Fast DDS computes the key of a received change: the receive thread thus never copies
// a sample to learn its key. Copy the view before the loan is returned; never take into a sample of
// one's own (take_next_sample), whose payload is gone when the call returns.
struct RawSample {
    std::vector<std::uint8_t> bytes;
    std::span<const std::uint8_t> view;

    std::span<const std::uint8_t> Serialized() const { return view.data() ? view : std::span<const std::uint8_t>(bytes); }
};

class RawTopicDataType : public eprosima::fastdds::dds::TopicDataType {
public:
    RawTopicDataType(const std::string& registeredName, DynamicTypePtr type);

    const DynamicTypePtr& Type() const { return type_; }

    bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override;
    bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override;
    std::function<std::uint32_t()> getSerializedSizeProvider(void* data) override;
    void* createData() override;
    void deleteData(void* data) override;
    // The XTypes key hash of the sample's key members; the nil handle for a sample whose key cannot be read.
    bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle, bool forceMd5) override;

private:
    DynamicTypePtr type_;
};

}  // namespace mw
