// A bluetoothd that lies: it answers late or never, floods the bus, hands
// over what is not a connected socket. The client stays usable (keys and
// painting go on, in the headless driver and in a terminal), a connect it
// waits for can be left, every wait ends with its cause, and what the client
// holds stays bounded.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bluez_fixture.h"
#include "common/headless.h"
#include "common/pty.h"
#include "link/link.h"
#include "platform/io/bluetooth.h"
#include "platform/io/bluez_dbus.h"
#include "platform/sys/utf8.h"
#include "resources/dialogs_panel.h"
#include "resources/texts_link.h"
#include "resources/texts_shell.h"
#include "shell/shell.h"

namespace {

// Generous: the stand-in is Python on a loaded machine. Virtual milliseconds
// of the headless driver, which run ahead of real ones while timers wait.
constexpr int kLongWithinMs = 300000;

int RunClient() {
  ShellConfig config;
  config.single_instance = false;
  return RunShell(config);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool Connecting(const ScreenState& screen) {
  const ItemState* status = FindItem(screen, kItemPanelStatus);
  return screen.wait_cursor && status && status->visible &&
         status->text.find(u"Connecting to Greenhouse") != std::u16string::npos;
}

TEST_F(BluezTest, WhileAConnectWaitsTheScreenAnswersAndDoneOrBackLeavesIt) {
  Start(Adapter(), {{"00:11:22:33:44:02", "Greenhouse", true, {kSerialPort}}}, {},
        ", \"silent\": [\"ConnectProfile\"]");
  HeadlessProgram program(RunClient);
  ASSERT_TRUE(program.Until("rows 1")) << program.Dump();
  size_t unregistered = 0;
  for (const char* leave : {"back", "soft1"}) {
    SCOPED_TRACE(leave);
    program.Key("1");
    ASSERT_TRUE(program.Until("dialog 108")) << program.Dump();
    ASSERT_TRUE(program.Until(Connecting)) << program.Dump();
    // The menu opens and closes, painted each time, while bluetoothd keeps
    // the connect waiting.
    const Image before = program.Screenshot();
    program.Key("soft2");
    ASSERT_TRUE(program.Until([](const ScreenState& s) { return !s.menu.empty(); }));
    EXPECT_NE(program.Screenshot().pixels, before.pixels);
    program.Key("back");
    ASSERT_TRUE(program.Until([](const ScreenState& s) { return s.menu.empty(); }));
    EXPECT_TRUE(Connecting(program.Screen()));
    // Leaving drops the connect: the profile is unregistered, so that
    // bluetoothd hands nothing over, and no box follows.
    program.Key(leave);
    ASSERT_TRUE(program.Until("dialog 107")) << program.Dump();
    EXPECT_TRUE(program.Screen().message_boxes.empty());
    EXPECT_FALSE(program.Screen().wait_cursor);
    ++unregistered;
    for (int i = 0; i < 400 && Count(bus_.CallLog(), "UnregisterProfile") < unregistered; ++i)
      program.Wait(50);
    EXPECT_EQ(Count(bus_.CallLog(), "UnregisterProfile"), unregistered) << bus_.CallLog();
  }
  program.Key("soft1");  // Done on the list ends the program
  for (int i = 0; i < 40 && !program.Ended(); ++i) program.Wait(50);
  EXPECT_TRUE(program.Ended());
}

// Reads the terminal into `seen` until it shows `text`.
bool ReadUntil(int fd, std::string& seen, const std::string& text) {
  return pty::ReadUntil(
      fd, [&](const char* bytes, size_t size) { seen.append(bytes, size); },
      [&] { return seen.find(text) != std::string::npos; });
}

TEST_F(BluezTest, InATerminalCtrlCEndsTheClientWhileAConnectWaits) {
  Start(Adapter(), {{"00:11:22:33:44:02", "Greenhouse", true, {kSerialPort}}}, {},
        ", \"silent\": [\"ConnectProfile\"]");
  BluezCloseBus();  // the child opens its own
  int fd = -1;
  pid_t child = pty::StartInTerminal(30, 70, nullptr, RunClient, &fd);
  ASSERT_GE(child, 0);
  std::string seen;
  EXPECT_TRUE(ReadUntil(fd, seen, "Greenhouse")) << seen;
  ASSERT_EQ(write(fd, "1", 1), 1);
  EXPECT_TRUE(ReadUntil(fd, seen, "Connecting")) << seen;
  ASSERT_EQ(write(fd, "\x03", 1), 1);
  // It ends long before bluetoothd's silence would end the connect (30 s).
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  pid_t ended = 0;
  std::string rest;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
    pty::ReadUntil(
        fd, [&](const char* bytes, size_t size) { rest.append(bytes, size); }, [] { return false; },
        100);
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(fd);
  ASSERT_EQ(ended, child) << "still running after ^C";
  EXPECT_TRUE(WIFEXITED(status));
}

TEST_F(BluezTest, ABluetoothdThatAnswersLateKeepsNoScreenWaitingAndIsNamed) {
  Start(Adapter(), {{"00:11:22:33:44:02", "Greenhouse", true, {kSerialPort}}}, {},
        ", \"delay_ms\": 10000");
  LinkAddress bench;
  bench.kind = LinkKind::kTcp;
  bench.host = "127.0.0.1";
  bench.port = 1;
  AddConfiguredDevice(u"Bench", bench);
  testing::internal::CaptureStderr();
  {
    // Beside another device the list is up at once, busy while bluetoothd
    // is asked, and its menu answers.
    HeadlessProgram program(RunClient);
    ASSERT_TRUE(program.Until([](const ScreenState& s) {
      return s.wait_cursor && s.dialog == 107 && RowText(s, 0) == u" Bench";
    })) << program.Dump();
    program.Key("soft2");
    ASSERT_TRUE(
        program.Until([](const ScreenState& s) { return s.wait_cursor && !s.menu.empty(); }));
    program.Key("back");
    // The call's bound ends the wait.
    ASSERT_TRUE(program.Until([](const ScreenState& s) { return !s.wait_cursor; }, kLongWithinMs));
    EXPECT_EQ(RowText(program.Screen(), 0), u" Bench");
  }
  const std::string noted = testing::internal::GetCapturedStderr();
  EXPECT_NE(noted.find(Utf16ToUtf8(kTextBtNoAnswer)), std::string::npos) << noted;

  // Alone, the box at start-up says why.
  ClearConfiguredDevices();
  HeadlessProgram program(RunClient);
  ASSERT_TRUE(
      program.Until([](const ScreenState& s) { return !s.message_boxes.empty(); }, kLongWithinMs));
  EXPECT_EQ(program.Screen().message_boxes[0].text,
            std::u16string(kTextBluetoothFailed) + u"\n" + kTextBtNoAnswer);
}

size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

TEST_F(BluezTest, OnlyAConnectedStreamSocketIsTakenAsTheConnection) {
  const std::vector<std::string> kinds = {"zero",      "pipe",     "directory",
                                          "listening", "datagram", "unconnected"};
  std::vector<Dev> devices;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const uint64_t address = 0x001122334450 + i;
    devices.push_back(
        {FormatBluetoothAddress(address), "Module", true, {kSerialPort}, "fd:" + kinds[i]});
    AddConfiguredDevice(Utf8ToUtf16(kinds[i]), Bt(address));
  }
  Start(Adapter(), devices);
  ASSERT_EQ(Inquire(), 0);
  ASSERT_EQ(ConnectDevice(0), nullptr);  // the bus is open from here on
  const size_t before = OpenDescriptors();
  for (size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(kinds[i]);
    EXPECT_EQ(ConnectDevice(static_cast<int>(i)), nullptr);
    EXPECT_EQ(LastLinkError(), kBtFailed);
    EXPECT_EQ(GetDeviceTable().socket, nullptr);
  }
  EXPECT_EQ(OpenDescriptors(), before);  // nothing handed over is kept
  // bluetoothd was told each time, and failed its ConnectProfile so.
  EXPECT_EQ(Count(bus_.CallLog(), "br-connection-refused"), kinds.size() + 1) << bus_.CallLog();
}

bool Lists(const std::vector<std::u16string>& names, const std::u16string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(BluezTest, AFloodOfDevicesAndChangesKeepsWhatIsHeldBounded) {
  const Dev last{"00:11:22:33:44:99", "Module", false, {kSerialPort}};
  Start(Adapter(), {{"00:11:22:33:44:02", "Greenhouse", true, {kSerialPort}}}, {},
        ", \"known_junk\": 1500, \"flood\": {\"devices\": 10000, \"alias_changes\": 3000, "
        "\"last\": " +
            Json(last) + "}");
  ResetBluezHeld();
  for (int scan = 0; scan < 3; ++scan) {
    SCOPED_TRACE(scan);
    ASSERT_EQ(Inquire(), 0);
    // Every change is taken in (the alias ends "Last"), and a device with a
    // serial port is found after thousands without: it takes the place of
    // one of them in the full list.
    EXPECT_TRUE(
        UntilTable([&] { return Lists(Names(), u"Last") && Lists(Names(), u"Module"); }, 60000))
        << Utf16ToUtf8(Names().empty() ? u"" : Names()[0]) << " " << GetDeviceTable().count;
    const BluezHeld held = BluezHeldNow();
    EXPECT_LE(held.records, kBluezMaxSeen);
    EXPECT_LE(held.peak_records, kBluezMaxSeen);
    // The bus thread kept up: messages are handled as they are read.
    EXPECT_LE(held.peak_queued, 16u);
    StopInquiry();
  }
}

}  // namespace
