// device/: the simulated remote device.
//
// A device loads a panel file (JSON: the session, its controls and their behaviours, see
// docs/panel-file.md) and plays the remote device's side of the wire protocol on one
// connected file descriptor (a socket pair end, a TCP connection or a serial line), on a
// thread of its own. It is used by the korvathene-device program, by the client's --demo
// and by end-to-end tests, which also drive it through the calls below (push a value,
// ping, stop answering keep-alives, send raw frames, wait for what the client sent).
//
// This folder encodes and decodes the protocol in its own code, with the wire's numbers
// from korvathene_wire.h (shared with the client and devicekit); it calls only the C++
// standard library, POSIX and nlohmann-json, never the client under src/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvathene_wire.h"

namespace kvtdev {

// Result codes of the calls below (0 is success).
enum : int {
  kDevOk = 0,
  kDevBadPanel = 1,    // the panel file or text is malformed (the error text says where)
  kDevNoControl = 2,   // no control has the id
  kDevBadValue = 3,    // the value does not suit the control
  kDevSendFailed = 4,  // writing to the client failed
  kDevTimeout = 5,     // nothing arrived in time
  kDevNotManual = 6,   // AdvanceClock on a device that runs on the real clock
  kDevBadArgument = 7,
};

// Message ids as they travel in the frame header.
enum : uint16_t {
  kMsgHello = KVT_MSG_HELLO,
  kMsgSessionInfo = KVT_MSG_SESSION_INFO,
  kMsgDisconnect = KVT_MSG_DISCONNECT,
  kMsgEndSession = KVT_MSG_END_SESSION,
  kMsgControlList = KVT_MSG_CONTROL_LIST,
  kMsgValues = KVT_MSG_VALUES,
  kMsgPing = KVT_MSG_PING,
  kMsgValueUpdate = KVT_MSG_VALUE_UPDATE,
  kMsgKeepAlive = KVT_MSG_KEEP_ALIVE,
  kMsgKeepAliveReply = KVT_MSG_KEEP_ALIVE_REPLY,
  kMsgPingReply = KVT_MSG_PING_REPLY,
  kMsgIdle = KVT_MSG_IDLE,
  kMsgAck = KVT_MSG_ACK,
  kMsgRestart = KVT_MSG_RESTART,
  kMsgAttributes = KVT_MSG_ATTRIBUTES,
  kMsgFiles = KVT_MSG_FILES,
  kMsgDefaultLayout = KVT_MSG_DEFAULT_LAYOUT,
  kMsgLayoutSettings = KVT_MSG_LAYOUT_SETTINGS,
};

struct Device;  // opaque; made by StartDevice*, freed by StopDevice

struct DeviceOptions {
  // Timers (pings, matrix logging, live clocks) advance only through AdvanceClock, and the
  // device's wall clock starts at start_time. Off: the real clock drives them.
  bool manual_clock = false;
  int64_t start_time = 1780000000;  // seconds since 1970, read as UTC
  // Print one line per event to standard error (passwords are never printed).
  bool log = false;
};

// One frame the client sent, as it arrived (payload as far as it was read).
struct ClientFrame {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::vector<uint8_t> payload;
};

// One value entry of a MsgValues the client sent, with the value bytes as sent.
struct ClientValue {
  uint32_t id = 0;
  std::vector<uint8_t> bytes;
};

// Checks a panel file or text without starting anything. 0 or kDevBadPanel with *error
// naming the place: "FILE:LINE:COLUMN: ..." for JSON syntax, "FILE: controls[2].type: ..."
// for content.
int CheckPanelFile(const std::string& path, std::string* error);
int CheckPanelText(std::string_view json, std::string* error);

// Starts a device on fd (which it then owns and closes in StopDevice). Returns nullptr and
// sets *error when the panel is malformed (fd is then closed too).
Device* StartDeviceFromFile(int fd, const std::string& path, const DeviceOptions& options,
                            std::string* error);
Device* StartDeviceFromText(int fd, std::string_view json, const DeviceOptions& options,
                            std::string* error);
// Stops the thread, closes the descriptor and frees the device. nullptr is allowed.
void StopDevice(Device* device);

// The panel file of the built-in demo device.
std::string DemoPanelPath();
// The demo device on fd (owned from then on), quiet, on the real clock; nullptr when it
// cannot start. Shaped for the client's demo-device hooks.
void* StartDemoDevice(int fd);
void StopDemoDevice(void* device);

// True once the connection has ended (end of stream or read error). WaitForEnd waits for it.
bool DeviceEnded(Device* device);
int WaitForEnd(Device* device, int timeout_ms);

// What the client sent. WaitForFrame takes the oldest frame with msg_id not taken before
// (waiting up to timeout_ms for one to arrive); CountFrames counts all that arrived.
int WaitForFrame(Device* device, uint16_t msg_id, int timeout_ms, ClientFrame* out);
int CountFrames(Device* device, uint16_t msg_id);
std::vector<ClientFrame> ReceivedFrames(Device* device);
// Takes the oldest value entry for control id not taken before, waiting up to timeout_ms.
int WaitForValue(Device* device, uint32_t id, int timeout_ms, ClientValue* out);

// The device's own state of a control, as JSON in the panel file's value syntax.
int GetControlValue(Device* device, uint32_t id, std::string* json_value);
// Sets a control's value (JSON in the panel file's value syntax) and, when push is true,
// sends it to the client in a MsgValueUpdate (and, for a section, hides or shows the
// controls it folds).
int SetControlValue(Device* device, uint32_t id, std::string_view json_value, bool push = true);
// Sets flags and colour as a MsgAttributes word (0x1 hidden, 0x10 focus, 0x40 colour
// follows, Message icon in 0x70000) and sends it. colour < 0: none.
int SetControlAttributes(Device* device, uint32_t id, uint32_t attribute_word, int64_t colour = -1);
// Makes a Message control visible with this text, so the client pops it up.
int PopUpMessage(Device* device, uint32_t id, std::string_view text);
// Sends the files of a Files control (from the panel file).
int SendFiles(Device* device, uint32_t id);
int SendPing(Device* device);
// Sends the control list again, as it stands on the device.
int SendControlList(Device* device);
// Replaces the whole panel with a new one (JSON text) and, when send is true, sends its
// session information and control list at once. kDevBadPanel with *error when malformed.
int ReplacePanel(Device* device, std::string_view json, bool send, std::string* error);
int SendRestart(Device* device);
int SendEndSession(Device* device);
// Sends the panel's layout settings (as in answer to MsgDefaultLayout).
int SendLayoutSettings(Device* device);
// A frame with this id, header flags and payload; or bytes exactly as given.
int SendFrame(Device* device, uint16_t msg_id, uint16_t flags, const std::vector<uint8_t>& payload);
int SendRaw(Device* device, const std::vector<uint8_t>& bytes);
// Switches the replies to MsgKeepAlive off and on again (on at start unless the panel says).
void SetKeepAliveReplies(Device* device, bool answer);
// Manual clock only: moves the clock on and runs every timer that falls due on the way.
int AdvanceClock(Device* device, int64_t ms);

}  // namespace kvtdev
