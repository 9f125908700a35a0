// The session object: its link and send queue, the fixed messages, and the
// receiver that reads and applies one frame per run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/sys/thread.h"
#include "protocol/protocol.h"
#include "protocol/wire.h"
#include "resources/texts_protocol.h"
#include "services/report.h"
#include "services/settings.h"

// The bound stream, the bytes read ahead from it and the bytes waiting to go
// out. Receiver runs and flushers keep their own reference, so ending the
// session under a running read or write is safe. Runs on the link take turns
// on run_mutex, which a run holds while it applies its frame.
struct SessionLink {
  std::shared_ptr<ByteStream> stream;
  Mutex run_mutex{LockRank::kReceiverRun};
  WireSource source GUARDED_BY(run_mutex);
  std::atomic<int> runs{0};  // started and not yet ended

  // Outbound bytes the stream did not take at once, in order; a flusher
  // thread writes them out.
  Mutex queue_mutex{LockRank::kSendQueue};
  std::string pending GUARDED_BY(queue_mutex);
  bool flushing GUARDED_BY(queue_mutex) = false;
  // A send failed or missed its deadline.
  std::atomic<bool> broken{false};
  std::atomic<int> send_deadline_ms{kSendDeadlineMs};
  std::shared_ptr<std::atomic<int>> flushers;  // the session's count
};

