// The web presenter's connections over Boost.Beast: HTTP requests and the
// WebSocket of one browser, over a plain or a TLS stream. Included by
// web_server.cpp (plain) and web_tls.cpp (TLS) only, each instantiating its
// stream's sessions, so that the two compile side by side.
#pragma once

#include <utility>  // before Asio, which uses std::exchange

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/present/web_internal.h"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = beast::error_code;

net::io_context& Io();
// Every connection counts itself from its start to its end.
void ConnectionEnded();
// Starts the HTTP session of an accepted connection (web_tls.cpp for TLS).
void StartPlainSession(tcp::socket socket, std::string peer);
void StartTlsSession(tcp::socket socket, std::string peer);

// One browser's WebSocket.
template <class Stream>
class WsSession : public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, std::string peer)
      : ws_(std::move(stream)), retry_(Io()), peer_(std::move(peer)) {}
  ~WsSession() {
    Closed();
    ConnectionEnded();
  }

  void Run(http::request<http::string_body> request) {
    ws_.read_message_max(kMaxMessageBytes);
    websocket::stream_base::timeout timeout{std::chrono::seconds(kHandshakeSeconds),
                                            std::chrono::seconds(kIdleSeconds), true};
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "korvathene");
    }));
    ws_.async_accept(request,
                     [self = this->shared_from_this()](ErrorCode ec) { self->Accepted(ec); });
  }

 private:
  void Accepted(ErrorCode ec) {
    if (ec) return;
    std::weak_ptr<WsSession> weak = this->shared_from_this();
    viewer_ = OpenViewer(peer_, [weak] {
      net::post(Io(), [weak] {
        if (auto self = weak.lock()) self->Send();
      });
    });
    if (!viewer_) {
      ws_.async_close(websocket::close_code::try_again_later,
                      [self = this->shared_from_this()](ErrorCode) {});
      return;
    }
    Read();
    Send();
  }

  void Read() {
    ws_.async_read(buffer_,
                   [self = this->shared_from_this()](ErrorCode ec, size_t) { self->Got(ec); });
  }

  void Got(ErrorCode ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big)
        LogLine(peer_ + ": a message larger than " + std::to_string(kMaxMessageBytes) +
                " bytes; connection closed");
      Closed();
      return;
    }
    std::string why;
    const std::string_view text(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (!ws_.got_text()) why = "a binary message";
    if (why.empty() && ViewerMessage(viewer_, text, &why)) {
      buffer_.consume(buffer_.size());
      Read();
      return;
    }
    LogLine(peer_ + ": " + why + "; connection closed");
    Closed();
    ws_.async_close(websocket::close_code::policy_error,
                    [self = this->shared_from_this()](ErrorCode) {});
  }

  void Send() {
    if (writing_ || closed_) return;
    int retry_ms = -1;
    if (!NextMessage(viewer_, &out_, &retry_ms)) {
      if (retry_ms >= 0 && !waiting_) {
        waiting_ = true;
        retry_.expires_after(std::chrono::milliseconds(retry_ms));
        retry_.async_wait([self = this->shared_from_this()](ErrorCode ec) {
          self->waiting_ = false;
          if (!ec) self->Send();
        });
      }
      return;
    }
    writing_ = true;
    ws_.binary(out_.binary);
    ws_.async_write(net::buffer(out_.data),
                    [self = this->shared_from_this()](ErrorCode ec, size_t) {
                      self->writing_ = false;
                      if (ec) {
                        self->Closed();
                        return;
                      }
                      self->Send();
                    });
  }

  void Closed() {
    if (closed_) return;
    closed_ = true;
    if (viewer_) CloseViewer(viewer_);
    retry_.cancel();
  }

  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  net::steady_timer retry_;
  std::string peer_;
  ViewerId viewer_ = 0;
  Outgoing out_;
  bool writing_ = false;
  bool waiting_ = false;
  bool closed_ = false;
};

// The requests of one connection, until it closes or turns into a WebSocket.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream&& stream, std::string peer)
      : stream_(std::move(stream)), peer_(std::move(peer)) {}
  ~HttpSession() {
    if (!handed_over_) ConnectionEnded();
  }

  void Run() { Read(); }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);  // none is used; a larger one ends the connection
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(kIdleSeconds));
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](ErrorCode ec, size_t) { self->Got(ec); });
  }

  void Got(ErrorCode ec) {
    if (ec) return;  // closed, timed out or malformed: the connection ends
    http::request<http::string_body> request = parser_->release();
    Request r;
    r.method = std::string(request.method_string());
    r.target = std::string(request.target());
    r.host = std::string(request[http::field::host]);
    r.origin = std::string(request[http::field::origin]);
    r.cookie = std::string(request[http::field::cookie]);
    r.upgrade = websocket::is_upgrade(request);
    r.peer = peer_;
    Response answer = Answer(r);
    if (answer.upgrade) {
      handed_over_ = true;
      beast::get_lowest_layer(stream_).expires_never();
      std::make_shared<WsSession<Stream>>(std::move(stream_), peer_)->Run(std::move(request));
      return;
    }
    const bool keep_alive = request.keep_alive() && !r.upgrade && answer.status < 400;
    if (!answer.file_path.empty()) {
      http::file_body::value_type body;
      ErrorCode open_error;
      body.open(answer.file_path.c_str(), beast::file_mode::scan, open_error);
      if (!open_error) {
        auto response = std::make_shared<http::response<http::file_body>>(
            std::piecewise_construct, std::make_tuple(std::move(body)),
            std::make_tuple(http::status::ok, request.version()));
        Finish(*response, answer, keep_alive);
        http::async_write(stream_, *response,
                          [self = this->shared_from_this(), response](ErrorCode e, size_t) {
                            self->Written(e, response->keep_alive());
                          });
        return;
      }
      answer.status = 404;
      answer.content_type = "text/plain; charset=utf-8";
      answer.body = "Not found\n";
      answer.headers.clear();
    }
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), request.version());
    response->body() = std::move(answer.body);
    Finish(*response, answer, keep_alive);
    http::async_write(stream_, *response,
                      [self = this->shared_from_this(), response](ErrorCode e, size_t) {
                        self->Written(e, response->keep_alive());
                      });
  }

  template <class Body>
  static void Finish(http::response<Body>& response, const Response& answer, bool keep_alive) {
    response.set(http::field::server, "korvathene");
    if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    response.keep_alive(keep_alive);
    response.prepare_payload();
  }

  void Written(ErrorCode ec, bool keep_alive) {
    if (ec || !keep_alive) {
      ErrorCode ignored;
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    Read();
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string peer_;
  bool handed_over_ = false;
};

}  // namespace web
