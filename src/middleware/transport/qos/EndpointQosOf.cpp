#include "middleware/transport/qos/EndpointQosOf.h"

#include "middleware/transport/keys/SerializedKey.h"
#include "middleware/transport/qos/QosConsistency.h"

namespace mw {

namespace {


// DDS's defaults for what every endpoint's QoS sets: resource limits unlimited.
void Defaults(dds_qos_t* qos)
{
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
    dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
    dds_qset_resource_limits(qos, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
}

}  // namespace

QosPtr DataReaderQosOf(const XmlTree& qos, const DynamicTypePtr& type)
{
    QosPtr readerQos = NewQos();
    Defaults(readerQos.get());
    dds_qset_reliability(readerQos.get(), DDS_RELIABILITY_BEST_EFFORT, DDS_MSECS(100));
    ApplyDataReaderQos(qos, readerQos.get());
    // Samples of writers of either representation are taken as they come.
    const dds_data_representation_id_t representations[] = {DDS_DATA_REPRESENTATION_XCDR1, DDS_DATA_REPRESENTATION_XCDR2};
    dds_qset_data_representation(readerQos.get(), 2, representations);
    CheckConsistent(readerQos.get(), HasKey(type));
    return readerQos;
}

QosPtr DataWriterQosOf(const XmlTree& qos, const DynamicTypePtr& type)
{
    QosPtr writerQos = NewQos();
    Defaults(writerQos.get());
    dds_qset_reliability(writerQos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    ApplyDataWriterQos(qos, writerQos.get());
    // Our writers write plain CDR, the one representation every vendor reads.
    const dds_data_representation_id_t representation = DDS_DATA_REPRESENTATION_XCDR1;
    dds_qset_data_representation(writerQos.get(), 1, &representation);
    // A TRANSIENT_LOCAL writer keeps for late joiners what its history keeps (Cyclone keeps what the
    // durability service history says, by default only the last sample).
    dds_durability_kind_t durability = DDS_DURABILITY_VOLATILE;
    dds_history_kind_t history = DDS_HISTORY_KEEP_LAST;
    std::int32_t depth = 1;
    dds_qget_durability(writerQos.get(), &durability);
    dds_qget_history(writerQos.get(), &history, &depth);
    if (durability != DDS_DURABILITY_VOLATILE) {
        std::int32_t samples = DDS_LENGTH_UNLIMITED, instances = DDS_LENGTH_UNLIMITED, perInstance = DDS_LENGTH_UNLIMITED;
        dds_qget_resource_limits(writerQos.get(), &samples, &instances, &perInstance);
        dds_qset_durability_service(writerQos.get(), 0, history, depth, samples, instances, perInstance);
    }
    CheckConsistent(writerQos.get(), HasKey(type));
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

bool KeepsEverything(const dds_qos_t* qos)
{
    dds_history_kind_t history = DDS_HISTORY_KEEP_LAST;
    std::int32_t depth = 1;
    std::int32_t samples = DDS_LENGTH_UNLIMITED, instances = DDS_LENGTH_UNLIMITED, perInstance = DDS_LENGTH_UNLIMITED;
    dds_qget_history(qos, &history, &depth);
    dds_qget_resource_limits(qos, &samples, &instances, &perInstance);
    return history == DDS_HISTORY_KEEP_ALL && samples == DDS_LENGTH_UNLIMITED && perInstance == DDS_LENGTH_UNLIMITED;
}

}  // namespace mw
