// The frame every editor shares (services/dialog_frame.h: the open-dialog
// slot, the captions, the full-screen set-up with its soft-key bar, the focus
// timer), the dispatch of the dialog's messages to what each editor does,
// the layout of a label over one value field, and reading an edit field's
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/ui.h"
#include "protocol/protocol.h"
#include "services/dialog_frame.h"

// What one open editor keeps about its dialog: its frame, whose focus timer
// (timer 1) gives the first working item the focus once the dialog is up.
using EditorFrame = DialogFrame;

// The window the editors run over: the main window.
Hwnd EditorOwner();

// The key hints of an editor of one value, and of a read-only view.
extern const KeyHints kEditorKeyHints;
extern const KeyHints kViewKeyHints;

// What one kind of editor does; the frame does the rest.
struct EditorHooks {
  // On kMsgInit, once the dialog is in the slot: fills the dialog and sets the
  // frame's focus item. Returns the id of the soft-key bar.
  std::function<int(Hwnd dialog)> set_up;
  // Once the frame is finished: places the items. May be empty.
  std::function<void(Hwnd dialog)> lay_out;
  // A command from the soft keys or the keys.
  std::function<void(Hwnd dialog, intptr_t command)> command;
  // The remote device changed the editor's control. May be empty.
  std::function<void()> changed;
  // The user changed an item's value (typed, stepped). May be empty.
  std::function<void(int item)> item_changed;
};

// Runs `dialog_template` over the main window as the editor of control `id`.
// The frame handles the focus timer, the destruction, the close notification
// and what arrives once closed; the rest goes to `hooks`. Returns 0, or -1
// when the dialog could not run.
int RunEditor(EditorFrame* frame, const DialogTemplate& dialog_template, uint32_t id,
              const EditorHooks& hooks);

// The soft keys of a one-value editor: Done and Enter commit (when `commit`
// is given) and close, unless `commit` says false (the editor stays open); Back deletes back in
// edit field `back_item`, or closes when `back_item` is 0. (Cancel and Escape close every editor
// without storing: the frame handles them.)
void HandleDoneBack(EditorFrame* frame, intptr_t command, const std::function<bool()>& commit,
                    int back_item);

// The hooks of an editor of one value (the value item under the label item of
// the editor templates), captioned with the panel's title: `show` shows the
// value, at opening and when the remote device changes it. When `editable`,
// Done runs `commit` and Back deletes back in the field; else both close.
// The soft keys: Done and Cancel when editable, Done alone else.
EditorHooks ValueEditorHooks(Session& session, EditorFrame* frame, const std::u16string* title,
                             bool editable, std::function<void()> show,
                             std::function<bool()> commit);

// Lays out the title label and the value field below it; an edit field is 4
// pixels taller than its template, a read-only value takes the rest of the
// client area down to a margin of 4 pixels.
void LayoutLabelAndValue(Hwnd dialog, int label_id, int value_id, bool edit_field);

// Sends what the editor changed. A send that fails has closed the link (the
// session's sends do), so the session ends as for a lost link: the panel
// closes it at its next send or keep-alive; the editor closes as usual.
void SendEditorChanges(Session& session);

// The field's text, at most `capacity` - 1 characters (as read into a buffer
// of `capacity` characters whose last one is always the terminator).
std::u16string ReadFieldText(Hwnd dialog, int item, size_t capacity);
