#include <fstream>
#include <iterator>

#include "charts/charts.h"
#include "common/golden.h"
#include "panel/activation.h"
#include "resources/dialogs_matrix.h"
#include "table/matrix_dialog_fixture.h"

namespace {

class TableDialogTest : public MatrixDialogTest {
 protected:
  // A ring of five rows with text labels, oldest at storage row 2.
  void LoadRing() {
    MatrixSpec m;
    m.flags = 2u << 16;
    m.rows = 5;
    m.columns = 1;
    m.used_rows = -2;
    m.cells = {10, 11, 12, 13, 14};
    m.labels = std::string("a\0b\0c\0d\0e\0", 10);
    m.names = std::string("Temp\0", 5);
    m.axis_title = "Name";
    Load({m});
    WriteSetting(session().settings, 7, ControlStyle, kStyleDataTable);
  }
  std::vector<std::u16string> Column(const ItemState& list, size_t c) {
    std::vector<std::u16string> out;
    for (const ListViewRowState& row : list.rows)
      out.push_back(c < row.texts.size() ? row.texts[c] : u"?");
    return out;
  }
};

TEST_F(TableDialogTest, ShowsRingOldestFirstWithWidthsAndHeaders) {
  LoadRing();
  Open(7, kDialogDataTable);
  ScreenState s = GetScreenState();
  EXPECT_EQ(s.caption, u"Log");
  EXPECT_EQ(s.soft_left, u"Done");
  EXPECT_EQ(s.soft_right, u"Data");
  const ItemState list = Item(kItemTableList);
  ASSERT_EQ(list.id, kItemTableList);
  EXPECT_TRUE(list.focused);
  EXPECT_EQ(list.columns, (std::vector<int>{85, 85}));
  EXPECT_EQ(list.headers, (std::vector<std::u16string>{u"Name", u"Temp"}));
  EXPECT_EQ(Column(list, 0), (std::vector<std::u16string>{u"c", u"d", u"e", u"a", u"b"}));
  EXPECT_EQ(Column(list, 1), (std::vector<std::u16string>{u"12", u"13", u"14", u"10", u"11"}));
  Keys({kKeySoft1});
  EXPECT_TRUE(DrivenProgramEnded());
  EXPECT_EQ(StopDriven(), 0);  // the open-dialog slot is clear again
  started_ = false;
}

// Four series with labels: five columns of 78 pixels on a 176-pixel screen.
TEST_F(TableDialogTest, WideTableScrollsSidewaysByOneColumnWithMarkers) {
  MatrixSpec m;
  m.flags = 2u << 16;
  m.rows = 3;
  m.columns = 4;
  m.used_rows = 3;
  m.cells = {1, 2, 3, 10, 20, 30, 100, 200, 300, 7, 8, 9};
  m.labels = std::string("a\0b\0c\0", 6);
  m.names = std::string("In\0Out\0Bay2\0Bay3\0", 17);
  m.axis_title = "Time";
  Load({m});
  WriteSetting(session().settings, 7, ControlStyle, kStyleDataTable);
  Open(7, kDialogDataTable);
  EXPECT_EQ(Item(kItemTableList).first_column, 0);
  EXPECT_EQ(CompareWithGolden(HeadlessScreenshotNow(), "table_wide_start"), "");
  // Right moves one column at a time and stops once the last is in view.
  const int expected[] = {1, 2, 3, 3};
  for (int first : expected) {
    Keys({kKeyRight});
    EXPECT_EQ(Item(kItemTableList).first_column, first);
  }
  EXPECT_EQ(CompareWithGolden(HeadlessScreenshotNow(), "table_wide_end"), "");
  Keys({kKeyLeft});
  EXPECT_EQ(Item(kItemTableList).first_column, 2);
  Keys({kKeyDown});  // up and down still move the selection
  EXPECT_EQ(Item(kItemTableList).first_column, 2);
  // Every column and its header stays in the screen state, whatever is shown.
  const ItemState list = Item(kItemTableList);
  EXPECT_EQ(list.headers, (std::vector<std::u16string>{u"Time", u"In", u"Out", u"Bay2", u"Bay3"}));
  EXPECT_EQ(Column(list, 4), (std::vector<std::u16string>{u"7", u"8", u"9"}));
}

TEST_F(TableDialogTest, RefreshKeepsTheSelectionWithinTheRows) {
  MatrixSpec m;
  m.rows = 12;
  m.columns = 3;
  m.used_rows = 12;
  m.cells.assign(36, 1);
  m.names = std::string("A\0B\0C\0", 6);
  Load({m});
  WriteSetting(session().settings, 7, ControlStyle, kStyleDataTable);
  Open(7, kDialogDataTable);
  EXPECT_EQ(Item(kItemTableList).columns, (std::vector<int>{78, 78, 78}));
  for (int i = 0; i < 10; ++i) PressKey(kKeyDown);  // the first selects line 0
  DriveFor(20);
  auto selected = [] {
    std::vector<int> rows;
    const ItemState list = Item(kItemTableList);
    for (size_t i = 0; i < list.rows.size(); ++i)
      if (list.rows[i].selected) rows.push_back(static_cast<int>(i));
    return rows;
  };
  ASSERT_EQ(selected(), std::vector<int>{9});
  // Another control's notification changes nothing; the table's own refills.
  WithRecord(7, [](ControlRecord& r) {
    r.cells[9 * 4] = 5;
    r.used_rows = 4;
  });
  Notify(8);
  EXPECT_EQ(Item(kItemTableList).rows.size(), 12u);
  Notify(7);
  EXPECT_EQ(Item(kItemTableList).rows.size(), 4u);
  EXPECT_EQ(selected(), std::vector<int>{3});
  WithRecord(7, [](ControlRecord& r) { r.used_rows = 12; });
  Notify(7);
  EXPECT_EQ(selected(), std::vector<int>{3});
  EXPECT_EQ(Item(kItemTableList).rows[9].texts[0], u"5");
}

TEST_F(TableDialogTest, BackClosesAndAGoneControlLeavesItEmpty) {
  LoadRing();
  Open(7, kDialogDataTable);
  DriveOnUi([this] {
    peer::ClearControlList(session());
    NotifyOpenDialogChanged(7);
  });
  EXPECT_TRUE(Item(kItemTableList).rows.empty());
  Keys({kKeyBack});
  EXPECT_TRUE(DrivenProgramEnded());
}

TEST_F(TableDialogTest, CsvExportAsksForTheNameAndWritesTheList) {
  LoadRing();
  Open(7, kDialogDataTable);
  // "Data" > "Save ';' CSV": the file-name dialog offers the default name.
  Keys({kKeySoft2, kKeyAction});
  ASSERT_TRUE(WaitForDialog(kDialogFileName));
  ScreenState s = GetScreenState();
  EXPECT_EQ(s.caption, u"File Name");
  EXPECT_EQ(Item(kItemFileNameEdit).text, u"CSVdata.csv");
  // Back first deletes the selected name, then confirms the typed one.
  std::string path = folder_ + "/out.csv";
  Keys({kKeyBack});
  TypeText(std::u16string(path.begin(), path.end()));
  Keys({kKeySoft1});
  // The user is told where the file went.
  std::vector<MessageBoxInfo> saved = GetMessageBoxes();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].text, u"The table was saved as " + std::u16string(path.begin(), path.end()));
  Keys({kKeyAction});
  ASSERT_TRUE(WaitForDialog(kDialogDataTable));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "\"Name\";\"Temp\"\r\nc;12\r\nd;13\r\ne;14\r\na;10\r\nb;11\r\n");
  EXPECT_EQ(CsvFileName(), std::u16string(path.begin(), path.end()));

  // "Save ',' CSV" to a folder that does not exist: "File open error", the
  // path and why.
  Keys({kKeySoft2, kKeyDown, kKeyAction});
  ASSERT_TRUE(WaitForDialog(kDialogFileName));
  EXPECT_EQ(Item(kItemFileNameEdit).text, CsvFileName());
  std::string missing = folder_ + "/missing/out.csv";
  Keys({kKeyBack});
  TypeText(std::u16string(missing.begin(), missing.end()));
  Keys({kKeySoft1});
  std::vector<MessageBoxInfo> boxes = GetMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"File open error\n" + std::u16string(missing.begin(), missing.end()) +
                               u"\nThe folder does not exist.");
  EXPECT_EQ(boxes[0].caption, u"Korvathene");
  Keys({kKeyAction});
  EXPECT_EQ(GetScreenState().dialog, kDialogDataTable);
  DriveOnUi([] { SetCsvFileName(u"CSVdata.csv"); });
}

