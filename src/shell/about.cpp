// The About box: the program's build date and the licence text of the
// remote device.
#include "platform/sys/build_info.h"
#include "platform/sys/utf8.h"
#include "resources/bitmaps.h"
#include "resources/dialogs_shell.h"
#include "resources/menus.h"
#include "resources/texts_shell.h"
#include "resources/texts_ui.h"
#include "services/dialog_frame.h"
#include "services/open_dialog.h"
#include "services/ui_services.h"
#include "shell/shell.h"

namespace {

constexpr int kIconSize = 32;

void Init(DialogFrame* frame, Hwnd dialog, const std::u16string& title,
          const std::u16string& licence) {
  BeginDialogFrame(frame, dialog, title);
  static const Image icon = ProgramIcon(kIconSize);
  SetItemImage(dialog, kItemAboutIcon, &icon);
  SetItemText(dialog, kItemAboutBuilt, Utf8ToUtf16(BuildDateTime()));
  SetItemText(dialog, kItemAboutLicence, licence.empty() ? kTextUnlicensed : licence);
  SetKeyHints(dialog, {kHintClose, kHintClose, {}});
  FinishDialogFrame(frame, kMenuDone);
}

intptr_t AboutProc(DialogFrame* frame, const std::u16string& title, const std::u16string& licence,
                   Hwnd dialog, uint32_t message, intptr_t wparam) {
  switch (message) {
    case kMsgInit:
      Init(frame, dialog, title, licence);
      return 1;
    case kMsgCommand:
      if (wparam != kCmdDone && wparam != kCommandBack && wparam != kCommandAction) return 0;
      CloseDialogFrame(frame);
      return 1;
    case kMsgApp:
    case kMsgAppClose:
      // Stays open when the session ends or values arrive; the user closes it.
      return 1;
    default:
      return 0;
  }
}

}  // namespace

void RunShellAboutBox(const std::u16string& title, const std::u16string& licence) {
  // No focus timer: nothing in the box takes the focus.
  DialogFrame frame = {kNoWindow, kNoWindow, 0, 0};
  RunDialog(AboutDialogTemplate(), GetMainWindow(),
            [&](Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
              DialogInputHook(dialog, message, wparam, lparam);
              return AboutProc(&frame, title, licence, dialog, message, wparam);
            });
  ClearOpenDialog();
}
