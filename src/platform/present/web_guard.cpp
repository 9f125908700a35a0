// Who may use the web presenter and what each request gets: the address
// forms, the token, the Host and Origin checks, the answers to requests, and
// the lines that announce where to find the page.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <qrencode.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "platform/gfx/png.h"
#include "platform/present/web_internal.h"

namespace web {

namespace {

bool ParsePort(std::string_view text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  *port = value;
  return true;
}

bool IsIpv4(std::string_view text) {
  in_addr a{};
  return inet_pton(AF_INET, std::string(text).c_str(), &a) == 1;
}

bool IsIpv6(std::string_view text) {
  in6_addr a{};
  return inet_pton(AF_INET6, std::string(text).c_str(), &a) == 1;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits "name:port" or "[v6]:port"; the port is empty when not given.
bool SplitHost(std::string_view host, std::string* name, std::string* port) {
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    *name = std::string(host.substr(1, close - 1));
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    *port = rest.empty() ? "" : std::string(rest.substr(1));
    return IsIpv6(*name);
  }
  const size_t colon = host.rfind(':');
  *name = std::string(host.substr(0, colon));
  *port = colon == std::string_view::npos ? "" : std::string(host.substr(colon + 1));
  return !name->empty() && name->find(':') == std::string::npos;
}

// The names this machine answers to besides its addresses.
bool IsOwnName(const std::string& name) {
  if (name == "localhost") return true;
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0 || !buffer[0]) return false;
  const std::string own = Lower(buffer);
  return name == own || name == own + ".local";
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' ||
         c == '-';
}

// The value of `key` in "a=1&key=2" or "a=1; key=2"; empty when absent.
std::string_view FindValue(std::string_view list, std::string_view key, char separator) {
  while (!list.empty()) {
    const size_t end = std::min(list.find(separator), list.size());
    std::string_view pair = list.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=')
      return pair.substr(key.size() + 1);
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return {};
}

std::string UrlHost(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// The addresses to print for a server bound to `address`: itself, or for
// any address, those of the machine's interfaces that are up.
std::vector<std::string> ShownAddresses(const std::string& address) {
  if (address != "0.0.0.0" && address != "::") return {address};
  std::vector<std::string> shown;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (a->ifa_addr->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                  sizeof text);
      } else if (a->ifa_addr->sa_family == AF_INET6 && address == "::") {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) continue;
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      }
      if (text[0]) shown.push_back(text);
    }
    freeifaddrs(list);
  }
  if (shown.empty()) shown.push_back(address == "::" ? "::1" : "127.0.0.1");
  return shown;
}

std::string g_pictures_png;
std::string g_hello = "{\"t\":\"hello\",\"cell\":16,\"toggles\":[]}";

Response Refused(int status, std::string_view why) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::string(why) + "\n";
  return r;
}

// Headers of every answer with a body of ours.
void Secure(Response& r) {
  r.headers.push_back({"X-Content-Type-Options", "nosniff"});
  r.headers.push_back({"Referrer-Policy", "no-referrer"});
  r.headers.push_back({"Cache-Control", "no-store"});
  r.headers.push_back({"Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
                       "style-src 'self'; script-src 'self'; frame-ancestors 'none'; "
                       "base-uri 'none'; form-action 'none'"});
}

std::string_view PathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::string_view QueryOf(std::string_view target) {
  const size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// A kept file by its number, "/file/12".
Response KeptFileAnswer(std::string_view path) {
  uint64_t number = 0;
  std::string_view digits = path.substr(6);
  if (digits.empty() || digits.size() > 18) return Refused(404, "Not found");
  for (char c : digits) {
    if (c < '0' || c > '9') return Refused(404, "Not found");
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  for (const KeptFile& file : KeptFiles()) {
    if (file.number != number) continue;
    Response r;
    r.file_path = file.path;
    r.content_type = "application/octet-stream";
    std::string name;
    for (char c : file.name)
      name += (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == '/') ? '_' : c;
    r.headers.push_back({"Content-Disposition", "attachment; filename=\"" + name + "\""});
    Secure(r);
    return r;
  }
  return Refused(404, "Not found");
}

}  // namespace

bool HostAllowed(std::string_view host, const ServerInfo& info) {
  std::string name, port;
  if (host.empty() || !SplitHost(host, &name, &port)) return false;
  const int default_port = info.tls ? 443 : 80;
  int given = default_port;
  if (!port.empty() && !ParsePort(port, &given)) return false;
  if (given != info.port) return false;
  name = Lower(name);
  if (IsIpv4(name) || IsIpv6(name)) return true;
  return IsOwnName(name);
}

bool OriginAllowed(std::string_view origin, std::string_view host, const ServerInfo& info) {
  const std::string expected = std::string(info.tls ? "https://" : "http://") + Lower(host);
  return !origin.empty() && Lower(origin) == expected;
}

bool TokenGiven(const Request& request, const std::string& token) {
  std::string_view given = FindValue(QueryOf(request.target), "token", '&');
  if (given.empty()) given = FindValue(request.cookie, "kvt_token", ';');
  return !given.empty() && ConstantTimeEqual(given, token);
}

std::string MakeToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return {};
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool ReadTokenFile(const std::string& path, std::string* token, std::string* error) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) {
    *error = "--web-token-file '" + path + "': cannot be read";
    return false;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.size() < 16 || line.size() > 256 ||
      !std::all_of(line.begin(), line.end(), IsTokenChar)) {
    *error = "--web-token-file '" + path +
             "': expected one line of 16 to 256 letters, digits or . _ ~ -";
    return false;
  }
  *token = line;
  return true;
}

