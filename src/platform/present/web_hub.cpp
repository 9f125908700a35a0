// The browsers connected over the WebSocket: what each is sent (the screen
// once a display frame at most, only what changed since its last update,
// within a byte budget so that a flood of updates never floods a browser,
// and the last state always), and what each sends (input for the UI thread,
// the rows it looks at, its chart's size). Network thread, except where a
// task is handed to the UI thread.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/gfx/png.h"
#include "platform/present/headless.h"
#include "platform/present/web_internal.h"
#include "platform/sys/utf8.h"

namespace web {

namespace {

using Json = nlohmann::json;

uint64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A token bucket: `burst` tokens, refilled at `rate` a second.
struct Bucket {
  double tokens;
  double burst;
  double rate;
  uint64_t at = SteadyMs();

  Bucket(double b, double r) : tokens(b), burst(b), rate(r) {}
  void Refill(uint64_t now) {
    tokens = std::min(burst, tokens + (now - at) * rate / 1000.0);
    at = now;
  }
  // Milliseconds until the bucket holds no debt.
  int WaitMs(uint64_t now) {
    Refill(now);
    return tokens >= 0 ? 0 : static_cast<int>(-tokens * 1000.0 / rate) + 1;
  }
};

struct Viewer {
  std::string peer;
  std::function<void()> wake;
  Bucket messages{kMessageBurst, kMessagesPerSecond};
  Bucket bytes{kByteBurst, kBytesPerSecond};
  // The rows it looks at, by list-view item, in `views_window`.
  Hwnd views_window = kNoWindow;
  std::map<int, RowRange> views;
  // What it was last sent.
  Hwnd window = kNoWindow;
  std::string screen;
  std::map<int, std::map<int, std::string>> rows;
  uint64_t serial = 0;
  uint64_t chart = 0;
  bool hello = false;  // the first message was sent
  bool dirty = true;   // asked for other rows since
  uint64_t next_frame = 0;
};

struct Hub {
  std::map<ViewerId, Viewer> viewers;
  ViewerId next = 1;
  std::shared_ptr<const Snapshot> latest;
  std::string screen;  // the latest snapshot's screen JSON
  uint64_t screen_files = 0;
  bool screen_valid = false;
  bool pending = false;  // a snapshot was asked for
  uint64_t pending_since = 0;
  int chart_width = 0, chart_height = 0;
  uint64_t png_version = 0;
  std::string png;
};

Hub& H() {
  static Hub& hub = *new Hub;
  return hub;
}

std::atomic<int> g_viewer_count{0};

// A snapshot asked for longer ago than this is asked for again (the UI
// thread was not running yet, or has ended).
constexpr uint64_t kSnapshotPatienceMs = 1000;

const std::string& LatestScreen() {
  Hub& h = H();
  const uint64_t files = KeptFilesVersion();
  if (!h.screen_valid || h.screen_files != files) {
    h.screen = ScreenJson(*h.latest, KeptFiles());
    h.screen_files = files;
    h.screen_valid = true;
  }
  return h.screen;
}

void Arrived(std::shared_ptr<const Snapshot> snap) {
  Hub& h = H();
  h.pending = false;
  if (h.latest && snap->serial <= h.latest->serial) return;
  h.latest = std::move(snap);
  h.screen_valid = false;
  for (auto& [id, viewer] : h.viewers) viewer.wake();
}

// The rows of `item` the viewer gets: those it asked for, else those
// around the selection, as the snapshot holds them.
RowRange ViewOf(const Viewer& v, Hwnd window, int item, const ListSnapshot& list) {
  if (v.views_window == window) {
    auto it = v.views.find(item);
    if (it != v.views.end()) return it->second;
  }
  const ItemState* state = nullptr;
  for (const ItemState& i : H().latest->state.items)
    if (i.id == item) state = &i;
  const int around = list.selected >= 0 ? list.selected : state ? state->top_row : 0;
  return {std::max(0, around - kDefaultViewRows / 2), kDefaultViewRows};
}

// The rows that changed for the viewer, as "rows":[...]; empty when none.
std::string ChangedRows(Viewer& v, const Snapshot& snap) {
  std::string lists;
  for (const auto& [item, list] : snap.lists) {
    const RowRange range = ViewOf(v, snap.state.window, item, list);
    std::map<int, std::string>& sent = v.rows[item];
    std::erase_if(sent, [&](const auto& entry) {
      return entry.first < range.first || entry.first >= range.first + range.count;
    });
    std::string rows;
    for (auto it = list.rows.lower_bound(range.first);
         it != list.rows.end() && it->first < range.first + range.count; ++it) {
      std::string json = RowJson(it->first, it->second);
      std::string& last = sent[it->first];
      if (json == last) continue;
      if (!rows.empty()) rows += ',';
      rows += json;
      last = std::move(json);
    }
    if (rows.empty()) continue;
    if (!lists.empty()) lists += ',';
    lists += "{\"item\":" + std::to_string(item) + ",\"rows\":[" + rows + "]}";
  }
  return lists;
}

// The update for the viewer from the latest snapshot; empty when nothing
// changed for it.
std::string Update(Viewer& v) {
  const Snapshot& snap = *H().latest;
  if (snap.state.window != v.window) {
    v.window = snap.state.window;
    v.rows.clear();
  }
  std::string update;
  const std::string& screen = LatestScreen();
  if (screen != v.screen) {
    update += ",\"screen\":" + screen;
    v.screen = screen;
  }
  std::string rows = ChangedRows(v, snap);
  if (!rows.empty()) update += ",\"lists\":[" + rows + "]";
  if (update.empty()) return update;
  return "{\"t\":\"u\",\"window\":" + std::to_string(snap.state.window) + update + "}";
}

const std::string& ChartPng() {
  Hub& h = H();
  if (h.png_version != h.latest->chart_version) {
    std::vector<uint8_t> bytes;
    if (EncodePng(*h.latest->chart, bytes) != 0) bytes.clear();
    h.png.assign(bytes.begin(), bytes.end());
    h.png_version = h.latest->chart_version;
  }
  return h.png;
}

// --- Messages from a browser ---------------------------------------------------

bool GetInt(const Json& j, const char* key, int64_t low, int64_t high, int64_t* value) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  const int64_t v = it->get<int64_t>();
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

bool GetBool(const Json& j, const char* key, bool* value) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return false;
  *value = it->get<bool>();
  return true;
}

constexpr int64_t kMaxInt = 0x7FFFFFFF;
constexpr size_t kMaxTextChars = 1024;

// The screen the input was meant for.
bool GetTarget(const Json& j, ViewTarget* target) {
  int64_t window = 0, boxes = 0;
  if (!GetInt(j, "window", 0, 0xFFFFFFFFll, &window) || !GetInt(j, "boxes", 0, 1000, &boxes))
    return false;
  target->window = static_cast<Hwnd>(window);
  target->boxes = static_cast<int>(boxes);
  return true;
}

// Input for the UI thread; false when the message is malformed.
bool Input(const std::string& type, const Json& j, std::string* why) {
  ViewTarget target;
  if (!GetTarget(j, &target)) {
    *why = "no window or boxes";
    return false;
  }
  int64_t item = 0, index = 0;
  if (type == "key") {
    auto it = j.find("key");
    const int key = it != j.end() && it->is_string() ? KeyCodeFromName(it->get<std::string>()) : -1;
    if (key < 0) {
      *why = "unknown key";
      return false;
    }
    PostUiTask([target, key] { ViewPressKey(target, key); });
    return true;
  }
  if (type == "menu") {
    if (!GetInt(j, "index", 0, 255, &index)) {
      *why = "bad menu entry";
      return false;
    }
    PostUiTask([target, index] { ViewChooseMenuEntry(target, static_cast<int>(index)); });
    return true;
  }
  if (!GetInt(j, "item", -kMaxInt, kMaxInt, &item)) {
    *why = "no item";
    return false;
  }
  const int id = static_cast<int>(item);
  if (type == "select") {
    bool act = false;
    if (!GetInt(j, "index", 0, kMaxInt, &index) || !GetBool(j, "act", &act)) {
      *why = "bad selection";
      return false;
    }
    PostUiTask([target, id, index, act] { ViewSelect(target, id, static_cast<int>(index), act); });
    return true;
  }
  if (type == "check") {
    bool on = false;
    if (!GetBool(j, "on", &on)) {
      *why = "bad check";
      return false;
    }
    PostUiTask([target, id, on] { ViewSetCheck(target, id, on); });
    return true;
  }
  if (type == "text") {
    auto it = j.find("text");
    if (it == j.end() || !it->is_string()) {
      *why = "no text";
      return false;
    }
    std::u16string text = Utf8ToUtf16(it->get<std::string>());
    if (text.size() > kMaxTextChars) {
      *why = "text too long";
      return false;
    }
    // Passwords travel here: the text goes to the field, never to a log.
    PostUiTask([target, id, text = std::move(text)] { ViewSetText(target, id, text); });
    return true;
  }
  *why = "unknown message type";
  return false;
}

bool ViewMessage(Viewer& v, const std::string& type, const Json& j, std::string* why) {
  if (type == "chart") {
    int64_t w = 0, h = 0;
    if (!GetInt(j, "width", 1, 4096, &w) || !GetInt(j, "height", 1, 4096, &h)) {
      *why = "bad chart size";
      return false;
    }
    H().chart_width = static_cast<int>(w);
    H().chart_height = static_cast<int>(h);
    return true;
  }
  int64_t window = 0, item = 0, first = 0, count = 0;
  if (!GetInt(j, "window", 0, 0xFFFFFFFFll, &window) ||
      !GetInt(j, "item", -kMaxInt, kMaxInt, &item) || !GetInt(j, "first", 0, kMaxInt, &first) ||
      !GetInt(j, "count", 0, kMaxViewRows, &count)) {
    *why = "bad view";
    return false;
  }
  if (v.views_window != static_cast<Hwnd>(window)) v.views.clear();
  v.views_window = static_cast<Hwnd>(window);
  v.views[static_cast<int>(item)] = {static_cast<int>(first), static_cast<int>(count)};
  v.dirty = true;
  return true;
}

}  // namespace

