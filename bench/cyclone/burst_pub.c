/* Cyclone DDS best-effort writer of one burst of ddsperf's KeyedSeq samples, for bench_active_monitoring.
 *
 *   vt_bench_burst_pub DOMAIN SAMPLES BAGGAGE
 *
 * Writes on "DDSPerfRDataKS" once a reader has matched (waiting up to 20 s) and the reader's side has had
 * a second to learn of the writer: SAMPLES samples with seq 0 to SAMPLES - 1, one key and BAGGAGE octets
 * each, as fast as it can. Prints "written SAMPLES" and leaves a second later. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "bench_peer.h"

int main (int argc, char **argv)
{
  if (argc < 4) { fprintf (stderr, "usage: vt_bench_burst_pub DOMAIN SAMPLES BAGGAGE\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const long samples = atol (argv[2]);
  const int baggage = atoi (argv[3]);
  dds_entity_t participant;
  const dds_entity_t topic = bench_keyed_seq_topic (domain, &participant);
  if (topic < 0) return 1;
  dds_qos_t *qos = dds_create_qos ();
  dds_qset_reliability (qos, DDS_RELIABILITY_BEST_EFFORT, 0);
  dds_entity_t writer = dds_create_writer (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  if (writer < 0) { fprintf (stderr, "writer: %s\n", dds_strretcode (-writer)); return 1; }
  dds_publication_matched_status_t matched = { 0 };
  for (int i = 0; i < 2000 && matched.current_count == 0; i++)
  {
    dds_get_publication_matched_status (writer, &matched);
    if (matched.current_count == 0) dds_sleepfor (DDS_MSECS (10));
  }
  if (matched.current_count == 0) { fprintf (stderr, "no reader matched\n"); return 1; }
  dds_sleepfor (DDS_SECS (1));

  KeyedSeq sample;
  memset (&sample, 0, sizeof (sample));
  unsigned char *octets = calloc ((size_t) baggage + 1, 1);
  sample.baggage._buffer = octets;
  sample.baggage._length = (uint32_t) baggage;
  sample.baggage._maximum = (uint32_t) baggage;
  for (long s = 0; s < samples; s++)
  {
    sample.seq = (uint32_t) s;
    const dds_return_t rc = dds_write (writer, &sample);
    if (rc != DDS_RETCODE_OK) { fprintf (stderr, "write: %s\n", dds_strretcode (-rc)); return 1; }
  }
  printf ("written %ld\n", samples);
  fflush (stdout);
  dds_sleepfor (DDS_SECS (1));
  dds_delete (participant);
  free (octets);
  return 0;
}
