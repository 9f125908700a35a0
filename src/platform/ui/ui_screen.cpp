// The screen's state for presenters and tests, and painting the whole screen
// into one Canvas.
#include <algorithm>

#include "platform/gfx/font.h"
#include "platform/ui/screen.h"
#include "platform/ui/soft_key_menus.h"
#include "platform/ui/theme.h"
#include "platform/ui/ui_internal.h"

using namespace ui_internal;

namespace {

std::u16string Masked(const Item& item) {
  if (item.kind == ItemKind::kEdit && (item.style & item_style::kEditPassword))
    return std::u16string(item.text.size(), u'*');
  return item.text;
}

bool HasCancel(uint32_t flags) {
  return (flags & 0x0F) == MB_OKCANCEL;
}

// Rows of an owner-data list the screen state holds on each side of its top
// row: more than any view shows, few enough to make at every look.
constexpr int kOwnerRowsInState = 256;

// Row `r` of a list view as shown: its own, or made from the owner's texts.
ListViewRow ShownRow(const Item& item, int r) {
  if (!IsOwnerData(item)) return item.rows[r];
  ListViewRow row;
  for (int c = 0; c < static_cast<int>(item.columns.size()); ++c)
    row.texts.push_back(item.owner_text(r, c));
  row.selected = r == item.owner_selected;
  return row;
}

ItemState MakeItemState(const Window& w, const Item& item) {
  ItemState st;
  st.id = item.id;
  st.kind = item.kind;
  st.spinner = item.kind == ItemKind::kListBox && (item.style & item_style::kListBoxSpinner);
  st.text = Masked(item);
  st.visible = item.visible;
  st.enabled = item.enabled;
  st.focused = w.focus_item != 0 && w.focus_item == item.id;
  st.rect = {item.rect.left + w.rect.left, item.rect.top + w.rect.top,
             item.rect.right + w.rect.left, item.rect.bottom + w.rect.top};
  st.purpose = item.purpose;
  st.low = item.low;
  st.high = item.high;
  st.selection_start = item.sel_start;
  st.selection_end = item.sel_end;
  st.limit = item.limit;
  st.masked = item.style & item_style::kEditPassword;
  st.digits_only = item.style & item_style::kEditDigits;
  st.numeric_mode = item.numeric;
  st.entries = item.entries;
  st.selected = item.selected;
  st.checked = item.checked;
  st.position = item.pos;
  st.buddy = item.buddy;
  for (const ListViewColumn& c : item.columns) {
    st.columns.push_back(c.width);
    st.headers.push_back(c.header);
  }
  st.row_count = ListRowCount(item);
  int end = st.row_count;
  if (IsOwnerData(item)) {
    st.first_row = std::max(item.top_row - kOwnerRowsInState, 0);
    end = std::min(end, item.top_row + kOwnerRowsInState);
  }
  for (int r = st.first_row; r < end; ++r) {
    ListViewRow row = ShownRow(item, r);
    ListViewRowState rs;
    rs.image = row.image;
    rs.color = row.color;
    rs.texts = row.texts.ToVector();
    rs.texts.resize(std::max(item.columns.size(), rs.texts.size()));
    rs.data = row.data;
    rs.selected = row.selected;
    rs.focused = r == item.focused_row;
    st.rows.push_back(std::move(rs));
  }
  st.top_row = item.top_row;
  st.first_column = item.first_column;
  st.full_text_line = item.full_text_line;
  if (!ListViewFullTextLines(item).empty()) {
    for (const ListViewRowState& row : st.rows)
      if (row.selected && !row.texts.empty()) st.full_text = row.texts[0];
  }
  st.wraps = item.kind == ItemKind::kStatic && (item.style & item_style::kStaticWrap);
  st.first_line = st.wraps ? std::clamp(item.top, 0, WrappedStaticMaxTop(item)) : 0;
  return st;
}

// The hint bar's line for the keys other than the soft keys.
std::u16string KeyHintText(const KeyHints& hints) {
  std::u16string text;
  auto add = [&text](std::u16string_view part) {
    if (part.empty()) return;
    if (!text.empty()) text += u"  ";
    text += part;
  };
  if (!hints.enter.empty()) add(u"Enter " + std::u16string(hints.enter));
  if (!hints.escape.empty()) add(u"Esc " + std::u16string(hints.escape));
  add(hints.others);
  return text;
}

// What the keys do on the top window: its own hints, where a focused check
// box takes Enter itself.
std::u16string WindowKeyHints(const Window& w) {
  KeyHints hints = w.hints;
  const Item* focused = w.focus_item && w.dialog ? FindItem(w.id, w.focus_item) : nullptr;
  if (focused && focused->kind == ItemKind::kCheckBox && focused->visible && focused->enabled)
    hints.enter = GetUiTheme().toggle;
  // Up and down scroll a long text that does not fit.
  if (hints.others.empty() && w.dialog) {
    for (const Item& item : w.dialog->items)
      if (item.visible && item.kind == ItemKind::kStatic &&
          (item.style & item_style::kStaticWrap) && WrappedStaticMaxTop(item) > 0)
        hints.others = u"\u2191\u2193";
  }
  return KeyHintText(hints);
}

}  // namespace

