/* A Cyclone DDS subscriber of Inj::Sample on topic "Injected": prints "matched" once a writer matches,
 * then one JSON line per received sample, until it has run for the given seconds.
 *
 *   InjectSubscriber <domain> <seconds>
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dds/dds.h"
#include "Inject.h"

static void print_string(const char *s)
{
  putchar('"');
  for (; *s; s++)
  {
    if (*s == '"' || *s == '\\') putchar('\\');
    putchar(*s);
  }
  putchar('"');
}

static void print_point(const Inj_Point *p)
{
  printf("{\"x\":%.17g,\"y\":%.17g}", p->x, p->y);
}

static void print_choice(const Inj_Choice *c)
{
  printf("{\"discriminator\":%" PRId32, c->_d);
  switch (c->_d)
  {
    case 1: printf(",\"ratio\":%.9g", (double) c->_u.ratio); break;
    case 2: case 3: printf(",\"where\":"); print_point(&c->_u.where); break;
    default: printf(",\"code\":%d", (int) c->_u.code); break;
  }
  putchar('}');
}

static void print_sample(const Inj_Sample *s)
{
  printf("{\"id\":%" PRId32 ",\"flag\":%s,\"raw\":%u,\"s16\":%d,\"u16\":%u,\"s32\":%" PRId32 ",\"u32\":%" PRIu32
         ",\"s64\":%" PRId64 ",\"u64\":%" PRIu64 ",\"f32\":%.9g,\"f64\":%.17g,\"letter\":",
         s->id, s->flag ? "true" : "false", (unsigned) s->raw, (int) s->s16, (unsigned) s->u16, s->s32, s->u32,
         s->s64, s->u64, (double) s->f32, s->f64);
  char letter[2] = { s->letter, 0 };
  print_string(letter);
  printf(",\"level\":%d,\"name\":", (int) s->level);
  print_string(s->name);
  printf(",\"choice\":");
  print_choice(&s->choice);
  printf(",\"values\":[");
  for (uint32_t i = 0; i < s->values._length; i++)
    printf("%s%" PRId32, i ? "," : "", s->values._buffer[i]);
  printf("],\"path\":[");
  for (uint32_t i = 0; i < s->path._length; i++)
  {
    if (i) putchar(',');
    print_point(&s->path._buffer[i]);
  }
  printf("],\"grid\":[");
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++)
      printf("%s%d", i || j ? "," : "", (int) s->grid[i][j]);
  printf("]}\n");
}

int main(int argc, char **argv)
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
  dds_entity_t topic = dds_create_topic(participant, &Inj_Sample_desc, "Injected", NULL, NULL);
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_entity_t reader = dds_create_reader(participant, topic, qos, NULL);
  dds_delete_qos(qos);
  if (topic < 0 || reader < 0) return 1;

  int matched = 0;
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
    const int n = dds_take(reader, samples, infos, 8, 8);
    for (int i = 0; i < n; i++)
      if (infos[i].valid_data) print_sample(samples[i]);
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
