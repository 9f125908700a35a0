// The end-to-end fixture of the panel tests.
#include "panel_fixture.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "link/link.h"
#include "panel/panel.h"
#include "platform/store/store.h"
#include "platform/sys/utf8.h"
#include "protocol/protocol.h"
#include "resources/dialogs_panel.h"
#include "services/open_dialog.h"
#include "services/report.h"
#include "services/ui_services.h"
#include "shell/shell.h"

namespace {

std::mutex g_m;
std::string g_json;
std::vector<kvtdev::Device*> g_devices;  // stopped by the fixture, not by the link
PanelTest* g_test = nullptr;
// Set on the UI thread when OpenControlPanel has returned.
std::atomic<bool> g_ended{false};
std::atomic<int> g_result{0};

void* StartTestDevice(int fd) {
  kvtdev::DeviceOptions options;
  options.manual_clock = true;
  std::string error;
  kvtdev::Device* device = kvtdev::StartDeviceFromText(fd, g_json, options, &error);
  EXPECT_NE(device, nullptr) << error;
  std::lock_guard lock(g_m);
  g_devices.push_back(device);
  return device;
}
void KeepTestDevice(void*) {}

int NoDevices(void*, int) {
  return 0;
}
int NoMore(void*, InquiryResult*) {
  return kInquiryNoMore;
}
void EndInquiry(void*) {}
const InquirySource kNoRadio = {NoDevices, NoMore, EndInquiry, nullptr};

void OnReport(long, const char*, long value) {
  if (g_test) g_test->reports_.push_back(value);
}
int OnProtocolMessage(const std::u16string& text, const std::u16string&, uint32_t) {
  if (g_test) g_test->protocol_messages_.push_back(Utf16ToUtf8(text));
  return IDOK;
}

const ItemState* FindList(const ScreenState& screen) {
  for (const ItemState& item : screen.items) {
    if (item.id == kItemPanelList && item.kind == ItemKind::kListView) return &item;
  }
  return nullptr;
}

}  // namespace

void OpenFakeEditor(FakeEditor* editor) {
  DriveOnUi([editor] {
    editor->window = CreateWindow([editor](Hwnd, uint32_t message, intptr_t wparam, intptr_t) {
      if (message == kControlChangedNotification) editor->changed.push_back(wparam);
      if (message == kCloseNotification) ++editor->closes;
      return intptr_t{1};
    });
    SetOpenDialog(editor->window);
  });
}

void CloseFakeEditor(FakeEditor* editor) {
  DriveOnUi([editor] {
    if (GetOpenDialog() == editor->window) ClearOpenDialog();
    DestroyWindow(editor->window);
  });
}

void PanelTest::SetUp() {
  g_test = this;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string db =
      testing::TempDir() + "kvt_panel_" + info->test_suite_name() + "_" + info->name() + ".db";
  std::remove(db.c_str());
  SetSettingsPath(db);
  SetInternalReportHook(OnReport);
  SetProtocolMessageHook(OnProtocolMessage);
  SetInquirySource(&kNoRadio);
  SetAboutBoxRunner(RunShellAboutBox);  // as the main window installs it
  ClearConfiguredDevices();
  AddDemoDevice(u"Test Device", DemoDevice{StartTestDevice, KeepTestDevice});
}

void PanelTest::TearDown() {
  program_.reset();
  if (IsConnected(session())) (void)SendDisconnect(session(), false);
  CloseConnection();
  std::vector<kvtdev::Device*> devices;
  {
    std::lock_guard lock(g_m);
    devices.swap(g_devices);
  }
  for (kvtdev::Device* d : devices) kvtdev::StopDevice(d);
  SetInternalReportHook(nullptr);
  SetProtocolMessageHook(nullptr);
  SetInquirySource(nullptr);
  ClearConfiguredDevices();
  CloseSettingsStore();
  g_test = nullptr;
}

