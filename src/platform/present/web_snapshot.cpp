// Snapshots of the screen for the web page, taken on the UI thread: the
// screen state, the rows of each list view that browsers look at, and the
// chart painted afresh at the page's size when it changed.
#include <algorithm>

#include "platform/present/web_internal.h"

namespace web {

namespace {

// UI thread only.
struct ChartCache {
  Hwnd window = kNoWindow;
  Image source;  // the screen's own picture when the page's was painted
  int width = 0, height = 0;
  uint64_t painted_at = 0;
  uint64_t version = 0;
  std::shared_ptr<const Image> image;
};
ChartCache g_chart;
uint64_t g_serial = 0;

constexpr int kMinChartSide = 64;
constexpr int kMaxChartSide = 2048;

ListRow RowFromState(const ListViewRowState& row) {
  return {row.image, row.selected, row.texts, row.color};
}

// Rows outside those the state holds (an owner-data list far from its top).
ListRow ReadRow(Hwnd window, int id, int row, int columns) {
  ListRow out;
  out.image = ListViewGetImage(window, id, row);
  out.selected = ListViewIsSelected(window, id, row);
  out.color = ListViewGetRowColor(window, id, row);
  for (int c = 0; c < std::max(columns, 1); ++c)
    out.texts.push_back(ListViewGetText(window, id, row, c));
  return out;
}

void TakeList(ItemState& item, Hwnd window, const std::vector<RowRange>* ranges,
              ListSnapshot& list) {
  list.selected = ListViewNextSelected(window, item.id, 0);
  list.focused = ListViewFocusedRow(window, item.id);
  const int held_end = item.first_row + static_cast<int>(item.rows.size());
  auto take = [&](int r) {
    if (r < 0 || r >= item.row_count || list.rows.count(r)) return;
    if (r >= item.first_row && r < held_end) {
      list.rows[r] = RowFromState(item.rows[static_cast<size_t>(r - item.first_row)]);
    } else {
      list.rows[r] = ReadRow(window, item.id, r, static_cast<int>(item.columns.size()));
    }
  };
  if (ranges) {
    for (const RowRange& range : *ranges)
      for (int r = range.first; r < range.first + range.count; ++r) take(r);
  }
  // Until a browser says which rows it shows, it gets those around the
  // selection (or the top).
  const int around = list.selected >= 0 ? list.selected : item.top_row;
  const int first = std::max(0, around - kDefaultViewRows / 2);
  for (int r = first; r < first + kDefaultViewRows; ++r) take(r);
  item.rows.clear();
  item.rows.shrink_to_fit();
}

// The chart for the page: painted again when the screen's own picture
// changed (or the size asked for), at most every kChartMs.
void TakeChart(const SnapshotRequest& request, Snapshot& snap) {
  const ScreenState& state = snap.state;
  if (state.picture.width <= 0) {
    g_chart.window = kNoWindow;
    g_chart.image.reset();
    return;
  }
  int w = request.chart_width, h = request.chart_height;
  if (w <= 0 || h <= 0) {
    w = state.picture.width;
    h = state.picture.height;
  }
  w = std::clamp(w, kMinChartSide, kMaxChartSide);
  h = std::clamp(h, kMinChartSide, kMaxChartSide);
  const bool changed = g_chart.window != state.window || g_chart.width != w ||
                       g_chart.height != h || g_chart.source.width != state.picture.width ||
                       g_chart.source.height != state.picture.height ||
                       g_chart.source.pixels != state.picture.pixels;
  const uint64_t now = NowMs();
  if (changed && (g_chart.window != state.window || now >= g_chart.painted_at + kChartMs)) {
    Image image = PaintWindowAt(state.window, w, h);
    if (image.width > 0) {
      g_chart.window = state.window;
      g_chart.source = state.picture;
      g_chart.width = w;
      g_chart.height = h;
      g_chart.painted_at = now;
      g_chart.image = std::make_shared<const Image>(std::move(image));
      ++g_chart.version;
    }
  }
  if (g_chart.window == state.window) {
    snap.chart = g_chart.image;
    snap.chart_version = g_chart.version;
  }
}

}  // namespace

std::shared_ptr<Snapshot> TakeSnapshot(const SnapshotRequest& request) {
  auto snap = std::make_shared<Snapshot>();
  snap->serial = ++g_serial;
  snap->state = GetScreenState();
  ScreenState& state = snap->state;
  const bool asked_window = request.window == state.window;
  for (ItemState& item : state.items) {
    if (item.kind != ItemKind::kListView) continue;
    auto it = asked_window ? request.rows.find(item.id) : request.rows.end();
    TakeList(item, state.window, it == request.rows.end() ? nullptr : &it->second,
             snap->lists[item.id]);
  }
  TakeChart(request, *snap);
  state.picture = Image();  // the page shows the chart painted for it
  return snap;
}

}  // namespace web
