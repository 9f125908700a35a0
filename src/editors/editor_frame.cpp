// The editor frame.
#include "editors/editor_frame.h"

#include "protocol/protocol.h"
#include "resources/dialogs_editors.h"
#include "resources/menus.h"
#include "resources/texts_ui.h"
#include "services/open_dialog.h"
#include "services/ui_services.h"

namespace {

constexpr int kMargin = 4;

}  // namespace

Hwnd EditorOwner() {
  return GetMainWindow();
}

const KeyHints kEditorKeyHints = {kHintDone, kHintCancel, kHintLeftRight};
const KeyHints kViewKeyHints = {kHintClose, kHintClose, {}};

namespace {

// The messages every editor handles alike: the focus timer's tick, the
// dialog's destruction, anything that arrives once the editor has closed
// (which is dropped), and the close notification. True when the message was
// one of them.
bool HandleFrameMessage(EditorFrame* frame, uint32_t message, intptr_t wparam) {
  if (HandleFocusTimer(frame, message, wparam)) return true;
  if (message == kMsgDestroy) {
    ReleaseDialogFrame(frame);
    return true;
  }
  // Closed: the dialog goes once the loop sees it ended.
  if (message != kMsgInit && frame->dialog == kNoWindow) return true;
  return HandleCloseNotification(frame, message);
}

intptr_t EditorProc(EditorFrame* frame, uint32_t id, const EditorHooks& hooks, Hwnd dialog,
                    uint32_t message, intptr_t wparam) {
  if (HandleFrameMessage(frame, message, wparam)) return 1;
  switch (message) {
    case kMsgInit:
      BeginDialogFrame(frame, dialog);
      SetEscapeCommand(dialog, kCmdCancel);
      if (FinishDialogFrame(frame, hooks.set_up(dialog)) == kFrameNoSoftKeys) return 1;
      if (hooks.lay_out) hooks.lay_out(dialog);
      return 1;
    case kMsgCommand:
      // Cancel and Escape leave every editor without storing anything.
      if (wparam == kCmdCancel) {
        CloseDialogFrame(frame);
      } else {
        hooks.command(dialog, wparam);
      }
      return 1;
    case kControlChangedNotification:
      if (static_cast<uint32_t>(wparam) == id && hooks.changed) hooks.changed();
      return 1;
    case kMsgItemChanged:
      if (hooks.item_changed) hooks.item_changed(static_cast<int>(wparam));
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int RunEditor(EditorFrame* frame, const DialogTemplate& dialog_template, uint32_t id,
              const EditorHooks& hooks) {
  int result = RunDialog(
      dialog_template, EditorOwner(),
      [frame, id, &hooks](Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
        DialogInputHook(dialog, message, wparam, lparam);
        return EditorProc(frame, id, hooks, dialog, message, wparam);
      });
  ReleaseDialogFrame(frame);
  return result < 0 ? -1 : 0;
}

void HandleDoneBack(EditorFrame* frame, intptr_t command, const std::function<bool()>& commit,
                    int back_item) {
  if (command == kCmdDone || command == kCommandAction) {
    if (!commit || commit()) CloseDialogFrame(frame);
  } else if (command == kCommandBack) {
    if (back_item != 0) {
      EditDeleteBack(frame->dialog, back_item);
    } else {
      CloseDialogFrame(frame);
    }
  }
}

EditorHooks ValueEditorHooks(Session& session, EditorFrame* frame, const std::u16string* title,
                             bool editable, std::function<void()> show,
                             std::function<bool()> commit) {
  EditorHooks hooks;
  hooks.set_up = [&session, frame, title, show, editable](Hwnd dialog) {
    frame->focus_item = kItemEditorValue;
    SetDialogCaptions(dialog, GetPanelTitle(session));
    SetItemText(dialog, kItemEditorLabel, *title);
    show();
    SetKeyHints(dialog, editable ? kEditorKeyHints : kViewKeyHints);
    return editable ? kMenuDoneCancel : kMenuDone;
  };
  hooks.lay_out = [editable](Hwnd dialog) {
    LayoutLabelAndValue(dialog, kItemEditorLabel, kItemEditorValue, editable);
  };
  hooks.command = [frame, editable, commit](Hwnd, intptr_t command) {
    if (editable) {
      HandleDoneBack(frame, command, commit, kItemEditorValue);
    } else {
      HandleDoneBack(frame, command, nullptr, 0);
    }
  };
  hooks.changed = show;
  return hooks;
}

void LayoutLabelAndValue(Hwnd dialog, int label_id, int value_id, bool edit_field) {
  Rect client = GetClientRect(dialog);
  int width = RectWidth(client) - 2 * kMargin;
  Rect label = GetItemRect(dialog, label_id);
  int label_height = RectHeight(label) + 4;
  SetItemRect(dialog, label_id, Rect{kMargin, kMargin, kMargin + width, kMargin + label_height});
  int top = kMargin + label_height;
  int height = edit_field ? RectHeight(GetItemRect(dialog, value_id)) + 4
                          : RectHeight(client) - kMargin - top;
  if (height < 0) height = 0;
  SetItemRect(dialog, value_id, Rect{kMargin, top, kMargin + width, top + height});
  SetItemFont(dialog, value_id, GetMainFont());
}

std::u16string ReadFieldText(Hwnd dialog, int item, size_t capacity) {
  std::u16string text = GetItemText(dialog, item);
  size_t room = capacity == 0 ? 0 : capacity - 1;
  if (text.size() > room) text.resize(room);
  return text;
}

void SendEditorChanges(Session& session) {
  (void)SendChangedValues(session);
}
