// Key input: message boxes, soft keys and popups, then the focused item of
// the top window, then the dialog itself.
#include <algorithm>
#include <cstdlib>

#include "platform/gfx/font.h"

#include "platform/ui/soft_key_menus.h"
#include "platform/ui/ui_internal.h"

using namespace ui_internal;

namespace {

bool IsDigitKey(int key) {
  return key >= kKey0 && key <= kKey0 + 9;
}

void BoxKey(int key) {
  auto& boxes = S().boxes;
  const bool cancel_button = (boxes.back()->info.flags & 0x0F) == MB_OKCANCEL;
  if (key == kKeyAction || key == kKeySoft1)
    FinishBox(boxes.back(), IDOK);
  else if (key == kKeyBack || key == kKeyEscape)
    FinishBox(boxes.back(), cancel_button ? IDCANCEL : IDOK);
  else if (key == kKeySoft2 && cancel_button)
    FinishBox(boxes.back(), IDCANCEL);
}

void PopupKey(Hwnd top, const SoftKeyMenu& menu, int key) {
  State& s = S();
  const int n = static_cast<int>(menu.popup.size());
  if (key == kKeyUp || key == kKeyDown) {
    const int dir = key == kKeyDown ? 1 : -1;
    int i = s.popup_selected;
    for (int step = 0; step < n; ++step) {
      i = (i + dir + n) % n;
      if (menu.popup[i].command != 0) break;
    }
    s.popup_selected = i;
  } else if (key == kKeyAction) {
    s.popup_open = false;
    if (s.popup_selected >= 0 && s.popup_selected < n) {
      const int command = menu.popup[s.popup_selected].command;
      if (command != 0) SendMessage(top, kMsgCommand, command);
    }
  } else if (key == kKeyBack || key == kKeyEscape || key == kKeySoft1 || key == kKeySoft2) {
    s.popup_open = false;
  }
}

void SoftKeyPress(Hwnd top, const Window& w, int key) {
  const SoftKeyMenu* menu = FindMenu(w.menu_id);
  if (!menu) return;
  if (key == kKeySoft1) {
    if (menu->left.command) SendMessage(top, kMsgCommand, menu->left.command);
    return;
  }
  if (!menu->popup.empty()) {
    S().popup_open = true;
    S().popup_window = top;
    S().popup_selected = 0;
  } else if (menu->right.command) {
    SendMessage(top, kMsgCommand, menu->right.command);
  }
}

bool IsTabStop(const Item& item) {
  return item.visible && item.enabled && item.kind != ItemKind::kStatic &&
         item.kind != ItemKind::kUpDown && !(item.style & item_style::kNoTabStop);
}

void MoveFocus(Hwnd top, int dir) {
  Window* w = FindWindow(top);
  if (!w || !w->dialog) return;
  auto& items = w->dialog->items;
  int current = -1;
  for (int i = 0; i < static_cast<int>(items.size()); ++i)
    if (items[i].id == w->focus_item && w->focus_item != 0) current = i;
  int i = current < 0 ? (dir > 0 ? -1 : static_cast<int>(items.size())) : current;
  for (i += dir; i >= 0 && i < static_cast<int>(items.size()); i += dir) {
    if (!IsTabStop(items[i])) continue;
    w->focus_item = items[i].id;
    if (items[i].kind == ItemKind::kEdit) {
      items[i].sel_start = 0;
      items[i].sel_end = static_cast<int>(items[i].text.size());
      items[i].select_on_click = true;
    }
    return;
  }
}

Item* UpDownOf(Hwnd dialog, int buddy_id) {
  Window* w = FindWindow(dialog);
  if (!w || !w->dialog) return nullptr;
  for (Item& item : w->dialog->items)
    if (item.kind == ItemKind::kUpDown && item.buddy == buddy_id) return &item;
  return nullptr;
}

bool ParseInt(const std::u16string& text, int* out) {
  long value = 0;
  bool any = false, negative = false;
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    any = true;
    value = std::min(value * 10 + (text[i] - u'0'), 1L << 31);
  }
  if (!any) return false;
  *out = static_cast<int>(std::clamp(negative ? -value : value, -(1L << 31), (1L << 31) - 1));
  return true;
}

