#include "panel.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace kvtdev {
namespace {

// Limits that keep a panel file from asking for absurd amounts of memory.
constexpr uint64_t kMaxMatrixCells = 1u << 20;
constexpr uint32_t kMaxRows = 1u << 16;
constexpr uint32_t kMaxMatrixRows = 1000000;  // as many as a client takes
constexpr uint32_t kMaxLimit = 1u << 20;      // text, message and blob sizes
constexpr size_t kMaxFileBytes = 16u << 20;   // a file a panel sends or shows

// Thrown inside the loader only; LoadPanel turns it into the error text.
struct PanelError {
  std::string where, what;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw PanelError{where, what};
}

std::string Key(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

std::string Index(const std::string& where, size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

// An object whose keys are checked against the ones a reader asked for.
struct Obj {
  const Json& j;
  std::string where;
  std::set<std::string> known;

  Obj(const Json& json, std::string path) : j(json), where(std::move(path)) {
    if (!j.is_object()) Fail(where, "expected an object");
  }
  const Json* Get(const std::string& key) {
    known.insert(key);
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  }
  const Json& Need(const std::string& key) {
    const Json* v = Get(key);
    if (!v) Fail(where, "missing key \"" + key + "\"");
    return *v;
  }
  bool Has(const std::string& key) {
    known.insert(key);
    return j.contains(key);
  }
  // Every key of the object must have been asked for: a misspelt key is an error.
  void Done() const {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!known.count(it.key())) Fail(where, "unknown key \"" + it.key() + "\"");
    }
  }
  std::string P(const std::string& key) const { return Key(where, key); }

  std::string Str(const std::string& key, const std::string& def) {
    const Json* v = Get(key);
    if (!v) return def;
    if (!v->is_string()) Fail(P(key), "expected a string");
    return v->get<std::string>();
  }
  bool Bool(const std::string& key, bool def) {
    const Json* v = Get(key);
    if (!v) return def;
    if (!v->is_boolean()) Fail(P(key), "expected true or false");
    return v->get<bool>();
  }
  double Num(const std::string& key, double def, double lo, double hi) {
    const Json* v = Get(key);
    if (!v) return def;
    if (!v->is_number()) Fail(P(key), "expected a number");
    double d = v->get<double>();
    if (!(d >= lo && d <= hi)) Fail(P(key), "out of range");
    return d;
  }
  int64_t Int(const std::string& key, int64_t def, int64_t lo, int64_t hi) {
    const Json* v = Get(key);
    if (!v) return def;
    return IntOf(*v, P(key), lo, hi);
  }
  static int64_t IntOf(const Json& v, const std::string& where, int64_t lo, int64_t hi) {
    if (!v.is_number_integer()) Fail(where, "expected an integer");
    int64_t x = v.is_number_unsigned()
                    ? static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX))
                    : v.get<int64_t>();
    if (x < lo || x > hi) {
      Fail(where, "out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
    }
    return x;
  }
};

uint32_t ColourOf(const Json& v, const std::string& where) {
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s.size() == 7 && s[0] == '#') {
      char* end = nullptr;
      unsigned long rgb = std::strtoul(s.c_str() + 1, &end, 16);
      if (end && *end == 0) {
        return static_cast<uint32_t>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
      }
    }
    Fail(where, "expected \"#RRGGBB\" or an integer 0x00BBGGRR");
  }
  return static_cast<uint32_t>(Obj::IntOf(v, where, 0, 0xFFFFFF));
}

std::optional<Kind> KindByName(const std::string& s) {
  static const std::map<std::string, Kind> kNames = {
      {"text", Kind::kText},       {"button", Kind::kButton},      {"check_box", Kind::kCheckBox},
      {"section", Kind::kSection}, {"date_time", Kind::kDateTime}, {"number", Kind::kNumber},
      {"matrix", Kind::kMatrix},   {"password", Kind::kPassword},  {"list", Kind::kList},
      {"message", Kind::kMessage}, {"blob", Kind::kBlob},          {"files", Kind::kFiles},
      {"image", Kind::kImage},     {"unknown", Kind::kUnknown}};
  auto it = kNames.find(s);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

int NumberStyleOf(Obj& o, const std::string& key) {
  const Json* v = o.Get(key);
  if (!v) return 0;
  static const std::map<std::string, int> kStyles = {
      {"trimmed", 0}, {"fixed", 1}, {"exponent", 2}, {"general", 3}};
  if (v->is_string()) {
    auto it = kStyles.find(v->get<std::string>());
    if (it != kStyles.end()) return it->second;
  }
  Fail(o.P(key), "expected \"trimmed\", \"fixed\", \"exponent\" or \"general\"");
}

int WidthCode(Obj& o, const std::string& key, bool allow_none) {
  int64_t w = o.Int(key, 32, 0, 32);
  if (w == 32) return 0;
  if (w == 16) return 1;
  if (w == 8) return 2;
  if (w == 0 && allow_none) return 3;
  Fail(o.P(key), allow_none ? "expected 32, 16, 8 or 0" : "expected 32, 16 or 8");
}

std::string ReadWholeFile(const std::string& path, const std::string& where) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(where, "cannot read \"" + path + "\"");
  std::string data;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxFileBytes) Fail(where, "\"" + path + "\" is too large");
  }
  return data;
}

