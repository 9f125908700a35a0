// The device at run time: a thread that reads the client's frames from the descriptor,
// answers them, applies values and rules, and runs the device's own timers (pings, matrix
// logging, live clocks). Every send and every state change happens under one mutex, so the
// calls of device.h can push frames from other threads without interleaving.
#include "device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "codec.h"
#include "panel.h"
#include "wire.h"

namespace kvtdev {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxInput = 4u << 20;          // a client frame larger than this is dropped
constexpr uint32_t kMaxClientValue = 1u << 20;  // one value entry
constexpr int kSendTimeoutMs = 10000;
constexpr size_t kMaxLog = 20000;  // frames and values kept for WaitForFrame/WaitForValue
constexpr size_t kMaxLogBytes = 32u << 20;
constexpr uint16_t kFlagAckRequest = KVT_FLAG_ACK_REQUESTED;

}  // namespace

struct Device {
  int fd = -1;
  int wake[2] = {-1, -1};
  DeviceOptions options;
  Panel panel;
  std::mutex mu;
  std::condition_variable cv;
  std::thread thread;
  std::atomic<bool> stop{false};
  bool ended = false;
  bool answer_keep_alives = true;
  bool in_session = false;
  std::vector<ClientFrame> frames;
  std::vector<bool> frame_taken;
  std::vector<ClientValue> values;
  std::vector<bool> value_taken;
  Bytes input;
  // Clock: milliseconds since start (virtual or steady), and the wall time at start.
  std::chrono::steady_clock::time_point started;
  int64_t now_ms = 0;
  int64_t wall_start = 0;
  int64_t next_ping = -1;         // -1: no timer
  std::vector<int64_t> next_due;  // per control: matrix log or live clock; -1 none
};

namespace {

void Log(Device& d, const char* fmt, ...) {
  if (!d.options.log) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "korvathene-device: %s\n", line);
}

const char* MsgName(uint16_t id) {
  switch (id) {
    case kMsgHello:
      return "MsgHello";
    case kMsgDisconnect:
      return "MsgDisconnect";
    case kMsgValues:
      return "MsgValues";
    case kMsgKeepAlive:
      return "MsgKeepAlive";
    case kMsgPingReply:
      return "MsgPingReply";
    case kMsgAck:
      return "MsgAck";
    case kMsgDefaultLayout:
      return "MsgDefaultLayout";
    default:
      return "unknown message";
  }
}

// Writes all bytes, waiting for room at most kSendTimeoutMs at a time. Caller holds mu.
int WriteAll(Device& d, const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = ::send(d.fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(d.fd, b.data() + done, b.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Wait for room in slices, so that StopDevice never waits long for a stuck client.
      int waited = 0;
      while (waited < kSendTimeoutMs && !d.stop.load()) {
        pollfd p{d.fd, POLLOUT, 0};
        int r = ::poll(&p, 1, 100);
        if (r > 0) break;
        if (r == 0) waited += 100;
      }
      if (waited < kSendTimeoutMs && !d.stop.load()) continue;
    }
    return kDevSendFailed;
  }
  return kDevOk;
}

int Send(Device& d, uint16_t id, uint16_t flags, const Bytes& payload) {
  return WriteAll(d, MakeFrame(id, flags, payload));
}

uint16_t AckFlag(const Device& d) {
  return d.panel.request_acks ? kFlagAckRequest : 0;
}

