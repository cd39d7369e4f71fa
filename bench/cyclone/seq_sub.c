/* Cyclone DDS reader in the active engine's place, the control of bench_late_writers.
 *
 *   vt_bench_seq_sub DOMAIN FROM SECONDS
 *
 * A reliable keep-all reader of "DDSPerfRDataKS" (ddsperf's KeyedSeq, as the engine reads it with its
 * participant file's reader) that reads for SECONDS (with a FROM above 0, until that first sample) and prints, in milliseconds since the epoch, when its
 * first sample with a seq of at least FROM came ("first MS", 0: none), then each key's arrivals as
 * "key K N FIRST_MS LONGEST_GAP_MS" (the longest time without a sample of the key from its first to the
 * end). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "bench_peer.h"

#define BATCH 256
#define MAX_KEYS 4096

int main (int argc, char **argv)
{
  if (argc < 4) { fprintf (stderr, "usage: vt_bench_seq_sub DOMAIN FROM SECONDS\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const uint32_t from = (uint32_t) strtoul (argv[2], NULL, 10);
  const int64_t end = bench_now_ms () + 1000 * (int64_t) atoi (argv[3]);
  dds_entity_t participant;
  const dds_entity_t topic = bench_keyed_seq_topic (domain, &participant);
  if (topic < 0) return 1;
  dds_qos_t *qos = bench_reliable_qos (DDS_HISTORY_KEEP_ALL, 0);
  const dds_entity_t reader = dds_create_reader (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  if (reader < 0) { fprintf (stderr, "reader: %s\n", dds_strretcode (-reader)); return 1; }
  const dds_entity_t waitset = dds_create_waitset (participant);
  dds_waitset_attach (waitset, dds_create_readcondition (reader, DDS_ANY_STATE), 0);
  static int64_t first_at[MAX_KEYS], last_at[MAX_KEYS], longest[MAX_KEYS];
  static long count[MAX_KEYS];
  int64_t first_from = 0;
  void *samples[BATCH];
  dds_sample_info_t infos[BATCH];
  while (bench_now_ms () < end && !(from > 0 && first_from != 0))
  {
    dds_waitset_wait (waitset, NULL, 0, DDS_MSECS (50));
    for (;;)
    {
      memset (samples, 0, sizeof (samples));
      const dds_return_t n = dds_take (reader, samples, infos, BATCH, BATCH);
      if (n <= 0) break;
      const int64_t at = bench_now_ms ();
      for (int i = 0; i < n; i++)
      {
        const KeyedSeq *sample = samples[i];
        if (!infos[i].valid_data || sample->keyval >= MAX_KEYS) continue;
        const uint32_t k = sample->keyval;
        if (sample->seq >= from && first_from == 0) first_from = at;
        if (count[k]++ == 0) first_at[k] = at;
        else if (at - last_at[k] > longest[k]) longest[k] = at - last_at[k];
        last_at[k] = at;
      }
      dds_return_loan (reader, samples, n);
    }
  }
  const int64_t stop = bench_now_ms ();
  printf ("first %lld\n", (long long) first_from);
  for (int k = 0; k < MAX_KEYS; k++)
    if (count[k] > 0)
    {
      const int64_t tail = stop - last_at[k];
      printf ("key %d %ld %lld %lld\n", k, count[k], (long long) first_at[k], (long long) (tail > longest[k] ? tail : longest[k]));
    }
  dds_delete (participant);
  return 0;
}
