// The web presenter's parts, for its own source files: the requests the
// server answers, the browsers it serves (viewers), and the limits. The
// server (web_server.cpp, web_tls.cpp) is the only part that knows the
// HTTP and WebSocket library; the rest runs on its network thread or, for
// snapshots and input, on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/present/web.h"
#include "platform/sys/kept_files.h"
#include "platform/ui/screen.h"

namespace web {

// Limits.
constexpr size_t kMaxHeaderBytes = 8 * 1024;
constexpr size_t kMaxBodyBytes = 1024;
constexpr size_t kMaxMessageBytes = 16 * 1024;  // one WebSocket message from a browser
constexpr int kMaxConnections = 64;             // sockets, HTTP and WebSocket together
constexpr int kMaxViewers = 16;                 // WebSockets
constexpr int kHandshakeSeconds = 10;
constexpr int kIdleSeconds = 30;  // a request, or a WebSocket that answers no ping
// Messages a browser may send: a burst, refilled at a rate per second.
constexpr double kMessageBurst = 120;
constexpr double kMessagesPerSecond = 60;
// Bytes sent to one browser: a burst, refilled at a rate per second.
constexpr double kByteBurst = 96 * 1024;
constexpr double kBytesPerSecond = 144 * 1024;
// At most one update a display frame per browser.
constexpr int kFrameMs = 16;
// A chart is painted for the page at most this often.
constexpr int kChartMs = 100;
// Rows a browser may ask for at once, and those it gets before it asks.
constexpr int kMaxViewRows = 400;
constexpr int kDefaultViewRows = 120;

// --- Requests ----------------------------------------------------------------

struct Request {
  std::string method;
  std::string target;  // path and query
  std::string host;
  std::string origin;
  std::string cookie;
  bool upgrade = false;  // a WebSocket handshake
  std::string peer;      // "ADDRESS:PORT"
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string file_path;  // set: the body is this file, offered for download
  std::vector<std::pair<std::string, std::string>> headers;
  bool upgrade = false;  // accept the WebSocket
};

// What the server found at start, for checks and announcements.
struct ServerInfo {
  std::string address;  // as bound
  int port = 0;
  bool tls = false;
  std::string token;  // empty: none needed
};
const ServerInfo& Info();

// Answers one request: the page, its assets, a kept file, or the WebSocket
// handshake; 403 without the token or with a Host (or, for the WebSocket,
// an Origin) that is not this server's. Network thread.
Response Answer(const Request& request);

// Checks, for tests too.
bool HostAllowed(std::string_view host, const ServerInfo& info);
bool OriginAllowed(std::string_view origin, std::string_view host, const ServerInfo& info);
// The token of the request's query (token=...) or cookie (kvt_token=...).
bool TokenGiven(const Request& request, const std::string& token);
// 32 hexadecimal digits of 128 random bits; empty when none can be had.
std::string MakeToken();
// A token read from a file: one line of 16 to 256 characters of
// [A-Za-z0-9._~-]. False with *error one line.
bool ReadTokenFile(const std::string& path, std::string* token, std::string* error);
// A QR code of `text` in Unicode half blocks (two rows a line), with a quiet zone.
std::string QrCodeText(const std::string& text);

// The list views' row pictures as PNG (served as /pictures.png), and the
// first message every browser gets: {"t":"hello","cell":N,"toggles":[...]}.
void SetRowPictures(const WebOptions& options);
const std::string& HelloJson();

// One embedded file of the page.
struct Asset {
  std::string_view path;  // "/app.js"
  std::string_view type;  // "text/javascript; charset=utf-8"
  std::string_view data;
};
const Asset* FindAsset(std::string_view path);

// --- Viewers -------------------------------------------------------------------

using ViewerId = uint64_t;

// A message to send to one browser.
struct Outgoing {
  std::string data;
  bool binary = false;
};

// A browser connected over the WebSocket: `wake` (called on the network
// thread) asks its connection to look for something to send. 0 when there
// are kMaxViewers already.
ViewerId OpenViewer(const std::string& peer, std::function<void()> wake);
void CloseViewer(ViewerId viewer);
// One message from the browser. False with *why set (one line, never the
// message itself) when it is malformed or comes too fast: the connection is
// then closed.
bool ViewerMessage(ViewerId viewer, std::string_view text, std::string* why);
// What to send to the browser now: true with *out; false when nothing is
// due, with *retry_ms the wait before something may be (-1: until woken).
bool NextMessage(ViewerId viewer, Outgoing* out, int* retry_ms);
int ViewerCount();
// Called every kFrameMs while a viewer is connected: asks the UI thread for
// a snapshot of the screen.
void Tick();
// Forgets every viewer and snapshot (the server stops).
void ResetViewers();

// The server's: runs `task` on the network thread.
void PostToNetwork(std::function<void()> task);
// One line on standard error, "korvathene: web: ...".
void LogLine(const std::string& line);

// --- Snapshots (web_snapshot.cpp) ----------------------------------------------

// The rows of a list view that browsers look at.
struct RowRange {
  int first = 0;
  int count = 0;
};
struct SnapshotRequest {
  std::map<int, std::vector<RowRange>> rows;  // by list-view item id, of `window`
  Hwnd window = kNoWindow;
  int chart_width = 0;  // the page's chart box, CSS pixels (0: none asked)
  int chart_height = 0;
};
struct ListRow {
  int image = -1;
  bool selected = false;
  std::vector<std::u16string> texts;
  Color color = kNoRowColor;  // the row's own background
};
struct ListSnapshot {
  int selected = -1;  // the first selected row
  int focused = -1;
  std::map<int, ListRow> rows;  // the rows asked for (and those of the state)
};
struct Snapshot {
  uint64_t serial = 0;
  ScreenState state;                   // list-view rows moved into `lists`
  std::map<int, ListSnapshot> lists;   // by item id
  std::shared_ptr<const Image> chart;  // painted for the page, when one is shown
  uint64_t chart_version = 0;
};
// Takes a snapshot of the screen now. UI thread.
std::shared_ptr<Snapshot> TakeSnapshot(const SnapshotRequest& request);

// --- The page's model (web_model.cpp) --------------------------------------------

// The screen without list-view rows, as the page's JSON.
std::string ScreenJson(const Snapshot& snapshot, const std::vector<KeptFile>& files);
// One row as the page's JSON: [index, picture, selected, colours, text...],
// the colours null or the row's own [background, text].
std::string RowJson(int index, const ListRow& row);

}  // namespace web
