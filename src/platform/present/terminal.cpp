// The terminal presenter: the screen as text, keys read from the terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/present/present.h"
#include "platform/sys/utf8.h"
#include "platform/ui/screen.h"

namespace {

// ---------------------------------------------------------------------------
// The picture: lines of exactly `width` characters.

// What a text from a device may not pass to the terminal: C0 and C1 controls,
// DEL, the line and paragraph separators and the bidirectional embeddings,
// overrides, isolates and marks, any of which could move the cursor, change
// the terminal's state, break a line or reorder what the user reads. They
// show as a visible placeholder.
bool IsTerminalControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

constexpr char32_t kControlPlaceholder = U'\uFFFD';

std::u32string ToU32(std::u16string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = NextCodePoint(text, i);
    out += IsTerminalControl(c) ? kControlPlaceholder : c;
  }
  return out;
}

std::u32string ToU32(const std::u16string& text) {
  return ToU32(std::u16string_view(text));
}

std::u32string ToU32(const std::string& utf8) {
  return ToU32(Utf8ToUtf16(utf8));
}

std::string ToUtf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Picture {
  int width = 0;
  std::vector<std::u32string> lines;
  std::vector<std::vector<Color>> colours;  // per line, per character; empty: none
  std::vector<Color> backgrounds;           // per line; kTerminalNoColour: the terminal's

  void Add(std::u32string line) {
    if (int(line.size()) > width) line.resize(size_t(width));
    line.resize(size_t(width), U' ');
    lines.push_back(std::move(line));
    colours.emplace_back();
    backgrounds.push_back(kTerminalNoColour);
  }
  void Truncate(size_t count) {
    if (lines.size() > count) lines.resize(count);
    if (colours.size() > count) colours.resize(count);
    if (backgrounds.size() > count) backgrounds.resize(count);
  }
  // Left text and right text on one line, the right one kept whole.
  void AddSplit(const std::u32string& left, const std::u32string& right) {
    std::u32string line = left;
    int room = width - int(right.size()) - 1;
    if (room < 0) room = 0;
    if (int(line.size()) > room) line.resize(size_t(room));
    line.resize(size_t(room), U' ');
    Add(line + U" " + right);
  }
  void Rule() { Add(std::u32string(size_t(width), U'-')); }
};

std::u32string Marker(bool on) {
  return on ? U"> " : U"  ";
}

std::u32string IconText(int picture, const char* (*icon_text)(int)) {
  if (picture < 0) return U"    ";
  std::u32string text;
  const char* given = icon_text ? icon_text(picture) : nullptr;
  text = given ? ToU32(std::string(given)) : ToU32("#" + std::to_string(picture));
  text.resize(3, U' ');
  return text + U" ";
}

