/* The device side of the wire protocol: a byte-at-a-time decoder of what the client sends,
 * and encoders that write frames straight to the write function through a small buffer.
 *
 * Frames carry no length, so every outbound piece whose length goes first (a control block,
 * a field, a value) is produced twice: once counting its bytes, once writing them. */
#include "devicekit.h"

#include <string.h>

#include "korvathene_wire.h"

#define PASSWORD_FIELD KVT_PASSWORD_FIELD_SIZE

/* A password entry (two fields) must fit the value buffer. */
typedef char dk_value_max_holds_a_password[DK_VALUE_MAX >= 2 * PASSWORD_FIELD ? 1 : -1];

static const uint8_t kMarker[KVT_FRAME_MARKER_SIZE] DK_PROGMEM = {KVT_FRAME_MARKER_BYTES};

/* Decoder states. */
enum { RX_HUNT, RX_HEADER, RX_COUNT, RX_ID, RX_LENGTH, RX_VALUE };

/* State bits of dk_state: hidden and focus as on the wire, the Message icon in 0x0E. */
#define ST_HIDDEN 0x01u
#define ST_ICON 0x0Eu
#define ST_FOCUS 0x10u
#define ST_COLOUR 0x40u

/* ---------------------------------------------------------------------------------------
 * Descriptions. */

static void load_control(const dk_device* d, uint8_t i, dk_control* c) {
  dk_flash_copy(c, &d->panel->controls[i], sizeof *c);
}

static int find_control(const dk_device* d, uint32_t id) {
  uint8_t i;
  for (i = 0; i < d->panel->count; ++i) {
    uint32_t cid;
    dk_flash_copy(&cid, &d->panel->controls[i].id, sizeof cid);
    if (cid == id) return i;
  }
  return -1;
}

static int is_wide(const dk_control* c) {
  return (c->flags & DK_WIDE) != 0;
}

/* The flags as they stand: the description's, with the attribute changes applied. */
static uint32_t current_flags(const dk_device* d, uint8_t i, const dk_control* c) {
  uint32_t flags = c->flags;
  const dk_state* s;
  if (!d->states) return flags;
  s = &d->states[i];
  if (s->set & ST_HIDDEN) flags = (flags & ~DK_HIDDEN) | (s->attr & ST_HIDDEN ? DK_HIDDEN : 0);
  if (s->set & ST_FOCUS) flags = (flags & ~DK_FOCUS) | (s->attr & ST_FOCUS ? DK_FOCUS : 0);
  if ((s->set & ST_ICON) && c->kind == DK_KIND_MESSAGE) {
    flags = (flags & ~DK_ICON(7)) | DK_ICON((s->attr & ST_ICON) >> 1);
  }
  return flags;
}

/* ---------------------------------------------------------------------------------------
 * Output: counting or writing. */

static void read_while_sending(dk_device* d);
static void serve_deferred(dk_device* d);

static void flush(dk_device* d) {
  if (d->tx_n && !d->tx_failed && d->write(d->write_ctx, d->tx, d->tx_n) != 0) d->tx_failed = 1;
  d->tx_n = 0;
  if (d->sending) read_while_sending(d);
}

static void put_u8(dk_device* d, uint8_t v) {
  if (d->measuring) {
    d->measured++;
    return;
  }
  d->tx[d->tx_n++] = v;
  if (d->tx_n == sizeof d->tx) flush(d);
}

static void put_u16(dk_device* d, uint16_t v) {
  put_u8(d, (uint8_t)v);
  put_u8(d, (uint8_t)(v >> 8));
}

static void put_u32(dk_device* d, uint32_t v) {
  put_u16(d, (uint16_t)v);
  put_u16(d, (uint16_t)(v >> 16));
}

static void put_ram(dk_device* d, const void* p, uint32_t n) {
  const uint8_t* b = (const uint8_t*)p;
  if (d->measuring) {
    d->measured += n;
    return;
  }
  while (n--) put_u8(d, *b++);
}

static void put_flash(dk_device* d, const void* p, uint32_t n) {
  const uint8_t* b = (const uint8_t*)p;
  if (d->measuring) {
    d->measured += n;
    return;
  }
  while (n--) put_u8(d, dk_flash_byte(b++));
}

/* windows-1252 0x80..0x9F as Unicode; the rest of the code page is Latin-1. */
static const uint16_t kCp1252High[32] DK_PROGMEM = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

static uint16_t cp1252_to_unicode(uint8_t b) {
  uint16_t u;
  if (b < 0x80 || b >= 0xA0) return b;
  dk_flash_copy(&u, &kCp1252High[b - 0x80], sizeof u);
  return u;
}

static uint8_t unicode_to_cp1252(uint16_t u) {
  uint8_t i;
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return (uint8_t)u;
  for (i = 0; i < 32; ++i) {
    if (cp1252_to_unicode((uint8_t)(0x80 + i)) == u) return (uint8_t)(0x80 + i);
  }
  return '?';
}

static void put_char(dk_device* d, uint8_t ch, int wide) {
  if (wide) {
    put_u16(d, cp1252_to_unicode(ch));
  } else {
    put_u8(d, ch);
  }
}

/* A zero-terminated text in flash or RAM, without its terminator; returns the pointer past
 * the terminator (for multi-texts). */
static const char* put_text(dk_device* d, const char* s, int flash, int wide) {
  if (!s) return s;
  for (;;) {
    uint8_t ch = flash ? dk_flash_byte(s) : (uint8_t)*s;
    ++s;
    if (!ch) return s;
    put_char(d, ch, wide);
  }
}

/* A text the firmware keeps in a buffer of `room` bytes: at most room - 1 characters, so
 * that a buffer left unterminated is never read past its end. */
static void put_buffer_text(dk_device* d, const char* s, int32_t room, int wide) {
  int32_t k;
  for (k = 0; k + 1 < room && s[k]; ++k) put_char(d, (uint8_t)s[k], wide);
}

