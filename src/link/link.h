// The devices the client can reach and the one connection to them.
// The device table is filled by an inquiry that gathers the built-in demo
// device, the devices named on the command line and in the device file, and
// the Bluetooth devices: those bluetoothd knows at once, those its discovery
// finds as they appear (or, without bluetoothd, those a raw inquiry finds);
// connecting gives one byte stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/io/stream.h"

constexpr int kMaxDevices = 16;
constexpr size_t kMaxDeviceName = 255;  // characters kept of a reported name
constexpr int kInquiryLength = 4;       // × 1.28 s, as the device list asks
constexpr int kInquiryUnitMs = 1280;    // one unit of inquiry length
constexpr int kInquiryNoMore = 10110;   // the source has no more devices
constexpr int kInquiryChanged = 1;      // a running inquiry's results changed
constexpr int kInquiryPending = 10111;  // begin: the first results come through update
constexpr int kConnectTimeoutMs = 10000;
// Through bluetoothd a connect may wait for the system's pairing agent to ask
// the user for a PIN.
constexpr int kBluetoothConnectTimeoutMs = 30000;

// How a device is reached.
enum class LinkKind : uint8_t { kBluetooth, kTcp, kSerial, kDemo };

struct LinkAddress {
  LinkKind kind = LinkKind::kBluetooth;
  uint64_t bluetooth = 0;  // kBluetooth
  std::string host;        // kTcp
  uint16_t port = 0;       // kTcp
  std::string path;        // kSerial
  int baud = 0;            // kSerial
};

struct DeviceEntry {
  std::u16string name;   // at most kMaxDeviceName characters
  uint64_t address = 0;  // the Bluetooth address (48 bits), 0 for other links
  LinkAddress link;
};

struct DeviceTable {
  DeviceEntry devices[kMaxDevices];
  uint32_t count = 0;
  std::shared_ptr<ByteStream> socket;  // the connection; null when not connected
};

// The one table of the program.
const DeviceTable& GetDeviceTable();
// The entry at `index`, or null when index is not below the count.
const DeviceEntry* GetDevice(int index);

// Fills the table: first the configured devices (demo, command line, device
// file) in the order they were added, then what the inquiry source reports,
// those known to lack the Serial Port service last, up to kMaxDevices in all.
// 0, or the source's error (low 16 bits, sign-extended) when it fails and no
// configured device exists; a source failure beside configured devices is
// noted on standard error only. A source that goes on finding devices (a
// Bluetooth discovery) keeps running for `duration` × 1.28 s: see
// UpdateInquiry. A source whose first results come later (bluetoothd is
// asked without waiting) leaves the last inquiry's results listed until
// they come, and shows the busy cursor meanwhile: see InquiryPending.
[[nodiscard]] int InquireDevices(int duration);
// While the inquiry runs: takes in what the source found since, without
// waiting, and ends the inquiry once its time is up. True when the table
// changed. A source that fails on the way ends the inquiry as a failing
// begin would: beside configured devices it is noted on standard error,
// else TakeInquiryFailure gives its error and the table keeps its devices.
bool UpdateInquiry();
bool InquiryRunning();
// True while the running inquiry waits for its source's first results.
bool InquiryPending();
// The error of a source that failed after it began, once; 0 when none.
int TakeInquiryFailure();
// Ends a running inquiry; the table keeps what it found.
void StopInquiry();
// The error of the last failed inquiry or connect (an errno value or a
// Bluetooth cause), 0 if none.
int LastLinkError();
// What an inquiry or connect error means, in plain words for a second line
// under the message that reports the failure; empty when there is nothing to
// add.
std::u16string DescribeLinkError(int error);
// Where a link goes, as the user gave it: "192.168.1.20:7000", "[::1]:7000",
// "/dev/ttyUSB0", "00:1A:7D:DA:71:13"; empty for the built-in demo device.
std::u16string DescribeLinkAddress(const LinkAddress& link);
// The second line under a failed connect to the device: what was tried and
// why it failed ("127.0.0.1:5577: The device refused the connection."),
// either alone when the other is unknown.
std::u16string DescribeConnectFailure(const DeviceEntry& device, int error);