ViewerId OpenViewer(const std::string& peer, std::function<void()> wake) {
  Hub& h = H();
  if (static_cast<int>(h.viewers.size()) >= kMaxViewers) return 0;
  const ViewerId id = h.next++;
  Viewer& v = h.viewers[id];
  v.peer = peer;
  v.wake = std::move(wake);
  g_viewer_count = static_cast<int>(h.viewers.size());
  return id;
}

void CloseViewer(ViewerId viewer) {
  H().viewers.erase(viewer);
  g_viewer_count = static_cast<int>(H().viewers.size());
}

int ViewerCount() {
  return g_viewer_count;
}

bool ViewerMessage(ViewerId viewer, std::string_view text, std::string* why) {
  auto it = H().viewers.find(viewer);
  if (it == H().viewers.end()) {
    *why = "closed";
    return false;
  }
  Viewer& v = it->second;
  v.messages.Refill(SteadyMs());
  v.messages.tokens -= 1;
  if (v.messages.tokens < 0) {
    *why = "more messages than allowed";
    return false;
  }
  const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  auto type = j.is_object() ? j.find("t") : j.end();
  if (!j.is_object() || type == j.end() || !type->is_string()) {
    *why = "not a message object";
    return false;
  }
  const std::string t = type->get<std::string>();
  if (t == "view" || t == "chart") return ViewMessage(v, t, j, why);
  return Input(t, j, why);
}