/* `count` texts each followed by a zero character; a null source gives empty texts. */
static const char* put_multi(dk_device* d, const char* s, int32_t count, int wide) {
  int32_t k;
  for (k = 0; k < count; ++k) {
    if (s) s = put_text(d, s, 1, wide);
    put_char(d, 0, wide);
  }
  return s;
}

/* The flash text after `skip` texts of a multi-text. */
static const char* text_at(const char* s, uint8_t skip) {
  if (!s) return s;
  while (skip--) {
    while (dk_flash_byte(s)) ++s;
    ++s;
  }
  return s;
}

static void begin_frame(dk_device* d, uint8_t msg, uint16_t flags) {
  d->tx_failed = 0;
  d->measuring = 0;
  d->sending = 1;
  put_flash(d, kMarker, sizeof kMarker);
  put_u32(d, KVT_HEADER_WORD_1);
  put_u32(d, KVT_HEADER_WORD_2);
  put_u16(d, msg);
  put_u16(d, flags);
}

/* Ends the frame; then what arrived while it went out is served (see serve_deferred). */
static int end_frame(dk_device* d) {
  int r;
  flush(d);
  r = d->tx_failed ? DK_ERR_WRITE : DK_OK;
  d->sending = 0;
  serve_deferred(d);
  return r;
}

static uint16_t ack_flag(dk_device* d) {
  if (!(d->panel->options & DK_OPT_ACKS)) return 0;
  d->acks_pending++;
  return KVT_FLAG_ACK_REQUESTED;
}

static int header_only(dk_device* d, uint8_t msg) {
  begin_frame(d, msg, 0);
  return end_frame(d);
}

/* ---------------------------------------------------------------------------------------
 * Values as the wire carries them. */

static void put_datetime(dk_device* d, const dk_datetime* t) {
  put_u8(d, (uint8_t)t->second);
  put_u8(d, (uint8_t)t->minute);
  put_u8(d, (uint8_t)t->hour);
  put_u8(d, (uint8_t)t->day);
  put_u8(d, (uint8_t)t->weekday);
  put_u8(d, (uint8_t)t->month);
  put_u16(d, t->year);
}

/* Bytes of a width code (0: 4, 1: 2, 2: 1, 3: none). */
static uint8_t width_of(uint32_t code) {
  return code == 0 ? 4 : code == 1 ? 2 : code == 2 ? 1 : 0;
}

static uint8_t cell_width(const dk_control* c) {
  return width_of((c->flags & KVT_CF_CELL_WIDTH_MASK) >> KVT_CF_CELL_WIDTH_SHIFT);
}

static uint8_t label_width(const dk_control* c) {
  uint8_t w = width_of((c->flags & KVT_CF_LABEL_WIDTH_MASK) >> KVT_CF_LABEL_WIDTH_SHIFT);
  return w ? w : 4;
}

static uint8_t label_kind(const dk_control* c) {
  return (uint8_t)((c->flags & KVT_CF_ROW_LABEL_KIND_MASK) >> KVT_CF_ROW_LABEL_KIND_SHIFT);
}

static int32_t get_sized(const void* base, uint32_t index, uint8_t width) {
  if (width == 1) return ((const int8_t*)base)[index];
  if (width == 2) return ((const int16_t*)base)[index];
  return ((const int32_t*)base)[index];
}

static void set_sized(void* base, uint32_t index, uint8_t width, int32_t v) {
  if (width == 1) {
    ((int8_t*)base)[index] = (int8_t)v;
  } else if (width == 2) {
    ((int16_t*)base)[index] = (int16_t)v;
  } else {
    ((int32_t*)base)[index] = v;
  }
}

static void put_sized(dk_device* d, int32_t v, uint8_t width) {
  if (width == 1) {
    put_u8(d, (uint8_t)v);
  } else if (width == 2) {
    put_u16(d, (uint16_t)v);
  } else {
    put_u32(d, (uint32_t)v);
  }
}

/* The matrix value: cells, labels (unless left out), rows in use. */
static void put_matrix(dk_device* d, const dk_control* c, int with_text_labels) {
  const dk_matrix* m = (const dk_matrix*)c->value;
  uint32_t rows = (uint32_t)c->a, n = (uint32_t)c->a * (uint32_t)c->b, k;
  uint8_t w = cell_width(c), kind = label_kind(c);
  if (w && m->cells) {
    for (k = 0; k < n; ++k) put_sized(d, get_sized(m->cells, k, w), w);
  }
  if (kind == 1 && m->labels) {
    for (k = 0; k < rows; ++k)
      put_sized(d, get_sized(m->labels, k, label_width(c)), label_width(c));
  } else if (kind == 3 && m->labels) {
    for (k = 0; k < rows; ++k) put_datetime(d, &((const dk_datetime*)m->labels)[k]);
  } else if (kind == 2 && with_text_labels) {
    put_multi(d, text_at(c->texts, (uint8_t)(3 + c->b)), c->a, is_wide(c));
  }
  put_u32(d, (uint32_t)m->used_rows);
}

static void put_value(dk_device* d, const dk_control* c, int in_list) {
  switch (c->kind) {
    case DK_KIND_TEXT:
    case DK_KIND_MESSAGE:
      put_buffer_text(d, (const char*)c->value, c->a, is_wide(c));
      break;
    case DK_KIND_BUTTON:
    case DK_KIND_CHECK_BOX:
    case DK_KIND_SECTION:
    case DK_KIND_PASSWORD:
      put_u8(d, *(const uint8_t*)c->value);
      break;
    case DK_KIND_DATE_TIME:
      put_datetime(d, (const dk_datetime*)c->value);
      break;
    case DK_KIND_NUMBER:
    case DK_KIND_LIST:
      put_u32(d, (uint32_t) * (const int32_t*)c->value);
      break;
    case DK_KIND_MATRIX:
      put_matrix(d, c, in_list);
      break;
    case DK_KIND_BLOB: {
      const uint8_t* blob = (const uint8_t*)c->value;
      uint16_t size;
      memcpy(&size, blob, sizeof size);
      if (size > (uint32_t)c->a) size = (uint16_t)c->a;
      put_ram(d, blob + sizeof size, size);
      break;
    }
    case DK_KIND_IMAGE:
      put_flash(d, c->texts, (uint32_t)c->a);
      break;
    default:
      break;
  }
}

