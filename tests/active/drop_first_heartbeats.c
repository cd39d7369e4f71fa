/* Preloaded into a Cyclone DDS writer's process (LD_PRELOAD): datagrams that hold a HEARTBEAT of a user
 * writer are dropped until VT_DROP_READERS readers (1) have sent a user writer an ACKNACK (they know the
 * writer) and a datagram with a user writer's DATA or DATA_FRAG and no such HEARTBEAT has been sent after
 * that, so that each reader's first message of the writer holds no HEARTBEAT. Discovery's writers
 * (built-in entity ids) pass untouched.
 *
 * On stderr, once released: "dropped N heartbeat datagrams (D with data) before DATA sn S, R readers
 * known"; with VT_DROP_TRACE set, a line per datagram of user traffic sent (destination port, submessage
 * ids, whether dropped). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#define RTPS_HEADER 20
#define PAD 0x01
#define ACKNACK 0x06
#define HEARTBEAT 0x07
#define INFO_TS 0x09
#define DATA 0x15
#define DATA_FRAG 0x16
#define MAX_READERS 64

/* What one datagram holds of user traffic. */
struct datagram_facts
{
  int heartbeat, data;
  int64_t data_sn;
  char ids[128];
  /* GUIDs of the readers whose ACKNACK it holds. */
  unsigned char readers[MAX_READERS][16];
  int nreaders;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int released, tracing = -1, readers_needed = -1;
static long dropped, dropped_with_data;
static unsigned char readers_known[MAX_READERS][16];
static int nreaders_known;

static uint32_t read32 (const unsigned char *p, unsigned little)
{
  return little ? (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24
                : (uint32_t) p[3] | (uint32_t) p[2] << 8 | (uint32_t) p[1] << 16 | (uint32_t) p[0] << 24;
}

/* User writers' entity kinds are 0x02 (keyed) and 0x03 (keyless); built-in ones have the top bits set. */
static int user_writer (const unsigned char *entity_id)
{
  return entity_id[3] == 0x02 || entity_id[3] == 0x03;
}

/* Walks the submessages of an RTPS datagram; answers 0 for anything else. */
static int inspect (const unsigned char *buf, size_t size, struct datagram_facts *facts)
{
  memset (facts, 0, sizeof (*facts));
  if (size < RTPS_HEADER || memcmp (buf, "RTPS", 4) != 0) return 0;
  size_t at = RTPS_HEADER, written = 0;
  while (at + 4 <= size)
  {
    const unsigned id = buf[at], little = buf[at + 1] & 1;
    size_t length = little ? (size_t) buf[at + 2] | (size_t) buf[at + 3] << 8
                           : (size_t) buf[at + 3] | (size_t) buf[at + 2] << 8;
    const unsigned char *body = buf + at + 4;
    /* Length 0 on a submessage other than PAD and INFO_TS: it runs to the end of the datagram. */
    if (length == 0 && id != PAD && id != INFO_TS) length = size - at - 4;
    if (at + 4 + length > size) break;
    if (written + 4 < sizeof (facts->ids))
      written += (size_t) snprintf (facts->ids + written, sizeof (facts->ids) - written, " %02x", id);
    if (id == HEARTBEAT && length >= 8 && user_writer (body + 4)) facts->heartbeat = 1;
    if ((id == DATA || id == DATA_FRAG) && length >= 20 && user_writer (body + 8))
    {
      if (!facts->data) facts->data_sn = (int64_t) read32 (body + 12, little) << 32 | read32 (body + 16, little);
      facts->data = 1;
    }
    /* The reader's GUID: the sender's prefix from the header, its entity id from the submessage. */
    if (id == ACKNACK && length >= 8 && user_writer (body + 4) && facts->nreaders < MAX_READERS)
    {
      memcpy (facts->readers[facts->nreaders], buf + 8, 12);
      memcpy (facts->readers[facts->nreaders] + 12, body, 4);
      facts->nreaders++;
    }
    at += 4 + length;
  }
  return 1;
}

static int destination_port (const struct sockaddr *address)
{
  if (address == NULL) return -1;
  if (address->sa_family == AF_INET) return ntohs (((const struct sockaddr_in *) address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs (((const struct sockaddr_in6 *) address)->sin6_port);
  return -1;
}

/* Whether a datagram to be sent is to be dropped. */
static int drop (const unsigned char *buf, size_t size, const struct sockaddr *address)
{
  struct datagram_facts facts;
  if (!inspect (buf, size, &facts) || (!facts.heartbeat && !facts.data)) return 0;
  pthread_mutex_lock (&lock);
  if (readers_needed < 0)
  {
    const char *needed = getenv ("VT_DROP_READERS");
    readers_needed = needed ? atoi (needed) : 1;
    tracing = getenv ("VT_DROP_TRACE") != NULL;
  }
  int dropping = 0;
  if (!released)
  {
    if (facts.heartbeat)
    {
      dropping = 1;
      dropped++;
      dropped_with_data += facts.data;
    }
    else if (nreaders_known >= readers_needed)
    {
      released = 1;
      fprintf (stderr, "dropped %ld heartbeat datagrams (%ld with data) before DATA sn %lld, %d readers known\n",
               dropped, dropped_with_data, (long long) facts.data_sn, nreaders_known);
    }
  }
  if (tracing) fprintf (stderr, "port %d:%s%s\n", destination_port (address), facts.ids, dropping ? " dropped" : "");
  pthread_mutex_unlock (&lock);
  return dropping;
}

/* Notes the readers that acknowledge a user writer in a received datagram. */
static void received (const unsigned char *buf, size_t size)
{
  struct datagram_facts facts;
  if (!inspect (buf, size, &facts) || facts.nreaders == 0) return;
  pthread_mutex_lock (&lock);
  for (int r = 0; r < facts.nreaders; r++)
  {
    int known = 0;
    for (int k = 0; k < nreaders_known && !known; k++) known = memcmp (readers_known[k], facts.readers[r], 16) == 0;
    if (!known && nreaders_known < MAX_READERS) memcpy (readers_known[nreaders_known++], facts.readers[r], 16);
  }
  pthread_mutex_unlock (&lock);
}

ssize_t sendmsg (int fd, const struct msghdr *message, int flags)
{
  static ssize_t (*next) (int, const struct msghdr *, int);
  if (next == NULL) next = (ssize_t (*) (int, const struct msghdr *, int)) dlsym (RTLD_NEXT, "sendmsg");
  unsigned char buf[65536];
  size_t size = 0;
  for (size_t i = 0; i < message->msg_iovlen; i++)
  {
    const size_t n = message->msg_iov[i].iov_len;
    if (size + n > sizeof (buf)) return next (fd, message, flags);
    memcpy (buf + size, message->msg_iov[i].iov_base, n);
    size += n;
  }
  if (drop (buf, size, message->msg_name)) return (ssize_t) size;
  return next (fd, message, flags);
}

ssize_t sendto (int fd, const void *buf, size_t size, int flags, const struct sockaddr *address, socklen_t length)
{
  static ssize_t (*next) (int, const void *, size_t, int, const struct sockaddr *, socklen_t);
  if (next == NULL)
    next = (ssize_t (*) (int, const void *, size_t, int, const struct sockaddr *, socklen_t)) dlsym (RTLD_NEXT, "sendto");
  if (drop (buf, size, address)) return (ssize_t) size;
  return next (fd, buf, size, flags, address, length);
}

ssize_t recvmsg (int fd, struct msghdr *message, int flags)
{
  static ssize_t (*next) (int, struct msghdr *, int);
  if (next == NULL) next = (ssize_t (*) (int, struct msghdr *, int)) dlsym (RTLD_NEXT, "recvmsg");
  const ssize_t n = next (fd, message, flags);
  if (n > 0 && message->msg_iovlen > 0)
  {
    const size_t first = message->msg_iov[0].iov_len;
    received (message->msg_iov[0].iov_base, (size_t) n < first ? (size_t) n : first);
  }
  return n;
}
