#include "middleware/transport/RawTopicDataType.h"

#include <cstring>

#include "core/log/EngineLog.h"
#include "middleware/transport/keys/SerializedKey.h"
#include "middleware/transport/udp/PaddingInFlight.h"

namespace mw {

using eprosima::fastrtps::rtps::InstanceHandle_t;
using eprosima::fastrtps::rtps::SerializedPayload_t;

namespace {

// Only a preallocation hint for Fast DDS's payload pools: larger samples are reallocated.
constexpr std::uint32_t kTypeSizeHint = 1024;

}  // namespace

RawTopicDataType::RawTopicDataType(const std::string& registeredName, DynamicTypePtr type) : type_(std::move(type))
{
    setName(registeredName.c_str());
    m_typeSize = kTypeSizeHint;
    const auto resolved = type_->Resolved();
    m_isGetKeyDefined = resolved->Kind() == TypeKind::STRUCTURE && resolved->IsKeyed();
    auto_fill_type_object(false);
    auto_fill_type_information(false);
}

bool RawTopicDataType::serialize(void* data, SerializedPayload_t* payload)
{
    const auto& bytes = static_cast<RawSample*>(data)->bytes;
    if (bytes.size() < 4 || bytes.size() > payload->max_size) return false;
    std::memcpy(payload->data, bytes.data(), bytes.size());
    payload->length = static_cast<std::uint32_t>(bytes.size());
    payload->encapsulation = (bytes[1] & 1) ? CDR_LE : CDR_BE;
    return true;
}

bool RawTopicDataType::deserialize(SerializedPayload_t* payload, void* data)
{
    auto& sample = *static_cast<RawSample*>(data);
    sample.bytes.clear();
    sample.view = std::span<const std::uint8_t>(payload->data, payload->length);
    return true;
}

std::function<std::uint32_t()> RawTopicDataType::getSerializedSizeProvider(void* data)
{
    return [data] { return static_cast<std::uint32_t>(static_cast<RawSample*>(data)->bytes.size()); };
}

void* RawTopicDataType::createData()
{
    return new RawSample();
}

void RawTopicDataType::deleteData(void* data)
{
    delete static_cast<RawSample*>(data);
}

bool RawTopicDataType::getKey(void* data, InstanceHandle_t* handle, bool)
{
    if (!m_isGetKeyDefined) return false;
    const auto serialized = static_cast<RawSample*>(data)->Serialized();
    // A sample the receive check handed on padded is keyed by its true bytes, as it is delivered.
    for (const auto size : PaddingInFlight::TrueSizes(static_cast<std::uint32_t>(serialized.size()))) {
        if (size > serialized.size()) continue;
        try {
            const auto hash = KeyHashOfSerialized(type_, serialized.first(size));
            for (std::size_t i = 0; i < hash.size(); ++i) handle->value[i] = hash[i];
            return true;
        } catch (const std::exception&) {
            // Another sample's size: the next one, or the bytes as they are.
        }
    }
    try {
        const auto hash = KeyHashOfSerialized(type_, serialized);
        for (std::size_t i = 0; i < hash.size(); ++i) handle->value[i] = hash[i];
        return true;
    } catch (const std::exception& e) {
        // Called from Fast DDS threads: nothing may escape. Nor may the key be refused: Fast DDS 2.9 keeps
        // a received change whose key it cannot learn in no instance, and its history then fails an
        // assertion. Such a change (data of another type, or key-only data whose key the transport could
        // not read) goes under the nil handle, where the reader's dissection reports it.
        VT_LOG(Velorin::warning, "RawTopicDataType::getKey of " + type_->Name() + ": " + e.what() +
                                     "; filed under the nil instance handle");
        *handle = InstanceHandle_t();
        return true;
    }
}

}  // namespace mw
