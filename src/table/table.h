// The data table of a matrix control (dialog 117) and its CSV export with the
// file-name dialog 121; the chart's "Table" command and the panel's
// activation open it.
//
// Lives here: table (texts, column widths, the dialog), csv (export).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/matrix.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"

// Runs the data table dialog for the control modally; also opened by the
// chart's "Table" command. Returns when it has closed.
void OpenDataTable(Session& session, uint32_t control_id);

// The lines the table shows of `rows`: all of them, unless the texts would
// exceed about a million cells (a matrix far beyond any screen's use); then
// the first lines up to that many cells.
constexpr uint64_t kMaxTableCells = 1u << 20;
inline uint32_t TableRowLimit(uint32_t rows, uint32_t columns) {
  uint64_t most = kMaxTableCells / (columns ? columns : 1);
  return rows < most ? rows : static_cast<uint32_t>(most);
}

// Widths of the table's columns for a screen W pixels wide: with a label
// column, the label column first and one per series.
std::vector<int> TableColumnWidths(int screen_width, bool label_column, uint32_t series);

// Texts of one matrix (written into the format scratch, valid until the next
// formatting call). `text_index` is IndexTextLabels of the view for Text
// labels (empty otherwise).
const char16_t* RowLabelText(const MatrixView& view, const std::vector<uint32_t>& text_index,
                             uint32_t row);
const char16_t* CellText(const MatrixView& view, uint32_t row, uint32_t column);
// The column headers: the row-axis title when there is a label column, then
// the series names.
std::vector<std::u16string> TableHeaders(const MatrixView& view);
inline bool HasLabelColumn(const MatrixView& view) {
  return GetRowLabelKind(view.flags) != 0;
}

// Every line of the table as texts, columns as TableHeaders gives them.
std::vector<std::vector<std::u16string>> TableLines(const MatrixView& view);

// The file-name text of the CSV export ("CSVdata.csv" at first): the user's
// last choice, kept for the process.
const std::u16string& CsvFileName();
void SetCsvFileName(const std::u16string& name);

// One field of a CSV file: control characters (C0 but tab, DEL, C1) become
// U+FFFD; a text that a spreadsheet would take for a formula gets an
// apostrophe in front (a number with a unit, "-5 °C", stays as it is); the
// field is put in double quotes (each quote inside doubled) when `quoted` is
// set or when it holds the separator, a double quote or a line break.
std::u16string CsvField(std::u16string_view text, char16_t separator, bool quoted);
// How a CSV file's characters are written.
enum class CsvEncoding : uint8_t {
  kCodePage,  // one byte each, in the system code page
  kUtf16,     // UTF-16LE after a byte-order mark
  kUtf8,      // UTF-8 after a byte-order mark
};
// The bytes of a CSV file: one header line of quoted titles, one line per
// table line, each ended by CR LF. Every line has as many fields as the
// header.
std::string CsvBytes(const std::vector<std::u16string>& headers,
                     const std::vector<std::vector<std::u16string>>& lines, char16_t separator,
                     CsvEncoding encoding);
// The same for `lines` lines whose texts `cell` gives (one text per column
// of the headers, valid until the next call).
using CsvCellText = std::function<std::u16string_view(uint32_t line, size_t column)>;
std::string CsvBytes(const std::vector<std::u16string>& headers, uint32_t lines,
                     const CsvCellText& cell, char16_t separator, CsvEncoding encoding);
// Writes the bytes to the file (created anew). 0, or the errno value when it
// cannot be created.
int WriteCsvFile(const std::u16string& path, const std::string& bytes);
// The path as the user is told it: absolute, from the working folder.
std::u16string CsvShownPath(const std::u16string& path);