// Begins connecting the entry (a running inquiry is ended first). 0 when the
// result is there at once (TCP, serial and the demo device, and every
// refusal); kConnectPending when it comes later (Bluetooth through
// bluetoothd): `done` is then called once, on any thread, when
// FinishConnect can take it. The wait has a bound. A connection held, or
// one under way, is untouched: the result is then a refusal.
constexpr int kConnectPending = 1;
int BeginConnect(int index, std::function<void()> done);
// Takes the result of the connect begun and holds the stream. Null when it
// failed (LastLinkError says why, 0 for a refusal) or is still under way
// (ConnectPending).
std::shared_ptr<ByteStream> FinishConnect();
bool ConnectPending();
// Drops the connect under way, if any: nothing it makes is kept, and its
// `done` is not called after this returns (unless it was being called).
void CancelConnect();
// BeginConnect and FinishConnect, waiting for the result (not on the user
// interface thread: tests and tools). Null when a connection is already held
// (that one is untouched), the index has no entry, or connecting fails.
std::shared_ptr<ByteStream> ConnectDevice(int index);
// Closes the held stream, if any (a reader blocked in it wakes), and forgets it.
void CloseConnection();
// Makes a link to an address outside the device list, waiting for it up to
// the link's bound: for a program that keeps links of its own, each made on
// a thread of its own (never the UI thread); Bluetooth through bluetoothd
// when it runs, else the raw sockets. 0 with the connected descriptor in
// *fd, or an errno value or Bluetooth cause (DescribeLinkError). Not for the
// demo device.
int ConnectLinkAddress(const LinkAddress& link, int* fd);

// Configured devices. Names longer than kMaxDeviceName are cut.
void AddConfiguredDevice(const std::u16string& name, const LinkAddress& link);
// A device a later copy of the program handed over: added after the others
// unless a configured device has the same name and link (false then). The
// oldest devices handed over make room for it, so that the configured
// devices stay within the kMaxDevices the table lists.
bool AddHandedDevice(const std::u16string& name, const LinkAddress& link);
void ClearConfiguredDevices();

// The built-in demo device: `start` runs it on the device end of a socket
// pair (it then owns that descriptor) and returns a handle, null on failure;
// `stop` is called with that handle once the connection is closed.
struct DemoDevice {
  void* (*start)(int device_fd) = nullptr;
  void (*stop)(void* device) = nullptr;
};
// Adds the demo device as a configured device named `name`.
void AddDemoDevice(const std::u16string& name, const DemoDevice& demo);

// The source of inquiry results: Bluetooth by default, a fake in tests.
struct InquiryResult {
  std::u16string name;
  uint64_t address = 0;
  LinkAddress link;             // kind kBluetooth with link.bluetooth == address for radio results
  bool no_serial_port = false;  // its services are known and Serial Port is not among them
};
struct InquirySource {
  // 0, kInquiryPending when the first results come later (through update),
  // or an error when the radio cannot be used.
  int (*begin)(void* context, int duration) = nullptr;
  // 0 with *result filled, kInquiryNoMore after the last device, or an error.
  int (*next)(void* context, InquiryResult* result) = nullptr;
  void (*end)(void* context) = nullptr;
  void* context = nullptr;
  // Optional, for a source that goes on finding devices after begin: takes in
  // what arrived, without waiting. kInquiryChanged when the results changed
  // (next then hands them all out again from the first), 0 when not,
  // kInquiryNoMore when no more will come, or an error when the source
  // failed. end is called once the inquiry is over.
  int (*update)(void* context) = nullptr;
};
// Replaces the source; null restores Bluetooth.
void SetInquirySource(const InquirySource* source);
