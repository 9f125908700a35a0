// Dialogs from templates, the screen frame (full-screen, soft-key bars,
// captions, focus, painting) and the operations on dialog items.
#include <algorithm>

#include "platform/ui/soft_key_menus.h"
#include "platform/ui/theme.h"
#include "platform/ui/ui_internal.h"

namespace ui_internal {

int Scaled(int px) {
  const int dpi = GetUiConfig().dpi > 0 ? GetUiConfig().dpi : 96;
  return px * dpi / 96;
}
int CaptionHeight() {
  return Scaled(20);
}
int SoftKeyBarHeight() {
  return Scaled(20);
}

Rect SoftKeyBarRect() {
  const UiConfig& c = GetUiConfig();
  return {0, c.height - SoftKeyBarHeight(), c.width, c.height};
}

Rect SoftKeyRect(int side) {
  const Rect bar = SoftKeyBarRect();
  const int mid = bar.right / 2;
  return side == 0 ? Rect{bar.left, bar.top, mid, bar.bottom}
                   : Rect{mid, bar.top, bar.right, bar.bottom};
}

Rect WindowArea(const Window& w) {
  if (w.dialog) return w.rect;
  return {0, CaptionHeight(), GetUiConfig().width, GetUiConfig().height - SoftKeyBarHeight()};
}

Item* FindItem(Hwnd dialog, int id) {
  Window* w = FindWindow(dialog);
  if (!w || !w->dialog) return nullptr;
  for (Item& item : w->dialog->items)
    if (item.id == id) return &item;
  return nullptr;
}

bool PaintOne() {
  for (auto& [id, w] : S().windows) {
    if (!w->invalid) continue;
    w->invalid = false;
    const Rect client = GetClientRect(id);
    Canvas canvas = MakeCanvas(RectWidth(client), RectHeight(client));
    if (w->picture.width == canvas.image.width && w->picture.height == canvas.image.height)
      canvas.image = std::move(w->picture);
    std::shared_ptr<Window> keep = w;
    const intptr_t handled = CallProc(id, kMsgPaint, reinterpret_cast<intptr_t>(&canvas), 0);
    keep->custom_paint = handled != 0;
    keep->picture = std::move(canvas.image);
    if (!keep->custom_paint) keep->picture = Image();
    return true;
  }
  return false;
}

}  // namespace ui_internal

using namespace ui_internal;

