// The user-interface toolkit that stands in for the handset's: windows,
// the UI thread's message queue, dialogs, timers, controls, message boxes.
// This header starts with the calls the protocol layer needs; the toolkit
// grows around them without changing their meaning.
//
// Lives here: the toolkit (platform/ui): this header (windows, loop, timers,
// dialogs, items), screen.h (screen state, painting, presenter hooks, the
// lockstep driver for tests and scripts).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/canvas.h"
#include "platform/ui/templates.h"

// A window handle. 0 is no window. Handles are never reused while the
// program runs, so a stale handle is simply ignored.
using Hwnd = uint32_t;
constexpr Hwnd kNoWindow = 0;

// Application messages: the receiver event / control-changed notification,
// and the close notification.
constexpr uint32_t kMsgApp = 0x8000;
constexpr uint32_t kMsgAppClose = 0x8001;

// Queues a message for the window; safe from any thread. False when the
// window does not exist.
bool PostMessage(Hwnd window, uint32_t message, intptr_t wparam = 0, intptr_t lparam = 0);
// Calls the window's procedure at once; UI thread only.
intptr_t SendMessage(Hwnd window, uint32_t message, intptr_t wparam = 0, intptr_t lparam = 0);

// Message boxes.
constexpr uint32_t MB_OK = 0x00;
constexpr uint32_t MB_OKCANCEL = 0x01;
constexpr uint32_t MB_ICONSTOP = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Shows a modal message box and returns IDOK or IDCANCEL. From the UI thread it
// runs a nested loop; from any other thread the UI thread shows it and the
// caller waits for the answer.
int MessageBox(Hwnd owner, const std::u16string& text, const std::u16string& caption,
               uint32_t flags);

// A modal box or dialog must not open while the calling thread holds a lock
// that another thread may wait for meanwhile (the model's control lock). The
// owner of such a lock installs `held`, which tells whether the calling
// thread holds one; debug builds then stop with a message when a modal box
// or dialog opens under it. nullptr removes it.
void SetModalLockGuard(bool (*held)());
// Debug builds: stops the program when the guard says a lock is held here.
void CheckNoModalUnderLock(const char* what);

// Shows the busy cursor while it lives and restores the previous one after.
// Safe on any thread.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// ---------------------------------------------------------------------------
// Start-up and the loop.

struct UiConfig {
  int width = 176;  // screen size in pixels
  int height = 220;
  int dpi = 96;                // vertical pixels per inch (the main font's size)
  bool virtual_clock = false;  // timers run on a clock advanced by the loop/tests
  // Virtual clock: before the clock jumps more than 10 ms ahead (to the next
  // timer, or to the deadline of a wait), other threads get this long in real
  // time to post what they are working on (a device's answer, say).
  int quiet_ms = 50;
};

// The dpi that lays dialogs out for a screen of this size: 96 for the
// handset's 176 × 220 and smaller, more for a larger screen, so that fonts,
// rows and bars grow with it rather than only the pixels.
int ScreenDpi(int width, int height);
// A length given for 96 dpi in this screen's pixels (the same at 96 dpi).
int ScaledPixels(int px);

// Makes the calling thread the UI thread and resets every toolkit state.
void UiInit(const UiConfig& config = {});
// Destroys every window; message boxes asked for by other threads answer IDCANCEL.
void UiShutdown();
bool IsUiThread();
const UiConfig& GetUiConfig();

// Window messages a procedure receives (besides kMsgApp and kMsgAppClose).
constexpr uint32_t kMsgInit = 0x0001;     // dialog created: wparam 0
constexpr uint32_t kMsgDestroy = 0x0002;  // the window is being destroyed
constexpr uint32_t kMsgCommand = 0x0010;  // wparam command id (1 action, 2 Back)
constexpr uint32_t kMsgTimer = 0x0011;    // wparam timer id
// Key-down notification of a list view: wparam the list view's item id,
// lparam the key code. The procedure returns 1 when it handled the key.
constexpr uint32_t kMsgListKeyDown = 0x0012;
constexpr uint32_t kMsgClose = 0x0013;  // the window is asked to close
constexpr uint32_t kMsgPaint = 0x0014;  // the screen is about to be painted
constexpr uint32_t kMsgUser = 0x0400;   // first free message for callers

// An item's value was changed by the user (text typed, entry stepped, box
// toggled): wparam the item id.
constexpr uint32_t kMsgItemChanged = 0x0015;
// A window or dialog procedure. Returns 1 when it handled the message.
using WindowProc = std::function<intptr_t(Hwnd, uint32_t, intptr_t, intptr_t)>;