static uint32_t measure_value(dk_device* d, const dk_control* c, int in_list) {
  uint8_t saved = d->measuring;
  uint32_t before = d->measured, n;
  d->measuring = 1;
  d->measured = 0;
  put_value(d, c, in_list);
  n = d->measured;
  d->measuring = saved;
  d->measured = before;
  return n;
}

/* ---------------------------------------------------------------------------------------
 * Control blocks. */

/* The field tags of each kind after the title (and colour), kept in flash. */
static const char kTagsText[] DK_PROGMEM = {KVT_TAG_SIZE_LIMIT, 0};
static const char kTagsCheckBox[] DK_PROGMEM = {KVT_TAG_GROUP, 0};
static const char kTagsDateTime[] DK_PROGMEM = {KVT_TAG_FORMAT, 0};
static const char kTagsNumber[] DK_PROGMEM = {KVT_TAG_FORMAT,   KVT_TAG_MINIMUM, KVT_TAG_MAXIMUM,
                                              KVT_TAG_DECIMALS, KVT_TAG_SCALE,   0};
static const char kTagsMatrix[] DK_PROGMEM = {KVT_TAG_ROWS,
                                              KVT_TAG_COLUMNS,
                                              KVT_TAG_FORMAT,
                                              KVT_TAG_CELL_FORMAT,
                                              KVT_TAG_ROW_AXIS_TITLE,
                                              KVT_TAG_SERIES,
                                              KVT_TAG_DECIMALS,
                                              KVT_TAG_CELL_DECIMALS,
                                              KVT_TAG_SCALE,
                                              KVT_TAG_CELL_SCALE,
                                              0};
static const char kTagsList[] DK_PROGMEM = {KVT_TAG_ITEM_COUNT, KVT_TAG_ITEMS, 0};
static const char kTagsBlob[] DK_PROGMEM = {KVT_TAG_SIZE_LIMIT, KVT_TAG_BLOB_SIZE, 0};

/* The field tags a control's block carries, in order. */
static uint8_t field_tags(const dk_device* d, uint8_t i, const dk_control* c, char* tags) {
  uint8_t k = 0;
  const char* extra = 0;
  tags[k++] = KVT_TAG_TITLE;
  if (c->kind != DK_KIND_MESSAGE && d->states && (d->states[i].set & ST_COLOUR)) {
    tags[k++] = KVT_TAG_COLOUR;
  }
  switch (c->kind) {
    case DK_KIND_TEXT:
    case DK_KIND_MESSAGE:
      extra = kTagsText;
      break;
    case DK_KIND_CHECK_BOX:
      extra = kTagsCheckBox;
      break;
    case DK_KIND_DATE_TIME:
      extra = kTagsDateTime;
      break;
    case DK_KIND_NUMBER:
      extra = kTagsNumber;
      break;
    case DK_KIND_MATRIX:
      extra = kTagsMatrix;
      break;
    case DK_KIND_LIST:
      extra = kTagsList;
      break;
    case DK_KIND_BLOB:
      extra = kTagsBlob;
      break;
    default:
      break;
  }
  while (extra && dk_flash_byte(extra)) tags[k++] = (char)dk_flash_byte(extra++);
  return k;
}

static void put_field(dk_device* d, uint8_t i, const dk_control* c, char tag) {
  int wide = is_wide(c);
  int matrix = c->kind == DK_KIND_MATRIX;
  switch (tag) {
    case KVT_TAG_TITLE:
      put_text(d, c->title, 1, wide);
      break;
    case KVT_TAG_COLOUR:
      put_u32(d, d->states[i].colour);
      break;
    case KVT_TAG_SIZE_LIMIT: /* also KVT_TAG_SCALE */
      if (c->kind == DK_KIND_NUMBER) {
        put_u8(d, (uint8_t)c->p[1]);
      } else if (matrix) {
        put_u8(d, (uint8_t)c->p[3]);
      } else {
        /* Text: bytes on the wire; Message and Blob: characters or bytes. */
        put_u32(d, (uint32_t)c->a * (c->kind == DK_KIND_TEXT && wide ? 2u : 1u));
      }
      break;
    case KVT_TAG_GROUP:
      put_u32(d, (uint32_t)c->a);
      break;
    case KVT_TAG_FORMAT:
      put_text(d, c->texts, 1, wide);
      break;
    case KVT_TAG_ROWS: /* also KVT_TAG_MINIMUM, KVT_TAG_ITEM_COUNT, KVT_TAG_BLOB_SIZE */
      if (c->kind == DK_KIND_BLOB) {
        put_u32(d, measure_value(d, c, 1));
      } else {
        put_u32(d, (uint32_t)c->a);
      }
      break;
    case KVT_TAG_MAXIMUM:
    case KVT_TAG_COLUMNS:
      put_u32(d, (uint32_t)c->b);
      break;
    case KVT_TAG_DECIMALS:
      put_u8(d, (uint8_t)(matrix ? c->p[2] : c->p[0]));
      break;
    case KVT_TAG_CELL_FORMAT:
      put_text(d, text_at(c->texts, 1), 1, wide);
      break;
    case KVT_TAG_ROW_AXIS_TITLE:
      put_text(d, text_at(c->texts, 2), 1, wide);
      break;
    case KVT_TAG_SERIES:
      put_multi(d, text_at(c->texts, 3), c->b > 0 ? c->b : 1, wide);
      break;
    case KVT_TAG_CELL_DECIMALS:
      put_u8(d, (uint8_t)c->p[0]);
      break;
    case KVT_TAG_CELL_SCALE:
      put_u8(d, (uint8_t)c->p[1]);
      break;
    case KVT_TAG_ITEMS:
      put_multi(d, c->texts, c->a > 0 ? c->a : 1, wide);
      break;
    default:
      break;
  }
}