std::string Resolve(const std::string& base_dir, const std::string& path) {
  if (path.empty() || path[0] == '/' || base_dir.empty()) return path;
  return base_dir + "/" + path;
}

// Bytes from {"text": "..."} (UTF-8 as is), {"path": "file"} or {"bytes": [..]}.
Bytes BytesOf(Obj& o, const std::string& base_dir) {
  int given = o.Has("text") + o.Has("path") + o.Has("bytes");
  if (given > 1) Fail(o.where, "give only one of \"text\", \"path\" and \"bytes\"");
  if (o.Has("text")) {
    std::string s = o.Str("text", "");
    return Bytes(s.begin(), s.end());
  }
  if (o.Has("path")) {
    std::string s = ReadWholeFile(Resolve(base_dir, o.Str("path", "")), o.P("path"));
    return Bytes(s.begin(), s.end());
  }
  Bytes out;
  if (const Json* b = o.Get("bytes")) {
    if (!b->is_array()) Fail(o.P("bytes"), "expected an array of bytes");
    for (size_t i = 0; i < b->size(); ++i) {
      out.push_back(static_cast<uint8_t>(Obj::IntOf((*b)[i], Index(o.P("bytes"), i), 0, 255)));
    }
  }
  return out;
}

std::vector<std::string> StringList(const Json& v, const std::string& where) {
  if (!v.is_array()) Fail(where, "expected an array of strings");
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string()) Fail(Index(where, i), "expected a string");
    out.push_back(v[i].get<std::string>());
  }
  return out;
}

bool ParseDateTimeText(const std::string& s, DevDateTime* out) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  char tail = 0;
  int n = std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail);
  if (n != 3 && n != 6) return false;
  if (y < 1 || y > 65535 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || se < 0 || se > 59) {
    return false;
  }
  out->year = static_cast<uint16_t>(y);
  out->month = static_cast<int8_t>(mo);
  out->day = static_cast<int8_t>(d);
  out->hour = static_cast<int8_t>(h);
  out->minute = static_cast<int8_t>(mi);
  out->second = static_cast<int8_t>(se);
  out->weekday = static_cast<int8_t>(WeekdayOf(y, mo, d));
  return true;
}

