// The wire protocol with the remote device: frames and their header, the
// session object and its message catalogue, the receiver (one inbound frame
// per run), the control-list, value, attribute and file decoders and the
// sender of changed values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "korvathene_wire.h"
#include "model/controls.h"
#include "platform/io/stream.h"
#include "platform/sys/locks.h"
#include "platform/ui/ui.h"
#include "services/settings.h"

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
// One record of MsgLayoutSettings: control id, setting tag, value.
constexpr size_t kLayoutRecordSize = 12;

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

// The file arriving now, if any, and the outcome of the last MsgFiles (for
// the panel: its progress line and what it tells the user).
struct FileProgress {
  bool active = false;
  uint32_t serial = 0;  // counts the files started in this session
  std::u16string name;  // the local name
  uint64_t received = 0;
  uint64_t size = 0;
  int index = 0;  // the file's place in its message, from 1
  int count = 0;  // files in the message
};
struct FilesOutcome {
  uint32_t serial = 0;   // counts the MsgFiles decoded in this session
  uint32_t control = 0;  // the id of the control the files were for
  int saved = 0;         // files written whole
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

struct SessionLink;
struct Worker;

// One conversation with one remote device: created for a connection and
// destroyed with it; any number run in one process at once, each with its
// own controls and control lock, settings copy, link, receiver and send
// queue. Receiver runs and flushers keep the session alive while they last
// (so it is always owned by a shared_ptr: CreateSession).
//
// Threads: the fields under the control lock are read and written by the
// owner's thread (the UI thread) and the receiver; the atomics by anyone.
struct Session : std::enable_shared_from_this<Session> {
  Controls controls;
  SettingsCopy settings;  // keyed by the panel title

  bool initialised GUARDED_BY(controls.lock) = false;
  // The bound stream with its receiver and send queue; null when unbound.
  std::shared_ptr<SessionLink> link GUARDED_BY(controls.lock);
  std::u16string panel_title GUARDED_BY(controls.lock);
  bool has_licence GUARDED_BY(controls.lock) = false;
  std::u16string licence GUARDED_BY(controls.lock);
  bool keep_alive_enabled GUARDED_BY(controls.lock) = false;
  bool keep_panel GUARDED_BY(controls.lock) = false;
  bool keep_alive_outstanding GUARDED_BY(controls.lock) = false;
  // Frames the UI thread is applying itself (StartReceiver); while one is,
  // an open box may hold back the keep-alive's reply.
  int frames_applied_here GUARDED_BY(controls.lock) = 0;
  Worker* receiver GUARDED_BY(controls.lock) = nullptr;  // the thread that runs the receiver

  // Where the receiver posts its events, and the last event.
  std::atomic<Hwnd> panel{kNoWindow};
  std::atomic<uint32_t> message{kMsgApp};
  std::atomic<int32_t> event{0};
  // Bytes came from the device since the last keep-alive tick.
  std::atomic<bool> bytes_arrived{false};
  std::atomic<int> send_deadline_ms{kSendDeadlineMs};
  // Flusher threads still running for this session's links.
  std::shared_ptr<std::atomic<int>> flushers = std::make_shared<std::atomic<int>>(0);

  // The files of MsgFiles: written by the receiver, read by the panel.
  Mutex files_mutex{LockRank::kFileProgress};
  FileProgress file_progress GUARDED_BY(files_mutex);
  FilesOutcome files_outcome GUARDED_BY(files_mutex);
  // This session's own receive folder; empty: the process's (SetReceiveFolder).
  std::string receive_folder GUARDED_BY(files_mutex);

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();
};

// A new session, initialised and unbound.
std::shared_ptr<Session> CreateSession();
// Initialises a session: the panel title "Korvathene", no licence text. Also
// sets up what every session needs of the process (once).
int SessionInit(Session& session);
// Ends the session if bound, frees its texts and stops its receiver thread.
int SessionShutdown(Session& session);

// Tests shorten the send deadline; 0 or less restores it.
void SetSendDeadlineMs(Session& session, int ms);

// StartSession binds the stream (shared with whoever opened it; the session
// never closes it), starts the receiver and sends MsgHello.
[[nodiscard]] int StartSession(Session& session, std::shared_ptr<ByteStream> socket, Hwnd panel,
                               uint32_t message);
// Runs the receiver once more (one frame); 0 or kNoSocket.
[[nodiscard]] int StartReceiver(Session& session, Hwnd panel, uint32_t message);
int EndSession(Session& session);
[[nodiscard]] int SendDisconnect(Session& session, bool send);
[[nodiscard]] int SendKeepAlive(Session& session);
[[nodiscard]] int ResendHello(Session& session);
[[nodiscard]] int SendDefaultLayoutRequest(Session& session);

// The event of the last receiver run (read after its message arrived).
int32_t GetReceiverEvent(const Session& session);

// Accessors. Texts are copies.
std::u16string GetPanelTitle(Session& session);
bool HasServerLicenceText(Session& session);
std::u16string GetServerLicenceText(Session& session);  // empty when none
bool IsKeepAliveEnabled(Session& session);
bool IsPanelKeptOnDisconnect(Session& session);
bool IsConnected(Session& session);

// Sends one MsgValues with every control that carries the client-changed
// mark, built in one buffer and written at once; 0 or the failing code.
[[nodiscard]] int SendChangedValues(Session& session);
// Password sends: the control's password (and new password) is lent to the
// record for one SendChangedValues under the lock, cut to the kept lengths.
// An absent id gives 0; a control that is no password gives kNotApplicable,
// as does an empty new password.
[[nodiscard]] int SubmitPassword(Session& session, uint32_t id, const char16_t* password);
[[nodiscard]] int ChangePassword(Session& session, uint32_t id, const char16_t* old_password,
                                 const char16_t* new_password);
[[nodiscard]] int LogOutPassword(Session& session, uint32_t id);

// The file arriving now and the last MsgFiles' outcome. Safe from any thread.
FileProgress GetFileProgress(Session& session);
FilesOutcome GetLastFilesOutcome(Session& session);

// Received files go here (one folder for the whole process, from the command
// line). The default is the XDG download folder + "/Korvathene"; the folder
// is created when the first file arrives. A file is written under a
// temporary name there ("NAME.part") and takes the final component of its
// transmitted name only once its last byte is in ("." and ".." and an empty
// one are not saved); one cut off leaves nothing. A name that is taken keeps
// what has it: the new file becomes "stem (2).ext" (or the next number free),
// unless SetReplaceReceivedFiles(true) chose that a regular file of that name
// is replaced; a link or any other non-regular entry of that name is never
// replaced nor followed. A file that is not saved is still read to its end
// and told in GetLastFilesOutcome.
void SetReceiveFolder(const std::string& path);
void SetReplaceReceivedFiles(bool replace);
bool ReplacesReceivedFiles();
std::string GetReceiveFolder();
// A folder of one session's own, for a program that keeps several sessions
// whose devices may send files of the same name; empty: the process's.
void SetSessionReceiveFolder(Session& session, const std::string& path);
std::string GetSessionReceiveFolder(Session& session);

// Outbound frames: each is built whole and handed to the link in one call
// (the caller may hold the control lock). 0, kNoSocket or kSendFailed.
[[nodiscard]] int SendBytes(Session& session, const void* buffer, size_t n);
[[nodiscard]] int SendHeaderOnly(Session& session, uint16_t message_id);
// Writes the 20-byte marker + header of an outbound frame into `out`.
void BuildFrameHead(uint16_t message_id, uint8_t out[kFrameHeadSize]);
