#include "platform/io/bluetooth.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kNameTimeoutMs = 5000;
constexpr int kMaxNameBytes = 248;

bdaddr_t ToBdaddr(uint64_t address) {
  bdaddr_t out;
  for (int i = 0; i < 6; ++i) out.b[i] = static_cast<uint8_t>(address >> (8 * i));
  return out;
}

uint64_t FromBdaddr(const bdaddr_t& address) {
  uint64_t out = 0;
  for (int i = 0; i < 6; ++i) out |= static_cast<uint64_t>(address.b[i]) << (8 * i);
  return out;
}

int ErrnoOr(int fallback) {
  return errno ? errno : fallback;
}

// The kernel's errno values that name a Bluetooth cause.
int Cause(int error) {
  switch (error) {
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
      return kBtNoService;
    case ENODEV:
      return kBtNoAdapter;
    case ENETDOWN:
      return kBtAdapterOff;
    case ERFKILL:
      return kBtBlocked;
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return kBtOutOfRange;
    case EACCES:
    case EKEYREJECTED:
      return kBtNotPaired;
    case ENOENT:
      return kBtNoSerialPort;
    case EBUSY:
      return kBtBusy;
    default:
      return error;
  }
}

// The RFCOMM channel of the first Serial Port record, or 0 with *error set.
int FindSerialPortChannel(const bdaddr_t& target, int* error) {
  bdaddr_t any = {};
  errno = 0;
  sdp_session_t* session = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
  if (!session) {
    *error = ErrnoOr(EHOSTUNREACH);
    return 0;
  }
  uuid_t service;
  sdp_uuid16_create(&service, SERIAL_PORT_SVCLASS_ID);
  uint32_t range = 0x0000ffff;
  sdp_list_t* search = sdp_list_append(nullptr, &service);
  sdp_list_t* attributes = sdp_list_append(nullptr, &range);
  sdp_list_t* records = nullptr;
  int channel = 0;
  if (sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records) == 0) {
    for (sdp_list_t* r = records; r && channel == 0; r = r->next) {
      auto* record = static_cast<sdp_record_t*>(r->data);
      sdp_list_t* protocols = nullptr;
      if (sdp_get_access_protos(record, &protocols) == 0) {
        int port = sdp_get_proto_port(protocols, RFCOMM_UUID);
        if (port > 0 && port <= 30) channel = port;
        for (sdp_list_t* p = protocols; p; p = p->next) {
          sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
        }
        sdp_list_free(protocols, nullptr);
      }
    }
    *error = channel ? 0 : ENOENT;
  } else {
    *error = ErrnoOr(EHOSTUNREACH);
  }
  sdp_list_free(records, reinterpret_cast<sdp_free_func_t>(sdp_record_free));
  sdp_list_free(search, nullptr);
  sdp_list_free(attributes, nullptr);
  sdp_close(session);
  return channel;
}

int Inquiry(int length, int max_responses, std::vector<BluetoothDevice>* found) {
  found->clear();
  // The raw HCI socket is what fails first on a machine without Bluetooth.
  int probe = socket(AF_BLUETOOTH, SOCK_RAW | SOCK_CLOEXEC, BTPROTO_HCI);
  if (probe < 0) return ErrnoOr(EAFNOSUPPORT);
  close(probe);
  errno = 0;
  int adapter = hci_get_route(nullptr);
  if (adapter < 0) return ErrnoOr(ENODEV);
  int hci = hci_open_dev(adapter);
  if (hci < 0) return ErrnoOr(ENODEV);
  const uint8_t lap[3] = {kInquiryLap & 0xff, (kInquiryLap >> 8) & 0xff,
                          (kInquiryLap >> 16) & 0xff};
  inquiry_info* results = nullptr;
  errno = 0;
  int count = hci_inquiry(adapter, length, max_responses, lap, &results, IREQ_CACHE_FLUSH);
  if (count < 0) {
    int error = ErrnoOr(EIO);
    hci_close_dev(hci);
    return error;
  }
  for (int i = 0; i < count && i < max_responses; ++i) {
    BluetoothDevice device;
    device.address = FromBdaddr(results[i].bdaddr);
    char name[kMaxNameBytes + 1] = {};
    if (hci_read_remote_name(hci, &results[i].bdaddr, kMaxNameBytes, name, kNameTimeoutMs) == 0) {
      device.name = name;
    }
    found->push_back(device);
  }
  bt_free(results);
  hci_close_dev(hci);
  return 0;
}

int ConnectSerialPort(uint64_t address, int* fd) {
  *fd = -1;
  int probe = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
  if (probe < 0) return ErrnoOr(EAFNOSUPPORT);
  const bdaddr_t target = ToBdaddr(address);
  int error = 0;
  int channel = FindSerialPortChannel(target, &error);
  if (channel == 0) {
    close(probe);
    return error;
  }
  sockaddr_rc remote = {};
  remote.rc_family = AF_BLUETOOTH;
  remote.rc_bdaddr = target;
  remote.rc_channel = static_cast<uint8_t>(channel);
  while (connect(probe, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    close(probe);
    return error;
  }
  *fd = probe;
  return 0;
}

}  // namespace

int BluetoothInquiry(int length, int max_responses, std::vector<BluetoothDevice>* found) {
  return Cause(Inquiry(length, max_responses, found));
}

int BluetoothConnectSerialPort(uint64_t address, int* fd) {
  return Cause(ConnectSerialPort(address, fd));
}

std::string FormatBluetoothAddress(uint64_t address) {
  char text[18];
  std::snprintf(
      text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X",
      static_cast<unsigned>((address >> 40) & 0xff), static_cast<unsigned>((address >> 32) & 0xff),
      static_cast<unsigned>((address >> 24) & 0xff), static_cast<unsigned>((address >> 16) & 0xff),
      static_cast<unsigned>((address >> 8) & 0xff), static_cast<unsigned>(address & 0xff));
  return text;
}

int ParseBluetoothAddress(const std::string& text, uint64_t* address) {
  if (text.size() != 17) return EINVAL;
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) {
    const char* pair = text.c_str() + 3 * i;
    if (i < 5 && pair[2] != ':') return EINVAL;
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      return EINVAL;
    }
    value = (value << 8) | std::strtoul(std::string(pair, 2).c_str(), nullptr, 16);
  }
  *address = value;
  return 0;
}
