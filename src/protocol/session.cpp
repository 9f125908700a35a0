// The session: its module-level state, the frame primitives, the fixed
// messages, and the receiver that reads and applies one frame per run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sys/thread.h"
#include "protocol/protocol.h"
#include "protocol/wire.h"
#include "resources/texts_protocol.h"
#include "session/report.h"
#include "session/settings.h"

namespace {

// The bound stream and the bytes read ahead from it. A receiver run keeps its
// own reference, so ending the session under a running read is safe. Runs
// on the link take turns on run_mutex; `runs` counts those started and not
// yet ended (guarded by the control lock).
struct SessionLink {
  std::shared_ptr<ByteStream> stream;
  WireSource source;
  std::mutex run_mutex;
  int runs = 0;
  // Outbound bytes the stream did not take at once, in order; a flusher
  // thread writes them out. Guarded by the control lock.
  std::string pending;
  bool flushing = false;
  // A send failed or missed its deadline; written under the control lock,
  // read by the receiver without it.
  std::atomic<bool> broken{false};
};

// Guarded by the control lock, except the event code.
struct SessionState {
  bool initialised = false;
  std::shared_ptr<SessionLink> link;
  std::u16string panel_title;
  bool has_licence = false;
  std::u16string licence;
  bool keep_alive_enabled = false;
  bool keep_panel = false;
  bool keep_alive_outstanding = false;
  uint32_t message = kMsgApp;
  Worker* worker = nullptr;
};

SessionState g;
std::atomic<int32_t> g_event{EvNone};
// The window the receiver posts to, for the file-arrival message.
std::atomic<Hwnd> g_panel{kNoWindow};
// Bytes came from the device since the last keep-alive tick.
std::atomic<bool> g_bytes_arrived{false};
std::atomic<int> g_send_deadline_ms{kSendDeadlineMs};
std::atomic<int> g_flushers{0};

// The link of the receiver run on this thread, if any.
thread_local SessionLink* t_link = nullptr;

// The panel title, and with it the title that keys the device settings.
// Caller holds the control lock.
void SetPanelTitle(const std::u16string& title) {
  g.panel_title = title;
  SetSettingsTitle(title);
}

// A text as shown: it ends at its first zero character.
std::u16string UpToZero(std::u16string text) {
  size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

// A new session has no title, licence or keep-open request of its own until
// its MsgSessionInfo: it never runs under the previous panel's. Caller holds
// the control lock.
void ResetSessionIdentity() {
  SetPanelTitle(kTextProductName);
  g.licence.clear();
  g.has_licence = false;
  g.keep_panel = false;
}

// ---- outbound bytes ----
//
// No send waits under the control lock: what the stream does not take at once
// is queued on the link and written by a flusher thread. A link whose queue
// makes no progress within the send deadline, grows beyond its bound, or
// whose write fails is broken: its stream is closed, so the receiver wakes
// and reports the link as lost.

void BreakLink(SessionLink& link) {
  link.broken = true;
  link.pending.clear();
  link.pending.shrink_to_fit();
  CloseStream(*link.stream);
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void FlushPending(const std::shared_ptr<SessionLink>& link) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(g_send_deadline_ms.load());
  for (;;) {
    int ready = StreamWaitWritable(*link->stream, MillisecondsLeft(deadline));
    ControlLockHold hold;
    if (link->broken || IsStreamClosed(*link->stream)) break;
    long put =
        ready < 0 ? -1 : StreamWriteSome(*link->stream, link->pending.data(), link->pending.size());
    if (put < 0) {
      BreakLink(*link);
      break;
    }
    if (put > 0) {
      link->pending.erase(0, static_cast<size_t>(put));
      deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(g_send_deadline_ms.load());
    }
    if (link->pending.empty()) break;
    if (MillisecondsLeft(deadline) == 0) {
      BreakLink(*link);
      break;
    }
  }
  ControlLockHold hold;
  link->flushing = false;
}

// Sends on the link or queues what does not go at once. Caller holds the
// control lock.
int SendOnLink(const std::shared_ptr<SessionLink>& link, const void* buffer, size_t n) {
  if (link->broken) return kSendFailed;
  const char* bytes = static_cast<const char*>(buffer);
  if (link->pending.empty()) {
    long put = StreamWriteSome(*link->stream, bytes, n);
    if (put < 0) {
      BreakLink(*link);
      return kSendFailed;
    }
    bytes += put;
    n -= static_cast<size_t>(put);
    if (n == 0) return kOk;
  }
  if (link->pending.size() + n > kMaxPendingSend) {
    BreakLink(*link);
    return kSendFailed;
  }
  link->pending.append(bytes, n);
  if (link->flushing) return kOk;
  link->flushing = true;
  ++g_flushers;
  bool started = StartDetachedThread([link] {
    FlushPending(link);
    --g_flushers;
  });
  if (!started) {
    --g_flushers;
    link->flushing = false;
    BreakLink(*link);
    return kSendFailed;
  }
  return kOk;
}

WireSource& CurrentSource() {
  if (t_link) return t_link->source;
  static thread_local WireSource none;
  ControlLockHold hold;
  return g.link ? g.link->source : none;
}

// Replies of the receiver (ack, ping reply) go only to the session they
// belong to: a run left over from an ended session stays silent.
void SendReply(uint16_t message_id) {
  ControlLockHold hold;
  if (t_link && g.link.get() != t_link) return;
  // A reply that cannot go out has closed the link (SendBytes).
  (void)SendHeaderOnly(message_id);
}

}  // namespace

bool IsRunCurrent() {
  return !t_link || g.link.get() == t_link;
}

int SyncToMarkerOn(WireSource& source) {
  // A frame that starts where the last one ended: the marker is right there.
  if (source.size - source.pos >= kFrameMarkerSize &&
      std::memcmp(source.data + source.pos, kFrameMarker, kFrameMarkerSize) == 0) {
    source.pos += kFrameMarkerSize;
    return kOk;
  }
  uint8_t window[kFrameMarkerSize] = {};
  for (;;) {
    std::memmove(window, window + 1, kFrameMarkerSize - 1);
    int rc = ReadFrom(source, &window[kFrameMarkerSize - 1], 1);
    if (rc != kOk) return rc;
    if (std::memcmp(window, kFrameMarker, kFrameMarkerSize) == 0) return kOk;
  }
}

namespace {

// One run on the link it was started for: a run left waiting from an ended
// session never reads the next session's stream.
// The caller has counted the run in link->runs.
void RunReceiver(const std::shared_ptr<SessionLink>& link, Hwnd panel, uint32_t message) {
  int32_t event = EvNone;
  bool post;
  {
    std::lock_guard<std::mutex> turn(link->run_mutex);
    t_link = link.get();
    // A broken link reads nothing more, not even frames already buffered.
    post = !link->broken && ReceiveFrameFrom(link->source, &event);
    t_link = nullptr;
  }
  // The stream ended or failed: the session is over, and the panel is told.
  if (!post) event = EvLinkLost;
  // Posted under the lock: once SessionShutdown has taken it, no run touches
  // the toolkit again, even one it had to leave running.
  ControlLockHold hold;
  --link->runs;
  if (g.link != link) return;  // its session ended: the event is no one's
  g_event.store(event);
  PostMessage(panel, message);
}

// The outcome of a decoder that acknowledges: 6 ends quietly, another code
// is reported and fails the frame.
bool Acknowledged(int rc, uint16_t flags, int32_t success, int32_t* event) {
  if (rc == kConnectionGone) return false;
  if (rc != kOk) {
    ReportProtocol(__LINE__, rc);
    *event = EvFailed;
    return true;
  }
  if (flags & kFlagAckRequested) SendReply(MsgAck);
  *event = success;
  return true;
}

}  // namespace

// ---- frame primitives ----

void BuildFrameHead(uint16_t message_id, uint8_t out[kFrameHeadSize]) {
  std::memcpy(out, kFrameMarker, kFrameMarkerSize);
  std::string head;
  AppendU32(&head, kHeaderWord1);
  AppendU32(&head, kHeaderWord2);
  AppendU16(&head, message_id);
  AppendU16(&head, kOutboundFlags);
  std::memcpy(out + kFrameMarkerSize, head.data(), kFrameHeaderSize);
}

int ReadExact(void* buffer, size_t n) {
  if (n == 0) return kOk;
  return ReadFrom(CurrentSource(), buffer, n);
}

int SendBytes(const void* buffer, size_t n) {
  ControlLockHold hold;
  if (!g.link) return kNoSocket;
  return SendOnLink(g.link, buffer, n);
}

void NoteBytesArrived() {
  g_bytes_arrived.store(true, std::memory_order_relaxed);
}

void SetSendDeadlineMs(int ms) {
  g_send_deadline_ms = ms > 0 ? ms : kSendDeadlineMs;
}

bool PostToPanel(uint32_t message) {
  Hwnd panel = g_panel.load();
  return panel != kNoWindow && PostMessage(panel, message);
}

int SendHeaderOnly(uint16_t message_id) {
  uint8_t head[kFrameHeadSize];
  BuildFrameHead(message_id, head);
  ControlLockHold hold;
  return SendBytes(head, sizeof head);
}

int SyncToMarker() {
  return SyncToMarkerOn(CurrentSource());
}

// ---- session ----

int SessionInit() {
  InstallControlLockGuards();
  ControlLockHold hold;
  if (g.initialised) return kOk;
  g.initialised = true;
  SetPanelTitle(kTextProductName);
  g.has_licence = false;
  g.licence.clear();
  return kOk;
}

int SessionShutdown() {
  Worker* worker = nullptr;
  {
    ControlLockHold hold;
    if (g.link) EndSession();
    SetPanelTitle({});
    g.licence.clear();
    g.has_licence = false;
    g.initialised = false;
    worker = g.worker;
    g.worker = nullptr;
  }
  StopWorker(worker);
  // A flusher wakes at once when its stream closes; let it finish.
  for (int i = 0; i < 1000 && g_flushers.load() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return kOk;
}

int StartSession(std::shared_ptr<ByteStream> socket, Hwnd panel, uint32_t message) {
  {
    ControlLockHold hold;
    if (!g.initialised) return kNotInitialised;
    if (g.link) return kRefused;
    if (!socket) return kNoSocket;
    auto link = std::make_shared<SessionLink>();
    link->stream = std::move(socket);
    link->source.stream = link->stream.get();
    g.link = std::move(link);
    g.keep_alive_outstanding = false;
    g_bytes_arrived = false;
    ResetSessionIdentity();
    // A run of an ended session may still wait on a stream nobody closed;
    // it is left to end on its own and this session gets a fresh worker.
    if (g.worker && IsWorkerBusy(g.worker)) {
      StopWorker(g.worker);
      g.worker = nullptr;
    }
  }
  int rc = StartReceiver(panel, message);
  if (rc != kOk) return rc;
  return SendHeaderOnly(MsgHello);
}

int StartReceiver(Hwnd panel, uint32_t message) {
  std::shared_ptr<SessionLink> link;
  {
    ControlLockHold hold;
    if (!g.link) return kNoSocket;
    g.message = message;
    g_panel = panel;
    link = g.link;
    // The whole next frame is already read ahead and no run is under way:
    // the user-interface thread applies it itself, which spares waking the
    // receiver thread and waiting for its event. Only a frame that has yet
    // to come goes to the receiver thread, which waits for it on the stream.
    const WireSource& ahead = link->source;
    bool here = link->runs == 0 && IsUiThread() &&
                HoldsWholeFrame(ahead.data + ahead.pos, ahead.size - ahead.pos);
    ++link->runs;
    if (!here) {
      if (!g.worker) g.worker = StartWorker();
      auto run = [link, panel, message] { RunReceiver(link, panel, message); };
      // Without a worker the run gets a thread of its own.
      if (!PostWork(g.worker, run)) StartDetachedThread(run);
      return kOk;
    }
  }
  RunReceiver(link, panel, message);
  return kOk;
}

int EndSession() {
  ControlLockHold hold;
  // What is still queued goes out when it can, while the stream stays open.
  g.link.reset();
  if (LiveControlList().count) FreeControlList(&LiveControlList());
  g.keep_alive_outstanding = false;
  g.keep_alive_enabled = false;
  return kOk;
}

int SendDisconnect(bool send) {
  ControlLockHold hold;
  if (!g.link) return kNoSocket;
  if (send) {
    int rc = SendHeaderOnly(MsgDisconnect);
    if (rc != kOk) return rc;
  }
  return EndSession();
}

int SendKeepAlive() {
  ControlLockHold hold;
  // Bytes that arrived since the last tick show the device alive: its reply
  // may wait behind a long frame (a file) that is still arriving. A receiver
  // held by a box cannot read the reply: the check waits for the answer.
  // So does a frame this thread was applying when its box opened (t_link).
  bool arrived = g_bytes_arrived.exchange(false);
  if (g.keep_alive_outstanding) {
    if (arrived || ReportBoxesHoldingThreads() > 0 || t_link != nullptr) return kOk;
    g.keep_alive_outstanding = false;
    return kKeepAliveUnanswered;
  }
  g.keep_alive_outstanding = true;
  return SendHeaderOnly(MsgKeepAlive);
}

int ResendHello() {
  ControlLockHold hold;
  g.keep_alive_outstanding = false;
  return SendHeaderOnly(MsgHello);
}

int SendDefaultLayoutRequest() {
  ControlLockHold hold;
  int rc = SendHeaderOnly(MsgDefaultLayout);
  if (rc != kOk) return rc;
  std::string payload;
  AppendU32(&payload, kDefaultLayoutPayload);
  return SendBytes(payload.data(), payload.size());
}

int32_t GetReceiverEvent() {
  return g_event.load();
}

std::u16string GetPanelTitle() {
  ControlLockHold hold;
  return g.panel_title;
}

bool HasServerLicenceText() {
  ControlLockHold hold;
  return g.has_licence;
}

std::u16string GetServerLicenceText() {
  ControlLockHold hold;
  return g.licence;
}

bool IsKeepAliveEnabled() {
  ControlLockHold hold;
  return g.keep_alive_enabled;
}

bool IsPanelKeptOnDisconnect() {
  ControlLockHold hold;
  return g.keep_panel;
}

bool IsConnected() {
  ControlLockHold hold;
  return g.link != nullptr;
}

// ---- small messages ----

int DecodeSessionInfoFrom(WireSource& source, uint16_t flags) {
  {
    ControlLockHold hold;
    SetPanelTitle({});
    g.licence.clear();
    g.has_licence = false;
    g.keep_alive_enabled = !(flags & kSessionNoKeepAlive);
  }
  std::vector<uint8_t> bytes;
  uint32_t length = 0;
  int rc = ReadU32(source, &length);
  if (rc != kOk) return rc;
  if (length > kMaxSessionText) return kBadInput;
  bytes.resize(length);
  if ((rc = ReadFrom(source, bytes.data(), length)) != kOk) return rc;
  {
    ControlLockHold hold;
    SetPanelTitle(UpToZero(WireText(bytes.data(), length, flags & kSessionTitleWide)));
    g.keep_panel = flags & kSessionKeepPanel;
  }
  if ((rc = ReadU32(source, &length)) != kOk) return rc;
  if (length > kMaxSessionText) return kBadInput;
  bytes.resize(length);
  if ((rc = ReadFrom(source, bytes.data(), length)) != kOk) return rc;
  ControlLockHold hold;
  g.licence = UpToZero(Utf16FromLe(bytes.data(), length));
  g.has_licence = true;
  return kOk;
}

int DecodeLayoutSettingsFrom(WireSource& source) {
  uint32_t n = 0;
  int rc = ReadU32(source, &n);
  if (rc != kOk) return rc;
  if (n > kMaxLayoutRecords) return kBadInput;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t record[12];
    if ((rc = ReadFrom(source, record, sizeof record)) != kOk) return rc;
    WriteSetting(LoadU32(record), LoadU32(record + 4), static_cast<int32_t>(LoadU32(record + 8)));
  }
  return kOk;
}

int DecodeControlList() {
  return DecodeControlListFrom(CurrentSource());
}
int DecodeValueUpdate() {
  return DecodeValueUpdateFrom(CurrentSource());
}
int DecodeAttributes() {
  return DecodeAttributesFrom(CurrentSource());
}
int DecodeFiles() {
  return DecodeFilesFrom(CurrentSource());
}
int DecodeSessionInfo(uint16_t header_flags) {
  return DecodeSessionInfoFrom(CurrentSource(), header_flags);
}
int DecodeLayoutSettings() {
  return DecodeLayoutSettingsFrom(CurrentSource());
}

// ---- the receiver ----

void ReceiveOneFrame(Hwnd panel) {
  std::shared_ptr<SessionLink> link;
  uint32_t message;
  {
    ControlLockHold hold;
    link = g.link;
    message = g.message;
    if (link) ++link->runs;
  }
  if (link) RunReceiver(link, panel, message);
}

bool ReceiveFrameFrom(WireSource& source, int32_t* event) {
  if (SyncToMarkerOn(source) != kOk) return false;
  uint8_t header[kFrameHeaderSize];
  if (ReadFrom(source, header, sizeof header) != kOk) return false;
  uint16_t id = LoadU16(header + 8);
  uint16_t flags = LoadU16(header + 10);
  int rc;
  switch (id) {
    case MsgHello:
    case MsgEndSession:
      *event = EvRemoteClosed;
      return true;
    case MsgSessionInfo:
      rc = DecodeSessionInfoFrom(source, flags);
      if (rc == kBadInput) return Acknowledged(rc, 0, EvSessionInfo, event);
      *event = EvSessionInfo;
      return true;
    case MsgControlList: {
      WaitCursor cursor;
      rc = DecodeControlListFrom(source);
      return Acknowledged(rc, flags, EvControlList, event);
    }
    case MsgPing:
      SendReply(MsgPingReply);
      *event = EvPinged;
      return true;
    case MsgValueUpdate:
      return Acknowledged(DecodeValueUpdateFrom(source), flags, EvValuesUpdated, event);
    case MsgKeepAliveReply: {
      ControlLockHold hold;
      g.keep_alive_outstanding = false;
      *event = EvKeepAliveAnswered;
      return true;
    }
    case MsgIdle:
      *event = EvIdle;
      return true;
    case MsgRestart:
      *event = EvRestartRequested;
      return true;
    case MsgAttributes:
      return Acknowledged(DecodeAttributesFrom(source), flags, EvAttributesUpdated, event);
    case MsgFiles:
      // Files that could not be saved are reported by the panel, and the
      // message is not acknowledged.
      rc = DecodeFilesFrom(source);
      return Acknowledged(rc, LastFilesSaved() ? flags : 0, EvFilesReceived, event);
    case MsgLayoutSettings:
      rc = DecodeLayoutSettingsFrom(source);
      if (rc == kBadInput) return Acknowledged(rc, 0, EvLayoutSettings, event);
      *event = EvLayoutSettings;
      return true;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, kTextUnknownMessage, static_cast<long>(id));
      std::u16string wide(text, text + std::strlen(text));
      ShowProtocolMessage(wide, kTextProductName, MB_OK);
      *event = EvFailed;
      ReportProtocol(__LINE__, kRefused);
      return true;
    }
  }
}