ScreenFrame GetScreenFrame() {
  State& s = S();
  ScreenFrame st;
  st.window = GetTopWindow();
  Window* w = FindWindow(st.window);
  st.wait_cursor = IsWaitCursorShown();
  st.message_boxes = GetMessageBoxes();
  if (w) {
    st.caption = w->caption;
    st.dialog = GetDialogTemplateId(st.window);
    st.key_hints = WindowKeyHints(*w);
    if (const SoftKeyMenu* menu = FindMenu(w->menu_id)) {
      st.soft_left = std::u16string(menu->left.text);
      st.soft_right = std::u16string(menu->right.text);
      if (s.popup_open && s.popup_window == st.window) {
        st.key_hints = KeyHintText({GetUiTheme().choose, GetUiTheme().close, u"\u2191\u2193"});
        st.menu_open = true;
        st.menu_selected = s.popup_selected;
        const PopupLayout layout = LayoutPopup(*menu);
        for (size_t i = 0; i < menu->popup.size(); ++i)
          st.menu.push_back(
              {menu->popup[i].command, std::u16string(menu->popup[i].text), layout.entries[i]});
      }
    }
  }
  if (!st.message_boxes.empty()) {
    const UiTheme& theme = GetUiTheme();
    st.soft_left = theme.ok;
    st.soft_right = HasCancel(st.message_boxes.back().flags) ? theme.cancel : u"";
    st.key_hints = KeyHintText({theme.ok, st.soft_right.empty() ? theme.ok : theme.cancel, {}});
  }
  return st;
}

ScreenState GetScreenState() {
  ScreenState st;
  static_cast<ScreenFrame&>(st) = GetScreenFrame();
  Window* w = FindWindow(st.window);
  if (!w) return st;
  if (w->dialog)
    for (const Item& item : w->dialog->items)
      if (item.kind != ItemKind::kUpDown) st.items.push_back(MakeItemState(*w, item));
  if (w->custom_paint && w->picture.width > 0) {
    st.picture = w->picture;
    const Rect area = WindowArea(*w);
    st.picture_rect = {area.left, area.top, area.left + w->picture.width,
                       area.top + w->picture.height};
  }
  return st;
}

const char* ItemKindName(const ItemState& item) {
  switch (item.kind) {
    case ItemKind::kStatic:
      return "static";
    case ItemKind::kEdit:
      return "edit";
    case ItemKind::kListView:
      return "listview";
    case ItemKind::kListBox:
      return item.spinner ? "spinner" : "listbox";
    case ItemKind::kUpDown:
      return "updown";
    case ItemKind::kCheckBox:
      return "checkbox";
  }
  return "static";
}

// --- Painting ------------------------------------------------------------------

