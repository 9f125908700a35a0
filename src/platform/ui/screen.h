// What the screen shows, for presenters, the headless driver and tests: the
// state of every visible part, painting the whole screen into a Canvas, the
// presenter's hooks into the loop, and a lockstep driver that runs a program
// on its own UI thread while a test or script drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/canvas.h"
#include "platform/ui/ui.h"

struct ListViewRowState {
  int image = -1;
  Color color = kNoRowColor;          // the row's own background
  std::vector<std::u16string> texts;  // one per column; [0] text, [1] label
  intptr_t data = 0;
  bool selected = false;
  bool focused = false;
};

struct ItemState {
  int id = kNoItemId;
  ItemKind kind = ItemKind::kStatic;
  bool spinner = false;  // a list box in its one-line spinner form
  std::u16string text;   // as shown: a masked edit shows '*' for each character
  bool visible = true;
  bool enabled = true;
  bool focused = false;
  Rect rect;  // screen pixels
  ItemPurpose purpose = ItemPurpose::kNone;
  // Edit field.
  std::u16string low, high;  // SetEditBounds
  int selection_start = 0;
  int selection_end = 0;
  int limit = 0;  // 0: none
  bool masked = false;
  bool digits_only = false;
  bool numeric_mode = false;
  // List box.
  std::vector<std::u16string> entries;
  int selected = -1;
  // Check box.
  bool checked = false;
  // Up-down.
  int position = 0;
  int buddy = 0;
  // List view.
  std::vector<int> columns;  // widths
  std::vector<std::u16string> headers;
  // The rows from first_row on: every row of an ordinary list; of an
  // owner-data list (whose texts are made when asked for) those within a few
  // hundred rows of the top row. row_count counts them all.
  std::vector<ListViewRowState> rows;
  int first_row = 0;
  int row_count = 0;
  int top_row = 0;
  int first_column = 0;  // sideways scroll: the first column shown
  // The line of the selected row's whole text: whether the list has one, and
  // the text it shows now (empty while the row shows it whole).
  bool full_text_line = false;
  std::u16string full_text;
  // Static text.
  bool wraps = false;  // wraps on word boundaries (and scrolls)
  int first_line = 0;  // the first wrapped line shown
};

struct MenuEntryState {
  int command = 0;  // 0: separator
  std::u16string text;
  Rect rect;  // screen pixels
};

// What the screen shows around its top window: the caption, the soft keys,
// an open popup menu, message boxes and the wait cursor.
struct ScreenFrame {
  std::u16string caption;
  Hwnd window = kNoWindow;   // the top window
  int dialog = 0;            // its template id, 0 when it is not a dialog
  std::u16string soft_left;  // soft-key labels; a message box shows its own
  std::u16string soft_right;
  // The other keys that act on the top window, box or popup, as the hint
  // bar names them ("Enter done  Esc cancel" and the arrows); empty: none.
  std::u16string key_hints;
  bool menu_open = false;
  std::vector<MenuEntryState> menu;  // the open popup's entries
  int menu_selected = -1;
  std::vector<MessageBoxInfo> message_boxes;  // top last
  bool wait_cursor = false;
};

// The whole screen: the frame, and the top window's items and picture.
struct ScreenState : ScreenFrame {
  std::vector<ItemState> items;  // the top dialog's items without up-downs, template order
  // The picture of a top window that paints itself (a chart), placed at
  // `picture_rect` on the screen; empty for a dialog of items.
  Image picture;
  Rect picture_rect;
};

// The state of the screen now. UI thread (or while a driver holds the UI
// thread parked).
ScreenState GetScreenState();
// The frame alone, for what draws it each frame (the painter, the hint bar):
// no item's rows and no picture are copied.
ScreenFrame GetScreenFrame();
// A short text name of an item kind: static, edit, listview, listbox,
// spinner, checkbox, updown.
const char* ItemKindName(const ItemState& item);

// Paints the whole screen (caption bar, top dialog and its items, soft-key
// bar, open popup, message boxes, wait cursor) into `canvas`, which must be
// screen-sized (UiConfig width × height). UI thread.
void RenderScreen(Canvas& canvas);
// A new canvas of the screen's size with the screen painted into it.
Canvas RenderScreen();

// A presenter's hooks into the loop. `wait` replaces the loop's own wait when
// it has nothing to do: it should present the screen, read input (PressKey,
// TypeText) and return within `max_wait_ms` (-1: until woken or input).
// `wake` is called from any thread after something is queued.
struct UiHost {
  std::function<void(int max_wait_ms)> wait;
  std::function<void()> wake;
};
void SetUiHost(UiHost host);

// --- Views that draw the screen state with widgets of their own -------------
//
// Such a view (the web presenter) runs on threads of its own: it hands work
// to the UI thread with PostUiTask, and its input acts through the View
// calls below, on the UI thread, only while the screen is the one the view
// showed: `window` is still the top window and `boxes` message boxes are
// open. Each acts as the keys or the pointer would (the dialog is told of a
// changed value with kMsgItemChanged) and returns false, doing nothing, when
// the screen has moved on or the item cannot take the input.
struct ViewTarget {
  Hwnd window = kNoWindow;
  int boxes = 0;
};
// Queues `task` for the UI thread, run between messages; safe from any
// thread. A task still queued at UiShutdown runs there, after the windows
// are gone.
void PostUiTask(std::function<void()> task);
bool ViewPressKey(const ViewTarget& target, int key);
// A list view's row is selected, focused and scrolled into view, and with
// `act` the action key follows (a tap); a list box's entry is selected.
bool ViewSelect(const ViewTarget& target, int item_id, int index, bool act);
// An edit field's whole text replaced as typing it would: a read-only field
// takes nothing, a digits-only one only digits, and the limit cuts it. The
// field gets the focus.
bool ViewSetText(const ViewTarget& target, int item_id, const std::u16string& text);
bool ViewSetCheck(const ViewTarget& target, int item_id, bool checked);
// Chooses entry `index` of the open soft-key menu.
bool ViewChooseMenuEntry(const ViewTarget& target, int index);
// The picture of a window that paints itself (a chart) painted afresh at
// width × height, as it would paint a client area of that size; the
// window's own picture stays as it is. Empty when the window does not paint
// itself. UI thread.
Image PaintWindowAt(Hwnd window, int width, int height);

// The lockstep driver. StartDriven runs `program` on a new UI thread (it
// calls UiInit with `config` first) and returns once the program is waiting
// for input with nothing left to do; from then on the program and the driver
// take turns: the program runs only inside the Drive calls, so between them
// the driver may read the screen state and queue keys directly.
void StartDriven(const UiConfig& config, std::function<int()> program);
// Runs the program until `condition` holds (checked on the UI thread each time
// it has run out of messages) or `timeout_ms` passes on the toolkit's clock.
bool DriveUntil(const std::function<bool()>& condition, int timeout_ms);
// Runs the program for `ms` on the toolkit's clock.
void DriveFor(int ms);
// Runs `task` on the UI thread, between messages; returns when it has run.
void DriveOnUi(const std::function<void()>& task);
// True once the program function has returned; its result.
bool DrivenProgramEnded();
int DrivenProgramResult();
// Ends the program (quits every loop; waiting message boxes answer
// IDCANCEL), joins the UI thread and returns the program's result.
int StopDriven();
