/* The callbacks a panel file names, as (name, function) pairs.  The
   program's build provides the table; the run-time stand-in binds the
   panel's controls through it (on Windows it finds the table among the
   executable's exports). */
#ifndef USBTEST_STANDIN_PANEL_TABLE_H
#define USBTEST_STANDIN_PANEL_TABLE_H

#include "usbtest/standin/cvi_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

struct cvi_callback_entry {
  const char *name;
  CtrlCallbackPtr function;
};

#if !defined(_WIN32)
/* Ends with a null name. */
extern const struct cvi_callback_entry cvi_callback_table[];
#endif

#ifdef __cplusplus
}
#endif

#endif