namespace {

constexpr Color kCaptionBack = 0x1E3A6E;
constexpr Color kBarBack = 0x2B2B2B;
constexpr Color kHighlight = 0x2F6FD0;
constexpr Color kHighlightDim = 0xC8D4E6;
constexpr Color kBorder = 0x8C8C8C;
constexpr Color kDisabledText = 0x9A9A9A;
constexpr Color kHeaderBack = 0xE4E4E4;

int Dpi() {
  return GetUiConfig().dpi > 0 ? GetUiConfig().dpi : 96;
}
const Font* BoldFont() {
  return MainFont(Dpi());
}
const Font* NormalFont() {
  return OpenFont(MainFontHeight(Dpi()), kWeightNormal);
}
const Font* ItemFont(const Item& item) {
  return item.font ? item.font : NormalFont();
}

void Text(Canvas& c, const Rect& r, std::u16string_view text, Color color, uint32_t flags,
          const Font* font) {
  SetFont(c, font);
  SetTextColor(c, color);
  SetTextBackground(c, kWhite, false);
  DrawTextInRect(c, r, text, flags);
}

void Frame(Canvas& c, const Rect& r, Color color) {
  FillRect(c, {r.left, r.top, r.right, r.top + 1}, color);
  FillRect(c, {r.left, r.bottom - 1, r.right, r.bottom}, color);
  FillRect(c, {r.left, r.top, r.left + 1, r.bottom}, color);
  FillRect(c, {r.right - 1, r.top, r.right, r.bottom}, color);
}

Rect Offset(const Rect& r, int dx, int dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

Rect Inset(const Rect& r, int d) {
  return {r.left + d, r.top + d, r.right - d, r.bottom - d};
}

// A small filled triangle pointing left (dir -1) or right (dir 1), or up (-2)
// or down (2), centred at (cx, cy).
void Arrow(Canvas& c, int cx, int cy, int dir, Color color) {
  for (int i = 0; i < 4; ++i) {
    const int len = 2 * i + 1;
    if (dir == 1 || dir == -1) {
      const int x = dir == 1 ? cx + 2 - i : cx - 2 + i;
      FillRect(c, {x, cy - i, x + 1, cy - i + len}, color);
    } else {
      const int y = dir == 2 ? cy + 2 - i : cy - 2 + i;
      FillRect(c, {cx - i, y, cx - i + len, y + 1}, color);
    }
  }
}

std::vector<std::u16string> WrapText(const Font* font, const std::u16string& text, int width);

// The lines of a wrapping label in `r`; when they do not all fit, wrapped
// again clear of the scroll arrows at the right edge.
std::vector<std::u16string> WrapForRoom(const Item& item, const Rect& r) {
  const Font* font = ItemFont(item);
  const int line = std::max(GetFontMetrics(font).height, 1);
  const int room = std::max(RectHeight(r) / line, 1);
  std::vector<std::u16string> lines = WrapText(font, item.text, std::max(RectWidth(r), 1));
  if (static_cast<int>(lines.size()) > room)
    lines = WrapText(font, item.text, std::max(RectWidth(r) - 10, 1));
  return lines;
}

// A wrapping label: the lines from its first shown line that fit its height,
// with a small arrow at the right edge where more lines lie above or below.
void PaintWrappedStatic(Canvas& c, const Item& item, const Rect& r, uint32_t flags) {
  const Font* font = ItemFont(item);
  const int line = std::max(GetFontMetrics(font).height, 1);
  const int room = std::max(RectHeight(r) / line, 1);
  const std::vector<std::u16string> lines = WrapForRoom(item, r);
  const int count = static_cast<int>(lines.size());
  const int first = std::clamp(item.top, 0, std::max(count - room, 0));
  const Color color = item.enabled ? kBlack : kDisabledText;
  for (int i = first; i < count && i < first + room; ++i) {
    const int top = r.top + (i - first) * line;
    Text(c, {r.left, top, r.right, top + line}, lines[i], color, flags, font);
  }
  if (first > 0) Arrow(c, r.right - 4, r.top + 3, -2, kHighlight);
  if (first + room < count) Arrow(c, r.right - 4, r.top + room * line - 4, 2, kHighlight);
}

void PaintStatic(Canvas& c, const Item& item, const Rect& r) {
  if (item.style & item_style::kStaticIcon) {
    if (item.image) {
      Canvas& cc = c;
      const Image& img = *item.image;
      BlitMasked(cc, r.left, r.top, img, 0, 0, img.width, img.height, kMaskGreen);
    }
    return;
  }
  uint32_t flags = 0;  // cut at the edge like the handset's labels
  if (item.style & item_style::kStaticCenter) flags |= kTextCenter;
  if (item.style & item_style::kStaticRight) flags |= kTextRight;
  if (item.style & item_style::kBorder) Frame(c, r, kBorder);
  const Rect inner = Inset(r, item.style & item_style::kBorder ? 2 : 0);
  if (item.style & item_style::kStaticWrap) {
    PaintWrappedStatic(c, item, inner, flags);
    return;
  }
  Text(c, inner, item.text, item.enabled ? kBlack : kDisabledText, flags, ItemFont(item));
}

void PaintEdit(Canvas& c, Item& item, const Rect& r, bool focused) {
  const Font* font = ItemFont(item);
  FillRect(c, r, kWhite);
  Frame(c, r, focused ? kHighlight : kBorder);
  if (focused) Frame(c, Inset(r, 1), kHighlight);
  const Rect inner = {r.left + 3, r.top + 2, r.right - 3, r.bottom - 2};
  const std::u16string shown = Masked(item);
  const int n = static_cast<int>(shown.size());
  const int a = std::clamp(std::min(item.sel_start, item.sel_end), 0, n);
  const int b = std::clamp(std::max(item.sel_start, item.sel_end), 0, n);
  const int caret = std::clamp(item.sel_end, 0, n);
  const std::u16string_view view(shown);
  // Keep the caret in view by scrolling the text horizontally.
  const int caret_x = TextWidth(font, view.substr(0, caret));
  const int width = std::max(RectWidth(inner), 1);
  if (caret_x - item.scroll_px > width - 1) item.scroll_px = caret_x - width + 1;
  if (caret_x < item.scroll_px) item.scroll_px = caret_x;
  const int total = TextWidth(font, view);
  if (!(item.style & item_style::kEditAutoHScroll) && total <= width) item.scroll_px = 0;
  const int line_h = GetFontMetrics(font).height;
  const int y = r.top + (RectHeight(r) - line_h) / 2;  // centred; a low field cuts both ends
  int x0 = inner.left - item.scroll_px;
  // Right-aligned text leaves the caret's column free after its last character.
  if ((item.style & item_style::kEditRight) && total < width) x0 = inner.right - 1 - total;
  SetClip(c, inner.left, inner.top, inner.right, inner.bottom);
  const Color color = item.enabled ? kBlack : kDisabledText;
  const int xa = x0 + TextWidth(font, view.substr(0, a));
  const int xb = x0 + TextWidth(font, view.substr(0, b));
  if (a != b && focused) FillRect(c, {xa, y, xb, y + line_h}, kHighlight);
  SetFont(c, font);
  SetTextBackground(c, kWhite, false);
  SetTextColor(c, color);
  DrawText(c, x0, y, total + 1, line_h, view.substr(0, a));
  SetTextColor(c, a != b && focused ? kWhite : color);
  DrawText(c, xa, y, xb - xa + 1, line_h, view.substr(a, b - a));
  SetTextColor(c, color);
  DrawText(c, xb, y, total + 1, line_h, view.substr(b));
  if (focused) {
    const int cx = x0 + caret_x;
    FillRect(c, {cx, y, cx + 1, y + line_h}, kBlack);
  }
  RemoveClip(c);
}

void PaintCheckBox(Canvas& c, const Item& item, const Rect& r, bool focused) {
  const int box = Scaled(11);
  const int y = r.top + std::max((RectHeight(r) - box) / 2, 0);
  const Rect b = {r.left + 1, y, r.left + 1 + box, y + box};
  FillRect(c, b, kWhite);
  Frame(c, b, item.enabled ? kBlack : kDisabledText);
  if (item.checked) {
    const Color mark = item.enabled ? kBlack : kDisabledText;
    for (int i = 0; i < 3; ++i)
      FillRect(c, {b.left + 2 + i, y + 4 + i, b.left + 3 + i, y + 7 + i}, mark);
    for (int i = 0; i < 4; ++i)
      FillRect(c, {b.left + 5 + i, y + 5 - i, b.left + 6 + i, y + 8 - i}, mark);
  }
  const Rect label = {b.right + 4, r.top, r.right, r.bottom};
  if (focused) FillRect(c, label, kHighlightDim);
  Text(c, label, item.text, item.enabled ? kBlack : kDisabledText, kTextVCenter, ItemFont(item));
}

void PaintListBox(Canvas& c, const Item& item, const Rect& r, bool focused) {
  const Font* font = ItemFont(item);
  const Color color = item.enabled ? kBlack : kDisabledText;
  if (item.style & item_style::kListBoxSpinner) {
    FillRect(c, r, focused ? kHighlightDim : kWhite);
    Frame(c, r, focused ? kHighlight : kBorder);
    const int cy = (r.top + r.bottom) / 2;
    Arrow(c, r.left + 5, cy, -1, color);
    Arrow(c, r.right - 6, cy, 1, color);
    const std::u16string text =
        item.selected >= 0 && item.selected < static_cast<int>(item.entries.size())
            ? item.entries[item.selected]
            : std::u16string();
    Text(c, {r.left + 11, r.top, r.right - 11, r.bottom}, text, color,
         kTextCenter | kTextVCenter | kTextEllipsis, font);
    return;
  }
  FillRect(c, r, kWhite);
  Frame(c, r, focused ? kHighlight : kBorder);
  const int line = GetFontMetrics(font).height + 2;
  const Rect inner = Inset(r, 1);
  const int visible = std::max(RectHeight(inner) / line, 1);
  int top = std::clamp(item.top, 0, std::max(static_cast<int>(item.entries.size()) - visible, 0));
  if (item.selected >= 0) {
    if (item.selected < top) top = item.selected;
    if (item.selected >= top + visible) top = item.selected - visible + 1;
  }
  SetClip(c, inner.left, inner.top, inner.right, inner.bottom);
  for (int i = top; i < static_cast<int>(item.entries.size()) && i < top + visible + 1; ++i) {
    const Rect row = {inner.left, inner.top + (i - top) * line, inner.right,
                      inner.top + (i - top + 1) * line};
    const bool sel = i == item.selected;
    if (sel) FillRect(c, row, focused ? kHighlight : kHighlightDim);
    Text(c, {row.left + 3, row.top, row.right - 2, row.bottom}, item.entries[i],
         sel && focused ? kWhite : color, kTextVCenter | kTextEllipsis, font);
  }
  RemoveClip(c);
}

void PaintUpDown(Canvas& c, const Item& item, const Rect& r) {
  if (RectEmpty(r)) return;
  const Color color = item.enabled ? 0x404040 : kDisabledText;
  FillRect(c, r, kHeaderBack);
  Frame(c, r, kBorder);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  if ((item.style & item_style::kUpDownHorizontal) && RectWidth(r) < 14) {
    // Too narrow for the arrows side by side: left above right.
    Arrow(c, cx, cy - 4, -1, color);
    Arrow(c, cx, cy + 4, 1, color);
  } else if (item.style & item_style::kUpDownHorizontal) {
    Arrow(c, cx - 4, cy, -1, color);
    Arrow(c, cx + 4, cy, 1, color);
  } else {
    Arrow(c, cx, cy - 4, -2, color);
    Arrow(c, cx, cy + 4, 2, color);
  }
}

// A row's picture, enlarged by a whole factor on a screen of more than
// twice the handset's dpi; returns its width.
int PaintRowPicture(Canvas& c, const Item& item, int index, int x, int y, int row_h) {
  const int factor = std::max(1, Dpi() / 96);
  if (factor == 1) {
    DrawImageListPicture(c, x, y + (row_h - item.cell) / 2, *item.strip, index, item.cell);
    return item.cell;
  }
  const Image& strip = *item.strip;
  if (index < 0 || (index + 1) * item.cell > strip.width) return item.cell * factor;
  const int size = item.cell * factor, top = y + (row_h - size) / 2;
  for (int py = 0; py < size; ++py)
    for (int px = 0; px < size; ++px) {
      const Color color = GetPixel(strip, index * item.cell + px / factor, py / factor);
      if (color != kMaskGreen) FillRect(c, {x + px, top + py, x + px + 1, top + py + 1}, color);
    }
  return size;
}

uint32_t AlignFlags(int align) {
  return align == kAlignRight ? kTextRight : align == kAlignCenter ? kTextCenter : kTextLeft;
}

// Small arrows in the header band (or the first row's band) where columns
// lie left or right of the view.
void PaintColumnMarkers(Canvas& c, const Item& item, const Rect& r, int x_end) {
  const int band = ListViewRowHeight();
  const int cy = r.top + band / 2;
  if (item.first_column > 0) {
    FillRect(c, {r.left, r.top, r.left + 8, r.top + band}, kHeaderBack);
    Arrow(c, r.left + 3, cy, -1, kHighlight);
  }
  if (x_end > r.right) {
    FillRect(c, {r.right - 8, r.top, r.right, r.top + band}, kHeaderBack);
    Arrow(c, r.right - 4, cy, 1, kHighlight);
  }
}

// Where the selected row of a list with a full-text line lies below what
// the rows' room shows (the line came with it), the list scrolls it back in.
void KeepSelectionAboveFullText(Item& item) {
  if (!item.full_text_line || IsOwnerData(item)) return;
  const int row_h = ListViewRowHeight();
  const int body =
      RectHeight(item.rect) - ListViewHeaderHeight(item) - ListViewFullTextHeight(item);
  const int visible = std::max(body / row_h, 1);
  for (int i = 0; i < static_cast<int>(item.rows.size()); ++i) {
    if (!item.rows[i].selected) continue;
    if (i >= item.top_row + visible) item.top_row = i - visible + 1;
    return;
  }
}

// The selected row's whole text in the band under the rows, above a rule.
void PaintFullTextLine(Canvas& c, const Item& item, const Rect& r) {
  const std::vector<std::u16string> lines = ListViewFullTextLines(item);
  if (lines.empty()) return;
  const Font* font = NormalFont();
  const int line = GetFontMetrics(font).height;
  const int top = r.bottom - ListViewFullTextHeight(item);
  FillRect(c, {r.left, top, r.right, r.bottom}, kWhite);
  FillRect(c, {r.left, top, r.right, top + 1}, kBorder);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int y = top + 2 + static_cast<int>(i) * line;
    Text(c, {r.left + 2, y, r.right - 2, y + line}, lines[i], kBlack, kTextEllipsis, font);
  }
}

// A row's background: its own colour, or the selection's. A coloured row
// keeps its colour when selected, framed in the selection's colour.
Color PaintRowBackground(Canvas& c, const ListViewRow& row, const Rect& band, bool sel,
                         bool focused) {
  const Color mark = focused ? kHighlight : kHighlightDim;
  if (row.color == kNoRowColor) {
    if (sel) FillRect(c, band, mark);
    return sel && focused ? kWhite : kBlack;
  }
  FillRect(c, band, row.color);
  const Color text = ContrastTextColor(row.color);
  if (sel) {
    Frame(c, band, mark);
    Frame(c, Inset(band, 1), mark);
    Frame(c, Inset(band, 2), text);
  }
  return text;
}

void PaintListView(Canvas& c, Item& item, const Rect& r, bool focused) {
  const Font* font = item.font ? item.font : BoldFont();
  const int row_h = ListViewRowHeight();
  if (!item.transparent) FillRect(c, r, item.background);
  KeepSelectionAboveFullText(item);
  int y = r.top;
  const int x0 = r.left - ListViewScrollX(item);  // the sideways scroll
  int x_end = x0;
  for (const ListViewColumn& col : item.columns) x_end += col.width;
  const int header = ListViewHeaderHeight(item);
  const int rows_bottom = r.bottom - ListViewFullTextHeight(item);
  SetClip(c, r.left, r.top, r.right, rows_bottom);
  if (header) {
    FillRect(c, {r.left, y, r.right, y + header}, kHeaderBack);
    int x = x0;
    for (const ListViewColumn& col : item.columns) {
      Text(c, {x + 2, y, x + col.width - 3, y + header}, col.header, kBlack,
           AlignFlags(col.align) | kTextVCenter | kTextEllipsis, NormalFont());
      FillRect(c, {x + col.width - 1, y + 2, x + col.width, y + header - 2}, kBorder);
      x += col.width;
    }
    y += header;
  }
  const int rows = ListRowCount(item);
  const int body = rows_bottom - y;
  const int visible = std::max(body / row_h, 1);
  ListViewRow owned;
  for (int i = item.top_row; i < rows && y < rows_bottom; ++i, y += row_h) {
    if (IsOwnerData(item)) owned = ShownRow(item, i);
    const ListViewRow& row = IsOwnerData(item) ? owned : item.rows[i];
    const bool sel = row.selected && (focused || (item.style & item_style::kListViewShowSelAlways));
    const int right = item.full_row || row.color != kNoRowColor
                          ? std::max(x_end, r.right)
                          : x0 + (item.columns.empty() ? 0 : item.columns[0].width);
    const Color text_color =
        PaintRowBackground(c, row, {r.left, y, std::min(right, r.right), y + row_h}, sel, focused);
    int x = x0;
    for (int col = 0; col < static_cast<int>(item.columns.size()); ++col) {
      const ListViewColumn& column = item.columns[col];
      int tx = x + 2;
      if (col == 0 && item.strip && row.image >= 0) {
        const int size = PaintRowPicture(c, item, row.image, x + 2, y, row_h);
        tx = x + 2 + size + 2;
      }
      const std::u16string_view text =
          col < static_cast<int>(row.texts.size()) ? std::u16string_view(row.texts[col]) : u"";
      SetClip(c, std::max(x, r.left), r.top, std::min(x + column.width, r.right), rows_bottom);
      // Narrow columns (the fast-key labels) are cut, wide ones end in "...".
      const uint32_t cut = column.width > 40 ? kTextEllipsis : 0;
      Text(c, {tx, y, x + column.width - 1, y + row_h}, text, text_color,
           AlignFlags(column.align) | kTextVCenter | cut, font);
      x += column.width;
    }
    SetClip(c, r.left, r.top, r.right, rows_bottom);
    if (i == item.focused_row && focused && !sel)
      Frame(c, {r.left, y, r.right, y + row_h}, kHighlight);
  }
  if (item.first_column > 0 || x_end > r.right) PaintColumnMarkers(c, item, r, x_end);
  RemoveClip(c);
  // A thin scroll bar when the rows do not all fit.
  if (rows > visible && body > 0) {
    const int bar_top = rows_bottom - body;
    const int thumb = std::max(body * visible / rows, 6);
    const int pos = bar_top + (body - thumb) * item.top_row / std::max(rows - visible, 1);
    FillRect(c, {r.right - 3, bar_top, r.right, rows_bottom}, kHeaderBack);
    FillRect(c, {r.right - 3, pos, r.right, pos + thumb}, 0x7A7A7A);
  }
  SetClip(c, r.left, r.top, r.right, r.bottom);
  PaintFullTextLine(c, item, r);
  RemoveClip(c);
}

// A spinner list draws its own arrows; the up-down paired with it stays unseen.
bool PairedWithSpinnerList(Hwnd window, const Item& item) {
  const Item* buddy = item.buddy ? FindItem(window, item.buddy) : nullptr;
  return buddy && buddy->kind == ItemKind::kListBox && (buddy->style & item_style::kListBoxSpinner);
}

void PaintItem(Canvas& c, Hwnd window, Item& item, const Rect& r, bool focused) {
  switch (item.kind) {
    case ItemKind::kStatic:
      PaintStatic(c, item, r);
      break;
    case ItemKind::kEdit:
      PaintEdit(c, item, r, focused);
      break;
    case ItemKind::kCheckBox:
      PaintCheckBox(c, item, r, focused);
      break;
    case ItemKind::kListBox:
      PaintListBox(c, item, r, focused);
      break;
    case ItemKind::kUpDown:
      if (!PairedWithSpinnerList(window, item)) PaintUpDown(c, item, r);
      break;
    case ItemKind::kListView:
      PaintListView(c, item, r, focused);
      break;
  }
}

void PaintWindow(Canvas& c, Window& w, bool top) {
  const Rect area = WindowArea(w);
  FillRect(c, area, kWhite);
  if (!w.full_screen && w.dialog) Frame(c, area, kBorder);
  if (w.custom_paint && w.picture.width > 0) {
    DrawImage(c, area.left, area.top, w.picture);
    return;
  }
  if (!w.dialog) return;
  for (Item& item : w.dialog->items) {
    if (!item.visible) continue;
    const Rect r = IntersectRect(Offset(item.rect, area.left, area.top), area);
    if (RectEmpty(r)) continue;
    if (!item.redraw && item.frozen_valid && item.frozen.width == RectWidth(r) &&
        item.frozen.height == RectHeight(r)) {
      DrawImage(c, r.left, r.top, item.frozen);
      continue;
    }
    SetClip(c, r.left, r.top, r.right, r.bottom);
    PaintItem(c, w.id, item, Offset(item.rect, area.left, area.top),
              top && w.focus_item != 0 && w.focus_item == item.id);
    RemoveClip(c);
    if (!item.redraw) {
      item.frozen = CropImage(c.image, r);
      item.frozen_valid = true;
    }
  }
}

void PaintCaption(Canvas& c, const std::u16string& caption) {
  const int w = GetUiConfig().width;
  FillRect(c, {0, 0, w, CaptionHeight()}, kCaptionBack);
  Text(c, {4, 0, w - 4, CaptionHeight()}, caption, kWhite, kTextVCenter | kTextEllipsis,
       BoldFont());
}

void PaintSoftKeys(Canvas& c, const std::u16string& left, const std::u16string& right) {
  const Rect bar = SoftKeyBarRect();
  const Rect l = SoftKeyRect(0), r = SoftKeyRect(1);
  FillRect(c, bar, kBarBack);
  FillRect(c, {r.left, bar.top + 4, r.left + 1, bar.bottom - 4}, 0x5A5A5A);
  Text(c, {l.left + 4, l.top, l.right - 2, l.bottom}, left, kWhite,
       kTextVCenter | kTextCenter | kTextEllipsis, BoldFont());
  Text(c, {r.left + 2, r.top, r.right - 4, r.bottom}, right, kWhite,
       kTextVCenter | kTextCenter | kTextEllipsis, BoldFont());
}

void PaintPopup(Canvas& c, const ScreenFrame& st) {
  Window* w = FindWindow(st.window);
  const SoftKeyMenu* menu = w ? FindMenu(w->menu_id) : nullptr;
  if (!menu) return;
  const PopupLayout layout = LayoutPopup(*menu);
  const Rect box = layout.box;
  FillRect(c, Offset(box, 2, 2), 0x606060);
  FillRect(c, box, kWhite);
  Frame(c, box, kBlack);
  for (int i = 0; i < static_cast<int>(st.menu.size()) && i < int(layout.entries.size()); ++i) {
    const MenuEntryState& e = st.menu[i];
    const Rect row = layout.entries[i];
    if (!e.command) {
      FillRect(c, {box.left + 4, row.top + 2, box.right - 4, row.top + 3}, kBorder);
      continue;
    }
    const bool sel = i == st.menu_selected;
    if (sel) FillRect(c, row, kHighlight);
    Text(c, {row.left + 6, row.top, row.right - 4, row.bottom}, e.text, sel ? kWhite : kBlack,
         kTextVCenter | kTextEllipsis, NormalFont());
  }
}

// Splits text into lines that fit `width`, breaking at spaces where it can.
std::vector<std::u16string> WrapText(const Font* font, const std::u16string& text, int width) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find(u'\n', start);
    std::u16string_view para(text.data() + start,
                             (nl == std::u16string::npos ? text.size() : nl) - start);
    while (true) {
      if (TextWidth(font, para) <= width || para.empty()) {
        lines.emplace_back(para);
        break;
      }
      int fit = std::max(FitText(font, para, width), 1);
      size_t cut = para.substr(0, fit + 1).find_last_of(u' ');
      if (cut == std::u16string_view::npos || cut == 0) cut = fit;
      lines.emplace_back(para.substr(0, cut));
      para.remove_prefix(cut);
      while (!para.empty() && para.front() == u' ') para.remove_prefix(1);
    }
    if (nl == std::u16string::npos) break;
    start = nl + 1;
  }
  return lines;
}

