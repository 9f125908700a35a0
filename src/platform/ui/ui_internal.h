// Toolkit state shared by the toolkit's own source files; not for callers.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/sys/locks.h"
#include "platform/ui/soft_key_menus.h"
#include "platform/ui/ui.h"

namespace ui_internal {

// One entry of the UI thread's queue.
struct Queued {
  enum Kind { kWindowMessage, kTask, kKey, kChar, kPointer, kWheel };
  Kind kind = kWindowMessage;
  Hwnd window = kNoWindow;
  uint32_t message = 0;
  intptr_t wparam = 0;
  intptr_t lparam = 0;
  std::function<void()> task;
};

struct ListViewColumn {
  int width = 0;
  int align = kAlignLeft;
  std::u16string header;
};

// The texts of a row, one per column (may be fewer than the columns). The
// first two are held in the row itself, so that a long list keeps each
// row's texts beside it rather than in an array of their own.
class RowTexts {
 public:
  size_t size() const { return count_; }
  std::u16string& operator[](size_t i) { return i < kHeld ? held_[i] : more_[i - kHeld]; }
  const std::u16string& operator[](size_t i) const {
    return i < kHeld ? held_[i] : more_[i - kHeld];
  }
  void resize(size_t n) {
    for (size_t i = n; i < std::min(count_, kHeld); ++i) held_[i].clear();
    more_.resize(n > kHeld ? n - kHeld : 0);
    count_ = n;
  }
  void push_back(std::u16string text) {
    resize(count_ + 1);
    (*this)[count_ - 1] = std::move(text);
  }
  void insert(size_t index, std::u16string text) {
    resize(count_ + 1);
    for (size_t i = count_ - 1; i > index; --i) (*this)[i] = std::move((*this)[i - 1]);
    (*this)[index] = std::move(text);
  }
  std::vector<std::u16string> ToVector() const {
    std::vector<std::u16string> out;
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i) out.push_back((*this)[i]);
    return out;
  }

 private:
  static constexpr size_t kHeld = 2;
  std::u16string held_[kHeld];
  std::vector<std::u16string> more_;
  size_t count_ = 0;
};

struct ListViewRow {
  int image = -1;
  Color color = kNoRowColor;  // the row's own background
  bool selected = false;
  intptr_t data = 0;
  RowTexts texts;
};

// One item of a dialog with the state of every kind (only its kind's part is
// used).
struct Item {
  int id = kNoItemId;
  ItemKind kind = ItemKind::kStatic;
  uint32_t style = 0;
  Rect rect;  // client pixels
  bool visible = true;
  bool enabled = true;
  std::u16string text;
  const Font* font = nullptr;
  const Image* image = nullptr;
  bool redraw = true;
  Image frozen;  // the picture kept while redraw is off
  bool frozen_valid = false;
  ItemPurpose purpose = ItemPurpose::kNone;
  // Edit field.
  int limit = 0;
  std::u16string low, high;  // the limits a view may show beside it (empty: none)
  int sel_start = 0;
  int sel_end = 0;    // the caret
  int scroll_px = 0;  // horizontal scroll of the text
  bool numeric = false;
  // Not typed in since the focus came: a click selects the whole text.
  bool select_on_click = false;
  // Check box.
  bool checked = false;
  // List box.
  std::vector<std::u16string> entries;
  int selected = -1;
  int top = 0;  // list box: first entry shown; wrapping static: first line
  // Up-down.
  int minimum = 0;
  int maximum = 100;
  int pos = 0;
  int buddy = 0;
  bool range_set = false;
  // List view.
  std::vector<ListViewColumn> columns;
  std::vector<ListViewRow> rows;
  int focused_row = -1;
  int top_row = 0;
  int first_column = 0;  // sideways scroll of a wide list view
  bool full_row = false;
  bool full_text_line = false;  // the selected row's whole text under the rows when cut
  bool transparent = false;
  Color background = kWhite;
  const Image* strip = nullptr;
  int cell = 16;
  bool has_image_background = false;
  Color image_background = kMaskGreen;
  // Owner-data list view: no rows of its own, texts from the function.
  ListViewTextFunction owner_text;
  int owner_rows = 0;
  int owner_selected = -1;
};

inline bool IsOwnerData(const Item& item) {
  return static_cast<bool>(item.owner_text);
}
inline int ListRowCount(const Item& item) {
  return IsOwnerData(item) ? item.owner_rows : static_cast<int>(item.rows.size());
}
inline bool ListRowSelected(const Item& item, int row) {
  return IsOwnerData(item) ? row == item.owner_selected : item.rows[row].selected;
}

struct DialogData {
  const DialogTemplate* source = nullptr;
  std::vector<Item> items;
  bool ended = false;
  int result = 0;
};