// The files open in common tools: "Save UTF-8 CSV" writes UTF-8 after a
// byte-order mark with commas, 16-bit controls write UTF-16LE after one;
// values with a sign and a unit keep their text, formulas are defused and
// control characters of titles and labels never reach the file.
TEST_F(TableDialogTest, CsvFilesCarryAByteOrderMarkAndKeepSignedValues) {
  MatrixSpec m;
  m.flags = 2u << 16;
  m.rows = 4;
  m.columns = 1;
  m.used_rows = 4;
  m.cells = {-5, 3, 0, 7};
  m.labels = std::string(
      "-5 \xB0"
      "C\0+3 %\0=1+1\0a\x1b[2Jb\0",
      24);
  m.names = std::string("Te\x07mp\0", 6);
  m.axis_title = "Ti\x1bme";
  Load({m});
  WriteSetting(session().settings, 7, ControlStyle, kStyleDataTable);
  Open(7, kDialogDataTable);
  auto save = [this](int downs, const std::string& path) {
    Keys({kKeySoft2});
    for (int i = 0; i < downs; ++i) Keys({kKeyDown});
    Keys({kKeyAction});
    ASSERT_TRUE(WaitForDialog(kDialogFileName));
    Keys({kKeyBack});
    TypeText(std::u16string(path.begin(), path.end()));
    Keys({kKeySoft1});
    Keys({kKeyAction});  // OK on the box that names the file
    ASSERT_TRUE(WaitForDialog(kDialogDataTable));
  };
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string utf8 = folder_ + "/utf8.csv";
  save(2, utf8);
  EXPECT_EQ(read(utf8),
            "\xEF\xBB\xBF\"Ti\xEF\xBF\xBDme\",\"Te\xEF\xBF\xBDmp\"\r\n"
            "-5 \xC2\xB0"
            "C,-5\r\n+3 %,3\r\n'=1+1,0\r\na\xEF\xBF\xBD[2Jb,7\r\n");

  WithRecord(7, [](ControlRecord& r) { r.flags |= CF_WIDE; });
  const std::string wide = folder_ + "/wide.csv";
  save(0, wide);
  std::u16string expected = u"\uFEFF\"Ti\uFFFDme\";\"Te\uFFFDmp\"\r\n-5 \u00b0C;-5\r\n";
  std::string bytes;
  for (char16_t c : expected) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  EXPECT_EQ(read(wide).substr(0, bytes.size()), bytes);
  DriveOnUi([] { SetCsvFileName(u"CSVdata.csv"); });
}

