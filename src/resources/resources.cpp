// What the toolkit is given of the program's resources.
#include "resources/resources.h"

#include "platform/ui/theme.h"
#include "resources/bitmaps.h"
#include "resources/menus.h"
#include "resources/texts_ui.h"

namespace {

UiTheme MakeTheme() {
  UiTheme theme;
  theme.caption = kTextProductName;
  theme.menubar_failed = kTextMenubarFailed;
  theme.ok = kTextOk;
  theme.cancel = kTextCancel;
  theme.toggle = kHintToggle;
  theme.choose = kHintChoose;
  theme.close = kHintClose;
  theme.icons = &RowIconBitmap();
  theme.icon_size = kRowIconSize;
  theme.icon_stop = kRowIconStop;
  theme.icon_question = kRowIconQuestion;
  theme.icon_exclamation = kRowIconExclamation;
  theme.icon_information = kRowIconInformation;
  return theme;
}

}  // namespace

void InstallResources() {
  static const UiTheme theme = MakeTheme();
  RegisterMenus();
  SetUiTheme(&theme);
}
