// The wire protocol with the remote device: frames and their header, the
// session and its message catalogue, the receiver (one inbound frame per run),
// the control-list, value, attribute and file decoders and the sender of
// changed values. Calls the control model (src/model), the session services
// (settings, internal report) and the platform layer (io, sys, text, ui).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "korvathene_wire.h"
#include "model/controls.h"
#include "platform/io/stream.h"
#include "platform/ui/ui.h"

// The wire's numbers, under the names the client's code uses.
constexpr uint8_t kFrameMarker[KVT_FRAME_MARKER_SIZE] = {KVT_FRAME_MARKER_BYTES};
constexpr size_t kFrameMarkerSize = KVT_FRAME_MARKER_SIZE;

// The 12 bytes after the marker.
struct FrameHeader {
  uint32_t word1;  // outbound kHeaderWord1; inbound not examined
  uint32_t word2;  // outbound kHeaderWord2; inbound not examined
  uint16_t message_id;
  uint16_t flags;
};
constexpr size_t kFrameHeaderSize = KVT_FRAME_HEADER_SIZE;
constexpr size_t kFrameHeadSize = KVT_FRAME_HEAD_SIZE;
constexpr uint32_t kHeaderWord1 = KVT_HEADER_WORD_1;
constexpr uint32_t kHeaderWord2 = KVT_HEADER_WORD_2;
constexpr uint16_t kOutboundFlags = KVT_FLAG_CLIENT;
constexpr uint16_t kFlagAckRequested = KVT_FLAG_ACK_REQUESTED;
// MsgSessionInfo header flags.
constexpr uint16_t kSessionTitleWide = KVT_SESSION_TITLE_WIDE;
constexpr uint16_t kSessionNoKeepAlive = KVT_SESSION_NO_KEEP_ALIVE;
constexpr uint16_t kSessionKeepPanel = KVT_SESSION_KEEP_PANEL;

// Message catalogue.
enum MessageId : uint16_t {
  MsgHello = KVT_MSG_HELLO,
  MsgSessionInfo = KVT_MSG_SESSION_INFO,
  MsgDisconnect = KVT_MSG_DISCONNECT,
  MsgEndSession = KVT_MSG_END_SESSION,
  MsgControlList = KVT_MSG_CONTROL_LIST,
  MsgValues = KVT_MSG_VALUES,
  MsgPing = KVT_MSG_PING,
  MsgValueUpdate = KVT_MSG_VALUE_UPDATE,
  MsgKeepAlive = KVT_MSG_KEEP_ALIVE,
  MsgKeepAliveReply = KVT_MSG_KEEP_ALIVE_REPLY,
  MsgPingReply = KVT_MSG_PING_REPLY,
  MsgIdle = KVT_MSG_IDLE,
  MsgAck = KVT_MSG_ACK,
  MsgRestart = KVT_MSG_RESTART,
  MsgAttributes = KVT_MSG_ATTRIBUTES,
  MsgFiles = KVT_MSG_FILES,
  MsgDefaultLayout = KVT_MSG_DEFAULT_LAYOUT,
  MsgLayoutSettings = KVT_MSG_LAYOUT_SETTINGS,
};
constexpr uint32_t kDefaultLayoutPayload = KVT_DEFAULT_LAYOUT_PAYLOAD;

// ReceiverEvent codes: the outcome of one receiver run.
enum ReceiverEvent : int32_t {
  EvNone = 0,  // no run has posted yet
  EvFailed = -1,
  EvSessionInfo = 1,
  EvControlList = 2,
  EvRemoteClosed = 3,
  EvPinged = 4,
  EvKeepAliveAnswered = 5,
  EvIdle = 6,
  EvValuesUpdated = 7,
  EvRestartRequested = 8,
  EvAttributesUpdated = 9,
  EvFilesReceived = 10,
  EvLayoutSettings = 11,
  // A read found the stream ended or failed, or a send failed or missed its
  // deadline: the session is over (the run posts it; the panel ends it).
  EvLinkLost = 12,
};

// Posted (no parameters) to the receiver's window when a file starts to
// arrive, so that the window can follow its progress.
constexpr uint32_t kMsgFileArriving = kMsgApp + 0x10;

// Limits on what the remote device may send. Every count, length or size on
// the wire and every size field that allocates is checked against these
// before use; a frame beyond them is a decoding error (internal report,
// EvFailed). They are far above what a real panel needs.
constexpr uint32_t kMaxControls = 10000;            // N of MsgControlList
constexpr uint32_t kMaxBlockLength = 0x1100000;     // L of one control block (17 MiB)
constexpr uint32_t kMaxFieldCount = 256;            // K of a field section
constexpr uint32_t kMaxTextLimit = 0x100000;        // "Text" size limit (bytes)
constexpr uint32_t kMaxMessageCapacity = 0x100000;  // "Message" capacity (characters)
constexpr uint32_t kMaxBlobCapacity = 0x1000000;    // "Blob" capacity (bytes)
constexpr uint32_t kMaxListItems = 65536;           // list item count
constexpr uint32_t kMaxMatrixRows = 1000000;
constexpr uint32_t kMaxMatrixColumns = 1024;
constexpr uint32_t kMaxMatrixCellBytes = 0x4000000;    // rows x columns x width (64 MiB)
constexpr uint64_t kMaxListBytes = 0x10000000;         // all buffers of one list (256 MiB)
constexpr uint32_t kMaxValueEntries = 65536;           // C of value/attribute messages
constexpr uint32_t kMaxValueLength = kMaxBlockLength;  // L of one value entry
constexpr uint32_t kMaxSessionText = 65536;            // L1, L2 of MsgSessionInfo (bytes)
constexpr uint32_t kMaxLayoutRecords = 65536;          // N of MsgLayoutSettings
constexpr int32_t kMaxFiles = 1024;                    // files in one MsgFiles
constexpr uint32_t kMaxFileNameLength = 1024;          // bytes of a transmitted name
constexpr size_t kFilePieceSize = 4096;

