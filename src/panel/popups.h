// Message pop-ups: the boxes in which "Message" controls that the remote
// device makes visible show their text. Each box is shown by a thread of
// its own that waits for the user, so the panel keeps working meanwhile; the
// thread keeps the session it reads alive. The set of pop-ups is the
// screen's (one for the process), so that
// how many there are is bounded whatever the device sends: a control has at
// most one box on screen and one more waiting, at most kMaxOpenPopups boxes
// are open at once, and of those waiting for a free place only the latest
// kMaxWaitingPopups are kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "panel/panel.h"

constexpr size_t kMaxOpenPopups = 8;
constexpr size_t kMaxWaitingPopups = 64;

// Pops up control `id` when it is still a visible "Message": at once when a
// place is free, otherwise once one is. When the last box closes and none
// waits, the panel gets kMsgPanelFocusList. UI thread.
void QueueMessagePopup(Panel& panel, uint32_t id);
