// Dialog templates: the form of every dialog the toolkit runs, and the
// registry that finds them by id. The program's templates are data in
// src/resources (dialogs_<area>.cpp); a dialog is run by its template object,
// which registers it on first use.
//
// Sizes and positions are in dialog units; the toolkit turns them into pixels
// (DialogUnitsToPixels in platform/ui/ui.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// What an item of a dialog is.
enum class ItemKind : uint8_t {
  kStatic,    // a text label, or a picture with kStaticIcon
  kEdit,      // a one-line edit field
  kListView,  // a report list: columns, rows with picture, texts and data
  kListBox,   // a list of texts; with kListBoxSpinner the one-line spinner list
  kUpDown,    // an up-down spinner stepping its buddy
  kCheckBox,  // a check box with its label
};

// Item styles, by kind (several may be combined).
namespace item_style {
// Every kind.
constexpr uint32_t kHidden = 0x0001;    // created invisible
constexpr uint32_t kDisabled = 0x0002;  // created disabled
constexpr uint32_t kBorder = 0x0004;
constexpr uint32_t kNoTabStop = 0x0008;  // up/down navigation skips it
// Static.
constexpr uint32_t kStaticCenter = 0x0100;
constexpr uint32_t kStaticRight = 0x0200;
constexpr uint32_t kStaticIcon = 0x0400;  // shows the picture given with SetItemImage
constexpr uint32_t kStaticWrap = 0x0800;  // broken into lines at spaces; "..." ends a cut text
// Edit.
constexpr uint32_t kEditDigits = 0x0100;       // only '0'…'9' can be typed
constexpr uint32_t kEditPassword = 0x0200;     // every character shown as '*'
constexpr uint32_t kEditAutoHScroll = 0x0400;  // text scrolls to keep the caret in view
constexpr uint32_t kEditRight = 0x0800;        // right-aligned
constexpr uint32_t kEditReadOnly = 0x1000;
// List view.
constexpr uint32_t kListViewNoHeader = 0x0100;  // no column header row
constexpr uint32_t kListViewSingleSel = 0x0200;
constexpr uint32_t kListViewShowSelAlways = 0x0400;
// List box.
constexpr uint32_t kListBoxSpinner = 0x0100;  // one line: the selected entry only
constexpr uint32_t kListBoxVScroll = 0x0200;
constexpr uint32_t kListBoxNotify = 0x0400;
// Up-down.
constexpr uint32_t kUpDownHorizontal = 0x0100;   // left/right step it (else up/down)
constexpr uint32_t kUpDownArrowKeys = 0x0200;    // the keys step it while its buddy has focus
constexpr uint32_t kUpDownWrap = 0x0400;         // stepping past an end wraps to the other
constexpr uint32_t kUpDownAutoBuddy = 0x0800;    // buddy: the item before it in the template
constexpr uint32_t kUpDownSetBuddyInt = 0x1000;  // shows its position as a number in the buddy
}  // namespace item_style

// What a field stands for, for views that show it with an input of their own
// (a date or time picker): set in the templates of the fields it applies to.
enum class ItemPurpose : uint8_t { kNone, kHour, kMinute, kSecond, kDay, kMonth, kYear };

// A rectangle in dialog units.
struct DialogRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Items without an id of their own use kNoItemId.
constexpr int kNoItemId = -1;

struct DialogItemTemplate {
  int id = kNoItemId;
  ItemKind kind = ItemKind::kStatic;
  std::u16string_view text;
  DialogRect rect;
  uint32_t style = 0;
  ItemPurpose purpose = ItemPurpose::kNone;
};

struct DialogTemplate {
  int id = 0;
  int width = 0;  // dialog units
  int height = 0;
  std::u16string_view caption;
  std::vector<DialogItemTemplate> items;  // in tab and buddy order
};

// Adds a template (kept by pointer: it must live for the whole program). A
// second template with the same id replaces the first.
void RegisterDialogTemplate(const DialogTemplate* dialog_template);
// The registered template of that id, or nullptr.
const DialogTemplate* FindDialogTemplate(int id);
