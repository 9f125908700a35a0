// The web presenter's TLS sessions (HTTPS and the secure WebSocket), with
// the certificate and key given on the command line.
#include "platform/present/web_session.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace web {

namespace {

std::unique_ptr<net::ssl::context> g_tls;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

}  // namespace

bool MakeTlsContext(const WebOptions& options, std::string* error) {
  auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
  context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                       net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
  ErrorCode ec;
  context->use_certificate_chain_file(options.cert_file, ec);
  if (ec) {
    *error = "--web-cert '" + options.cert_file + "': " + ec.message();
    return false;
  }
  context->use_private_key_file(options.key_file, net::ssl::context::pem, ec);
  if (ec) {
    *error = "--web-key '" + options.key_file + "': " + ec.message();
    return false;
  }
  g_tls = std::move(context);
  return true;
}

void DropTlsContext() {
  g_tls.reset();
}

void StartTlsSession(tcp::socket socket, std::string peer) {
  auto stream = std::make_shared<TlsStream>(beast::tcp_stream(std::move(socket)), *g_tls);
  beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(kHandshakeSeconds));
  stream->async_handshake(net::ssl::stream_base::server, [stream, peer](ErrorCode ec) mutable {
    if (ec) {
      ConnectionEnded();
      return;
    }
    std::make_shared<HttpSession<TlsStream>>(std::move(*stream), std::move(peer))->Run();
  });
}

}  // namespace web
