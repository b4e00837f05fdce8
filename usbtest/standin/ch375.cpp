// The fake device: written bytes come back on the next read unless reply
// bytes were queued by the script; the script can also make the next write
// report another count, or the next open find no device.
#include "usbtest/standin/ch375_control.h"
#include "usbtest/standin/standin_log.h"

#include <stdlib.h>
#include <string.h>

namespace {

// One scripted read. The bytes are a heap copy owned by the queue and freed once a read has taken
// them.
struct reply {
  unsigned char *bytes;
  size_t count;
  long reported;
};

// The queue runs from reply_first up to reply_count; entries before reply_first are spent and
// their slots are not reused.
reply *replies;
size_t reply_count, reply_first, reply_room;
unsigned char *echo;
size_t echo_count;
long next_write_count = -1;
bool no_device;

// Ends the process with status 3 when memory runs out, so callers use the result unchecked. A
// request for 0 bytes becomes 1, because realloc may return null for size 0 and that would look
// like a failure.
void *grow(void *block, size_t bytes)
{
  void *p = realloc(block, bytes ? bytes : 1);
  if (!p) {
    fputs("usbbench stand-in: out of memory\n", stderr);
    exit(3);
  }
  return p;
}

}  // namespace

extern "C" {

CH375_IMPORT void *CH375FUNC CH375OpenDevice(unsigned long index)
{
  void *handle = reinterpret_cast<void *>(1);
  if (no_device || index != 0)
    handle = nullptr;
  // The flag lasts for one open, whatever index that open asked for.
  no_device = false;
  printf("CH375OpenDevice(%lu) = %d\n", index, handle ? 1 : 0);
  return handle;
}

CH375_IMPORT void CH375FUNC CH375CloseDevice(unsigned long index)
{
  printf("CH375CloseDevice(%lu)\n", index);
}

CH375_IMPORT int CH375FUNC CH375WriteData(unsigned long index, void *buffer,
                                          unsigned long *length)
{
  if (!length || (!buffer && *length)) {
    printf("CH375WriteData(%lu, null) = 0\n", index);
    return 0;
  }
  size_t count = *length;
  const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
  printf("CH375WriteData(%lu, ", index);
  standin_print_bytes(bytes, count);
  // A write replaces the echo instead of adding to it, so two writes in a row leave the second
  // one's bytes.
  echo = static_cast<unsigned char *>(grow(echo, count));
  if (count)
    memcpy(echo, bytes, count);
  echo_count = count;
  // Changes the reported count alone: after a write of 5 bytes with a scripted count of 3, *length
  // is 3 while the echo still holds 5.
  if (next_write_count >= 0)
    *length = static_cast<unsigned long>(next_write_count);
  next_write_count = -1;
  printf(", len %lu) = 1 len %lu\n", static_cast<unsigned long>(count), *length);
  return 1;
}

CH375_IMPORT int CH375FUNC CH375ReadData(unsigned long index, void *buffer,
                                         unsigned long *length)
{
  if (!length || (!buffer && *length)) {
    printf("CH375ReadData(%lu, null) = 0\n", index);
    return 0;
  }
  size_t want = *length, delivered;
  unsigned long reported;
  unsigned char *out = static_cast<unsigned char *>(buffer);
  // Queued replies go before the echo, which stays untouched for a read made once the queue is
  // empty.
  if (reply_first < reply_count) {
    reply &r = replies[reply_first++];
    delivered = r.count < want ? r.count : want;
    if (delivered)
      memcpy(out, r.bytes, delivered);
    // With 2 bytes queued and 64 scripted, the caller gets 2 bytes and a length of 64.
    reported = r.reported >= 0 ? static_cast<unsigned long>(r.reported) : delivered;
    free(r.bytes);
    r.bytes = nullptr;
  } else {
    delivered = echo_count < want ? echo_count : want;
    if (delivered)
      memcpy(out, echo, delivered);
    // One read uses up the echo, even if it asked for fewer bytes than were written.
    echo_count = 0;
    reported = delivered;
  }
  *length = reported;
  printf("CH375ReadData(%lu, len %lu) = 1 len %lu ", index, static_cast<unsigned long>(want),
         reported);
  // Logs the delivered bytes, not the reported count, which may run past what was copied into the
  // buffer.
  standin_print_bytes(out, delivered);
  putchar('\n');
  return 1;
}

CH375_IMPORT void CH375FUNC ch375_standin_reply(const unsigned char *bytes, int count,
                                                long reported)
{
  if (reply_count == reply_room) {
    reply_room = reply_room ? reply_room * 2 : 8;
    replies = static_cast<reply *>(grow(replies, reply_room * sizeof(reply)));
  }
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  reply &r = replies[reply_count++];
  r.bytes = static_cast<unsigned char *>(grow(nullptr, n));
  if (n)
    memcpy(r.bytes, bytes, n);
  r.count = n;
  r.reported = reported;
}

CH375_IMPORT void CH375FUNC ch375_standin_write_count(unsigned long count)
{
  next_write_count = static_cast<long>(count);
}

CH375_IMPORT void CH375FUNC ch375_standin_no_device(void)
{
  no_device = true;
}

}  // extern "C"