static void put_block(dk_device* d, uint8_t i, const dk_control* c) {
  char tags[12];
  uint8_t n = field_tags(d, i, c, tags), k;
  put_u16(d, (uint8_t)c->kind);
  put_u32(d, current_flags(d, i, c));
  put_u32(d, c->id);
  put_u32(d, measure_value(d, c, 1));
  put_value(d, c, 1);
  put_u32(d, n);
  for (k = 0; k < n; ++k) put_u8(d, (uint8_t)tags[k]);
  for (k = 0; k < n; ++k) {
    uint8_t saved = d->measuring;
    uint32_t before = d->measured;
    d->measuring = 1;
    d->measured = 0;
    put_field(d, i, c, tags[k]);
    {
      uint32_t len = d->measured;
      d->measuring = saved;
      d->measured = before;
      put_u32(d, len);
    }
  }
  for (k = 0; k < n; ++k) put_field(d, i, c, tags[k]);
}

/* ---------------------------------------------------------------------------------------
 * Sending. */

static int send_list_and_layout(dk_device* d);

/* The panel: session information, control list (and layout). */
static int send_session(dk_device* d) {
  const dk_panel* p = d->panel;
  int r;
  int wide_title = (p->session & DK_SESSION_WIDE_TITLE) != 0;
  uint8_t was_replying = d->replying;
  d->replying = 1;
  begin_frame(
      d, KVT_MSG_SESSION_INFO,
      p->session & (DK_SESSION_WIDE_TITLE | DK_SESSION_NO_KEEPALIVE | DK_SESSION_KEEP_PANEL));
  d->measuring = 1;
  d->measured = 0;
  put_text(d, p->title, 1, wide_title);
  d->measuring = 0;
  put_u32(d, d->measured);
  put_text(d, p->title, 1, wide_title);
  d->measuring = 1;
  d->measured = 0;
  put_text(d, p->licence, 1, 1);
  d->measuring = 0;
  put_u32(d, d->measured);
  put_text(d, p->licence, 1, 1);
  r = end_frame(d);
  if (r == DK_OK) r = send_list_and_layout(d);
  d->replying = was_replying;
  serve_deferred(d);
  return r;
}

int dk_send_control_list(dk_device* d) {
  uint8_t was_replying = d->replying;
  int r;
  d->replying = 1;
  r = send_list_and_layout(d);
  d->replying = was_replying;
  serve_deferred(d);
  return r;
}

static int send_list_and_layout(dk_device* d) {
  uint8_t i;
  int r;
  begin_frame(d, KVT_MSG_CONTROL_LIST, ack_flag(d));
  put_u32(d, d->panel->count);
  for (i = 0; i < d->panel->count; ++i) {
    dk_control c;
    load_control(d, i, &c);
    d->measuring = 1;
    d->measured = 0;
    put_block(d, i, &c);
    d->measuring = 0;
    put_u32(d, d->measured);
    put_block(d, i, &c);
  }
  if ((r = end_frame(d)) != DK_OK) return r;
  if ((d->panel->options & DK_OPT_LAYOUT_ON_HELLO) && d->panel->layout_count) {
    return dk_send_layout(d, d->panel->layout, d->panel->layout_count);
  }
  return DK_OK;
}

static int push_control(dk_device* d, const dk_control* c) {
  begin_frame(d, KVT_MSG_VALUE_UPDATE, ack_flag(d));
  put_u32(d, 1);
  put_u32(d, c->id);
  put_u32(d, measure_value(d, c, 0));
  put_value(d, c, 0);
  return end_frame(d);
}

int dk_push(dk_device* d, uint32_t id) {
  dk_control c;
  int i = find_control(d, id);
  if (i < 0) return DK_ERR_NO_CONTROL;
  load_control(d, (uint8_t)i, &c);
  if (c.kind == DK_KIND_FILES || c.kind == DK_KIND_IMAGE) return DK_ERR_KIND;
  if (!d->in_session) return DK_ERR_OFFLINE;
  return push_control(d, &c);
}

int dk_set_attributes(dk_device* d, uint32_t id, uint32_t word, uint32_t colour) {
  dk_control c;
  uint32_t mask = DK_ATTR_HIDDEN | DK_ATTR_FOCUS;
  int i = find_control(d, id);
  if (i < 0) return DK_ERR_NO_CONTROL;
  load_control(d, (uint8_t)i, &c);
  if (c.kind == DK_KIND_MESSAGE) mask |= DK_ICON(7);
  if (d->states) {
    dk_state* s = &d->states[i];
    s->set |= ST_HIDDEN | ST_FOCUS | (c.kind == DK_KIND_MESSAGE ? ST_ICON : 0);
    s->attr = (uint8_t)((word & DK_ATTR_HIDDEN ? ST_HIDDEN : 0) |
                        (word & DK_ATTR_FOCUS ? ST_FOCUS : 0) | ((word >> 15) & ST_ICON));
    if (word & DK_ATTR_COLOUR) {
      s->set |= ST_COLOUR;
      s->colour = colour;
    }
  }
  if (!d->in_session) return DK_ERR_OFFLINE;
  begin_frame(d, KVT_MSG_ATTRIBUTES, ack_flag(d));
  put_u32(d, 1);
  put_u32(d, id);
  put_u32(d, word & DK_ATTR_COLOUR ? 8 : 4);
  put_u32(d, (word & mask) | (word & DK_ATTR_COLOUR));
  if (word & DK_ATTR_COLOUR) put_u32(d, colour);
  return end_frame(d);
}

