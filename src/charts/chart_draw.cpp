// One paint of a chart, in this order: background, plot area, row-axis title,
// legend, value axis, row axis, axis lines and clip, series.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "charts/calendar.h"
#include "charts/charts.h"
#include "format/format.h"
#include "services/settings.h"

namespace {

constexpr int kTextHeight = 12;

// Pixel coordinates from doubles: truncated toward zero, and held within a
// range every canvas operation can take without overflow.
int ToPixel(double v) {
  constexpr double kLimit = 1 << 20;
  if (!(v > -kLimit)) return static_cast<int>(-kLimit);  // NaN lands here too
  if (v > kLimit) return static_cast<int>(kLimit);
  return static_cast<int>(v);
}

struct Plot {
  int left, top, right, bottom;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

struct Paint {
  Canvas& canvas;
  const MatrixView& m;
  Plot plot;
  uint32_t rows;
  uint32_t kind;
  std::vector<double> row_fraction;  // where each row lies down the plot, 0 to 1
  std::vector<uint32_t> physical;    // the stored row of each row shown
  // The rows of pixels that rotated texts beside the row axis (its title and
  // labels, whose columns overlap) already take: [from, to).
  std::vector<std::pair<int, int>> row_texts;
};

// Takes the rows [y0, y1) beside the row axis for a rotated text; false, and
// the text is not drawn, when it would overlap one drawn there before.
bool ClaimRowText(Paint& p, int y0, int y1) {
  for (const auto& [a, b] : p.row_texts)
    if (y0 < b && a < y1) return false;
  p.row_texts.push_back({y0, y1});
  return true;
}

// The display values of one series, read in place: the cells of the series
// that lie inside the stored array, the rest 0.
struct SeriesReader {
  const uint8_t* base = nullptr;
  uint32_t stored = 0;
  int width = 0;
  double unit = 1.0;

  double At(uint32_t physical_row) const {
    if (physical_row >= stored) return 0.0;
    const uint8_t* q = base + static_cast<size_t>(physical_row) * width;
    int32_t raw;
    if (width == 4) {
      raw = static_cast<int32_t>(static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) |
                                 (static_cast<uint32_t>(q[2]) << 16) |
                                 (static_cast<uint32_t>(q[3]) << 24));
    } else if (width == 2) {
      raw = static_cast<int16_t>(static_cast<uint16_t>(q[0] | (q[1] << 8)));
    } else {
      raw = static_cast<int8_t>(q[0]);
    }
    return raw * unit;
  }

