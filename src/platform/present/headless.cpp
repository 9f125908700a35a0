// The headless driver: key names, conditions, the JSON of the screen state
// and the driving calls over the toolkit's lockstep driver.
#include "platform/present/headless.h"

#include <cstdio>
#include <string>

#include "platform/present/json_out.h"
#include "platform/sys/utf8.h"

namespace {

struct KeyName {
  std::string_view name;
  int code;
};

constexpr KeyName kKeyNames[] = {
    {"action", kKeyAction}, {"back", kKeyBack}, {"left", kKeyLeft},     {"right", kKeyRight},
    {"up", kKeyUp},         {"down", kKeyDown}, {"soft1", kKeySoft1},   {"soft2", kKeySoft2},
    {"star", kKeyStar},     {"hash", kKeyHash}, {"escape", kKeyEscape},
};

bool Contains(const std::u16string& haystack, const std::u16string& needle) {
  return haystack.find(needle) != std::u16string::npos;
}

// The first visible list view of the top dialog, or nullptr.
const ItemState* TopListView(const ScreenState& state) {
  for (const ItemState& item : state.items) {
    if (item.kind == ItemKind::kListView && item.visible) return &item;
  }
  return nullptr;
}

std::string Quoted(const std::u16string& text) {
  std::string out = "\"";
  for (char c : Utf16ToUtf8(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Skips spaces; true when something is left.
bool SkipSpaces(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return !s.empty();
}

bool ReadWord(std::string_view& s, std::string_view& word) {
  if (!SkipSpaces(s)) return false;
  size_t n = 0;
  while (n < s.size() && s[n] != ' ' && s[n] != '\t') ++n;
  word = s.substr(0, n);
  s.remove_prefix(n);
  return true;
}

bool ReadNumber(std::string_view& s, int& number) {
  std::string_view word;
  return ReadWord(s, word) && ParseScriptNumber(word, number);
}

// A double-quoted text; \" and \\ stand for themselves.
bool ReadQuoted(std::string_view& s, std::u16string& text) {
  if (!SkipSpaces(s) || s.front() != '"') return false;
  std::string raw;
  size_t i = 1;
  for (; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    raw += s[i];
  }
  if (i >= s.size()) return false;
  s.remove_prefix(i + 1);
  text = Utf8ToUtf16(raw);
  return true;
}

void JsonItem(std::string& out, const ItemState& item) {
  out += '{';
  JsonKey(out, "id");
  out += std::to_string(item.id);
  out += ',';
  JsonKey(out, "kind");
  out += '"';
  out += ItemKindName(item);
  out += "\",";
  JsonKey(out, "text");
  JsonString(out, item.text);
  out += ',';
  JsonKey(out, "visible");
  JsonBool(out, item.visible);
  out += ',';
  JsonKey(out, "enabled");
  JsonBool(out, item.enabled);
  out += ',';
  JsonKey(out, "focused");
  JsonBool(out, item.focused);
  switch (item.kind) {
    case ItemKind::kEdit:
      out += ',';
      JsonKey(out, "selection");
      out += '[' + std::to_string(item.selection_start) + ',' + std::to_string(item.selection_end) +
             ']';
      out += ',';
      JsonKey(out, "limit");
      out += std::to_string(item.limit);
      break;
    case ItemKind::kListBox:
      out += ',';
      JsonKey(out, "entries");
      out += '[';
      for (size_t i = 0; i < item.entries.size(); ++i) {
        if (i) out += ',';
        JsonString(out, item.entries[i]);
      }
      out += "],";
      JsonKey(out, "selected");
      out += std::to_string(item.selected);
      break;
    case ItemKind::kCheckBox:
      out += ',';
      JsonKey(out, "checked");
      JsonBool(out, item.checked);
      break;
    case ItemKind::kListView:
      out += ',';
      JsonKey(out, "columns");
      out += '[';
      for (size_t i = 0; i < item.columns.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(item.columns[i]);
      }
      out += "],";
      JsonKey(out, "headers");
      out += '[';
      for (size_t i = 0; i < item.headers.size(); ++i) {
        if (i) out += ',';
        JsonString(out, item.headers[i]);
      }
      out += "],";
      JsonKey(out, "first_column");
      out += std::to_string(item.first_column) + ',';
      JsonKey(out, "full_text");  // the selected row's whole text under the rows
      JsonString(out, item.full_text);
      out += ',';
      JsonKey(out, "rows");
      out += '[';
      for (size_t i = 0; i < item.rows.size(); ++i) {
        const ListViewRowState& row = item.rows[i];
        if (i) out += ',';
        out += '{';
        JsonKey(out, "icon");
        out += std::to_string(row.image) + ',';
        JsonKey(out, "text");
        JsonString(out, row.texts.empty() ? std::u16string() : row.texts[0]);
        out += ',';
        JsonKey(out, "label");
        JsonString(out, row.texts.size() > 1 ? row.texts[1] : std::u16string());
        out += ',';
        JsonKey(out, "color");  // the row's own background, "#RRGGBB", or null
        if (row.color == kNoRowColor) {
          out += "null";
        } else {
          char hex[16];
          std::snprintf(hex, sizeof hex, "#%06X", static_cast<unsigned>(row.color & 0xFFFFFF));
          out += '"' + std::string(hex) + '"';
        }
        out += ',';

        JsonKey(out, "data");
        out += std::to_string(row.data) + ',';
        JsonKey(out, "selected");
        JsonBool(out, row.selected);
        out += ',';
        JsonKey(out, "texts");  // every column
        out += '[';
        for (size_t c = 0; c < row.texts.size(); ++c) {
          if (c) out += ',';
          JsonString(out, row.texts[c]);
        }
        out += ']';
        out += '}';
      }
      out += ']';
      break;
    default:
      break;
  }
  out += '}';
}

}  // namespace

bool ParseScriptNumber(std::string_view word, int& number) {
  if (word.empty() || word.size() > 9) return false;
  int value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  number = value;
  return true;
}

int KeyCodeFromName(std::string_view name) {
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return kKey0 + (name[0] - '0');
  for (const KeyName& key : kKeyNames) {
    if (key.name == name) return key.code;
  }
  return -1;
}

bool ParseCondition(std::string_view text, ScreenCondition& condition, std::string& error) {
  std::string_view s = text;
  std::string_view word;
  if (!ReadWord(s, word)) {
    error = "condition missing";
    return false;
  }
  condition = {};
  bool ok = false;
  if (word == "dialog") {
    condition.kind = ScreenCondition::kDialog;
    ok = ReadNumber(s, condition.number);
  } else if (word == "caption") {
    condition.kind = ScreenCondition::kCaption;
    ok = ReadQuoted(s, condition.text);
  } else if (word == "rows") {
    condition.kind = ScreenCondition::kRows;
    ok = ReadNumber(s, condition.number);
  } else if (word == "row") {
    condition.kind = ScreenCondition::kRow;
    ok = ReadNumber(s, condition.number) && ReadQuoted(s, condition.text);
  } else if (word == "message") {
    condition.kind = ScreenCondition::kMessage;
    ok = ReadQuoted(s, condition.text);
  } else {
    error = "unknown condition '" + std::string(word) + "'";
    return false;
  }
  if (!ok || SkipSpaces(s)) {
    error = "malformed condition '" + std::string(text) + "'";
    return false;
  }
  return true;
}

bool ConditionHolds(const ScreenCondition& condition, const ScreenState& state) {
  switch (condition.kind) {
    case ScreenCondition::kDialog:
      return state.dialog != 0 && state.dialog == condition.number;
    case ScreenCondition::kCaption:
      return Contains(state.caption, condition.text);
    case ScreenCondition::kRows: {
      const ItemState* list = TopListView(state);
      return list && int(list->rows.size()) == condition.number;
    }
    case ScreenCondition::kRow: {
      const ItemState* list = TopListView(state);
      if (!list || condition.number >= int(list->rows.size())) return false;
      const ListViewRowState& row = list->rows[size_t(condition.number)];
      return !row.texts.empty() && Contains(row.texts[0], condition.text);
    }
    case ScreenCondition::kMessage:
      for (const MessageBoxInfo& box : state.message_boxes) {
        if (Contains(box.text, condition.text)) return true;
      }
      return false;
  }
  return false;
}

std::string DescribeSeen(const ScreenCondition& condition, const ScreenState& state) {
  switch (condition.kind) {
    case ScreenCondition::kDialog:
      if (state.dialog == 0) return "no dialog, caption " + Quoted(state.caption);
      return "dialog " + std::to_string(state.dialog) + ", caption " + Quoted(state.caption);
    case ScreenCondition::kCaption:
      return "caption " + Quoted(state.caption);
    case ScreenCondition::kRows:
    case ScreenCondition::kRow: {
      const ItemState* list = TopListView(state);
      if (!list) return "no list view";
      if (condition.kind == ScreenCondition::kRows || condition.number >= int(list->rows.size())) {
        return "rows " + std::to_string(list->rows.size());
      }
      const ListViewRowState& row = list->rows[size_t(condition.number)];
      return "row " + std::to_string(condition.number) + " " +
             Quoted(row.texts.empty() ? std::u16string() : row.texts[0]);
    }
    case ScreenCondition::kMessage: {
      if (state.message_boxes.empty()) return "no message box";
      std::string seen = "message " + Quoted(state.message_boxes.back().text);
      if (state.message_boxes.size() > 1) {
        seen += " and " + std::to_string(state.message_boxes.size() - 1) + " more";
      }
      return seen;
    }
  }
  return {};
}

std::string ScreenStateJson(const ScreenState& state) {
  std::string out = "{";
  JsonKey(out, "caption");
  JsonString(out, state.caption);
  out += ',';
  JsonKey(out, "dialog");
  out += state.dialog ? std::to_string(state.dialog) : "null";
  out += ',';
  JsonKey(out, "softkeys");
  out += '{';
  JsonKey(out, "left");
  JsonString(out, state.soft_left);
  out += ',';
  JsonKey(out, "right");
  JsonString(out, state.soft_right);
  out += "},";
  JsonKey(out, "hints");  // the other keys that act, as the hint bar names them
  JsonString(out, state.key_hints);
  out += ',';
  JsonKey(out, "menu");
  if (state.menu_open) {
    out += '[';
    for (size_t i = 0; i < state.menu.size(); ++i) {
      if (i) out += ',';
      JsonString(out, state.menu[i].command == 0 ? std::u16string() : state.menu[i].text);
    }
    out += ']';
  } else {
    out += "null";
  }
  out += ',';
  JsonKey(out, "items");
  out += '[';
  bool first = true;
  for (const ItemState& item : state.items) {
    if (item.kind == ItemKind::kUpDown) continue;
    if (!first) out += ',';
    first = false;
    JsonItem(out, item);
  }
  out += "],";
  JsonKey(out, "message_boxes");
  out += '[';
  for (size_t i = 0; i < state.message_boxes.size(); ++i) {
    const MessageBoxInfo& box = state.message_boxes[i];
    if (i) out += ',';
    out += '{';
    JsonKey(out, "caption");
    JsonString(out, box.caption);
    out += ',';
    JsonKey(out, "text");
    JsonString(out, box.text);
    out += ',';
    JsonKey(out, "icon");
    const char* icon = MessageBoxIconName(box.flags);
    out += *icon ? std::string("\"") + icon + "\"" : "null";
    out += ',';
    JsonKey(out, "buttons");
    out += (box.flags & 0x0F) == MB_OKCANCEL ? "[\"OK\",\"Cancel\"]" : "[\"OK\"]";
    out += '}';
  }
  out += "]}\n";
  return out;
}

void HeadlessStart(const UiConfig& config, std::function<int()> program) {
  StartDriven(config, std::move(program));
  DriveFor(kHeadlessSettleMs);
}

void HeadlessKey(int key) {
  PressKey(key);
  DriveFor(kHeadlessSettleMs);
}

void HeadlessType(const std::u16string& text) {
  TypeText(text);
  DriveFor(kHeadlessSettleMs);
}

void HeadlessWait(int ms) {
  DriveFor(ms < 0 ? 0 : ms);
}

bool HeadlessUntil(const std::function<bool(const ScreenState&)>& condition, int within_ms) {
  // Look first: the loop checks a condition only after it has run something.
  bool held = condition(HeadlessScreen()) ||
              DriveUntil([&condition] { return condition(GetScreenState()); }, within_ms);
  // Like a person reacting to what appeared, the next key comes a little
  // later: the screen's own short timers (focus) have run by then.
  if (held) DriveFor(kHeadlessSettleMs);
  return held;
}

bool HeadlessUntil(const ScreenCondition& condition, int within_ms) {
  return HeadlessUntil([&condition](const ScreenState& s) { return ConditionHolds(condition, s); },
                       within_ms);
}

ScreenState HeadlessScreen() {
  ScreenState state;
  DriveOnUi([&state] { state = GetScreenState(); });
  return state;
}

Image HeadlessScreenshot() {
  Image image;
  DriveOnUi([&image] { image = RenderScreen().image; });
  return image;
}

bool HeadlessAnswer(int answer) {
  bool answered = false;
  DriveOnUi([&] { answered = AnswerMessageBox(answer); });
  if (answered) DriveFor(kHeadlessSettleMs);
  return answered;
}

bool HeadlessProgramEnded() {
  return DrivenProgramEnded();
}

int HeadlessStop() {
  return StopDriven();
}
