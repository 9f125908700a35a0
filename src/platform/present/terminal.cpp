// The terminal presenter: the screen as text, keys read from the terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/present/present.h"
#include "platform/sys/utf8.h"
#include "platform/ui/screen.h"

namespace {

// ---------------------------------------------------------------------------
// The picture: lines of exactly `width` characters.

std::u32string ToU32(const std::u16string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = NextCodePoint(text, i);
    if (c < 0x20 || c == 0x7F) c = ' ';  // no control characters reach the terminal
    out += c;
  }
  return out;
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

  void Add(std::u32string line) {
    if (int(line.size()) > width) line.resize(size_t(width));
    line.resize(size_t(width), U' ');
    lines.push_back(std::move(line));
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

// The list view's rows that fit in `room` lines, keeping the selection shown.
void AddListView(Picture& pic, const ItemState& item, int room, const char* (*icon_text)(int)) {
  // The state holds the rows from first_row on (all of an ordinary list).
  int held = int(item.rows.size());
  int count = std::max(item.row_count, item.first_row + held);
  int first = std::clamp(item.top_row, 0, std::max(0, count - 1));
  int selected = -1;
  for (int i = 0; i < held; ++i) {
    if (item.rows[size_t(i)].selected) selected = item.first_row + i;
  }
  if (selected >= 0 && selected < first) first = selected;
  if (selected >= 0 && selected >= first + room) first = selected - room + 1;
  first = std::max(first, item.first_row);
  for (int i = first; i < item.first_row + held && i < first + room; ++i) {
    const ListViewRowState& row = item.rows[size_t(i - item.first_row)];
    std::u32string left = Marker(row.selected) + IconText(row.image, icon_text) +
                          (row.texts.empty() ? U"" : ToU32(row.texts[0]));
    pic.AddSplit(left, row.texts.size() > 1 ? ToU32(row.texts[1]) : U"");
  }
  if (count == 0) pic.Add(U"  (empty)");
}

void AddItem(Picture& pic, const ItemState& item, int room, const char* (*icon_text)(int)) {
  std::u32string text = ToU32(item.text);
  std::u32string mark = Marker(item.focused);
  switch (item.kind) {
    case ItemKind::kStatic:
      if (!text.empty()) pic.Add(U"  " + text);
      break;
    case ItemKind::kEdit: {
      std::u32string shown = text;
      if (item.focused) {
        size_t caret = std::min(shown.size(), size_t(std::max(0, item.selection_end)));
        shown.insert(caret, U"|");
      }
      pic.Add(mark + U"[" + shown + U"]");
      break;
    }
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
  std::u32string text = IconWord(box.flags) + ToU32(box.text);
  int wrap = std::max(1, pic.width - 4);
  int lines = 0;
  for (size_t pos = 0; pos < text.size() && lines < room - 2; pos += size_t(wrap), ++lines) {
    pic.Add(U"  " + text.substr(pos, size_t(wrap)));
  }
  pic.Add((box.flags & 0x0F) == MB_OKCANCEL ? U"  [OK] [Cancel]" : U"  [OK]");
}

}  // namespace

std::string TerminalPicture(const ScreenState& state, int width, int height,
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
  } else {
    int menu_lines = state.menu_open ? int(state.menu.size()) + 1 : 0;
    int room = std::max(1, body - menu_lines);
    for (const ItemState& item : state.items) {
      if (!item.visible || item.kind == ItemKind::kUpDown) continue;
      int used = int(pic.lines.size()) - body_start;
      if (used >= room) break;
      AddItem(pic, item, room - used, icon_text);
    }
    if (int(pic.lines.size()) - body_start > room) pic.lines.resize(size_t(body_start + room));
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
  if (int(pic.lines.size()) - body_start > body) pic.lines.resize(size_t(body_start + body));
  while (int(pic.lines.size()) - body_start < body) pic.Add(U"");
  pic.Rule();
  pic.AddSplit(U" " + ToU32(state.soft_left), ToU32(state.soft_right) + U" ");
  pic.Add(U" F1/^A F2/^D soft keys  Enter action  Esc back  ^C quit");
  std::string out;
  for (size_t i = 0; i < pic.lines.size(); ++i) {
    if (i) out += '\n';
    out += ToUtf8(pic.lines[i]);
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
  std::string last_picture;
  std::string pending;  // bytes read but not yet understood
  const char* (*icon_text)(int) = nullptr;
  uint64_t next_draw = 0;  // steady milliseconds
};

TerminalPresenter g_term;
constexpr uint64_t kFrameMs = 16;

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

// The style of a picture line: the caption in bold, the selected row or
// focused item in reverse video.
const char* LineStyle(size_t index, std::string_view line) {
  return index == 0 ? "\x1b[1m" : line.substr(0, 2) == "> " ? "\x1b[7m" : "";
}

std::vector<std::string_view> SplitLines(const std::string& picture) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= picture.size()) {
    size_t end = picture.find('\n', start);
    if (end == std::string::npos) end = picture.size();
    lines.emplace_back(picture.data() + start, end - start);
    start = end + 1;
  }
  return lines;
}

// Byte offsets of the cells of a UTF-8 line (one cell per character), with
// the end of the line last.
std::vector<size_t> CellStarts(std::string_view line) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(line.size());
  return starts;
}

