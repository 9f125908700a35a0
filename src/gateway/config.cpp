#include "gateway/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "link/device_file.h"
#include "platform/io/bluetooth.h"
#include "platform/sys/utf8.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseInt(const std::string& text, long low, long high, int* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  long v = std::stol(text);
  if (v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParseBool(const std::string& text, bool* value) {
  const std::string t = Lower(text);
  if (t == "true" || t == "yes" || t == "on" || t == "1") {
    *value = true;
    return true;
  }
  if (t == "false" || t == "no" || t == "off" || t == "0") {
    *value = false;
    return true;
  }
  return false;
}

// A topic prefix: one or more levels, no wildcards, no empty level.
bool IsTopicPrefix(const std::string& text) {
  if (text.empty() || text.front() == '/' || text.back() == '/' || text[0] == '$') return false;
  if (text.find("//") != std::string::npos) return false;
  for (unsigned char c : text) {
    if (c == '+' || c == '#' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// One "key = value" of a section.
struct Entry {
  std::string value;
  int line = 0;
};
using Section = std::map<std::string, Entry>;

// A password named by a file may sit in the service manager's credentials
// folder: "$CREDENTIALS_DIRECTORY/NAME".
bool ExpandCredentials(const std::string& path, std::string* out, std::string* error) {
  for (const char* prefix : {"$CREDENTIALS_DIRECTORY/", "${CREDENTIALS_DIRECTORY}/"}) {
    size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) != 0) continue;
    const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
    if (!folder || !*folder) {
      *error =
          "password_file: CREDENTIALS_DIRECTORY is not set (is the service given the credential?)";
      return false;
    }
    *out = std::string(folder) + "/" + path.substr(n);
    return true;
  }
  *out = path;
  return true;
}

class Parser {
 public:
  Parser(GatewayConfig* config, std::vector<std::string>* errors) : c_(*config), errors_(*errors) {}

  void Error(int line, const std::string& text) {
    errors_.push_back(std::to_string(line) + ": " + text);
  }

  void Broker(const Section& s) {
    MqttOptions& b = c_.broker;
    for (const auto& [key, e] : s) {
      const std::string& v = e.value;
      if (key == "host") {
        if (v.empty()) Error(e.line, "host: empty");
        b.host = v;
      } else if (key == "port") {
        if (!ParseInt(v, 1, 65535, &b.port)) Error(e.line, "port: expected 1 to 65535");
      } else if (key == "protocol") {
        if (v == "5" || v == "5.0") {
          b.protocol = MqttProtocol::kV5;
        } else if (v == "3.1.1" || v == "311") {
          b.protocol = MqttProtocol::kV311;
        } else {
          Error(e.line, "protocol: expected 5 or 3.1.1");
        }
      } else if (key == "client_id") {
        if (v.empty() || v.size() > 128) Error(e.line, "client_id: 1 to 128 characters");
        b.client_id = v;
      } else if (key == "user") {
        b.user = v;
      } else if (key == "password") {
        b.password = v;  // its value is never repeated in a message
      } else if (key == "password_file") {
        password_file_ = v;
        password_file_line_ = e.line;
      } else if (key == "tls") {
        if (!ParseBool(v, &b.tls)) Error(e.line, "tls: expected true or false");
      } else if (key == "ca_file") {
        b.ca_file = v;
      } else if (key == "ca_path") {
        b.ca_path = v;
      } else if (key == "cert_file") {
        b.cert_file = v;
      } else if (key == "key_file") {
        b.key_file = v;
      } else if (key == "keep_alive") {
        if (!ParseInt(v, 5, 65535, &b.keep_alive_s))
          Error(e.line, "keep_alive: 5 to 65535 seconds");
      } else {
        Error(e.line, "unknown key '" + key + "' in [broker]");
      }
    }
    if (s.count("password") && !password_file_.empty()) {
      Error(password_file_line_, "password and password_file: give one of them");
    }
    if (b.cert_file.empty() != b.key_file.empty()) {
      Error(s.count("cert_file") ? s.at("cert_file").line : s.at("key_file").line,
            "cert_file and key_file go together");
    }
    has_password_ = s.count("password") > 0;
  }

  void Gateway(const Section& s) {
    for (const auto& [key, e] : s) {
      const std::string& v = e.value;
      if (key == "topic_prefix" || key == "discovery_prefix") {
        if (!IsTopicPrefix(v)) {
          Error(e.line, key + ": topic levels without '+', '#', '$' at the start or empty levels");
        }
        (key == "topic_prefix" ? c_.topic_prefix : c_.discovery_prefix) = v;
      } else if (key == "discovery") {
        if (!ParseBool(v, &c_.discovery)) Error(e.line, "discovery: expected true or false");
      } else if (key == "site") {
        c_.site = v;
      } else if (key == "state_dir") {
        c_.state_dir = v;
      } else if (key == "receive_dir") {
        c_.receive_dir = v;
      } else if (key == "codepage") {
        c_.codepage = v;
      } else if (key == "device_keep_alive") {
        if (!ParseInt(v, 1, 3600, &c_.device_keep_alive_s)) {
          Error(e.line, "device_keep_alive: 1 to 3600 seconds");
        }
      } else if (key == "reconnect_first" || key == "reconnect_last") {
        int* target = key == "reconnect_first" ? &c_.reconnect_first_s : &c_.reconnect_last_s;
        if (!ParseInt(v, 1, 3600, target)) Error(e.line, key + ": 1 to 3600 seconds");
      } else if (key == "state_qos") {
        if (!ParseInt(v, 0, 1, &c_.state_qos)) Error(e.line, "state_qos: 0 or 1");
      } else if (key == "log") {
        if (v == "debug") {
          c_.debug = true;
        } else if (v == "info") {
          c_.debug = false;
        } else {
          Error(e.line, "log: expected info or debug");
        }
      } else {
        Error(e.line, "unknown key '" + key + "' in [gateway]");
      }
    }
    if (c_.reconnect_last_s < c_.reconnect_first_s) {
      Error(s.count("reconnect_last") ? s.at("reconnect_last").line : 0,
            "reconnect_last is shorter than reconnect_first");
    }
  }

  void Device(const std::string& line_text, int line) {
    NamedDevice named;
    std::string error;
    if (!ParseDeviceSpec(line_text, &named, &error)) {
      Error(line, error);
      return;
    }
    GatewayDevice d;
    d.name = Utf16ToUtf8(named.name);
    d.slug = Slug(d.name);
    d.link = named.link;
    d.address = LinkAddressText(named.link);
    if (d.slug == "gateway") {
      Error(line, "the name '" + d.name + "' is kept for the gateway's own topics");
      return;
    }
    for (const GatewayDevice& other : c_.devices) {
      if (other.slug == d.slug) {
        Error(line, "'" + d.name + "' and '" + other.name + "' would share the topic level '" +
                        d.slug + "'");
        return;
      }
      if (other.address == d.address) {
        Error(line, "'" + d.name + "' has the address of '" + other.name + "'");
        return;
      }
    }
    c_.devices.push_back(std::move(d));
  }

  bool has_password() const { return has_password_; }
  const std::string& password_file() const { return password_file_; }
  int password_file_line() const { return password_file_line_; }

 private:
  GatewayConfig& c_;
  std::vector<std::string>& errors_;
  std::string password_file_;
  int password_file_line_ = 0;
  bool has_password_ = false;
};

std::string DefaultClientId() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "korvathene-gateway";
  return "korvathene-gateway-" + Slug(host);
}

bool ParseInto(const std::string& text, GatewayConfig* config, std::vector<std::string>* errors,
               Parser* parser) {
  size_t before = errors->size();
  std::map<std::string, Section> sections;
  std::vector<std::pair<std::string, int>> device_lines;
  std::string current;
  std::istringstream in(text);
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    const std::string line = TrimBlanks(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') {
        parser->Error(number, "expected [SECTION]");
        continue;
      }
      current = Lower(TrimBlanks(line.substr(1, line.size() - 2)));
      if (current != "broker" && current != "gateway" && current != "devices") {
        parser->Error(number, "unknown section [" + current + "] (broker, gateway, devices)");
      }
      continue;
    }
    if (current == "devices") {
      device_lines.emplace_back(line, number);
      continue;
    }
    size_t equals = line.find('=');
    if (current.empty() || equals == std::string::npos) {
      parser->Error(number,
                    current.empty() ? "a key before the first [SECTION]" : "expected KEY = VALUE");
      continue;
    }
    std::string key = Lower(TrimBlanks(line.substr(0, equals)));
    Section& section = sections[current];
    if (section.count(key)) parser->Error(number, "'" + key + "' given twice");
    section[key] = Entry{TrimBlanks(line.substr(equals + 1)), number};
  }
  config->broker.client_id = DefaultClientId();
  parser->Broker(sections["broker"]);
  parser->Gateway(sections["gateway"]);
  for (const auto& [line, number] : device_lines) parser->Device(line, number);
  return errors->size() == before;
}

