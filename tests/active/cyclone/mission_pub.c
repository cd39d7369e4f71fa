/* Cyclone DDS publisher of Mon::Mission for the active engine's tests.
 *
 *   mission_pub DOMAIN COUNT [RATE_HZ]
 *
 * Waits up to 10 s for a matching reader, writes COUNT missions (ids 1..COUNT, contents derived from the
 * id), RATE_HZ per second (0: as fast as the writer takes them, the default), then waits for the
 * acknowledgements and exits. COUNT 0 writes until killed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "dds/dds.h"
#include "mission.h"

static void fill (Mon_Mission *m, int32_t id, Mon_Leg legs[3], Mon_Point points[3][4])
{
  memset (m, 0, sizeof (*m));
  m->id = id;
  m->mode = (id % 3 == 0) ? Mon_FAULT : (id % 3 == 1) ? Mon_IDLE : Mon_ACTIVE;
  switch (id % 3)
  {
    case 1: m->cmd._d = 1; m->cmd._u.ticks = (uint32_t) id * 100u; break;
    case 2: m->cmd._d = 3; snprintf (m->cmd._u.target, sizeof (m->cmd._u.target), "target-%d", id); break;
    default: m->cmd._d = 9; m->cmd._u.code = (int16_t) -id; break;
  }
  m->priority = id * 7;
  uint32_t nlegs = (uint32_t) (id % 4);
  if (nlegs > 3) nlegs = 3;
  for (uint32_t l = 0; l < nlegs; l++)
  {
    snprintf (legs[l].name, sizeof (legs[l].name), "leg-%d-%u", id, l);
    uint32_t np = l + 1;
    for (uint32_t p = 0; p < np; p++) { points[l][p].x = id + l * 0.5; points[l][p].y = -(double) p; }
    legs[l].points._buffer = points[l];
    legs[l].points._length = np;
    legs[l].points._maximum = np;
    legs[l].points._release = false;
  }
  m->legs._buffer = legs;
  m->legs._length = nlegs;
  m->legs._maximum = nlegs;
  m->legs._release = false;
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 3; c++)
      m->grid[r][c] = (int16_t) (id * 10 + r * 3 + c);
}

int main (int argc, char **argv)
{
  if (argc < 3) { fprintf (stderr, "usage: mission_pub DOMAIN COUNT [RATE_HZ]\n"); return 2; }
  const dds_domainid_t domain = (dds_domainid_t) atoi (argv[1]);
  const long count = atol (argv[2]);
  const double rate = argc > 3 ? atof (argv[3]) : 0.0;
  dds_entity_t participant = dds_create_participant (domain, NULL, NULL);
  if (participant < 0) { fprintf (stderr, "participant: %s\n", dds_strretcode (-participant)); return 1; }
  dds_entity_t topic = dds_create_topic (participant, &Mon_Mission_desc, "Missions", NULL, NULL);
  if (topic < 0) { fprintf (stderr, "topic: %s\n", dds_strretcode (-topic)); return 1; }
  dds_qos_t *qos = dds_create_qos ();
  dds_qset_reliability (qos, DDS_RELIABILITY_RELIABLE, DDS_SECS (10));
  dds_qset_history (qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_entity_t writer = dds_create_writer (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  if (writer < 0) { fprintf (stderr, "writer: %s\n", dds_strretcode (-writer)); return 1; }

  dds_publication_matched_status_t matched = { 0 };
  for (int i = 0; i < 1000 && matched.current_count == 0; i++)
  {
    dds_get_publication_matched_status (writer, &matched);
    if (matched.current_count == 0) dds_sleepfor (DDS_MSECS (10));
  }
  if (matched.current_count == 0) { fprintf (stderr, "no reader matched\n"); return 1; }
  /* The reader's side learns of this writer a moment after this side matched. */
  dds_sleepfor (DDS_MSECS (500));
  printf ("matched\n");
  fflush (stdout);

  Mon_Leg legs[3];
  Mon_Point points[3][4];
  Mon_Mission m;
  for (long i = 1; count == 0 || i <= count; i++)
  {
    fill (&m, (int32_t) (count == 0 ? (i % 1000) + 1 : i), legs, points);
    dds_return_t rc = dds_write (writer, &m);
    if (rc != DDS_RETCODE_OK) { fprintf (stderr, "write: %s\n", dds_strretcode (-rc)); return 1; }
    if (rate > 0) dds_sleepfor ((dds_duration_t) (1e9 / rate));
  }
  dds_wait_for_acks (writer, DDS_SECS (10));
  printf ("written %ld\n", count);
  dds_delete (participant);
  return 0;
}