std::string QrCodeText(const std::string& text) {
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (!code) return {};
  const int n = code->width, quiet = 2;
  auto dark = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= n || y >= n) return false;
    return (code->data[y * n + x] & 1) != 0;
  };
  // Light modules are drawn as blocks so that the code reads on a dark
  // terminal as on a light one (the scanner sees the quiet zone light).
  std::string out;
  for (int y = -quiet; y < n + quiet; y += 2) {
    for (int x = -quiet; x < n + quiet; ++x) {
      const bool top = !dark(x, y), bottom = !dark(x, y + 1);
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    out += '\n';
  }
  QRcode_free(code);
  return out;
}

void SetRowPictures(const WebOptions& options) {
  g_pictures_png.clear();
  const int cell = std::max(options.row_picture_cell, 1);
  std::string toggles;
  if (options.row_pictures && options.row_pictures->width > 0) {
    Image strip = *options.row_pictures;
    for (Color& c : strip.pixels)
      if (c == kMaskGreen) c = kWhite;  // the rows are white beneath
    std::vector<uint8_t> png;
    if (EncodePng(strip, png) == 0) g_pictures_png.assign(png.begin(), png.end());
    for (int i = 0; i < strip.width / cell; ++i) {
      if (i) toggles += ',';
      toggles += std::to_string(options.row_toggle ? options.row_toggle(i) : -1);
    }
  }
  g_hello = "{\"t\":\"hello\",\"cell\":" + std::to_string(cell) + ",\"toggles\":[" + toggles + "]}";
}

const std::string& HelloJson() {
  return g_hello;
}

Response Answer(const Request& request) {
  const ServerInfo& info = Info();
  if (!HostAllowed(request.host, info)) return Refused(403, "Forbidden: unknown host");
  if (!info.token.empty() && !TokenGiven(request, info.token))
    return Refused(403, "Forbidden: the token is missing or wrong");
  if (request.method != "GET") return Refused(405, "Method not allowed");
  const std::string_view path = PathOf(request.target);
  if (request.upgrade) {
    if (path != "/ws") return Refused(404, "Not found");
    if (!OriginAllowed(request.origin, request.host, info))
      return Refused(403, "Forbidden: the page's origin is not this server's");
    if (ViewerCount() >= kMaxViewers) return Refused(503, "Too many browsers");
    Response r;
    r.upgrade = true;
    return r;
  }
  if (path.substr(0, 6) == "/file/") return KeptFileAnswer(path);
  if (path == "/pictures.png") {
    Response r;
    r.content_type = "image/png";
    r.body = g_pictures_png;
    Secure(r);
    return r;
  }
  const Asset* asset = FindAsset(path == "/" ? "/index.html" : path);
  if (!asset) return Refused(404, "Not found");
  Response r;
  r.content_type = std::string(asset->type);
  r.body = std::string(asset->data);
  Secure(r);
  // A token given in the address is kept as a cookie for the page's own
  // requests (its assets, the WebSocket, downloads).
  if (!info.token.empty() && !FindValue(QueryOf(request.target), "token", '&').empty()) {
    r.headers.push_back({"Set-Cookie", "kvt_token=" + info.token +
                                           "; Path=/; HttpOnly; SameSite=Strict" +
                                           (info.tls ? "; Secure" : "")});
  }
  return r;
}

}  // namespace web

bool ParseWebAddress(const std::string& text, std::string* address, int* port, std::string* error) {
  std::string host = "127.0.0.1";
  std::string port_text = text;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find("]:");
    if (close == std::string::npos) {
      *error = "--web '" + text + "': expected [IPV6]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  const bool known = host == "localhost" || web::IsIpv4(host) ||
                     (web::IsIpv6(host) && (text.front() == '[' || host == text));
  if (!known || !web::ParsePort(port_text, port)) {
    *error = "--web '" + text +
             "': expected [ADDRESS:]PORT (an IPv4 address, localhost or [IPv6], port 0 to 65535)";
    return false;
  }
  *address = host == "localhost" ? "127.0.0.1" : host;
  return true;
}

bool IsLoopbackAddress(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr a{};
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::vector<std::string> WebPresenterUrls() {
  const web::ServerInfo& info = web::Info();
  std::vector<std::string> urls;
  if (info.port == 0) return urls;
  for (const std::string& address : web::ShownAddresses(info.address)) {
    std::string url = std::string(info.tls ? "https://" : "http://") + web::UrlHost(address) + ":" +
                      std::to_string(info.port) + "/";
    if (!info.token.empty()) url += "?token=" + info.token;
    urls.push_back(url);
  }
  return urls;
}

std::string WebAnnouncement(bool terminal) {
  const std::vector<std::string> urls = WebPresenterUrls();
  std::string out;
  for (const std::string& url : urls) out += "korvathene: web: " + url + "\n";
  if (terminal && !urls.empty() && !web::Info().token.empty()) out += web::QrCodeText(urls.front());
  return out;
}

int WebViewerCount() {
  return web::ViewerCount();
}