int dk_pop_up(dk_device* d, uint32_t id, const char* text) {
  dk_control c;
  uint32_t word;
  int r, i = find_control(d, id);
  if (i < 0) return DK_ERR_NO_CONTROL;
  load_control(d, (uint8_t)i, &c);
  if (c.kind != DK_KIND_MESSAGE) return DK_ERR_KIND;
  if (text) {
    char* buf = (char*)c.value;
    size_t n = strlen(text);
    if (n > (size_t)c.a - 1) n = (size_t)c.a - 1;
    memcpy(buf, text, n);
    buf[n] = 0;
  }
  if (!d->in_session) return DK_ERR_OFFLINE;
  if ((r = push_control(d, &c)) != DK_OK) return r;
  /* Visible for the client (which pops it up), hidden again here: a pop-up is an event. */
  word = current_flags(d, (uint8_t)i, &c) & (DK_ATTR_FOCUS | DK_ICON(7));
  begin_frame(d, KVT_MSG_ATTRIBUTES, ack_flag(d));
  put_u32(d, 1);
  put_u32(d, id);
  put_u32(d, 4);
  put_u32(d, word);
  return end_frame(d);
}

int dk_matrix_log(dk_device* d, uint32_t id, const int32_t* row, const void* label) {
  dk_control c;
  dk_matrix* m;
  uint32_t rows, next, col;
  uint8_t w;
  int i = find_control(d, id);
  if (i < 0) return DK_ERR_NO_CONTROL;
  load_control(d, (uint8_t)i, &c);
  if (c.kind != DK_KIND_MATRIX || c.a <= 0) return DK_ERR_KIND;
  m = (dk_matrix*)c.value;
  rows = (uint32_t)c.a;
  /* The row written next: after the rows in use, or over the oldest once all are. */
  if (m->used_rows >= 0 && (uint32_t)m->used_rows < rows) {
    next = (uint32_t)m->used_rows;
  } else if (m->used_rows < 0) {
    next = (uint32_t)(-m->used_rows) % rows;
  } else {
    next = 0;
  }
  w = cell_width(&c);
  if (w && m->cells && row) {
    for (col = 0; col < (uint32_t)c.b; ++col) set_sized(m->cells, col * rows + next, w, row[col]);
  }
  if (label && m->labels) {
    if (label_kind(&c) == 3) {
      ((dk_datetime*)m->labels)[next] = *(const dk_datetime*)label;
    } else if (label_kind(&c) == 1) {
      set_sized(m->labels, next, label_width(&c), *(const int32_t*)label);
    }
  }
  if (m->used_rows >= 0 && (uint32_t)m->used_rows < rows) {
    m->used_rows++;
  } else {
    uint32_t oldest = (next + 1) % rows;
    m->used_rows = oldest == 0 ? (int32_t)rows : -(int32_t)oldest;
  }
  if (!d->in_session) return DK_ERR_OFFLINE;
  return push_control(d, &c);
}

int dk_read_flash(const void* ctx, uint32_t offset, uint8_t* buf, uint16_t n) {
  dk_flash_copy(buf, (const uint8_t*)ctx + offset, n);
  return 0;
}

int dk_send_files(dk_device* d, uint32_t id, const dk_file* files, uint8_t count) {
  dk_control c;
  uint8_t f;
  int read_failed = 0, any_failed = 0, wide = 0, i = find_control(d, id);
  if (i >= 0) {
    load_control(d, (uint8_t)i, &c);
    if (c.kind != DK_KIND_FILES) return DK_ERR_KIND;
    wide = is_wide(&c);
  }
  if (!d->in_session) return DK_ERR_OFFLINE;
  begin_frame(d, KVT_MSG_FILES, ack_flag(d));
  put_u32(d, id);
  put_u32(d, count);
  for (f = 0; f < count; ++f) {
    uint32_t done = 0;
    d->measuring = 1;
    d->measured = 0;
    put_text(d, files[f].name, 0, wide);
    d->measuring = 0;
    put_u32(d, d->measured);
    put_text(d, files[f].name, 0, wide);
    put_u32(d, files[f].size);
    /* Content goes through the send buffer, one buffer's worth at a time. */
    flush(d);
    while (done < files[f].size) {
      uint32_t left = files[f].size - done;
      uint16_t n = left < sizeof d->tx ? (uint16_t)left : (uint16_t)sizeof d->tx;
      /* The client reads exactly the announced size: after a failed read the rest of the
       * file goes as zeros, so that the stream stays in step. */
      if (read_failed || files[f].read(files[f].ctx, done, d->tx, n) != 0) {
        read_failed = any_failed = 1;
        memset(d->tx, 0, n);
      }
      d->tx_n = n;
      flush(d);
      done += n;
    }
    read_failed = 0;
  }
  if (end_frame(d) != DK_OK) return DK_ERR_WRITE;
  return any_failed ? DK_ERR_READ : DK_OK;
}

int dk_send_layout(dk_device* d, const dk_setting* settings, uint8_t count) {
  uint8_t k;
  if (!d->in_session) return DK_ERR_OFFLINE;
  begin_frame(d, KVT_MSG_LAYOUT_SETTINGS, 0);
  put_u32(d, count);
  for (k = 0; k < count; ++k) {
    dk_setting s;
    dk_flash_copy(&s, &settings[k], sizeof s);
    put_u32(d, s.control);
    put_u32(d, s.tag);
    put_u32(d, (uint32_t)s.value);
  }
  return end_frame(d);
}

int dk_ping(dk_device* d) {
  if (!d->in_session) return DK_ERR_OFFLINE;
  return header_only(d, KVT_MSG_PING);
}

int dk_restart(dk_device* d) {
  if (!d->in_session) return DK_ERR_OFFLINE;
  return header_only(d, KVT_MSG_RESTART);
}

int dk_end_session(dk_device* d) {
  if (!d->in_session) return DK_ERR_OFFLINE;
  d->in_session = 0;
  return header_only(d, KVT_MSG_END_SESSION);
}