  // Every row stored, each in 32 bits: Stored32 reads them without checks.
  bool AllStored32(uint32_t rows) const { return width == 4 && stored == rows; }
  int32_t Stored32(uint32_t physical_row) const {
    int32_t raw;
    std::memcpy(&raw, base + static_cast<size_t>(physical_row) * 4, 4);
    return raw;
  }
};

SeriesReader ReaderFor(const MatrixView& m, uint32_t column) {
  SeriesReader r;
  const uint32_t code = CellWidthCode(m.flags);
  r.width = code == 0 ? 4 : (code == 1 ? 2 : (code == 2 ? 1 : 0));
  r.unit = std::pow(10.0, m.cell_scale);
  if (r.width == 0 || m.cells == nullptr) return r;  // no stored cells: every value 0
  const uint64_t start = static_cast<uint64_t>(m.rows) * column * r.width;
  if (start >= m.cells_size) return r;
  r.base = m.cells + start;
  r.stored = static_cast<uint32_t>(std::min<uint64_t>(m.rows, (m.cells_size - start) / r.width));
  return r;
}

void SelectAxisPen(Canvas& canvas) {
  SetPen(canvas, SolidPen(kBlack));
  SetBrush(canvas, SolidBrush(kWhite));
}

// --- Labels -----------------------------------------------------------------

std::u16string_view ValueLabel(const MatrixView& m, double v) {
  return FormatReal(FormatScratch(), v, NumberStyleFromField(CellStyleField(m.flags)),
                    m.cell_format, m.cell_decimals);
}

std::u16string_view NumberRowLabel(const MatrixView& m, double v) {
  return FormatReal(FormatScratch(), v, NumberStyleFromField(LabelStyleField(m.flags)),
                    m.label_format, m.label_decimals);
}

// The two rotated end labels of the row axis, at its top and bottom ends.
void DrawRowEndLabel(Paint& p, std::u16string_view text, bool at_top) {
  int w = std::min(MeasureText(p.canvas, text).width, p.plot.height() / 2 - 4);
  int y = at_top ? p.plot.top - 3 : p.plot.bottom - w + 5;
  if (w > 0 && !ClaimRowText(p, y, y + w)) return;
  DrawRotatedText(p.canvas, p.plot.left - 16, y, w, kTextHeight, text);
}

void DrawRowTick(Paint& p, double y, int length) {
  int py = ToPixel(y);
  DrawRectangle(p.canvas, p.plot.left + 1, py, p.plot.left - length, py + 1);
}

// --- Value axis -------------------------------------------------------------

AxisScale ValueAxis(Paint& p, const AxisLimits& limits) {
  const MatrixView& m = p.m;
  double vmin = 0.0, vmax = 1.0;
  if (m.columns > 0) {
    vmin = vmax = 0.0;  // stays so for series without rows or stored cells
    bool first = true;
    for (uint32_t c = 0; c < m.columns && CellWidthCode(m.flags) != 3; ++c) {
      const SeriesReader series = ReaderFor(m, c);
      if (p.rows > 0 && first) {
        vmin = vmax = series.At(p.physical[0]);
        first = false;
      }
      if (series.AllStored32(m.rows) && p.rows > 0) {
        // The extremes of the raw cells, scaled once (scaling by a positive
        // unit keeps their order).
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (uint32_t i = 0; i < p.rows; ++i) {
          const int32_t raw = series.Stored32(p.physical[i]);
          lo = raw < lo ? raw : lo;
          hi = raw > hi ? raw : hi;
        }
        vmin = std::min(vmin, lo * series.unit);
        vmax = std::max(vmax, hi * series.unit);
        continue;
      }
      for (uint32_t i = 0; i < p.rows; ++i) {
        double v = series.At(p.physical[i]);
        vmin = v < vmin ? v : vmin;
        vmax = v > vmax ? v : vmax;
      }
    }
    if (vmax == vmin) vmax += 1.0;
  }
  double data_low = vmin, data_high = vmax;
  double unit = CellWidthCode(m.flags) == 3 ? 1.0 : std::pow(10.0, m.cell_scale);
  if (limits.has_value_low) vmin = limits.value_low * unit;
  if (limits.has_value_high) vmax = limits.value_high * unit;
  EnsureRange(vmin, vmax, data_low, data_high);
  AxisScale s = NiceScale(vmin, vmax);

  const Plot& a = p.plot;
  std::u16string_view text = ValueLabel(m, s.low);
  int w = std::min(MeasureText(p.canvas, text).width, a.width() / 2 - 4);
  DrawText(p.canvas, a.left - 3, a.top - 18, w, kTextHeight, text);
  text = ValueLabel(m, s.high);
  w = std::min(MeasureText(p.canvas, text).width, a.width() / 2 - 4);
  DrawText(p.canvas, a.right - w + 5, a.top - 18, w, kTextHeight, text);

  double span = s.high - s.low;
  ForEachTick(s, kValueAxisTicks, [&](const Tick& t) {
    int x = ToPixel((t.value - s.low) / span * a.width() + a.left);
    DrawRectangle(p.canvas, x, a.top + 1, x + 1, a.top - t.length);
  });
  return s;
}

// --- Row axes ---------------------------------------------------------------

AxisScale NumberRowAxis(Paint& p, const AxisLimits& limits) {
  const MatrixView& m = p.m;
  double rmin = 0.0, rmax = 0.0;
  std::vector<double> labels(p.rows);
  const double label_unit = std::pow(10.0, m.label_scale);
  for (uint32_t i = 0; i < p.rows; ++i) labels[i] = ViewNumberLabel(m, i) * label_unit;
  for (uint32_t i = 0; i < p.rows; ++i) {
    double v = labels[i];
    if (i == 0) {
      rmin = rmax = v;
    } else {
      rmin = std::min(rmin, v);
      rmax = std::max(rmax, v);
    }
  }
  if (p.rows == 0 || rmax == rmin) rmax += 1.0;
  double data_low = rmin, data_high = rmax;
  double unit = LabelWidthCode(m.flags) == 3 ? 1.0 : std::pow(10.0, m.label_scale);
  if (limits.has_row_low) rmin = limits.row_low * unit;
  if (limits.has_row_high) rmax = limits.row_high * unit;
  EnsureRange(rmin, rmax, data_low, data_high);
  AxisScale s = NiceScale(rmin, rmax);

  DrawRowEndLabel(p, NumberRowLabel(m, s.low), true);
  DrawRowEndLabel(p, NumberRowLabel(m, s.high), false);
  double span = s.high - s.low;
  ForEachTick(s, kNumberRowAxisTicks, [&](const Tick& t) {
    DrawRowTick(p, (t.value - s.low) / span * p.plot.height() + p.plot.top, t.length);
  });
  for (uint32_t i = 0; i < p.rows; ++i) {
    p.row_fraction[i] = (labels[i] - s.low) / span;
  }
  return s;
}

void TextRowAxis(Paint& p) {
  if (p.rows == 0) return;
  const uint64_t every = (p.rows - 1) / 6 + 1;
  const int limit = p.plot.height() / static_cast<int>(p.rows / every) - 2;
  std::vector<uint32_t> index = IndexTextLabels(p.m, p.m.rows);
  for (uint64_t i = 0; i < p.rows; i += every) {
    int y = ToPixel(p.row_fraction[i] * p.plot.height() + p.plot.top);
    DrawRectangle(p.canvas, p.plot.left + 1, y, p.plot.left - 4, y + 1);
    std::u16string label = TextLabelAt(p.m, index, static_cast<uint32_t>(i));
    int w = std::min(MeasureText(p.canvas, label).width, limit);
    if (w > 0 && !ClaimRowText(p, y - w / 2, y - w / 2 + w)) continue;  // keeps the tick
    DrawRotatedText(p.canvas, p.plot.left - 16, y - w / 2, w, kTextHeight, label);
  }
}

CalendarTime ToCalendar(const DateTime& d) {
  CalendarTime t;
  t.year = d.year;
  // A month outside 1 to 12 is placed as the nearest valid month.
  t.month = std::clamp<int>(d.month, 1, 12);
  t.weekday = d.weekday;
  t.day = d.day;
  t.hour = d.hour;
  t.minute = d.minute;
  t.second = d.second;
  t.millisecond = 0;
  return t;
}

DateTime ToDateTime(const CalendarTime& t) {
  DateTime d{};
  d.second = static_cast<int8_t>(t.second);
  d.minute = static_cast<int8_t>(t.minute);
  d.hour = static_cast<int8_t>(t.hour);
  d.day = static_cast<int8_t>(t.day);
  d.weekday = static_cast<int8_t>(t.weekday);
  d.month = static_cast<int8_t>(t.month);
  d.year = static_cast<uint16_t>(t.year);
  return d;
}

int DateTimeRowAxis(Paint& p) {
  std::vector<CalendarTime> times(p.rows);
  CalendarTime t_min, t_max;
  for (uint32_t i = 0; i < p.rows; ++i) {
    times[i] = ToCalendar(ViewDateTimeLabel(p.m, i));
    if (i == 0) {
      t_min = t_max = times[i];
    } else if (CalendarBefore(times[i], t_min)) {
      t_min = times[i];
    } else if (CalendarBefore(t_max, times[i])) {
      t_max = times[i];
    }
  }
  if (p.rows == 0) EmptyTimeAxisEnds(t_min, t_max);
  SeparateEqualEnds(t_min, t_max);
  int tick_class = ChooseTickClass(t_min, t_max);

  DrawRowEndLabel(p, FormatDateTime(FormatScratch(), ToDateTime(t_min), p.m.label_format), true);
  DrawRowEndLabel(p, FormatDateTime(FormatScratch(), ToDateTime(t_max), p.m.label_format), false);
  // Many ticks of a long span share a pixel row: a tick no longer than one
  // already drawn on its row changes nothing and is skipped.
  std::vector<int8_t> longest(static_cast<size_t>(std::max(p.plot.height(), 0)) + 1, -1);
  ForEachTimeTick(t_min, t_max, tick_class, [&](const CalendarTime& t, int length) {
    const double y = TimeFraction(t, t_min, t_max) * p.plot.height() + p.plot.top;
    const int row = ToPixel(y) - p.plot.top;
    if (row >= 0 && row < static_cast<int>(longest.size())) {
      if (longest[row] >= length) return;
      longest[row] = static_cast<int8_t>(length);
    }
    DrawRowTick(p, y, length);
  });
  for (uint32_t i = 0; i < p.rows; ++i) p.row_fraction[i] = TimeFraction(times[i], t_min, t_max);
  return tick_class;
}

// --- Title, legend, axis lines ------------------------------------------------

void RowAxisTitle(Paint& p) {
  std::u16string_view title = p.m.axis_title;
  if (title.empty()) return;
  int h = p.plot.height();
  int w = MeasureRotatedText(p.canvas, title).width;
  int offset = h / 2 - w / 2;
  if (offset <= 2) offset = 2;
  if (h - 4 < w) w = h - 4;
  if (w > 0) ClaimRowText(p, p.plot.top + offset, p.plot.top + offset + w);
  DrawRotatedText(p.canvas, p.plot.left - 24, p.plot.top + offset, w, kTextHeight, title);
}

void Legend(Paint& p) {
  uint32_t ncols = p.m.columns;
  if (ncols == 0) return;
  const int column = p.plot.width() / static_cast<int>(std::min<uint32_t>(ncols, 1u << 30));
  std::u16string_view names = p.m.series_names;
  for (uint32_t c = 0; c < ncols; ++c) {
    std::u16string_view name = names.substr(0, names.find(u'\0'));
    names.remove_prefix(std::min(names.size(), name.size() + 1));
    int room = column - 2;
    if (room - 4 <= 0) continue;  // a column too narrow shows nothing
    int x0 = p.plot.left + static_cast<int>(c) * column + 1;
    SetTextColor(p.canvas, SeriesColor(c));
    int w = MeasureText(p.canvas, name).width;
    int offset = room / 2 - w / 2;
    if (offset <= 2) offset = 2;
    if (room - 4 < w) w = room - 4;
    DrawText(p.canvas, x0 + offset, p.plot.top - 30, w, kTextHeight, name);
  }
  SetTextColor(p.canvas, kBlack);
}

void AxisLinesAndClip(Paint& p) {
  const Plot& a = p.plot;
  SelectAxisPen(p.canvas);
  DrawRectangle(p.canvas, a.left, a.top, a.right, a.top + 1);
  DrawRectangle(p.canvas, a.left, a.top, a.left + 1, a.bottom);
  SetClip(p.canvas, a.left - 2, a.top - 2, a.right + 2, a.bottom + 2);
}

// --- Series -----------------------------------------------------------------

// A line mark from the previous point: far-away ends are first cut to a box
// a little larger than the clip, so that the line stays short to walk.
void LineMark(Canvas& canvas, const Plot& a, double px0, double py0, double px1, double py1) {
  double x0 = std::trunc(px0), y0 = std::trunc(py0), x1 = std::trunc(px1), y1 = std::trunc(py1);
  if (x1 == x0 && y1 == y0) {
    x1 += 1;  // a repeated point still leaves a dot
    y1 += 1;
  }
  const double l = a.left - 8, t = a.top - 8, r = a.right + 8, b = a.bottom + 8;
  auto outside = [&](double x, double y) { return !(x >= l && x <= r && y >= t && y <= b); };
  if (outside(x0, y0) || outside(x1, y1)) {
    const double ox0 = x0, oy0 = y0, ox1 = x1, oy1 = y1;
    if (!ClipSegment(x0, y0, x1, y1, l, t, r, b)) return;
    // A cut end lands on a whole pixel of the line's long axis with the
    // other coordinate rounded from the uncut line, so the piece drawn has
    // the uncut line's slope (truncating it would tilt and shift the line).
    auto snap = [&](double& x, double& y) {
      const double dx = ox1 - ox0, dy = oy1 - oy0;
      if (std::fabs(dx) >= std::fabs(dy)) {
        x = std::round(x);
        y = std::round(oy0 + (x - ox0) * dy / dx);
      } else {
        y = std::round(y);
        x = std::round(ox0 + (y - oy0) * dx / dy);
      }
    };
    if (x0 != ox0 || y0 != oy0) snap(x0, y0);
    if (x1 != ox1 || y1 != oy1) snap(x1, y1);
  }
  DrawLine(canvas, ToPixel(x0), ToPixel(y0), ToPixel(x1), ToPixel(y1));
}

// The disc of a points mark, drawn once per series and copied to each point:
// the same pixels as ellipse(x - 3, y - 3, x + 4, y + 4).
Image DiscStamp(Color color) {
  Canvas stamp = MakeCanvas(7, 7, kMaskGreen);
  SetPen(stamp, SolidPen(color));
  SetBrush(stamp, SolidBrush(color));
  DrawEllipse(stamp, 0, 0, 7, 7);
  return stamp.image;
}

// The marks one series has drawn. Drawing the same mark again in the same
// colour changes no pixel (nothing else is drawn while a series is), so
// repeats are skipped; dense logs repeat most of their marks.
struct MarkSet {
  std::vector<uint64_t> slots;  // key + 1; 0 is an empty slot
  size_t used = 0;
};

void ResetMarks(MarkSet& set, uint32_t rows) {
  size_t size = 64;
  while (size < 2 * static_cast<size_t>(rows) && size < (1u << 20)) size *= 2;
  set.slots.assign(size, 0);
  set.used = 0;
}

// True when the mark was drawn before; otherwise notes it (while there is room).
bool SeenBefore(MarkSet& set, int a, int b, int c, int d) {
  auto fits = [](int v) { return v >= -32768 && v <= 32767; };
  if (!fits(a) || !fits(b) || !fits(c) || !fits(d)) return false;
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint16_t>(a)) << 48 |
                        static_cast<uint64_t>(static_cast<uint16_t>(b)) << 32 |
                        static_cast<uint64_t>(static_cast<uint16_t>(c)) << 16 |
                        static_cast<uint64_t>(static_cast<uint16_t>(d))) +
                       1;
  const size_t mask = set.slots.size() - 1;
  size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  while (set.slots[i] != 0) {
    if (set.slots[i] == key) return true;
    i = (i + 1) & mask;
  }
  if (2 * (set.used + 1) > set.slots.size()) return false;  // full: just draw
  set.slots[i] = key;
  ++set.used;
  return false;
}