std::u16string Decimal(int v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// Steps a list box one entry, wrapping when asked; no up-down needed.
void StepList(Item& list, int dir, bool wrap) {
  const int n = static_cast<int>(list.entries.size());
  if (n == 0) return;
  int next = list.selected < 0 ? (dir > 0 ? 0 : n - 1) : list.selected + dir;
  if (next < 0 || next >= n) next = wrap ? (next < 0 ? n - 1 : 0) : std::clamp(next, 0, n - 1);
  list.selected = next;
}

// One step of an up-down toward its maximum (dir +1) or minimum (dir -1).
void StepUpDown(Hwnd dialog, Item& ud, int dir) {
  Item* buddy = ud.buddy ? FindItem(dialog, ud.buddy) : nullptr;
  const bool wrap = ud.style & item_style::kUpDownWrap;
  if (buddy && buddy->kind == ItemKind::kListBox && !ud.range_set) {
    StepList(*buddy, dir, wrap);
    ud.pos = buddy->selected;
    return;
  }
  const int lo = std::min(ud.minimum, ud.maximum), hi = std::max(ud.minimum, ud.maximum);
  int pos = ud.pos;
  if (buddy && buddy->kind == ItemKind::kEdit && (ud.style & item_style::kUpDownSetBuddyInt))
    ParseInt(buddy->text, &pos);
  if (buddy && buddy->kind == ItemKind::kListBox) pos = buddy->selected;
  pos = std::clamp(pos, lo, hi);
  int next = pos + (ud.maximum >= ud.minimum ? dir : -dir);
  if (next < lo || next > hi) next = wrap ? (next > hi ? lo : hi) : std::clamp(next, lo, hi);
  ud.pos = next;
  if (!buddy) return;
  if (buddy->kind == ItemKind::kListBox) {
    buddy->selected = next < static_cast<int>(buddy->entries.size()) ? next : -1;
  } else if (buddy->kind == ItemKind::kEdit && (ud.style & item_style::kUpDownSetBuddyInt)) {
    buddy->text = Decimal(next);
    buddy->sel_start = 0;
    buddy->sel_end = static_cast<int>(buddy->text.size());
  }
}

// Keys the up-down of a focused buddy takes; false when it takes none.
bool UpDownKey(Hwnd top, Item& item, int key) {
  Item* ud = UpDownOf(top, item.id);
  if (!ud || !ud->enabled) return false;
  const bool horizontal = ud->style & item_style::kUpDownHorizontal;
  const int up = horizontal ? kKeyRight : kKeyUp;
  const int down = horizontal ? kKeyLeft : kKeyDown;
  if (key != up && key != down) return false;
  if (!(ud->style & item_style::kUpDownArrowKeys) && item.kind == ItemKind::kEdit) return false;
  StepUpDown(top, *ud, key == up ? 1 : -1);
  SendMessage(top, kMsgItemChanged, item.id);
  return true;
}

void InsertChar(Hwnd top, Item& item, char16_t ch) {
  if (item.style & item_style::kEditReadOnly) return;
  if ((item.style & item_style::kEditDigits) && (ch < u'0' || ch > u'9')) return;
  const std::u16string before = item.text;
  item.select_on_click = false;
  ReplaceEditSelection(top, item.id, std::u16string(1, ch));
  if (item.text != before) SendMessage(top, kMsgItemChanged, item.id);
}

bool ListViewKey(Hwnd top, int id, int key) {
  if (SendMessage(top, kMsgListKeyDown, id, key)) return true;
  Item* item = FindItem(top, id);
  if (!item) return true;  // the notification closed the dialog
  if (key == kKeyAction) return false;
  const int n = ListRowCount(*item);
  if ((key == kKeyUp || key == kKeyDown) && n > 0) {
    int row = item->focused_row;
    if (row < 0)
      row = key == kKeyDown ? 0 : n - 1;
    else
      row = std::clamp(row + (key == kKeyDown ? 1 : -1), 0, n - 1);
    ListViewSelect(top, id, row);
    ListViewEnsureVisible(top, id, row);
  }
  if (key == kKeyLeft || key == kKeyRight)
    item->first_column = std::clamp(item->first_column + (key == kKeyRight ? 1 : -1), 0,
                                    ListViewMaxFirstColumn(*item));
  return true;
}

// Up and down with no item to move the focus to scroll the first wrapping
// text that does not fit; false when there is none.
bool ScrollWrappedText(Hwnd top, int dir) {
  Window* w = FindWindow(top);
  if (!w || !w->dialog) return false;
  for (Item& item : w->dialog->items) {
    if (item.kind != ItemKind::kStatic || !item.visible || !(item.style & item_style::kStaticWrap))
      continue;
    const int max_top = WrappedStaticMaxTop(item);
    if (max_top == 0) continue;
    item.top = std::clamp(item.top + dir, 0, max_top);
    return true;
  }
  return false;
}

// Handles a key in the focused item; false leaves it to the dialog.
bool ItemKey(Hwnd top, Item& item, int key) {
  switch (item.kind) {
    case ItemKind::kListView:
      return ListViewKey(top, item.id, key);
    case ItemKind::kListBox:
      if (item.style & item_style::kListBoxSpinner) {
        if (key != kKeyLeft && key != kKeyRight) return false;
        if (!UpDownKey(top, item, key)) {
          StepList(item, key == kKeyRight ? 1 : -1, true);
          SendMessage(top, kMsgItemChanged, item.id);
        }
        return true;
      }
      if (key == kKeyUp || key == kKeyDown) {
        StepList(item, key == kKeyDown ? 1 : -1, false);
        SendMessage(top, kMsgItemChanged, item.id);
        return true;
      }
      return false;
    case ItemKind::kEdit:
      if (UpDownKey(top, item, key)) return true;
      if (key == kKeyLeft || key == kKeyRight) {
        const int n = static_cast<int>(item.text.size());
        int caret = item.sel_end;
        if (item.sel_start != item.sel_end)
          caret = key == kKeyLeft ? std::min(item.sel_start, item.sel_end)
                                  : std::max(item.sel_start, item.sel_end);
        else
          caret = std::clamp(caret + (key == kKeyLeft ? -1 : 1), 0, n);
        item.sel_start = item.sel_end = caret;
        item.select_on_click = false;
        return true;
      }
      if (IsDigitKey(key)) {
        InsertChar(top, item, static_cast<char16_t>(u'0' + (key - kKey0)));
        return true;
      }
      if (key == kKeyStar || key == kKeyHash) {
        InsertChar(top, item, key == kKeyStar ? u'*' : u'#');
        return true;
      }
      return false;
    case ItemKind::kCheckBox:
      if (key != kKeyAction) return false;
      item.checked = !item.checked;
      SendMessage(top, kMsgItemChanged, item.id);
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace ui_internal {

void HandleKey(int key) {
  State& s = S();
  if (!s.boxes.empty()) {
    BoxKey(key);
    return;
  }
  const Hwnd top = GetTopWindow();
  Window* w = FindWindow(top);
  if (!w) return;
  if (s.popup_open && s.popup_window != top) s.popup_open = false;
  if (s.popup_open) {
    if (const SoftKeyMenu* menu = FindMenu(w->menu_id))
      PopupKey(top, *menu, key);
    else
      s.popup_open = false;
    return;
  }
  if (key == kKeySoft1 || key == kKeySoft2) {
    SoftKeyPress(top, *w, key);
    return;
  }
  if (key == kKeyBack) {
    SendMessage(top, kMsgCommand, kCommandBack);
    return;
  }
  if (key == kKeyEscape) {
    SendMessage(top, kMsgCommand, w->escape_command != 0 ? w->escape_command : kCommandBack);
    return;
  }
  Item* item = w->focus_item ? FindItem(top, w->focus_item) : nullptr;
  if (item && item->visible && item->enabled && ItemKey(top, *item, key)) return;
  if (!IsWindow(top)) return;
  if (key == kKeyAction) {
    SendMessage(top, kMsgCommand, kCommandAction);
  } else if (key == kKeyUp || key == kKeyDown) {
    const int before = w->focus_item;
    MoveFocus(top, key == kKeyDown ? 1 : -1);
    if (w->focus_item == before) ScrollWrappedText(top, key == kKeyDown ? 1 : -1);
  }
}

void HandleChar(char16_t ch) {
  State& s = S();
  if (!s.boxes.empty() || s.popup_open || ch < 0x20) return;
  const Hwnd top = GetTopWindow();
  Window* w = FindWindow(top);
  if (!w || !w->focus_item) return;
  Item* item = FindItem(top, w->focus_item);
  if (item && item->kind == ItemKind::kEdit && item->visible && item->enabled)
    InsertChar(top, *item, ch);
}

}  // namespace ui_internal

// --- Pointer -------------------------------------------------------------------

namespace {

bool Inside(const Rect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A spinner list draws and takes its own arrows; its up-down stays unseen.
bool PairedWithSpinner(const Window& w, const Item& ud) {
  if (!ud.buddy) return false;
  const Item* buddy = FindItem(w.id, ud.buddy);
  return buddy && buddy->kind == ItemKind::kListBox && (buddy->style & item_style::kListBoxSpinner);
}

// The top window's visible item under the point (screen pixels); the last in
// template order wins, as it is painted last.
Item* ItemAt(Window& w, int x, int y, Rect* screen_rect) {
  if (!w.dialog) return nullptr;
  const Rect area = WindowArea(w);
  for (auto it = w.dialog->items.rbegin(); it != w.dialog->items.rend(); ++it) {
    if (!it->visible) continue;
    const Rect r = {it->rect.left + area.left, it->rect.top + area.top, it->rect.right + area.left,
                    it->rect.bottom + area.top};
    if (it->kind == ItemKind::kUpDown && (!it->enabled || PairedWithSpinner(w, *it))) continue;
    if (Inside(IntersectRect(r, area), x, y)) {
      *screen_rect = r;
      return &*it;
    }
  }
  return nullptr;
}

// The caret position in an edit field nearest to screen x.
int CaretAt(const Item& item, const Rect& r, int x) {
  const std::u16string shown =
      item.style & item_style::kEditPassword ? std::u16string(item.text.size(), u'*') : item.text;
  const Font* font = ItemFontOf(item);
  const int x0 = r.left + 3 - item.scroll_px;
  const int n = static_cast<int>(shown.size());
  for (int i = 0; i < n; ++i) {
    const int mid = (TextWidth(font, std::u16string_view(shown).substr(0, i)) +
                     TextWidth(font, std::u16string_view(shown).substr(0, i + 1))) /
                    2;
    if (x < x0 + mid) return i;
  }
  return n;
}

// A key pressed by a click that acts (the action key, a soft key, a popup
// entry): the later clicks of its double click act no more.
void ActingClick(int key) {
  S().clicks.acted = true;
  HandleKey(key);
}

void PointerOnListView(Hwnd top, Window& w, Item& item, const Rect& r, int y, int clicks) {
  const int row = ListViewRowAt(item, r, y);
  if (row < 0) return;
  const bool was_selected = w.focus_item == item.id && ListRowSelected(item, row);
  w.focus_item = item.id;
  ListViewSelect(top, item.id, row);
  ListViewEnsureVisible(top, item.id, row);
  if (was_selected || clicks >= 2) ActingClick(kKeyAction);
}

// A click into an edit field: its whole text when the focus comes with it or
// the field has not been typed in since it came, the caret at the click
// after that.
void PointerOnEdit(Window& w, Item& item, const Rect& r, int x) {
  const bool entering = w.focus_item != item.id;
  w.focus_item = item.id;
  if (entering || item.select_on_click) {
    item.sel_start = 0;
    item.sel_end = static_cast<int>(item.text.size());
  } else {
    item.sel_start = item.sel_end = CaretAt(item, r, x);
  }
  item.select_on_click = false;
}

// An up-down: the half toward its maximum steps up, the other down, as the
// arrow keys do for its buddy.
void PointerOnUpDown(Hwnd top, Window& w, Item& ud, const Rect& r, int x, int y) {
  if (!ud.buddy || !FindItem(top, ud.buddy)) return;
  const bool horizontal = ud.style & item_style::kUpDownHorizontal;
  const bool stacked = horizontal && RectWidth(r) < 14;  // painted left above right
  bool up;
  if (stacked)
    up = y >= (r.top + r.bottom) / 2;
  else if (horizontal)
    up = x >= (r.left + r.right) / 2;
  else
    up = y < (r.top + r.bottom) / 2;
  Item* buddy = FindItem(top, ud.buddy);
  w.focus_item = buddy->id;
  StepUpDown(top, ud, up ? 1 : -1);
  SendMessage(top, kMsgItemChanged, buddy->id);
}

void PointerOnItem(Hwnd top, Window& w, Item& item, const Rect& r, int x, int y, int clicks) {
  switch (item.kind) {
    case ItemKind::kListView:
      PointerOnListView(top, w, item, r, y, clicks);
      return;
    case ItemKind::kUpDown:
      PointerOnUpDown(top, w, item, r, x, y);
      return;
    case ItemKind::kStatic:
      return;
    default:
      break;
  }
  if (!item.enabled) return;
  if (item.kind == ItemKind::kEdit) {
    PointerOnEdit(w, item, r, x);
    return;
  }
  w.focus_item = item.id;
  if (item.kind == ItemKind::kCheckBox) {
    ItemKey(top, item, kKeyAction);
  } else if (item.kind == ItemKind::kListBox && (item.style & item_style::kListBoxSpinner)) {
    const int arrow = std::max(Scaled(11), RectWidth(r) / 6);
    if (x < r.left + arrow) ItemKey(top, item, kKeyLeft);
    if (x >= r.right - arrow) ItemKey(top, item, kKeyRight);
  } else if (item.kind == ItemKind::kListBox) {
    const int line = GetFontMetrics(ItemFontOf(item)).height + 2;
    const int visible = std::max((RectHeight(r) - 2) / line, 1);
    int first =
        std::clamp(item.top, 0, std::max(static_cast<int>(item.entries.size()) - visible, 0));
    if (item.selected >= 0) {
      if (item.selected < first) first = item.selected;
      if (item.selected >= first + visible) first = item.selected - visible + 1;
    }
    const int index = first + (y - r.top - 1) / line;
    if (index >= 0 && index < static_cast<int>(item.entries.size()) && index != item.selected) {
      item.selected = index;
      SendMessage(top, kMsgItemChanged, item.id);
    }
  }
}

void PointerOnPopup(Hwnd top, const SoftKeyMenu& menu, int x, int y) {
  State& s = S();
  const PopupLayout layout = LayoutPopup(menu);
  if (!Inside(layout.box, x, y)) {
    s.popup_open = false;
    return;
  }
  for (int i = 0; i < static_cast<int>(layout.entries.size()); ++i) {
    if (!Inside(layout.entries[i], x, y) || menu.popup[i].command == 0) continue;
    s.popup_selected = i;
    s.clicks.acted = true;
    PopupKey(top, menu, kKeyAction);
    return;
  }
}

}  // namespace

namespace ui_internal {

// The later clicks of a double or triple click go only where the first
// went, and not once one of them has acted; false drops the click.
bool TakeClick(int clicks) {
  State& s = S();
  State::ClickSeries now{GetTopWindow(), s.boxes.size(), s.popup_open, false};
  if (clicks <= 1) {
    s.clicks = now;
    return true;
  }
  return !s.clicks.acted && now.window == s.clicks.window && now.boxes == s.clicks.boxes &&
         now.popup == s.clicks.popup;
}

void HandlePointer(int x, int y, int button, int clicks) {
  if (button != kPointerLeft || !TakeClick(clicks)) return;
  State& s = S();
  const int soft_key = Inside(SoftKeyRect(0), x, y)   ? kKeySoft1
                       : Inside(SoftKeyRect(1), x, y) ? kKeySoft2
                                                      : -1;
  if (!s.boxes.empty()) {
    // The box's buttons are the soft keys under it.
    if (soft_key >= 0) {
      s.clicks.acted = true;
      BoxKey(soft_key);
    }
    return;
  }
  const Hwnd top = GetTopWindow();
  Window* w = FindWindow(top);
  if (!w) return;
  if (s.popup_open && s.popup_window == top) {
    const SoftKeyMenu* menu = FindMenu(w->menu_id);
    if (soft_key >= 0 || !menu)
      s.popup_open = false;
    else
      PointerOnPopup(top, *menu, x, y);
    return;
  }
  if (soft_key >= 0) {
    ActingClick(soft_key);
    return;
  }
  Rect r;
  if (Item* item = ItemAt(*w, x, y, &r)) PointerOnItem(top, *w, *item, r, x, y, clicks);
}

// The wheel over a number's spinner (its edit field or its arrows): the
// field takes the focus and steps, larger for a notch up.
void WheelOnNumberSpinner(Hwnd top, Window& w, Item& item, bool larger, int steps) {
  Item* ud = item.kind == ItemKind::kUpDown ? &item : UpDownOf(top, item.id);
  if (!ud || !ud->enabled || !ud->buddy) return;
  Item* buddy = FindItem(top, ud->buddy);
  if (!buddy || !buddy->enabled || buddy->kind == ItemKind::kListBox) return;
  if (w.focus_item != buddy->id) SetFocus(top, buddy->id);
  // Stepping up moves toward the maximum, which may be the smaller end.
  const int dir = (ud->maximum >= ud->minimum) == larger ? 1 : -1;
  for (int i = 0; i < steps; ++i) StepUpDown(top, *ud, dir);
  SendMessage(top, kMsgItemChanged, buddy->id);
}

void HandleWheel(int x, int y, int notches) {
  State& s = S();
  if (!s.boxes.empty() || notches == 0) return;
  const Hwnd top = GetTopWindow();
  Window* w = FindWindow(top);
  if (!w) return;
  const int dir = notches > 0 ? -1 : 1;  // a notch up shows earlier rows
  const int steps = std::min(std::abs(notches), 100);
  if (s.popup_open && s.popup_window == top) {
    for (int i = 0; i < steps; ++i) HandleKey(dir > 0 ? kKeyDown : kKeyUp);
    return;
  }
  Rect r;
  Item* item = ItemAt(*w, x, y, &r);
  if (!item) return;
  if (item->kind == ItemKind::kListView) {
    ListViewScroll(top, item->id, dir * steps * ListViewRowHeight());
  } else if (item->kind == ItemKind::kStatic && (item->style & item_style::kStaticWrap)) {
    item->top = std::clamp(item->top + dir * steps, 0, WrappedStaticMaxTop(*item));
  } else if (item->kind == ItemKind::kListBox && item->enabled) {
    w->focus_item = item->id;
    for (int i = 0; i < steps; ++i)
      ItemKey(top, *item,
              item->style & item_style::kListBoxSpinner ? (dir > 0 ? kKeyRight : kKeyLeft)
                                                        : (dir > 0 ? kKeyDown : kKeyUp));
  } else {
    WheelOnNumberSpinner(top, *w, *item, dir < 0, steps);
  }
}

}  // namespace ui_internal

void PressPointer(int x, int y, int button, int clicks) {
  Queued item;
  item.kind = Queued::kPointer;
  item.wparam = x;
  item.lparam = y;
  item.message =
      static_cast<uint32_t>((std::clamp(button, 0, 0x7FFF) << 16) | std::clamp(clicks, 0, 0xFFFF));
  Enqueue(std::move(item));
}

void ScrollPointer(int x, int y, int notches) {
  Queued item;
  item.kind = Queued::kWheel;
  item.wparam = x;
  item.lparam = y;
  item.message = static_cast<uint32_t>(static_cast<int32_t>(std::clamp(notches, -1000, 1000)));
  Enqueue(std::move(item));
}

void PressKey(int key) {
  Queued item;
  item.kind = Queued::kKey;
  item.wparam = key;
  Enqueue(std::move(item));
}

void TypeText(const std::u16string& text) {
  for (char16_t ch : text) {
    Queued item;
    item.kind = Queued::kChar;
    item.wparam = ch;
    Enqueue(std::move(item));
  }
}
