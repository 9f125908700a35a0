// The web presenter's server: its network thread, the listening socket, the
// limit on connections, the frame clock that asks for snapshots while a
// browser is connected, and the plain (not TLS) sessions.
#include "platform/present/web_session.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

namespace web {

namespace {

struct Server {
  std::unique_ptr<net::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<net::steady_timer> frame;
  std::unique_ptr<net::signal_set> signals;
  std::thread thread;
  int connections = 0;  // network thread
  bool refused_said = false;
};

Server g_server;
ServerInfo g_info;
// Guards g_server.io for PostToNetwork from other threads.
std::mutex g_post_mutex;

void Accept();

void Accepted(ErrorCode ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted) return;
  if (!ec) {
    ErrorCode peer_error;
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    std::string name =
        peer_error ? "?" : peer.address().to_string() + ":" + std::to_string(peer.port());
    if (g_server.connections >= kMaxConnections) {
      if (!g_server.refused_said)
        LogLine(name + ": more than " + std::to_string(kMaxConnections) + " connections; refused");
      g_server.refused_said = true;
      socket.close(peer_error);
    } else {
      g_server.refused_said = false;
      ++g_server.connections;
      if (g_info.tls)
        StartTlsSession(std::move(socket), std::move(name));
      else
        StartPlainSession(std::move(socket), std::move(name));
    }
  }
  Accept();
}

void Accept() {
  g_server.acceptor->async_accept(Accepted);
}

// Asks for a snapshot every frame while a browser is connected.
void Frame() {
  g_server.frame->expires_after(std::chrono::milliseconds(kFrameMs));
  g_server.frame->async_wait([](ErrorCode ec) {
    if (ec) return;
    Tick();
    Frame();
  });
}

void WaitForSignal() {
  g_server.signals->async_wait([](ErrorCode ec, int) {
    if (ec) return;
    PostQuit(0);
    WaitForSignal();
  });
}

bool Fail(std::string* error, const std::string& what, const ErrorCode& ec) {
  *error = what + ": " + ec.message();
  return false;
}

}  // namespace

net::io_context& Io() {
  return *g_server.io;
}

const ServerInfo& Info() {
  return g_info;
}

void ConnectionEnded() {
  --g_server.connections;
}

void PostToNetwork(std::function<void()> task) {
  std::lock_guard lock(g_post_mutex);
  if (g_server.io) net::post(*g_server.io, std::move(task));
}

void LogLine(const std::string& line) {
  std::fprintf(stderr, "korvathene: web: %s\n", line.c_str());
}

void StartPlainSession(tcp::socket socket, std::string peer) {
  std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)),
                                                   std::move(peer))
      ->Run();
}

// web_tls.cpp: makes the TLS context from the certificate and key files.
bool MakeTlsContext(const WebOptions& options, std::string* error);
void DropTlsContext();

}  // namespace web

bool StartWebPresenter(const WebOptions& options, std::string* error) {
  using namespace web;
  if (g_server.io) return true;
  ServerInfo info;
  info.tls = !options.cert_file.empty() || !options.key_file.empty();
  if (info.tls && (options.cert_file.empty() || options.key_file.empty())) {
    *error = "--web-cert and --web-key go together";
    return false;
  }
  if (!options.token_file.empty()) {
    if (!ReadTokenFile(options.token_file, &info.token, error)) return false;
  } else if (!IsLoopbackAddress(options.address)) {
    info.token = MakeToken();
    if (info.token.empty()) {
      *error = "--web: no random numbers for a token";
      return false;
    }
  }
  g_info = info;
  if (info.tls && !MakeTlsContext(options, error)) return false;
  SetRowPictures(options);
  auto io = std::make_unique<net::io_context>(1);
  ErrorCode ec;
  const net::ip::address address = net::ip::make_address(options.address, ec);
  if (ec) return Fail(error, "--web '" + options.address + "'", ec);
  auto acceptor = std::make_unique<tcp::acceptor>(*io);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(options.port));
  const std::string where = "--web " + options.address + ":" + std::to_string(options.port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec && address.is_v6()) acceptor->set_option(net::ip::v6_only(options.address != "::"), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Fail(error, where, ec);
  g_info.address = options.address;
  g_info.port = acceptor->local_endpoint().port();
  {
    std::lock_guard lock(g_post_mutex);
    g_server.io = std::move(io);
  }
  g_server.acceptor = std::move(acceptor);
  g_server.frame = std::make_unique<net::steady_timer>(*g_server.io);
  g_server.connections = 0;
  if (options.quit_on_signal) {
    g_server.signals = std::make_unique<net::signal_set>(*g_server.io, SIGINT, SIGTERM);
    WaitForSignal();
  }
  Accept();
  Frame();
  g_server.thread = std::thread([] { g_server.io->run(); });
  return true;
}

void StopWebPresenter() {
  using namespace web;
  if (!g_server.io) return;
  g_server.io->stop();
  g_server.thread.join();
  g_server.signals.reset();
  g_server.frame.reset();
  g_server.acceptor.reset();
  {
    // Destroying the context ends every session; their viewers go with them.
    std::lock_guard lock(g_post_mutex);
    g_server.io.reset();
  }
  ResetViewers();
  DropTlsContext();
  g_info = ServerInfo();
}