// A line's rows drawn run by run: consecutive rows whose points lie on one
// pixel row are joined by flat strokes, and a chain of flat strokes covers
// exactly the pixels from its leftmost to its rightmost point, so the run is
// drawn as that one stroke. A repeated point's dot (a stroke one pixel right
// and one down) adds its lower pixel; the dots of a run are drawn as strokes
// along the pixel row below. Strokes between runs are drawn as they come.
// Every point is (px, py) before truncation, as the marks take it.
class LineRuns {
 public:
  LineRuns(Canvas& canvas, const Plot& a, MarkSet& marks)
      : canvas_(canvas), a_(a), marks_(marks), box_left_(a.left - 8), box_right_(a.right + 8) {
    // One slot per x of the box, and one on each side for the dots beyond it.
    dotted_.assign(static_cast<size_t>(std::max(box_right_ - box_left_ + 1, 1)) + 2, 0);
  }

  // Draws the line through the rows' points: (px[i], row_y[i]) is the point
  // of row i before truncation, tx[i] and row_ty[i] its pixel column and row
  // (kNotPlain beyond kPlainLimit). The run being gathered is kept in locals,
  // out of reach of the dot stores.
  void Draw(uint32_t rows, const double* px, const int32_t* tx, const double* row_y,
            const int32_t* row_ty) {
    uint8_t* dotted = dotted_.data();
    const unsigned slots = static_cast<unsigned>(dotted_.size());
    const unsigned last_slot = slots - 1;
    bool open = false;  // a run is being gathered
    int32_t y = 0, x_min = 0, x_max = 0, last_x = 0;
    for (uint32_t i = 0; i < rows; ++i) {
      const int32_t x = tx[i], ty = row_ty[i];
      if (open && ty == y && x != kNotPlain) {
        // Dots beyond the box (either side) go to the last slot, never drawn.
        const unsigned slot = static_cast<unsigned>(x - box_left_ + 1);
        dotted[slot < slots ? slot : last_slot] |= static_cast<uint8_t>(x == last_x);
        x_min = x < x_min ? x : x_min;
        x_max = x > x_max ? x : x_max;
        last_x = x;
      } else {
        if (open) Flush(y, x_min, x_max);
        if (i > 0 && !SeenBefore(marks_, ToPixel(px[i - 1]), ToPixel(row_y[i - 1]), ToPixel(px[i]),
                                 ToPixel(row_y[i]))) {
          LineMark(canvas_, a_, px[i - 1], row_y[i - 1], px[i], row_y[i]);
        }
        open = x != kNotPlain && ty != kNotPlain;
        y = ty;
        x_min = x_max = last_x = x;
      }
    }
    if (open) Flush(y, x_min, x_max);
  }