bool NextMessage(ViewerId viewer, Outgoing* out, int* retry_ms) {
  Hub& h = H();
  *retry_ms = -1;
  auto it = h.viewers.find(viewer);
  if (it == h.viewers.end()) return false;
  if (!h.latest && it->second.hello) return false;
  Viewer& v = it->second;
  if (!v.hello) {
    v.hello = true;
    out->data = HelloJson();
    out->binary = false;
    return true;
  }
  const uint64_t now = SteadyMs();
  const bool fresh = v.serial != h.latest->serial || v.dirty;
  const bool chart = h.latest->chart && v.chart != h.latest->chart_version && !fresh;
  if (!fresh && !chart) return false;
  if (fresh && now < v.next_frame) {
    *retry_ms = static_cast<int>(v.next_frame - now);
    return false;
  }
  if (int wait = v.bytes.WaitMs(now); wait > 0) {
    *retry_ms = wait;
    return false;
  }
  if (fresh) {
    // Rows asked for since the snapshot come with a later one.
    if (v.serial == h.latest->serial) v.dirty = false;
    v.serial = h.latest->serial;
    v.next_frame = now + kFrameMs;
    out->data = Update(v);
    out->binary = false;
    if (out->data.empty()) return NextMessage(viewer, out, retry_ms);
  } else {
    v.chart = h.latest->chart_version;
    out->data = ChartPng();
    out->binary = true;
    if (out->data.empty()) return false;
  }
  v.bytes.tokens -= static_cast<double>(out->data.size());
  return true;
}

void Tick() {
  Hub& h = H();
  const uint64_t now = SteadyMs();
  if (h.viewers.empty() || (h.pending && now < h.pending_since + kSnapshotPatienceMs)) return;
  SnapshotRequest request;
  request.window = h.latest ? h.latest->state.window : kNoWindow;
  for (const auto& [id, v] : h.viewers) {
    if (v.views_window != request.window) continue;
    for (const auto& [item, range] : v.views) request.rows[item].push_back(range);
  }
  request.chart_width = h.chart_width;
  request.chart_height = h.chart_height;
  h.pending = true;
  h.pending_since = now;
  PostUiTask([request = std::move(request)] {
    std::shared_ptr<const Snapshot> snap = TakeSnapshot(request);
    PostToNetwork([snap] { Arrived(snap); });
  });
}

void ResetViewers() {
  Hub& h = H();
  h.viewers.clear();
  h.latest.reset();
  h.screen_valid = false;
  h.pending = false;
  h.png_version = 0;
  g_viewer_count = 0;
}

}  // namespace web