// A plain window (the main window, helpers in tests). kMsgInit is not sent.
Hwnd CreateWindow(WindowProc proc, Hwnd owner = kNoWindow);
// Destroys the window, the windows it owns and its items; sends kMsgDestroy.
void DestroyWindow(Hwnd window);
bool IsWindow(Hwnd window);
Hwnd GetOwner(Hwnd window);

// Runs the loop until `done` holds (checked after each message and when idle)
// or `timeout_ms` passes on the toolkit's clock (negative: no limit). True when
// `done` held. Runs nested inside any other loop.
bool RunLoopUntil(const std::function<bool()>& done, int timeout_ms);
// Handles every message already queued and every timer due; does not wait.
void ProcessPending();
// The program's main loop: returns the code given to PostQuit.
int RunMessageLoop();
void PostQuit(int code);

// ---------------------------------------------------------------------------
// The clock and timers. One clock for every timer: real (steady) by default,
// virtual when UiConfig::virtual_clock is set.

uint64_t NowMs();
// Virtual clock only: moves the clock forward; due timers fire in the loop.
void AdvanceClock(uint64_t ms);

// Starts or restarts timer `id` of the window; kMsgTimer arrives every
// `interval_ms` until KillTimer.
bool SetTimer(Hwnd window, uintptr_t id, uint32_t interval_ms);
bool KillTimer(Hwnd window, uintptr_t id);

// ---------------------------------------------------------------------------
// Message box state, for presenters and tests. The top box is last.

struct MessageBoxInfo {
  Hwnd owner = kNoWindow;
  std::u16string caption;
  std::u16string text;
  uint32_t flags = 0;
};
std::vector<MessageBoxInfo> GetMessageBoxes();
// Answers the top message box with IDOK or IDCANCEL. False when none is open.
bool AnswerMessageBox(int answer);
bool IsWaitCursorShown();

// ---------------------------------------------------------------------------
// Keys: the handset's key codes. Presenters and tests feed them with PressKey.

constexpr int kKeySoft1 = 0x70;  // left soft key
constexpr int kKeySoft2 = 0x71;  // right soft key
constexpr int kKeyAction = 0x0D;
constexpr int kKeyBack = 0x1B;
constexpr int kKeyLeft = 0x25;
constexpr int kKeyUp = 0x26;
constexpr int kKeyRight = 0x27;
constexpr int kKeyDown = 0x28;
constexpr int kKey0 = 0x30;  // '0'…'9' are 0x30…0x39
constexpr int kKeyStar = 0x77;
constexpr int kKeyHash = 0x78;
// A keyboard's Escape, beside Backspace (the Back key): it sends the top
// dialog's escape command (SetEscapeCommand), and acts as Back where the
// dialog has none.
constexpr int kKeyEscape = 0x1C;

// Commands every dialog receives from the keys.
constexpr int kCommandAction = 1;
constexpr int kCommandBack = 2;

// The command Escape sends to this dialog (a Cancel that leaves without
// storing); 0, the default, makes Escape the Back key.
void SetEscapeCommand(Hwnd dialog, int command);

// What the keys do in a window, for the key-hint bar of the presenters: the
// word after "Enter" and after "Esc" (empty: that key does nothing there)
// and the other keys that act (arrows, the keypad). Kept by view: the texts
// must live as long as the window. Where the focused item takes Enter itself
// (a check box) the hint says so; a message box and a popup have their own.
struct KeyHints {
  std::u16string_view enter;
  std::u16string_view escape;
  std::u16string_view others;
};
void SetKeyHints(Hwnd window, const KeyHints& hints);

// Queue a key press or typed characters for the UI thread; safe from any
// thread. Typed characters go to the focused edit field.
void PressKey(int key);
void TypeText(const std::u16string& text);

// Pointer input in screen pixels (a presenter maps its window onto the
// screen first); safe from any thread. A press of the left button with its
// click count (2: a double click) selects or focuses what lies under it, and
// acts on it as the keys would: a soft key, a popup entry, a row of a list
// (a click on the selected row or a double click is the action key), an edit
// field (focus and caret), a check box, a spinner's arrows. A click into an
// edit field not typed in since the focus came selects its whole text; the
// next places the caret. The later clicks of a double or triple click reach
// only the dialog or box the first one reached, and they act (the action
// key, a soft key, a popup entry) only when no click of theirs did. The wheel
// moves the list, popup or text under it by `notches` (positive: up), and
// steps the spinner under it (focusing it): up makes a number larger, down
// moves a list to its next entry.
constexpr int kPointerLeft = 1;
void PressPointer(int x, int y, int button = kPointerLeft, int clicks = 1);
void ScrollPointer(int x, int y, int notches);

