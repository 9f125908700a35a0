#include "gateway/connect.h"

#include <cerrno>

#include "platform/io/bluetooth.h"
#include "platform/io/bluez_dbus.h"
#include "platform/io/serial.h"
#include "platform/io/tcp.h"

int ConnectAddress(const LinkAddress& link, int* fd) {
  switch (link.kind) {
    case LinkKind::kTcp:
      return TcpConnect(link.host, link.port, kConnectTimeoutMs, fd);
    case LinkKind::kSerial:
      return SerialOpen(link.path, link.baud ? link.baud : kDefaultBaud, fd);
    case LinkKind::kBluetooth:
      if (BluezRunning()) {
        return BluezConnectSerialPort(link.bluetooth, kInquiryLength * kInquiryUnitMs,
                                      kBluetoothConnectTimeoutMs, fd);
      }
      return BluetoothConnectSerialPort(link.bluetooth, fd);
    case LinkKind::kDemo:
      break;
  }
  return EINVAL;
}