int dk_idle(dk_device* d) {
  if (!d->in_session) return DK_ERR_OFFLINE;
  return header_only(d, KVT_MSG_IDLE);
}

void dk_disconnected(dk_device* d) {
  d->in_session = 0;
  d->rx = RX_HUNT;
  d->marker = 0;
  d->pending = 0;
  d->hello_due = d->keep_alive_due = d->held_msg = d->held_entry = 0;
}

int dk_in_session(const dk_device* d) {
  return d->in_session;
}

/* ---------------------------------------------------------------------------------------
 * Receiving. */

void dk_begin(dk_device* d, const dk_panel* panel, dk_state* states, dk_write_fn write,
              void* write_ctx) {
  memset(d, 0, sizeof *d);
  d->panel = panel;
  d->states = states;
  d->write = write;
  d->write_ctx = write_ctx;
  d->entry_index = -1;
  if (states) memset(states, 0, sizeof *states * panel->count);
}

/* An event for the firmware; one that happens while a frame is written waits for its end. */
static void event(dk_device* d, uint8_t ev) {
  if (d->sending) {
    d->events_held |= (uint8_t)(1u << ev);
    return;
  }
  if (d->panel->on_event) d->panel->on_event(d, ev);
}

/* A UTF-16LE text of n bytes (up to a zero character) as 8-bit text into out, in place
 * allowed (out <= in). Returns the characters stored. */
static uint16_t narrow_utf16(const uint8_t* in, uint16_t n, char* out, uint16_t room) {
  uint16_t k = 0, j;
  for (j = 0; j + 1 < n && k + 1 < room; j += 2) {
    uint16_t u = (uint16_t)(in[j] | (in[j + 1] << 8));
    if (!u) break;
    out[k++] = (char)unicode_to_cp1252(u);
  }
  out[k] = 0;
  return k;
}

/* Text of the client in the control's encoding into buf (room bytes, terminated). */
static void take_text(const dk_control* c, const uint8_t* in, uint16_t n, char* buf,
                      uint16_t room) {
  uint16_t k = 0;
  if (is_wide(c)) {
    narrow_utf16(in, n, buf, room);
    return;
  }
  while (k < n && k + 1 < room && in[k]) {
    buf[k] = (char)in[k];
    ++k;
  }
  buf[k] = 0;
}

static int datetime_valid(const uint8_t* v) {
  return (int8_t)v[0] >= 0 && (int8_t)v[0] <= 59 && (int8_t)v[1] >= 0 && (int8_t)v[1] <= 59 &&
         (int8_t)v[2] >= 0 && (int8_t)v[2] <= 23 && v[3] >= 1 && v[3] <= 31 && v[4] <= 6 &&
         v[5] >= 1 && v[5] <= 12;
}

static int32_t get_i32(const uint8_t* v) {
  return (int32_t)((uint32_t)v[0] | ((uint32_t)v[1] << 8) | ((uint32_t)v[2] << 16) |
                   ((uint32_t)v[3] << 24));
}

/* Stores a value entry in the control's variable. 0 when it was taken; otherwise the
 * device's own value is sent back so that the client shows what holds. */
static int store_value(dk_device* d, const dk_control* c, uint16_t n) {
  const uint8_t* v = d->value;
  switch (c->kind) {
    case DK_KIND_TEXT:
      if (!(c->flags & DK_EDITABLE)) return -1;
      take_text(c, v, n, (char*)c->value, (uint16_t)c->a);
      return 0;
    case DK_KIND_BUTTON:
    case DK_KIND_CHECK_BOX:
    case DK_KIND_SECTION:
      if (n < 1) return -1;
      *(uint8_t*)c->value = v[0] ? 1 : 0;
      return 0;
    case DK_KIND_DATE_TIME: {
      dk_datetime* t = (dk_datetime*)c->value;
      if (!(c->flags & DK_EDITABLE) || n < 8 || !datetime_valid(v)) return -1;
      t->second = (int8_t)v[0];
      t->minute = (int8_t)v[1];
      t->hour = (int8_t)v[2];
      t->day = (int8_t)v[3];
      t->weekday = (int8_t)v[4];
      t->month = (int8_t)v[5];
      t->year = (uint16_t)(v[6] | (v[7] << 8));
      return 0;
    }
    case DK_KIND_NUMBER: {
      int32_t x;
      if (!(c->flags & DK_EDITABLE) || n < 4) return -1;
      x = get_i32(v);
      if ((c->flags & DK_MIN) && x < c->a) return -1;
      if ((c->flags & DK_MAX) && x > c->b) return -1;
      *(int32_t*)c->value = x;
      return 0;
    }
    case DK_KIND_LIST: {
      int32_t x;
      if (n < 4) return -1;
      x = get_i32(v);
      if (x < -1 || x >= c->a) return -1;
      *(int32_t*)c->value = x;
      return 0;
    }
    case DK_KIND_BLOB: {
      uint8_t* blob = (uint8_t*)c->value;
      uint16_t size = n;
      if (size > (uint32_t)c->a) size = (uint16_t)c->a;
      if (c->flags & DK_TEXT_BLOB && !is_wide(c)) {
        /* 8-bit text up to its first zero. */
        uint16_t k = 0;
        while (k < size && v[k]) ++k;
        size = k;
      }
      memcpy(blob + sizeof size, v, size);
      memcpy(blob, &size, sizeof size);
      return 0;
    }
    case DK_KIND_PASSWORD: {
      /* Two fields of 34 bytes, each as 8-bit text in place at its start. */
      uint16_t k;
      for (k = 0; k < 2; ++k) {
        uint8_t* field = d->value + k * PASSWORD_FIELD;
        uint16_t have = n > k * PASSWORD_FIELD ? (uint16_t)(n - k * PASSWORD_FIELD) : 0;
        if (have > PASSWORD_FIELD) have = PASSWORD_FIELD;
        if (have < PASSWORD_FIELD) memset(field + have, 0, PASSWORD_FIELD - have);
        if (is_wide(c)) {
          narrow_utf16(field, PASSWORD_FIELD, (char*)field, PASSWORD_FIELD);
        } else {
          field[PASSWORD_FIELD - 1] = 0;
        }
      }
      return 0;
    }
    case DK_KIND_MESSAGE:
    case DK_KIND_FILES:
      return 0;
    case DK_KIND_IMAGE:
      return (c->flags & DK_CLICKABLE) ? 0 : 1;
    default:
      return 1; /* the client never sends these; ignored */
  }
}

