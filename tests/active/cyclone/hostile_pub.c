/* Cyclone DDS writers for the active engine's hostile-input tests, driven through standard input, so that a
 * test can forge datagrams in a writer's name between the writer's own samples.
 *
 *   hostile_pub DOMAIN WRITER...
 *
 * WRITER is TOPIC,TYPE,KEY,QOS: TYPE is Hst::Note, Bnd::Note or Bnd::Blob; every sample of the writer has id
 * KEY; QOS is "r" (reliable) or "b" (best-effort), keeping all samples, or followed by a depth ("r1"),
 * keeping that many. Writers are numbered from 0 in the order given; each is announced as
 * "guid I GUID" (GUID: 32 hex digits, the prefix's 12 bytes then the entity id's 4). Then one command a line:
 *
 *   match I      waits up to 20 s for a reader: "matched I READER-GUID", or "unmatched I" and the program ends
 *   write I N L  writer I writes its next N samples at once, each with L bytes of filler: "written I TOTAL"
 *   pace I R L   from now on writer I writes a sample with L bytes of filler R times a second (R 0: stops);
 *                the other commands hold the pace up while they run
 *   ack I S      waits up to S seconds for every reader's acknowledgement: "acknowledged I TOTAL", or
 *                "unacknowledged I TOTAL"
 *
 * and ends at the end of its input, deleting its participant. Sample n of a writer (its n-th, from 0) holds
 * n and filler derived from it, which the tests check byte for byte (HostileWriters.h): a Note's text is n in
 * decimal, ':', then L letters, letter j being 'a' + (n + j) mod 26; a Blob's data is n's 4 bytes (little
 * endian), then L bytes, byte j being (n + j) mod 256. A write that fails ends the program with its reason. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "dds/dds.h"
#include "hostile.h"

#define MAX_WRITERS 8

enum kind { HST_NOTE, BND_NOTE, BND_BLOB };

struct writer {
  dds_entity_t entity;
  enum kind kind;
  int32_t key;
  uint32_t written;
  double rate;
  uint32_t filler;
  dds_time_t next_due;
};

static struct writer writers[MAX_WRITERS];
static int nwriters;

static void print_guid (const char *what, int index, const dds_guid_t *guid)
{
  printf ("%s %d ", what, index);
  for (size_t i = 0; i < sizeof (guid->v); i++) printf ("%02x", guid->v[i]);
  printf ("\n");
  fflush (stdout);
}

static void fail (const char *what, dds_return_t rc)
{
  fprintf (stderr, "%s: %s\n", what, dds_strretcode (rc < 0 ? -rc : rc));
  exit (1);
}

static int write_next (struct writer *w, uint32_t filler)
{
  const uint32_t n = w->written;
  dds_return_t rc;
  if (w->kind == BND_BLOB)
  {
    Bnd_Blob sample = { .id = w->key };
    uint8_t *data = malloc (4 + (size_t) filler);
    if (data == NULL) return -1;
    for (int i = 0; i < 4; i++) data[i] = (uint8_t) (n >> (8 * i));
    for (uint32_t j = 0; j < filler; j++) data[4 + j] = (uint8_t) (n + j);
    sample.data._buffer = data;
    sample.data._length = sample.data._maximum = 4 + filler;
    sample.data._release = false;
    rc = dds_write (w->entity, &sample);
    free (data);
  }
  else
  {
    char *text = malloc (16 + (size_t) filler);
    if (text == NULL) return -1;
    int at = snprintf (text, 16, "%u:", n);
    for (uint32_t j = 0; j < filler; j++) text[at + (int) j] = (char) ('a' + (n + j) % 26);
    text[at + (int) filler] = 0;
    if (w->kind == HST_NOTE)
    {
      Hst_Note sample = { .id = w->key, .text = text };
      rc = dds_write (w->entity, &sample);
    }
    else
    {
      Bnd_Note sample = { .id = w->key, .text = text };
      rc = dds_write (w->entity, &sample);
    }
    free (text);
  }
  if (rc != DDS_RETCODE_OK) fail ("write", rc);
  w->written++;
  return 0;
}

static dds_entity_t create_writer (dds_entity_t participant, char *argument, struct writer *w)
{
  char *topic_name = strtok (argument, ","), *type = strtok (NULL, ","), *key = strtok (NULL, ","), *qos_text = strtok (NULL, ",");
  if (topic_name == NULL || type == NULL || key == NULL || qos_text == NULL || (qos_text[0] != 'r' && qos_text[0] != 'b'))
    return -1;
  const dds_topic_descriptor_t *descriptor;
  if (strcmp (type, "Hst::Note") == 0) { descriptor = &Hst_Note_desc; w->kind = HST_NOTE; }
  else if (strcmp (type, "Bnd::Note") == 0) { descriptor = &Bnd_Note_desc; w->kind = BND_NOTE; }
  else if (strcmp (type, "Bnd::Blob") == 0) { descriptor = &Bnd_Blob_desc; w->kind = BND_BLOB; }
  else return -1;
  w->key = (int32_t) atoi (key);
  const dds_entity_t topic = dds_create_topic (participant, descriptor, topic_name, NULL, NULL);
  if (topic < 0) fail ("topic", topic);
  dds_qos_t *qos = dds_create_qos ();
  if (qos_text[0] == 'r') dds_qset_reliability (qos, DDS_RELIABILITY_RELIABLE, DDS_SECS (10));
  else dds_qset_reliability (qos, DDS_RELIABILITY_BEST_EFFORT, 0);
  const int depth = atoi (qos_text + 1);
  dds_qset_history (qos, depth > 0 ? DDS_HISTORY_KEEP_LAST : DDS_HISTORY_KEEP_ALL, depth > 0 ? depth : 0);
  w->entity = dds_create_writer (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  return w->entity;
}

static int writer_index (const char *text)
{
  const int index = atoi (text);
  return index >= 0 && index < nwriters ? index : -1;
}

static void match (int index)
{
  struct writer *w = &writers[index];
  for (int tries = 0; tries < 2000; tries++)
  {
    dds_instance_handle_t reader;
    if (dds_get_matched_subscriptions (w->entity, &reader, 1) > 0)
    {
      dds_builtintopic_endpoint_t *data = dds_get_matched_subscription_data (w->entity, reader);
      if (data != NULL)
      {
        dds_guid_t guid;
        memcpy (guid.v, data->key.v, sizeof (guid.v));
        dds_builtintopic_free_endpoint (data);
        print_guid ("matched", index, &guid);
        return;
      }
    }
    dds_sleepfor (DDS_MSECS (10));
  }
  printf ("unmatched %d\n", index);
  fflush (stdout);
  exit (1);
}

static void command (char *line)
{
  char *words[4] = { NULL };
  int n = 0;
  for (char *word = strtok (line, " \t\r"); word != NULL && n < 4; word = strtok (NULL, " \t\r")) words[n++] = word;
  if (n < 2) return;
  const int index = writer_index (words[1]);
  if (index < 0) { fprintf (stderr, "no writer %s\n", words[1]); exit (2); }
  struct writer *w = &writers[index];
  if (strcmp (words[0], "match") == 0)
    match (index);
  else if (strcmp (words[0], "write") == 0 && n == 4)
  {
    const long count = atol (words[2]);
    const uint32_t filler = (uint32_t) strtoul (words[3], NULL, 10);
    for (long i = 0; i < count; i++) write_next (w, filler);
    printf ("written %d %u\n", index, w->written);
    fflush (stdout);
  }
  else if (strcmp (words[0], "pace") == 0 && n == 4)
  {
    w->rate = atof (words[2]);
    w->filler = (uint32_t) strtoul (words[3], NULL, 10);
    w->next_due = dds_time ();
  }
  else if (strcmp (words[0], "ack") == 0 && n == 3)
  {
    const dds_return_t rc = dds_wait_for_acks (w->entity, DDS_SECS (atol (words[2])));
    printf ("%s %d %u\n", rc == DDS_RETCODE_OK ? "acknowledged" : "unacknowledged", index, w->written);
    fflush (stdout);
  }
  else
  {
    fprintf (stderr, "unknown command %s\n", words[0]);
    exit (2);
  }
}

/* Writes what is due of the paced writers; returns the milliseconds until the next is due (-1: none). */
static int write_due (void)
{
  const dds_time_t now = dds_time ();
  dds_time_t next = -1;
  for (int i = 0; i < nwriters; i++)
  {
    struct writer *w = &writers[i];
    if (w->rate <= 0) continue;
    const dds_duration_t period = (dds_duration_t) (1e9 / w->rate);
    /* Behind by more than a second (a long command ran): the pace starts again from now. */
    if (now - w->next_due > DDS_SECS (1)) w->next_due = now;
    while (w->next_due <= now)
    {
      write_next (w, w->filler);
      w->next_due += period;
    }
    if (next < 0 || w->next_due < next) next = w->next_due;
  }
  if (next < 0) return -1;
  const dds_duration_t wait = next - dds_time ();
  return wait <= 0 ? 0 : (int) ((wait + DDS_MSECS (1) - 1) / DDS_MSECS (1));
}