struct Window {
  Hwnd id = kNoWindow;
  Hwnd owner = kNoWindow;
  WindowProc proc;
  std::u16string caption;
  int menu_id = 0;  // soft-key bar, 0 none
  Rect rect;        // screen pixels of the client area
  bool full_screen = false;
  int focus_item = 0;
  int escape_command = 0;  // what Escape sends; 0: the Back key
  KeyHints hints;
  bool invalid = true;
  bool custom_paint = false;
  Image picture;                       // the client picture of a window that paints itself
  std::shared_ptr<DialogData> dialog;  // set for dialogs
};

struct Timer {
  uint32_t interval_ms = 0;
  uint64_t due = 0;
  uint64_t order = 0;  // timers due together fire in the order they were set
};

// A message box waiting for its answer; shared with the asking thread.
struct BoxRequest {
  MessageBoxInfo info;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int answer = IDCANCEL;
};

struct State {
  UiConfig config;
  std::atomic<std::thread::id> ui_thread{};

  // The queue and the set of live handles (PostMessage checks it from any
  // thread).
  Mutex m{LockRank::kUiQueue};
  std::condition_variable_any cv;
  std::deque<Queued> queue GUARDED_BY(m);
  std::unordered_set<Hwnd> live GUARDED_BY(m);

  // UI thread only.
  std::unordered_map<Hwnd, std::shared_ptr<Window>> windows;
  std::map<std::pair<Hwnd, uintptr_t>, Timer> timers;
  uint64_t timer_order = 0;
  std::vector<std::shared_ptr<BoxRequest>> boxes;  // top last
  std::atomic<bool> quit{false};                   // PostQuit comes from any thread
  std::atomic<int> quit_code{0};
  int loop_depth = 0;
  std::vector<Hwnd> dialogs;  // open dialogs, oldest first
  Hwnd main_window = kNoWindow;
  // The open popup of the top window's soft-key bar.
  bool popup_open = false;
  Hwnd popup_window = kNoWindow;
  int popup_selected = -1;
  // The clicks of one double or triple click: where the first went (the top
  // window, the boxes and the popup then), and whether one of them acted.
  struct ClickSeries {
    Hwnd window = kNoWindow;
    size_t boxes = 0;
    bool popup = false;
    bool acted = false;
  } clicks;
  uint32_t faults = 0;
};

State& S();
std::atomic<uint64_t>& VirtualNow();
std::atomic<int>& WaitCursorCount();

// Pushes onto the queue and wakes the UI thread.
void Enqueue(Queued item);
// Handles one queued message or one due timer; false when there was none.
bool DispatchOne();
// Delivers a message to a window's procedure; 0 when the window is gone.
intptr_t CallProc(Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam);
// Answers a box on the stack and removes it.
void FinishBox(std::shared_ptr<BoxRequest> box, int answer);

Window* FindWindow(Hwnd window);
Item* FindItem(Hwnd dialog, int id);
// Sends kMsgPaint to one window that needs it; false when none does.
bool PaintOne();
// Screen layout, shared by painting and pointer hit-testing.
int Scaled(int px);  // a length at 96 dpi on this screen
int CaptionHeight();
int SoftKeyBarHeight();
Rect SoftKeyBarRect();
// The soft keys' halves of the bar: 0 left, 1 right.
Rect SoftKeyRect(int side);
// The open popup: its box and one rectangle per entry (separators too).
struct PopupLayout {
  Rect box;
  std::vector<Rect> entries;
};
PopupLayout LayoutPopup(const SoftKeyMenu& menu);
// A list view in screen pixels `r`: its header band (empty without header),
// the rectangle of the rows, the row under y (-1 none) and its columns'
// sideways scroll (the widths left of the first shown column).
int ListViewHeaderHeight(const Item& item);
int ListViewRowAt(const Item& item, const Rect& r, int y);
int ListViewMaxFirstColumn(const Item& item);
int ListViewScrollX(const Item& item);
// A list view's line of the selected row's whole text: its lines at the
// list's width (none when the row shows it whole or the line is off) and
// its height in pixels.
std::vector<std::u16string> ListViewFullTextLines(const Item& item);
int ListViewFullTextHeight(const Item& item);
// A wrapping static: its lines at this width, and how many fit its height.
std::vector<std::u16string> WrapItemText(const Item& item, int width);
int WrappedStaticMaxTop(const Item& item);  // 0 when every line fits
const Font* ItemFontOf(const Item& item);
// The screen rectangle of a window's client area and of one of its items.
Rect WindowArea(const Window& w);

// Input, handled on the UI thread.
void HandleKey(int key);
void HandleChar(char16_t ch);
void HandlePointer(int x, int y, int button, int clicks);
void HandleWheel(int x, int y, int notches);

// The lockstep driver (ui_drive.cpp). DriveIdle is called when the loop has
// nothing to do; it may park the UI thread while the driver takes its turn,
// and returns true when the loop should look again before waiting.
// DriveLimits narrows the loop's wait to the driver's request.
bool DriveIdle();
bool DriveLimits(uint64_t* deadline, bool* has_condition);
extern std::atomic<bool> g_driven;

}  // namespace ui_internal