// Words of `text` in lines of at most `width` characters; a word longer than
// a line is cut; line breaks in the text start new lines.
std::vector<std::u32string> WrapWords(std::u16string_view text, int width) {
  std::vector<std::u32string> lines;
  width = std::max(width, 1);
  size_t start = 0;
  while (true) {
    size_t nl = text.find(u'\n', start);
    std::u32string para =
        ToU32(text.substr(start, nl == std::u16string_view::npos ? nl : nl - start));
    std::u32string line;
    size_t i = 0;
    while (i < para.size()) {
      size_t j = para.find(U' ', i);
      if (j == std::u32string::npos) j = para.size();
      std::u32string word = para.substr(i, j - i);
      i = j + 1;
      while (int(word.size()) > width) {  // a word longer than a line
        if (!line.empty()) lines.push_back(line), line.clear();
        lines.push_back(word.substr(0, size_t(width)));
        word.erase(0, size_t(width));
      }
      if (!line.empty() && int(line.size() + 1 + word.size()) > width) {
        lines.push_back(line);
        line.clear();
      }
      if (!line.empty()) line += U' ';
      line += word;
    }
    lines.push_back(line);
    if (nl == std::u16string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The rows of the list: the state holds those from first_row on (all of an
// ordinary list), RowCount() counts them all.
int RowCount(const ItemState& item) {
  return std::max(item.row_count, item.first_row + int(item.rows.size()));
}
// One past the last row the state holds.
int HeldEnd(const ItemState& item) {
  return item.first_row + int(item.rows.size());
}

// The first row shown: the list's own scroll, moved to keep the selection in
// view and never so far that the screen below the last row stays empty.
int FirstRow(const ItemState& item, int room) {
  int count = RowCount(item);
  int first = std::clamp(item.top_row, 0, std::max(0, count - 1));
  int selected = -1;
  for (int i = 0; i < int(item.rows.size()); ++i) {
    if (item.rows[size_t(i)].selected) selected = item.first_row + i;
  }
  if (selected >= 0 && selected < first) first = selected;
  if (selected >= 0 && selected >= first + room) first = selected - room + 1;
  first = std::clamp(first, 0, std::max(0, count - room));
  return std::max(first, item.first_row);
}

// A list shown as a table: one with column headers, or with more columns
// than a row's text and its label.
bool IsTable(const ItemState& item) {
  for (const std::u16string& h : item.headers)
    if (!h.empty()) return true;
  return item.headers.size() > 2;
}

// A table: its header and every column from the first one scrolled to, each
// as wide as its longest text and right-aligned; '<' and '>' mark columns
// out of view to the left and right.
void AddTable(Picture& pic, const ItemState& item, int room) {
  const int columns = int(item.headers.size());
  const int first_column = std::clamp(item.first_column, 0, std::max(0, columns - 1));
  std::vector<int> widths(size_t(columns), 0);
  for (int c = 0; c < columns; ++c) {
    widths[size_t(c)] = int(ToU32(item.headers[size_t(c)]).size());
    for (const ListViewRowState& row : item.rows)
      if (c < int(row.texts.size()))
        widths[size_t(c)] = std::max(widths[size_t(c)], int(ToU32(row.texts[size_t(c)]).size()));
  }
  const int room_x = pic.width - 4;  // two columns of markers each side
  int last = first_column;           // one past the last column that fits
  for (int used = 0; last < columns; ++last) {
    const int w = std::min(widths[size_t(last)], room_x) + (last > first_column ? 2 : 0);
    if (used + w > room_x && last > first_column) break;
    used += w;
  }
  auto line = [&](auto text_of, bool selected) {
    std::u32string out = first_column > 0 ? U"< " : (selected ? U"> " : U"  ");
    for (int c = first_column; c < last; ++c) {
      std::u32string t = ToU32(text_of(c));
      const int w = std::min(widths[size_t(c)], room_x);
      if (int(t.size()) > w) t.resize(size_t(w));
      if (c > first_column) out += U"  ";
      out += std::u32string(size_t(w) - t.size(), U' ') + t;
    }
    out.resize(size_t(std::max(pic.width - 2, 0)), U' ');
    out += last < columns ? U" >" : U"  ";
    return out;
  };
  pic.Add(line([&](int c) { return item.headers[size_t(c)]; }, false));
  const int first = FirstRow(item, room - 1);
  const int count = RowCount(item);
  for (int i = first; i < HeldEnd(item) && i < first + room - 1; ++i) {
    const ListViewRowState& row = item.rows[size_t(i - item.first_row)];
    std::u32string l = line(
        [&](int c) { return c < int(row.texts.size()) ? row.texts[size_t(c)] : std::u16string(); },
        row.selected);
    if (row.selected) l.replace(0, 2, U"> ");
    pic.Add(l);
  }
  if (count == 0) pic.Add(U"  (empty)");
}

// The selected row's whole text, in lines for the bottom of a list that has
// the full-text line, when the row's line cuts it (none otherwise).
std::vector<std::u32string> FullTextLines(const Picture& pic, const ItemState& item,
                                          const char* (*icon_text)(int)) {
  constexpr size_t kMaxLines = 3;
  if (!item.full_text_line) return {};
  for (const ListViewRowState& row : item.rows) {
    if (!row.selected || row.texts.empty()) continue;
    const size_t label = row.texts.size() > 1 ? ToU32(row.texts[1]).size() : 0;
    const size_t used = Marker(true).size() + IconText(row.image, icon_text).size() +
                        ToU32(row.texts[0]).size() + 1 + label;
    if (int(used) <= pic.width) return {};
    std::u16string_view text = row.texts[0];
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
    std::vector<std::u32string> lines = WrapWords(text, pic.width - 4);
    if (lines.size() > kMaxLines) lines.resize(kMaxLines);
    return lines;
  }
  return {};
}

// The list view's rows that fit in `room` lines, keeping the selection shown,
// each in its own background colour; the selected row's whole text at the
// bottom when its line cuts it.
void AddListView(Picture& pic, const ItemState& item, int room, const char* (*icon_text)(int)) {
  if (IsTable(item)) {
    AddTable(pic, item, room);
    return;
  }
  const std::vector<std::u32string> full = FullTextLines(pic, item, icon_text);
  const int rows_room = std::max(1, room - int(full.size()));
  const size_t start = pic.lines.size();
  int count = RowCount(item);
  int first = FirstRow(item, rows_room);
  for (int i = first; i < HeldEnd(item) && i < first + rows_room; ++i) {
    const ListViewRowState& row = item.rows[size_t(i - item.first_row)];
    std::u32string left = Marker(row.selected) + IconText(row.image, icon_text) +
                          (row.texts.empty() ? U"" : ToU32(row.texts[0]));
    pic.AddSplit(left, row.texts.size() > 1 ? ToU32(row.texts[1]) : U"");
    if (row.color != kNoRowColor) pic.backgrounds.back() = row.color;
  }
  if (count == 0) pic.Add(U"  (empty)");
  if (full.empty()) return;
  while (pic.lines.size() < start + size_t(rows_room)) pic.Add(U"");
  for (const std::u32string& line : full) pic.Add(U"  " + line);
}

// A picture (a chart) in braille cells: each cell holds 2 × 4 dots, a dot is
// set where its part of the picture holds anything darker than the
// background, and the cell takes the colour most of its coloured pixels have.
void AddPicture(Picture& pic, const Image& image, int room) {
  if (image.width <= 0 || image.height <= 0 || room <= 0) return;
  const int dots_w = 2 * std::max(pic.width - 2, 1), dots_h = 4 * room;
  const double step = std::max(double(image.width) / dots_w, double(image.height) / dots_h);
  const int cols = std::min(pic.width - 2, int(std::ceil(image.width / step / 2)));
  const int rows = std::min(room, int(std::ceil(image.height / step / 4)));
  auto dark = [](Color c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 200; };
  static constexpr uint8_t kBits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
  for (int row = 0; row < rows; ++row) {
    std::u32string line = U"  ";
    std::vector<Color> colours(size_t(pic.width), kTerminalNoColour);
    for (int col = 0; col < cols; ++col) {
      uint8_t bits = 0;
      std::vector<std::pair<Color, int>> seen;
      for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int x0 = int((2 * col + dx) * step), y0 = int((4 * row + dy) * step);
          const int x1 = std::max(x0 + 1, int((2 * col + dx + 1) * step));
          const int y1 = std::max(y0 + 1, int((4 * row + dy + 1) * step));
          for (int y = y0; y < y1 && y < image.height; ++y)
            for (int x = x0; x < x1 && x < image.width; ++x) {
              const Color c = GetPixel(image, x, y);
              if (!dark(c)) continue;
              bits |= kBits[dy][dx];
              const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
              if (std::max({r, g, b}) - std::min({r, g, b}) < 48) continue;  // grey: no colour
              auto it =
                  std::find_if(seen.begin(), seen.end(), [c](auto& e) { return e.first == c; });
              if (it == seen.end())
                seen.push_back({c, 1});
              else
                ++it->second;
            }
        }
      line += char32_t(0x2800 + bits);
      if (!seen.empty())
        colours[size_t(col) + 2] = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) {
                                     return a.second < b.second;
                                   })->first;
    }
    pic.Add(line);
    pic.colours.back() = std::move(colours);
  }
}

// An edit field's text in brackets, the caret shown where it has the focus.
std::u32string FieldText(const ItemState& item) {
  std::u32string shown = ToU32(item.text);
  if (item.focused) {
    size_t caret = std::min(shown.size(), size_t(std::max(0, item.selection_end)));
    shown.insert(caret, U"|");
  }
  return U"[" + shown + U"]";
}

// The label of the edit field at `index`: the one-line text that follows it
// (after its spin) and stands above it on the screen; nullptr when none.
const ItemState* FieldLabel(const std::vector<ItemState>& items, size_t index) {
  const ItemState& field = items[index];
  size_t next = index + 1;
  while (next < items.size() && items[next].kind == ItemKind::kUpDown) ++next;
  if (next >= items.size()) return nullptr;
  const ItemState& label = items[next];
  if (label.kind != ItemKind::kStatic || !label.visible || label.wraps || label.text.empty())
    return nullptr;
  const bool above = label.rect.bottom <= field.rect.top && label.rect.left < field.rect.right &&
                     field.rect.left < label.rect.right;
  return above ? &label : nullptr;
}

void AddItem(Picture& pic, const ItemState& item, int room, const char* (*icon_text)(int)) {
  std::u32string text = ToU32(item.text);
  std::u32string mark = Marker(item.focused);
  switch (item.kind) {
    case ItemKind::kStatic:
      if (item.wraps) {
        const std::vector<std::u32string> lines = WrapWords(item.text, pic.width - 2);
        const int first = std::clamp(item.first_line, 0, std::max(0, int(lines.size()) - room));
        for (int i = first; i < int(lines.size()) && i < first + room; ++i)
          pic.Add(U"  " + lines[size_t(i)]);
      } else if (!text.empty()) {
        pic.Add(U"  " + text);
      }
      break;
    case ItemKind::kEdit:
      pic.Add(mark + FieldText(item));
      break;
    case ItemKind::kCheckBox:
      pic.Add(mark + (item.checked ? U"[x] " : U"[ ] ") + text);
      break;
    case ItemKind::kListBox:
      if (item.spinner) {
        std::u32string entry;
        if (item.selected >= 0 && item.selected < int(item.entries.size())) {
          entry = ToU32(item.entries[size_t(item.selected)]);
        }
        pic.Add(mark + U"< " + entry + U" >");
      } else {
        for (size_t i = 0; i < item.entries.size() && int(i) < room; ++i) {
          pic.Add(Marker(int(i) == item.selected) + ToU32(item.entries[i]));
        }
      }
      break;
    case ItemKind::kListView:
      AddListView(pic, item, room, icon_text);
      break;
    case ItemKind::kUpDown:
      break;
  }
}

std::u32string IconWord(uint32_t flags) {
  switch (flags & 0xF0) {
    case MB_ICONSTOP:
      return U"(X) ";
    case MB_ICONQUESTION:
      return U"(?) ";
    case MB_ICONEXCLAMATION:
      return U"(!) ";
    case MB_ICONINFORMATION:
      return U"(i) ";
    default:
      return U"";
  }
}

void AddMessageBox(Picture& pic, const MessageBoxInfo& box, int room) {
  pic.Add(U"  == " + ToU32(box.caption) + U" ==");
  std::u32string icon = IconWord(box.flags);
  std::u16string icon16(icon.begin(), icon.end());
  const std::vector<std::u32string> lines = WrapWords(icon16 + box.text, pic.width - 4);
  for (int i = 0; i < int(lines.size()) && i < room - 2; ++i) pic.Add(U"  " + lines[size_t(i)]);
  pic.Add((box.flags & 0x0F) == MB_OKCANCEL ? U"  [OK] [Cancel]" : U"  [OK]");
}

}  // namespace

