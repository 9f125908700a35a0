// The list editor: the control's items in a full-screen list with the
// current one selected; confirming writes and sends the selected index.
#include <string>

#include "editors/editor_frame.h"
#include "editors/editors.h"
#include "protocol/protocol.h"
#include "resources/dialogs_editors.h"
#include "resources/menus.h"
#include "resources/texts_ui.h"

namespace {

const KeyHints kListEditorKeyHints = {kHintDone, kHintCancel, kHintUpDown};

struct ListEditor {
  EditorFrame frame;
  Session* session = nullptr;  // the panel\'s, whose control this is
  uint32_t id = 0;
  std::u16string title;
  const ListInfo* info = nullptr;  // lives for the call of OpenListEditor
};

void SelectValue(const ListEditor& editor) {
  int32_t index = -1;
  uint32_t size = sizeof index;
  ReadControlValue(editor.session->controls, editor.id, &index, &size);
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
  WriteControlValue(editor.session->controls, editor.id, &index, sizeof index);
  SendEditorChanges(*editor.session);
}

EditorHooks ListEditorHooks(ListEditor& editor) {
  EditorHooks hooks;
  hooks.set_up = [&editor](Hwnd dialog) {
    editor.frame.focus_item = kItemListEditorList;
    SetDialogCaptions(dialog, editor.title);
    AddItems(editor);
    SelectValue(editor);
    SetKeyHints(dialog, kListEditorKeyHints);
    return kMenuDoneCancel;
  };
  hooks.lay_out = [](Hwnd dialog) {
    SetItemRect(dialog, kItemListEditorList, GetClientRect(dialog));
  };
  hooks.command = [&editor](Hwnd, intptr_t command) {
    if (command == kCmdDone || command == kCommandAction) {
      CommitSelection(editor);
      CloseDialogFrame(&editor.frame);
    } else if (command == kCommandBack) {
      CloseDialogFrame(&editor.frame);
    }
  };
  hooks.changed = [&editor] { SelectValue(editor); };
  return hooks;
}

}  // namespace

int OpenListEditor(Session& session, uint32_t id, const ControlHeader& header,
                   const ListInfo& info) {
  ListEditor editor;
  editor.session = &session;
  editor.id = id;
  editor.title = header.title ? header.title : u"";
  editor.info = &info;
  return RunEditor(&editor.frame, kListEditorTemplate, id, ListEditorHooks(editor));
}