// Values are checked by throwing; ApplyJsonValue turns that into its error text.
void SetValue(Control& c, const Json& v, const std::string& where) {
  auto text_of = [&](const Json& j) {
    if (!j.is_string()) Fail(where, "expected a string");
    return j.get<std::string>();
  };
  auto byte_of = [&](const Json& j) -> uint8_t {
    if (j.is_boolean()) return j.get<bool>() ? 255 : 0;
    return static_cast<uint8_t>(Obj::IntOf(j, where, 0, 255));
  };
  switch (c.kind) {
    case Kind::kText: {
      std::string s = text_of(v);
      size_t units = TextUnits(s, c.Wide());
      size_t room = c.Wide() ? c.limit / 2 : c.limit;
      if (units + 1 > room) Fail(where, "text longer than the control's limit allows");
      c.text = s;
      break;
    }
    case Kind::kMessage: {
      std::string s = text_of(v);
      if (TextUnits(s, c.Wide()) + 1 > c.limit) Fail(where, "text longer than the capacity");
      c.text = s;
      break;
    }
    case Kind::kButton:
    case Kind::kCheckBox:
    case Kind::kSection:
    case Kind::kPassword:
      c.byte = byte_of(v);
      break;
    case Kind::kNumber:
    case Kind::kList:
      c.number = static_cast<int32_t>(Obj::IntOf(v, where, INT32_MIN, INT32_MAX));
      break;
    case Kind::kDateTime: {
      if (v.is_string()) {
        if (!ParseDateTimeText(v.get<std::string>(), &c.time)) {
          Fail(where, "expected \"YYYY-MM-DD HH:MM:SS\"");
        }
        break;
      }
      Obj o(v, where);
      DevDateTime t;
      t.year = static_cast<uint16_t>(o.Int("year", 2000, 0, 65535));
      t.month = static_cast<int8_t>(o.Int("month", 1, -128, 127));
      t.day = static_cast<int8_t>(o.Int("day", 1, -128, 127));
      t.hour = static_cast<int8_t>(o.Int("hour", 0, -128, 127));
      t.minute = static_cast<int8_t>(o.Int("minute", 0, -128, 127));
      t.second = static_cast<int8_t>(o.Int("second", 0, -128, 127));
      t.weekday = static_cast<int8_t>(o.Int("weekday", 0, -128, 127));
      o.Done();
      c.time = t;
      break;
    }
    case Kind::kBlob: {
      if (c.TextBlob() || v.is_string()) {
        std::string s = text_of(v);
        Bytes b = c.TextBlob() ? EncodeCp1252(s) : Bytes(s.begin(), s.end());
        if (b.size() > c.limit) Fail(where, "longer than the blob's capacity");
        c.text = s;
        c.data = b;
        break;
      }
      if (!v.is_array()) Fail(where, "expected a string or an array of bytes");
      Bytes b;
      for (size_t i = 0; i < v.size(); ++i) {
        b.push_back(static_cast<uint8_t>(Obj::IntOf(v[i], Index(where, i), 0, 255)));
      }
      if (b.size() > c.limit) Fail(where, "longer than the blob's capacity");
      c.data = b;
      break;
    }
    case Kind::kMatrix: {
      Matrix& m = c.matrix;
      Obj o(v, where);
      if (const Json* cells = o.Get("cells")) {
        if (!cells->is_array() || cells->size() > m.columns) {
          Fail(o.P("cells"), "expected at most one array per column");
        }
        std::vector<int32_t> out(static_cast<size_t>(m.rows) * m.columns, 0);
        for (size_t col = 0; col < cells->size(); ++col) {
          const Json& column = (*cells)[col];
          std::string cw = Index(o.P("cells"), col);
          if (!column.is_array() || column.size() > m.rows) {
            Fail(cw, "expected an array of at most rows values");
          }
          for (size_t r = 0; r < column.size(); ++r) {
            out[col * m.rows + r] =
                static_cast<int32_t>(Obj::IntOf(column[r], Index(cw, r), INT32_MIN, INT32_MAX));
          }
        }
        m.cells = std::move(out);
      }
      if (const Json* labels = o.Get("row_labels")) {
        std::string lw = o.P("row_labels");
        if (!labels->is_array() || labels->size() > m.rows) {
          Fail(lw, "expected an array of at most rows labels");
        }
        for (size_t r = 0; r < labels->size(); ++r) {
          const Json& l = (*labels)[r];
          std::string at = Index(lw, r);
          if (m.label_kind == 1) {
            m.number_labels[r] = static_cast<int32_t>(Obj::IntOf(l, at, INT32_MIN, INT32_MAX));
          } else if (m.label_kind == 2) {
            if (!l.is_string()) Fail(at, "expected a string");
            m.text_labels[r] = l.get<std::string>();
          } else if (m.label_kind == 3) {
            if (!l.is_string() || !ParseDateTimeText(l.get<std::string>(), &m.time_labels[r])) {
              Fail(at, "expected \"YYYY-MM-DD HH:MM:SS\"");
            }
          } else {
            Fail(lw, "the matrix has no row labels");
          }
        }
      }
      m.used_rows = static_cast<int32_t>(
          o.Int("used_rows", m.used_rows, m.rows ? 1 - int64_t{m.rows} : 0, m.rows));
      o.Done();
      break;
    }
    case Kind::kFiles:
    case Kind::kImage:
    case Kind::kUnknown:
      Fail(where, "this kind of control has no value to set");
  }
}

void ReadSettingList(const Json& v, const std::string& where, std::vector<Setting>* out) {
  if (!v.is_array()) Fail(where, "expected an array of settings");
  static const std::map<std::string, int32_t> kValueNames = {
      {"Line Chart", 0},   {"Column Chart", 1},     {"Points Chart", 2},
      {"Data Table", 3},   {"Number", 0},           {"Number (No Spin)", 1},
      {"Looping List", 0}, {"List (No Loop)", 1},   {"List (No Spin)", 2},
      {"Show Value", 0},   {"Don't Show Value", 1}, {"' ' Prefix", 2},
      {"':' Prefix", 3},   {"': ' Prefix", 4}};
  for (size_t i = 0; i < v.size(); ++i) {
    Obj o(v[i], Index(where, i));
    Setting s;
    s.control = static_cast<uint32_t>(o.Int("control", 0, 0, UINT32_MAX));
    const Json& tag = o.Need("tag");
    if (tag.is_string()) {
      auto t = SettingTag(tag.get<std::string>());
      if (!t) Fail(o.P("tag"), "unknown setting \"" + tag.get<std::string>() + "\"");
      s.tag = *t;
    } else {
      s.tag = static_cast<uint32_t>(Obj::IntOf(tag, o.P("tag"), 0, UINT32_MAX));
    }
    const Json& value = o.Need("value");
    if (value.is_string()) {
      auto it = kValueNames.find(value.get<std::string>());
      if (it == kValueNames.end()) {
        Fail(o.P("value"), "unknown style \"" + value.get<std::string>() + "\"");
      }
      s.value = it->second;
    } else if (value.is_boolean()) {
      s.value = value.get<bool>() ? 1 : 0;
    } else {
      s.value = static_cast<int32_t>(Obj::IntOf(value, o.P("value"), INT32_MIN, UINT32_MAX));
    }
    o.Done();
    out->push_back(s);
  }
}

