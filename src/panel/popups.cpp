// The bounded set of message pop-ups: the ids on screen and the ids waiting
// for a free place, guarded by a mutex of their own (the pop-up threads take
// the control lock only inside the control operations).
#include "panel/popups.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include "panel/panel.h"
#include "platform/sys/thread.h"
#include "protocol/protocol.h"

namespace {

// A message pop-up shows at most this many bytes of the text.
constexpr size_t kPopupTextBytes = 1024;

struct Popups {
  std::mutex mutex;
  std::vector<uint32_t> open;    // ids with a box on screen (or about to be)
  std::deque<uint32_t> waiting;  // ids waiting for a place, oldest first
};

Popups& State() {
  static Popups popups;
  return popups;
}

bool Contains(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool IsVisibleMessage(uint32_t id) {
  ControlLockHold hold;
  int index = FindControlIndex(id);
  if (index < 0) return false;
  ControlHeader header{};
  GetControlHeaderAt(index, &header);
  return header.type == kTypeMessage && (header.flags & CF_HIDDEN) == 0;
}

uint32_t PopupIcon(uint32_t flags) {
  switch (flags & CF_ICON_MASK) {
    case 0x20000:
      return MB_ICONSTOP;
    case 0x30000:
      return MB_ICONEXCLAMATION;
    case 0x40000:
      return MB_ICONQUESTION;
    default:
      return 0;
  }
}

void ShowMessage(uint32_t id) {
  char16_t text[kPopupTextBytes / sizeof(char16_t)] = {};
  uint32_t size = sizeof text;
  ReadControlValue(id, text, &size);
  text[std::size(text) - 1] = u'\0';
  uint32_t flags = 0;
  uint32_t colour = 0;
  ReadControlAttributes(id, &flags, &colour);
  MessageBox(kNoWindow, text, GetPanelTitle(), MB_OK | PopupIcon(flags));
}

// Takes `id` off the screen and puts the first waiting id whose control has
// no box on screen in its place (into *id); false when none waits. Caller
// holds the mutex.
bool CloseAndTakeNext(Popups& p, uint32_t* id) {
  auto shown = std::find(p.open.begin(), p.open.end(), *id);
  if (shown != p.open.end()) p.open.erase(shown);
  for (auto it = p.waiting.begin(); it != p.waiting.end(); ++it) {
    if (Contains(p.open, *it)) continue;
    *id = *it;
    p.waiting.erase(it);
    p.open.push_back(*id);
    return true;
  }
  return false;
}

// Body of a pop-up thread: shows its message, then the waiting ones that
// fall to it, and gives the panel list the focus once no box is left.
void RunPopups(Hwnd panel, uint32_t id) {
  Popups& p = State();
  for (bool more = true; more;) {
    if (IsVisibleMessage(id)) ShowMessage(id);
    std::lock_guard lock(p.mutex);
    more = CloseAndTakeNext(p, &id);
    if (!more && p.open.empty() && p.waiting.empty()) PostMessage(panel, kMsgPanelFocusList);
  }
}

}  // namespace

void QueueMessagePopup(Hwnd panel, uint32_t id) {
  if (!IsVisibleMessage(id)) return;
  Popups& p = State();
  std::lock_guard lock(p.mutex);
  if (std::find(p.waiting.begin(), p.waiting.end(), id) != p.waiting.end()) return;
  if (Contains(p.open, id) || p.open.size() >= kMaxOpenPopups) {
    // Shown once a place (and, for this control, its own box) is free.
    p.waiting.push_back(id);
    if (p.waiting.size() > kMaxWaitingPopups) p.waiting.pop_front();
    return;
  }
  p.open.push_back(id);
  if (!StartDetachedThread([panel, id] { RunPopups(panel, id); })) {
    p.open.pop_back();
    if (p.open.empty() && p.waiting.empty()) PostMessage(panel, kMsgPanelFocusList);
  }
}

int GetMessagePopupCount() {
  Popups& p = State();
  std::lock_guard lock(p.mutex);
  return static_cast<int>(p.open.size());
}
