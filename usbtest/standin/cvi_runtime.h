/* Stand-in for the user-interface run-time engine, written for usbbench:
   the functions it calls, with the arguments it passes.  A headless panel
   driven by a script on standard input; every call is logged on standard
   output. */
#ifndef USBTEST_STANDIN_CVI_RUNTIME_H
#define USBTEST_STANDIN_CVI_RUNTIME_H

/* The calling convention of the run-time's functions and of the panel's
   callbacks: the one place to change for the real libraries.  The C
   convention keeps the exported names undecorated. */
#if defined(_WIN32)
#define CVIFUNC __cdecl
#define CVICALLBACK __cdecl
#if defined(CVI_STANDIN_BUILD)
#define CVI_IMPORT __declspec(dllexport)
#else
#define CVI_IMPORT __declspec(dllimport)
#endif
#else
#define CVIFUNC
#define CVICALLBACK
#define CVI_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { EVENT_COMMIT = 1 };
enum { ATTR_DIMMED = 500 };

typedef int(CVICALLBACK *CtrlCallbackPtr)(int panel, int control, int event, void *callbackData,
                                          int eventData1, int eventData2);

/* Non-zero when the engine started. */
CVI_IMPORT int CVIFUNC InitCVIRTE(void *hInstance, char *argv[], void *reserved);
/* The panel's handle, or negative when the panel file cannot be loaded. */
CVI_IMPORT int CVIFUNC LoadPanel(int parentPanel, const char *fileName, int panelResourceId);
CVI_IMPORT int CVIFUNC DisplayPanel(int panel);
/* Runs the events until a callback calls QuitUserInterface; returns its code. */
CVI_IMPORT int CVIFUNC RunUserInterface(void);
CVI_IMPORT int CVIFUNC QuitUserInterface(int returnCode);
CVI_IMPORT int CVIFUNC DiscardPanel(int panel);
CVI_IMPORT int CVIFUNC SetCtrlAttribute(int panel, int control, int attribute, int value);
CVI_IMPORT int CVIFUNC InsertTextBoxLine(int panel, int control, int index, const char *text);
/* Replaces the box's contents with text ("" empties it). */
CVI_IMPORT int CVIFUNC ResetTextBox(int panel, int control, const char *text);
CVI_IMPORT int CVIFUNC MessagePopup(const char *title, const char *message);
/* A control's value into value: an int for numerics and switches; for a
   text control at most size - 1 characters and a terminating zero. */
CVI_IMPORT int CVIFUNC GetCtrlValueN(int panel, int control, void *value, int size);
/* A numeric or switch control's value. */
CVI_IMPORT int CVIFUNC SetCtrlValueN(int panel, int control, int value);

#ifdef __cplusplus
}
#endif

#endif
