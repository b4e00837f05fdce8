/* How the stand-ins print what they are given: texts quoted, with bytes
   outside printable ASCII as \xNN; byte buffers as hex in brackets. */
#ifndef USBTEST_STANDIN_LOG_H
#define USBTEST_STANDIN_LOG_H

#include <stddef.h>
#include <stdio.h>

static inline void standin_print_text(const char *text)
{
  if (!text) {
    fputs("null", stdout);
    return;
  }
  putchar('"');
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (*p < 0x20 || *p > 0x7e || *p == '"' || *p == '\\')
      printf("\\x%02x", *p);
    else
      putchar(*p);
  }
  putchar('"');
}

static inline void standin_print_bytes(const unsigned char *bytes, size_t count)
{
  putchar('[');
  for (size_t k = 0; k < count; ++k)
    printf(k ? " %02x" : "%02x", bytes[k]);
  putchar(']');
}

#endif
