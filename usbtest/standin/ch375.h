/* Stand-in for the USB chip vendor's device library, written for usbbench:
   the functions it calls, with the arguments it passes.  A loopback fake
   device; every call is logged on standard output. */
#ifndef USBTEST_STANDIN_CH375_H
#define USBTEST_STANDIN_CH375_H

/* The library's calling convention: the one place to change for the real
   library (see cvi_runtime.h). */
#if defined(_WIN32)
#define CH375FUNC __cdecl
#if defined(CH375_STANDIN_BUILD)
#define CH375_IMPORT __declspec(dllexport)
#else
#define CH375_IMPORT __declspec(dllimport)
#endif
#else
#define CH375FUNC
#define CH375_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A handle, or 0 when no device is there. */
CH375_IMPORT void *CH375FUNC CH375OpenDevice(unsigned long index);
CH375_IMPORT void CH375FUNC CH375CloseDevice(unsigned long index);
/* Both take the byte count in *length and leave the transferred count there. */
CH375_IMPORT int CH375FUNC CH375WriteData(unsigned long index, void *buffer,
                                          unsigned long *length);
CH375_IMPORT int CH375FUNC CH375ReadData(unsigned long index, void *buffer,
                                         unsigned long *length);

#ifdef __cplusplus
}
#endif

#endif
