/* What the Cyclone DDS test publishers that write a few samples share: a reliable keep-all writer, waiting
 * for a reader, and ending the program on a failed call. */
#ifndef VT_PEER_WRITERS_H
#define VT_PEER_WRITERS_H

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include "dds/dds.h"

static void check (dds_return_t rc, const char *what)
{
  if (rc != DDS_RETCODE_OK) { fprintf (stderr, "%s: %s\n", what, dds_strretcode (-rc)); exit (1); }
}

/* A reliable KEEP_ALL writer of a new topic; `dispose_unregistered` as the writer data lifecycle says. */
static dds_entity_t reliable_writer (dds_entity_t participant, const dds_topic_descriptor_t *desc, const char *name,
                                     bool dispose_unregistered)
{
  dds_entity_t topic = dds_create_topic (participant, desc, name, NULL, NULL);
  if (topic < 0) { fprintf (stderr, "topic %s: %s\n", name, dds_strretcode (-topic)); exit (1); }
  dds_qos_t *qos = dds_create_qos ();
  dds_qset_reliability (qos, DDS_RELIABILITY_RELIABLE, DDS_SECS (10));
  dds_qset_history (qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_qset_writer_data_lifecycle (qos, dispose_unregistered);
  dds_entity_t writer = dds_create_writer (participant, topic, qos, NULL);
  dds_delete_qos (qos);
  if (writer < 0) { fprintf (stderr, "writer %s: %s\n", name, dds_strretcode (-writer)); exit (1); }
  return writer;
}

/* Waits up to 10 s for a reader to match; exits if none does. */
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

#endif