Control* Find(Device& d, uint32_t id) {
  for (Control& c : d.panel.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

int64_t WallNow(const Device& d) {
  return d.wall_start + d.now_ms / 1000;
}

DevDateTime WallDateTime(const Device& d, int64_t seconds) {
  if (!d.options.manual_clock) return DateTimeFromEpoch(seconds);
  // A manual clock is read as UTC so that tests do not depend on the time zone.
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  DevDateTime v;
  v.second = static_cast<int8_t>(tm.tm_sec);
  v.minute = static_cast<int8_t>(tm.tm_min);
  v.hour = static_cast<int8_t>(tm.tm_hour);
  v.day = static_cast<int8_t>(tm.tm_mday);
  v.weekday = static_cast<int8_t>(tm.tm_wday);
  v.month = static_cast<int8_t>(tm.tm_mon + 1);
  v.year = static_cast<uint16_t>(tm.tm_year + 1900);
  return v;
}

int PushValue(Device& d, const Control& c) {
  return Send(d, kMsgValueUpdate, AckFlag(d), EncodeValueUpdate({&c}));
}

int PushAttributes(Device& d, Control& c, uint32_t word, std::optional<uint32_t> colour) {
  uint32_t mask = kFlagHidden | kFlagFocus | (c.kind == Kind::kMessage ? kMessageIconMask : 0);
  c.flags = (c.flags & ~mask) | (word & mask);
  if (colour) c.colour = *colour;
  return Send(d, kMsgAttributes, AckFlag(d),
              EncodeAttributes({{c.id, c.SentFlags() & mask, colour}}));
}

// After a section opened or closed: the controls it folds or unfolds, hidden or shown in
// one MsgAttributes. A focus they had was pushed before and is not pushed again.
int PushFolds(Device& d) {
  std::vector<size_t> changed = FoldSections(d.panel);
  if (changed.empty() || !d.in_session) return kDevOk;
  std::vector<AttributeEntry> entries;
  for (size_t i : changed) {
    Control& c = d.panel.controls[i];
    c.flags &= ~kFlagFocus;
    entries.push_back({c.id, c.SentFlags() & kFlagHidden, std::nullopt});
  }
  Log(d, "a section opened or closed: %zu control(s) shown or hidden", entries.size());
  return Send(d, kMsgAttributes, AckFlag(d), EncodeAttributes(entries));
}

int PopUp(Device& d, Control& c, const std::optional<std::string>& text) {
  if (text) {
    std::string err = ApplyJsonValue(c, Json(*text));
    if (!err.empty()) return kDevBadValue;
    if (int r = PushValue(d, c)) return r;
  }
  uint32_t word = (c.flags & ~kFlagHidden) & (kFlagFocus | kMessageIconMask);
  int r = PushAttributes(d, c, word, std::nullopt);
  // The device keeps the message hidden: the pop-up is an event, not a state.
  c.flags |= kFlagHidden;
  return r;
}

int PushFiles(Device& d, const Control& c) {
  Log(d, "sending %zu file(s) of control %u", c.files.size(), c.id);
  return Send(d, kMsgFiles, AckFlag(d), EncodeFiles(c));
}

int PushLayout(Device& d, const std::vector<Setting>& settings) {
  return Send(d, kMsgLayoutSettings, 0, EncodeLayoutSettings(settings));
}

int SendSession(Device& d) {
  uint16_t flags = 0;
  Bytes info = EncodeSessionInfo(d.panel, &flags);
  if (int r = Send(d, kMsgSessionInfo, flags, info)) return r;
  if (int r = Send(d, kMsgControlList, AckFlag(d), EncodeControlList(d.panel.controls))) return r;
  if (d.panel.layout_on_hello && !d.panel.layout.empty()) return PushLayout(d, d.panel.layout);
  return kDevOk;
}

// Matrix logging: one row of signal samples into the ring, labelled with its time.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

int32_t Clamp(double v, int width_code) {
  double lo = width_code == 1 ? -32768.0 : width_code == 2 ? -128.0 : -2147483648.0;
  double hi = width_code == 1 ? 32767.0 : width_code == 2 ? 127.0 : 2147483647.0;
  if (!(v >= lo)) v = lo;
  if (v > hi) v = hi;
  return static_cast<int32_t>(std::lround(v));
}

void LogRow(Device& d, Control& c, int64_t wall) {
  Matrix& m = c.matrix;
  if (m.rows == 0) return;
  uint32_t w = static_cast<uint32_t>(m.samples % m.rows);
  double t = static_cast<double>(wall);
  for (uint32_t col = 0; col < m.columns; ++col) {
    const Signal& s = m.signals[col];
    double noise = (static_cast<double>(Mix(m.samples * 131 + col + c.id * 7919) >> 11) /
                        static_cast<double>(1ull << 53) * 2.0 -
                    1.0) *
                   s.noise;
    double v = s.base + s.amplitude * std::sin(2 * M_PI * (t / s.period + s.phase)) + noise;
    m.cells[static_cast<size_t>(col) * m.rows + w] = Clamp(v, m.cell_width);
  }
  if (m.label_kind == 1) m.number_labels[w] = Clamp(static_cast<double>(m.samples), m.label_width);
  if (m.label_kind == 3) m.time_labels[w] = WallDateTime(d, wall);
  ++m.samples;
  if (m.samples <= m.rows) {
    m.used_rows = static_cast<int32_t>(m.samples);
  } else {
    uint32_t first = (w + 1) % m.rows;
    m.used_rows = first == 0 ? static_cast<int32_t>(m.rows) : -static_cast<int32_t>(first);
  }
}

// Copies the newest sample of each column into the Number control that shows it.
void ShowLatest(Device& d, const Control& matrix) {
  const Matrix& m = matrix.matrix;
  if (m.samples == 0) return;
  uint32_t row = static_cast<uint32_t>((m.samples - 1) % m.rows);
  for (uint32_t col = 0; col < m.current.size(); ++col) {
    if (m.current[col] < 0) continue;
    Control* n = Find(d, static_cast<uint32_t>(m.current[col]));
    if (!n || n->kind != Kind::kNumber) continue;
    n->number = m.cells[static_cast<size_t>(col) * m.rows + row];
    if (d.in_session) PushValue(d, *n);
  }
}

int64_t PeriodMs(double seconds) {
  return std::max<int64_t>(1, std::llround(seconds * 1000));
}

void StartTimers(Device& d) {
  d.next_due.assign(d.panel.controls.size(), -1);
  for (size_t i = 0; i < d.panel.controls.size(); ++i) {
    Control& c = d.panel.controls[i];
    if (c.kind == Kind::kMatrix && c.matrix.log_period > 0) {
      int64_t period = PeriodMs(c.matrix.log_period);
      for (uint32_t k = c.matrix.prefill; k > 0; --k) {
        LogRow(d, c, WallNow(d) - static_cast<int64_t>(k) * period / 1000);
      }
      ShowLatest(d, c);
      d.next_due[i] = period;
    } else if (c.kind == Kind::kDateTime && c.live_period > 0) {
      c.time = WallDateTime(d, WallNow(d));
      d.next_due[i] = PeriodMs(c.live_period);
    } else if (c.kind == Kind::kNumber && (c.live_period > 0 || c.flood > 0)) {
      c.flood_sent = 0;
      d.next_due[i] = c.flood > 0 ? 1 : PeriodMs(c.live_period);
    }
  }
}

// The wall clock's milliseconds modulo 10^9, which a 32-bit value holds: a
// page or a test that reads the value knows when it was sent.
int32_t WallStampMs(const Device& d) {
  using namespace std::chrono;
  const int64_t ms =
      d.options.manual_clock
          ? d.now_ms
          : duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<int32_t>(ms % 1000000000);
}

// A flooding number: every value due since the session's clock started,
// each pushed on its own; a live number: the wall clock's stamp.
void PushLiveNumber(Device& d, Control& c) {
  if (c.flood <= 0) {
    c.number = WallStampMs(d);
    if (d.in_session) PushValue(d, c);
    return;
  }
  const uint64_t due = static_cast<uint64_t>(static_cast<double>(d.now_ms) * c.flood / 1000.0);
  for (; c.flood_sent < due; ++c.flood_sent) {
    ++c.number;
    if (!d.in_session) continue;
    if (PushValue(d, c) != 0) break;
    ++c.flood_counted;
  }
  c.flood_sent = due;
  // A client slower than the flood holds the sends up: what went out a
  // second is the rate the client took.
  if (d.now_ms - c.flood_reported >= 1000) {
    if (c.flood_counted) Log(d, "flood: control %u: %llu values a second", c.id,
                             static_cast<unsigned long long>(c.flood_counted * 1000 /
                                                             (d.now_ms - c.flood_reported)));
    c.flood_counted = 0;
    c.flood_reported = d.now_ms;
  }
}

// Runs the timer that falls due first if it is due by `until`; false when none is.
bool RunOneTimer(Device& d, int64_t until) {
  int64_t best = -1;
  int which = -2;  // -1: ping; >= 0: control index
  if (d.next_ping >= 0) {
    best = d.next_ping;
    which = -1;
  }
  for (size_t i = 0; i < d.next_due.size(); ++i) {
    if (d.next_due[i] >= 0 && (best < 0 || d.next_due[i] < best)) {
      best = d.next_due[i];
      which = static_cast<int>(i);
    }
  }
  if (which == -2 || best > until) return false;
  d.now_ms = std::max(d.now_ms, best);
  if (which == -1) {
    d.next_ping = best + PeriodMs(d.panel.ping_period);
    if (d.in_session) Send(d, kMsgPing, 0, {});
    return true;
  }
  Control& c = d.panel.controls[static_cast<size_t>(which)];
  double period = c.kind == Kind::kMatrix ? c.matrix.log_period : c.live_period;
  if (c.kind == Kind::kNumber && c.flood > 0) period = 0.001;
  int64_t next = best + PeriodMs(period);
  if (next < d.now_ms - 10 * PeriodMs(period)) next = d.now_ms + PeriodMs(period);  // after a stall
  d.next_due[static_cast<size_t>(which)] = next;
  if (c.kind == Kind::kNumber) {
    PushLiveNumber(d, c);
    return true;
  }
  if (c.kind == Kind::kMatrix) {
    LogRow(d, c, WallNow(d));
  } else {
    c.time = WallDateTime(d, WallNow(d));
  }
  if (d.in_session) PushValue(d, c);
  if (c.kind == Kind::kMatrix) ShowLatest(d, c);
  return true;
}

void RunTimersUntil(Device& d, int64_t until) {
  while (RunOneTimer(d, until)) {
  }
  d.now_ms = std::max(d.now_ms, until);
}

int64_t MsUntilNextTimer(const Device& d) {
  int64_t best = d.next_ping;
  for (int64_t due : d.next_due) {
    if (due >= 0 && (best < 0 || due < best)) best = due;
  }
  if (best < 0) return -1;
  return std::max<int64_t>(0, best - d.now_ms);
}

// Compares without stopping at the first difference.
bool SecretMatches(const std::string& given, const std::string& secret) {
  size_t n = std::max(given.size(), secret.size());
  unsigned diff = given.size() != secret.size() || secret.empty();
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    unsigned char b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
    diff |= a ^ b;
  }
  return diff == 0;
}

void HandlePassword(Device& d, Control& c, const uint8_t* p, size_t n) {
  PasswordEntry e = DecodePasswordValue(c, p, n);
  if (!e.new_password.empty()) {
    bool ok = (c.flags & kFlagKind) && SecretMatches(e.password, c.password);
    if (ok) c.password = e.new_password;
    c.byte = ok ? 1 : c.byte;
    Log(d, "password of control %u %s", c.id, ok ? "changed" : "not changed (wrong password)");
  } else if (e.password.empty()) {
    c.byte = 0;
    Log(d, "control %u logged out", c.id);
  } else {
    c.byte = SecretMatches(e.password, c.password) ? 1 : 0;
    Log(d, "password for control %u %s", c.id, c.byte ? "accepted" : "refused");
  }
  PushValue(d, c);
}

double NumericValue(const Control& c) {
  switch (c.kind) {
    case Kind::kNumber:
    case Kind::kList:
      return c.number;
    case Kind::kButton:
    case Kind::kCheckBox:
    case Kind::kSection:
    case Kind::kPassword:
      return c.byte;
    default:
      return 0;
  }
}

bool RuleMatches(const Rule& r, const Control& c) {
  if (r.equals) {
    const Json& want = *r.equals;
    Json have = ValueToJson(c);
    if (want.is_boolean()) {
      if (want.get<bool>() != (NumericValue(c) != 0)) return false;
    } else if (want.is_number()) {
      if (!have.is_number() || want.get<double>() != have.get<double>()) return false;
    } else if (want != have) {
      return false;
    }
  }
  if (r.above && !(NumericValue(c) > *r.above)) return false;
  if (r.below && !(NumericValue(c) < *r.below)) return false;
  return true;
}

void RunAction(Device& d, const Action& a) {
  Control* t = Find(d, a.target);
  switch (a.type) {
    case Action::kSet:
      if (t && ApplyJsonValue(*t, a.value).empty()) {
        PushValue(d, *t);
        PushFolds(d);
      }
      break;
    case Action::kAttributes:
      if (t) {
        uint32_t word = t->flags;
        if (a.hidden) word = *a.hidden ? (word | kFlagHidden) : (word & ~kFlagHidden);
        if (a.focus) word = *a.focus ? (word | kFlagFocus) : (word & ~kFlagFocus);
        PushAttributes(d, *t, word, a.colour);
      }
      break;
    case Action::kMessage:
      if (t) PopUp(d, *t, a.text);
      break;
    case Action::kSendFiles:
      if (t) PushFiles(d, *t);
      break;
    case Action::kRestart:
      Send(d, kMsgRestart, 0, {});
      break;
    case Action::kEndSession:
      Send(d, kMsgEndSession, 0, {});
      d.in_session = false;
      break;
    case Action::kLayout:
      PushLayout(d, a.settings);
      break;
    case Action::kPing:
      Send(d, kMsgPing, 0, {});
      break;
  }
}

// A device that runs for days, or a client that floods it, leaves only the newer part of a
// long log: at most kMaxLog entries and kMaxLogBytes of payload per log.
size_t LoggedBytes(const ClientFrame& f) {
  return f.payload.size();
}
size_t LoggedBytes(const ClientValue& v) {
  return v.bytes.size();
}

template <typename T>
void TrimLog(std::vector<T>& log, std::vector<bool>& taken) {
  size_t bytes = 0;
  for (const T& e : log) bytes += LoggedBytes(e);
  if (log.size() <= kMaxLog && bytes <= kMaxLogBytes) return;
  size_t drop = 0;
  while (drop < log.size() && (log.size() - drop > kMaxLog / 2 || bytes > kMaxLogBytes / 2)) {
    bytes -= LoggedBytes(log[drop]);
    ++drop;
  }
  log.erase(log.begin(), log.begin() + static_cast<long>(drop));
  taken.erase(taken.begin(), taken.begin() + static_cast<long>(drop));
}

void ApplyEntry(Device& d, uint32_t id, const uint8_t* p, size_t n) {
  d.values.push_back(ClientValue{id, Bytes(p, p + n)});
  d.value_taken.push_back(false);
  TrimLog(d.values, d.value_taken);
  Control* c = Find(d, id);
  if (!c) {
    Log(d, "value for unknown control %u ignored", id);
    return;
  }
  std::string err = ApplyClientValue(*c, p, n);
  if (!err.empty()) {
    Log(d, "value for control %u ignored: %s", id, err.c_str());
    return;
  }
  if (c->kind == Kind::kPassword) {
    HandlePassword(d, *c, p, n);
  } else if (c->kind == Kind::kText && (c->flags & kFlagMasked)) {
    Log(d, "control %u \"%s\" = (masked text)", id, c->title.c_str());
  } else if (c->kind != Kind::kFiles && c->kind != Kind::kImage && c->kind != Kind::kMessage) {
    Log(d, "control %u \"%s\" = %s", id, c->title.c_str(), ValueToJson(*c).dump().c_str());
  } else {
    Log(d, "control %u \"%s\" activated", id, c->title.c_str());
  }
  if (c->kind == Kind::kFiles) PushFiles(d, *c);
  // Rules may change the panel's controls but never add or remove any, so c stays valid.
  for (const Rule& r : d.panel.rules) {
    if (r.control == id && RuleMatches(r, *c)) {
      for (const Action& a : r.actions) RunAction(d, a);
    }
  }
  if (c->kind == Kind::kButton) c->byte = 0;  // a press, not a state
  PushFolds(d);
}

void Dispatch(Device& d, uint16_t id) {
  switch (id) {
    case kMsgHello:
      Log(d, "MsgHello: sending the session");
      d.in_session = true;
      if (d.panel.ping_period > 0) d.next_ping = d.now_ms + PeriodMs(d.panel.ping_period);
      SendSession(d);
      break;
    case kMsgDisconnect:
      Log(d, "MsgDisconnect");
      d.in_session = false;
      d.next_ping = -1;
      break;
    case kMsgKeepAlive:
      if (d.answer_keep_alives) Send(d, kMsgKeepAliveReply, 0, {});
      break;
    case kMsgDefaultLayout:
      Log(d, "MsgDefaultLayout: sending %zu setting(s)", d.panel.layout.size());
      PushLayout(d, d.panel.layout);
      break;
    case kMsgValues:
    case kMsgPingReply:
    case kMsgAck:
      break;
    default:
      Log(d, "%s %u ignored", MsgName(id), id);
      break;
  }
}

size_t FindMarker(const Bytes& b, size_t from) {
  if (b.size() < 8) return std::string::npos;
  for (size_t i = from; i + 8 <= b.size(); ++i) {
    if (std::memcmp(b.data() + i, kFrameMarker, 8) == 0) return i;
  }
  return std::string::npos;
}

// Parses the MsgValues payload at `at`; returns the bytes of complete entries (and their
// count) or sets *bad when an entry is absurd. *complete tells whether all C entries were there.
size_t ParseValues(const Bytes& b, size_t at, bool* complete, bool* bad,
                   std::vector<std::pair<size_t, size_t>>* entries) {
  Reader r(b.data() + at, b.size() - at);
  *complete = false;
  *bad = false;
  uint32_t count = r.U32();
  if (!r.ok) return 0;
  size_t good = r.pos;
  for (uint32_t i = 0; i < count; ++i) {
    r.U32();
    uint32_t len = r.U32();
    if (r.ok && len > kMaxClientValue) {
      *bad = true;
      return good;
    }
    const uint8_t* v = r.Take(len);
    if (!v) return good;
    entries->emplace_back(static_cast<size_t>(v - b.data()) - 8, len);
    good = r.pos;
  }
  *complete = true;
  return good;
}

// Takes every complete frame off the front of d.input. Caller holds mu.
void ProcessInput(Device& d) {
  for (;;) {
    size_t m = FindMarker(d.input, 0);
    if (m == std::string::npos) {
      // Keep a possible partial marker at the end; the rest is noise.
      if (d.input.size() > 7) d.input.erase(d.input.begin(), d.input.end() - 7);
      return;
    }
    if (m > 0) d.input.erase(d.input.begin(), d.input.begin() + static_cast<long>(m));
    if (d.input.size() < kHeaderSize) return;
    uint16_t id = GetU16(d.input.data() + 16);
    uint16_t flags = GetU16(d.input.data() + 18);
    size_t end = kHeaderSize;
    std::vector<std::pair<size_t, size_t>> entries;  // (offset of the entry's id, value length)
    if (id == kMsgValues || id == kMsgDefaultLayout) {
      bool complete = true, bad = false;
      size_t got = 0;
      if (id == kMsgValues) {
        got = ParseValues(d.input, kHeaderSize, &complete, &bad, &entries);
      } else if (d.input.size() >= kHeaderSize + 4) {
        got = 4;
      } else {
        complete = false;
      }
      size_t next = FindMarker(d.input, kHeaderSize);
      if (next == std::string::npos && (bad || d.input.size() >= kMaxInput)) {
        Log(d, "%s: malformed, dropped", MsgName(id));
        d.input.erase(d.input.begin(), d.input.begin() + 8);
        continue;
      }
      if (!complete && !bad && next == std::string::npos) return;  // wait for the rest
      if (!complete || bad) {
        Log(d, "%s: cut short by the next frame", MsgName(id));
        // Entries that lie wholly before the next marker count; the rest was never sent.
        while (!entries.empty() && entries.back().first + 8 + entries.back().second > next) {
          entries.pop_back();
        }
        end = next;
      } else {
        end = kHeaderSize + got;
        // A fixed payload cut short by the next frame: that frame is not eaten.
        if (id == kMsgDefaultLayout && next != std::string::npos && next < end) end = next;
      }
    }
    ClientFrame f;
    f.id = id;
    f.flags = flags;
    f.payload.assign(d.input.begin() + kHeaderSize, d.input.begin() + static_cast<long>(end));
    Bytes frame_bytes(d.input.begin(), d.input.begin() + static_cast<long>(end));
    d.input.erase(d.input.begin(), d.input.begin() + static_cast<long>(end));
    d.frames.push_back(std::move(f));
    d.frame_taken.push_back(false);
    TrimLog(d.frames, d.frame_taken);
    for (const auto& [off, len] : entries) {
      ApplyEntry(d, GetU32(frame_bytes.data() + off), frame_bytes.data() + off + 8, len);
    }
    Dispatch(d, id);
    d.cv.notify_all();
  }
}

int64_t RealNowMs(const Device& d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               d.started)
      .count();
}

