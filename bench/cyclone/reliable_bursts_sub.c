/* Cyclone DDS reader in the active engine's place, the control of bench_active_monitoring's "writers" step.
 *
 *   vt_bench_reliable_bursts_sub DOMAIN EXPECTED SECONDS
 *
 * A reliable keep-all reader of "DDSPerfRDataKS" (ddsperf's KeyedSeq, as the engine reads it with its
 * default reader QoS) that counts the distinct seq numbers below EXPECTED. Leaves once it has them all,
 * none has come for 20 s since the first, or SECONDS have passed, and prints "delivered N p99 MS last MS": when 99% of EXPECTED and the last of
 * them had come, in milliseconds since the epoch (0: never). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include "bench_peer.h"

#define BATCH 256

int main (int argc, char **argv)
{
  if (argc < 4) { fprintf (stderr, "usage: vt_bench_reliable_bursts_sub DOMAIN EXPECTED SECONDS\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const long expected = atol (argv[2]);
  const int64_t deadline = bench_now_ms () + 1000 * (int64_t) atoi (argv[3]);
  if (expected < 1) { fprintf (stderr, "EXPECTED must be positive\n"); return 2; }
  dds_entity_t participant;
  const dds_entity_t topic = bench_keyed_seq_topic (domain, &participant);
  if (topic < 0) return 1;
  dds_qos_t *qos = bench_reliable_qos (DDS_HISTORY_KEEP_ALL, 0);
  dds_entity_t reader = dds_create_reader (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  if (reader < 0) { fprintf (stderr, "reader: %s\n", dds_strretcode (-reader)); return 1; }
  dds_entity_t waitset = dds_create_waitset (participant);
  dds_entity_t readable = dds_create_readcondition (reader, DDS_ANY_STATE);
  dds_waitset_attach (waitset, readable, 0);

  unsigned char *seen = calloc ((size_t) expected, 1);
  const long p99 = (expected * 99 + 99) / 100;
  long delivered = 0;
  int64_t p99_at = 0, last_at = 0;
  void *samples[BATCH];
  dds_sample_info_t infos[BATCH];
  while (delivered < expected && bench_now_ms () < deadline && (last_at == 0 || bench_now_ms () - last_at < 20000))
  {
    dds_waitset_wait (waitset, NULL, 0, DDS_MSECS (100));
    for (;;)
    {
      memset (samples, 0, sizeof (samples));
      const dds_return_t n = dds_take (reader, samples, infos, BATCH, BATCH);
      if (n <= 0) break;
      const int64_t at = bench_now_ms ();
      for (int i = 0; i < n; i++)
      {
        const KeyedSeq *sample = samples[i];
        if (!infos[i].valid_data || sample->seq >= (uint32_t) expected || seen[sample->seq]) continue;
        seen[sample->seq] = 1;
        last_at = at;
        if (++delivered == p99) p99_at = at;
      }
      dds_return_loan (reader, samples, n);
    }
  }
  printf ("delivered %ld p99 %lld last %lld\n", delivered, (long long) p99_at, (long long) last_at);
  fflush (stdout);
  free (seen);
  dds_delete (participant);
  return 0;
}
