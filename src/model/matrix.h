// Reading a matrix control's data as the table and the charts show it: the
// rows in display order (a full ring starts with its oldest row), cells and
// row labels by their stored widths, series names.
//
// Every read is bounded by the stored sizes, so a malformed matrix never
// reads outside its arrays. What such a matrix shows:
//   - used rows above the declared rows: the declared rows are shown;
//   - a cell or number label beyond the stored array reads as 0, a date-time
//     label beyond it as all-zero fields (year 0, January once clamped), a
//     missing text label or series name as the empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/controls.h"

// A view of one matrix: header fields, flags and the stored arrays. It points
// into the control record (valid under the control lock) or into a copy.
struct MatrixView {
  uint32_t flags = 0;
  uint32_t rows = 0;  // declared rows n: the ring size and the stride between series
  uint32_t columns = 0;
  int32_t used_rows = 0;
  const uint8_t* cells = nullptr;
  size_t cells_size = 0;
  const uint8_t* labels = nullptr;
  size_t labels_size = 0;
  std::u16string_view label_format;
  std::u16string_view cell_format;
  std::u16string_view axis_title;
  std::u16string_view series_names;  // the whole block of zero-terminated names
  int8_t label_decimals = 0;
  int8_t label_scale = 0;
  int8_t cell_decimals = 0;
  int8_t cell_scale = 0;
};

// The view of the matrix whose header and data the model handed out; the
// sizes are those of the stored cell and label buffers.
MatrixView MakeMatrixView(const MatrixHeader& header, uint32_t flags, int32_t used_rows,
                          const uint8_t* cells, size_t cells_size, const uint8_t* labels,
                          size_t labels_size);
// The view of control `id` of the live list, or false when the control is not
// there; a control that is no matrix gives a view without rows and series.
// Caller holds the control lock; clears the control's value-received mark.
bool ReadMatrixView(Controls& controls, uint32_t id, MatrixView& view) REQUIRES(controls.lock);

// An owned copy of a view's data, so that a reader can let the lock go.
struct MatrixCopy {
  MatrixView view;
  std::vector<uint8_t> cells;
  std::vector<uint8_t> labels;
  std::u16string label_format;
  std::u16string cell_format;
  std::u16string axis_title;
  std::u16string series_names;
};
// Copies source into copy (reusing its buffers) and points copy.view at it.
void CopyMatrix(const MatrixView& source, MatrixCopy& copy);

// The matrix flag fields are decoded by the accessors of model/controls.h.

// Rows shown: used rows (at most the declared rows), or all declared rows of a
// full ring.
uint32_t ViewRowCount(const MatrixView& view);
// The stored row shown as display row `row`.
uint32_t ViewPhysicalRow(const MatrixView& view, uint32_t row);
// The raw integer of a cell (0 for cell width 3 or beyond the array).
int32_t ViewCell(const MatrixView& view, uint32_t row, uint32_t column);
// The raw integer of a number row label (0 for label width 3 or beyond the array).
int32_t ViewNumberLabel(const MatrixView& view, uint32_t row);
// A date-time row label; all fields 0 beyond the array.
DateTime ViewDateTimeLabel(const MatrixView& view, uint32_t row);

// Start offsets (in UTF-16 units) of the first `count` stored text labels;
// fewer when the block holds fewer.
std::vector<uint32_t> IndexTextLabels(const MatrixView& view, uint32_t count);
// Text labels are cut to fit a buffer of this many UTF-16 units, terminator
// included (the size of the format scratch that shows them).
constexpr size_t kTextLabelBufferSize = 1024;
// The text label of display row `row`, looked up in the index; cut to the
// format scratch's size. Empty when not stored.
std::u16string TextLabelAt(const MatrixView& view, const std::vector<uint32_t>& index,
                           uint32_t row);
// The name of series c; empty when the block holds fewer names.
std::u16string_view SeriesName(const MatrixView& view, uint32_t column);
