// The web presenter: serves the screens over HTTP and a WebSocket to any
// browser, beside whichever presenter shows them on the machine (window,
// terminal, or none). The page (embedded at build time from web/) draws the
// toolkit's screen state with the browser's own widgets and sends input back,
// which acts as if typed at the machine. A network thread of its own serves
// every browser; the UI thread only takes a snapshot of the screen once per
// display frame while a browser is connected.
//
// Safe by default: it binds to loopback unless an address is given; any
// other address requires a token (128 random bits made at start, or read
// from a file), without which every request gets 403. Every request's Host
// must name this machine (against DNS rebinding) and the WebSocket's Origin
// must be the page's own. Only this folder's web_server.cpp, web_tls.cpp and
// web_session.h include the HTTP and WebSocket library (Boost.Beast).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/canvas.h"

struct WebOptions {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 literal, or "localhost"
  int port = 0;                       // 0: any free port (the URL says which)
  std::string token_file;             // empty: a token is made when needed
  std::string cert_file;              // both set: HTTPS
  std::string key_file;
  // The list views' row pictures (strip of cell × cell pictures), and which
  // of them show a toggle: 1 on, 0 off, -1 no toggle.
  const Image* row_pictures = nullptr;
  int row_picture_cell = 16;
  int (*row_toggle)(int picture) = nullptr;
  // Ends the program's loops on SIGINT and SIGTERM (a service).
  bool quit_on_signal = false;
};

// "[ADDRESS:]PORT": an IPv4 address, "localhost" or an IPv6 address in
// brackets, then a port 0 to 65535. False with *error one line.
bool ParseWebAddress(const std::string& text, std::string* address, int* port, std::string* error);
// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackAddress(const std::string& address);

// Starts serving. False with *error one line (the address is taken, the
// token file or the certificate cannot be read, ...).
bool StartWebPresenter(const WebOptions& options, std::string* error);
// Stops serving and closes every connection. Nothing when not started.
void StopWebPresenter();
// The addresses to open (with the token when one is needed), once started.
std::vector<std::string> WebPresenterUrls();
// The lines to print once at start: each URL, and a QR code of the first
// when `terminal` is set.
std::string WebAnnouncement(bool terminal);
// The number of browsers connected now.
int WebViewerCount();