void ReadMatrix(Obj& o, Control& c) {
  Matrix& m = c.matrix;
  m.rows = static_cast<uint32_t>(o.Int("rows", 0, 0, kMaxMatrixRows));
  m.columns = static_cast<uint32_t>(o.Int("columns", 1, 0, kMaxRows));
  if (static_cast<uint64_t>(m.rows) * m.columns > kMaxMatrixCells) {
    Fail(o.where, "too many cells (rows x columns above " + std::to_string(kMaxMatrixCells) + ")");
  }
  static const std::map<std::string, int> kLabels = {
      {"none", 0}, {"number", 1}, {"text", 2}, {"date_time", 3}};
  std::string labels = o.Str("labels", "none");
  auto it = kLabels.find(labels);
  if (it == kLabels.end()) {
    Fail(o.P("labels"), "expected \"none\", \"number\", \"text\" or \"date_time\"");
  }
  m.label_kind = it->second;
  m.label_width = WidthCode(o, "label_width", false);
  m.cell_width = WidthCode(o, "cell_width", true);
  m.label_style = NumberStyleOf(o, "label_style");
  m.cell_style = NumberStyleOf(o, "cell_style");
  m.label_format = o.Str("label_format", m.label_kind == 3 ? "%HH%:%mm%" : "%%");
  m.cell_format = o.Str("cell_format", "%%");
  m.row_axis_title = o.Str("row_axis_title", "");
  if (const Json* s = o.Get("series")) {
    m.series = StringList(*s, o.P("series"));
    if (m.series.size() > std::max<uint32_t>(m.columns, 1)) {
      Fail(o.P("series"), "more names than columns");
    }
  }
  m.series.resize(std::max<uint32_t>(m.columns, 1));
  m.label_decimals = static_cast<int8_t>(o.Int("label_decimals", 0, -128, 127));
  m.label_scale = static_cast<int8_t>(o.Int("label_scale", 0, -128, 127));
  m.cell_decimals = static_cast<int8_t>(o.Int("cell_decimals", 0, -128, 127));
  m.cell_scale = static_cast<int8_t>(o.Int("cell_scale", 0, -128, 127));
  m.cells.assign(static_cast<size_t>(m.rows) * m.columns, 0);
  m.number_labels.assign(m.label_kind == 1 ? m.rows : 0, 0);
  m.text_labels.assign(m.label_kind == 2 ? m.rows : 0, "");
  m.time_labels.assign(m.label_kind == 3 ? m.rows : 0, DevDateTime{});
  c.flags |= static_cast<uint32_t>(m.label_kind) << KVT_CF_ROW_LABEL_KIND_SHIFT |
             static_cast<uint32_t>(m.label_width) << KVT_CF_LABEL_WIDTH_SHIFT |
             static_cast<uint32_t>(m.cell_width) << KVT_CF_CELL_WIDTH_SHIFT |
             static_cast<uint32_t>(m.label_style) << KVT_CF_LABEL_STYLE_SHIFT |
             static_cast<uint32_t>(m.cell_style) << KVT_CF_CELL_STYLE_SHIFT;
  Json value = Json::object();
  for (const char* k : {"cells", "row_labels", "used_rows"}) {
    if (const Json* v = o.Get(k)) value[k] = *v;
  }
  SetValue(c, value, o.where);
  if (const Json* log = o.Get("log")) {
    Obj l(*log, o.P("log"));
    m.log_period = l.Num("period", 1, 0.001, 86400 * 365);
    if (m.rows == 0 || m.columns == 0) Fail(l.where, "logging needs rows and columns");
    if (m.label_kind == 2) Fail(l.where, "logging needs number, date-time or no row labels");
    const Json& sig = l.Need("signals");
    if (!sig.is_array() || sig.size() > m.columns) {
      Fail(l.P("signals"), "expected an array of at most one signal per column");
    }
    for (size_t i = 0; i < sig.size(); ++i) {
      Obj so(sig[i], Index(l.P("signals"), i));
      Signal s;
      s.base = so.Num("base", 0, -1e12, 1e12);
      s.amplitude = so.Num("amplitude", 0, -1e12, 1e12);
      s.period = so.Num("period", 60, 0.001, 1e9);
      s.phase = so.Num("phase", 0, -1e9, 1e9);
      s.noise = so.Num("noise", 0, 0, 1e12);
      so.Done();
      m.signals.push_back(s);
    }
    m.signals.resize(m.columns);
    m.prefill = static_cast<uint32_t>(l.Int("prefill", 0, 0, m.rows));
    if (const Json* cur = l.Get("current")) {
      if (!cur->is_array() || cur->size() > m.columns) {
        Fail(l.P("current"), "expected an array of at most one control id per column");
      }
      for (size_t i = 0; i < cur->size(); ++i) {
        m.current.push_back((*cur)[i].is_null()
                                ? -1
                                : Obj::IntOf((*cur)[i], Index(l.P("current"), i), 0, UINT32_MAX));
      }
    }
    m.current.resize(m.columns, -1);
    l.Done();
  }
}

// 8-bit strings travel in windows-1252; a character outside it would arrive as '?'.
void CheckNarrow(const std::string& text, const std::string& where) {
  if (char32_t c = FirstNonCp1252(text)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    Fail(where, std::string("character ") + code +
                    " cannot travel as 8-bit text; give the control \"wide\": true");
  }
}