int main (int argc, char **argv)
{
  if (argc < 3 || argc - 2 > MAX_WRITERS) { fprintf (stderr, "usage: hostile_pub DOMAIN TOPIC,TYPE,KEY,QOS...\n"); return 2; }
  const dds_entity_t participant = dds_create_participant ((dds_domainid_t) atoi (argv[1]), NULL, NULL);
  if (participant < 0) fail ("participant", participant);
  for (int i = 2; i < argc; i++)
  {
    struct writer *w = &writers[nwriters];
    if (create_writer (participant, argv[i], w) < 0) { fprintf (stderr, "bad writer %s\n", argv[i]); return 2; }
    dds_guid_t guid;
    const dds_return_t rc = dds_get_guid (w->entity, &guid);
    if (rc != DDS_RETCODE_OK) fail ("guid", rc);
    print_guid ("guid", nwriters, &guid);
    nwriters++;
  }

  char buffer[4096];
  size_t used = 0;
  for (;;)
  {
    struct pollfd input = { .fd = 0, .events = POLLIN };
    const int ready = poll (&input, 1, write_due ());
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t got = read (0, buffer + used, sizeof (buffer) - 1 - used);
    if (got <= 0) break;
    used += (size_t) got;
    char *start = buffer, *end;
    while ((end = memchr (start, '\n', (size_t) (buffer + used - start))) != NULL)
    {
      *end = 0;
      command (start);
      start = end + 1;
    }
    used = (size_t) (buffer + used - start);
    memmove (buffer, start, used);
    if (used == sizeof (buffer) - 1) used = 0;
  }
  dds_delete (participant);
  return 0;
}
