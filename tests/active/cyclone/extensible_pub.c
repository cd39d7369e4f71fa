/* Cyclone DDS publisher of the extensible Ext::Reading (topic "Readings") and Ext::Setting (topic
 * "Settings"), both written as XCDR2.
 *
 *   extensible_pub DOMAIN COUNT
 *
 * Waits up to 10 s for a reader of each topic, writes COUNT samples of each (ids 1..COUNT, contents
 * derived from the id; the optional members set for even ids only), waits for the acknowledgements and
 * exits. */
#include <stdio.h>
#include <stdlib.h>
#include "dds/dds.h"
#include "extensible.h"

static dds_entity_t make_writer (dds_entity_t participant, const dds_topic_descriptor_t *desc, const char *name)
{
  dds_entity_t topic = dds_create_topic (participant, desc, name, NULL, NULL);
  if (topic < 0) { fprintf (stderr, "topic %s: %s\n", name, dds_strretcode (-topic)); exit (1); }
  dds_qos_t *qos = dds_create_qos ();
  dds_qset_reliability (qos, DDS_RELIABILITY_RELIABLE, DDS_SECS (10));
  dds_qset_history (qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_entity_t writer = dds_create_writer (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  if (writer < 0) { fprintf (stderr, "writer %s: %s\n", name, dds_strretcode (-writer)); exit (1); }
  return writer;
}

static void wait_matched (dds_entity_t writer)
{
  dds_publication_matched_status_t matched = { 0 };
  for (int i = 0; i < 1000 && matched.current_count == 0; i++)
  {
    dds_get_publication_matched_status (writer, &matched);
    if (matched.current_count == 0) dds_sleepfor (DDS_MSECS (10));
  }
  if (matched.current_count == 0) { fprintf (stderr, "no reader matched\n"); exit (1); }
}

static void check (dds_return_t rc)
{
  if (rc != DDS_RETCODE_OK) { fprintf (stderr, "write: %s\n", dds_strretcode (-rc)); exit (1); }
}

int main (int argc, char **argv)
{
  if (argc < 3) { fprintf (stderr, "usage: extensible_pub DOMAIN COUNT\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const int count = atoi (argv[2]);
  dds_entity_t participant = dds_create_participant (domain, NULL, NULL);
  if (participant < 0) { fprintf (stderr, "participant: %s\n", dds_strretcode (-participant)); return 1; }
  dds_entity_t readings = make_writer (participant, &Ext_Reading_desc, "Readings");
  dds_entity_t settings = make_writer (participant, &Ext_Setting_desc, "Settings");
  wait_matched (readings);
  wait_matched (settings);
  /* The reader's side learns of these writers a moment after this side matched. */
  dds_sleepfor (DDS_MSECS (500));
  printf ("matched\n");
  fflush (stdout);

  for (int32_t id = 1; id <= count; id++)
  {
    int16_t values[4];
    int32_t extra = id * 100;
    char name[9];
    Ext_Reading r = { .id = id, .extra = (id % 2 == 0) ? &extra : NULL };
    snprintf (r.label, sizeof (r.label), "r-%d", id);
    r.values._length = r.values._maximum = (uint32_t) (id % 5);
    r.values._buffer = values;
    for (uint32_t i = 0; i < r.values._length; i++) values[i] = (int16_t) (id * 10 + (int32_t) i);
    check (dds_write (readings, &r));

    snprintf (name, sizeof (name), "s-%d", id);
    Ext_Setting s = { .id = id, .gain = id * 0.25, .name = (id % 2 == 0) ? &name : NULL };
    check (dds_write (settings, &s));
  }
  dds_wait_for_acks (readings, DDS_SECS (10));
  dds_wait_for_acks (settings, DDS_SECS (10));
  printf ("written %d\n", count);
  dds_delete (participant);
  return 0;
}