namespace {

Rect ScreenClientArea() {
  const UiConfig& c = GetUiConfig();
  return {0, CaptionHeight(), c.width, c.height - SoftKeyBarHeight()};
}

Item MakeItem(const DialogItemTemplate& t) {
  Item item;
  item.id = t.id;
  item.kind = t.kind;
  item.style = t.style;
  item.purpose = t.purpose;
  item.rect = DialogUnitsToPixels(t.rect);
  item.visible = !(t.style & item_style::kHidden);
  item.enabled = !(t.style & item_style::kDisabled);
  item.text = std::u16string(t.text);
  if (t.kind == ItemKind::kEdit) item.sel_start = item.sel_end = 0;
  if (t.kind == ItemKind::kListView) item.transparent = false;
  return item;
}

// Up-downs with the automatic buddy take the item before them.
void LinkBuddies(DialogData& data) {
  for (size_t i = 1; i < data.items.size(); ++i) {
    Item& item = data.items[i];
    if (item.kind == ItemKind::kUpDown && (item.style & item_style::kUpDownAutoBuddy))
      item.buddy = data.items[i - 1].id;
  }
}

Hwnd CreateDialogWindow(const DialogTemplate& t, Hwnd owner, WindowProc proc) {
  Hwnd h = CreateWindow(std::move(proc), owner);
  Window* w = FindWindow(h);
  w->dialog = std::make_shared<DialogData>();
  w->dialog->source = &t;
  w->caption = std::u16string(t.caption);
  const Rect size = DialogUnitsToPixels({0, 0, t.width, t.height});
  const Rect area = ScreenClientArea();
  w->rect = {area.left, area.top, area.left + RectWidth(size), area.top + RectHeight(size)};
  for (const DialogItemTemplate& it : t.items) w->dialog->items.push_back(MakeItem(it));
  LinkBuddies(*w->dialog);
  S().dialogs.push_back(h);
  S().popup_open = false;
  return h;
}

std::u16string ToDecimal(int v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

Rect DialogUnitsToPixels(const DialogRect& r) {
  const int dpi = GetUiConfig().dpi > 0 ? GetUiConfig().dpi : 96;
  auto x = [&](int du) { return du * 7 * dpi / (8 * 96); };
  auto y = [&](int du) { return du * 7 * dpi / (4 * 96); };
  return {x(r.x), y(r.y), x(r.x + r.width), y(r.y + r.height)};
}

int RunDialog(const DialogTemplate& dialog_template, Hwnd owner, WindowProc proc) {
  CheckNoModalUnderLock("modal dialog");
  if (!FindDialogTemplate(dialog_template.id)) RegisterDialogTemplate(&dialog_template);
  Hwnd h = CreateDialogWindow(dialog_template, owner, std::move(proc));
  std::shared_ptr<DialogData> data = FindWindow(h)->dialog;
  CallProc(h, kMsgInit, 0, 0);
  RunLoopUntil([&] { return data->ended || !IsWindow(h); }, -1);
  const bool ended = data->ended;
  DestroyWindow(h);
  return ended ? data->result : -1;
}

Hwnd CreateDialog(const DialogTemplate& dialog_template, Hwnd owner, WindowProc proc) {
  if (!FindDialogTemplate(dialog_template.id)) RegisterDialogTemplate(&dialog_template);
  Hwnd h = CreateDialogWindow(dialog_template, owner, std::move(proc));
  CallProc(h, kMsgInit, 0, 0);
  return IsWindow(h) ? h : kNoWindow;
}

int RunDialog(int template_id, Hwnd owner, WindowProc proc) {
  const DialogTemplate* t = FindDialogTemplate(template_id);
  return t ? RunDialog(*t, owner, std::move(proc)) : -1;
}

void EndDialog(Hwnd dialog, int result) {
  Window* w = FindWindow(dialog);
  if (!w || !w->dialog || w->dialog->ended) return;
  w->dialog->ended = true;
  w->dialog->result = result;
}

int GetDialogTemplateId(Hwnd window) {
  Window* w = FindWindow(window);
  return w && w->dialog && w->dialog->source ? w->dialog->source->id : 0;
}

Hwnd GetTopWindow() {
  State& s = S();
  for (auto it = s.dialogs.rbegin(); it != s.dialogs.rend(); ++it) {
    Window* w = FindWindow(*it);
    if (w && !w->dialog->ended) return *it;
  }
  return s.main_window;
}

bool MakeFullScreen(Hwnd dialog) {
  Window* w = FindWindow(dialog);
  if (!w || (S().faults & kFaultFullScreen)) return false;
  w->full_screen = true;
  w->rect = ScreenClientArea();
  w->invalid = true;
  return true;
}

bool CreateSoftKeyBar(Hwnd window, int menu_id) {
  Window* w = FindWindow(window);
  if (!w || !FindMenu(menu_id) || (S().faults & kFaultSoftKeyBar)) return false;
  w->menu_id = menu_id;
  return true;
}

bool CreateSoftKeyBarOrClose(Hwnd dialog, int menu_id) {
  if (CreateSoftKeyBar(dialog, menu_id)) return true;
  MessageBox(dialog, std::u16string(GetUiTheme().menubar_failed),
             std::u16string(GetUiTheme().caption), MB_OK);
  DestroyWindow(dialog);
  return false;
}

int InitFullScreenDialog(Hwnd dialog, int menu_id) {
  if (!MakeFullScreen(dialog)) return kFrameNotFullScreen;
  if (!CreateSoftKeyBarOrClose(dialog, menu_id)) return kFrameNoSoftKeys;
  return kFrameReady;
}

intptr_t DialogInputHook(Hwnd, uint32_t, intptr_t, intptr_t) {
  return 0;
}

void SetUiFaults(uint32_t faults) {
  S().faults = faults;
}

void SetWindowText(Hwnd window, const std::u16string& text) {
  if (Window* w = FindWindow(window)) w->caption = text;
}

std::u16string GetWindowText(Hwnd window) {
  Window* w = FindWindow(window);
  return w ? w->caption : std::u16string();
}

Rect GetClientRect(Hwnd window) {
  Window* w = FindWindow(window);
  if (!w) return {};
  if (!w->dialog) {
    const Rect area = ScreenClientArea();
    return {0, 0, RectWidth(area), RectHeight(area)};
  }
  return {0, 0, RectWidth(w->rect), RectHeight(w->rect)};
}

void InvalidateWindow(Hwnd window) {
  if (Window* w = FindWindow(window)) w->invalid = true;
}

void SetFocus(Hwnd window, int item_id) {
  Window* w = FindWindow(window);
  if (!w) return;
  Item* item = item_id != 0 ? FindItem(window, item_id) : nullptr;
  if (item_id != 0 && !item) return;
  // As the dialog manager does: an edit field the focus moves into has its
  // whole text selected, so that typing replaces it.
  if (item && item->kind == ItemKind::kEdit && w->focus_item != item_id) {
    item->sel_start = 0;
    item->sel_end = static_cast<int>(item->text.size());
    item->select_on_click = true;
  }
  w->focus_item = item_id;
}

void SetEscapeCommand(Hwnd dialog, int command) {
  if (Window* w = FindWindow(dialog)) w->escape_command = command;
}

void SetKeyHints(Hwnd window, const KeyHints& hints) {
  if (Window* w = FindWindow(window)) w->hints = hints;
}

int GetFocusedItem(Hwnd window) {
  Window* w = FindWindow(window);
  return w ? w->focus_item : 0;
}

Hwnd GetFocusWindow() {
  return GetTopWindow();
}

// --- Items -----------------------------------------------------------------

bool HasItem(Hwnd dialog, int id) {
  return FindItem(dialog, id) != nullptr;
}

ItemKind GetItemKind(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item ? item->kind : ItemKind::kStatic;
}

void SetItemText(Hwnd dialog, int id, const std::u16string& text) {
  Item* item = FindItem(dialog, id);
  if (!item) return;
  item->text = text;
  if (item->kind == ItemKind::kEdit) {
    item->sel_start = item->sel_end = 0;
    item->scroll_px = 0;
  }
}

std::u16string GetItemText(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item ? item->text : std::u16string();
}

void ShowItem(Hwnd dialog, int id, bool visible) {
  if (Item* item = FindItem(dialog, id)) item->visible = visible;
}

bool IsItemVisible(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item && item->visible;
}

void EnableItem(Hwnd dialog, int id, bool enabled) {
  if (Item* item = FindItem(dialog, id)) item->enabled = enabled;
}

bool IsItemEnabled(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item && item->enabled;
}

void SetItemRect(Hwnd dialog, int id, const Rect& rect) {
  if (Item* item = FindItem(dialog, id)) item->rect = rect;
}

Rect GetItemRect(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item ? item->rect : Rect{};
}

void SetItemFont(Hwnd dialog, int id, const Font* font) {
  if (Item* item = FindItem(dialog, id)) item->font = font;
}

void SetItemImage(Hwnd dialog, int id, const Image* image) {
  if (Item* item = FindItem(dialog, id)) item->image = image;
}

void SetItemRedraw(Hwnd dialog, int id, bool on) {
  Item* item = FindItem(dialog, id);
  if (!item) return;
  item->redraw = on;
  if (on) item->frozen_valid = false;
}

intptr_t SendItemMessage(Hwnd dialog, int id, uint32_t message, intptr_t wparam, intptr_t) {
  Item* item = FindItem(dialog, id);
  if (!item) return 0;
  if (item->kind == ItemKind::kEdit && message == kEditSetInputMode) {
    item->numeric = wparam == kInputModeNumeric;
    return 1;
  }
  return 0;
}

// --- Edit field --------------------------------------------------------------

void SetEditLimit(Hwnd dialog, int id, int limit) {
  if (Item* item = FindItem(dialog, id)) item->limit = std::max(limit, 0);
}

int GetEditLimit(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item ? item->limit : 0;
}

void SetEditSelection(Hwnd dialog, int id, int start, int end) {
  Item* item = FindItem(dialog, id);
  if (!item) return;
  const int n = static_cast<int>(item->text.size());
  if (end < 0 || end > n) end = n;
  item->sel_start = std::clamp(start, 0, n);
  item->sel_end = end;
}

void GetEditSelection(Hwnd dialog, int id, int* start, int* end) {
  Item* item = FindItem(dialog, id);
  if (start) *start = item ? std::min(item->sel_start, item->sel_end) : 0;
  if (end) *end = item ? std::max(item->sel_start, item->sel_end) : 0;
}

void ReplaceEditSelection(Hwnd dialog, int id, const std::u16string& text) {
  Item* item = FindItem(dialog, id);
  if (!item) return;
  const int a = std::min(item->sel_start, item->sel_end);
  const int b = std::max(item->sel_start, item->sel_end);
  std::u16string insert = text;
  if (item->limit > 0) {
    const int room = item->limit - (static_cast<int>(item->text.size()) - (b - a));
    if (room <= 0)
      insert.clear();
    else if (static_cast<int>(insert.size()) > room)
      insert.resize(room);
  }
  item->text.replace(a, b - a, insert);
  item->sel_start = item->sel_end = a + static_cast<int>(insert.size());
}

bool EditDeleteBack(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  if (!item) return false;
  int a = std::min(item->sel_start, item->sel_end);
  const int b = std::max(item->sel_start, item->sel_end);
  if (a == b) {
    if (a == 0) return false;
    --a;
  }
  item->text.erase(a, b - a);
  item->sel_start = item->sel_end = a;
  item->select_on_click = false;
  return true;
}

bool IsEditNumericMode(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item && item->numeric;
}

void SetEditBounds(Hwnd dialog, int id, const std::u16string& low, const std::u16string& high) {
  if (Item* item = FindItem(dialog, id)) {
    item->low = low;
    item->high = high;
  }
}

// --- Check box ---------------------------------------------------------------

void SetCheck(Hwnd dialog, int id, bool checked) {
  if (Item* item = FindItem(dialog, id)) item->checked = checked;
}

bool IsChecked(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item && item->checked;
}

// --- List box ----------------------------------------------------------------

int ListBoxAdd(Hwnd dialog, int id, const std::u16string& text) {
  Item* item = FindItem(dialog, id);
  if (!item) return -1;
  item->entries.push_back(text);
  return static_cast<int>(item->entries.size()) - 1;
}

void ListBoxClear(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  if (!item) return;
  item->entries.clear();
  item->selected = -1;
  item->top = 0;
}

int ListBoxCount(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item ? static_cast<int>(item->entries.size()) : 0;
}

std::u16string ListBoxText(Hwnd dialog, int id, int index) {
  Item* item = FindItem(dialog, id);
  if (!item || index < 0 || index >= static_cast<int>(item->entries.size())) return {};
  return item->entries[index];
}

bool ListBoxSetSelection(Hwnd dialog, int id, int index) {
  Item* item = FindItem(dialog, id);
  if (!item) return false;
  if (index < 0 || index >= static_cast<int>(item->entries.size())) {
    item->selected = -1;
    return false;
  }
  item->selected = index;
  return true;
}

int ListBoxGetSelection(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item ? item->selected : -1;
}

// --- Up-down -----------------------------------------------------------------

void UpDownSetRange(Hwnd dialog, int id, int minimum, int maximum) {
  Item* item = FindItem(dialog, id);
  if (!item) return;
  item->minimum = minimum;
  item->maximum = maximum;
  item->range_set = true;
  item->pos = std::clamp(item->pos, std::min(minimum, maximum), std::max(minimum, maximum));
}

void UpDownGetRange(Hwnd dialog, int id, int* minimum, int* maximum) {
  Item* item = FindItem(dialog, id);
  if (minimum) *minimum = item ? item->minimum : 0;
  if (maximum) *maximum = item ? item->maximum : 0;
}

void UpDownSetPos(Hwnd dialog, int id, int pos) {
  Item* item = FindItem(dialog, id);
  if (!item) return;
  item->pos = std::clamp(pos, std::min(item->minimum, item->maximum),
                         std::max(item->minimum, item->maximum));
  Item* buddy = item->buddy ? FindItem(dialog, item->buddy) : nullptr;
  if (buddy && buddy->kind == ItemKind::kEdit && (item->style & item_style::kUpDownSetBuddyInt))
    SetItemText(dialog, item->buddy, ToDecimal(item->pos));
  if (buddy && buddy->kind == ItemKind::kListBox)
    ListBoxSetSelection(dialog, item->buddy, item->pos);
}

int UpDownGetPos(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item ? item->pos : 0;
}

void UpDownSetBuddy(Hwnd dialog, int id, int buddy_id) {
  if (Item* item = FindItem(dialog, id)) item->buddy = buddy_id;
}

int UpDownGetBuddy(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item ? item->buddy : 0;
}

// --- List view ---------------------------------------------------------------

namespace {

Item* FindListView(Hwnd dialog, int id) {
  Item* item = FindItem(dialog, id);
  return item && item->kind == ItemKind::kListView ? item : nullptr;
}

bool ValidRow(const Item* item, int row) {
  return item && row >= 0 && row < ListRowCount(*item);
}

// A row of its own: an ordinary list's row (owner-data rows have none).
bool OwnRow(const Item* item, int row) {
  return ValidRow(item, row) && !IsOwnerData(*item);
}

int BodyHeight(const Item& item) {
  return std::max(RectHeight(item.rect) - ListViewHeaderHeight(item) - ListViewFullTextHeight(item),
                  0);
}

int VisibleRows(const Item& item) {
  return std::max(BodyHeight(item) / ListViewRowHeight(), 1);
}

void ClampTop(Item& item) {
  const int rows = ListRowCount(item);
  const int max_top = std::max(rows - VisibleRows(item), 0);
  item.top_row = std::clamp(item.top_row, 0, max_top);
}

}  // namespace

namespace ui_internal {

int ListViewHeaderHeight(const Item& item) {
  const bool header = !(item.style & item_style::kListViewNoHeader) && !item.columns.empty();
  return header ? ListViewRowHeight() : 0;
}

int ListViewRowAt(const Item& item, const Rect& r, int y) {
  const int body_top = r.top + ListViewHeaderHeight(item);
  if (y < body_top || y >= r.bottom) return -1;
  const int row = item.top_row + (y - body_top) / ListViewRowHeight();
  return row < ListRowCount(item) ? row : -1;
}

// The first column from which the rest fit the list's width (the last
// column when none does): sideways scrolling stops there.
int ListViewMaxFirstColumn(const Item& item) {
  const int n = static_cast<int>(item.columns.size());
  int width = 0;
  for (int c = n - 1; c >= 0; --c) {
    width += item.columns[c].width;
    if (width > RectWidth(item.rect)) return std::min(c + 1, n - 1);
  }
  return 0;
}

int ListViewScrollX(const Item& item) {
  int x = 0;
  const int first = std::min(item.first_column, static_cast<int>(item.columns.size()));
  for (int c = 0; c < first; ++c) x += item.columns[c].width;
  return x;
}

}  // namespace ui_internal

int ScaledPixels(int px) {
  return Scaled(px);
}

int ListViewRowHeight() {
  return Scaled(kListViewRowHeight);
}

int ScreenDpi(int width, int height) {
  // 176 × 220 is the handset's screen; a larger one scales by the side that
  // grew least, so that a dialog's template still fits.
  const int by_width = 96 * width / 176, by_height = 96 * height / 220;
  return std::max(96, std::min(by_width, by_height));
}

void ListViewSetFirstColumn(Hwnd dialog, int id, int column) {
  Item* item = FindListView(dialog, id);
  if (item) item->first_column = std::clamp(column, 0, ListViewMaxFirstColumn(*item));
}

int ListViewFirstColumn(Hwnd dialog, int id) {
  Item* item = FindListView(dialog, id);
  return item ? item->first_column : 0;
}

void ListViewSetFullTextLine(Hwnd dialog, int id, bool on) {
  if (Item* item = FindListView(dialog, id)) item->full_text_line = on;
}

std::u16string ListViewFullText(Hwnd dialog, int id) {
  Item* item = FindListView(dialog, id);
  if (!item || ListViewFullTextLines(*item).empty()) return {};
  const int row = ListViewNextSelected(dialog, id, 0);
  return ListViewGetText(dialog, id, row, 0);
}

void ListViewSetRowColor(Hwnd dialog, int id, int row, Color color) {
  Item* item = FindListView(dialog, id);
  if (OwnRow(item, row)) item->rows[row].color = color;
}

Color ListViewGetRowColor(Hwnd dialog, int id, int row) {
  Item* item = FindListView(dialog, id);
  return OwnRow(item, row) ? item->rows[row].color : kNoRowColor;
}

Color ContrastTextColor(Color background) {
  // Perceived lightness (ITU-R BT.601 weights) against the middle.
  const int light =
      299 * ColorRed(background) + 587 * ColorGreen(background) + 114 * ColorBlue(background);
  return light >= 128 * 1000 ? kBlack : kWhite;
}

int ListViewInsertColumn(Hwnd dialog, int id, int index, int width, int align,
                         const std::u16string& header) {
  Item* item = FindListView(dialog, id);
  if (!item) return -1;
  index = std::clamp(index, 0, static_cast<int>(item->columns.size()));
  item->columns.insert(item->columns.begin() + index, {width, align, header});
  for (ListViewRow& row : item->rows)
    if (index < static_cast<int>(row.texts.size())) row.texts.insert(index, std::u16string());
  return index;
}

int ListViewColumnCount(Hwnd dialog, int id) {
  Item* item = FindListView(dialog, id);
  return item ? static_cast<int>(item->columns.size()) : 0;
}

void ListViewSetColumnWidth(Hwnd dialog, int id, int column, int width) {
  Item* item = FindListView(dialog, id);
  if (item && column >= 0 && column < static_cast<int>(item->columns.size()))
    item->columns[column].width = width;
}

int ListViewGetColumnWidth(Hwnd dialog, int id, int column) {
  Item* item = FindListView(dialog, id);
  if (!item || column < 0 || column >= static_cast<int>(item->columns.size())) return 0;
  return item->columns[column].width;
}

void ListViewSetFullRowSelect(Hwnd dialog, int id, bool on) {
  if (Item* item = FindListView(dialog, id)) item->full_row = on;
}

void ListViewSetBackground(Hwnd dialog, int id, bool transparent, Color color) {
  Item* item = FindListView(dialog, id);
  if (!item) return;
  item->transparent = transparent;
  item->background = color;
}

void ListViewSetImageList(Hwnd dialog, int id, const Image* strip, int cell, bool has_background,
                          Color background) {
  Item* item = FindListView(dialog, id);
  if (!item) return;
  item->strip = strip;
  item->cell = cell > 0 ? cell : 16;
  item->has_image_background = has_background;
  item->image_background = background;
}

int ListViewInsertRow(Hwnd dialog, int id, int index, const std::u16string& text, int image,
                      intptr_t data) {
  Item* item = FindListView(dialog, id);
  if (!item || IsOwnerData(*item)) return -1;
  index = std::clamp(index, 0, static_cast<int>(item->rows.size()));
  ListViewRow row;
  row.texts.push_back(text);
  row.image = image;
  row.data = data;
  item->rows.insert(item->rows.begin() + index, std::move(row));
  if (item->focused_row >= index) ++item->focused_row;
  return index;
}

bool ListViewDeleteRow(Hwnd dialog, int id, int row) {
  Item* item = FindListView(dialog, id);
  if (!OwnRow(item, row)) return false;
  item->rows.erase(item->rows.begin() + row);
  if (item->focused_row == row)
    item->focused_row = -1;
  else if (item->focused_row > row)
    --item->focused_row;
  ClampTop(*item);
  return true;
}

void ListViewDeleteAllRows(Hwnd dialog, int id) {
  Item* item = FindListView(dialog, id);
  if (!item) return;
  item->rows.clear();
  item->owner_rows = 0;
  item->owner_selected = -1;
  item->focused_row = -1;
  item->top_row = 0;
}

int ListViewRowCount(Hwnd dialog, int id) {
  Item* item = FindListView(dialog, id);
  return item ? ListRowCount(*item) : 0;
}

void ListViewSetRowCountHint(Hwnd dialog, int id, int count) {
  Item* item = FindListView(dialog, id);
  if (item && count > 0 && !IsOwnerData(*item)) item->rows.reserve(count);
}

void ListViewSetText(Hwnd dialog, int id, int row, int column, const std::u16string& text) {
  Item* item = FindListView(dialog, id);
  if (!OwnRow(item, row) || column < 0) return;
  auto& texts = item->rows[row].texts;
  if (column >= static_cast<int>(texts.size())) texts.resize(column + 1);
  texts[column] = text;
}

std::u16string ListViewGetText(Hwnd dialog, int id, int row, int column) {
  Item* item = FindListView(dialog, id);
  if (!ValidRow(item, row) || column < 0) return {};
  if (IsOwnerData(*item)) {
    return column < static_cast<int>(item->columns.size()) ? item->owner_text(row, column)
                                                           : std::u16string();
  }
  auto& texts = item->rows[row].texts;
  return column < static_cast<int>(texts.size()) ? texts[column] : std::u16string();
}

bool ListViewSetTextIfChanged(Hwnd dialog, int id, int row, int column, std::u16string_view text) {
  Item* item = FindListView(dialog, id);
  if (!OwnRow(item, row) || column < 0) return false;
  auto& texts = item->rows[row].texts;
  if (column >= static_cast<int>(texts.size())) {
    if (text.empty()) return false;
    texts.resize(column + 1);
  }
  if (texts[column] == text) return false;
  texts[column].assign(text);
  return true;
}

void ListViewSetImage(Hwnd dialog, int id, int row, int image) {
  Item* item = FindListView(dialog, id);
  if (OwnRow(item, row)) item->rows[row].image = image;
}

int ListViewGetImage(Hwnd dialog, int id, int row) {
  Item* item = FindListView(dialog, id);
  return OwnRow(item, row) ? item->rows[row].image : -1;
}

void ListViewSetData(Hwnd dialog, int id, int row, intptr_t data) {
  Item* item = FindListView(dialog, id);
  if (OwnRow(item, row)) item->rows[row].data = data;
}

intptr_t ListViewGetData(Hwnd dialog, int id, int row) {
  Item* item = FindListView(dialog, id);
  return OwnRow(item, row) ? item->rows[row].data : 0;
}

void ListViewSelect(Hwnd dialog, int id, int row) {
  Item* item = FindListView(dialog, id);
  if (!item) return;
  if (IsOwnerData(*item)) {
    item->owner_selected = ValidRow(item, row) ? row : -1;
    if (ValidRow(item, row)) item->focused_row = row;
    return;
  }
  for (ListViewRow& r : item->rows) r.selected = false;
  if (!ValidRow(item, row)) return;
  item->rows[row].selected = true;
  item->focused_row = row;
}

bool ListViewIsSelected(Hwnd dialog, int id, int row) {
  Item* item = FindListView(dialog, id);
  return ValidRow(item, row) && ListRowSelected(*item, row);
}

int ListViewNextSelected(Hwnd dialog, int id, int from) {
  Item* item = FindListView(dialog, id);
  if (!item) return -1;
  if (IsOwnerData(*item))
    return item->owner_selected >= std::max(from, 0) ? item->owner_selected : -1;
  for (int r = std::max(from, 0); r < static_cast<int>(item->rows.size()); ++r)
    if (item->rows[r].selected) return r;
  return -1;
}

int ListViewFocusedRow(Hwnd dialog, int id) {
  Item* item = FindListView(dialog, id);
  return item ? item->focused_row : -1;
}

void ListViewEnsureVisible(Hwnd dialog, int id, int row) {
  Item* item = FindListView(dialog, id);
  if (!ValidRow(item, row)) return;
  const int visible = VisibleRows(*item);
  if (row < item->top_row)
    item->top_row = row;
  else if (row >= item->top_row + visible)
    item->top_row = row - visible + 1;
  ClampTop(*item);
}

void ListViewScroll(Hwnd dialog, int id, int dy) {
  Item* item = FindListView(dialog, id);
  if (!item) return;
  // Whole rows, rounding away from zero as a partial row still scrolls one.
  const int h = ListViewRowHeight();
  const int rows = dy >= 0 ? (dy + h - 1) / h : -((-dy + h - 1) / h);
  item->top_row += rows;
  ClampTop(*item);
}

int ListViewTopRow(Hwnd dialog, int id) {
  Item* item = FindListView(dialog, id);
  return item ? item->top_row : 0;
}

int ListViewVisibleRows(Hwnd dialog, int id) {
  Item* item = FindListView(dialog, id);
  return item ? VisibleRows(*item) : 0;
}

void ListViewSetOwnerData(Hwnd dialog, int id, ListViewTextFunction text) {
  Item* item = FindListView(dialog, id);
  if (!item) return;
  ListViewDeleteAllRows(dialog, id);
  item->owner_text = std::move(text);
}

void ListViewSetItemCount(Hwnd dialog, int id, int count) {
  Item* item = FindListView(dialog, id);
  if (!item || !IsOwnerData(*item)) return;
  item->owner_rows = std::max(count, 0);
  if (item->owner_selected >= item->owner_rows) item->owner_selected = -1;
  if (item->focused_row >= item->owner_rows) item->focused_row = -1;
  ClampTop(*item);
}