  // Pixel positions up to this size are exact in a double and far beyond
  // any canvas; points beyond it are drawn one stroke each.
  static constexpr double kPlainLimit = 1 << 24;
  static constexpr int32_t kNotPlain = INT32_MIN;

  // The pixel of a position within kPlainLimit (truncated, as the marks take
  // it); kNotPlain for any other, NaN included.
  static int32_t PlainPixel(double v) {
    return std::fabs(v) < kPlainLimit ? static_cast<int32_t>(v) : kNotPlain;
  }

 private:
  // Draws the run on pixel row y from x_min to x_max and its dots.
  void Flush(int32_t y_, int32_t x_min_, int32_t x_max_) {
    if (x_max_ > x_min_) LineMark(canvas_, a_, x_min_, y_, x_max_, y_);
    // The run's dots lie between its ends; those beyond the box leave no
    // pixel on screen.
    const int lo = std::max(x_min_, box_left_);
    const int hi = std::min(x_max_, box_right_);
    for (int x = lo; x <= hi;) {
      if (!dotted_[Slot(x)]) {
        ++x;
        continue;
      }
      int end = x;
      while (end + 1 <= hi && dotted_[Slot(end + 1)]) ++end;
      if (end == x) {
        LineMark(canvas_, a_, x, y_, x, y_);  // the dot itself
      } else {
        LineMark(canvas_, a_, x + 1.0, y_ + 1.0, end + 1.0, y_ + 1.0);
      }
      x = end + 1;
    }
    if (lo <= hi) std::fill(dotted_.begin() + Slot(lo), dotted_.begin() + Slot(hi) + 1, 0);
    dotted_.front() = dotted_.back() = 0;
  }

