// The list editor: the control's items in a full-screen list with the
// current one selected; confirming writes and sends the selected index.
#include <string>

#include "editors/editor_frame.h"
#include "editors/editors.h"
#include "panel/open_dialog.h"
#include "protocol/kvtbthppcvcomclt.h"
#include "resources/dialogs_editors.h"
#include "resources/menus.h"

namespace {

struct ListEditor {
  EditorFrame frame;
  uint32_t id = 0;
  std::u16string title;
  const ListInfo* info = nullptr;  // lives for the call of OpenListEditor
};

void SelectValue(const ListEditor& editor) {
  int32_t index = -1;
  uint32_t size = sizeof index;
  ReadControlValue(editor.id, &index, &size);
  ListBoxSetSelection(editor.frame.dialog, kItemListEditorList, index);  // outside: none
}

void AddItems(const ListEditor& editor) {
  const char16_t* item = editor.info->items;
  if (!item) return;
  for (uint32_t i = 0; i < editor.info->item_count; ++i) {
    std::u16string text(item);
    ListBoxAdd(editor.frame.dialog, kItemListEditorList, text);
    item += text.size() + 1;
  }
}

void CommitSelection(const ListEditor& editor) {
  int32_t index = ListBoxGetSelection(editor.frame.dialog, kItemListEditorList);
  WriteControlValue(editor.id, &index, sizeof index);
  SendChangedValues();
}

intptr_t ListEditorProc(ListEditor& editor, Hwnd dialog, uint32_t message, intptr_t wparam) {
  if (HandleFrameMessage(&editor.frame, message, wparam)) return 1;
  switch (message) {
    case kMsgInit:
      BeginEditor(&editor.frame, dialog);
      editor.frame.focus_item = kItemListEditorList;
      SetEditorCaptions(dialog, editor.title);
      AddItems(editor);
      SelectValue(editor);
      if (!FinishEditorFrame(&editor.frame, kMenuDone)) return 1;
      SetItemRect(dialog, kItemListEditorList, GetClientRect(dialog));
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDone || wparam == kCommandAction) {
        CommitSelection(editor);
        CloseEditor(&editor.frame);
      } else if (wparam == kCommandBack) {
        CloseEditor(&editor.frame);
      }
      return 1;
    case kControlChangedNotification:
      if (static_cast<uint32_t>(wparam) == editor.id) SelectValue(editor);
      return 1;
    case kCloseNotification:
      CloseEditor(&editor.frame);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int OpenListEditor(uint32_t id, const ControlHeader& header, const ListInfo& info) {
  ListEditor editor;
  editor.id = id;
  editor.title = header.title ? header.title : u"";
  editor.info = &info;
  int result =
      RunDialog(kListEditorTemplate, EditorOwner(),
                [&editor](Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
                  DialogInputHook(dialog, message, wparam, lparam);
                  return ListEditorProc(editor, dialog, message, wparam);
                });
  ReleaseEditor(&editor.frame);
  return result < 0 ? -1 : 0;
}