// ---------------------------------------------------------------------------
// Dialogs.

// Dialog units of a template to pixels of the screen: at 96 dpi a horizontal
// unit is 7/8 pixel and a vertical unit 7/4 pixels (a quarter of a 3.5-pixel
// and an eighth of a 14-pixel character cell): 201 units span 176 pixels, a
// 10-unit label holds one line of the item font.
Rect DialogUnitsToPixels(const DialogRect& rect);

// Runs the dialog modally: creates it over `owner` (usually the main window),
// sends kMsgInit, and runs a nested loop until EndDialog. Returns EndDialog's
// result, or -1 when the dialog was destroyed without it (or the program
// quits). The template is registered on first use.
int RunDialog(const DialogTemplate& dialog_template, Hwnd owner, WindowProc proc);
// Creates the dialog and sends kMsgInit without a loop of its own (a modeless
// dialog: it is on top until destroyed). kNoWindow when init destroyed it.
Hwnd CreateDialog(const DialogTemplate& dialog_template, Hwnd owner, WindowProc proc);
// RunDialog by a registered template's id; -1 when there is none.
int RunDialog(int template_id, Hwnd owner, WindowProc proc);
// Ends the dialog's loop with `result`; the dialog is destroyed after the
// message being handled.
void EndDialog(Hwnd dialog, int result);
// The template id of a dialog (0 for a plain window or none).
int GetDialogTemplateId(Hwnd window);
// The top window on screen: the last dialog opened that is still up, else the
// main window (the first plain window without owner); kNoWindow when none.
Hwnd GetTopWindow();

// Makes the dialog cover the screen between caption and soft-key bar.
bool MakeFullScreen(Hwnd dialog);
// Creates the window's soft-key bar from menu resource `menu_id`
// (resources/menus.h); commands arrive as kMsgCommand. False when the menu
// does not exist (or a fault is injected).
bool CreateSoftKeyBar(Hwnd window, int menu_id);
// CreateSoftKeyBar on a dialog; when it fails, shows "Menubar failed" and
// destroys the dialog. False then.
bool CreateSoftKeyBarOrClose(Hwnd dialog, int menu_id);
// The usual dialog frame: full-screen, then the soft-key bar; on a failed
// bar shows "Menubar failed" (caption "Korvathene") and destroys the dialog.
// Returns kFrameReady, kFrameNotFullScreen or kFrameNoSoftKeys.
constexpr int kFrameReady = 0;
constexpr int kFrameNotFullScreen = 1;
constexpr int kFrameNoSoftKeys = 2;  // "Menubar failed" shown, dialog destroyed
int InitFullScreenDialog(Hwnd dialog, int menu_id);
// The shell's per-message input hook every dialog procedure calls first.
intptr_t DialogInputHook(Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam);

// Faults tests can inject: while set, the operation fails.
constexpr uint32_t kFaultFullScreen = 0x1;
constexpr uint32_t kFaultSoftKeyBar = 0x2;
void SetUiFaults(uint32_t faults);

// Window captions (dialogs and the main window).
void SetWindowText(Hwnd window, const std::u16string& text);
std::u16string GetWindowText(Hwnd window);

// The client area of a dialog in its own pixel coordinates (0, 0 at its
// top-left).
Rect GetClientRect(Hwnd window);
// Marks the window for painting: it receives kMsgPaint (wparam: a Canvas*
// over its client area holding the previous picture) when the loop is idle.
// A procedure that handles kMsgPaint (returns 1) owns its client picture;
// others show their items.
void InvalidateWindow(Hwnd window);

// The keyboard focus: a dialog and one of its items (0: the dialog itself).
// An edit field that receives the focus from elsewhere has its whole text
// selected, as moving between fields with up and down does.
void SetFocus(Hwnd window, int item_id = 0);
int GetFocusedItem(Hwnd window);  // 0 when none of its items has it
Hwnd GetFocusWindow();

// ---------------------------------------------------------------------------
// Items of a dialog, by id. Operations on a missing item do nothing and
// return 0, false, -1 or an empty text.