// Every user may read the file.
bool WorldReadable(const std::string& path, bool* readable, std::string* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  *readable = (st.st_mode & S_IROTH) != 0;
  return true;
}

void CheckSecretFile(const std::string& path, const std::string& what,
                     std::vector<std::string>* errors) {
  bool readable = false;
  std::string error;
  if (!WorldReadable(path, &readable, &error)) {
    errors->push_back(path + ": " + error);
  } else if (readable) {
    errors->push_back(path + ": holds " + what + " and every user may read it: chmod o-r " + path);
  }
}

bool ReadFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::strerror(errno);
    return false;
  }
  std::ostringstream out;
  out << in.rdbuf();
  *text = out.str();
  return true;
}

}  // namespace

std::string Slug(const std::string& name) {
  std::string slug;
  for (unsigned char c : name) {
    char next = std::isalnum(c) && c < 0x80 ? static_cast<char>(std::tolower(c)) : '_';
    if (next == '_' && (slug.empty() || slug.back() == '_')) continue;
    slug += next;
  }
  while (!slug.empty() && slug.back() == '_') slug.pop_back();
  return slug.empty() ? "device" : slug;
}

std::string LinkAddressText(const LinkAddress& link) {
  switch (link.kind) {
    case LinkKind::kTcp: {
      bool v6 = link.host.find(':') != std::string::npos;
      return "tcp:" + (v6 ? "[" + link.host + "]" : link.host) + ":" + std::to_string(link.port);
    }
    case LinkKind::kSerial:
      return "serial:" + link.path;
    case LinkKind::kBluetooth:
      return "bt:" + FormatBluetoothAddress(link.bluetooth);
    case LinkKind::kDemo:
      return "demo:";
  }
  return {};
}

