#pragma once

// What Cyclone DDS knows but its API does not tell: the vendor a remote participant announced, and how
// many of a writer's samples some reliable reader has not acknowledged. Read from Cyclone's own
// structures (their headers come with the library, in C that C++ does not compile), reached through the
// domain of a sertype registered with it, while the calling thread is marked awake for Cyclone's
// deferred frees.

#include <stdbool.h>
#include <stdint.h>

#include <dds/dds.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ddsi_sertype;

// The RTPS vendor id the participant of this GUID prefix (12 bytes as they travel) announced (Eclipse's for
// a participant of this process); 0 when it is unknown.
uint16_t vt_announced_vendor(const struct ddsi_sertype* registered, const uint8_t prefix[12]);

// Whether the participant of this GUID prefix is one of this process.
bool vt_local_participant(const struct ddsi_sertype* registered, const uint8_t prefix[12]);

// Samples the writer wrote that some matched reliable reader has not acknowledged, into *count; false
// when the writer cannot be found.
bool vt_unacknowledged_samples(const struct ddsi_sertype* registered, dds_entity_t writer, int64_t* count);

#ifdef __cplusplus
}
#endif
