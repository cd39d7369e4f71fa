/*
 * Reads the history, resource limits and durability out of a Cyclone DDS QoS and throws
 * QosMappingError for the first combination that breaks a rule, with a message naming the values
 * at fault. CheckConsistent is the only entry point. It reads each policy once, then hands the
 * values to helpers that each test one policy.
 */
#include "middleware/transport/qos/QosConsistency.h"

#include <cstdint>
#include <string>

#include "middleware/transport/qos/QosMapping.h"

namespace mw {

namespace {

[[noreturn]] void Refuse(const std::string& rule)
{
    throw QosMappingError(rule);
}

std::string Text(std::int64_t value)
{
    return std::to_string(value);
}

// Any negative value, DDS_LENGTH_UNLIMITED among them, counts as no limit, so a limit takes part
// in a comparison only when it is zero or more.
bool Limited(std::int32_t value)
{
    return value != DDS_LENGTH_UNLIMITED && value >= 0;
}

// Depth matters only for KEEP_LAST. Depth 10 with max_samples_per_instance 5 is refused, while
// with unlimited per-instance samples any depth from 1 up passes.
void CheckHistory(dds_history_kind_t kind, std::int32_t depth, std::int32_t perInstance)
{
    if (kind != DDS_HISTORY_KEEP_LAST) return;
    if (depth < 1) Refuse("history depth " + Text(depth) + " is below 1");
    if (Limited(perInstance) && depth > perInstance)
        Refuse("history depth " + Text(depth) + " is above resource_limits max_samples_per_instance " + Text(perInstance));
}

void CheckResourceLimits(std::int32_t samples, std::int32_t instances, std::int32_t perInstance, bool keyed)
{
    if (Limited(samples) && Limited(perInstance) && perInstance > samples)
        Refuse("resource_limits max_samples_per_instance " + Text(perInstance) + " is above max_samples " + Text(samples));
    // For a type without key, or with unlimited max_samples, only the check above applies. A keyed
    // topic with limited max_samples needs both other limits limited and max_samples at least
    // their product: 100 samples for 10 instances x 20 per instance is refused, since 200 > 100.
    if (!keyed || !Limited(samples)) return;
    if (!Limited(instances))
        Refuse("resource_limits max_samples " + Text(samples) + " is limited while max_instances is unlimited");
    if (!Limited(perInstance))
        Refuse("resource_limits max_samples " + Text(samples) + " is limited while max_samples_per_instance is unlimited");
    // In 64 bits: the product of two limits may exceed 32.
    if (static_cast<std::int64_t>(samples) < static_cast<std::int64_t>(instances) * perInstance)
        Refuse("resource_limits max_samples " + Text(samples) + " is below max_instances " + Text(instances) +
               " x max_samples_per_instance " + Text(perInstance));
}

// TRANSIENT and PERSISTENT need a durability service, which the participant is never given.
void CheckDurability(dds_durability_kind_t kind)
{
    if (kind == DDS_DURABILITY_PERSISTENT) Refuse("durability PERSISTENT_DURABILITY_QOS is not supported");
    if (kind == DDS_DURABILITY_TRANSIENT)
        Refuse("durability TRANSIENT_DURABILITY_QOS is not supported (no persistence service is configured)");
}

}  // namespace

void CheckConsistent(const dds_qos_t* qos, bool keyed)
{
    dds_history_kind_t history = DDS_HISTORY_KEEP_LAST;
    std::int32_t depth = 1;
    dds_qget_history(qos, &history, &depth);
    std::int32_t samples = DDS_LENGTH_UNLIMITED, instances = DDS_LENGTH_UNLIMITED, perInstance = DDS_LENGTH_UNLIMITED;
    dds_qget_resource_limits(qos, &samples, &instances, &perInstance);
    dds_durability_kind_t durability = DDS_DURABILITY_VOLATILE;
    dds_qget_durability(qos, &durability);
    // The checks run in this order, so a QoS that breaks several rules is reported by its history
    // first.
    CheckHistory(history, depth, perInstance);
    CheckResourceLimits(samples, instances, perInstance, keyed);
    CheckDurability(durability);
}

}  // namespace mw
