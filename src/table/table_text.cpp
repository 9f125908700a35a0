// The table's texts and column widths.
#include "format/format.h"
#include "table/table.h"

std::vector<int> TableColumnWidths(int w, bool label_column, uint32_t series) {
  const int d = 4 * w / 9;
  const int h = (w - 6) / 2;
  std::vector<int> widths;
  if (label_column) {
    widths.assign(series + 1, series == 1 ? h : d);
  } else {
    widths.assign(series, series == 1 ? w - 6 : (series == 2 ? h : d));
  }
  return widths;
}

const char16_t* RowLabelText(const MatrixView& view, const std::vector<uint32_t>& text_index,
                             uint32_t row) {
  char16_t* out = FormatScratch();
  switch (GetRowLabelKind(view.flags)) {
    case kLabelsNumber:
      return FormatNumber(out, ViewNumberLabel(view, row),
                          NumberStyleFromField(LabelStyleField(view.flags)), view.label_format,
                          view.label_decimals, view.label_scale);
    case kLabelsText: {
      std::u16string text = TextLabelAt(view, text_index, row);
      text.copy(out, text.size());
      out[text.size()] = 0;
      return out;
    }
    case kLabelsDateTime:
      return FormatDateTime(out, ViewDateTimeLabel(view, row), view.label_format);
    default:
      out[0] = 0;
      return out;
  }
}

const char16_t* CellText(const MatrixView& view, uint32_t row, uint32_t column) {
  return FormatNumber(FormatScratch(), ViewCell(view, row, column),
                      NumberStyleFromField(CellStyleField(view.flags)), view.cell_format,
                      view.cell_decimals, view.cell_scale);
}

std::vector<std::u16string> TableHeaders(const MatrixView& view) {
  std::vector<std::u16string> headers;
  if (HasLabelColumn(view)) headers.emplace_back(view.axis_title);
  for (uint32_t c = 0; c < view.columns; ++c) headers.emplace_back(SeriesName(view, c));
  return headers;
}

std::vector<std::vector<std::u16string>> TableLines(const MatrixView& view) {
  const bool label = HasLabelColumn(view);
  const uint32_t rows = TableRowLimit(ViewRowCount(view), view.columns + (label ? 1 : 0));
  std::vector<uint32_t> index;
  if (GetRowLabelKind(view.flags) == kLabelsText) index = IndexTextLabels(view, view.rows);
  std::vector<std::vector<std::u16string>> lines(rows);
  for (uint32_t i = 0; i < rows; ++i) {
    std::vector<std::u16string>& line = lines[i];
    line.reserve(view.columns + (label ? 1 : 0));
    if (label) line.emplace_back(RowLabelText(view, index, i));
    for (uint32_t c = 0; c < view.columns; ++c) line.emplace_back(CellText(view, i, c));
  }
  return lines;
}
