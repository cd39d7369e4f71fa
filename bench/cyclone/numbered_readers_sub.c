/* Cyclone DDS readers of numbered samples on many topics, for bench_keep_all_delivery's "writers" step.
 *
 *   vt_bench_numbered_readers_sub DOMAIN TOPICS
 *
 * One reliable keep-all reader of Delivery::Numbered on each of "Numbered1" to "NumberedTOPICS", taking
 * what comes; prints "ready" once every one of them has taken a sample. Stopped with SIGSTOP, it leaves its
 * writers' later samples unacknowledged. Runs until ended. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "dds/dds.h"
#include "numbered.h"

int main (int argc, char **argv)
{
  if (argc < 3) { fprintf (stderr, "usage: vt_bench_numbered_readers_sub DOMAIN TOPICS\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const int topics = atoi (argv[2]);
  if (topics < 1) { fprintf (stderr, "TOPICS must be positive\n"); return 2; }
  dds_entity_t participant = dds_create_participant (domain, NULL, NULL);
  if (participant < 0) { fprintf (stderr, "participant: %s\n", dds_strretcode (-participant)); return 1; }
  dds_qos_t *qos = dds_create_qos ();
  dds_qset_reliability (qos, DDS_RELIABILITY_RELIABLE, DDS_INFINITY);
  dds_qset_history (qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_entity_t *readers = calloc ((size_t) topics, sizeof (*readers));
  int *taken = calloc ((size_t) topics, sizeof (*taken));
  for (int t = 0; t < topics; t++)
  {
    char name[32];
    snprintf (name, sizeof (name), "Numbered%d", t + 1);
    const dds_entity_t topic = dds_create_topic (participant, &Delivery_Numbered_desc, name, NULL, NULL);
    readers[t] = topic < 0 ? topic : dds_create_reader (participant, topic, qos, NULL);
    if (readers[t] < 0) { fprintf (stderr, "reader: %s\n", dds_strretcode (-readers[t])); return 1; }
  }
  dds_delete_qos (qos);
  int ready = 0;
  for (;;)
  {
    for (int t = 0; t < topics; t++)
    {
      void *samples[64] = { NULL };
      dds_sample_info_t infos[64];
      const int n = dds_take (readers[t], samples, infos, 64, 64);
      if (n <= 0) continue;
      if (!taken[t]) { taken[t] = 1; ready++; }
      dds_return_loan (readers[t], samples, n);
    }
    if (ready == topics)
    {
      printf ("ready\n");
      fflush (stdout);
      ready = -1;
    }
    dds_sleepfor (DDS_MSECS (10));
  }
}