TerminalScreen BuildTerminalScreen(const ScreenState& state, int width, int height,
                                   const char* (*icon_text)(int)) {
  Picture pic;
  pic.width = std::max(width, 20);
  height = std::max(height, 8);
  pic.AddSplit(U" " + ToU32(state.caption), state.wait_cursor ? U"[busy]" : U"");
  pic.Rule();
  int body = height - 5;  // caption, two rules, soft keys, key help
  int body_start = int(pic.lines.size());
  if (!state.message_boxes.empty()) {
    AddMessageBox(pic, state.message_boxes.back(), body);
  } else if (state.picture.width > 0 && !state.menu_open) {
    AddPicture(pic, state.picture, body);
  } else {
    int menu_lines = state.menu_open ? int(state.menu.size()) + 1 : 0;
    int room = std::max(1, body - menu_lines);
    const ItemState* labelled = nullptr;  // a label already shown before its field
    for (size_t i = 0; i < state.items.size(); ++i) {
      const ItemState& item = state.items[i];
      if (!item.visible || item.kind == ItemKind::kUpDown || &item == labelled) continue;
      int used = int(pic.lines.size()) - body_start;
      if (used >= room) break;
      // A field whose label stands above it reads as "Label [value]" on one line.
      labelled = item.kind == ItemKind::kEdit ? FieldLabel(state.items, i) : nullptr;
      if (labelled) {
        pic.Add(Marker(item.focused) + ToU32(labelled->text) + U" " + FieldText(item));
      } else {
        AddItem(pic, item, room - used, icon_text);
      }
    }
    if (int(pic.lines.size()) - body_start > room) pic.Truncate(size_t(body_start + room));
    if (state.menu_open) {
      while (int(pic.lines.size()) - body_start < body - menu_lines) pic.Add(U"");
      pic.Add(U"  .-- Menu --");
      for (size_t i = 0; i < state.menu.size(); ++i) {
        const MenuEntryState& entry = state.menu[i];
        pic.Add(entry.command == 0
                    ? U"  | ----"
                    : U"  |" + Marker(int(i) == state.menu_selected) + ToU32(entry.text));
      }
    }
  }
  if (int(pic.lines.size()) - body_start > body) pic.Truncate(size_t(body_start + body));
  while (int(pic.lines.size()) - body_start < body) pic.Add(U"");
  pic.Rule();
  pic.AddSplit(U" " + ToU32(state.soft_left), ToU32(state.soft_right) + U" ");
  const std::u32string hints = ToU32(state.key_hints);
  pic.Add(U" F1/^A F2/^D" + (hints.empty() ? U"" : U"  " + hints) + U"  ^C quit");
  return {std::move(pic.lines), std::move(pic.colours), std::move(pic.backgrounds)};
}