bool HasItem(Hwnd dialog, int id);
ItemKind GetItemKind(Hwnd dialog, int id);
// Static text, edit field text, check box label.
void SetItemText(Hwnd dialog, int id, const std::u16string& text);
std::u16string GetItemText(Hwnd dialog, int id);
void ShowItem(Hwnd dialog, int id, bool visible);
bool IsItemVisible(Hwnd dialog, int id);
void EnableItem(Hwnd dialog, int id, bool enabled);
bool IsItemEnabled(Hwnd dialog, int id);
// Position in the dialog's client pixels.
void SetItemRect(Hwnd dialog, int id, const Rect& rect);
Rect GetItemRect(Hwnd dialog, int id);
// The font of the item's text (nullptr: the default item font, 12 pixels,
// normal weight; list views default to the main font).
void SetItemFont(Hwnd dialog, int id, const Font* font);
// The picture of a kStaticIcon static (kept by pointer; pure green is masked).
void SetItemImage(Hwnd dialog, int id, const Image* image);
// Redraw off: the item keeps its last picture on screen until it is on again.
void SetItemRedraw(Hwnd dialog, int id, bool on);
// Item messages; the edit field understands kEditSetInputMode.
intptr_t SendItemMessage(Hwnd dialog, int id, uint32_t message, intptr_t wparam = 0,
                         intptr_t lparam = 0);
constexpr uint32_t kEditSetInputMode = 0x00DE;
constexpr intptr_t kInputModeNumeric = 2;

// Edit field. Positions count UTF-16 units. The limit stops typing, not
// SetItemText. Back never edits by itself: it arrives as command 2.
void SetEditLimit(Hwnd dialog, int id, int limit);  // <= 0: no limit
int GetEditLimit(Hwnd dialog, int id);
// end -1: to the end of the text. The caret sits at `end`; GetEditSelection
// gives the range in order.
void SetEditSelection(Hwnd dialog, int id, int start, int end);
void GetEditSelection(Hwnd dialog, int id, int* start, int* end);
// Replaces the selection with `text` (cut to the limit) and puts the caret
// after it, as typing does.
void ReplaceEditSelection(Hwnd dialog, int id, const std::u16string& text);
// Back-key deletion: the selection, or the character before the caret; the
// caret goes to the start of what was removed. False when nothing changed.
bool EditDeleteBack(Hwnd dialog, int id);
bool IsEditNumericMode(Hwnd dialog, int id);
// The lowest and highest value a number field takes, as texts in the field's
// own form, for views that show them beside it (empty: no such limit).
void SetEditBounds(Hwnd dialog, int id, const std::u16string& low, const std::u16string& high);

// Check box.
void SetCheck(Hwnd dialog, int id, bool checked);
bool IsChecked(Hwnd dialog, int id);

// List box (full or one-line spinner form). Index -1 is no selection.
int ListBoxAdd(Hwnd dialog, int id, const std::u16string& text);  // index
void ListBoxClear(Hwnd dialog, int id);
int ListBoxCount(Hwnd dialog, int id);
std::u16string ListBoxText(Hwnd dialog, int id, int index);
// An index outside the entries selects nothing and returns false.
bool ListBoxSetSelection(Hwnd dialog, int id, int index);
int ListBoxGetSelection(Hwnd dialog, int id);

// Up-down spinner. Stepping up (right for a horizontal one, up otherwise)
// moves toward `maximum`, which may be below `minimum`; with kUpDownWrap it
// wraps from one end to the other. A list box buddy follows its position
// (range 0…entries-1 unless set); a kUpDownSetBuddyInt edit buddy shows it.
void UpDownSetRange(Hwnd dialog, int id, int minimum, int maximum);
void UpDownGetRange(Hwnd dialog, int id, int* minimum, int* maximum);
void UpDownSetPos(Hwnd dialog, int id, int pos);
int UpDownGetPos(Hwnd dialog, int id);
void UpDownSetBuddy(Hwnd dialog, int id, int buddy_id);
int UpDownGetBuddy(Hwnd dialog, int id);

// List view (report mode, 18-pixel rows at 96 dpi, growing with the screen's
// dpi). Rows and columns count from 0.
constexpr int kListViewRowHeight = 18;
int ListViewRowHeight();
constexpr int kAlignLeft = 0;
constexpr int kAlignRight = 1;
constexpr int kAlignCenter = 2;
int ListViewInsertColumn(Hwnd dialog, int id, int index, int width, int align = kAlignLeft,
                         const std::u16string& header = {});
