// A control panel session end to end: the panel dialog runs headless with a
// virtual clock, connected over a socket pair to the simulated device, which
// plays a panel file given as JSON text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/headless.h"
#include "common/test_session.h"
#include "device.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui.h"

// A window standing in for an editor or view over the panel: it sits in the
// open-dialog slot and records the notifications it gets.
struct FakeEditor {
  Hwnd window = kNoWindow;
  std::vector<intptr_t> changed;  // control ids
  int closes = 0;
};
void OpenFakeEditor(FakeEditor* editor);
void CloseFakeEditor(FakeEditor* editor);

class PanelTest : public TestWithSession {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the panel for the device playing `json` and waits until the list
  // shows `rows` rows (-1: do not wait for rows).
  void Open(const std::string& json, int rows);
  // Starts the panel for device-table entry `index` without waiting, on a
  // new session (session()).
  void OpenEntry(int index);
  // Adds a device that refuses connections; returns its table index.
  int AddUnreachableDevice(const std::u16string& name);

  kvtdev::Device* device() { return device_; }
  Hwnd panel() const;

  bool Until(const std::function<bool()>& condition, int timeout_ms = 5000);
  void Drive(int ms = 50);
  void Press(int key, int ms = 50);
  // A menu command of the panel, as the soft-key menu sends it.
  void Command(int command);

  ScreenState Screen() const;
  std::vector<ListViewRowState> Rows() const;
  std::vector<std::u16string> RowTexts() const;
  std::vector<int> RowIcons() const;
  std::vector<std::u16string> RowLabels() const;  // the fast-key column
  // The list view's state (columns, focus), or an empty item.
  ItemState List() const;
  int SelectedRow() const;
  std::vector<MessageBoxInfo> Boxes() const { return Screen().message_boxes; }
  bool AnswerBox();
  // Waits for a message box, answers it and returns its text ("" when none
  // came): the box that tells the session has ended, say.
  std::u16string AnswerNextBox(int timeout_ms = 5000);
  // The panel's session and dialog have ended.
  bool Ended() const;
  int Result() const;

  // A client frame of this id arrived at the device within the time.
  bool DeviceGot(uint16_t msg_id, int timeout_ms = 2000);
  // The next value the client sent for the control (empty when none came).
  std::vector<uint8_t> SentValue(uint32_t id, int timeout_ms = 2000);

  // Settings of a panel title, as the store keeps them.
  static void Store(const std::u16string& title, uint32_t id, uint32_t tag, int32_t value);
  static int32_t Stored(const std::u16string& title, uint32_t id, uint32_t tag,
                        int32_t missing = -12345);

 public:
  // Toolkit faults (SetUiFaults) the next program starts with.
  uint32_t ui_faults_ = 0;
  // The screen the next program runs on.
  UiConfig ui_config_ = HeadlessTestConfig();
  // Protocol message boxes and internal reports, recorded instead of shown.
  std::vector<std::string> protocol_messages_;
  std::vector<long> reports_;

 private:
  kvtdev::Device* device_ = nullptr;
  std::unique_ptr<HeadlessProgram> program_;
  const ScreenState* checking_ = nullptr;  // the state a condition is checked on
};
