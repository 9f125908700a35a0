// The text editor: StaticFS for a read-only "Text", EditFS for an editable
// one, PassFS for an editable masked one.
#include <vector>

#include "editors/editor_frame.h"
#include "editors/editors.h"
#include "protocol/protocol.h"
#include "resources/dialogs_editors.h"

namespace {

// The value is read into 1024 bytes: at most 511 characters are shown.
constexpr uint32_t kShowBufferBytes = 1024;

struct TextEditor {
  EditorFrame frame;
  Session* session = nullptr;  // the panel\'s, whose control this is
  uint32_t id = 0;
  uint32_t capacity = 0;  // characters, terminator included
  bool editable = false;
  bool masked = false;
  std::u16string title;
};

void ShowText(const TextEditor& editor) {
  std::vector<char16_t> buffer(kShowBufferBytes / 2, u'\0');
  uint32_t size = kShowBufferBytes;
  ReadControlValue(editor.session->controls, editor.id, buffer.data(), &size);
  buffer.back() = u'\0';
  Hwnd dialog = editor.frame.dialog;
  std::u16string text = buffer.data();
  // A masked value is never shown: the read-only view shows '*' for each
  // character, as its row does (the edit fields mask by themselves).
  if (editor.masked && !editor.editable) text.assign(text.size(), u'*');
  SetItemText(dialog, kItemEditorValue, text);
  if (editor.editable) {
    SetEditLimit(dialog, kItemEditorValue, static_cast<int>(editor.capacity - 1));
    SetEditSelection(dialog, kItemEditorValue, 0, -1);
  }
}

void CommitText(const TextEditor& editor) {
  std::u16string text = ReadFieldText(editor.frame.dialog, kItemEditorValue, editor.capacity);
  std::vector<char16_t> buffer(editor.capacity, u'\0');
  text.copy(buffer.data(), text.size());
  WriteControlValue(editor.session->controls, editor.id, buffer.data(), 2 * editor.capacity);
  SendEditorChanges(*editor.session);
}

}  // namespace

uint32_t TextCapacity(uint32_t size_limit, uint32_t flags) {
  return (flags & CF_WIDE) ? size_limit / 2 : size_limit;
}

int OpenTextEditor(Session& session, uint32_t id, const ControlHeader& header,
                   uint32_t size_limit) {
  TextEditor editor;
  editor.session = &session;
  editor.id = id;
  editor.capacity = TextCapacity(size_limit, header.flags);
  editor.title = header.title ? header.title : u"";
  // Without room for one character the field could take nothing: show the
  // value read-only.
  editor.editable = (header.flags & CF_EDITABLE) && editor.capacity >= 2;
  editor.masked = (header.flags & CF_MASKED) != 0;
  const DialogTemplate& dialog_template = !editor.editable ? kStaticFSTemplate
                                          : editor.masked  ? kPassFSTemplate
                                                           : kEditFSTemplate;
  EditorHooks hooks = ValueEditorHooks(
      session, &editor.frame, &editor.title, editor.editable, [&editor] { ShowText(editor); },
      [&editor] {
        CommitText(editor);
        return true;
      });
  return RunEditor(&editor.frame, dialog_template, id, hooks);
}
