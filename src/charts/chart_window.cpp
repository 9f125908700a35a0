// The chart window (dialog 118): soft keys "Done" and "Data" > "Table", the
// focus timer 69, the repaint timer 79 that folds several data changes into
// one paint, and the panel's notifications.
#include <string>

#include "charts/charts.h"
#include "model/controls.h"
#include "resources/dialogs_matrix.h"
#include "resources/menus.h"
#include "resources/texts_ui.h"
#include "session/dialog_frame.h"
#include "session/main_window.h"
#include "session/open_dialog.h"
#include "session/settings.h"
#include "table/table.h"

namespace {

constexpr uintptr_t kChartFocusTimer = 69;
constexpr uintptr_t kChartRepaintTimer = 79;
constexpr uint32_t kChartRepaintMs = 10;

struct ChartWindow {
  Hwnd window = kNoWindow;
  DialogFrame frame = {kNoWindow, kNoWindow, 0, kChartFocusTimer};
  uint32_t control_id = 0;
  std::u16string title;
  MatrixCopy copy;  // the data of the last paint, read under the lock
  uint64_t paints = 0;
};
ChartWindow g_chart;

intptr_t ChartProc(Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam) {
  DialogInputHook(window, message, wparam, lparam);
  if (HandleFocusTimer(&g_chart.frame, message, wparam) ||
      HandleCloseNotification(&g_chart.frame, message)) {
    return 1;
  }
  switch (message) {
    case kMsgInit:
      g_chart.window = window;
      BeginDialogFrame(&g_chart.frame, window, g_chart.title);
      SetKeyHints(window, {{}, kHintClose, {}});
      FinishDialogFrame(&g_chart.frame, kMenuChart);
      return 1;
    case kMsgTimer:
      if (static_cast<uintptr_t>(wparam) == kChartRepaintTimer) {
        KillTimer(window, kChartRepaintTimer);
        InvalidateWindow(window);
      }
      return 1;
    case kMsgPaint:
      if (wparam) PaintChart(window, *reinterpret_cast<Canvas*>(wparam));
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDone || wparam == kCommandBack) {
        CloseDialogFrame(&g_chart.frame);
      } else if (wparam == kCmdTable) {
        OpenDataTable(g_chart.control_id);
        SetFocus(window);
      }
      return 1;
    case kControlChangedNotification:
      if (static_cast<uint32_t>(wparam) == g_chart.control_id) {
        SetTimer(window, kChartRepaintTimer, kChartRepaintMs);
      }
      return 1;
    case kMsgDestroy:
      ReleaseDialogFrame(&g_chart.frame);
      g_chart.window = kNoWindow;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void OpenChartWindow(uint32_t control_id) {
  g_chart.control_id = control_id;
  g_chart.title.clear();
  {
    ControlLockHold hold;
    int index = FindControlIndex(control_id);
    if (index >= 0) {
      ControlHeader header;
      GetControlHeaderAt(index, &header);
      if (header.title) g_chart.title = header.title;
    }
  }
  RunDialog(kChartDialogTemplate, GetMainWindow(), ChartProc);
}

void PaintChart(Hwnd window, Canvas& canvas) {
  const uint32_t id = g_chart.control_id;
  {
    ControlLockHold hold;
    MatrixView view;
    if (!ReadMatrixView(id, view)) return;  // gone from the list: nothing drawn
    CopyMatrix(view, g_chart.copy);
  }
  int32_t style = ReadSetting(id, ControlStyle, kStyleLineChart);
  DrawChart(canvas, GetClientRect(window), g_chart.copy.view, style, ReadAxisLimits(id));
  ++g_chart.paints;
}

uint64_t ChartPaintCount() {
  return g_chart.paints;
}