/* Stores a whole entry and calls its handler; nothing more is read meanwhile (the value
 * buffer and the decoder's state are in use). While a frame is written, the entry waits for
 * its end, and so does the reading. */
static void apply_entry(dk_device* d, int16_t index, uint32_t length) {
  dk_control c;
  uint16_t n = length < DK_VALUE_MAX ? (uint16_t)length : DK_VALUE_MAX;
  uint8_t was_reading = d->no_reading;
  int r;
  if (index < 0) return;
  if (d->sending) {
    d->held_entry = 1;
    d->held_index = index;
    d->held_len = length;
    return;
  }
  d->no_reading = 1;
  load_control(d, (uint8_t)index, &c);
  r = store_value(d, &c, n);
  if (r < 0) {
    if (d->in_session && c.value) push_control(d, &c);
  } else if (r == 0) {
    d->value_len = n;
    if (c.handler) c.handler(d, c.id);
    if (c.kind == DK_KIND_BUTTON) *(uint8_t*)c.value = 0; /* a press, not a state */
  }
  d->no_reading = was_reading;
}

/* An entry whose last bytes could be the start of the next frame's marker waits until the
 * next bytes tell: a marker means the client's frame was cut and the entry never whole. */
static void entry_complete(dk_device* d) {
  if (d->marker) {
    d->pending = 1;
    d->pending_index = d->entry_index;
    d->pending_len = d->entry_len;
  } else {
    apply_entry(d, d->entry_index, d->entry_len);
  }
}

/* What a message without a payload asks for. */
static void act_on_header(dk_device* d, uint16_t msg) {
  switch (msg) {
    case KVT_MSG_HELLO:
      d->in_session = 1;
      send_session(d);
      event(d, DK_EV_HELLO);
      break;
    case KVT_MSG_DISCONNECT:
      d->in_session = 0;
      event(d, DK_EV_DISCONNECT);
      break;
    case KVT_MSG_KEEP_ALIVE:
      header_only(d, KVT_MSG_KEEP_ALIVE_REPLY);
      event(d, DK_EV_KEEP_ALIVE);
      break;
    case KVT_MSG_DEFAULT_LAYOUT:
      /* Its 4-byte payload means nothing to the device; the hunt skips it. */
      if (d->panel->layout_count) dk_send_layout(d, d->panel->layout, d->panel->layout_count);
      event(d, DK_EV_DEFAULT_LAYOUT);
      break;
    default:
      break;
  }
}

/* A message that arrives while a frame is written: the hellos come to one more panel, a
 * keep-alive to one reply; a disconnect or a layout request waits (and the reading with it),
 * so that what follows it is taken in after it. */
static void defer_header(dk_device* d, uint16_t msg) {
  switch (msg) {
    case KVT_MSG_HELLO:
      d->hello_due = 1;
      break;
    case KVT_MSG_KEEP_ALIVE:
      d->keep_alive_due = 1;
      break;
    case KVT_MSG_DISCONNECT:
      d->hello_due = 0; /* the hellos before it are over */
      d->held_msg = (uint8_t)msg;
      break;
    case KVT_MSG_DEFAULT_LAYOUT:
      d->held_msg = (uint8_t)msg;
      break;
    default:
      break;
  }
}

static void on_header(dk_device* d) {
  uint16_t msg = d->msg;
  /* The decoder's state is set before anything is sent: the bytes read meanwhile go on
   * from it. */
  d->rx = RX_HUNT;
  switch (msg) {
    case KVT_MSG_VALUES:
      d->rx = RX_COUNT;
      d->got = 0;
      d->num = 0;
      return;
    case KVT_MSG_PING_REPLY:
      event(d, DK_EV_PING_REPLY);
      return;
    case KVT_MSG_ACK:
      if (d->acks_pending) d->acks_pending--;
      event(d, DK_EV_ACK);
      return;
    default:
      break;
  }
  if (d->sending) {
    defer_header(d, msg);
  } else {
    act_on_header(d, msg);
  }
}

static int reading_paused(const dk_device* d) {
  return d->no_reading || d->held_msg || d->held_entry;
}

/* Between the chunks of a frame: what arrived meanwhile goes to the decoder. */
static void read_while_sending(dk_device* d) {
  uint8_t n = 255;
  int c;
  if (!d->receive) return;
  while (n-- && !reading_paused(d) && (c = d->receive(d->receive_ctx)) >= 0) {
    dk_feed_byte(d, (uint8_t)c);
  }
}

/* Once a frame is out: a keep-alive that came meanwhile is answered; once the panel is out
 * too, the events, the message or entry that waited, and one more panel for the hellos. */
static void serve_deferred(dk_device* d) {
  uint8_t ev;
  if (d->keep_alive_due && !d->sending) {
    d->keep_alive_due = 0;
    act_on_header(d, KVT_MSG_KEEP_ALIVE);
  }
  if (d->serving || d->sending || d->replying) return;
  d->serving = 1;
  for (;;) {
    if (d->events_held) {
      for (ev = 0; !(d->events_held & (1u << ev)); ++ev) {
      }
      d->events_held &= (uint8_t) ~(1u << ev);
      event(d, ev);
    } else if (d->held_msg) {
      ev = d->held_msg;
      d->held_msg = 0;
      act_on_header(d, ev);
    } else if (d->held_entry) {
      d->held_entry = 0;
      apply_entry(d, d->held_index, d->held_len);
    } else if (d->hello_due) {
      d->hello_due = 0;
      act_on_header(d, KVT_MSG_HELLO);
    } else {
      break;
    }
  }
  d->serving = 0;
}

