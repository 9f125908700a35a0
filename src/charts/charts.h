// The chart window of a matrix control and the drawing of the chart: value
// axis, number, text and date-time row axes, legend, row-axis title, axis
// lines and the series as lines, columns or points.
//
// Lives here: chart_window (the dialog), chart_draw (one paint on a Canvas),
// scale (axis rounding and ticks), calendar (date-time axis arithmetic).
//
// The chart lies on its side: rows run down the row axis at the left of the
// plot area, values grow to the right along the value axis at its top.
//
// Malformed matrices (see also model/matrix.h for short arrays and used
// rows beyond the declared ones): axis limits from the settings that leave no
// range (high not above low) are ignored for the data's own range; a
// date-time label whose month lies outside 1 to 12 is placed as the nearest
// valid month; values beyond the axis limits are cut two pixels beyond the
// axes. No data makes a paint read outside its arrays or loop without end.
#pragma once

#include <cstdint>

#include "charts/scale.h"
#include "model/matrix.h"
#include "platform/gfx/canvas.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"
#include "services/settings.h"

// Axis limits from the device settings, raw as stored.
struct AxisLimits {
  bool has_value_low = false, has_value_high = false;
  bool has_row_low = false, has_row_high = false;
  int32_t value_low = 0, value_high = 0, row_low = 0, row_high = 0;
};
// The limits stored for the control (tags 512, 528, 544, 560).
AxisLimits ReadAxisLimits(SettingsCopy& settings, uint32_t control_id);

// What one drawing worked out; for tests and callers that probe the picture.
struct ChartLayout {
  Rect plot;  // left, top, right, bottom of the plot area
  AxisScale value_scale;
  AxisScale row_scale;  // number rows only
  int tick_class = 0;   // date-time rows only
  uint32_t rows = 0;
};

// Draws the whole chart of the matrix into `client` of the canvas, in the
// style given (anything but 1 and 2 draws lines). The canvas's pen, fill,
// font and text colour are restored afterwards. Marks that would land on
// pixels already drawn are left out (a line's run of rows on one pixel row
// becomes one stroke), so the cost follows the plot's size rather than the
// rows; `every_mark` draws each row's mark as it comes instead, for tests and
// benchmarks that compare the two pictures.
ChartLayout DrawChart(Canvas& canvas, const Rect& client, const MatrixView& matrix, int32_t style,
                      const AxisLimits& limits, bool every_mark = false);

// Series colour c (c modulo 6).
Color SeriesColor(uint32_t series);

// The chart window of the activated control: a modal full-screen dialog that
// repaints when the control's data changes and closes with "Done", Back or
// the close notification. Returns when it has closed.
void OpenChartWindow(Session& session, uint32_t control_id);
// The number of charts the chart windows have drawn so far (diagnostics and
// tests).
uint64_t ChartPaintCount();
