/* Cyclone DDS publisher of bursts from many reliable keep-all writers of ddsperf's KeyedSeq, for
 * bench_active_monitoring's "writers" step.
 *
 *   vt_bench_reliable_bursts_pub DOMAIN PROCESS WRITERS BURSTS SAMPLES START_MS
 *
 * Creates WRITERS writers on "DDSPerfRDataKS", each of its own key, whose writes block at most 10 s,
 * waits up to 20 s for each to match a reader, then from START_MS (milliseconds since the epoch) writes
 * BURSTS bursts one second apart, each of SAMPLES samples per writer, the writers taking turns. A write
 * that times out is counted and the next one made. seq numbers the samples of all processes from 0
 * without gaps: (PROCESS * WRITERS + writer) * BURSTS * SAMPLES + the writer's own count.
 * Prints "written W timedout T ended MS" (MS: when the last write returned, milliseconds since the
 * epoch), then waits up to 30 s for every acknowledgement before it leaves. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include "bench_peer.h"

#define MAX_WRITERS 64

int main (int argc, char **argv)
{
  if (argc < 7) { fprintf (stderr, "usage: vt_bench_reliable_bursts_pub DOMAIN PROCESS WRITERS BURSTS SAMPLES START_MS\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const int process = atoi (argv[2]);
  const int nwriters = atoi (argv[3]);
  const int bursts = atoi (argv[4]);
  const int samples = atoi (argv[5]);
  const int64_t start = atoll (argv[6]);
  if (nwriters < 1 || nwriters > MAX_WRITERS) { fprintf (stderr, "1 to %d writers\n", MAX_WRITERS); return 2; }
  dds_entity_t participant;
  const dds_entity_t topic = bench_keyed_seq_topic (domain, &participant);
  if (topic < 0) return 1;
  dds_qos_t *qos = bench_reliable_qos (DDS_HISTORY_KEEP_ALL, 0);
  dds_entity_t writers[MAX_WRITERS];
  for (int w = 0; w < nwriters; w++)
  {
    writers[w] = dds_create_writer (participant, topic, qos, NULL);
    if (writers[w] < 0) { fprintf (stderr, "writer: %s\n", dds_strretcode (-writers[w])); return 1; }
  }
  dds_delete_qos (qos);
  for (int w = 0; w < nwriters; w++)
  {
    dds_publication_matched_status_t matched = { 0 };
    for (int i = 0; i < 2000 && matched.current_count == 0; i++)
    {
      dds_get_publication_matched_status (writers[w], &matched);
      if (matched.current_count == 0) dds_sleepfor (DDS_MSECS (10));
    }
    if (matched.current_count == 0) { fprintf (stderr, "no reader matched\n"); return 1; }
  }
  const int64_t wait = start - bench_now_ms ();
  if (wait > 0) dds_sleepfor (DDS_MSECS (wait));

  KeyedSeq sample;
  memset (&sample, 0, sizeof (sample));
  unsigned char baggage[16] = { 0 };
  sample.baggage._buffer = baggage;
  sample.baggage._length = sizeof (baggage);
  sample.baggage._maximum = sizeof (baggage);
  long written = 0, timedout = 0;
  for (int b = 0; b < bursts; b++)
  {
    const int64_t burst_start = bench_now_ms ();
    for (int s = 0; s < samples; s++)
      for (int w = 0; w < nwriters; w++)
      {
        const uint32_t id = (uint32_t) (process * nwriters + w);
        sample.keyval = id;
        sample.seq = id * (uint32_t) (bursts * samples) + (uint32_t) (b * samples + s);
        const dds_return_t rc = dds_write (writers[w], &sample);
        if (rc == DDS_RETCODE_OK)
          written++;
        else if (rc == DDS_RETCODE_TIMEOUT)
          timedout++;
        else { fprintf (stderr, "write: %s\n", dds_strretcode (-rc)); return 1; }
      }
    const int64_t left = burst_start + 1000 - bench_now_ms ();
    if (b + 1 < bursts && left > 0) dds_sleepfor (DDS_MSECS (left));
  }
  printf ("written %ld timedout %ld ended %lld\n", written, timedout, (long long) bench_now_ms ());
  fflush (stdout);
  for (int w = 0; w < nwriters; w++)
    if (dds_wait_for_acks (writers[w], DDS_SECS (30)) != DDS_RETCODE_OK) break;
  dds_delete (participant);
  return 0;
}
