/* Cyclone DDS reader of numbered samples (Delivery::Numbered on "Numbered") for the active engine's tests of
 * what its reliable keep-all writers deliver.
 *
 *   numbered_sub DOMAIN volatile|transient-local take|hold|join
 *
 * A reliable keep-all reader of the given durability. "take" takes every sample and prints "first" once the
 * first came, then, as more come (at most every 20 ms), "received COUNT in order" or "received COUNT out of
 * order: SEQ after SEQ", counting the samples numbered 1 and on (0 is a warm-up a test writes until its
 * readers receive). "hold" never takes: it keeps at most 100 samples, so a reliable writer's later ones stay
 * unacknowledged, and prints "first" once the first came. "join" is "take" for a reader that joins a writer
 * already writing, which starts wherever the writer is: the order is judged from its first numbered sample
 * on, and it prints "ready at NS" once its reader exists and "first SEQ at NS" when that first sample is
 * taken (NS: nanoseconds of CLOCK_MONOTONIC, the clock of a test's std::chrono::steady_clock). Runs until
 * ended: run it under `timeout`. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include "dds/dds.h"
#include "numbered.h"

#define BATCH 256

static int hold (dds_entity_t participant, dds_entity_t reader)
{
  dds_entity_t waitset = dds_create_waitset (participant);
  if (dds_set_status_mask (reader, DDS_DATA_AVAILABLE_STATUS) < 0 || dds_waitset_attach (waitset, reader, 0) < 0)
  { fprintf (stderr, "waitset\n"); return 1; }
  while (dds_waitset_wait (waitset, NULL, 0, DDS_INFINITY) <= 0) {}
  printf ("first\n");
  fflush (stdout);
  for (;;) dds_sleepfor (DDS_SECS (1));
}

static long long monotonic_ns (void)
{
  struct timespec now;
  clock_gettime (CLOCK_MONOTONIC, &now);
  return (long long) now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int take (dds_entity_t participant, dds_entity_t reader, int joining)
{
  dds_entity_t waitset = dds_create_waitset (participant);
  dds_entity_t readable = dds_create_readcondition (reader, DDS_ANY_STATE);
  if (readable < 0 || dds_waitset_attach (waitset, readable, 0) < 0) { fprintf (stderr, "waitset\n"); return 1; }
  int first = 0, count = 0, printed = -1, in_order = 1;
  int32_t last = 0, bad = 0, bad_after = 0;
  dds_time_t printed_at = 0;
  for (;;)
  {
    dds_waitset_wait (waitset, NULL, 0, DDS_MSECS (20));
    void *samples[BATCH];
    dds_sample_info_t infos[BATCH];
    int taken;
    do
    {
      samples[0] = NULL;
      taken = dds_take (reader, samples, infos, BATCH, BATCH);
      for (int i = 0; i < taken; i++)
      {
        if (!infos[i].valid_data) continue;
        const int32_t seq = ((const Delivery_Numbered *) samples[i])->seq;
        if (!first) { first = 1; printf ("first\n"); }
        if (seq == 0) continue;
        if (joining && count == 0) printf ("first %d at %lld\n", (int) seq, monotonic_ns ());
        else if (in_order && seq != last + 1) { in_order = 0; bad = seq; bad_after = last; }
        last = seq;
        count++;
      }
      if (taken > 0) dds_return_loan (reader, samples, taken);
    } while (taken == BATCH);
    const dds_time_t now = dds_time ();
    if (count != printed && (taken == 0 || now - printed_at >= DDS_MSECS (20)))
    {
      if (in_order) printf ("received %d in order\n", count);
      else printf ("received %d out of order: %d after %d\n", count, (int) bad, (int) bad_after);
      printed = count;
      printed_at = now;
    }
    fflush (stdout);
  }
}

int main (int argc, char **argv)
{
  if (argc < 4) { fprintf (stderr, "usage: numbered_sub DOMAIN volatile|transient-local take|hold|join\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const int transient = strcmp (argv[2], "transient-local") == 0;
  const int joining = strcmp (argv[3], "join") == 0;
  const int taking = joining || strcmp (argv[3], "take") == 0;
  dds_entity_t participant = dds_create_participant (domain, NULL, NULL);
  if (participant < 0) { fprintf (stderr, "participant: %s\n", dds_strretcode (-participant)); return 1; }
  dds_entity_t topic = dds_create_topic (participant, &Delivery_Numbered_desc, "Numbered", NULL, NULL);
  if (topic < 0) { fprintf (stderr, "topic: %s\n", dds_strretcode (-topic)); return 1; }
  dds_qos_t *qos = dds_create_qos ();
  dds_qset_reliability (qos, DDS_RELIABILITY_RELIABLE, DDS_INFINITY);
  dds_qset_history (qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_qset_durability (qos, transient ? DDS_DURABILITY_TRANSIENT_LOCAL : DDS_DURABILITY_VOLATILE);
  if (!taking) dds_qset_resource_limits (qos, 100, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
  dds_entity_t reader = dds_create_reader (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  if (reader < 0) { fprintf (stderr, "reader: %s\n", dds_strretcode (-reader)); return 1; }
  if (joining) { printf ("ready at %lld\n", monotonic_ns ()); fflush (stdout); }
  return taking ? take (participant, reader, joining) : hold (participant, reader);
}