void CheckNarrowStrings(const Control& c, const std::string& where) {
  if (c.Wide()) return;
  CheckNarrow(c.title, Key(where, "title"));
  CheckNarrow(c.text, Key(where, "value"));
  CheckNarrow(c.format, Key(where, "format"));
  for (size_t i = 0; i < c.items.size(); ++i)
    CheckNarrow(c.items[i], Index(Key(where, "items"), i));
  const Matrix& m = c.matrix;
  CheckNarrow(m.label_format, Key(where, "label_format"));
  CheckNarrow(m.cell_format, Key(where, "cell_format"));
  CheckNarrow(m.row_axis_title, Key(where, "row_axis_title"));
  for (size_t i = 0; i < m.series.size(); ++i)
    CheckNarrow(m.series[i], Index(Key(where, "series"), i));
  for (size_t i = 0; i < m.text_labels.size(); ++i) {
    CheckNarrow(m.text_labels[i], Index(Key(where, "row_labels"), i));
  }
  for (size_t i = 0; i < c.files.size(); ++i)
    CheckNarrow(c.files[i].name, Index(Key(where, "files"), i));
}

Control ReadControl(const Json& j, const std::string& where, const std::string& base_dir) {
  Obj o(j, where);
  Control c;
  c.id = static_cast<uint32_t>(o.Int("id", 0, 0, UINT32_MAX));
  if (!o.Has("id")) Fail(where, "missing key \"id\"");
  const Json& type = o.Need("type");
  auto kind = type.is_string() ? KindByName(type.get<std::string>()) : std::nullopt;
  if (!kind) Fail(o.P("type"), "unknown control type " + type.dump());
  c.kind = *kind;
  c.letter = static_cast<char>(c.kind);
  c.title = o.Str("title", "");
  if (const Json* col = o.Get("colour")) c.colour = ColourOf(*col, o.P("colour"));
  if (o.Bool("hidden", c.kind == Kind::kMessage)) c.flags |= kFlagHidden;
  if (o.Bool("focus", false)) c.flags |= kFlagFocus;
  if (o.Bool("wide", false)) c.flags |= kFlagWide;
  c.flags |= static_cast<uint32_t>(o.Int("flags", 0, 0, UINT32_MAX));
  const Json* value = o.Get("value");
  auto kind_bit = [&](const char* key) {
    if (o.Bool(key, false)) c.flags |= kFlagKind;
  };
  switch (c.kind) {
    case Kind::kText:
      kind_bit("editable");
      if (o.Bool("masked", false)) c.flags |= kFlagMasked;
      c.limit = static_cast<uint32_t>(o.Int("limit", 64, 1, kMaxLimit));
      break;
    case Kind::kButton:
      break;
    case Kind::kSection:
      c.folds = o.Bool("folds", true);
      break;
    case Kind::kCheckBox:
      kind_bit("fixed");
      c.group = static_cast<uint32_t>(o.Int("group", 0, 0, UINT32_MAX));
      break;
    case Kind::kDateTime: {
      kind_bit("editable");
      c.format = o.Str("format", "%dd%/%MM%/%yyyy% %HH%:%mm%:%ss%");
      if (const Json* f = o.Get("fields")) {
        std::vector<std::string> names = StringList(*f, o.P("fields"));
        for (size_t i = 0; i < names.size(); ++i) {
          const DateTimeFieldFlag* field = nullptr;
          for (const DateTimeFieldFlag& known : kDateTimeFields) {
            if (names[i] == known.name) field = &known;
          }
          if (!field) {
            Fail(Index(o.P("fields"), i),
                 "expected \"second\", \"minute\", \"hour\", \"weekday\", \"day\", "
                 "\"month\" or \"year\"");
          }
          c.flags |= field->flag;
        }
      }
      c.live_period = o.Num("live", 0, 0, 86400);
      break;
    }
    case Kind::kNumber:
      kind_bit("editable");
      c.format = o.Str("format", "%%");
      if (o.Has("min")) {
        c.minimum = static_cast<int32_t>(o.Int("min", 0, INT32_MIN, INT32_MAX));
        c.flags |= KVT_CF_MINIMUM;
      }
      if (o.Has("max")) {
        c.maximum = static_cast<int32_t>(o.Int("max", 0, INT32_MIN, INT32_MAX));
        c.flags |= KVT_CF_MAXIMUM;
      }
      c.decimals = static_cast<int8_t>(o.Int("decimals", 0, -128, 127));
      c.scale = static_cast<int8_t>(o.Int("scale", 0, -128, 127));
      c.flags |= static_cast<uint32_t>(NumberStyleOf(o, "style")) << KVT_CF_NUMBER_STYLE_SHIFT;
      c.live_period = o.Num("live", 0, 0, 86400);
      c.flood = o.Num("flood", 0, 0, 1000000);
      break;
    case Kind::kMatrix:
      ReadMatrix(o, c);
      break;
    case Kind::kPassword: {
      kind_bit("changeable");
      c.password = o.Str("password", "");
      if (c.password.empty()) Fail(where, "missing key \"password\" (the secret to accept)");
      size_t room = c.Wide() ? 16 : 33;
      if (TextUnits(c.password, c.Wide()) > room) {
        Fail(o.P("password"),
             "longer than the " + std::to_string(room) + " characters a client sends");
      }
      break;
    }
    case Kind::kList:
      if (const Json* items = o.Get("items")) c.items = StringList(*items, o.P("items"));
      break;
    case Kind::kMessage: {
      c.limit = static_cast<uint32_t>(o.Int("capacity", 256, 1, kMaxLimit));
      static const std::map<std::string, uint32_t> kIcons = {
          {"none", 0}, {"stop", 2}, {"exclamation", 3}, {"question", 4}};
      if (const Json* icon = o.Get("icon")) {
        auto it = icon->is_string() ? kIcons.find(icon->get<std::string>()) : kIcons.end();
        if (it == kIcons.end()) {
          Fail(o.P("icon"), "expected \"none\", \"stop\", \"exclamation\" or \"question\"");
        }
        c.flags = (c.flags & ~kMessageIconMask) | (it->second << KVT_CF_ICON_SHIFT);
      }
      if (o.Has("text")) {
        if (value) Fail(where, "give either \"text\" or \"value\"");
        value = o.Get("text");
      }
      break;
    }
    case Kind::kBlob:
      if (o.Bool("text", false)) c.flags |= kFlagKind;
      c.flags |= static_cast<uint32_t>(o.Int("data_kind", 0, 0, 0xFFF)) << KVT_CF_DATA_KIND_SHIFT;
      c.limit = static_cast<uint32_t>(o.Int("capacity", 256, 0, kMaxLimit));
      break;
    case Kind::kFiles: {
      c.flags |= static_cast<uint32_t>(o.Int("data_kind", 0, 0, 0xFFF)) << KVT_CF_DATA_KIND_SHIFT;
      if (const Json* files = o.Get("files")) {
        if (!files->is_array()) Fail(o.P("files"), "expected an array of files");
        for (size_t i = 0; i < files->size(); ++i) {
          Obj fo((*files)[i], Index(o.P("files"), i));
          FileItem f;
          f.name = fo.Str("name", "");
          if (f.name.empty()) Fail(fo.where, "missing key \"name\"");
          f.content = BytesOf(fo, base_dir);
          fo.Done();
          c.files.push_back(std::move(f));
        }
      }
      break;
    }
    case Kind::kImage:
      kind_bit("clickable");
      c.data = BytesOf(o, base_dir);
      break;
    case Kind::kUnknown: {
      std::string letter = o.Str("letter", "Q");
      static const std::string kKnown = {
          KVT_LETTER_TEXT,      KVT_LETTER_BUTTON,  KVT_LETTER_CHECK_BOX, KVT_LETTER_SECTION,
          KVT_LETTER_DATE_TIME, KVT_LETTER_NUMBER,  KVT_LETTER_MATRIX,    KVT_LETTER_PASSWORD,
          KVT_LETTER_LIST,      KVT_LETTER_MESSAGE, KVT_LETTER_BLOB,      KVT_LETTER_FILES,
          KVT_LETTER_IMAGE};
      if (letter.size() != 1 || kKnown.find(letter[0]) != std::string::npos) {
        Fail(o.P("letter"), "expected one letter that names no known control type");
      }
      c.letter = letter[0];
      break;
    }
  }
  if (c.kind == Kind::kPassword && o.Has("logged_in")) {
    if (value) Fail(where, "give either \"logged_in\" or \"value\"");
    value = o.Get("logged_in");
  }
  if (value) SetValue(c, *value, o.P("value"));
  o.Done();
  CheckNarrowStrings(c, where);
  return c;
}