std::string TerminalPicture(const ScreenState& state, int width, int height,
                            const char* (*icon_text)(int)) {
  const TerminalScreen screen = BuildTerminalScreen(state, width, height, icon_text);
  std::string out;
  for (size_t i = 0; i < screen.lines.size(); ++i) {
    if (i) out += '\n';
    out += ToUtf8(screen.lines[i]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The presenter.

namespace {

struct TerminalPresenter {
  bool installed = false;
  termios saved = {};
  int wake_pipe[2] = {-1, -1};
  // What the terminal shows now; empty lines: nothing yet (drawn whole).
  TerminalScreen shown;
  int shown_depth = 0;
  std::string pending;  // bytes read but not yet understood
  const char* (*icon_text)(int) = nullptr;
  uint64_t next_draw = 0;   // steady milliseconds
  uint64_t next_whole = 0;  // the next change is drawn whole from then on
  // Standard error writes to the same terminal: its messages go to the last
  // lines, a scrolling region of their own under the picture.
  bool message_area = false;
};

TerminalPresenter g_term;
constexpr uint64_t kFrameMs = 16;
// Others may write to the terminal too (messages on standard error): a
// change is drawn whole at least this often, which mends what they moved.
constexpr uint64_t kWholeEveryMs = 5000;
// The terminal's lines kept for messages on standard error (a scrolling
// region needs at least two).
constexpr int kMessageLines = 2;

// True when standard error is the terminal the picture is drawn on.
bool StderrSharesTerminal() {
  struct stat out = {};
  struct stat err = {};
  return isatty(STDERR_FILENO) && fstat(STDOUT_FILENO, &out) == 0 &&
         fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

uint64_t NowRealMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

void OnWindowChange(int) {
  if (g_term.wake_pipe[1] >= 0) {
    char c = 'w';
    [[maybe_unused]] ssize_t n = ::write(g_term.wake_pipe[1], &c, 1);
  }
}

// How many colours the terminal shows: 0 none, 256, or 1 << 24.
int TerminalColours() {
  const char* colorterm = std::getenv("COLORTERM");
  if (colorterm &&
      (std::string_view(colorterm) == "truecolor" || std::string_view(colorterm) == "24bit"))
    return 1 << 24;
  const char* term = std::getenv("TERM");
  if (term && std::string_view(term).find("256color") != std::string_view::npos) return 256;
  if (term && std::string_view(term).find("color") != std::string_view::npos) return 256;
  return 0;
}

// The escape that sets the text (38) or background (48) colour.
std::string ColourEscape(int which, Color c, int depth) {
  const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  if (depth > 256)
    return "\x1b[" + std::to_string(which) + ";2;" + std::to_string(r) + ";" + std::to_string(g) +
           ";" + std::to_string(b) + "m";
  return "\x1b[" + std::to_string(which) + ";5;" +
         std::to_string(16 + 36 * (r * 5 / 255) + 6 * (g * 5 / 255) + b * 5 / 255) + "m";
}

// A line's own background, with its text black or white on it; nothing
// without colours.
std::string BackgroundEscape(Color background, int depth) {
  if (background == kTerminalNoColour || depth == 0) return {};
  return ColourEscape(48, background, depth) +
         ColourEscape(38, ContrastTextColor(background), depth);
}

// A line of the picture with its coloured characters in their colours.
std::string StyledLine(const std::u32string& line, const std::vector<Color>& colours, int depth) {
  if (colours.empty() || depth == 0) return ToUtf8(line);
  std::string out;
  Color current = kTerminalNoColour;
  for (size_t i = 0; i < line.size(); ++i) {
    const Color c = i < colours.size() ? colours[i] : kTerminalNoColour;
    if (c != current) {
      out += c == kTerminalNoColour ? std::string("\x1b[39m") : ColourEscape(38, c, depth);
      current = c;
    }
    out += ToUtf8(line.substr(i, 1));
  }
  if (current != kTerminalNoColour) out += "\x1b[39m";
  return out;
}

// The style of a picture line: the caption in bold, the selected row or
// focused item in reverse video.
const char* LineStyle(size_t index, const std::u32string& line) {
  return index == 0 ? "\x1b[1m" : line.compare(0, 2, U"> ") == 0 ? "\x1b[7m" : "";
}

// The colour of a cell as the terminal shows it.
Color CellColour(const std::vector<Color>& colours, size_t i, int depth) {
  return depth != 0 && i < colours.size() ? colours[i] : kTerminalNoColour;
}

// Cells [from, to) of a line, with their colours.
std::string StyledCells(const std::u32string& line, const std::vector<Color>& colours, size_t from,
                        size_t to, int depth) {
  const std::u32string cells = line.substr(from, to - from);
  if (depth == 0 || colours.size() <= from) return ToUtf8(cells);
  const std::vector<Color> cell_colours(colours.begin() + ptrdiff_t(from),
                                        colours.begin() + ptrdiff_t(std::min(to, colours.size())));
  return StyledLine(cells, cell_colours, depth);
}

Color LineBackground(const TerminalScreen& screen, size_t index) {
  return index < screen.backgrounds.size() ? screen.backgrounds[index] : kTerminalNoColour;
}

// A whole line at the cursor, styled, and the rest of the terminal's line
// cleared.
void AppendLine(std::string& out, size_t index, const TerminalScreen& screen, int depth) {
  static const std::vector<Color> kNone;
  const std::u32string& line = screen.lines[index];
  const std::vector<Color>& colours = index < screen.colours.size() ? screen.colours[index] : kNone;
  const std::string style =
      LineStyle(index, line) + BackgroundEscape(LineBackground(screen, index), depth);
  out += style;
  out += StyledCells(line, colours, 0, line.size(), depth);
  out += !style.empty() ? "\x1b[0m\x1b[K" : "\x1b[K";
}

// The escapes that turn the shown line into the new one: the cells (a
// character and its colour) from the first to the last that differ, written
// in place; a line whose style changes is written whole.
void AppendChangedCells(std::string& out, size_t index, const TerminalScreen& before,
                        const TerminalScreen& after, int depth) {
  static const std::vector<Color> kNone;
  const std::u32string& a = before.lines[index];
  const std::u32string& b = after.lines[index];
  const std::vector<Color>& ca = index < before.colours.size() ? before.colours[index] : kNone;
  const std::vector<Color>& cb = index < after.colours.size() ? after.colours[index] : kNone;
  auto same = [&](size_t i) {
    return i < a.size() && a[i] == b[i] && CellColour(ca, i, depth) == CellColour(cb, i, depth);
  };
  const size_t cells = b.size();
  const Color background = LineBackground(after, index);
  size_t first = 0;
  while (first < cells && same(first)) ++first;
  if (first == cells && a.size() == b.size() && background == LineBackground(before, index)) return;
  const std::string style = LineStyle(index, b) + BackgroundEscape(background, depth);
  if (style != LineStyle(index, a) + BackgroundEscape(LineBackground(before, index), depth)) {
    out += "\x1b[" + std::to_string(index + 1) + ";1H";
    AppendLine(out, index, after, depth);
    return;
  }
  // The terminal may show a character of its own alphabet wider than one
  // cell: after one, the cursor column is not the cell count, so the line
  // is written from its start.
  for (size_t i = 0; i < first; ++i) {
    if (b[i] >= 0x80) {
      first = 0;
      break;
    }
  }
  out += "\x1b[" + std::to_string(index + 1) + ";" + std::to_string(first + 1) + "H";
  size_t last = cells;
  if (a.size() == b.size()) {
    while (last > first && same(last - 1)) --last;
  }
  out += style;
  out += StyledCells(b, cb, first, last, depth);
  if (!style.empty()) out += "\x1b[0m";
  if (last == cells) out += "\x1b[K";
}

// Draws the screen: whole the first time and after a change of size or
// colours, else only the cells that changed.
void Draw() {
  winsize size = {};
  int cols = 80;
  int rows = 24;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    cols = size.ws_col;
    rows = size.ws_row;
  }
  // With messages beside the picture, the picture stops above their lines
  // and the cursor waits on the last one, so a message scrolls only there.
  const bool messages = g_term.message_area && rows > kMessageLines + 4;
  const int picture_rows = messages ? rows - kMessageLines : rows;
  TerminalScreen screen =
      BuildTerminalScreen(GetScreenState(), std::min(cols, 80), picture_rows, g_term.icon_text);
  const int depth = TerminalColours();
  const TerminalScreen& shown = g_term.shown;
  if (shown.lines == screen.lines && shown.colours == screen.colours &&
      shown.backgrounds == screen.backgrounds && depth == g_term.shown_depth)
    return;
  const uint64_t now = NowRealMs();
  bool whole = shown.lines.empty() || shown.lines.size() != screen.lines.size() ||
               depth != g_term.shown_depth || now >= g_term.next_whole;
  for (size_t i = 0; !whole && i < screen.lines.size(); ++i)
    whole = shown.lines[i].size() != screen.lines[i].size();
  std::string out;
  if (whole) {
    g_term.next_whole = now + kWholeEveryMs;
    // Setting the region also homes the cursor; it follows a change of size.
    out = messages ? "\x1b[" + std::to_string(picture_rows + 1) + ";" + std::to_string(rows) + "r"
                   : std::string("\x1b[r");
    out += "\x1b[H";
    for (size_t i = 0; i < screen.lines.size(); ++i) {
      AppendLine(out, i, screen, depth);
      if (i + 1 < screen.lines.size()) out += "\r\n";
    }
    if (!messages) out += "\x1b[J";
  } else {
    for (size_t i = 0; i < screen.lines.size(); ++i)
      AppendChangedCells(out, i, shown, screen, depth);
  }
  if (messages) out += "\x1b[" + std::to_string(rows) + ";1H";
  g_term.shown = std::move(screen);
  g_term.shown_depth = depth;
  if (!out.empty()) WriteAll(out);
}

// Escape sequences of the keys we know.
struct Sequence {
  const char* bytes;
  int key;
};
constexpr Sequence kSequences[] = {
    {"\x1b[A", kKeyUp},     {"\x1b[B", kKeyDown},    {"\x1b[C", kKeyRight},
    {"\x1b[D", kKeyLeft},   {"\x1bOA", kKeyUp},      {"\x1bOB", kKeyDown},
    {"\x1bOC", kKeyRight},  {"\x1bOD", kKeyLeft},    {"\x1bOP", kKeySoft1},
    {"\x1bOQ", kKeySoft2},  {"\x1b[11~", kKeySoft1}, {"\x1b[12~", kKeySoft2},
    {"\x1b[[A", kKeySoft1}, {"\x1b[[B", kKeySoft2},  {"\x1bOM", kKeyAction},
};

// Length of the UTF-8 sequence a lead byte starts (1 for anything else).
size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::vector<TerminalInput> ParseTerminalInput(std::string& pending, bool flush) {
  std::vector<TerminalInput> out;
  std::string text;
  auto flush_text = [&] {
    if (!text.empty()) out.push_back({-1, Utf8ToUtf16(text), false});
    text.clear();
  };
  auto key = [&](int code) {
    flush_text();
    out.push_back({code, {}, false});
  };
  size_t i = 0;
  while (i < pending.size()) {
    unsigned char c = static_cast<unsigned char>(pending[i]);
    if (c == 0x1B) {
      std::string_view rest(pending.data() + i, pending.size() - i);
      bool matched = false;
      bool prefix = false;
      for (const Sequence& seq : kSequences) {
        std::string_view s(seq.bytes);
        if (rest.substr(0, s.size()) == s) {
          key(seq.key);
          i += s.size();
          matched = true;
          break;
        }
        if (s.substr(0, rest.size()) == rest) prefix = true;
      }
      if (matched) continue;
      if (prefix && !flush) break;  // wait for the rest of the sequence
      if (rest.size() == 1 || (rest[1] != '[' && rest[1] != 'O')) {
        key(kKeyEscape);  // a lone Escape
        ++i;
      } else {
        // A sequence we do not know: skip to its final byte.
        size_t end = 2;
        while (end < rest.size() && !(rest[end] >= 0x40 && rest[end] <= 0x7E)) ++end;
        i += std::min(rest.size(), end + 1);
      }
      continue;
    }
    if (c >= 0x80) {
      size_t n = Utf8Length(c);
      if (i + n > pending.size() && !flush) break;  // the rest arrives with the next read
      text.append(pending, i, n);
      i += n;
      continue;
    }
    ++i;
    if (c == 0x03) {
      flush_text();
      out.push_back({-1, {}, true});
    } else if (c == 0x01) {
      key(kKeySoft1);
    } else if (c == 0x04) {
      key(kKeySoft2);
    } else if (int code = HandsetKeyForChar(c); code >= 0) {
      key(code);
    } else if (c >= 0x20) {
      text += char(c);
    }
  }
  flush_text();
  pending.erase(0, i);
  return out;
}

namespace {

void HandleInput(bool flush) {
  for (const TerminalInput& input : ParseTerminalInput(g_term.pending, flush)) {
    if (input.quit) {
      PostQuit(0);
    } else if (input.key >= 0) {
      PressKey(input.key);
    } else {
      TypeText(input.text);
    }
  }
}

void ReadInput() {
  char buf[256];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    g_term.pending.append(buf, size_t(n));
    if (size_t(n) < sizeof buf) break;
  }
}

// The screen is drawn at most once per frame (60 Hz); a wait that comes
// sooner ends by the next frame, so that what changed meanwhile is drawn then.
void Wait(int max_wait_ms) {
  uint64_t now = NowRealMs();
  int timeout = g_term.pending.empty() ? max_wait_ms : 30;
  if (now >= g_term.next_draw) {
    Draw();
    g_term.next_draw = now + kFrameMs;
  } else {
    int until_frame = static_cast<int>(g_term.next_draw - now);
    timeout = timeout < 0 ? until_frame : std::min(timeout, until_frame);
  }
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_term.wake_pipe[0], POLLIN, 0}};
  int n = ::poll(fds, 2, timeout);
  if (n < 0) return;
  if (fds[1].revents & POLLIN) {
    char drain[64];
    while (::read(g_term.wake_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  bool input = fds[0].revents & POLLIN;
  if (input) ReadInput();
  if (fds[0].revents & (POLLHUP | POLLERR)) PostQuit(0);
  // An Escape with nothing after it within the wait is the Escape key.
  HandleInput(!input && n == 0);
}

// A wait on the UI thread sees the queue before it starts: only other
// threads need to wake it.
void Wake() {
  if (IsUiThread()) return;
  char c = 'w';
  [[maybe_unused]] ssize_t n = ::write(g_term.wake_pipe[1], &c, 1);
}

}  // namespace

bool TerminalAvailable() {
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

bool InstallTerminalPresenter(const PresenterOptions& options) {
  if (g_term.installed) return true;
  if (!TerminalAvailable() || tcgetattr(STDIN_FILENO, &g_term.saved) != 0) return false;
  if (pipe2(g_term.wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  termios raw = g_term.saved;
  raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | ISTRIP | BRKINT);
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  struct sigaction action = {};
  action.sa_handler = OnWindowChange;
  sigaction(SIGWINCH, &action, nullptr);
  g_term.icon_text = options.icon_text;
  g_term.shown = {};
  g_term.next_draw = 0;
  g_term.pending.clear();
  g_term.message_area = StderrSharesTerminal();
  WriteAll("\x1b[?1049h\x1b[?25l\x1b[2J");
  g_term.installed = true;
  SetUiHost({Wait, Wake});
  return true;
}

void RaiseTerminalPresenter() {
  if (!g_term.installed) return;
  g_term.shown = {};
  WriteAll("\x1b[2J");
  Draw();
  g_term.next_draw = NowRealMs() + kFrameMs;
}

void RemoveTerminalPresenter() {
  if (!g_term.installed) return;
  SetUiHost({});
  g_term.installed = false;
  signal(SIGWINCH, SIG_DFL);
  WriteAll("\x1b[r\x1b[?25h\x1b[?1049l");
  tcsetattr(STDIN_FILENO, TCSANOW, &g_term.saved);
  for (int& fd : g_term.wake_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}
