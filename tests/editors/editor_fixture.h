// The client's session against the simulated device, run on a driven UI
// thread: a host window stands in for the panel (it restarts the receiver
// and forwards the control-changed notification to the open dialog), and
// Open() runs an editor for a control as activation does, modally on the UI
// thread, while the test drives keys and reads the screen.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/session_pair.h"
#include "device.h"
#include "editors/editors.h"
#include "model/controls.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"
#include "services/open_dialog.h"

namespace editors_test {

constexpr uint32_t kMsgRunOpener = kMsgUser + 50;

class EditorTest : public SessionPairTest {
 protected:
  // Starts the device with this panel and the client's session; returns once
  // the control list is in.
  void Start(const std::string& panel_json) {
    UseTempFolder("kvt_editors");
    ConnectDevice(panel_json);
    if (HasFatalFailure()) return;
    StartDrivenHost();
  }

  // Runs the editor of the control as activation opens it; returns once its
  // dialog is on screen (or the opener has already returned).
  void Open(uint32_t id) {
    opener_done_ = false;
    opener_ = [this, id] { OpenForControl(id); };
    PostMessage(window_, kMsgRunOpener);
    DriveUntil([this] { return opener_done_ || GetOpenDialog() != kNoWindow; }, 2000);
    DriveFor(5);  // the focus timer
  }
  // Runs `opener` on the UI thread the same way.
  void OpenWith(std::function<void()> opener) {
    opener_done_ = false;
    opener_ = std::move(opener);
    PostMessage(window_, kMsgRunOpener);
    DriveUntil([this] { return opener_done_ || GetOpenDialog() != kNoWindow; }, 2000);
    DriveFor(5);
  }
  bool WaitClosed() {
    return DriveUntil([this] { return opener_done_.load(); }, 2000);
  }

  void Keys(std::initializer_list<int> keys) {
    for (int key : keys) PressKey(key);
    DriveFor(5);
  }
  void Type(const std::u16string& text) {
    TypeText(text);
    DriveFor(5);
  }
  void Done() { Keys({kKeySoft1}); }

  ScreenState Screen() {
    ScreenState state;
    DriveOnUi([&state] { state = GetScreenState(); });
    return state;
  }
  ItemState Item(int id) {
    for (const ItemState& item : Screen().items) {
      if (item.id == id) return item;
    }
    ADD_FAILURE() << "no item " << id;
    return {};
  }

  // The next value the device received for the control.
  std::vector<uint8_t> Received(uint32_t id) {
    kvtdev::ClientValue value;
    EXPECT_EQ(kvtdev::WaitForValue(device_, id, 3000, &value), kvtdev::kDevOk) << id;
    return value.bytes;
  }
  // The number of MsgValues frames the device has read, counted after a
  // keep-alive has made the round trip (so nothing sent before is missed).
  int ValueFrames() {
    DriveOnUi([this] { (void)SendKeepAlive(session()); });
    kvtdev::ClientFrame frame;
    EXPECT_EQ(kvtdev::WaitForFrame(device_, kvtdev::kMsgKeepAlive, 3000, &frame), kvtdev::kDevOk);
    return kvtdev::CountFrames(device_, kvtdev::kMsgValues);
  }
  std::string DeviceValue(uint32_t id) {
    std::string json;
    kvtdev::GetControlValue(device_, id, &json);
    return json;
  }
  // Pushes a value from the device and waits until the client has taken it.
  void Push(uint32_t id, const std::string& json) {
    int before = updates_;
    ASSERT_EQ(kvtdev::SetControlValue(device_, id, json), kvtdev::kDevOk);
    ASSERT_TRUE(DriveUntil([&] { return updates_ > before; }, 3000));
    DriveFor(5);
  }

  template <typename T>
  static T As(const std::vector<uint8_t>& bytes) {
    T value{};
    EXPECT_EQ(bytes.size(), sizeof value);
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
  }

 private:
  void OpenForControl(uint32_t id) {
    ControlHeader header{};
    std::u16string title, format, items;
    uint32_t limit = 0;
    NumberInfo number{};
    ListInfo list{};
    {
      ControlLockHold hold(controls());
      int index = FindControlIndex(controls(), id);
      if (index < 0) return;
      GetControlHeaderAt(controls(), index, &header);
      title = header.title;
      switch (header.type) {
        case kTypeText:
          limit = GetTextLimitAt(controls(), index);
          break;
        case kTypeNumber:
          GetNumberInfoAt(controls(), index, &number);
          format = number.format;
          break;
        case kTypeDateTime:
          format = GetDateTimeFormatAt(controls(), index);
          break;
        case kTypeList:
          GetListInfoAt(controls(), index, &list);
          items.assign(list.items, list.items + ItemsLength(list));
          break;
        default:
          break;
      }
    }
    header.title = title.c_str();
    number.format = format.c_str();
    list.items = items.c_str();
    switch (header.type) {
      case kTypeText:
        OpenTextEditor(session(), id, header, limit);
        return;
      case kTypeNumber:
        OpenNumberEditor(session(), id, header, number);
        return;
      case kTypeDateTime:
        OpenDateTimeEditor(session(), id, header, format);
        return;
      case kTypeList:
        OpenListEditor(session(), id, header, list);
        return;
      case kTypePassword:
        OpenPasswordDialog(session(), id, header);
        return;
      default:
        return;
    }
  }
  static size_t ItemsLength(const ListInfo& info) {
    const char16_t* end = info.items;
    for (uint32_t i = 0; i < std::max(info.item_count, 1u); ++i) {
      end += std::char_traits<char16_t>::length(end) + 1;
    }
    return static_cast<size_t>(end - info.items);
  }

  bool OnHostMessage(uint32_t message) override {
    if (message != kMsgRunOpener) return false;
    auto opener = std::move(opener_);
    if (opener) opener();
    opener_done_ = true;
    return true;
  }

  std::function<void()> opener_;
  std::atomic<bool> opener_done_{false};
};

}  // namespace editors_test
