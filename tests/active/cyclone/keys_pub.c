/* Cyclone DDS writer for the active engine's tests of the keys of remote instances.
 *
 *   keys_pub DOMAIN flood N   disposes N instances of Keys::Reading on "Readings" (id i, name "r<i>"),
 *                             never written, as fast as it can
 *   keys_pub DOMAIN cases     on "Wides": writes (1, 1<<40, "one"), disposes it, disposes (2, 2<<40,
 *                             "two"), never written; on "Readings": write-disposes (21, "twenty-one"),
 *                             never written; disposes (22, NAME) of 20,000 characters, never written
 *   keys_pub DOMAIN big N GO  on "Bigs": disposes N instances (id N+i, name "b<N+i>"), never written,
 *                             then once the file GO exists writes N others (id i, name "b<i>") of
 *                             100 KB; then exits with its writer
 *   keys_pub DOMAIN delete LIFECYCLE  on "Readings": writes (31, "thirty-one") and (32, "thirty-two"),
 *                             then deletes its writer, which unregisters them, disposing them too if
 *                             LIFECYCLE is autodispose (else keep)
 *   keys_pub DOMAIN long KIND on "Readings" with a reliable writer, or on "BestEffortReadings" with a
 *                             best-effort one (KIND: reliable or best-effort): disposes
 *                             (41, NAME) of 65,600 'l' and (42, NAME) of 70,000 'm', never written, then
 *                             writes (43, "after")
 *   keys_pub DOMAIN replay N GO  on "Readings", with writers A and B: A writes N samples of (60, "a"); once
 *                             the file GO exists, A disposes (81, NAME) of 20,000 'f', never written, B
 *                             disposes (71, "second writer 71 " and 1,000 '.') to (78, ...), never written, and A writes (82, "after")
 *   keys_pub DOMAIN writedispose  on "Readings": write-disposes (51, NAME) of 14,000 'w' and (52, NAME)
 *                             of 20,000 'x' (samples sent in fragments), then writes (53, "after")
 *   keys_pub DOMAIN overlong  on "Readings", keys of just over 1 MiB (sent in fragments): writes
 *                             (91, NAME) of 1,048,600 'o', disposes it, writes it, unregisters it;
 *                             disposes (92, NAME) of 1,048,600 'p' and (93, NAME) of 1,048,600 'q', never
 *                             written; then writes (94, "after")
 *
 * Waits up to 10 s for a matching reader on each topic it writes, prints "matched", writes, waits for
 * the acknowledgements and exits. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "dds/dds.h"
#include "keys.h"

static void check (dds_return_t rc, const char *what)
{
  if (rc != DDS_RETCODE_OK) { fprintf (stderr, "%s: %s\n", what, dds_strretcode (-rc)); exit (1); }
}

static dds_entity_t make_writer_with (dds_entity_t participant, const dds_topic_descriptor_t *desc, const char *name, bool autodispose, bool reliable)
{
  dds_entity_t topic = dds_create_topic (participant, desc, name, NULL, NULL);
  if (topic < 0) { fprintf (stderr, "topic %s: %s\n", name, dds_strretcode (-topic)); exit (1); }
  dds_qos_t *qos = dds_create_qos ();
  dds_qset_reliability (qos, reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT, DDS_SECS (10));
  dds_qset_history (qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_qset_writer_data_lifecycle (qos, autodispose);
  dds_entity_t writer = dds_create_writer (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  if (writer < 0) { fprintf (stderr, "writer %s: %s\n", name, dds_strretcode (-writer)); exit (1); }
  dds_publication_matched_status_t matched = { 0 };
  for (int i = 0; i < 1000 && matched.current_count == 0; i++)
  {
    dds_get_publication_matched_status (writer, &matched);
    if (matched.current_count == 0) dds_sleepfor (DDS_MSECS (10));
  }
  if (matched.current_count == 0) { fprintf (stderr, "no reader matched on %s\n", name); exit (1); }
  return writer;
}

static dds_entity_t make_writer (dds_entity_t participant, const dds_topic_descriptor_t *desc, const char *name, bool autodispose)
{
  return make_writer_with (participant, desc, name, autodispose, true);
}

static char *repeated (char c, size_t n)
{
  char *s = malloc (n + 1);
  memset (s, c, n);
  s[n] = 0;
  return s;
}

static void matched (void)
{
  /* The reader's side learns of the writers a moment after this side matched. */
  dds_sleepfor (DDS_MSECS (500));
  printf ("matched\n");
  fflush (stdout);
}

static void flood (dds_entity_t participant, int n)
{
  dds_entity_t readings = make_writer (participant, &Keys_Reading_desc, "Readings", false);
  matched ();
  char name[32];
  for (int i = 1; i <= n; i++)
  {
    snprintf (name, sizeof name, "r%d", i);
    Keys_Reading r = { .id = i, .name = name };
    check (dds_dispose (readings, &r), "dispose");
  }
  check (dds_wait_for_acks (readings, DDS_SECS (30)), "acks");
}

