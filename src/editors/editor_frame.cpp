// The editor frame.
#include "editors/editor_frame.h"

#include "panel/controllist.h"
#include "panel/open_dialog.h"
#include "shell/shell.h"

namespace {

constexpr int kMargin = 4;

}  // namespace

Hwnd EditorOwner() {
  return GetMainWindow();
}

void BeginEditor(EditorFrame* frame, Hwnd dialog) {
  frame->dialog = dialog;
  frame->previous = SetOpenDialog(dialog);
}

void ReleaseEditor(EditorFrame* frame) {
  if (frame->dialog == kNoWindow) return;
  if (GetOpenDialog() == frame->dialog) SetOpenDialog(frame->previous);
  frame->dialog = kNoWindow;
}

void CloseEditor(EditorFrame* frame) {
  Hwnd dialog = frame->dialog;
  ReleaseEditor(frame);
  EndDialog(dialog, 0);
}

void SetEditorCaptions(Hwnd dialog, const std::u16string& caption) {
  SetWindowText(dialog, caption);
  Hwnd beneath = GetPanelParent();
  if (beneath != kNoWindow) SetWindowText(beneath, caption);
}

bool FinishEditorFrame(EditorFrame* frame, int menu_id) {
  if (InitFullScreenDialog(frame->dialog, menu_id) == 2) {
    ReleaseEditor(frame);
    return false;
  }
  SetTimer(frame->dialog, kEditorFocusTimer, 1);
  return true;
}

bool HandleFrameMessage(EditorFrame* frame, uint32_t message, intptr_t wparam) {
  if (message == kMsgTimer && static_cast<uintptr_t>(wparam) == kEditorFocusTimer) {
    KillTimer(frame->dialog, kEditorFocusTimer);
    SetFocus(frame->dialog, frame->focus_item);
    return true;
  }
  if (message == kMsgDestroy) {
    ReleaseEditor(frame);
    return true;
  }
  // Closed: the dialog goes once the loop sees it ended.
  return message != kMsgInit && frame->dialog == kNoWindow;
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