Action ReadAction(const Json& j, const std::string& where, const Panel& p) {
  Obj o(j, where);
  Action a;
  auto target = [&](const char* key) {
    a.target = static_cast<uint32_t>(o.Int(key, 0, 0, UINT32_MAX));
    for (const Control& c : p.controls) {
      if (c.id == a.target) return &c;
    }
    Fail(o.P(key), "no control has the id " + std::to_string(a.target));
  };
  if (o.Has("set")) {
    a.type = Action::kSet;
    Control copy = *target("set");
    a.value = o.Need("value");
    SetValue(copy, a.value, o.P("value"));
  } else if (o.Has("attributes")) {
    a.type = Action::kAttributes;
    target("attributes");
    if (o.Has("hidden")) a.hidden = o.Bool("hidden", false);
    if (o.Has("focus")) a.focus = o.Bool("focus", false);
    if (const Json* col = o.Get("colour")) a.colour = ColourOf(*col, o.P("colour"));
  } else if (o.Has("message")) {
    a.type = Action::kMessage;
    const Control* c = target("message");
    if (c->kind != Kind::kMessage) Fail(o.P("message"), "not a message control");
    if (o.Has("text")) {
      a.text = o.Str("text", "");
      Control copy = *c;
      SetValue(copy, *a.text, o.P("text"));
    }
  } else if (o.Has("send_files")) {
    a.type = Action::kSendFiles;
    if (target("send_files")->kind != Kind::kFiles) Fail(o.P("send_files"), "not a files control");
  } else if (o.Has("restart")) {
    a.type = Action::kRestart;
    o.Bool("restart", true);
  } else if (o.Has("end_session")) {
    a.type = Action::kEndSession;
    o.Bool("end_session", true);
  } else if (o.Has("layout")) {
    a.type = Action::kLayout;
    ReadSettingList(*o.Get("layout"), o.P("layout"), &a.settings);
  } else if (o.Has("ping")) {
    a.type = Action::kPing;
    o.Bool("ping", true);
  } else {
    Fail(where,
         "expected one of \"set\", \"attributes\", \"message\", \"send_files\", \"restart\", "
         "\"end_session\", \"layout\", \"ping\"");
  }
  o.Done();
  return a;
}

