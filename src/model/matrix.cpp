#include "model/matrix.h"

#include <cstring>

namespace {

std::u16string_view TextOrEmpty(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// The signed integer at `index` of an array of `width`-byte values; 0 when
// it lies beyond `size` bytes.
int32_t ReadSigned(const uint8_t* data, size_t size, uint64_t index, size_t width) {
  if (width == 0 || data == nullptr) return 0;
  uint64_t offset = index * width;
  if (index > size || offset + width > size) return 0;
  const uint8_t* p = data + offset;
  switch (width) {
    case 1:
      return static_cast<int8_t>(p[0]);
    case 2:
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                  (static_cast<uint32_t>(p[2]) << 16) |
                                  (static_cast<uint32_t>(p[3]) << 24));
  }
}

char16_t UnitAt(const uint8_t* data, size_t unit) {
  return static_cast<char16_t>(data[2 * unit] | (data[2 * unit + 1] << 8));
}

}  // namespace

MatrixView MakeMatrixView(const MatrixHeader& header, uint32_t flags, int32_t used_rows,
                          const uint8_t* cells, size_t cells_size, const uint8_t* labels,
                          size_t labels_size) {
  MatrixView v;
  v.flags = flags;
  v.rows = header.rows;
  v.columns = header.columns;
  v.used_rows = used_rows;
  v.cells = cells;
  v.cells_size = cells ? cells_size : 0;
  v.labels = labels;
  v.labels_size = labels ? labels_size : 0;
  v.label_format = TextOrEmpty(header.label_format);
  v.cell_format = TextOrEmpty(header.cell_format);
  v.axis_title = TextOrEmpty(header.axis_title);
  // The model keeps at least one name per column: the block spans them.
  if (header.series_names) {
    const char16_t* end = header.series_names;
    for (uint32_t c = 0; c < header.columns; ++c)
      end += std::char_traits<char16_t>::length(end) + 1;
    v.series_names = std::u16string_view(header.series_names, end - header.series_names);
  }
  v.label_decimals = header.label_decimals;
  v.label_scale = header.label_scale;
  v.cell_decimals = header.cell_decimals;
  v.cell_scale = header.cell_scale;
  return v;
}

bool ReadMatrixView(Controls& controls, uint32_t id, MatrixView& view) {
  int index = FindControlIndex(controls, id);
  if (index < 0) return false;
  ControlHeader control;
  GetControlHeaderAt(controls, index, &control);
  MatrixHeader header;
  GetMatrixHeaderAt(controls, index, &header);
  int32_t used_rows = 0;
  const uint8_t* cells = nullptr;
  const uint8_t* labels = nullptr;
  if (ReadMatrixData(controls, id, &used_rows, &cells, &labels) != 0) {
    // Not a matrix: shown as one without rows and series.
    view = MatrixView{};
    view.flags = control.flags;
    return true;
  }
  view = MakeMatrixView(header, control.flags, used_rows, cells, header.cells_size, labels,
                        header.labels_size);
  return true;
}

void CopyMatrix(const MatrixView& source, MatrixCopy& copy) {
  copy.cells.assign(source.cells, source.cells + (source.cells ? source.cells_size : 0));
  copy.labels.assign(source.labels, source.labels + (source.labels ? source.labels_size : 0));
  copy.label_format.assign(source.label_format);
  copy.cell_format.assign(source.cell_format);
  copy.axis_title.assign(source.axis_title);
  copy.series_names.assign(source.series_names);
  copy.view = source;
  copy.view.cells = copy.cells.data();
  copy.view.cells_size = copy.cells.size();
  copy.view.labels = copy.labels.data();
  copy.view.labels_size = copy.labels.size();
  copy.view.label_format = copy.label_format;
  copy.view.cell_format = copy.cell_format;
  copy.view.axis_title = copy.axis_title;
  copy.view.series_names = copy.series_names;
}

uint32_t ViewRowCount(const MatrixView& view) {
  if (view.used_rows < 0) return view.rows;
  return static_cast<uint32_t>(view.used_rows) < view.rows ? static_cast<uint32_t>(view.used_rows)
                                                           : view.rows;
}

uint32_t ViewPhysicalRow(const MatrixView& view, uint32_t row) {
  if (view.used_rows >= 0 || view.rows == 0) return row;
  return (row - static_cast<uint32_t>(view.used_rows)) % view.rows;
}

int32_t ViewCell(const MatrixView& view, uint32_t row, uint32_t column) {
  uint64_t index = ViewPhysicalRow(view, row) + static_cast<uint64_t>(view.rows) * column;
  return ReadSigned(view.cells, view.cells_size, index, GetCellWidth(view.flags));
}

int32_t ViewNumberLabel(const MatrixView& view, uint32_t row) {
  return ReadSigned(view.labels, view.labels_size, ViewPhysicalRow(view, row),
                    LabelWidthCode(view.flags) == 3 ? 0 : GetLabelWidth(view.flags));
}

DateTime ViewDateTimeLabel(const MatrixView& view, uint32_t row) {
  DateTime t{};
  uint64_t offset = 8ull * ViewPhysicalRow(view, row);
  if (view.labels && offset + 8 <= view.labels_size) {
    const uint8_t* p = view.labels + offset;
    t.second = static_cast<int8_t>(p[0]);
    t.minute = static_cast<int8_t>(p[1]);
    t.hour = static_cast<int8_t>(p[2]);
    t.day = static_cast<int8_t>(p[3]);
    t.weekday = static_cast<int8_t>(p[4]);
    t.month = static_cast<int8_t>(p[5]);
    t.year = static_cast<uint16_t>(p[6] | (p[7] << 8));
  }
  return t;
}

std::vector<uint32_t> IndexTextLabels(const MatrixView& view, uint32_t count) {
  std::vector<uint32_t> starts;
  if (!view.labels) return starts;
  size_t units = view.labels_size / 2;
  size_t unit = 0;
  while (starts.size() < count && unit < units) {
    starts.push_back(static_cast<uint32_t>(unit));
    while (unit < units && UnitAt(view.labels, unit) != 0) ++unit;
    ++unit;  // past the terminator
  }
  return starts;
}

std::u16string TextLabelAt(const MatrixView& view, const std::vector<uint32_t>& index,
                           uint32_t row) {
  std::u16string text;
  uint32_t p = ViewPhysicalRow(view, row);
  if (p >= index.size()) return text;
  size_t units = view.labels_size / 2;
  for (size_t u = index[p]; u < units && text.size() < kTextLabelBufferSize - 1; ++u) {
    char16_t c = UnitAt(view.labels, u);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

std::u16string_view SeriesName(const MatrixView& view, uint32_t column) {
  std::u16string_view block = view.series_names;
  for (uint32_t c = 0; c < column; ++c) {
    size_t end = block.find(u'\0');
    if (end == std::u16string_view::npos) return {};
    block.remove_prefix(end + 1);
  }
  return block.substr(0, block.find(u'\0'));
}
