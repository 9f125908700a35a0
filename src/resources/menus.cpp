// The soft-key bar resources.
#include "resources/menus.h"

#include "resources/texts_ui.h"

namespace {

const std::vector<SoftKeyMenu>& Menus() {
  static const std::vector<SoftKeyMenu> menus = {
      {kMenuDevices,
       {kCmdDevicesDone, u"Done"},
       {kCmdDevicesMenu, u"Menu"},
       {{kCmdScanForDevices, u"Scan for Devices"},
        {kCmdConnect, u"Connect"},
        {0, u""},
        {kCmdAbout, u"About..."}}},
      {kMenuDone, {kCmdDone, u"Done"}, {}, {}},
      {kMenuDoneCancel, {kCmdDone, u"Done"}, {kCmdCancel, kTextCancel}, {}},
      {kMenuPassword, {kCmdLogOut, u"Log Out"}, {kCmdChange, u"Change"}, {}},
      {kMenuPanel,
       {kCmdDone, u"Done"},
       {kCmdPanelMenu, u"Menu"},
       {{kCmdControlLayout, u"Control Layout..."},
        {kCmdDefaultLayout, u"Default Layout"},
        {kCmdPings, u"Pings..."},
        {0, u""},
        {kCmdAbout, u"About..."}}},
      {kMenuChart, {kCmdDone, u"Done"}, {kCmdData, u"Data"}, {{kCmdTable, u"Table"}}},
      {kMenuTable,
       {kCmdDone, u"Done"},
       {kCmdData, u"Data"},
       {{kCmdSaveSemicolonCsv, u"Save ';' CSV"},
        {kCmdSaveCommaCsv, u"Save ',' CSV"},
        {kCmdSaveUtf8Csv, u"Save UTF-8 CSV"}}},
  };
  return menus;
}

}  // namespace

void RegisterMenus() {
  for (const SoftKeyMenu& menu : Menus()) RegisterMenu(&menu);
}