Rule ReadRule(const Json& j, const std::string& where, const Panel& p) {
  Obj o(j, where);
  Rule r;
  Obj w(o.Need("when"), o.P("when"));
  r.control = static_cast<uint32_t>(w.Int("control", 0, 0, UINT32_MAX));
  if (!w.Has("control")) Fail(w.where, "missing key \"control\"");
  const Control* c = nullptr;
  for (const Control& k : p.controls) {
    if (k.id == r.control && !c) c = &k;
  }
  if (!c) Fail(w.P("control"), "no control has the id " + std::to_string(r.control));
  if (const Json* v = w.Get("value")) {
    Control copy = *c;
    if (c->kind != Kind::kFiles && c->kind != Kind::kImage) SetValue(copy, *v, w.P("value"));
    r.equals = *v;
  }
  if (w.Has("above")) r.above = w.Num("above", 0, -1e300, 1e300);
  if (w.Has("below")) r.below = w.Num("below", 0, -1e300, 1e300);
  w.Done();
  const Json& d = o.Need("do");
  if (!d.is_array()) Fail(o.P("do"), "expected an array of actions");
  for (size_t i = 0; i < d.size(); ++i)
    r.actions.push_back(ReadAction(d[i], Index(o.P("do"), i), p));
  o.Done();
  return r;
}

void ReadPanel(const Json& j, const std::string& base_dir, Panel* p) {
  Obj o(j, "");
  o.where = "";
  p->title = o.Str("title", "Device");
  p->wide_title = o.Bool("wide_title", false);
  if (!p->wide_title) CheckNarrow(p->title, "title");
  p->licence = o.Str("licence", "");
  p->keep_alive = o.Bool("keep_alive", true);
  p->keep_panel_on_disconnect = o.Bool("keep_panel_on_disconnect", false);
  p->answer_keep_alives = o.Bool("answer_keep_alives", true);
  p->request_acks = o.Bool("request_acks", false);
  p->ping_period = o.Num("ping_period", 0, 0, 86400);
  if (const Json* l = o.Get("layout")) ReadSettingList(*l, "layout", &p->layout);
  p->layout_on_hello = o.Bool("layout_on_hello", false);
  const Json& controls = o.Need("controls");
  if (!controls.is_array()) Fail("controls", "expected an array of controls");
  std::set<uint32_t> ids;
  for (size_t i = 0; i < controls.size(); ++i) {
    std::string where = Index("controls", i);
    p->controls.push_back(ReadControl(controls[i], where, base_dir));
    if (!ids.insert(p->controls.back().id).second) {
      Fail(where + ".id",
           "another control already has the id " + std::to_string(p->controls.back().id));
    }
  }
  for (size_t i = 0; i < p->controls.size(); ++i) {
    const std::vector<int64_t>& cur = p->controls[i].matrix.current;
    for (size_t k = 0; k < cur.size(); ++k) {
      if (cur[k] < 0) continue;
      bool found = false;
      for (const Control& c : p->controls) found |= c.id == cur[k] && c.kind == Kind::kNumber;
      if (!found) {
        Fail(Index(Index("controls", i) + ".log.current", k),
             "no number control has the id " + std::to_string(cur[k]));
      }
    }
  }
  if (const Json* rules = o.Get("rules")) {
    if (!rules->is_array()) Fail("rules", "expected an array of rules");
    for (size_t i = 0; i < rules->size(); ++i) {
      p->rules.push_back(ReadRule((*rules)[i], Index("rules", i), *p));
    }
  }
  o.Done();
}

// Line and column (from 1) of a byte offset.
std::pair<size_t, size_t> LineColumn(std::string_view text, size_t offset) {
  size_t line = 1, col = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return {line, col};
}

}  // namespace

int WeekdayOf(int y, int m, int d) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[(m - 1) % 12] + d) % 7;
}

