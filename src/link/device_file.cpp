#include "link/device_file.h"

#include <cctype>
#include <fstream>

#include "platform/io/bluetooth.h"
#include "platform/io/serial.h"
#include "platform/sys/utf8.h"

std::string TrimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

namespace {

// A decimal number in [low, high] with nothing else around it.
bool ParseNumber(const std::string& text, long low, long high, long* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  *value = std::stol(text);
  return *value >= low && *value <= high;
}

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

bool ParseTcp(const std::string& rest, LinkAddress* link, std::string* error) {
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return Fail(error, "expected tcp:HOST:PORT");
  std::string host = rest.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return Fail(error, "an IPv6 host goes in brackets: tcp:[ADDRESS]:PORT");
  }
  if (host.empty()) return Fail(error, "missing host in tcp:HOST:PORT");
  long port = 0;
  if (!ParseNumber(rest.substr(colon + 1), 1, 65535, &port)) {
    return Fail(error, "bad port '" + rest.substr(colon + 1) + "' (1 to 65535)");
  }
  link->kind = LinkKind::kTcp;
  link->host = host;
  link->port = static_cast<uint16_t>(port);
  return true;
}

bool ParseSerial(const std::string& rest, LinkAddress* link, std::string* error) {
  std::string path = rest;
  long baud = kDefaultBaud;
  size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    path = rest.substr(0, at);
    if (!ParseNumber(rest.substr(at + 1), 1, 100000000, &baud) ||
        !IsSerialSpeed(static_cast<int>(baud))) {
      return Fail(error, "bad speed '" + rest.substr(at + 1) + "'");
    }
  }
  if (path.size() < 2 || path[0] != '/') {
    return Fail(error, "expected an absolute path: serial:/dev/ttyX[@BAUD]");
  }
  link->kind = LinkKind::kSerial;
  link->path = path;
  link->baud = static_cast<int>(baud);
  return true;
}

bool ParseBluetooth(const std::string& rest, LinkAddress* link, std::string* error) {
  uint64_t address = 0;
  if (ParseBluetoothAddress(rest, &address) != 0) {
    return Fail(error, "bad Bluetooth address '" + rest + "' (AA:BB:CC:DD:EE:FF)");
  }
  link->kind = LinkKind::kBluetooth;
  link->bluetooth = address;
  return true;
}

}  // namespace

bool ParseLinkAddress(const std::string& text, LinkAddress* link, std::string* error) {
  *link = LinkAddress{};
  size_t colon = text.find(':');
  const std::string scheme = colon == std::string::npos ? text : text.substr(0, colon);
  const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  if (scheme == "tcp") return ParseTcp(rest, link, error);
  if (scheme == "serial") return ParseSerial(rest, link, error);
  if (scheme == "bt") return ParseBluetooth(rest, link, error);
  return Fail(error, "unknown address '" + text + "' (tcp:, serial: or bt:)");
}

bool ParseDeviceSpec(const std::string& text, NamedDevice* device, std::string* error) {
  size_t equals = text.find('=');
  if (equals == std::string::npos) return Fail(error, "expected NAME=ADDRESS");
  const std::string name = TrimBlanks(text.substr(0, equals));
  if (name.empty()) return Fail(error, "missing device name before '='");
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return Fail(error, "control character in device name");
  }
  if (!ParseLinkAddress(TrimBlanks(text.substr(equals + 1)), &device->link, error)) return false;
  device->name = Utf8ToUtf16(name);
  if (device->name.size() > kMaxDeviceName) device->name.resize(kMaxDeviceName);
  return true;
}

void LoadDeviceFile(const std::string& path, std::vector<NamedDevice>* devices,
                    std::vector<std::string>* errors) {
  std::ifstream in(path);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = TrimBlanks(line);
    if (text.empty() || text[0] == '#') continue;
    NamedDevice device;
    std::string error;
    if (ParseDeviceSpec(text, &device, &error)) {
      devices->push_back(device);
    } else {
      errors->push_back(path + ":" + std::to_string(number) + ": " + error);
    }
  }
}