// A long log: the list formats only the lines it shows (the screen holds a
// window of them), moving to the end shows the last lines, and the CSV file
// still holds every line.
TEST_F(TableDialogTest, LongTableShowsAWindowOfLinesAndExportsThemAll) {
  constexpr int kLines = 100000;
  MatrixSpec m;
  m.rows = kLines;
  m.columns = 1;
  m.used_rows = kLines;
  for (int i = 0; i < kLines; ++i) m.cells.push_back(i);
  m.names = std::string("V\0", 2);
  Load({m});
  WriteSetting(session().settings, 7, ControlStyle, kStyleDataTable);
  Open(7, kDialogDataTable);
  ItemState list = Item(kItemTableList);
  EXPECT_EQ(list.row_count, kLines);
  EXPECT_EQ(list.first_row, 0);
  ASSERT_FALSE(list.rows.empty());
  EXPECT_LT(list.rows.size(), 1000u);
  EXPECT_EQ(list.rows[0].texts[0], u"0");
  Keys({kKeyUp});  // with nothing selected: the last line
  list = Item(kItemTableList);
  ASSERT_GT(list.first_row, 0);
  ASSERT_EQ(list.first_row + static_cast<int>(list.rows.size()), kLines);
  EXPECT_TRUE(list.rows.back().selected);
  EXPECT_EQ(list.rows.back().texts[0], u"99999");

  std::string path = folder_ + "/long.csv";
  Keys({kKeySoft2, kKeyAction, kKeyBack});
  TypeText(std::u16string(path.begin(), path.end()));
  Keys({kKeySoft1});
  ASSERT_TRUE(WaitForDialog(kDialogDataTable));
  std::ifstream in(path, std::ios::binary);
  std::string csv((std::istreambuf_iterator<char>(in)), {});
  size_t ends = 0;
  for (size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) ++ends;
  EXPECT_EQ(ends, kLines + 1u);
  EXPECT_EQ(csv.substr(0, 11), "\"V\"\r\n0\r\n1\r\n");
  EXPECT_EQ(csv.substr(csv.size() - 7), "99999\r\n");
  DriveOnUi([] { SetCsvFileName(u"CSVdata.csv"); });
}

