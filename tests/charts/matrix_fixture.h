// A matrix built in memory for drawing and table tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/controls.h"
#include "model/matrix.h"

struct TestMatrix {
  uint32_t flags = 0;
  uint32_t rows = 0;
  uint32_t columns = 0;
  int32_t used_rows = 0;
  std::vector<uint8_t> cells;
  std::vector<uint8_t> labels;
  std::u16string label_format = u"%%";
  std::u16string cell_format = u"%%";
  std::u16string axis_title;
  std::u16string series_names;
  int8_t label_scale = 0;
  int8_t cell_scale = 0;

  MatrixView View() const {
    MatrixView v;
    v.flags = flags;
    v.rows = rows;
    v.columns = columns;
    v.used_rows = used_rows;
    v.cells = cells.data();
    v.cells_size = cells.size();
    v.labels = labels.data();
    v.labels_size = labels.size();
    v.label_format = label_format;
    v.cell_format = cell_format;
    v.axis_title = axis_title;
    v.series_names = series_names;
    v.label_scale = label_scale;
    v.cell_scale = cell_scale;
    return v;
  }
};

inline void Put32(std::vector<uint8_t>& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// A matrix of 32-bit cells: series[c][row], all series as long as the first,
// the rows stored in order.
inline TestMatrix MakeMatrix(const std::vector<std::vector<int32_t>>& series) {
  TestMatrix m;
  m.columns = static_cast<uint32_t>(series.size());
  m.rows = series.empty() ? 0 : static_cast<uint32_t>(series[0].size());
  m.used_rows = static_cast<int32_t>(m.rows);
  for (const auto& s : series) {
    for (int32_t v : s) Put32(m.cells, v);
    m.series_names += u"S";
    m.series_names.push_back(0);
  }
  return m;
}

constexpr uint32_t kNumberLabels = 1u << 16;
constexpr uint32_t kTextLabels = 2u << 16;
constexpr uint32_t kDateTimeLabels = 3u << 16;

inline void SetNumberLabels(TestMatrix& m, const std::vector<int32_t>& labels) {
  m.flags = (m.flags & ~0x000F0000u) | kNumberLabels;
  m.labels.clear();
  for (int32_t v : labels) Put32(m.labels, v);
}

inline void SetTextLabels(TestMatrix& m, const std::vector<std::u16string>& labels) {
  m.flags = (m.flags & ~0x000F0000u) | kTextLabels;
  m.labels.clear();
  for (const std::u16string& s : labels) {
    for (char16_t c : s) {
      m.labels.push_back(static_cast<uint8_t>(c & 0xFF));
      m.labels.push_back(static_cast<uint8_t>(c >> 8));
    }
    m.labels.push_back(0);
    m.labels.push_back(0);
  }
}

inline void SetDateTimeLabels(TestMatrix& m, const std::vector<DateTime>& labels) {
  m.flags = (m.flags & ~0x000F0000u) | kDateTimeLabels;
  m.labels.clear();
  for (const DateTime& d : labels) {
    const uint8_t bytes[8] = {
        static_cast<uint8_t>(d.second),      static_cast<uint8_t>(d.minute),
        static_cast<uint8_t>(d.hour),        static_cast<uint8_t>(d.day),
        static_cast<uint8_t>(d.weekday),     static_cast<uint8_t>(d.month),
        static_cast<uint8_t>(d.year & 0xFF), static_cast<uint8_t>(d.year >> 8)};
    m.labels.insert(m.labels.end(), bytes, bytes + 8);
  }
}

inline DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second) {
  DateTime d{};
  d.second = static_cast<int8_t>(second);
  d.minute = static_cast<int8_t>(minute);
  d.hour = static_cast<int8_t>(hour);
  d.day = static_cast<int8_t>(day);
  d.weekday = 0;
  d.month = static_cast<int8_t>(month);
  d.year = static_cast<uint16_t>(year);
  return d;
}
