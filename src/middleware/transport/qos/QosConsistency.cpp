#include "middleware/transport/qos/QosConsistency.h"

#include <cstdint>
#include <string>

#include "middleware/transport/qos/QosMapping.h"

namespace mw {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::Duration_t;

namespace {

[[noreturn]] void Refuse(const std::string& rule)
{
    throw QosMappingError(rule);
}

std::string Text(std::int64_t value)
{
    return std::to_string(value);
}

std::string Text(const Duration_t& d)
{
    if (d == eprosima::fastrtps::c_TimeInfinite) return "infinite";
    std::string nanos = std::to_string(d.nanosec);
    nanos.insert(0, 9 - nanos.size(), '0');
    while (nanos.size() > 1 && nanos.back() == '0') nanos.pop_back();
    return std::to_string(d.seconds) + (nanos == "0" ? "" : "." + nanos) + " s";
}

void CheckHistory(const dds::HistoryQosPolicy& history, const dds::ResourceLimitsQosPolicy& limits)
{
    if (history.kind != dds::KEEP_LAST_HISTORY_QOS) return;
    if (history.depth < 1) Refuse("history depth " + Text(history.depth) + " is below 1");
    if (limits.max_samples_per_instance > 0 && history.depth > limits.max_samples_per_instance)
        Refuse("history depth " + Text(history.depth) + " is above resource_limits max_samples_per_instance " +
               Text(limits.max_samples_per_instance));
}

// Zero is unlimited here (the mapping turns DDS-XML's -1 into Fast DDS's 0).
void CheckResourceLimits(const dds::ResourceLimitsQosPolicy& limits, bool keyed)
{
    const std::int64_t samples = limits.max_samples;
    const std::int64_t instances = limits.max_instances;
    const std::int64_t perInstance = limits.max_samples_per_instance;
    if (samples > 0 && perInstance > samples)
        Refuse("resource_limits max_samples_per_instance " + Text(perInstance) + " is above max_samples " + Text(samples));
    if (!keyed || samples <= 0) return;
    if (instances <= 0)
        Refuse("resource_limits max_samples " + Text(samples) + " is limited while max_instances is unlimited");
    if (perInstance <= 0)
        Refuse("resource_limits max_samples " + Text(samples) + " is limited while max_samples_per_instance is unlimited");
    // In 64 bits: Fast DDS multiplies in 32 and lets a large product wrap.
    if (samples < instances * perInstance)
        Refuse("resource_limits max_samples " + Text(samples) + " is below max_instances " + Text(instances) +
               " x max_samples_per_instance " + Text(perInstance));
}

// Fast DDS refuses these kinds for every endpoint; TRANSIENT needs a persistence service, which the
// participant is never given.
void CheckSupportedKinds(const dds::DurabilityQosPolicy& durability, const dds::DestinationOrderQosPolicy& order)
{
    if (durability.kind == dds::PERSISTENT_DURABILITY_QOS)
        Refuse("durability PERSISTENT_DURABILITY_QOS is not supported");
    if (durability.kind == dds::TRANSIENT_DURABILITY_QOS)
        Refuse("durability TRANSIENT_DURABILITY_QOS is not supported (no persistence service is configured)");
    if (order.kind == dds::BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS)
        Refuse("destination_order BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS is not supported");
}

template <class Q>
void CheckEndpoint(const Q& qos, bool keyed)
{
    CheckHistory(qos.history(), qos.resource_limits());
    CheckResourceLimits(qos.resource_limits(), keyed);
    CheckSupportedKinds(qos.durability(), qos.destination_order());
}

// A writer that asserts its liveliness itself must do so within its lease; the announcement period
// cannot be set from DDS-XML, so a finite lease meets Fast DDS's default of infinite.
void CheckWriterLiveliness(const dds::LivelinessQosPolicy& liveliness)
{
    if (liveliness.kind == dds::MANUAL_BY_TOPIC_LIVELINESS_QOS) return;
    if (liveliness.lease_duration < eprosima::fastrtps::c_TimeInfinite &&
        liveliness.lease_duration <= liveliness.announcement_period)
        Refuse("liveliness lease_duration " + Text(liveliness.lease_duration) + " is not above announcement_period " +
               Text(liveliness.announcement_period));
}

}  // namespace

void CheckConsistent(const dds::DataReaderQos& qos, bool keyed)
{
    CheckEndpoint(qos, keyed);
}

void CheckConsistent(const dds::DataWriterQos& qos, bool keyed)
{
    CheckEndpoint(qos, keyed);
    CheckWriterLiveliness(qos.liveliness());
}

}  // namespace mw