static void cases (dds_entity_t participant)
{
  dds_entity_t wides = make_writer (participant, &Keys_Wide_desc, "Wides", false);
  dds_entity_t readings = make_writer (participant, &Keys_Reading_desc, "Readings", false);
  matched ();
  Keys_Wide w1 = { .id = 1, .serial = 1ll << 40, .name = "one", .value = 1.5 };
  Keys_Wide w2 = { .id = 2, .serial = 2ll << 40, .name = "two" };
  check (dds_write (wides, &w1), "write wide 1");
  check (dds_dispose (wides, &w1), "dispose wide 1");
  check (dds_dispose (wides, &w2), "dispose wide 2");
  Keys_Reading r21 = { .id = 21, .name = "twenty-one", .value = 2.5 };
  check (dds_writedispose (readings, &r21), "writedispose 21");
  char *name = malloc (20001);
  memset (name, 'k', 20000);
  name[20000] = 0;
  Keys_Reading r22 = { .id = 22, .name = name };
  check (dds_dispose (readings, &r22), "dispose 22");
  free (name);
  check (dds_wait_for_acks (wides, DDS_SECS (10)), "acks");
  check (dds_wait_for_acks (readings, DDS_SECS (10)), "acks");
}

static void big (dds_entity_t participant, int n, const char *go)
{
  dds_entity_t bigs = make_writer (participant, &Keys_Big_desc, "Bigs", false);
  matched ();
  Keys_Big *b = calloc (1, sizeof *b);
  char name[32];
  b->name = name;
  for (int i = n + 1; i <= 2 * n; i++)
  {
    snprintf (name, sizeof name, "b%d", i);
    b->id = i;
    check (dds_dispose (bigs, b), "dispose big");
  }
  check (dds_wait_for_acks (bigs, DDS_SECS (60)), "acks");
  /* The reader's side measures its memory before the samples come. */
  for (int i = 0; i < 6000; i++)
  {
    FILE *f = fopen (go, "r");
    if (f) { fclose (f); break; }
    dds_sleepfor (DDS_MSECS (10));
  }
  memset (b->payload, 0xAB, sizeof b->payload);
  for (int i = 1; i <= n; i++)
  {
    snprintf (name, sizeof name, "b%d", i);
    b->id = i;
    check (dds_write (bigs, b), "write big");
  }
  free (b);
  check (dds_wait_for_acks (bigs, DDS_SECS (60)), "acks");
}

static void delete_writer (dds_entity_t participant, bool autodispose)
{
  dds_entity_t readings = make_writer (participant, &Keys_Reading_desc, "Readings", autodispose);
  matched ();
  Keys_Reading r31 = { .id = 31, .name = "thirty-one", .value = 3.5 };
  Keys_Reading r32 = { .id = 32, .name = "thirty-two", .value = 3.5 };
  check (dds_write (readings, &r31), "write 31");
  check (dds_write (readings, &r32), "write 32");
  check (dds_wait_for_acks (readings, DDS_SECS (10)), "acks");
  check (dds_delete (readings), "delete writer");
  /* The participant stays a moment, so that the reader learns of the writer's removal alone. */
  dds_sleepfor (DDS_MSECS (1000));
}

static void long_keys (dds_entity_t participant, bool reliable)
{
  dds_entity_t readings =
    make_writer_with (participant, &Keys_Reading_desc, reliable ? "Readings" : "BestEffortReadings", false, reliable);
  matched ();
  Keys_Reading r41 = { .id = 41, .name = repeated ('l', 65600) };
  Keys_Reading r42 = { .id = 42, .name = repeated ('m', 70000) };
  Keys_Reading r43 = { .id = 43, .name = "after", .value = 4.5 };
  /* Apart, so that a best-effort reader's socket never holds more than one key's datagrams. */
  check (dds_dispose (readings, &r41), "dispose 41");
  dds_sleepfor (DDS_MSECS (100));
  check (dds_dispose (readings, &r42), "dispose 42");
  dds_sleepfor (DDS_MSECS (100));
  check (dds_write (readings, &r43), "write 43");
  free (r41.name);
  free (r42.name);
  if (reliable) check (dds_wait_for_acks (readings, DDS_SECS (10)), "acks");
  else dds_sleepfor (DDS_MSECS (500));
}