int ListViewColumnCount(Hwnd dialog, int id);
void ListViewSetColumnWidth(Hwnd dialog, int id, int column, int width);
int ListViewGetColumnWidth(Hwnd dialog, int id, int column);
void ListViewSetFullRowSelect(Hwnd dialog, int id, bool on);
// A transparent background shows the dialog's white beneath it.
void ListViewSetBackground(Hwnd dialog, int id, bool transparent, Color color = kWhite);
// The image list: a strip of cell × cell pictures side by side, pure green
// masked (kept by pointer). The image list's own background colour is kept
// but not painted: masked pixels always show the row beneath, selected or
// not, so a green background never shows as green squares.
void ListViewSetImageList(Hwnd dialog, int id, const Image* strip, int cell, bool has_background,
                          Color background = kMaskGreen);
// Inserts a row at `index` (clamped to the end) with column 0's text, its
// picture (-1 none) and item data; returns the row index.
int ListViewInsertRow(Hwnd dialog, int id, int index, const std::u16string& text, int image,
                      intptr_t data);
bool ListViewDeleteRow(Hwnd dialog, int id, int row);
void ListViewDeleteAllRows(Hwnd dialog, int id);
int ListViewRowCount(Hwnd dialog, int id);
// A hint of the coming row count (reserves room).
void ListViewSetRowCountHint(Hwnd dialog, int id, int count);
// Owner data: the list keeps no rows of its own. It has `count` rows (set
// with ListViewSetItemCount) whose texts `text` gives when they are shown or
// asked for (ListViewGetText); they have no picture and no item data, and
// one row at most is selected. Rows cannot be inserted, deleted one by one
// or given texts. An empty function turns it back into an ordinary, empty
// list.
using ListViewTextFunction = std::function<std::u16string(int row, int column)>;
void ListViewSetOwnerData(Hwnd dialog, int id, ListViewTextFunction text);
// The row count of an owner-data list: the selection, focus and scroll
// position are kept where they still fit.
void ListViewSetItemCount(Hwnd dialog, int id, int count);
void ListViewSetText(Hwnd dialog, int id, int row, int column, const std::u16string& text);
std::u16string ListViewGetText(Hwnd dialog, int id, int row, int column);
// Sets a row's text only where it differs, without a copy of either text;
// true when it changed. Owner-data rows are left alone, as ListViewSetText does.
bool ListViewSetTextIfChanged(Hwnd dialog, int id, int row, int column, std::u16string_view text);
void ListViewSetImage(Hwnd dialog, int id, int row, int image);
int ListViewGetImage(Hwnd dialog, int id, int row);
void ListViewSetData(Hwnd dialog, int id, int row, intptr_t data);
intptr_t ListViewGetData(Hwnd dialog, int id, int row);
// Selects and focuses the row (single selection; -1 clears the selection).
void ListViewSelect(Hwnd dialog, int id, int row);
bool ListViewIsSelected(Hwnd dialog, int id, int row);
// The first selected row at or after `from`, or -1.
int ListViewNextSelected(Hwnd dialog, int id, int from = 0);
int ListViewFocusedRow(Hwnd dialog, int id);
void ListViewEnsureVisible(Hwnd dialog, int id, int row);
// Scrolls by pixels (rounded to whole rows), clamped to the rows.
void ListViewScroll(Hwnd dialog, int id, int dy);
int ListViewTopRow(Hwnd dialog, int id);
// Rows fully visible in the list's height.
int ListViewVisibleRows(Hwnd dialog, int id);
// Sideways scrolling of a list whose columns are wider than itself: the
// first column shown (header and rows together). Left and right in the
// focused list move it by one column when the dialog leaves those keys to
// the list; it stops once the last column is in view.
void ListViewSetFirstColumn(Hwnd dialog, int id, int column);
int ListViewFirstColumn(Hwnd dialog, int id);
// A line under the rows that shows the selected row's whole column-0 text
// whenever that row cuts it (up to three lines, taken from the rows' room).
void ListViewSetFullTextLine(Hwnd dialog, int id, bool on);
// The whole text that line shows now; empty when it is not shown.
std::u16string ListViewFullText(Hwnd dialog, int id);
// A row's own background colour (kNoRowColor: the list's); its text is then
// black or white, whichever stands out more, and the selection stays seen.
constexpr Color kNoRowColor = 0xFFFFFFFFu;
void ListViewSetRowColor(Hwnd dialog, int id, int row, Color color);
Color ListViewGetRowColor(Hwnd dialog, int id, int row);
// The text colour that stands out on `background`: black or white.
Color ContrastTextColor(Color background);
