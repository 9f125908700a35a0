// The whole client run headless against a scripted hostile device: the panel
// connects to a demo device whose socket end the test holds, writes frames of
// its own making and reads back what the client sends.
#pragma once

#include "common/test_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/headless.h"
#include "common/peer.h"
#include "platform/ui/screen.h"

class HostileTest : public TestWithSession {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the panel and waits for its MsgHello; false when it did not come.
  bool Open();
  // Writes bytes as the device.
  bool Send(const std::string& bytes);
  // A minimal valid session: session information and a one-button list.
  std::string Greeting();
  bool Until(const std::function<bool()>& condition, int timeout_ms = 5000);
  void Drive(int ms = 100);
  void Press(int key);
  ScreenState Screen() const;
  std::vector<std::u16string> RowTexts() const;
  std::vector<MessageBoxInfo> Boxes() const { return Screen().message_boxes; }
  bool ShowsUnknownData() const;
  bool Ended() const;
  // Closes the device end: the client reads the end of the stream.
  void CloseDevice();
  bool AnswerBox() { return program_->Answer(true); }

  std::string receive_folder_;
  std::string base_folder_;
  peer::Peer peer_;  // its device end is replaced by the one the panel connects to
  std::unique_ptr<peer::ReportWatch> watch_;

 private:
  std::unique_ptr<HeadlessProgram> program_;
  const ScreenState* checking_ = nullptr;  // the state a condition is checked on
};

// The resident set size of this process in KiB, 0 when unknown.
long ResidentKiB();