void Run(Device* dp) {
  Device& d = *dp;
  Bytes chunk(kReadChunk);
  while (!d.stop.load()) {
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(d.mu);
      if (!d.options.manual_clock) {
        RunTimersUntil(d, RealNowMs(d));
        int64_t ms = MsUntilNextTimer(d);
        timeout = ms < 0 ? 1000 : static_cast<int>(std::min<int64_t>(ms, 1000));
      }
    }
    pollfd p[2] = {{d.fd, POLLIN, 0}, {d.wake[0], POLLIN, 0}};
    int r = ::poll(p, 2, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (p[1].revents) {
      char buf[64];
      while (::read(d.wake[0], buf, sizeof buf) > 0) {
      }
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(d.fd, chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.options.manual_clock) d.now_ms = std::max(d.now_ms, RealNowMs(d));
    d.input.insert(d.input.end(), chunk.begin(), chunk.begin() + n);
    ProcessInput(d);
  }
  std::lock_guard<std::mutex> lock(d.mu);
  if (!d.stop.load()) Log(d, "connection ended");
  d.ended = true;
  d.in_session = false;
  d.cv.notify_all();
}

Device* Start(int fd, Panel&& panel, const DeviceOptions& options) {
  Device* d = new Device;
  d->fd = fd;
  d->options = options;
  d->panel = std::move(panel);
  d->answer_keep_alives = d->panel.answer_keep_alives;
  d->started = std::chrono::steady_clock::now();
  d->wall_start = options.manual_clock ? options.start_time : static_cast<int64_t>(::time(nullptr));
  if (::pipe(d->wake) != 0) {
    d->wake[0] = d->wake[1] = -1;
  }
  for (int f : {d->fd, d->wake[0], d->wake[1]}) {
    if (f >= 0) ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) | O_NONBLOCK);
  }
  StartTimers(*d);
  d->thread = std::thread(Run, d);
  return d;
}