static void write_dispose (dds_entity_t participant)
{
  dds_entity_t readings = make_writer (participant, &Keys_Reading_desc, "Readings", false);
  matched ();
  Keys_Reading r51 = { .id = 51, .name = repeated ('w', 14000), .value = 5.5 };
  Keys_Reading r52 = { .id = 52, .name = repeated ('x', 20000), .value = 5.5 };
  Keys_Reading r53 = { .id = 53, .name = "after", .value = 5.5 };
  check (dds_writedispose (readings, &r51), "writedispose 51");
  check (dds_writedispose (readings, &r52), "writedispose 52");
  check (dds_write (readings, &r53), "write 53");
  free (r51.name);
  free (r52.name);
  check (dds_wait_for_acks (readings, DDS_SECS (10)), "acks");
}

static void overlong_keys (dds_entity_t participant)
{
  dds_entity_t readings = make_writer (participant, &Keys_Reading_desc, "Readings", false);
  matched ();
  const size_t length = 1048600;
  Keys_Reading r91 = { .id = 91, .name = repeated ('o', length), .value = 9.5 };
  Keys_Reading r92 = { .id = 92, .name = repeated ('p', length) };
  Keys_Reading r93 = { .id = 93, .name = repeated ('q', length) };
  Keys_Reading r94 = { .id = 94, .name = "after", .value = 9.5 };
  check (dds_write (readings, &r91), "write 91");
  check (dds_dispose (readings, &r91), "dispose 91");
  check (dds_write (readings, &r91), "write 91 again");
  check (dds_unregister_instance (readings, &r91), "unregister 91");
  check (dds_dispose (readings, &r92), "dispose 92");
  check (dds_dispose (readings, &r93), "dispose 93");
  check (dds_write (readings, &r94), "write 94");
  free (r91.name);
  free (r92.name);
  free (r93.name);
  check (dds_wait_for_acks (readings, DDS_SECS (60)), "acks");
}

static void replay (dds_entity_t participant, int n, const char *go)
{
  dds_entity_t a = make_writer (participant, &Keys_Reading_desc, "Readings", false);
  dds_entity_t b = make_writer (participant, &Keys_Reading_desc, "Readings", false);
  matched ();
  Keys_Reading r = { .id = 60, .name = "a" };
  for (int i = 1; i <= n; i++)
  {
    r.value = i;
    check (dds_write (a, &r), "write a");
  }
  check (dds_wait_for_acks (a, DDS_SECS (30)), "acks");
  for (int i = 0; i < 6000; i++)
  {
    FILE *f = fopen (go, "r");
    if (f) { fclose (f); break; }
    dds_sleepfor (DDS_MSECS (10));
  }
  Keys_Reading r81 = { .id = 81, .name = repeated ('f', 20000) };
  check (dds_dispose (a, &r81), "dispose 81");
  free (r81.name);
  char name[1100];
  for (int i = 71; i <= 78; i++)
  {
    int n = snprintf (name, sizeof name, "second writer %d ", i);
    memset (name + n, '.', 1000);
    name[n + 1000] = 0;
    Keys_Reading rb = { .id = i, .name = name };
    check (dds_dispose (b, &rb), "dispose b");
  }
  Keys_Reading r82 = { .id = 82, .name = "after" };
  check (dds_write (a, &r82), "write 82");
  check (dds_wait_for_acks (a, DDS_SECS (10)), "acks a");
  check (dds_wait_for_acks (b, DDS_SECS (10)), "acks b");
}

int main (int argc, char **argv)
{
  if (argc < 3) { fprintf (stderr, "usage: keys_pub DOMAIN flood N | cases | big N GO | delete autodispose|keep | long reliable|best-effort | replay N GO | writedispose | overlong\n"); return 2; }
  dds_entity_t participant = dds_create_participant ((dds_domainid_t) atoi (argv[1]), NULL, NULL);
  if (participant < 0) { fprintf (stderr, "participant: %s\n", dds_strretcode (-participant)); return 1; }
  const char *mode = argv[2];
  if (strcmp (mode, "flood") == 0 && argc > 3) flood (participant, atoi (argv[3]));
  else if (strcmp (mode, "cases") == 0) cases (participant);
  else if (strcmp (mode, "big") == 0 && argc > 4) big (participant, atoi (argv[3]), argv[4]);
  else if (strcmp (mode, "delete") == 0 && argc > 3) delete_writer (participant, strcmp (argv[3], "autodispose") == 0);
  else if (strcmp (mode, "long") == 0 && argc > 3) long_keys (participant, strcmp (argv[3], "reliable") == 0);
  else if (strcmp (mode, "writedispose") == 0) write_dispose (participant);
  else if (strcmp (mode, "overlong") == 0) overlong_keys (participant);
  else if (strcmp (mode, "replay") == 0 && argc > 4) replay (participant, atoi (argv[3]), argv[4]);
  else { fprintf (stderr, "unknown mode %s\n", mode); return 2; }
  printf ("written\n");
  fflush (stdout);
  dds_delete (participant);
  return 0;
}