// The escapes that turn the old line into the new one: the cells from the
// first to the last that differ, written in place.
void AppendChangedCells(std::string& out, size_t row, std::string_view before,
                        std::string_view after) {
  std::vector<size_t> a = CellStarts(before);
  std::vector<size_t> b = CellStarts(after);
  size_t cells = b.size() - 1;
  size_t first = 0;
  auto cell = [](std::string_view line, const std::vector<size_t>& starts, size_t i) {
    return i + 1 < starts.size() ? line.substr(starts[i], starts[i + 1] - starts[i])
                                 : std::string_view();
  };
  while (first < cells && cell(before, a, first) == cell(after, b, first)) ++first;
  if (first == cells && a.size() == b.size()) return;
  // The terminal may show a character of its own alphabet wider than one
  // cell: after one, the cursor column is not the cell count, so the line
  // is written from its start.
  for (size_t i = 0; i < b[first]; ++i) {
    if (static_cast<unsigned char>(after[i]) >= 0x80) {
      first = 0;
      break;
    }
  }
  size_t last = cells;
  if (a.size() == b.size()) {
    while (last > first && cell(before, a, last - 1) == cell(after, b, last - 1)) --last;
  }
  const char* style = LineStyle(row, after);
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(first + 1) + "H";
  out += style;
  out.append(after.substr(b[first], b[last] - b[first]));
  if (*style) out += "\x1b[0m";
  if (last == cells) out += "\x1b[K";
}

void Draw() {
  winsize size = {};
  int cols = 80;
  int rows = 24;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    cols = size.ws_col;
    rows = size.ws_row;
  }
  std::string picture =
      TerminalPicture(GetScreenState(), std::min(cols, 80), rows, g_term.icon_text);
  if (picture == g_term.last_picture) return;
  std::vector<std::string_view> lines = SplitLines(picture);
  std::vector<std::string_view> before = SplitLines(g_term.last_picture);
  std::string out;
  if (g_term.last_picture.empty() || before.size() != lines.size()) {
    // A new screen size (or the first picture): every line, and nothing below.
    out = "\x1b[H";
    for (size_t i = 0; i < lines.size(); ++i) {
      const char* style = LineStyle(i, lines[i]);
      out += style;
      out += lines[i];
      out += *style ? "\x1b[0m\x1b[K" : "\x1b[K";
      if (i + 1 < lines.size()) out += "\r\n";
    }
    out += "\x1b[J";
  } else {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] != before[i]) AppendChangedCells(out, i, before[i], lines[i]);
    }
  }
  g_term.last_picture = std::move(picture);
  WriteAll(out);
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
        key(kKeyBack);  // a lone Escape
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
  // An Escape with nothing after it within the wait is the Back key.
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
  g_term.last_picture.clear();
  g_term.pending.clear();
  WriteAll("\x1b[?1049h\x1b[?25l\x1b[2J");
  g_term.installed = true;
  SetUiHost({Wait, Wake});
  return true;
}

void RaiseTerminalPresenter() {
  if (!g_term.installed) return;
  g_term.last_picture.clear();
  WriteAll("\x1b[2J");
  Draw();
  g_term.next_draw = NowRealMs() + kFrameMs;
}

void RemoveTerminalPresenter() {
  if (!g_term.installed) return;
  SetUiHost({});
  g_term.installed = false;
  signal(SIGWINCH, SIG_DFL);
  WriteAll("\x1b[?25h\x1b[?1049l");
  tcsetattr(STDIN_FILENO, TCSANOW, &g_term.saved);
  for (int& fd : g_term.wake_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}
