/* The loop both Cyclone DDS test subscribers run: a reliable, transient-local, keep-all reader of one
 * topic that prints "matched" once a writer matches, "incompatible <policy id>" when a writer offers an
 * incompatible QoS (if asked to), then each received sample through `print`, until it has run for the
 * seconds given on the command line (argv: <domain> <seconds>).
 */
#ifndef VT_SUBSCRIBER_LOOP_H
#define VT_SUBSCRIBER_LOOP_H

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "dds/dds.h"

static int run_subscriber(int argc, char **argv, const dds_topic_descriptor_t *type, const char *topic_name,
                          void (*print)(const void *sample), int report_incompatible)
{
  if (argc != 3)
  {
    fprintf(stderr, "usage: %s <domain> <seconds>\n", argv[0]);
    return 2;
  }
  const dds_domainid_t domain = (dds_domainid_t) atoi(argv[1]);
  const dds_time_t end = dds_time() + DDS_SECS(atoi(argv[2]));

  dds_entity_t participant = dds_create_participant(domain, NULL, NULL);
  if (participant < 0) return 1;
  dds_entity_t topic = dds_create_topic(participant, type, topic_name, NULL, NULL);
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_entity_t reader = dds_create_reader(participant, topic, qos, NULL);
  dds_delete_qos(qos);
  if (topic < 0 || reader < 0) return 1;

  int matched = 0;
  uint32_t incompatible = 0;
  void *samples[8] = { NULL };
  dds_sample_info_t infos[8];
  while (dds_time() < end)
  {
    if (!matched)
    {
      dds_subscription_matched_status_t status;
      if (dds_get_subscription_matched_status(reader, &status) == 0 && status.current_count > 0)
      {
        matched = 1;
        printf("matched\n");
        fflush(stdout);
      }
    }
    dds_requested_incompatible_qos_status_t refused;
    if (report_incompatible && dds_get_requested_incompatible_qos_status(reader, &refused) == 0 &&
        refused.total_count > incompatible)
    {
      incompatible = refused.total_count;
      printf("incompatible %" PRIu32 "\n", refused.last_policy_id);
      fflush(stdout);
    }
    const int n = dds_take(reader, samples, infos, 8, 8);
    for (int i = 0; i < n; i++)
      if (infos[i].valid_data) print(samples[i]);
    if (n > 0)
    {
      dds_return_loan(reader, samples, n);
      fflush(stdout);
    }
    else
      dds_sleepfor(DDS_MSECS(10));
  }
  dds_delete(participant);
  return 0;
}

#endif
