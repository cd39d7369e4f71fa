#include "middleware/transport/qos/EndpointQosOf.h"

#include "middleware/transport/qos/QosConsistency.h"
#include "middleware/transport/qos/QosMapping.h"

namespace mw {

namespace dds = eprosima::fastdds::dds;

namespace {

// DDS leaves resource limits unlimited unless a profile sets them; Fast DDS's own defaults (10 instances,
// 400 samples each) would make a writer time out and a reader drop every key after the tenth.
void UnlimitedResources(dds::ResourceLimitsQosPolicy& limits)
{
    limits.max_samples = 0;
    limits.max_instances = 0;
    limits.max_samples_per_instance = 0;
}

// As Fast DDS sees the type (RawTopicDataType): keyed when it is a structure with key members.
bool IsKeyed(const DynamicTypePtr& type)
{
    if (!type) return false;
    const auto resolved = type->Resolved();
    return resolved->Kind() == TypeKind::STRUCTURE && resolved->IsKeyed();
}

}  // namespace

dds::DataReaderQos DataReaderQosOf(const XmlTree& qos, const DynamicTypePtr& type)
{
    dds::DataReaderQos readerQos = dds::DATAREADER_QOS_DEFAULT;
    // Answer a reliable writer's heartbeat at once: Fast DDS's default 5 ms delay holds a fast writer
    // to the rate at which its history empties through late acknowledgements.
    readerQos.reliable_reader_qos().times.heartbeatResponseDelay = eprosima::fastrtps::Duration_t(0, 0);
    UnlimitedResources(readerQos.resource_limits());
    ApplyDataReaderQos(qos, readerQos);
    CheckConsistent(readerQos, IsKeyed(type));
    return readerQos;
}

dds::DataWriterQos DataWriterQosOf(const XmlTree& qos, const DynamicTypePtr& type)
{
    dds::DataWriterQos writerQos = dds::DATAWRITER_QOS_DEFAULT;
    UnlimitedResources(writerQos.resource_limits());
    // Readers filter what they receive: a writer that filtered for them would go on with a reader's old
    // expression until the reader's new one reached it, and drop samples the new one selects.
    writerQos.writer_resource_limits().reader_filters_allocation = eprosima::fastrtps::ResourceLimitedContainerConfig(0, 0, 0);
    ApplyDataWriterQos(qos, writerQos);
    CheckConsistent(writerQos, IsKeyed(type));
    return writerQos;
}

void CheckDataReaderQos(const XmlTree& qos, const DynamicTypePtr& type)
{
    DataReaderQosOf(qos, type);
}

void CheckDataWriterQos(const XmlTree& qos, const DynamicTypePtr& type)
{
    DataWriterQosOf(qos, type);
}

}  // namespace mw