DevDateTime DateTimeFromEpoch(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  DevDateTime d;
  d.second = static_cast<int8_t>(std::min(tm.tm_sec, 59));
  d.minute = static_cast<int8_t>(tm.tm_min);
  d.hour = static_cast<int8_t>(tm.tm_hour);
  d.day = static_cast<int8_t>(tm.tm_mday);
  d.weekday = static_cast<int8_t>(tm.tm_wday);
  d.month = static_cast<int8_t>(tm.tm_mon + 1);
  d.year = static_cast<uint16_t>(tm.tm_year + 1900);
  return d;
}

std::optional<uint32_t> SettingTag(std::string_view name) {
  static const std::map<std::string, uint32_t, std::less<>> kTags = {
      {"LayoutLocked", KVT_SET_LAYOUT_LOCKED},
      {"PingsLocked", KVT_SET_PINGS_LOCKED},
      {"PingInterval", KVT_SET_PING_INTERVAL},
      {"ControlStyle", KVT_SET_CONTROL_STYLE},
      {"TitleWidth", KVT_SET_TITLE_WIDTH},
      {"ValueStyle", KVT_SET_VALUE_STYLE},
      {"FastKey", KVT_SET_FAST_KEY},
      {"ValueAxisLow", KVT_SET_VALUE_AXIS_LOW},
      {"ValueAxisHigh", KVT_SET_VALUE_AXIS_HIGH},
      {"RowAxisLow", KVT_SET_ROW_AXIS_LOW},
      {"RowAxisHigh", KVT_SET_ROW_AXIS_HIGH}};
  auto it = kTags.find(name);
  if (it == kTags.end()) return std::nullopt;
  return it->second;
}

std::string ApplyJsonValue(Control& c, const Json& value) {
  Control copy = c;
  try {
    SetValue(copy, value, "value");
  } catch (const PanelError& e) {
    return e.where + ": " + e.what;
  }
  c = std::move(copy);
  return "";
}

Json ValueToJson(const Control& c) {
  switch (c.kind) {
    case Kind::kText:
    case Kind::kMessage:
      return c.text;
    case Kind::kButton:
    case Kind::kCheckBox:
    case Kind::kSection:
    case Kind::kPassword:
      return c.byte;
    case Kind::kNumber:
    case Kind::kList:
      return c.number;
    case Kind::kDateTime: {
      const DevDateTime& t = c.time;
      return Json{{"year", t.year},      {"month", t.month},   {"day", t.day},
                  {"hour", t.hour},      {"minute", t.minute}, {"second", t.second},
                  {"weekday", t.weekday}};
    }
    case Kind::kBlob: {
      if (c.TextBlob()) return c.text;
      Json a = Json::array();
      for (uint8_t b : c.data) a.push_back(b);
      return a;
    }
    case Kind::kMatrix: {
      const Matrix& m = c.matrix;
      Json cells = Json::array();
      for (uint32_t col = 0; col < m.columns; ++col) {
        Json column = Json::array();
        for (uint32_t r = 0; r < m.rows; ++r) column.push_back(m.cells[col * m.rows + r]);
        cells.push_back(column);
      }
      return Json{{"cells", cells}, {"used_rows", m.used_rows}};
    }
    default:
      return nullptr;
  }
}

std::vector<size_t> FoldSections(Panel& panel) {
  std::vector<size_t> changed;
  bool closed = false;  // the section above folds and is closed
  for (size_t i = 0; i < panel.controls.size(); ++i) {
    Control& c = panel.controls[i];
    if (c.kind == Kind::kSection) {
      closed = c.folds && c.byte == 0;
      continue;
    }
    // Messages are pop-ups, and an unknown control takes no attributes.
    bool folded = closed && c.kind != Kind::kMessage && c.kind != Kind::kUnknown;
    if (folded != c.folded) {
      c.folded = folded;
      changed.push_back(i);
    }
  }
  return changed;
}

int LoadPanel(std::string_view text, const std::string& name, const std::string& base_dir,
              Panel* panel, std::string* error) {
  Json j;
  try {
    j = Json::parse(text.begin(), text.end(), nullptr, true, /*ignore_comments=*/true);
  } catch (const Json::parse_error& e) {
    size_t at = e.byte > 0 ? e.byte - 1 : 0;
    auto [line, col] = LineColumn(text, at);
    std::string msg = e.what();
    size_t dash = msg.find(": ", msg.find("parse error"));
    if (dash != std::string::npos) msg = msg.substr(dash + 2);
    if (error) {
      *error = name + ":" + std::to_string(line) + ":" + std::to_string(col) +
               ": JSON syntax error: " + msg;
    }
    return 1;
  }
  Panel p;
  try {
    ReadPanel(j, base_dir, &p);
  } catch (const PanelError& e) {
    if (error) *error = name + ": " + (e.where.empty() ? "" : e.where + ": ") + e.what;
    return 1;
  }
  FoldSections(p);
  *panel = std::move(p);
  return 0;
}

int LoadPanelFile(const std::string& path, Panel* panel, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot open the panel file";
    return 1;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  return LoadPanel(text, path, dir, panel, error);
}

}  // namespace kvtdev