template <typename F>
int Locked(Device* d, F&& f) {
  if (!d) return kDevBadArgument;
  std::lock_guard<std::mutex> lock(d->mu);
  return f(*d);
}

}  // namespace

int CheckPanelFile(const std::string& path, std::string* error) {
  Panel p;
  return LoadPanelFile(path, &p, error) ? kDevBadPanel : kDevOk;
}

int CheckPanelText(std::string_view json, std::string* error) {
  Panel p;
  return LoadPanel(json, "panel", "", &p, error) ? kDevBadPanel : kDevOk;
}

Device* StartDeviceFromFile(int fd, const std::string& path, const DeviceOptions& options,
                            std::string* error) {
  Panel p;
  if (LoadPanelFile(path, &p, error)) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return Start(fd, std::move(p), options);
}

Device* StartDeviceFromText(int fd, std::string_view json, const DeviceOptions& options,
                            std::string* error) {
  Panel p;
  if (LoadPanel(json, "panel", "", &p, error)) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return Start(fd, std::move(p), options);
}

void StopDevice(Device* d) {
  if (!d) return;
  d->stop.store(true);
  if (d->wake[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(d->wake[1], &c, 1);
  }
  if (d->thread.joinable()) d->thread.join();
  for (int f : {d->fd, d->wake[0], d->wake[1]}) {
    if (f >= 0) ::close(f);
  }
  delete d;
}

namespace {

// The folder of the running program, resolved; empty when it cannot be read.
std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string program(path, static_cast<size_t>(n));
  return program.substr(0, program.rfind('/'));
}

#ifdef KVT_BUILD_TREE
bool InsideFolder(const std::string& path, const char* folder) {
  char resolved[PATH_MAX];
  if (!::realpath(folder, resolved)) return false;
  return (path + "/").rfind(std::string(resolved) + "/", 0) == 0;
}
#endif

}  // namespace