  size_t Slot(int x) const {
    return static_cast<size_t>(
        std::clamp(x - box_left_ + 1, 0, static_cast<int>(dotted_.size()) - 1));
  }

  Canvas& canvas_;
  const Plot& a_;
  MarkSet& marks_;
  const int box_left_, box_right_;
  std::vector<uint8_t> dotted_;  // repeated points of the run, by x
};

constexpr uint32_t kLineMarks = 4096;

void Series(Paint& p, const AxisScale& vs, int32_t style, bool every_mark) {
  if (p.rows == 0) return;
  MarkSet marks;
  const Plot& a = p.plot;
  const double width = a.width(), height = a.height(), span = vs.high - vs.low;
  const uint32_t ncols = p.m.columns;
  int bar = static_cast<int>(std::max<int64_t>(a.height() / static_cast<int64_t>(p.rows) - 2, 1));
  // A band too thin for a pixel row per series grows to one row each (up to
  // the plot's height), so no series loses its bars.
  if (static_cast<uint64_t>(bar) < ncols)
    bar = static_cast<int>(std::min<uint64_t>(ncols, std::max(a.height(), 1)));
  // Without stored cells every series is the same row of zeros: lines and
  // points of the last one cover all the others exactly.
  const bool all_zero = CellWidthCode(p.m.flags) == 3;
  const uint32_t first = (all_zero && style != kStyleColumnChart && ncols > 0) ? ncols - 1 : 0;
  // Lines: each row's point before truncation (px across, row_y down) and
  // its pixel (tx, row_ty).
  std::vector<double> px, row_y;
  std::vector<int32_t> tx, row_ty;
  for (uint32_t c = first; c < ncols; ++c) {
    Color color = SeriesColor(c);
    double prev_x = 0.0, prev_y = 0.0;
    Image disc;
    if (style == kStyleColumnChart) {
      SetPen(p.canvas, kNoPen);
      SetBrush(p.canvas, SolidBrush(color));
    } else if (style == kStylePointsChart) {
      disc = DiscStamp(color);
    } else {
      SetPen(p.canvas, SolidPen(color, 3));
    }
    const int slice_top = static_cast<int>(static_cast<int64_t>(c) * bar / ncols);
    // A fill without pen leaves its last row out: a slice is at least two
    // rows high so that it paints one.
    const int slice_bottom =
        std::max(slice_top + 2, static_cast<int>(static_cast<int64_t>(c + 1) * bar / ncols));
    const SeriesReader series = ReaderFor(p.m, c);
    // Lines look marks up only between runs of rows: a set of a few thousand
    // (drawing anyway once it is full) is room enough.
    const bool runs = style != kStyleColumnChart && style != kStylePointsChart && !every_mark;
    ResetMarks(marks, every_mark ? 0 : runs ? std::min<uint32_t>(p.rows, kLineMarks) : p.rows);
    // Without every_mark a mark drawn before in this series is skipped: the
    // same as the one before it at once, others by the set of marks drawn.
    int last_x = INT_MIN, last_y = INT_MIN;
    auto repeats = [&](int a0, int a1, int a2, int a3) {
      if (every_mark) return false;
      if (a0 == last_x && a1 == last_y && a2 == 0 && a3 == 0) return true;
      return SeenBefore(marks, a0, a1, a2, a3);
    };
    if (runs) {
      if (row_y.empty()) {
        // Where each row lies down the plot: the same for every series.
        row_y.resize(p.rows);
        row_ty.resize(p.rows);
        px.resize(p.rows);
        tx.resize(p.rows);
        for (uint32_t i = 0; i < p.rows; ++i) {
          row_y[i] = height * p.row_fraction[i] + a.top;
          row_ty[i] = LineRuns::PlainPixel(row_y[i]);
        }
      }
      // Each row's point across the plot first, in a loop of its own that
      // the compiler can keep tight, then the runs.
      const uint32_t* physical = p.physical.data();
      const double low = vs.low, left = a.left;
      if (series.AllStored32(p.m.rows)) {
        const double unit = series.unit;
        for (uint32_t i = 0; i < p.rows; ++i)
          px[i] = width * ((series.Stored32(physical[i]) * unit - low) / span) + left;
      } else {
        for (uint32_t i = 0; i < p.rows; ++i)
          px[i] = width * ((series.At(physical[i]) - low) / span) + left;
      }
      for (uint32_t i = 0; i < p.rows; ++i) tx[i] = LineRuns::PlainPixel(px[i]);
      LineRuns line(p.canvas, a, marks);
      line.Draw(p.rows, px.data(), tx.data(), row_y.data(), row_ty.data());
      continue;
    }
    for (uint32_t i = 0; i < p.rows; ++i) {
      double u = (series.At(p.physical[i]) - vs.low) / span;
      double px = width * u + a.left;
      double py = height * p.row_fraction[i] + a.top;
      if (style == kStyleColumnChart) {
        int yb = ToPixel(py) - bar / 2 + 1;
        int x = ToPixel(px);
        if (!repeats(x, yb, 0, 0)) {
          DrawRectangle(p.canvas, a.left, yb + slice_top, x, yb + slice_bottom);
        }
        last_x = x;
        last_y = yb;
      } else if (style == kStylePointsChart) {
        int x = ToPixel(px), y = ToPixel(py);
        if (!repeats(x, y, 0, 0)) BlitMasked(p.canvas, x - 3, y - 3, disc, 0, 0, 7, 7, kMaskGreen);
        last_x = x;
        last_y = y;
      } else if (i > 0) {
        if (!repeats(ToPixel(prev_x), ToPixel(prev_y), ToPixel(px), ToPixel(py))) {
          LineMark(p.canvas, a, prev_x, prev_y, px, py);
        }
      }
      prev_x = px;
      prev_y = py;
    }
  }
  SelectAxisPen(p.canvas);
}

}  // namespace

