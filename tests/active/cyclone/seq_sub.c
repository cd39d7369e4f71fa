/* Cyclone DDS reader of KeyedSeq beside the active engine: what Cyclone's own reader gets of the same writers.
 *
 *   seq_sub DOMAIN [-t TOPIC] [-l] [-S SECONDS] [-b BELOW] [-g FILE]
 *
 * A reliable keep-all reader on TOPIC ("Seq"), volatile unless -l (transient-local). With -g it prints
 * "ready" once its participant exists and makes the reader only once FILE exists, so that it joins when
 * told. Prints "reading" once the reader exists, takes every sample for SECONDS (120) from then, and prints
 * for each key
 *   key K COUNT FIRST_MS LONGEST_MS REPEATS BELOW_COUNT LAST_SEQ
 * COUNT samples, the first at FIRST_MS (milliseconds since the epoch), LONGEST_MS the longest time without
 * a sample of the key from its first to the end, REPEATS the samples whose seq was not above the key's
 * previous one (0: each once, in order), BELOW_COUNT those with a seq below BELOW (0), LAST_SEQ the seq of
 * the last; then "end". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include "dds/dds.h"
#include "seq.h"

#define BATCH 256
#define MAX_KEYS 4096

struct key_arrivals
{
  long count, repeats, below;
  int64_t first_ms, last_ms, longest_ms;
  uint32_t last_seq;
};

static int64_t now_ms (void)
{
  struct timespec ts;
  clock_gettime (CLOCK_REALTIME, &ts);
  return (int64_t) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int main (int argc, char **argv)
{
  if (argc < 2) { fprintf (stderr, "usage: seq_sub DOMAIN [options]\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const char *topic_name = "Seq";
  int transient = 0;
  long seconds = 120;
  uint32_t below = 0;
  const char *go = NULL;
  int opt;
  optind = 2;
  while ((opt = getopt (argc, argv, "t:lS:b:g:")) != -1)
  {
    switch (opt)
    {
      case 't': topic_name = optarg; break;
      case 'l': transient = 1; break;
      case 'S': seconds = atol (optarg); break;
      case 'b': below = (uint32_t) strtoul (optarg, NULL, 10); break;
      case 'g': go = optarg; break;
      default: return 2;
    }
  }
  const dds_entity_t participant = dds_create_participant (domain, NULL, NULL);
  if (participant < 0) { fprintf (stderr, "participant: %s\n", dds_strretcode (-participant)); return 1; }
  const dds_entity_t topic = dds_create_topic (participant, &KeyedSeq_desc, topic_name, NULL, NULL);
  if (topic < 0) { fprintf (stderr, "topic: %s\n", dds_strretcode (-topic)); return 1; }
  dds_qos_t *qos = dds_create_qos ();
  dds_qset_reliability (qos, DDS_RELIABILITY_RELIABLE, DDS_SECS (10));
  dds_qset_history (qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_qset_durability (qos, transient ? DDS_DURABILITY_TRANSIENT_LOCAL : DDS_DURABILITY_VOLATILE);
  if (go)
  {
    printf ("ready\n");
    fflush (stdout);
    while (access (go, F_OK) != 0) dds_sleepfor (DDS_MSECS (1));
  }
  const dds_entity_t reader = dds_create_reader (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  if (reader < 0) { fprintf (stderr, "reader: %s\n", dds_strretcode (-reader)); return 1; }
  const dds_entity_t waitset = dds_create_waitset (participant);
  if (dds_waitset_attach (waitset, dds_create_readcondition (reader, DDS_ANY_STATE), 0) < 0)
  { fprintf (stderr, "waitset\n"); return 1; }
  printf ("reading\n");
  fflush (stdout);

  static struct key_arrivals keys[MAX_KEYS];
  const int64_t end = now_ms () + 1000 * (int64_t) seconds;
  void *samples[BATCH];
  dds_sample_info_t infos[BATCH];
  while (now_ms () < end)
  {
    dds_waitset_wait (waitset, NULL, 0, DDS_MSECS (20));
    dds_return_t n;
    do
    {
      memset (samples, 0, sizeof (samples));
      n = dds_take (reader, samples, infos, BATCH, BATCH);
      const int64_t at = now_ms ();
      for (int i = 0; i < n; i++)
      {
        const KeyedSeq *sample = samples[i];
        if (!infos[i].valid_data || sample->keyval >= MAX_KEYS) continue;
        struct key_arrivals *k = &keys[sample->keyval];
        if (k->count == 0) k->first_ms = at;
        else
        {
          if (at - k->last_ms > k->longest_ms) k->longest_ms = at - k->last_ms;
          if (sample->seq <= k->last_seq) k->repeats++;
        }
        if (sample->seq < below) k->below++;
        k->count++;
        k->last_ms = at;
        k->last_seq = sample->seq;
      }
      if (n > 0) dds_return_loan (reader, samples, n);
    } while (n == BATCH);
  }
  const int64_t stop = now_ms ();
  for (int key = 0; key < MAX_KEYS; key++)
  {
    const struct key_arrivals *k = &keys[key];
    if (k->count == 0) continue;
    const int64_t tail = stop - k->last_ms;
    printf ("key %d %ld %lld %lld %ld %ld %lu\n", key, k->count, (long long) k->first_ms,
            (long long) (tail > k->longest_ms ? tail : k->longest_ms), k->repeats, k->below, (unsigned long) k->last_seq);
  }
  printf ("end\n");
  fflush (stdout);
  dds_delete (participant);
  return 0;
}