// An installed program reads the copy installed with it, found from where the program is
// so that it works under any prefix (also a staging one); a program of the build tree, which
// has no such copy beside it, reads the source tree's. Anything else gets the installed
// path, which the error then names.
std::string DemoPanelPath() {
  const std::string folder = ProgramFolder();
  const std::string installed = folder + "/" KVT_DATA_FROM_BIN "/panels/demo.json";
  if (::access(installed.c_str(), R_OK) == 0) return installed;
#ifdef KVT_BUILD_TREE
  if (!folder.empty() && InsideFolder(folder, KVT_BUILD_TREE)) return KVT_DEMO_PANEL;
#endif
  return installed;
}

void* StartDemoDevice(int fd) {
  std::string error;
  Device* d = StartDeviceFromFile(fd, DemoPanelPath(), DeviceOptions{}, &error);
  if (!d) std::fprintf(stderr, "korvathene: demo device: %s\n", error.c_str());
  return d;
}

void StopDemoDevice(void* device) {
  StopDevice(static_cast<Device*>(device));
}

bool DeviceEnded(Device* d) {
  return Locked(d, [](Device& dev) { return dev.ended ? 1 : 0; }) == 1;
}

int WaitForEnd(Device* d, int timeout_ms) {
  if (!d) return kDevBadArgument;
  std::unique_lock<std::mutex> lock(d->mu);
  bool ok = d->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return d->ended; });
  return ok ? kDevOk : kDevTimeout;
}