void PaintIcon(Canvas& c, int x, int y, uint32_t flags) {
  const UiTheme& theme = GetUiTheme();
  int picture = -1;
  switch (flags & 0xF0) {
    case MB_ICONSTOP:
      picture = theme.icon_stop;
      break;
    case MB_ICONQUESTION:
      picture = theme.icon_question;
      break;
    case MB_ICONEXCLAMATION:
      picture = theme.icon_exclamation;
      break;
    case MB_ICONINFORMATION:
      picture = theme.icon_information;
      break;
  }
  if (picture >= 0 && theme.icons)
    DrawImageListPicture(c, x, y, *theme.icons, picture, theme.icon_size);
}

void PaintMessageBox(Canvas& c, const MessageBoxInfo& box) {
  const UiConfig& cfg = GetUiConfig();
  const Font* font = NormalFont();
  const int margin = 6;
  const int icon_w = (box.flags & 0xF0) ? 22 : 0;
  const int width = cfg.width - 2 * margin;
  const int text_w = width - 12 - icon_w;
  std::vector<std::u16string> lines = WrapText(font, box.text, text_w);
  const int line = GetFontMetrics(font).height;
  const int max_lines =
      std::max((cfg.height - CaptionHeight() - SoftKeyBarHeight() - 40) / std::max(line, 1), 1);
  if (static_cast<int>(lines.size()) > max_lines) lines.resize(max_lines);
  const int title_h = Scaled(18);
  const int height =
      title_h + 12 + std::max(static_cast<int>(lines.size()) * line, icon_w ? 17 : 0);
  const int top = std::max((cfg.height - height) / 2, CaptionHeight() + 2);
  const Rect r = {margin, top, margin + width, top + height};
  FillRect(c, Offset(r, 2, 2), 0x606060);
  FillRect(c, r, kWhite);
  Frame(c, r, kBlack);
  FillRect(c, {r.left + 1, r.top + 1, r.right - 1, r.top + title_h}, kCaptionBack);
  Text(c, {r.left + 5, r.top + 1, r.right - 4, r.top + title_h}, box.caption, kWhite,
       kTextVCenter | kTextEllipsis, BoldFont());
  PaintIcon(c, r.left + 6, r.top + title_h + 6, box.flags);
  int y = r.top + title_h + 6;
  for (const std::u16string& l : lines) {
    Text(c, {r.left + 6 + icon_w, y, r.right - 6, y + line}, l, kBlack, kTextEllipsis, font);
    y += line;
  }
}