/* Collects a little-endian u32 one byte at a time; true when complete. */
static int take_u32(dk_device* d, uint8_t b) {
  d->num |= (uint32_t)b << (8 * d->got);
  if (++d->got < 4) return 0;
  d->got = 0;
  return 1;
}

static void next_entry(dk_device* d) {
  d->num = 0;
  d->got = 0;
  if (d->entries == 0) {
    d->rx = RX_HUNT;
    return;
  }
  d->entries--;
  d->rx = RX_ID;
}

void dk_feed_byte(dk_device* d, uint8_t b) {
  /* The marker starts a frame wherever it appears, also inside an unfinished one (a client
   * whose send failed half-way leaves fewer entries than it announced). Its first byte does
   * not occur again in it, so one counter finds it. */
  if (b == dk_flash_byte(&kMarker[d->marker])) {
    if (++d->marker == sizeof kMarker) {
      int cut = d->rx != RX_HUNT || d->pending;
      d->marker = 0;
      d->pending = 0;
      d->rx = RX_HEADER;
      d->got = 0;
      if (cut) {
        d->resyncs++;
        event(d, DK_EV_RESYNC);
      }
      return;
    }
  } else {
    d->marker = b == dk_flash_byte(&kMarker[0]) ? 1 : 0;
    if (d->pending) {
      /* The match that began inside the waiting entry broke: the entry was whole (a new
       * match can only begin at this byte, after it). The bytes since went into the next
       * entry's id and length, never into the value buffer. */
      d->pending = 0;
      apply_entry(d, d->pending_index, d->pending_len);
    }
  }
  switch (d->rx) {
    case RX_HUNT:
      return;
    case RX_HEADER:
      /* Words 1 and 2 (bytes 0-7) are not examined; then id and flags. */
      if (d->got == 8) d->msg = b;
      if (d->got == 9) d->msg |= (uint16_t)(b << 8);
      if (++d->got == 12) on_header(d);
      return;
    case RX_COUNT:
      if (take_u32(d, b)) {
        d->entries = d->num;
        next_entry(d);
      }
      return;
    case RX_ID:
      if (take_u32(d, b)) {
        int i = find_control(d, d->num);
        d->entry_id = d->num;
        d->entry_index = (int16_t)i;
        d->num = 0;
        d->rx = RX_LENGTH;
      }
      return;
    case RX_LENGTH:
      if (take_u32(d, b)) {
        d->entry_len = d->num;
        d->entry_got = 0;
        if (d->entry_len == 0) {
          entry_complete(d);
          next_entry(d);
        } else {
          d->rx = RX_VALUE;
        }
      }
      return;
    case RX_VALUE:
      if (d->entry_got < DK_VALUE_MAX) d->value[d->entry_got] = b;
      if (++d->entry_got == d->entry_len) {
        entry_complete(d);
        next_entry(d);
      }
      return;
    default:
      d->rx = RX_HUNT;
      return;
  }
}

void dk_feed(dk_device* d, const uint8_t* data, size_t n) {
  uint8_t was_reading = d->no_reading;
  /* Bytes of this piece come before any the library could read itself. */
  while (n--) {
    d->no_reading = (uint8_t)(was_reading || n > 0);
    dk_feed_byte(d, *data++);
  }
  d->no_reading = was_reading;
}

void dk_set_receiver(dk_device* d, dk_receive_fn receive, void* ctx) {
  d->receive = receive;
  d->receive_ctx = ctx;
}

void dk_poll(dk_device* d) {
  uint8_t n = 255;
  int c;
  if (!d->receive) return;
  while (n-- && (c = d->receive(d->receive_ctx)) >= 0) dk_feed_byte(d, (uint8_t)c);
}

const uint8_t* dk_value(const dk_device* d, uint16_t* length) {
  if (length) *length = d->value_len;
  return d->value;
}

void dk_password(dk_device* d, const char** password, const char** new_password) {
  if (password) *password = (const char*)d->value;
  if (new_password) *new_password = (const char*)d->value + PASSWORD_FIELD;
}

int dk_secret_equal(const char* given, const char* secret) {
  uint8_t diff = 0;
  size_t a = strlen(given), b = strlen(secret), k, n = a > b ? a : b;
  for (k = 0; k < n; ++k) {
    uint8_t x = k < a ? (uint8_t)given[k] : 0, y = k < b ? (uint8_t)secret[k] : 0;
    diff |= (uint8_t)(x ^ y);
  }
  return diff == 0 && a == b && b > 0;
}

/* ---------------------------------------------------------------------------------------
 * Date-time helpers. */

static int8_t days_in_month(uint16_t year, int8_t month) {
  static const uint8_t kDays[12] DK_PROGMEM = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) return 31;
  return (int8_t)(dk_flash_byte(&kDays[month - 1]) + (month == 2 && leap));
}

int8_t dk_weekday(uint16_t year, int8_t month, int8_t day) {
  /* Sakamoto's method. */
  static const uint8_t kOffsets[12] DK_PROGMEM = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  uint16_t y = (uint16_t)(year - (month < 3));
  if (month < 1 || month > 12) return 0;
  return (int8_t)((y + y / 4 - y / 100 + y / 400 + dk_flash_byte(&kOffsets[month - 1]) + day) % 7);
}

void dk_datetime_tick(dk_datetime* t) {
  if (++t->second < 60) return;
  t->second = 0;
  if (++t->minute < 60) return;
  t->minute = 0;
  if (++t->hour < 24) return;
  t->hour = 0;
  t->weekday = (int8_t)((t->weekday + 1) % 7);
  if (++t->day <= days_in_month(t->year, t->month)) return;
  t->day = 1;
  if (++t->month <= 12) return;
  t->month = 1;
  t->year++;
}
