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
#include "peer_writers.h"

int main (int argc, char **argv)
{
  if (argc < 3) { fprintf (stderr, "usage: extensible_pub DOMAIN COUNT\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const int count = atoi (argv[2]);
  dds_entity_t participant = dds_create_participant (domain, NULL, NULL);
  if (participant < 0) { fprintf (stderr, "participant: %s\n", dds_strretcode (-participant)); return 1; }
  dds_entity_t readings = reliable_writer (participant, &Ext_Reading_desc, "Readings", true);
  dds_entity_t settings = reliable_writer (participant, &Ext_Setting_desc, "Settings", true);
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
    check (dds_write (readings, &r), "write");

    snprintf (name, sizeof (name), "s-%d", id);
    Ext_Setting s = { .id = id, .gain = id * 0.25, .name = (id % 2 == 0) ? &name : NULL };
    check (dds_write (settings, &s), "write");
  }
  dds_wait_for_acks (readings, DDS_SECS (10));
  dds_wait_for_acks (settings, DDS_SECS (10));
  printf ("written %d\n", count);
  dds_delete (participant);
  return 0;
}
