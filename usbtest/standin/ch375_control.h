/* How the run-time stand-in's script steers the fake device.  Not part of
   the library's interface: usbbench never sees these. */
#ifndef USBTEST_STANDIN_CH375_CONTROL_H
#define USBTEST_STANDIN_CH375_CONTROL_H

#include "usbtest/standin/ch375.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Queues the bytes of one read; reported < 0 reports the bytes delivered,
   else that count is left in the reader's length. */
CH375_IMPORT void CH375FUNC ch375_standin_reply(const unsigned char *bytes, int count,
                                                long reported);
/* The count the next write reports. */
CH375_IMPORT void CH375FUNC ch375_standin_write_count(unsigned long count);
/* The next CH375OpenDevice finds no device. */
CH375_IMPORT void CH375FUNC ch375_standin_no_device(void);

#ifdef __cplusplus
}
#endif

#endif
