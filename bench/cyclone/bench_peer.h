/* What the Cyclone DDS peers of the benchmarks share: the clock they report in, and the participant and
 * topic of ddsperf's KeyedSeq ("DDSPerfRDataKS") that they all use. */
#ifndef VT_BENCH_PEER_H
#define VT_BENCH_PEER_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include "dds/dds.h"
#include "keyed_seq.h"

/* Milliseconds since the epoch, as the benchmark compares them across processes. */
static inline int64_t bench_now_ms (void)
{
  struct timespec ts;
  clock_gettime (CLOCK_REALTIME, &ts);
  return (int64_t) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A participant of `domain` and its KeyedSeq topic; the topic, or a negative value once the failure is
 * printed. */
static inline dds_entity_t bench_keyed_seq_topic (dds_domainid_t domain, dds_entity_t *participant)
{
  *participant = dds_create_participant (domain, NULL, NULL);
  if (*participant < 0) { fprintf (stderr, "participant: %s\n", dds_strretcode (-*participant)); return *participant; }
  const dds_entity_t topic = dds_create_topic (*participant, &KeyedSeq_desc, "DDSPerfRDataKS", NULL, NULL);
  if (topic < 0) fprintf (stderr, "topic: %s\n", dds_strretcode (-topic));
  return topic;
}

/* Reliable QoS whose writes block at most 10 s, with the given history. */
static inline dds_qos_t *bench_reliable_qos (dds_history_kind_t history, int32_t depth)
{
  dds_qos_t *qos = dds_create_qos ();
  dds_qset_reliability (qos, DDS_RELIABILITY_RELIABLE, DDS_SECS (10));
  dds_qset_history (qos, history, depth);
  return qos;
}

#endif
