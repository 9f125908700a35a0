// The page's model of a snapshot: the screen as JSON without list-view rows
// (rows travel on their own, only those a browser looks at), and one row.
#include <cstdio>
#include <string>

#include "platform/present/json_out.h"
#include "platform/present/web_internal.h"
#include "platform/sys/utf8.h"

namespace web {

namespace {

void Int(std::string& out, const char* key, int64_t value) {
  JsonKey(out, key);
  out += std::to_string(value);
  out += ',';
}

void Bool(std::string& out, const char* key, bool value) {
  JsonKey(out, key);
  JsonBool(out, value);
  out += ',';
}

void Text(std::string& out, const char* key, std::u16string_view text) {
  JsonKey(out, key);
  JsonString(out, text);
  out += ',';
}

void TextList(std::string& out, const char* key, const std::vector<std::u16string>& texts) {
  JsonKey(out, key);
  out += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    JsonString(out, texts[i]);
  }
  out += "],";
}

// Ends an object or array whose last member left a comma.
void Close(std::string& out, char bracket) {
  if (out.back() == ',') out.pop_back();
  out += bracket;
}

const char* PurposeName(ItemPurpose purpose) {
  switch (purpose) {
    case ItemPurpose::kHour:
      return "hour";
    case ItemPurpose::kMinute:
      return "minute";
    case ItemPurpose::kSecond:
      return "second";
    case ItemPurpose::kDay:
      return "day";
    case ItemPurpose::kMonth:
      return "month";
    case ItemPurpose::kYear:
      return "year";
    default:
      return "";
  }
}

void ItemJson(std::string& out, const ItemState& item, const ListSnapshot* list) {
  out += '{';
  Int(out, "id", item.id);
  JsonKey(out, "kind");
  out += '"';
  out += ItemKindName(item);
  out += "\",";
  Bool(out, "visible", item.visible);
  Bool(out, "enabled", item.enabled);
  Bool(out, "focused", item.focused);
  switch (item.kind) {
    case ItemKind::kStatic:
      Text(out, "text", item.text);
      Bool(out, "wraps", item.wraps);
      break;
    case ItemKind::kCheckBox:
      Text(out, "text", item.text);
      Bool(out, "checked", item.checked);
      break;
    case ItemKind::kEdit:
      // A masked field's state holds one '*' a character: nothing typed
      // into it goes back to any browser.
      Text(out, "text", item.text);
      Bool(out, "masked", item.masked);
      Bool(out, "digits", item.digits_only);
      Bool(out, "numeric", item.numeric_mode);
      Int(out, "limit", item.limit);
      Text(out, "low", item.low);
      Text(out, "high", item.high);
      JsonKey(out, "purpose");
      out += '"';
      out += PurposeName(item.purpose);
      out += "\",";
      break;
    case ItemKind::kListBox:
      TextList(out, "entries", item.entries);
      Int(out, "selected", item.selected);
      break;
    case ItemKind::kListView:
      Int(out, "rows", item.row_count);
      JsonKey(out, "columns");
      out += '[';
      for (int width : item.columns) out += std::to_string(width) + ',';
      Close(out, ']');
      out += ',';
      TextList(out, "headers", item.headers);
      Int(out, "top", item.top_row);
      Int(out, "first_column", item.first_column);
      Int(out, "selected", list ? list->selected : -1);
      break;
    case ItemKind::kUpDown:
      break;
  }
  Close(out, '}');
}

}  // namespace

std::string ScreenJson(const Snapshot& snapshot, const std::vector<KeptFile>& files) {
  const ScreenState& st = snapshot.state;
  std::string out = "{";
  Int(out, "window", st.window);
  Int(out, "dialog", st.dialog);
  Text(out, "caption", st.caption);
  Text(out, "soft_left", st.soft_left);
  Text(out, "soft_right", st.soft_right);
  Bool(out, "wait", st.wait_cursor);
  JsonKey(out, "menu");
  if (st.menu_open) {
    out += '{';
    Int(out, "selected", st.menu_selected);
    JsonKey(out, "entries");
    out += '[';
    for (const MenuEntryState& entry : st.menu) {
      out += '{';
      Int(out, "command", entry.command);
      Text(out, "text", entry.text);
      Close(out, '}');
      out += ',';
    }
    Close(out, ']');
    out += '}';
  } else {
    out += "null";
  }
  out += ',';
  JsonKey(out, "boxes");
  out += '[';
  for (const MessageBoxInfo& box : st.message_boxes) {
    out += '{';
    Text(out, "caption", box.caption);
    Text(out, "text", box.text);
    JsonKey(out, "icon");
    JsonString(out, Utf8ToUtf16(MessageBoxIconName(box.flags)));
    out += ',';
    Bool(out, "cancel", (box.flags & 0x0F) == MB_OKCANCEL);
    Close(out, '}');
    out += ',';
  }
  Close(out, ']');
  out += ',';
  JsonKey(out, "items");
  out += '[';
  for (const ItemState& item : st.items) {
    auto list = snapshot.lists.find(item.id);
    ItemJson(out, item, list == snapshot.lists.end() ? nullptr : &list->second);
    out += ',';
  }
  Close(out, ']');
  out += ',';
  JsonKey(out, "chart");
  out += snapshot.chart ? std::to_string(snapshot.chart_version) : "0";
  out += ',';
  JsonKey(out, "files");
  out += '[';
  for (const KeptFile& file : files) {
    out += '{';
    Int(out, "number", static_cast<int64_t>(file.number));
    Text(out, "name", Utf8ToUtf16(file.name));
    Close(out, '}');
    out += ',';
  }
  Close(out, ']');
  out += '}';
  return out;
}

namespace {

// A colour as the page writes it: "#RRGGBB".
std::string CssColor(Color color) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(color & 0xFFFFFF));
  return text;
}

}  // namespace

std::string RowJson(int index, const ListRow& row) {
  std::string out = "[";
  out += std::to_string(index) + ',' + std::to_string(row.image) + ',';
  JsonBool(out, row.selected);
  // The row's own background and the text colour that stands out on it.
  out += ',';
  if (row.color == kNoRowColor) {
    out += "null";
  } else {
    out += "[\"" + CssColor(row.color) + "\",\"" + CssColor(ContrastTextColor(row.color)) + "\"]";
  }
  for (const std::u16string& text : row.texts) {
    out += ',';
    JsonString(out, text);
  }
  out += ']';
  return out;
}

}  // namespace web