int WaitForFrame(Device* d, uint16_t msg_id, int timeout_ms, ClientFrame* out) {
  if (!d) return kDevBadArgument;
  std::unique_lock<std::mutex> lock(d->mu);
  size_t found = 0;
  auto ready = [&] {
    for (size_t i = 0; i < d->frames.size(); ++i) {
      if (d->frames[i].id == msg_id && !d->frame_taken[i]) {
        found = i;
        return true;
      }
    }
    return false;
  };
  if (!d->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) return kDevTimeout;
  d->frame_taken[found] = true;
  if (out) *out = d->frames[found];
  return kDevOk;
}

int CountFrames(Device* d, uint16_t msg_id) {
  return Locked(d, [&](Device& dev) {
    return static_cast<int>(std::count_if(dev.frames.begin(), dev.frames.end(),
                                          [&](const ClientFrame& f) { return f.id == msg_id; }));
  });
}

std::vector<ClientFrame> ReceivedFrames(Device* d) {
  std::vector<ClientFrame> out;
  Locked(d, [&](Device& dev) {
    out = dev.frames;
    return 0;
  });
  return out;
}

int WaitForValue(Device* d, uint32_t id, int timeout_ms, ClientValue* out) {
  if (!d) return kDevBadArgument;
  std::unique_lock<std::mutex> lock(d->mu);
  size_t found = 0;
  auto ready = [&] {
    for (size_t i = 0; i < d->values.size(); ++i) {
      if (d->values[i].id == id && !d->value_taken[i]) {
        found = i;
        return true;
      }
    }
    return false;
  };
  if (!d->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) return kDevTimeout;
  d->value_taken[found] = true;
  if (out) *out = d->values[found];
  return kDevOk;
}

