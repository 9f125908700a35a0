#include "resources/dialogs_shell.h"

#include "resources/texts_shell.h"

namespace is = item_style;

const DialogTemplate& DevicesDialogTemplate() {
  static const DialogTemplate dialog = {
      kDialogDevices,
      88,
      110,
      kTextDevicesCaption,
      {
          {kItemDeviceList,
           ItemKind::kListView,
           u"",
           {0, 0, 88, 110},
           is::kListViewNoHeader | is::kListViewSingleSel | is::kListViewShowSelAlways},
      },
  };
  return dialog;
}

const DialogTemplate& AboutDialogTemplate() {
  static const DialogTemplate dialog = {
      kDialogAbout,
      201,
      108,
      kTextAboutCaption,
      {
          {kItemAboutIcon,
           ItemKind::kStatic,
           u"",
           {4, 2, 21, 32},
           is::kStaticIcon | is::kNoTabStop},
          {kNoItemId, ItemKind::kStatic, kTextAboutFor, {30, 2, 167, 15}, is::kNoTabStop},
          {kNoItemId, ItemKind::kStatic, kTextAboutPlatform, {30, 17, 167, 15}, is::kNoTabStop},
          {kNoItemId, ItemKind::kStatic, kTextAboutCompiled, {4, 38, 193, 15}, is::kNoTabStop},
          {kItemAboutBuilt, ItemKind::kStatic, u"", {4, 53, 193, 15}, is::kNoTabStop},
          {kNoItemId, ItemKind::kStatic, kTextAboutLicence, {4, 70, 193, 14}, is::kNoTabStop},
          {kItemAboutLicence,
           ItemKind::kStatic,
           u"",
           {4, 84, 193, 20},  // two lines above the soft keys
           is::kNoTabStop | is::kStaticWrap},
      },
  };
  return dialog;
}
