// The chart window (dialog 118): soft keys "Done" and "Data" > "Table", the
// focus timer 69, the repaint timer 79 that folds several data changes into
// one paint, and the panel's notifications.
#include <atomic>
#include <string>

#include "charts/charts.h"
#include "model/controls.h"
#include "resources/dialogs_matrix.h"
#include "resources/menus.h"
#include "resources/texts_ui.h"
#include "services/dialog_frame.h"
#include "services/open_dialog.h"
#include "services/settings.h"
#include "services/ui_services.h"
#include "table/table.h"

namespace {

constexpr uintptr_t kChartFocusTimer = 69;
constexpr uintptr_t kChartRepaintTimer = 79;
constexpr uint32_t kChartRepaintMs = 10;

// One open chart window: made by OpenChartWindow, gone when it closes.
struct ChartWindow {
  Session* session = nullptr;  // whose control the chart shows
  Hwnd window = kNoWindow;
  DialogFrame frame = {kNoWindow, kNoWindow, 0, kChartFocusTimer};
  uint32_t control_id = 0;
  std::u16string title;
  MatrixCopy copy;  // the data of the last paint, read under the lock
};

// Charts drawn by the process (diagnostics and tests).
std::atomic<uint64_t> g_chart_paints{0};

// Paints the chart's control on the canvas (the window's client area): takes
// the control lock, copies the matrix, draws. Draws nothing when the control
// has left the list.
void PaintChart(ChartWindow& chart, Hwnd window, Canvas& canvas) {
  Session& session = *chart.session;
  const uint32_t id = chart.control_id;
  {
    ControlLockHold hold(session.controls);
    MatrixView view;
    if (!ReadMatrixView(session.controls, id, view)) return;  // gone from the list: nothing drawn
    CopyMatrix(view, chart.copy);
  }
  int32_t style = ReadSetting(session.settings, id, ControlStyle, kStyleLineChart);
  DrawChart(canvas, GetClientRect(window), chart.copy.view, style,
            ReadAxisLimits(session.settings, id));
  ++g_chart_paints;
}

intptr_t ChartProc(ChartWindow& chart, Hwnd window, uint32_t message, intptr_t wparam) {
  if (HandleFocusTimer(&chart.frame, message, wparam) ||
      HandleCloseNotification(&chart.frame, message)) {
    return 1;
  }
  switch (message) {
    case kMsgInit:
      chart.window = window;
      BeginDialogFrame(&chart.frame, window, chart.title);
      SetKeyHints(window, {{}, kHintClose, {}});
      FinishDialogFrame(&chart.frame, kMenuChart);
      return 1;
    case kMsgTimer:
      if (static_cast<uintptr_t>(wparam) == kChartRepaintTimer) {
        KillTimer(window, kChartRepaintTimer);
        InvalidateWindow(window);
      }
      return 1;
    case kMsgPaint:
      if (wparam) PaintChart(chart, window, *reinterpret_cast<Canvas*>(wparam));
      return 1;
    case kMsgCommand:
      if (wparam == kCmdDone || wparam == kCommandBack) {
        CloseDialogFrame(&chart.frame);
      } else if (wparam == kCmdTable) {
        OpenDataTable(*chart.session, chart.control_id);
        SetFocus(window);
      }
      return 1;
    case kControlChangedNotification:
      if (static_cast<uint32_t>(wparam) == chart.control_id) {
        SetTimer(window, kChartRepaintTimer, kChartRepaintMs);
      }
      return 1;
    case kMsgDestroy:
      ReleaseDialogFrame(&chart.frame);
      chart.window = kNoWindow;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void OpenChartWindow(Session& session, uint32_t control_id) {
  ChartWindow chart;
  chart.session = &session;
  chart.control_id = control_id;
  {
    ControlLockHold hold(session.controls);
    if (const ControlRecord* r = FindControl(session.controls, control_id)) chart.title = r->title;
  }
  RunDialog(kChartDialogTemplate, GetMainWindow(),
            [&chart](Hwnd window, uint32_t message, intptr_t wparam, intptr_t lparam) {
              DialogInputHook(window, message, wparam, lparam);
              return ChartProc(chart, window, message, wparam);
            });
}

uint64_t ChartPaintCount() {
  return g_chart_paints.load();
}