void PaintWaitCursor(Canvas& c) {
  const UiConfig& cfg = GetUiConfig();
  const int x = cfg.width / 2 - 9, y = cfg.height / 2 - 11;
  const Rect r = {x, y, x + 18, y + 22};
  FillRect(c, r, kWhite);
  Frame(c, r, kBlack);
  // An hourglass: two triangles meeting in the middle.
  for (int i = 0; i < 8; ++i) {
    FillRect(c, {x + 2 + i, y + 3 + i, x + 16 - i, y + 4 + i}, i < 3 ? 0xB08000 : 0xE0C060);
    FillRect(c, {x + 2 + i, y + 18 - i, x + 16 - i, y + 19 - i}, i < 5 ? 0xB08000 : 0xE0C060);
  }
  FillRect(c, {x + 2, y + 2, x + 16, y + 3}, kBlack);
  FillRect(c, {x + 2, y + 19, x + 16, y + 20}, kBlack);
}

}  // namespace

namespace ui_internal {

PopupLayout LayoutPopup(const SoftKeyMenu& menu) {
  const UiConfig& cfg = GetUiConfig();
  const Font* font = NormalFont();
  const int line = GetFontMetrics(font).height + 4;
  int width = Scaled(60);
  int height = 4;
  for (const MenuEntry& e : menu.popup) {
    width = std::max(width, TextWidth(font, e.text) + 16);
    height += e.command ? line : 5;
  }
  width = std::min(width, cfg.width - 4);
  PopupLayout layout;
  const int bottom = cfg.height - SoftKeyBarHeight() - 1;
  layout.box = {cfg.width - width - 2, bottom - height, cfg.width - 2, bottom};
  int y = layout.box.top + 2;
  for (const MenuEntry& e : menu.popup) {
    const int h = e.command ? line : 5;
    layout.entries.push_back({layout.box.left + 2, y, layout.box.right - 2, y + h});
    y += h;
  }
  return layout;
}

const Font* ItemFontOf(const Item& item) {
  return ItemFont(item);
}

std::vector<std::u16string> ListViewFullTextLines(const Item& item) {
  constexpr size_t kMaxLines = 3;
  if (!item.full_text_line || item.columns.empty()) return {};
  int row = -1;
  if (IsOwnerData(item)) {
    row = item.owner_selected;
  } else {
    for (int i = 0; i < static_cast<int>(item.rows.size()) && row < 0; ++i)
      if (item.rows[i].selected) row = i;
  }
  if (row < 0 || row >= ListRowCount(item)) return {};
  const ListViewRow shown = ShownRow(item, row);
  if (shown.texts.size() == 0) return {};
  const std::u16string& text = shown.texts[0];
  // The room column 0 gives its text, as the rows are painted.
  const int factor = std::max(1, Dpi() / 96);
  const int picture = item.strip && shown.image >= 0 ? item.cell * factor + 2 : 0;
  const int room = item.columns[0].width - 3 - picture;
  const Font* row_font = item.font ? item.font : BoldFont();
  if (TextWidth(row_font, text) <= room) return {};
  std::u16string whole = text;
  while (!whole.empty() && whole.front() == u' ') whole.erase(0, 1);
  std::vector<std::u16string> lines =
      WrapText(NormalFont(), whole, std::max(RectWidth(item.rect) - 4, 1));
  if (lines.size() > kMaxLines) {
    // The last line shown holds the rest, cut with an ellipsis when painted.
    for (size_t i = kMaxLines; i < lines.size(); ++i) lines[kMaxLines - 1] += u" " + lines[i];
    lines.resize(kMaxLines);
  }
  return lines;
}

int ListViewFullTextHeight(const Item& item) {
  const size_t lines = ListViewFullTextLines(item).size();
  if (lines == 0) return 0;
  return static_cast<int>(lines) * GetFontMetrics(NormalFont()).height + 4;
}

std::vector<std::u16string> WrapItemText(const Item& item, int width) {
  return WrapText(ItemFont(item), item.text, width);
}

int WrappedStaticMaxTop(const Item& item) {
  const Rect inner = Inset(item.rect, item.style & item_style::kBorder ? 2 : 0);
  const int line = std::max(GetFontMetrics(ItemFont(item)).height, 1);
  const int room = std::max(RectHeight(inner) / line, 1);
  const int count = static_cast<int>(WrapForRoom(item, inner).size());
  return std::max(count - room, 0);
}

}  // namespace ui_internal

