/* Cyclone DDS writer of Life::Reading on "Readings" and Life::Tag on "Tags" for the active engine's
 * tests of instance lifecycles.
 *
 *   lifecycle_pub DOMAIN
 *
 * Waits up to 10 s for a matching reader on both topics, then on each topic: writes instance 11 and
 * disposes it, writes instance 12 and unregisters it, and disposes instance 13, never written. The
 * writers do not dispose what they unregister. Waits for the acknowledgements and exits. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "dds/dds.h"
#include "lifecycle.h"
#include "peer_writers.h"

int main (int argc, char **argv)
{
  if (argc < 2) { fprintf (stderr, "usage: lifecycle_pub DOMAIN\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  dds_entity_t participant = dds_create_participant (domain, NULL, NULL);
  if (participant < 0) { fprintf (stderr, "participant: %s\n", dds_strretcode (-participant)); return 1; }
  dds_entity_t readings = reliable_writer (participant, &Life_Reading_desc, "Readings", false);
  dds_entity_t tags = reliable_writer (participant, &Life_Tag_desc, "Tags", false);
  wait_matched (readings);
  wait_matched (tags);
  /* The reader's side learns of these writers a moment after this side matched. */
  dds_sleepfor (DDS_MSECS (500));
  printf ("matched\n");
  fflush (stdout);

  Life_Reading r11 = { .id = 11, .name = "eleven", .value = 1.5, .note = "first" };
  Life_Reading r12 = { .id = 12, .name = "twelve", .value = 2.5, .note = "second" };
  Life_Reading r13 = { .id = 13, .name = "thirteen", .value = 0.0, .note = "" };
  check (dds_write (readings, &r11), "write 11");
  check (dds_dispose (readings, &r11), "dispose 11");
  check (dds_write (readings, &r12), "write 12");
  check (dds_unregister_instance (readings, &r12), "unregister 12");
  check (dds_dispose (readings, &r13), "dispose 13");

  /* Serialized keys of 16 bytes or less ("ab", "cd"), and one longer ("sevench"). */
  Life_Tag t11 = { .id = 11, .name = "ab", .count = 1 };
  Life_Tag t12 = { .id = 12, .name = "sevench", .count = 2 };
  Life_Tag t13 = { .id = 13, .name = "cd", .count = 0 };
  check (dds_write (tags, &t11), "write tag 11");
  check (dds_dispose (tags, &t11), "dispose tag 11");
  check (dds_write (tags, &t12), "write tag 12");
  check (dds_unregister_instance (tags, &t12), "unregister tag 12");
  check (dds_dispose (tags, &t13), "dispose tag 13");

  dds_wait_for_acks (readings, DDS_SECS (10));
  dds_wait_for_acks (tags, DDS_SECS (10));
  printf ("written\n");
  dds_delete (participant);
  return 0;
}
