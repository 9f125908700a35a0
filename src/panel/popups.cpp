// The bounded set of message pop-ups: the ids on screen and the ids waiting
// for a free place, guarded by a mutex of their own (the pop-up threads take
// the control lock only inside the control operations).
#include "panel/popups.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <vector>

#include "panel/panel.h"
#include "platform/sys/thread.h"
#include "protocol/protocol.h"

namespace {

// A message pop-up shows at most this many bytes of the text.
constexpr size_t kPopupTextBytes = 1024;

struct Popups {
  Mutex mutex{LockRank::kPopups};
  std::vector<uint32_t> open GUARDED_BY(mutex);    // ids with a box on screen (or about to be)
  std::deque<uint32_t> waiting GUARDED_BY(mutex);  // ids waiting for a place, oldest first
};

Popups& State() {
  static Popups popups;
  return popups;
}

bool Contains(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool IsVisibleMessage(Session& session, uint32_t id) {
  ControlLockHold hold(session.controls);
  const ControlRecord* r = FindControl(session.controls, id);
  return r && r->type == kTypeMessage && (r->flags & CF_HIDDEN) == 0;
}

uint32_t PopupIcon(uint32_t flags) {
  switch ((flags & CF_ICON_MASK) >> CF_ICON_SHIFT) {
    case kMessageIconStop:
      return MB_ICONSTOP;
    case kMessageIconExclamation:
      return MB_ICONEXCLAMATION;
    case kMessageIconQuestion:
      return MB_ICONQUESTION;
    default:
      return 0;
  }
}

void ShowMessage(Session& session, uint32_t id) {
  char16_t text[kPopupTextBytes / sizeof(char16_t)] = {};
  uint32_t size = sizeof text;
  ReadControlValue(session.controls, id, text, &size);
  text[std::size(text) - 1] = u'\0';
  uint32_t flags = 0;
  uint32_t colour = 0;
  ReadControlAttributes(session.controls, id, &flags, &colour);
  MessageBox(kNoWindow, text, GetPanelTitle(session), MB_OK | PopupIcon(flags));
}

// Takes `id` off the screen and puts the first waiting id whose control has
// no box on screen in its place (into *id); false when none waits. Caller
// holds the mutex.
bool CloseAndTakeNext(Popups& p, uint32_t* id) REQUIRES(p.mutex) {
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
void RunPopups(Session& session, Hwnd panel, uint32_t id) {
  Popups& p = State();
  for (bool more = true; more;) {
    if (IsVisibleMessage(session, id)) ShowMessage(session, id);
    MutexHold hold(p.mutex);
    more = CloseAndTakeNext(p, &id);
    if (!more && p.open.empty() && p.waiting.empty()) PostMessage(panel, kMsgPanelFocusList);
  }
}

}  // namespace

void QueueMessagePopup(Panel& panel, uint32_t id) {
  if (!IsVisibleMessage(*panel.session, id)) return;
  Popups& p = State();
  MutexHold hold(p.mutex);
  if (std::find(p.waiting.begin(), p.waiting.end(), id) != p.waiting.end()) return;
  if (Contains(p.open, id) || p.open.size() >= kMaxOpenPopups) {
    // Shown once a place (and, for this control, its own box) is free.
    p.waiting.push_back(id);
    if (p.waiting.size() > kMaxWaitingPopups) p.waiting.pop_front();
    return;
  }
  p.open.push_back(id);
  std::shared_ptr<Session> session = panel.session;
  Hwnd window = panel.window;
  if (!StartDetachedThread([session, window, id] { RunPopups(*session, window, id); })) {
    p.open.pop_back();
    if (p.open.empty() && p.waiting.empty()) PostMessage(window, kMsgPanelFocusList);
  }
}

int GetMessagePopupCount() {
  Popups& p = State();
  MutexHold hold(p.mutex);
  return static_cast<int>(p.open.size());
}