Color SeriesColor(uint32_t series) {
  static constexpr Color kColors[6] = {
      MakeColor(128, 0, 0),   MakeColor(0, 128, 0),   MakeColor(0, 0, 128),
      MakeColor(128, 0, 128), MakeColor(128, 128, 0), MakeColor(0, 128, 128),
  };
  return kColors[series % 6];
}

AxisLimits ReadAxisLimits(SettingsCopy& settings, uint32_t id) {
  AxisLimits l;
  auto read = [&settings, id](uint32_t tag, bool* has, int32_t* value) {
    if ((*has = HasSetting(settings, id, tag))) *value = ReadSetting(settings, id, tag, 0);
  };
  read(ValueAxisLow, &l.has_value_low, &l.value_low);
  read(ValueAxisHigh, &l.has_value_high, &l.value_high);
  read(RowAxisLow, &l.has_row_low, &l.row_low);
  read(RowAxisHigh, &l.has_row_high, &l.row_high);
  return l;
}

ChartLayout DrawChart(Canvas& canvas, const Rect& client, const MatrixView& matrix, int32_t style,
                      const AxisLimits& limits, bool every_mark) {
  const Pen saved_pen = canvas.pen;
  const Brush saved_brush = canvas.brush;
  const Color saved_text = canvas.text_color;
  const Font* saved_font = canvas.font;

  SetPen(canvas, kNoPen);
  SetBrush(canvas, SolidBrush(kWhite));
  DrawRectangle(canvas, client.left, client.top, client.right, client.bottom);
  SelectAxisPen(canvas);

  const uint32_t kind = GetRowLabelKind(matrix.flags);
  Paint p{canvas,
          matrix,
          Plot{client.left + (kind == kLabelsNone ? 14 : 25), client.top + 29, client.right - 10,
               client.bottom - 10},
          ViewRowCount(matrix),
          kind,
          {},
          {},
          {}};
  p.row_fraction.resize(p.rows);
  if (kind == kLabelsNone || kind == kLabelsText) {
    for (uint32_t i = 0; i < p.rows; ++i) p.row_fraction[i] = (i + 0.5) / p.rows;
  }

  SetFont(canvas, ChartFont());
  SetTextColor(canvas, kBlack);
  ChartLayout layout;
  layout.plot = {p.plot.left, p.plot.top, p.plot.right, p.plot.bottom};
  layout.rows = p.rows;

  p.physical.resize(p.rows);
  for (uint32_t i = 0; i < p.rows; ++i) p.physical[i] = ViewPhysicalRow(matrix, i);
  RowAxisTitle(p);
  Legend(p);
  layout.value_scale = ValueAxis(p, limits);
  if (kind == kLabelsNumber) {
    layout.row_scale = NumberRowAxis(p, limits);
  } else if (kind == kLabelsText) {
    TextRowAxis(p);
  } else if (kind == kLabelsDateTime) {
    layout.tick_class = DateTimeRowAxis(p);
  }
  AxisLinesAndClip(p);
  Series(p, layout.value_scale, style, every_mark);

  RemoveClip(canvas);
  SetFont(canvas, saved_font);
  SetTextColor(canvas, saved_text);
  SetPen(canvas, saved_pen);
  SetBrush(canvas, saved_brush);
  return layout;
}