namespace {

// The panel title, and with it the title that keys the device settings.
void SetPanelTitle(Session& s, const std::u16string& title) REQUIRES(s.controls.lock) {
  s.panel_title = title;
  SetSettingsTitle(s.settings, title);
}

// A text as shown: it ends at its first zero character.
std::u16string UpToZero(std::u16string text) {
  size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

// A new session has no title, licence or keep-open request of its own until
// its MsgSessionInfo: it never runs under the previous panel's.
void ResetSessionIdentity(Session& s) REQUIRES(s.controls.lock) {
  SetPanelTitle(s, kTextProductName);
  s.licence.clear();
  s.has_licence = false;
  s.keep_panel = false;
}

// ---- outbound bytes ----
//
// No send waits: what the stream does not take at once is queued on the link
// and written by a flusher thread. A link whose queue makes no progress
// within the send deadline, grows beyond its bound, or whose write fails is
// broken: its stream is closed, so the receiver wakes and reports the link as
// lost.

void BreakLink(SessionLink& link) REQUIRES(link.queue_mutex) {
  link.broken = true;
  link.pending.clear();
  link.pending.shrink_to_fit();
  CloseStream(*link.stream);
}

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineFromNow(const SessionLink& link) {
  return Clock::now() + std::chrono::milliseconds(link.send_deadline_ms.load());
}

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The flusher's body. It waits for the stream without the queue's mutex;
// senders append meanwhile. It ends with the queue empty or the link broken,
// deciding so under the mutex, so that a sender never finds `flushing` set by
// a flusher that has already left.
void FlushPending(SessionLink& link) {
  Clock::time_point deadline = DeadlineFromNow(link);
  for (;;) {
    int ready = StreamWaitWritable(*link.stream, MillisecondsLeft(deadline));
    MutexHold hold(link.queue_mutex);
    bool done = link.broken || IsStreamClosed(*link.stream);
    if (!done) {
      long put =
          ready < 0 ? -1 : StreamWriteSome(*link.stream, link.pending.data(), link.pending.size());
      if (put > 0) {
        link.pending.erase(0, static_cast<size_t>(put));
        deadline = DeadlineFromNow(link);
      }
      if (put < 0 || (!link.pending.empty() && MillisecondsLeft(deadline) == 0)) {
        BreakLink(link);
        done = true;
      }
      done = done || link.pending.empty();
    }
    if (done) {
      link.flushing = false;
      return;
    }
  }
}

// Sends one whole frame on the link, or queues what does not go at once.
int SendOnLink(const std::shared_ptr<SessionLink>& link, const void* buffer, size_t n) {
  MutexHold hold(link->queue_mutex);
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
  ++*link->flushers;
  bool started = StartDetachedThread([link] {
    FlushPending(*link);
    --*link->flushers;
  });
  if (!started) {
    --*link->flushers;
    link->flushing = false;
    BreakLink(*link);
    return kSendFailed;
  }
  return kOk;
}

// Replies of the receiver (ack, ping reply) go only to the link they belong
// to: a run left over from an ended session stays silent.
void SendReply(Session& s, const WireSource& source, uint16_t message_id) {
  ControlLockHold hold(s.controls);
  if (!IsRunCurrent(s, source)) return;
  // A reply that cannot go out has closed the link (SendOnLink).
  (void)SendHeaderOnly(s, message_id);
}

// The source of the receiver runs, read by the user-interface thread to see
// whether the next frame is there already. Only while no run is under way
// (runs == 0, checked under the control lock that starts runs): then no
// thread reads the source.
const WireSource& SourceWithNoRun(const SessionLink& link) NO_THREAD_SAFETY_ANALYSIS {
  return link.source;
}

// One run on the link it was started for: a run left waiting from an ended
// session never reads the next session's stream. The caller has counted the
// run in link->runs (and, for a run on the user-interface thread, in
// frames_applied_here).
void RunReceiver(const std::shared_ptr<Session>& session, const std::shared_ptr<SessionLink>& link,
                 Hwnd panel, uint32_t message, bool here) {
  Session& s = *session;
  int32_t event = EvNone;
  bool post;
  {
    MutexHold turn(link->run_mutex);
    // A broken link reads nothing more, not even frames already buffered.
    post = !link->broken && ReceiveFrameFrom(s, link->source, &event);
  }
  // The stream ended or failed: the session is over, and the panel is told.
  if (!post) event = EvLinkLost;
  // Posted under the lock: once SessionShutdown has taken it, no run touches
  // the toolkit again, even one it had to leave running.
  ControlLockHold hold(s.controls);
  --link->runs;
  if (here) --s.frames_applied_here;
  if (s.link != link) return;  // its session ended: the event is no one's
  s.event.store(event);
  PostMessage(panel, message);
}

// The outcome of a decoder that acknowledges: 6 ends quietly, another code
// is reported and fails the frame.
bool Acknowledged(Session& s, const WireSource& source, int rc, uint16_t flags, int32_t success,
                  int32_t* event) {
  if (rc == kConnectionGone) return false;
  if (rc != kOk) {
    ReportProtocol(__LINE__, rc);
    *event = EvFailed;
    return true;
  }
  if (flags & kFlagAckRequested) SendReply(s, source, MsgAck);
  *event = success;
  return true;
}

void InstallProcessGuards() {
  static const bool installed = [] {
    InstallControlLockGuards();
    return true;
  }();
  (void)installed;
}

}  // namespace

bool IsRunCurrent(Session& s, const WireSource& source) NO_THREAD_SAFETY_ANALYSIS {
  // Under the control lock of the caller or of the run's own decoders.
  if (!source.stream) return true;
  return s.link && &s.link->source == &source;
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

// ---- frame primitives ----

void BuildFrameHead(uint16_t message_id, uint8_t out[kFrameHeadSize]) {
  std::memcpy(out, kFrameMarker, kFrameMarkerSize);
  uint8_t* head = out + kFrameMarkerSize;
  StoreU32(head, kHeaderWord1);
  StoreU32(head + 4, kHeaderWord2);
  StoreU16(head + 8, message_id);
  StoreU16(head + 10, kOutboundFlags);
}

int SendBytes(Session& s, const void* buffer, size_t n) {
  ControlLockHold hold(s.controls);
  if (!s.link) return kNoSocket;
  return SendOnLink(s.link, buffer, n);
}

int SendReadiness(Session& s) {
  ControlLockHold hold(s.controls);
  if (!s.link) return kNoSocket;
  return s.link->broken ? kSendFailed : kOk;
}

void SetSendDeadlineMs(Session& s, int ms) {
  int deadline = ms > 0 ? ms : kSendDeadlineMs;
  s.send_deadline_ms = deadline;
  ControlLockHold hold(s.controls);
  if (s.link) s.link->send_deadline_ms = deadline;
}

bool PostToPanel(Session& s, uint32_t message) {
  Hwnd panel = s.panel.load();
  return panel != kNoWindow && PostMessage(panel, message);
}

int SendHeaderOnly(Session& s, uint16_t message_id) {
  uint8_t head[kFrameHeadSize];
  BuildFrameHead(message_id, head);
  return SendBytes(s, head, sizeof head);
}

// ---- session ----

std::shared_ptr<Session> CreateSession() {
  auto session = std::make_shared<Session>();
  SessionInit(*session);
  return session;
}

Session::~Session() {
  SessionShutdown(*this);
}

int SessionInit(Session& s) {
  InstallProcessGuards();
  ControlLockHold hold(s.controls);
  if (s.initialised) return kOk;
  s.initialised = true;
  SetPanelTitle(s, kTextProductName);
  s.has_licence = false;
  s.licence.clear();
  return kOk;
}

int SessionShutdown(Session& s) {
  Worker* receiver = nullptr;
  {
    ControlLockHold hold(s.controls);
    if (s.link) EndSession(s);
    // The settings copy goes with the session: the store is not told.
    s.panel_title.clear();
    s.licence.clear();
    s.has_licence = false;
    s.initialised = false;
    receiver = s.receiver;
    s.receiver = nullptr;
  }
  StopWorker(receiver);
  // A flusher wakes at once when its stream closes; let it finish.
  for (int i = 0; i < 1000 && s.flushers->load() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return kOk;
}

int StartSession(Session& s, std::shared_ptr<ByteStream> socket, Hwnd panel, uint32_t message) {
  auto link = std::make_shared<SessionLink>();
  if (socket) {
    link->stream = std::move(socket);
    link->send_deadline_ms = s.send_deadline_ms.load();
    link->flushers = s.flushers;
    MutexHold turn(link->run_mutex);  // no run yet: uncontended
    link->source.stream = link->stream.get();
    link->source.arrived = &s.bytes_arrived;
  }
  {
    ControlLockHold hold(s.controls);
    if (!s.initialised) return kNotInitialised;
    if (s.link) return kRefused;
    if (!link->stream) return kNoSocket;
    s.link = std::move(link);
    s.keep_alive_outstanding = false;
    s.bytes_arrived = false;
    ResetSessionIdentity(s);
    // A run of an ended session may still wait on a stream nobody closed;
    // it is left to end on its own and this session gets a fresh thread.
    if (s.receiver && IsWorkerBusy(s.receiver)) {
      StopWorker(s.receiver);
      s.receiver = nullptr;
    }
  }
  int rc = StartReceiver(s, panel, message);
  if (rc != kOk) return rc;
  return SendHeaderOnly(s, MsgHello);
}

int StartReceiver(Session& s, Hwnd panel, uint32_t message) {
  std::shared_ptr<Session> session = s.shared_from_this();
  std::shared_ptr<SessionLink> link;
  {
    ControlLockHold hold(s.controls);
    if (!s.link) return kNoSocket;
    s.message = message;
    s.panel = panel;
    link = s.link;
    // The whole next frame is already read ahead and no run is under way:
    // the user-interface thread applies it itself, which spares waking the
    // receiver thread and waiting for its event. Only a frame that has yet
    // to come goes to the receiver thread, which waits for it on the stream.
    bool here = link->runs == 0 && IsUiThread();
    if (here) {
      const WireSource& ahead = SourceWithNoRun(*link);
      here = HoldsWholeFrame(ahead.data + ahead.pos, ahead.size - ahead.pos);
    }
    ++link->runs;
    if (!here) {
      if (!s.receiver) s.receiver = StartWorker();
      auto run = [session, link, panel, message] {
        RunReceiver(session, link, panel, message, false);
      };
      // Without a worker the run gets a thread of its own.
      if (!PostWork(s.receiver, run)) StartDetachedThread(run);
      return kOk;
    }
    ++s.frames_applied_here;
  }
  RunReceiver(session, link, panel, message, true);
  return kOk;
}

int EndSession(Session& s) {
  ControlLockHold hold(s.controls);
  // What is still queued goes out when it can, while the stream stays open.
  s.link.reset();
  ClearLiveControlList(s.controls);
  s.keep_alive_outstanding = false;
  s.keep_alive_enabled = false;
  return kOk;
}

int SendDisconnect(Session& s, bool send) {
  ControlLockHold hold(s.controls);
  if (!s.link) return kNoSocket;
  if (send) {
    int rc = SendHeaderOnly(s, MsgDisconnect);
    if (rc != kOk) return rc;
  }
  return EndSession(s);
}

int SendKeepAlive(Session& s) {
  ControlLockHold hold(s.controls);
  // Bytes that arrived since the last tick show the device alive: its reply
  // may wait behind a long frame (a file) that is still arriving. A receiver
  // held by a box cannot read the reply: the check waits for the answer.
  // So does a frame this thread was applying when its box opened.
  bool arrived = s.bytes_arrived.exchange(false);
  if (s.keep_alive_outstanding) {
    if (arrived || ReportBoxesHoldingThreads() > 0 || s.frames_applied_here > 0) return kOk;
    s.keep_alive_outstanding = false;
    return kKeepAliveUnanswered;
  }
  s.keep_alive_outstanding = true;
  return SendHeaderOnly(s, MsgKeepAlive);
}

int ResendHello(Session& s) {
  ControlLockHold hold(s.controls);
  s.keep_alive_outstanding = false;
  return SendHeaderOnly(s, MsgHello);
}

int SendDefaultLayoutRequest(Session& s) {
  uint8_t frame[kFrameHeadSize + 4];
  BuildFrameHead(MsgDefaultLayout, frame);
  StoreU32(frame + kFrameHeadSize, kDefaultLayoutPayload);
  return SendBytes(s, frame, sizeof frame);
}

int32_t GetReceiverEvent(const Session& s) {
  return s.event.load();
}

std::u16string GetPanelTitle(Session& s) {
  ControlLockHold hold(s.controls);
  return s.panel_title;
}

bool HasServerLicenceText(Session& s) {
  ControlLockHold hold(s.controls);
  return s.has_licence;
}

std::u16string GetServerLicenceText(Session& s) {
  ControlLockHold hold(s.controls);
  return s.licence;
}

bool IsKeepAliveEnabled(Session& s) {
  ControlLockHold hold(s.controls);
  return s.keep_alive_enabled;
}

bool IsPanelKeptOnDisconnect(Session& s) {
  ControlLockHold hold(s.controls);
  return s.keep_panel;
}

bool IsConnected(Session& s) {
  ControlLockHold hold(s.controls);
  return s.link != nullptr;
}

// ---- small messages ----

int DecodeSessionInfoFrom(Session& s, WireSource& source, uint16_t flags) {
  {
    ControlLockHold hold(s.controls);
    SetPanelTitle(s, {});
    s.licence.clear();
    s.has_licence = false;
    s.keep_alive_enabled = !(flags & kSessionNoKeepAlive);
  }
  std::vector<uint8_t> bytes;
  uint32_t length = 0;
  int rc = ReadU32(source, &length);
  if (rc != kOk) return rc;
  if (length > kMaxSessionText) return kBadInput;
  bytes.resize(length);
  if ((rc = ReadFrom(source, bytes.data(), length)) != kOk) return rc;
  {
    ControlLockHold hold(s.controls);
    SetPanelTitle(s, UpToZero(WireText(bytes.data(), length, flags & kSessionTitleWide)));
    s.keep_panel = flags & kSessionKeepPanel;
  }
  if ((rc = ReadU32(source, &length)) != kOk) return rc;
  if (length > kMaxSessionText) return kBadInput;
  bytes.resize(length);
  if ((rc = ReadFrom(source, bytes.data(), length)) != kOk) return rc;
  ControlLockHold hold(s.controls);
  s.licence = UpToZero(Utf16FromLe(bytes.data(), length));
  s.has_licence = true;
  return kOk;
}

int DecodeLayoutSettingsFrom(Session& s, WireSource& source) {
  uint32_t n = 0;
  int rc = ReadU32(source, &n);
  if (rc != kOk) return rc;
  if (n > kMaxLayoutRecords) return kBadInput;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t record[kLayoutRecordSize];
    if ((rc = ReadFrom(source, record, sizeof record)) != kOk) return rc;
    WriteSetting(s.settings, LoadU32(record), LoadU32(record + 4),
                 static_cast<int32_t>(LoadU32(record + 8)));
  }
  return kOk;
}

// ---- the receiver ----

bool ReceiveFrameFrom(Session& s, WireSource& source, int32_t* event) {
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
      rc = DecodeSessionInfoFrom(s, source, flags);
      if (rc == kBadInput) return Acknowledged(s, source, rc, 0, EvSessionInfo, event);
      *event = EvSessionInfo;
      return true;
    case MsgControlList: {
      WaitCursor cursor;
      rc = DecodeControlListFrom(s, source);
      return Acknowledged(s, source, rc, flags, EvControlList, event);
    }
    case MsgPing:
      SendReply(s, source, MsgPingReply);
      *event = EvPinged;
      return true;
    case MsgValueUpdate:
      return Acknowledged(s, source, DecodeValueUpdateFrom(s, source), flags, EvValuesUpdated,
                          event);
    case MsgKeepAliveReply: {
      ControlLockHold hold(s.controls);
      s.keep_alive_outstanding = false;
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
      return Acknowledged(s, source, DecodeAttributesFrom(s, source), flags, EvAttributesUpdated,
                          event);
    case MsgFiles:
      // Files that could not be saved are reported by the panel, and the
      // message is not acknowledged.
      rc = DecodeFilesFrom(s, source);
      return Acknowledged(s, source, rc, LastFilesSaved(s) ? flags : 0, EvFilesReceived, event);
    case MsgLayoutSettings:
      rc = DecodeLayoutSettingsFrom(s, source);
      if (rc == kBadInput) return Acknowledged(s, source, rc, 0, EvLayoutSettings, event);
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