// Outbound frames never wait under the control lock: what the stream does not
// take at once is queued and written by a flusher thread. A queue that makes
// no progress within the deadline, or grows beyond its bound, loses the link.
// The bound holds the largest value a client frame carries (a blob) twice.
constexpr int kSendDeadlineMs = 5000;
constexpr size_t kMaxPendingSend = 2 * size_t{kMaxBlobCapacity};
// Tests shorten the deadline; 0 or less restores it.
void SetSendDeadlineMs(int ms);

// Process: once at start-up and at exit.
int SessionInit();
int SessionShutdown();

// Session. StartSession binds the stream (shared with whoever opened it; the
// session never closes it), starts the receiver and sends MsgHello.
[[nodiscard]] int StartSession(std::shared_ptr<ByteStream> socket, Hwnd panel, uint32_t message);
// Runs the receiver once more (one frame); 0 or kNoSocket.
[[nodiscard]] int StartReceiver(Hwnd panel, uint32_t message);
int EndSession();
[[nodiscard]] int SendDisconnect(bool send);
[[nodiscard]] int SendKeepAlive();
[[nodiscard]] int ResendHello();
[[nodiscard]] int SendDefaultLayoutRequest();

// The event of the last receiver run (read after its message arrived).
int32_t GetReceiverEvent();

// Accessors. Texts are copies.
std::u16string GetPanelTitle();
bool HasServerLicenceText();
std::u16string GetServerLicenceText();  // empty when none
bool IsKeepAliveEnabled();
bool IsPanelKeptOnDisconnect();
bool IsConnected();

// Sends one MsgValues with every control that carries the client-changed
// mark; 0 or the first failing code.
[[nodiscard]] int SendChangedValues();
// Password sends: the control's password (and new password) is lent to the
// record for one SendChangedValues under the lock, cut to the kept lengths.
// An absent id gives 0; a control that is no password gives kNotApplicable,
// as does an empty new password.
[[nodiscard]] int SubmitPassword(uint32_t id, const char16_t* password);
[[nodiscard]] int ChangePassword(uint32_t id, const char16_t* old_password,
                                 const char16_t* new_password);
[[nodiscard]] int LogOutPassword(uint32_t id);

// The file arriving now, if any, and the outcome of the last MsgFiles (for
// the panel: its progress line and what it tells the user). Safe from any
// thread.
struct FileProgress {
  bool active = false;
  uint32_t serial = 0;  // counts the files started in this process
  std::u16string name;  // the local name
  uint64_t received = 0;
  uint64_t size = 0;
  int index = 0;  // the file's place in its message, from 1
  int count = 0;  // files in the message
};
FileProgress GetFileProgress();
struct FilesOutcome {
  uint32_t serial = 0;  // counts the MsgFiles decoded in this process
  int saved = 0;        // files written whole
  std::u16string first_path;
  std::u16string folder;
  // The first file that could not be saved: its name and the system's error
  // (EINVAL for a name that cannot be a file in the folder).
  bool failed = false;
  std::u16string failed_name;
  int error = 0;
  // A file the end of the stream cut off (nothing of it is kept): its name
  // and how many of its bytes had arrived.
  bool cut = false;
  std::u16string cut_name;
  uint64_t cut_arrived = 0;
  uint64_t cut_size = 0;
};
FilesOutcome GetLastFilesOutcome();

// Received files go here. The default is the XDG download folder +
// "/Korvathene"; the folder is created when the first file arrives. A file
// is written under a temporary name there ("NAME.part") and takes the final
// component of its transmitted name only once its last byte is in ("." and
// ".." and an empty one are not saved); one cut off leaves nothing. A name
// that is taken keeps what has it: the new file becomes "stem (2).ext" (or
// the next number free), unless SetReplaceReceivedFiles(true) chose that a
// regular file of that name is replaced; a link or any other non-regular
// entry of that name is never replaced nor followed. A file that is not
// saved is still read to its end and told in GetLastFilesOutcome.
void SetReceiveFolder(const std::string& path);
void SetReplaceReceivedFiles(bool replace);
bool ReplacesReceivedFiles();
std::string GetReceiveFolder();

// Frame primitives on the session socket (the caller of SendBytes holds the
// control lock). ReadExact returns 0 or kConnectionGone. Reads are buffered:
// the byte-by-byte marker scan costs no system call per byte, and a blocking
// read needs no pause between partial reads.
[[nodiscard]] int ReadExact(void* buffer, size_t n);
[[nodiscard]] int SendBytes(const void* buffer, size_t n);
[[nodiscard]] int SendHeaderOnly(uint16_t message_id);
[[nodiscard]] int SyncToMarker();
// Writes the 20-byte marker + header of an outbound frame into `out`.
void BuildFrameHead(uint16_t message_id, uint8_t out[kFrameHeadSize]);

// The receiver's body: reads and applies one frame, stores the event and
// posts `message` to `panel` (nothing when the connection went).
void ReceiveOneFrame(Hwnd panel);

// Decoders, run by the receiver on the session socket.
[[nodiscard]] int DecodeControlList();
[[nodiscard]] int DecodeValueUpdate();
[[nodiscard]] int DecodeAttributes();
[[nodiscard]] int DecodeFiles();
[[nodiscard]] int DecodeSessionInfo(uint16_t header_flags);
[[nodiscard]] int DecodeLayoutSettings();
