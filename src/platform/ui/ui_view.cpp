// Input from views that draw the screen state with widgets of their own, and
// the tasks they hand the UI thread.
#include "platform/ui/screen.h"
#include "platform/ui/soft_key_menus.h"
#include "platform/ui/ui_internal.h"

using namespace ui_internal;

namespace {

bool SameScreen(const ViewTarget& target) {
  return static_cast<int>(S().boxes.size()) == target.boxes && GetTopWindow() == target.window;
}

// The top window when it is still the one the view showed, else nullptr.
Window* TargetWindow(const ViewTarget& target) {
  return SameScreen(target) ? FindWindow(target.window) : nullptr;
}

// An item of the target that is shown and takes input.
Item* TargetItem(const ViewTarget& target, int item_id, ItemKind kind) {
  Window* w = TargetWindow(target);
  if (!w || S().popup_open) return nullptr;
  Item* item = FindItem(target.window, item_id);
  if (!item || item->kind != kind || !item->visible || !item->enabled) return nullptr;
  return item;
}

}  // namespace

void PostUiTask(std::function<void()> task) {
  Queued item;
  item.kind = Queued::kTask;
  item.task = std::move(task);
  Enqueue(std::move(item));
}

bool ViewPressKey(const ViewTarget& target, int key) {
  if (!SameScreen(target)) return false;
  HandleKey(key);
  return true;
}

bool ViewSelect(const ViewTarget& target, int item_id, int index, bool act) {
  Window* w = TargetWindow(target);
  Item* item = w ? FindItem(target.window, item_id) : nullptr;
  if (!item || S().popup_open || !item->visible) return false;
  if (item->kind == ItemKind::kListView) {
    if (index < 0 || index >= ListRowCount(*item)) return false;
    w->focus_item = item_id;
    ListViewSelect(target.window, item_id, index);
    ListViewEnsureVisible(target.window, item_id, index);
    if (act) HandleKey(kKeyAction);
    return true;
  }
  if (item->kind != ItemKind::kListBox || !item->enabled) return false;
  if (index < 0 || index >= static_cast<int>(item->entries.size())) return false;
  w->focus_item = item_id;
  if (item->selected != index) {
    item->selected = index;
    SendMessage(target.window, kMsgItemChanged, item_id);
  }
  return true;
}

bool ViewSetText(const ViewTarget& target, int item_id, const std::u16string& text) {
  Item* item = TargetItem(target, item_id, ItemKind::kEdit);
  if (!item || (item->style & item_style::kEditReadOnly)) return false;
  std::u16string typed;
  for (char16_t c : text) {
    if (c < 0x20) continue;
    if ((item->style & item_style::kEditDigits) && (c < u'0' || c > u'9')) continue;
    typed += c;
  }
  FindWindow(target.window)->focus_item = item_id;
  const std::u16string before = item->text;
  SetEditSelection(target.window, item_id, 0, -1);
  ReplaceEditSelection(target.window, item_id, typed);
  if (item->text != before) SendMessage(target.window, kMsgItemChanged, item_id);
  return true;
}

bool ViewSetCheck(const ViewTarget& target, int item_id, bool checked) {
  Item* item = TargetItem(target, item_id, ItemKind::kCheckBox);
  if (!item) return false;
  FindWindow(target.window)->focus_item = item_id;
  if (item->checked != checked) {
    item->checked = checked;
    SendMessage(target.window, kMsgItemChanged, item_id);
  }
  return true;
}

bool ViewChooseMenuEntry(const ViewTarget& target, int index) {
  State& s = S();
  Window* w = TargetWindow(target);
  if (!w || !s.popup_open || s.popup_window != target.window) return false;
  const SoftKeyMenu* menu = FindMenu(w->menu_id);
  if (!menu || index < 0 || index >= static_cast<int>(menu->popup.size())) return false;
  const int command = menu->popup[index].command;
  if (command == 0) return false;
  s.popup_open = false;
  SendMessage(target.window, kMsgCommand, command);
  return true;
}

Image PaintWindowAt(Hwnd window, int width, int height) {
  Window* w = FindWindow(window);
  if (!w || !w->custom_paint || width <= 0 || height <= 0) return Image();
  std::shared_ptr<Window> keep = S().windows[window];
  const Rect saved = keep->rect;
  keep->rect = {saved.left, saved.top, saved.left + width, saved.top + height};
  Canvas canvas = MakeCanvas(width, height);
  const intptr_t handled = CallProc(window, kMsgPaint, reinterpret_cast<intptr_t>(&canvas), 0);
  keep->rect = saved;
  return handled ? std::move(canvas.image) : Image();
}
