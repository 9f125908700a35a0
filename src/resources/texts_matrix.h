// User texts of the data table, its CSV export and the chart window.
#pragma once

// Placeholder captions of the dialog templates; replaced at run time.
inline constexpr char16_t kTextTableCaption[] = u"Data Table";
inline constexpr char16_t kTextChartCaption[] = u"Chart";
// The file-name dialog of the CSV export.
inline constexpr char16_t kTextFileNameCaption[] = u"File Name";
inline constexpr char16_t kTextFileNameLabel[] = u"File Name";
// The CSV file name offered the first time.
inline constexpr char16_t kTextCsvDefaultName[] = u"CSVdata.csv";
// Shown when the CSV file cannot be created.
inline constexpr char16_t kTextFileOpenError[] = u"File open error";
// Where a CSV export went (the absolute path).
inline constexpr char16_t kTextCsvSaved[] = u"The table was saved as %s";
