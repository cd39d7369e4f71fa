/* Cyclone DDS reliable keep-last-1 writer of ddsperf's KeyedSeq that a reader joins late, for
 * bench_active_monitoring.
 *
 *   vt_bench_late_pub DOMAIN SAMPLES
 *
 * Writes SAMPLES samples on "DDSPerfRDataKS" (seq 0 to SAMPLES - 1, one key) before any reader is there,
 * prints "written SAMPLES", then writes one more every 10 ms (seq SAMPLES on) until killed or 120 s. */
#include <stdio.h>
#include <stdlib.h>
#include "bench_peer.h"

int main (int argc, char **argv)
{
  if (argc < 3) { fprintf (stderr, "usage: vt_bench_late_pub DOMAIN SAMPLES\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const long samples = atol (argv[2]);
  dds_entity_t participant;
  const dds_entity_t topic = bench_keyed_seq_topic (domain, &participant);
  if (topic < 0) return 1;
  dds_qos_t *qos = bench_reliable_qos (DDS_HISTORY_KEEP_LAST, 1);
  dds_entity_t writer = dds_create_writer (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  if (writer < 0) { fprintf (stderr, "writer: %s\n", dds_strretcode (-writer)); return 1; }
  unsigned char baggage[16] = { 0 };
  KeyedSeq sample = { 0, 0, { 16, 16, baggage, false } };
  long seq = 0;
  for (; seq < samples; seq++)
  {
    sample.seq = (uint32_t) seq;
    if (dds_write (writer, &sample) < 0) { fprintf (stderr, "write failed at %ld\n", seq); return 1; }
  }
  printf ("written %ld\n", samples);
  fflush (stdout);
  for (int i = 0; i < 12000; i++, seq++)
  {
    sample.seq = (uint32_t) seq;
    dds_write (writer, &sample);
    dds_sleepfor (DDS_MSECS (10));
  }
  dds_delete (participant);
  return 0;
}