int GetControlValue(Device* d, uint32_t id, std::string* json_value) {
  return Locked(d, [&](Device& dev) {
    Control* c = Find(dev, id);
    if (!c) return int{kDevNoControl};
    if (json_value) *json_value = ValueToJson(*c).dump();
    return int{kDevOk};
  });
}

int SetControlValue(Device* d, uint32_t id, std::string_view json_value, bool push) {
  Json v = Json::parse(json_value.begin(), json_value.end(), nullptr, false);
  if (v.is_discarded()) return kDevBadValue;
  return Locked(d, [&](Device& dev) {
    Control* c = Find(dev, id);
    if (!c) return int{kDevNoControl};
    std::string err = ApplyJsonValue(*c, v);
    if (!err.empty()) {
      Log(dev, "SetControlValue %u: %s", id, err.c_str());
      return int{kDevBadValue};
    }
    if (!push) {
      FoldSections(dev.panel);  // the next control list shows it
      return int{kDevOk};
    }
    if (int r = PushValue(dev, *c)) return r;
    return PushFolds(dev);
  });
}

int SetControlAttributes(Device* d, uint32_t id, uint32_t attribute_word, int64_t colour) {
  return Locked(d, [&](Device& dev) {
    Control* c = Find(dev, id);
    if (!c) return int{kDevNoControl};
    std::optional<uint32_t> col;
    if (colour >= 0) col = static_cast<uint32_t>(colour);
    return PushAttributes(dev, *c, attribute_word, col);
  });
}

