/* A Cyclone DDS subscriber of the @appendable Ext::Reading on topic "Readings": prints "matched" once a
 * writer matches, "incompatible <policy id>" when a writer offers an incompatible QoS, then one JSON
 * line per received sample, until it has run for the given seconds.
 *
 *   AppendableSubscriber <domain> <seconds>
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "dds/dds.h"
#include "SubscriberLoop.h"
#include "Appendable.h"

static void print_sample(const void *sample)
{
  const Ext_Reading *s = sample;
  printf("{\"id\":%" PRId32 ",\"label\":\"%s\",\"values\":[", s->id, s->label);
  for (uint32_t i = 0; i < s->values._length; i++)
    printf("%s%d", i ? "," : "", (int) s->values._buffer[i]);
  printf("],\"extra\":");
  if (s->extra)
    printf("%" PRId32, *s->extra);
  else
    printf("null");
  printf("}\n");
}

int main(int argc, char **argv)
{
  return run_subscriber(argc, argv, &Ext_Reading_desc, "Readings", print_sample, 1);
}
