#pragma once

// A Fast DDS type support that carries serialized samples as they are (encapsulation header
// included): our codec gives the bytes meaning. The type name is set at run time, the key comes
// from our type model and codec, and no type object or type information is sent, because Cyclone
// DDS peers refuse the ones Fast DDS 2.9 builds.

#include <cstdint>
#include <vector>

#include <fastdds/dds/topic/TopicDataType.hpp>

#include "middleware/types/DynamicType.h"

namespace mw {

struct RawSample {
    std::vector<std::uint8_t> bytes;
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
    // The XTypes key hash of the sample's key members.
    bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle, bool forceMd5) override;

private:
    DynamicTypePtr type_;
};

}  // namespace mw
