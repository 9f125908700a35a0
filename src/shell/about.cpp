// The About box: the program's build date and the licence text of the
// remote device.
#include "platform/sys/build_info.h"
#include "platform/sys/utf8.h"
#include "protocol/protocol.h"
#include "resources/bitmaps.h"
#include "resources/dialogs_shell.h"
#include "resources/menus.h"
#include "resources/texts_shell.h"
#include "resources/texts_ui.h"
#include "session/dialog_frame.h"
#include "session/main_window.h"
#include "session/open_dialog.h"
#include "shell/shell.h"

namespace {

constexpr int kIconSize = 32;

// No focus timer: nothing in the box takes the focus.
DialogFrame g_about = {kNoWindow, kNoWindow, 0, 0};

void Init(Hwnd dialog) {
  BeginDialogFrame(&g_about, dialog, GetPanelTitle());
  static const Image icon = ProgramIcon(kIconSize);
  SetItemImage(dialog, kItemAboutIcon, &icon);
  SetItemText(dialog, kItemAboutBuilt, Utf8ToUtf16(BuildDateTime()));
  const std::u16string licence = GetServerLicenceText();
  SetItemText(dialog, kItemAboutLicence, licence.empty() ? kTextUnlicensed : licence);
  SetKeyHints(dialog, {kHintClose, kHintClose, {}});
  FinishDialogFrame(&g_about, kMenuDone);
}

intptr_t AboutProc(Hwnd dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
  DialogInputHook(dialog, message, wparam, lparam);
  switch (message) {
    case kMsgInit:
      Init(dialog);
      return 1;
    case kMsgCommand:
      if (wparam != kCmdDone && wparam != kCommandBack && wparam != kCommandAction) return 0;
      CloseDialogFrame(&g_about);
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

void RunShellAboutBox() {
  RunDialog(AboutDialogTemplate(), GetMainWindow(), AboutProc);
  ClearOpenDialog();
}
