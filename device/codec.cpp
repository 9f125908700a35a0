#include "codec.h"

#include <algorithm>
#include <cstring>

namespace kvtdev {
namespace {

void PutDateTime(Writer& w, const DevDateTime& t) {
  w.U8(static_cast<uint8_t>(t.second));
  w.U8(static_cast<uint8_t>(t.minute));
  w.U8(static_cast<uint8_t>(t.hour));
  w.U8(static_cast<uint8_t>(t.day));
  w.U8(static_cast<uint8_t>(t.weekday));
  w.U8(static_cast<uint8_t>(t.month));
  w.U16(t.year);
}

DevDateTime GetDateTime(const uint8_t* p) {
  DevDateTime t;
  t.second = static_cast<int8_t>(p[0]);
  t.minute = static_cast<int8_t>(p[1]);
  t.hour = static_cast<int8_t>(p[2]);
  t.day = static_cast<int8_t>(p[3]);
  t.weekday = static_cast<int8_t>(p[4]);
  t.month = static_cast<int8_t>(p[5]);
  t.year = GetU16(p + 6);
  return t;
}

// Stores v in a field of 4 << -code bytes (code 0: 4 bytes, 1: 2, 2: 1).
void PutSized(Writer& w, int32_t v, int code) {
  if (code == 0) {
    w.I32(v);
  } else if (code == 1) {
    w.U16(static_cast<uint16_t>(v));
  } else {
    w.U8(static_cast<uint8_t>(v));
  }
}

// The tagged field section of a control block.
struct Fields {
  std::vector<std::pair<char, Bytes>> list;
  void Add(char tag, Bytes data) { list.emplace_back(tag, std::move(data)); }
  void U32(char tag, uint32_t v) {
    Writer w;
    w.U32(v);
    Add(tag, std::move(w.out));
  }
  void I8(char tag, int8_t v) { Add(tag, Bytes{static_cast<uint8_t>(v)}); }
  void Put(Writer& w) const {
    w.U32(static_cast<uint32_t>(list.size()));
    for (const auto& f : list) w.U8(static_cast<uint8_t>(f.first));
    for (const auto& f : list) w.U32(static_cast<uint32_t>(f.second.size()));
    for (const auto& f : list) w.Put(f.second);
  }
};

// Strings each followed by a zero character, in the control's encoding.
Bytes MultiText(const std::vector<std::string>& texts, bool wide) {
  Writer w;
  for (const std::string& t : texts) {
    w.Put(EncodeText(t, wide));
    if (wide) {
      w.U16(0);
    } else {
      w.U8(0);
    }
  }
  return std::move(w.out);
}

Bytes MatrixCells(const Matrix& m) {
  Writer w;
  if (m.cell_width != 3) {
    for (int32_t v : m.cells) PutSized(w, v, m.cell_width);
  }
  return std::move(w.out);
}

Bytes MatrixLabels(const Matrix& m, bool wide) {
  Writer w;
  switch (m.label_kind) {
    case 1:
      for (int32_t v : m.number_labels) PutSized(w, v, m.label_width);
      break;
    case 2:
      return MultiText(m.text_labels, wide);
    case 3:
      for (const DevDateTime& t : m.time_labels) PutDateTime(w, t);
      break;
    default:
      break;
  }
  return std::move(w.out);
}

// The value of a control as its control block carries it.
Bytes BlockValue(const Control& c) {
  Writer w;
  switch (c.kind) {
    case Kind::kText:
    case Kind::kMessage:
      return EncodeText(c.text, c.Wide());
    case Kind::kButton:
    case Kind::kCheckBox:
    case Kind::kSection:
    case Kind::kPassword:
      w.U8(c.byte);
      break;
    case Kind::kDateTime:
      PutDateTime(w, c.time);
      break;
    case Kind::kNumber:
    case Kind::kList:
      w.I32(c.number);
      break;
    case Kind::kMatrix:
      w.Put(MatrixCells(c.matrix));
      w.Put(MatrixLabels(c.matrix, c.Wide()));
      w.I32(c.matrix.used_rows);
      break;
    case Kind::kBlob:
    case Kind::kImage:
      return c.data;
    case Kind::kFiles:
    case Kind::kUnknown:
      break;
  }
  return std::move(w.out);
}

}  // namespace

Bytes EncodeSessionInfo(const Panel& panel, uint16_t* flags) {
  *flags = static_cast<uint16_t>((panel.wide_title ? KVT_SESSION_TITLE_WIDE : 0) |
                                 (panel.keep_alive ? 0 : KVT_SESSION_NO_KEEP_ALIVE) |
                                 (panel.keep_panel_on_disconnect ? KVT_SESSION_KEEP_PANEL : 0));
  Writer w;
  w.Counted(EncodeText(panel.title, panel.wide_title));
  w.Counted(EncodeUtf16(panel.licence));
  return std::move(w.out);
}

Bytes EncodeControlBlock(const Control& c) {
  Writer w;
  w.U16(static_cast<uint16_t>(static_cast<uint8_t>(c.letter)));
  w.U32(c.SentFlags());
  w.U32(c.id);
  if (c.kind == Kind::kUnknown) {
    w.U32(0);
    return std::move(w.out);
  }
  w.Counted(BlockValue(c));
  bool wide = c.Wide();
  Fields f;
  if (!c.title.empty()) f.Add(KVT_TAG_TITLE, EncodeText(c.title, wide));
  if (c.colour && c.kind != Kind::kMessage) f.U32(KVT_TAG_COLOUR, *c.colour);
  switch (c.kind) {
    case Kind::kText:
      f.U32(KVT_TAG_SIZE_LIMIT, c.limit);
      break;
    case Kind::kCheckBox:
      f.U32(KVT_TAG_GROUP, c.group);
      break;
    case Kind::kDateTime:
      f.Add(KVT_TAG_FORMAT, EncodeText(c.format, wide));
      break;
    case Kind::kNumber: {
      f.Add(KVT_TAG_FORMAT, EncodeText(c.format, wide));
      f.U32(KVT_TAG_MINIMUM, static_cast<uint32_t>(c.minimum));
      f.U32(KVT_TAG_MAXIMUM, static_cast<uint32_t>(c.maximum));
      f.I8(KVT_TAG_DECIMALS, c.decimals);
      f.I8(KVT_TAG_SCALE, c.scale);
      break;
    }
    case Kind::kMatrix: {
      const Matrix& m = c.matrix;
      f.U32(KVT_TAG_ROWS, m.rows);
      f.U32(KVT_TAG_COLUMNS, m.columns);
      f.Add(KVT_TAG_FORMAT, EncodeText(m.label_format, wide));
      f.Add(KVT_TAG_CELL_FORMAT, EncodeText(m.cell_format, wide));
      f.Add(KVT_TAG_ROW_AXIS_TITLE, EncodeText(m.row_axis_title, wide));
      f.Add(KVT_TAG_SERIES, MultiText(m.series, wide));
      f.I8(KVT_TAG_DECIMALS, m.label_decimals);
      f.I8(KVT_TAG_CELL_DECIMALS, m.cell_decimals);
      f.I8(KVT_TAG_SCALE, m.label_scale);
      f.I8(KVT_TAG_CELL_SCALE, m.cell_scale);
      break;
    }
    case Kind::kList:
      f.U32(KVT_TAG_ITEM_COUNT, static_cast<uint32_t>(c.items.size()));
      f.Add(KVT_TAG_ITEMS, MultiText(c.items, wide));
      break;
    case Kind::kMessage:
      f.U32(KVT_TAG_SIZE_LIMIT, c.limit);
      break;
    case Kind::kBlob:
      f.U32(KVT_TAG_SIZE_LIMIT, c.limit);
      f.U32(KVT_TAG_BLOB_SIZE, static_cast<uint32_t>(c.data.size()));
      break;
    default:
      break;
  }
  f.Put(w);
  return std::move(w.out);
}

Bytes EncodeControlList(const std::vector<Control>& controls) {
  Writer w;
  w.U32(static_cast<uint32_t>(controls.size()));
  for (const Control& c : controls) w.Counted(EncodeControlBlock(c));
  return std::move(w.out);
}

Bytes EncodeUpdateValue(const Control& c) {
  if (c.kind == Kind::kMatrix) {
    // Text row labels do not travel in updates; the others do.
    Writer w;
    w.Put(MatrixCells(c.matrix));
    if (c.matrix.label_kind != 2) w.Put(MatrixLabels(c.matrix, c.Wide()));
    w.I32(c.matrix.used_rows);
    return std::move(w.out);
  }
  return BlockValue(c);
}

Bytes EncodeValueUpdate(const std::vector<const Control*>& controls) {
  Writer w;
  w.U32(static_cast<uint32_t>(controls.size()));
  for (const Control* c : controls) {
    w.U32(c->id);
    w.Counted(EncodeUpdateValue(*c));
  }
  return std::move(w.out);
}

Bytes EncodeAttributes(const std::vector<AttributeEntry>& entries) {
  Writer w;
  w.U32(static_cast<uint32_t>(entries.size()));
  for (const AttributeEntry& e : entries) {
    uint32_t word = e.colour ? e.word | kAttrColour : e.word;
    w.U32(e.id);
    w.U32((word & kAttrColour) ? 8 : 4);
    w.U32(word);
    if (word & kAttrColour) w.U32(e.colour.value_or(0));
  }
  return std::move(w.out);
}

Bytes EncodeFiles(const Control& c) {
  Writer w;
  w.U32(c.id);
  w.U32(static_cast<uint32_t>(c.files.size()));
  for (const FileItem& f : c.files) {
    w.Counted(EncodeText(f.name, c.Wide()));
    w.Counted(f.content);
  }
  return std::move(w.out);
}

Bytes EncodeLayoutSettings(const std::vector<Setting>& settings) {
  Writer w;
  w.U32(static_cast<uint32_t>(settings.size()));
  for (const Setting& s : settings) {
    w.U32(s.control);
    w.U32(s.tag);
    w.I32(s.value);
  }
  return std::move(w.out);
}

PasswordEntry DecodePasswordValue(const Control& c, const uint8_t* p, size_t n) {
  PasswordEntry e;
  size_t first = std::min<size_t>(n, KVT_PASSWORD_FIELD_SIZE);
  e.password = DecodeText(p, first, c.Wide());
  constexpr size_t kField = KVT_PASSWORD_FIELD_SIZE;
  if (n > kField) e.new_password = DecodeText(p + kField, std::min(n - kField, kField), c.Wide());
  return e;
}

std::string ApplyClientValue(Control& c, const uint8_t* p, size_t n) {
  switch (c.kind) {
    case Kind::kText:
      c.text = DecodeText(p, std::min<size_t>(n, c.limit), c.Wide());
      return "";
    case Kind::kButton:
    case Kind::kCheckBox:
    case Kind::kSection:
      if (n < 1) return "empty value";
      c.byte = p[0];
      return "";
    case Kind::kDateTime:
      if (n < 8) return "a date-time needs 8 bytes";
      c.time = GetDateTime(p);
      return "";
    case Kind::kNumber:
    case Kind::kList:
      if (n < 4) return "needs 4 bytes";
      c.number = static_cast<int32_t>(GetU32(p));
      return "";
    case Kind::kMessage:
      return "";  // the response byte; nothing to keep
    case Kind::kBlob: {
      size_t k = std::min<size_t>(n, c.limit);
      if (c.TextBlob()) {
        c.text = DecodeCp1252(p, k);
        c.data = EncodeCp1252(c.text);
      } else {
        c.data.assign(p, p + k);
      }
      return "";
    }
    case Kind::kPassword:  // handled by the device (it checks the secret)
    case Kind::kFiles:     // an empty value: a request for the files
    case Kind::kImage:     // an empty value: a click
      return "";
    case Kind::kMatrix:
    case Kind::kUnknown:
      return "the client never sends this kind";
  }
  return "";
}

}  // namespace kvtdev
