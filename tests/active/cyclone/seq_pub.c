/* Cyclone DDS writers of KeyedSeq for the active engine's tests of sequence numbers and fragments.
 *
 *   seq_pub DOMAIN [-t TOPIC] [-k KEY] [-w WRITERS] [-b] [-d DEPTH] [-l] [-s SIZES] [-n COUNT] [-p PREWRITE]
 *           [-r RATE] [-B BURST] [-S SECONDS] [-R READERS] [-m MARK]
 *
 * WRITERS writers (1) on TOPIC ("Seq"), writer i writing key KEY + i (KEY: 1), reliable unless -b, keeping
 * all unless -d gives a keep-last depth, volatile unless -l (transient-local). Each writer first writes
 * PREWRITE samples (0) with no reader there and prints "prewritten"; then waits up to 20 s for READERS
 * readers (1) and prints "matched"; then writes COUNT samples (0: until SECONDS, 120, have passed), RATE a
 * second each (0: as fast as it can; best-effort writers then keep 2 ms apart), BURST (1) at a time back to
 * back, and prints "written". Reliable writers then wait for every acknowledgement and print "acknowledged".
 * The field seq counts each writer's samples from 0, prewritten ones included; "marked" is printed once
 * MARK (above PREWRITE) have been written. SIZES (16) is a comma-separated list of serialized sizes, taken
 * in turn: 16 bytes are the encapsulation, seq, keyval and the baggage's length, the rest baggage byte i of
 * which is (seq + i) mod 256. Cyclone's fragment size comes from CYCLONEDDS_URI. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "dds/dds.h"
#include "seq.h"

#define MAX_WRITERS 256
#define MAX_SIZES 1024

static int parse_sizes (const char *text, uint32_t *sizes)
{
  int n = 0;
  for (const char *p = text; *p && n < MAX_SIZES; )
  {
    char *end;
    const long size = strtol (p, &end, 10);
    if (end == p || size < 16) return -1;
    sizes[n++] = (uint32_t) size;
    p = *end == ',' ? end + 1 : end;
  }
  return n;
}

static void fill (KeyedSeq *sample, uint32_t seq, uint32_t size)
{
  sample->seq = seq;
  sample->baggage._length = size - 16;
  for (uint32_t i = 0; i < sample->baggage._length; i++) sample->baggage._buffer[i] = (uint8_t) (seq + i);
}

int main (int argc, char **argv)
{
  if (argc < 2) { fprintf (stderr, "usage: seq_pub DOMAIN [options]\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const char *topic_name = "Seq";
  uint32_t key = 1;
  int nwriters = 1, reliable = 1, depth = 0, transient = 0, nsizes = 1;
  long count = 0, prewrite = 0, seconds = 120, mark = -1;
  uint32_t readers = 1;
  long burst = 1;
  double rate = 0;
  static uint32_t sizes[MAX_SIZES] = { 16 };
  int opt;
  optind = 2;
  while ((opt = getopt (argc, argv, "t:k:w:bd:ls:n:p:r:S:R:m:B:")) != -1)
  {
    switch (opt)
    {
      case 't': topic_name = optarg; break;
      case 'k': key = (uint32_t) strtoul (optarg, NULL, 10); break;
      case 'w': nwriters = atoi (optarg); break;
      case 'b': reliable = 0; break;
      case 'd': depth = atoi (optarg); break;
      case 'l': transient = 1; break;
      case 's': nsizes = parse_sizes (optarg, sizes); break;
      case 'n': count = atol (optarg); break;
      case 'p': prewrite = atol (optarg); break;
      case 'r': rate = atof (optarg); break;
      case 'S': seconds = atol (optarg); break;
      case 'R': readers = (uint32_t) strtoul (optarg, NULL, 10); break;
      case 'm': mark = atol (optarg); break;
      case 'B': burst = atol (optarg); break;
      default: return 2;
    }
  }
  if (nwriters < 1 || nwriters > MAX_WRITERS || nsizes < 1 || burst < 1) { fprintf (stderr, "bad arguments\n"); return 2; }
  uint32_t largest = 16;
  for (int i = 0; i < nsizes; i++) if (sizes[i] > largest) largest = sizes[i];

  const dds_entity_t participant = dds_create_participant (domain, NULL, NULL);
  if (participant < 0) { fprintf (stderr, "participant: %s\n", dds_strretcode (-participant)); return 1; }
  const dds_entity_t topic = dds_create_topic (participant, &KeyedSeq_desc, topic_name, NULL, NULL);
  if (topic < 0) { fprintf (stderr, "topic: %s\n", dds_strretcode (-topic)); return 1; }
  dds_qos_t *qos = dds_create_qos ();
  if (reliable) dds_qset_reliability (qos, DDS_RELIABILITY_RELIABLE, DDS_SECS (10));
  else dds_qset_reliability (qos, DDS_RELIABILITY_BEST_EFFORT, 0);
  dds_qset_history (qos, depth > 0 ? DDS_HISTORY_KEEP_LAST : DDS_HISTORY_KEEP_ALL, depth > 0 ? depth : 0);
  dds_qset_durability (qos, transient ? DDS_DURABILITY_TRANSIENT_LOCAL : DDS_DURABILITY_VOLATILE);
  /* What a transient-local writer keeps for late joiners: as much as its own history. */
  if (transient)
    dds_qset_durability_service (qos, 0, depth > 0 ? DDS_HISTORY_KEEP_LAST : DDS_HISTORY_KEEP_ALL, depth > 0 ? depth : 0,
                                 DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
  static dds_entity_t writers[MAX_WRITERS];
  static KeyedSeq samples[MAX_WRITERS];
  for (int w = 0; w < nwriters; w++)
  {
    writers[w] = dds_create_writer (participant, topic, qos, NULL);
    if (writers[w] < 0) { fprintf (stderr, "writer: %s\n", dds_strretcode (-writers[w])); return 1; }
    samples[w].keyval = key + (uint32_t) w;
    samples[w].baggage._buffer = malloc (largest);
    samples[w].baggage._maximum = largest;
    samples[w].baggage._release = false;
  }
  dds_delete_qos (qos);

  for (long i = 0; i < prewrite; i++)
    for (int w = 0; w < nwriters; w++)
    {
      fill (&samples[w], (uint32_t) i, sizes[i % nsizes]);
      if (dds_write (writers[w], &samples[w]) < 0) { fprintf (stderr, "prewrite failed at %ld\n", i); return 1; }
    }
  printf ("prewritten %ld\n", prewrite);
  fflush (stdout);

  for (int w = 0; w < nwriters; w++)
  {
    dds_publication_matched_status_t status = { 0 };
    for (int tries = 0; tries < 2000 && status.current_count < readers; tries++)
    {
      dds_get_publication_matched_status (writers[w], &status);
      if (status.current_count < readers) dds_sleepfor (DDS_MSECS (10));
    }
    if (status.current_count < readers)
    { fprintf (stderr, "%u of %u readers matched\n", (unsigned) status.current_count, (unsigned) readers); return 1; }
  }
  printf ("matched\n");
  fflush (stdout);

  const dds_time_t start = dds_time ();
  const dds_duration_t period = rate > 0 ? (dds_duration_t) (1e9 / rate) : (reliable ? 0 : DDS_MSECS (2));
  long written = 0;
  for (long i = 0; (count == 0 || i < count) && dds_time () - start < DDS_SECS (seconds); i++)
  {
    const long seq = prewrite + i;
    for (int w = 0; w < nwriters; w++)
    {
      fill (&samples[w], (uint32_t) seq, sizes[seq % nsizes]);
      if (dds_write (writers[w], &samples[w]) < 0) { fprintf (stderr, "write failed at %ld\n", seq); return 1; }
    }
    written++;
    if (seq + 1 == mark)
    {
      printf ("marked\n");
      fflush (stdout);
    }
    if (period > 0 && (i + 1) % burst == 0)
    {
      const dds_time_t next = start + (i + 1) * period;
      const dds_time_t now = dds_time ();
      if (next > now) dds_sleepfor (next - now);
    }
  }
  printf ("written %ld\n", written);
  fflush (stdout);
  if (reliable)
  {
    for (int w = 0; w < nwriters; w++)
      if (dds_wait_for_acks (writers[w], DDS_SECS (30)) != DDS_RETCODE_OK) { fprintf (stderr, "not acknowledged\n"); return 1; }
    printf ("acknowledged\n");
    fflush (stdout);
  }
  for (int w = 0; w < nwriters; w++) free (samples[w].baggage._buffer);
  dds_delete (participant);
  return 0;
}