void RenderScreen(Canvas& canvas) {
  State& s = S();
  while (PaintOne()) {
  }
  ResetViewport(canvas);
  RemoveClip(canvas);
  const UiConfig& cfg = GetUiConfig();
  FillRect(canvas, {0, 0, cfg.width, cfg.height}, kWhite);
  const ScreenFrame st = GetScreenFrame();
  // Windows from the last full-screen one up to the top.
  std::vector<Window*> stack;
  if (Window* main = FindWindow(s.main_window)) stack.push_back(main);
  for (Hwnd h : s.dialogs)
    if (Window* w = FindWindow(h)) {
      if (w->full_screen) stack.clear();
      stack.push_back(w);
    }
  for (Window* w : stack) PaintWindow(canvas, *w, w->id == st.window);
  PaintCaption(canvas, st.caption);
  PaintSoftKeys(canvas, st.soft_left, st.soft_right);
  if (st.menu_open) PaintPopup(canvas, st);
  for (const MessageBoxInfo& box : st.message_boxes) PaintMessageBox(canvas, box);
  if (st.wait_cursor) PaintWaitCursor(canvas);
}

Canvas RenderScreen() {
  Canvas canvas = MakeCanvas(GetUiConfig().width, GetUiConfig().height);
  RenderScreen(canvas);
  return canvas;
}
