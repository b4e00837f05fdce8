// usbbench: bench test of a board's CH372/CH375 USB interface chip from one
// panel: open the device, send text with an optional CR and LF, read data
// back into a text box, and see the byte counts of the last transfer.
//
// The callbacks have C++ linkage: as C functions `open` and `send` would
// replace open(2) and send(2) for the whole process.
#include <string.h>

#include "usbtest/standin/ch375.h"
#include "usbtest/standin/cvi_runtime.h"

namespace {

// The panel file's controls.
enum {
  TEXT_TO_SEND = 2,
  RECEIVED_BOX = 4,
  RECEIVED_COUNT = 5,
  SENT_COUNT = 6,
  TRANSFER_A = 7,
  OPEN_SWITCH = 8,
  TRANSFER_B = 10,
  APPEND_LF = 12,
  APPEND_CR = 13,
};

const unsigned long kDevice = 0;
unsigned char buffer[64];

// "错误！" and "设备没连接！" in GBK.
const char kErrorTitle[] = "\xb4\xed\xce\xf3\xa3\xa1";
const char kNotConnected[] = "\xc9\xe8\xb1\xb8\xc3\xbb\xc1\xac\xbd\xd3\xa3\xa1";

}  // namespace

int main(int, char *argv[])
{
  if (InitCVIRTE(0, argv, 0) == 0)
    return -1;
  int panel = LoadPanel(0, "usbbench.uir", 1);
  if (panel < 0)
    return -1;
  DisplayPanel(panel);
  RunUserInterface();
  DiscardPanel(panel);
  return 0;
}

int CVICALLBACK send(int panel, int, int event, void *, int, int)
{
  if (event != EVENT_COMMIT)
    return 0;
  memset(buffer, 0, sizeof buffer);
  // At most 62 characters, leaving room for CR and LF.
  GetCtrlValueN(panel, TEXT_TO_SEND, buffer, sizeof buffer - 1);
  unsigned long len = strlen(reinterpret_cast<char *>(buffer));
  int on = 0;
  GetCtrlValueN(panel, APPEND_CR, &on, sizeof on);
  if (on)
    buffer[len++] = 13;
  on = 0;
  GetCtrlValueN(panel, APPEND_LF, &on, sizeof on);
  if (on)
    buffer[len++] = 10;
  CH375WriteData(kDevice, buffer, &len);
  SetCtrlValueN(panel, SENT_COUNT, static_cast<int>(len));
  return 0;
}

int CVICALLBACK receive(int panel, int, int event, void *, int, int)
{
  if (event != EVENT_COMMIT)
    return 0;
  unsigned long len = sizeof buffer;
  memset(buffer, 0, sizeof buffer);
  CH375ReadData(kDevice, buffer, &len);
  // The text ends at the first zero or after the bytes received, and never
  // past the buffer, whatever count the library reports.
  char text[sizeof buffer + 1];
  size_t shown = len < sizeof buffer ? len : sizeof buffer;
  memcpy(text, buffer, shown);
  text[shown] = '\0';
  InsertTextBoxLine(panel, RECEIVED_BOX, 0, text);
  SetCtrlValueN(panel, RECEIVED_COUNT, static_cast<int>(len));
  return 0;
}

int CVICALLBACK quit(int, int, int event, void *, int, int)
{
  if (event != EVENT_COMMIT)
    return 0;
  CH375CloseDevice(kDevice);
  QuitUserInterface(0);
  return 0;
}

// Switch on opens the device and enables the transfer controls; switch off
// only dims them again: the device stays open until quit.
int CVICALLBACK open(int panel, int, int event, void *, int, int)
{
  if (event != EVENT_COMMIT)
    return 0;
  int on = 0;
  GetCtrlValueN(panel, OPEN_SWITCH, &on, sizeof on);
  if (on) {
    if (CH375OpenDevice(kDevice) == 0) {
      MessagePopup(kErrorTitle, kNotConnected);
    } else {
      SetCtrlAttribute(panel, TRANSFER_B, ATTR_DIMMED, 0);
      SetCtrlAttribute(panel, TRANSFER_A, ATTR_DIMMED, 0);
    }
  } else {
    SetCtrlAttribute(panel, TRANSFER_B, ATTR_DIMMED, 1);
    SetCtrlAttribute(panel, TRANSFER_A, ATTR_DIMMED, 1);
  }
  SetCtrlValueN(panel, RECEIVED_COUNT, 0);
  SetCtrlValueN(panel, SENT_COUNT, 0);
  return 0;
}

int CVICALLBACK clear(int panel, int, int event, void *, int, int)
{
  if (event != EVENT_COMMIT)
    return 0;
  ResetTextBox(panel, RECEIVED_BOX, "");
  return 0;
}