int PanelTest::AddUnreachableDevice(const std::u16string& name) {
  LinkAddress link;
  link.kind = LinkKind::kTcp;
  link.host = "127.0.0.1";
  link.port = 1;  // nothing listens there
  AddConfiguredDevice(name, link);
  EXPECT_EQ(InquireDevices(kInquiryLength), 0);
  for (uint32_t i = 0; i < GetDeviceTable().count; ++i) {
    if (GetDeviceTable().devices[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

void PanelTest::OpenEntry(int index) {
  // A session left by an earlier program ends with it.
  program_.reset();
  if (IsConnected(session())) (void)SendDisconnect(session(), false);
  CloseConnection();
  session_ = CreateSession();
  g_ended = false;
  program_ = std::make_unique<HeadlessProgram>(
      [index, faults = ui_faults_, session = session_] {
        SetUiFaults(faults);
        Hwnd beneath =
            CreateWindow([](Hwnd, uint32_t, intptr_t, intptr_t) -> intptr_t { return 0; });
        int result = OpenControlPanel(beneath, index, session);
        DestroyWindow(beneath);
        g_result = result;
        g_ended = true;
        return result;
      },
      ui_config_);
}

void PanelTest::Open(const std::string& json, int rows) {
  g_json = json;
  ASSERT_EQ(InquireDevices(kInquiryLength), 0);
  OpenEntry(0);
  {
    std::lock_guard lock(g_m);
    ASSERT_FALSE(g_devices.empty());
    device_ = g_devices.back();
  }
  if (rows >= 0) {
    ASSERT_TRUE(Until([&] { return Rows().size() == static_cast<size_t>(rows); }))
        << "rows: " << Rows().size();
  }
}

bool PanelTest::Ended() const {
  return g_ended;
}
int PanelTest::Result() const {
  return g_result;
}

Hwnd PanelTest::panel() const {
  return GetPanelWindow();
}

bool PanelTest::Until(const std::function<bool()>& condition, int timeout_ms) {
  // Once the program has returned nothing runs any more.
  if (g_ended || condition()) return condition();
  // The condition runs on the UI thread: it reads the state it is handed.
  program_->Until(
      [&](const ScreenState& state) {
        checking_ = &state;
        bool held = g_ended || condition();
        checking_ = nullptr;
        return held;
      },
      timeout_ms);
  return condition();
}

void PanelTest::Drive(int ms) {
  if (!g_ended) program_->Wait(ms);
}

void PanelTest::Press(int key, int ms) {
  program_->KeyCode(key);
  Drive(ms);
}

ScreenState PanelTest::Screen() const {
  return checking_ != nullptr ? *checking_ : program_->Screen();
}

void PanelTest::Command(int command) {
  PostMessage(panel(), kMsgCommand, command);
  Drive();
}

std::vector<ListViewRowState> PanelTest::Rows() const {
  ScreenState screen = Screen();
  if (screen.dialog != kDialogPanel) return {};
  const ItemState* list = FindList(screen);
  return list ? list->rows : std::vector<ListViewRowState>{};
}

std::vector<std::u16string> PanelTest::RowTexts() const {
  std::vector<std::u16string> texts;
  for (const ListViewRowState& row : Rows()) texts.push_back(row.texts.at(0));
  return texts;
}

std::vector<int> PanelTest::RowIcons() const {
  std::vector<int> icons;
  for (const ListViewRowState& row : Rows()) icons.push_back(row.image);
  return icons;
}

std::vector<std::u16string> PanelTest::RowLabels() const {
  std::vector<std::u16string> labels;
  for (const ListViewRowState& row : Rows()) labels.push_back(row.texts.at(1));
  return labels;
}

ItemState PanelTest::List() const {
  ScreenState screen = Screen();
  const ItemState* list = FindList(screen);
  return list ? *list : ItemState{};
}

int PanelTest::SelectedRow() const {
  std::vector<ListViewRowState> rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].selected) return static_cast<int>(i);
  }
  return -1;
}

bool PanelTest::AnswerBox() {
  bool answered = program_->Answer(true);
  Drive();
  return answered;
}

std::u16string PanelTest::AnswerNextBox(int timeout_ms) {
  if (!Until([&] { return !Boxes().empty(); }, timeout_ms)) return {};
  std::u16string text = Boxes().back().text;
  AnswerBox();
  return text;
}

bool PanelTest::DeviceGot(uint16_t msg_id, int timeout_ms) {
  kvtdev::ClientFrame frame;
  return kvtdev::WaitForFrame(device_, msg_id, timeout_ms, &frame) == kvtdev::kDevOk;
}

std::vector<uint8_t> PanelTest::SentValue(uint32_t id, int timeout_ms) {
  kvtdev::ClientValue value;
  if (kvtdev::WaitForValue(device_, id, timeout_ms, &value) != kvtdev::kDevOk) return {};
  return value.bytes;
}

void PanelTest::Store(const std::u16string& title, uint32_t id, uint32_t tag, int32_t value) {
  (void)WriteStoredSetting(title, id, tag, value);
}

int32_t PanelTest::Stored(const std::u16string& title, uint32_t id, uint32_t tag, int32_t missing) {
  int32_t value = missing;
  ReadStoredSetting(title, id, tag, &value);
  return value;
}
