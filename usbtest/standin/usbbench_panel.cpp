// The callbacks of usbbench's panel file by name, linked into the program.
#include "usbtest/standin/panel_table.h"

// Pairs the names a panel file uses with usbbench's C++ callbacks in one table, so its controls
// can be bound at run time by looking up text.
int CVICALLBACK send(int, int, int, void *, int, int);
int CVICALLBACK receive(int, int, int, void *, int, int);
int CVICALLBACK quit(int, int, int, void *, int, int);
int CVICALLBACK open(int, int, int, void *, int, int);
int CVICALLBACK clear(int, int, int, void *, int, int);

#if defined(_WIN32)
extern "C" __declspec(dllexport) const cvi_callback_entry cvi_callback_table[];
#endif

extern "C" const cvi_callback_entry cvi_callback_table[] = {
    {"send", send}, {"receive", receive}, {"quit", quit},
    {"open", open}, {"clear", clear},     {nullptr, nullptr},
};