TEST_F(TableDialogTest, CloseNotificationEndsTableAndChartBeneath) {
  LoadRing();
  WriteSetting(session().settings, 7, ControlStyle, kStyleLineChart);
  Open(7, kDialogChart);
  Keys({kKeySoft2, kKeyAction});  // "Data" > "Table"
  ASSERT_TRUE(WaitForDialog(kDialogDataTable));
  // "Done" goes back to the chart, which holds the slot again.
  Keys({kKeySoft1});
  ASSERT_TRUE(WaitForDialog(kDialogChart));
  Hwnd chart = GetScreenState().window;
  EXPECT_EQ(GetOpenDialog(), chart);
  Keys({kKeySoft2, kKeyAction});
  ASSERT_TRUE(WaitForDialog(kDialogDataTable));
  DriveOnUi([] { NotifyOpenDialogClose(); });
  DriveFor(20);
  EXPECT_TRUE(DrivenProgramEnded());
  EXPECT_EQ(StopDriven(), 0);
  started_ = false;
}

}  // namespace

namespace {

TEST_F(TableDialogTest, FailedSoftKeysOrFullScreen) {
  struct Case {
    int32_t style;
    uint32_t fault;
    int dialog;
    bool stays;  // the dialog stays open (full-screen failed)
  } cases[] = {{kStyleDataTable, kFaultSoftKeyBar, kDialogDataTable, false},
               {kStyleLineChart, kFaultSoftKeyBar, kDialogChart, false},
               {kStyleDataTable, kFaultFullScreen, kDialogDataTable, true},
               {kStyleLineChart, kFaultFullScreen, kDialogChart, true}};
  LoadRing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    WriteSetting(session().settings, 7, ControlStyle, c.style);
    UiConfig config;
    config.virtual_clock = true;
    const uint32_t fault = c.fault;
    StartDriven(config, [this, fault] {
      SetUiFaults(fault);
      OpenMatrixView(session(), 7);
      return GetOpenDialog() == kNoWindow ? 0 : 1;
    });
    started_ = true;
    DriveFor(20);
    if (c.stays) {
      EXPECT_EQ(GetScreenState().dialog, c.dialog);
      EXPECT_TRUE(GetMessageBoxes().empty());
      DriveOnUi([] { NotifyOpenDialogClose(); });
    } else {
      std::vector<MessageBoxInfo> boxes = GetMessageBoxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, u"Menubar failed");
      EXPECT_EQ(boxes[0].caption, u"Korvathene");
      PressKey(kKeyAction);
    }
    DriveFor(20);
    EXPECT_TRUE(DrivenProgramEnded());
    EXPECT_EQ(StopDriven(), 0);
    started_ = false;
  }
}

}  // namespace
