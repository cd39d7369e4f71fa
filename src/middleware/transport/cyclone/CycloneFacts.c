/*
 * Looks facts up in Cyclone's entity index by GUID: the vendor a participant announced, whether a
 * participant is local, and how many of a writer's samples are not yet acknowledged. Each function
 * reaches the domain through the gv pointer of a registered sertype and rebuilds the GUID's
 * host-order words from its travelling bytes. It then brackets the lookup between
 * thread_state_awake and thread_state_asleep, so the entities it reads cannot be freed while it
 * reads them.
 */
#include "middleware/transport/cyclone/CycloneFacts.h"

#include <dds/ddsi/ddsi_domaingv.h>
#include <dds/ddsi/ddsi_entity.h>
#include <dds/ddsi/ddsi_entity_index.h>
#include <dds/ddsi/ddsi_entity_match.h>
#include <dds/ddsi/ddsi_endpoint.h>
#include <dds/ddsi/ddsi_proxy_participant.h>
#include <dds/ddsi/ddsi_sertype.h>
#include <dds/ddsi/ddsi_vendor.h>
#include <dds/ddsi/q_rtps.h>
#include <dds/ddsi/q_thread.h>

static struct ddsi_domaingv* domain_of(const struct ddsi_sertype* registered)
{
    // A null sertype has no domain, which each caller turns into its "unknown" answer: 0 or false.
    if (registered == NULL) return NULL;
    return (struct ddsi_domaingv*) ddsrt_atomic_ldvoidp(&registered->gv);
}

// Big-endian: the bytes 01 02 03 04 give the word 0x01020304, the order in which GUID bytes
// travel.
static uint32_t word(const uint8_t* bytes)
{
    return (uint32_t) bytes[0] << 24 | (uint32_t) bytes[1] << 16 | (uint32_t) bytes[2] << 8 | bytes[3];
}

// Cyclone's index frees what it holds only once every thread marked awake has moved on.
uint16_t vt_announced_vendor(const struct ddsi_sertype* registered, const uint8_t prefix[12])
{
    struct ddsi_domaingv* gv = domain_of(registered);
    if (gv == NULL) return 0;
    ddsi_guid_t guid;
    // The prefix gives three words, and the entity id is fixed to the participant's, so the lookup
    // finds the participant itself and not one of its endpoints.
    for (int i = 0; i < 3; i++) guid.prefix.u[i] = word(prefix + 4 * i);
    guid.entityid.u = NN_ENTITYID_PARTICIPANT;
    struct thread_state* thread = lookup_thread_state();
    thread_state_awake(thread, gv);
    const struct ddsi_proxy_participant* participant = entidx_lookup_proxy_participant_guid(gv->entity_index, &guid);
    // The two vendor bytes, the first one high; the result is 0 when no proxy participant has this
    // GUID.
    uint16_t vendor = participant ? (uint16_t) (participant->vendor.id[0] << 8 | participant->vendor.id[1]) : 0;
    // A participant of this process on the same domain is no proxy but one of Cyclone's own.
    if (participant == NULL && entidx_lookup_participant_guid(gv->entity_index, &guid) != NULL)
        vendor = (uint16_t) (NN_VENDORID_ECLIPSE.id[0] << 8 | NN_VENDORID_ECLIPSE.id[1]);
    // Asleep only after the last read of participant, since the index may free it once this thread
    // is asleep.
    thread_state_asleep(thread);
    return vendor;
}

bool vt_local_participant(const struct ddsi_sertype* registered, const uint8_t prefix[12])
{
    struct ddsi_domaingv* gv = domain_of(registered);
    if (gv == NULL) return false;
    ddsi_guid_t guid;
    for (int i = 0; i < 3; i++) guid.prefix.u[i] = word(prefix + 4 * i);
    guid.entityid.u = NN_ENTITYID_PARTICIPANT;
    struct thread_state* thread = lookup_thread_state();
    thread_state_awake(thread, gv);
    const bool local = entidx_lookup_participant_guid(gv->entity_index, &guid) != NULL;
    thread_state_asleep(thread);
    return local;
}

bool vt_unacknowledged_samples(const struct ddsi_sertype* registered, dds_entity_t writer, int64_t* count)
{
    struct ddsi_domaingv* gv = domain_of(registered);
    dds_guid_t id;
    if (gv == NULL || dds_get_guid(writer, &id) != DDS_RETCODE_OK) return false;
    ddsi_guid_t guid;
    for (int i = 0; i < 3; i++) guid.prefix.u[i] = word(id.v + 4 * i);
    // Unlike the prefix-only lookups, the writer's own entity id is taken from the last four GUID
    // bytes.
    guid.entityid.u = word(id.v + 12);
    struct thread_state* thread = lookup_thread_state();
    thread_state_awake(thread, gv);
    struct ddsi_writer* wr = entidx_lookup_writer_guid(gv->entity_index, &guid);
    bool found = false;
    if (wr != NULL) {
        // The lock is held while seq and the reader tree are read, so both describe the same
        // moment.
        ddsrt_mutex_lock(&wr->e.lock);
        // Starting from the last sequence written, a writer with no reliable reader, or a root
        // with nothing recorded, counts 0.
        seqno_t acknowledged = wr->seq;
        if (!ddsrt_avl_is_empty(&wr->readers) && wr->num_reliable_readers > 0) {
            const struct ddsi_wr_prd_match* root = ddsrt_avl_root_non_empty(&ddsi_wr_readers_treedef, &wr->readers);
            // The root's min_seq is taken as the lowest sequence the matched readers have
            // acknowledged; MAX_SEQ_NUMBER there leaves the count at 0.
            if (root->min_seq != MAX_SEQ_NUMBER) acknowledged = root->min_seq;
        }
        *count = wr->seq > acknowledged ? wr->seq - acknowledged : 0;
        ddsrt_mutex_unlock(&wr->e.lock);
        found = true;
    }
    thread_state_asleep(thread);
    return found;
}