bool ParseGatewayConfig(const std::string& text, GatewayConfig* config,
                        std::vector<std::string>* errors) {
  Parser parser(config, errors);
  return ParseInto(text, config, errors, &parser);
}

bool LoadGatewayConfig(const std::string& path, GatewayConfig* config,
                       std::vector<std::string>* errors) {
  std::string text, error;
  if (!ReadFile(path, &text, &error)) {
    errors->push_back(path + ": " + error);
    return false;
  }
  std::vector<std::string> found;
  Parser parser(config, &found);
  bool ok = ParseInto(text, config, &found, &parser);
  for (const std::string& problem : found) errors->push_back(path + ":" + problem);
  if (!ok) return false;
  size_t before = errors->size();
  if (parser.has_password()) CheckSecretFile(path, "the broker password", errors);
  if (!parser.password_file().empty()) {
    std::string file;
    if (!ExpandCredentials(parser.password_file(), &file, &error)) {
      errors->push_back(path + ":" + std::to_string(parser.password_file_line()) + ": " + error);
    } else if (!ReadFile(file, &text, &error)) {
      errors->push_back(file + ": " + error);
    } else {
      CheckSecretFile(file, "the broker password", errors);
      config->broker.password = text.substr(0, text.find_first_of("\r\n"));
    }
  }
  if (!config->broker.key_file.empty())
    CheckSecretFile(config->broker.key_file, "a private key", errors);
  return errors->size() == before;
}
