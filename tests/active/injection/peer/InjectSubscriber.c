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
#include "SubscriberLoop.h"
#include "Inject.h"

/* Writes the text as a JSON string literal. Only double quotes and backslashes get a backslash in
   front; every other character is printed as it is. */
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
  /* Doubles are printed with %.17g, which gives enough significant digits for the printed number
     to read back as the same double. */
  printf("{\"x\":%.17g,\"y\":%.17g}", p->x, p->y);
}

static void print_choice(const Inj_Choice *c)
{
  printf("{\"discriminator\":%" PRId32, c->_d);
  /* The discriminator picks the branch. 1 prints ratio, 2 and 3 both print the where point, and
     any other value prints code. For example, _d = 7 gives {"discriminator":7,"code":N}. */
  switch (c->_d)
  {
    case 1: printf(",\"ratio\":%.9g", (double) c->_u.ratio); break;
    case 2: case 3: printf(",\"where\":"); print_point(&c->_u.where); break;
    default: printf(",\"code\":%d", (int) c->_u.code); break;
  }
  putchar('}');
}

static void print_sample(const void *sample)
{
  const Inj_Sample *s = sample;
  printf("{\"id\":%" PRId32 ",\"flag\":%s,\"raw\":%u,\"s16\":%d,\"u16\":%u,\"s32\":%" PRId32 ",\"u32\":%" PRIu32
         ",\"s64\":%" PRId64 ",\"u64\":%" PRIu64 ",\"f32\":%.9g,\"f64\":%.17g,\"letter\":",
         s->id, s->flag ? "true" : "false", (unsigned) s->raw, (int) s->s16, (unsigned) s->u16, s->s32, s->u32,
         s->s64, s->u64, (double) s->f32, s->f64);
  /* letter is a single char. It is placed in a two-byte buffer with a terminating zero so that
     print_string can quote and escape it the same way as name. */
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
  /* The 2x3 grid is printed as one flat JSON array of six numbers, row by row. The comma is left
     out only before grid[0][0]. */
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++)
      printf("%s%d", i || j ? "," : "", (int) s->grid[i][j]);
  printf("]}\n");
}

int main(int argc, char **argv)
{
  /* The last argument is 0, so this subscriber does not report incompatible QoS;
     AppendableSubscriber passes 1. */
  return run_subscriber(argc, argv, &Inj_Sample_desc, "Injected", print_sample, 0);
}
