// A test with a session of its own, bound to no link until the test binds
// one: for tests that decode into it, read it or start it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "protocol/protocol.h"

class TestWithSession : public ::testing::Test {
 protected:
  Session& session() const { return *session_; }
  Controls& controls() const { return session_->controls; }
  // FindControlIndex under the control lock.
  int IndexOf(uint32_t id) {
    ControlLockHold hold(session_->controls);
    return FindControlIndex(session_->controls, id);
  }

  std::shared_ptr<Session> session_ = CreateSession();
};