int PopUpMessage(Device* d, uint32_t id, std::string_view text) {
  return Locked(d, [&](Device& dev) {
    Control* c = Find(dev, id);
    if (!c) return int{kDevNoControl};
    if (c->kind != Kind::kMessage) return int{kDevBadValue};
    return PopUp(dev, *c, std::string(text));
  });
}

int SendFiles(Device* d, uint32_t id) {
  return Locked(d, [&](Device& dev) {
    Control* c = Find(dev, id);
    if (!c) return int{kDevNoControl};
    if (c->kind != Kind::kFiles) return int{kDevBadValue};
    return PushFiles(dev, *c);
  });
}

int SendControlList(Device* d) {
  return Locked(d, [](Device& dev) {
    return Send(dev, kMsgControlList, AckFlag(dev), EncodeControlList(dev.panel.controls));
  });
}

int ReplacePanel(Device* d, std::string_view json, bool send, std::string* error) {
  Panel p;
  if (LoadPanel(json, "panel", "", &p, error)) return kDevBadPanel;
  return Locked(d, [&](Device& dev) {
    dev.panel = std::move(p);
    StartTimers(dev);
    dev.next_ping = dev.in_session && dev.panel.ping_period > 0
                        ? dev.now_ms + PeriodMs(dev.panel.ping_period)
                        : -1;
    return send ? SendSession(dev) : int{kDevOk};
  });
}

int SendPing(Device* d) {
  return Locked(d, [](Device& dev) { return Send(dev, kMsgPing, 0, {}); });
}

int SendRestart(Device* d) {
  return Locked(d, [](Device& dev) { return Send(dev, kMsgRestart, 0, {}); });
}

int SendEndSession(Device* d) {
  return Locked(d, [](Device& dev) {
    dev.in_session = false;
    return Send(dev, kMsgEndSession, 0, {});
  });
}

int SendLayoutSettings(Device* d) {
  return Locked(d, [](Device& dev) { return PushLayout(dev, dev.panel.layout); });
}

int SendFrame(Device* d, uint16_t msg_id, uint16_t flags, const std::vector<uint8_t>& payload) {
  return Locked(d, [&](Device& dev) { return Send(dev, msg_id, flags, payload); });
}

int SendRaw(Device* d, const std::vector<uint8_t>& bytes) {
  return Locked(d, [&](Device& dev) { return WriteAll(dev, bytes); });
}

void SetKeepAliveReplies(Device* d, bool answer) {
  Locked(d, [&](Device& dev) {
    dev.answer_keep_alives = answer;
    Log(dev, "keep-alive replies %s", answer ? "on" : "off");
    return 0;
  });
}

int AdvanceClock(Device* d, int64_t ms) {
  return Locked(d, [&](Device& dev) {
    if (!dev.options.manual_clock) return int{kDevNotManual};
    if (ms < 0) return int{kDevBadArgument};
    RunTimersUntil(dev, dev.now_ms + ms);
    return int{kDevOk};
  });
}

}  // namespace kvtdev
