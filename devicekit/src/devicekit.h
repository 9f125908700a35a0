/* devicekit: the device side of the Korvathene wire protocol, for microcontrollers and any
 * other device that has a byte stream to the client (a UART to a Bluetooth serial module,
 * a TCP connection, a pipe or a tty).
 *
 * The panel is a static table of control descriptions (kept in flash on AVR), each pointing
 * at a variable of the firmware that holds the control's value. The firmware hands the
 * library a write function and feeds it every byte it receives; the library answers hellos
 * with the session information and the control list, answers keep-alives, stores the values
 * the client sends in the firmware's variables and calls the control's handler, and sends
 * the values, attributes, messages, layout settings and files the firmware pushes.
 *
 * No heap is used: every buffer is inside dk_device and sized by the constants below. The
 * library is not thread-safe: feed bytes and push values from one thread (or one loop).
 * Texts are 8-bit (windows-1252); a control with DK_WIDE has them carried as UTF-16 on the
 * wire, converted by the library both ways. */
#ifndef DEVICEKIT_H
#define DEVICEKIT_H

#include <stddef.h>
#include <stdint.h>

#include "devicekit_flash.h"
#include "korvathene_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of one received value kept for its control (a longer value is cut). 68 holds a
 * password entry (two 34-byte fields). */
#ifndef DK_VALUE_MAX
#define DK_VALUE_MAX 68
#endif
/* Bytes collected before the write function is called. */
#ifndef DK_TX_BUFFER
#if defined(__AVR__)
#define DK_TX_BUFFER 16
#else
#define DK_TX_BUFFER 512
#endif
#endif

/* Result codes. */
enum {
  DK_OK = 0,
  DK_ERR_NO_CONTROL = 1, /* no control has the id */
  DK_ERR_KIND = 2,       /* the control's kind does not take this call */
  DK_ERR_WRITE = 3,      /* the write function failed; the frame was cut */
  DK_ERR_OFFLINE = 4,    /* no client session (no hello yet, or disconnected): nothing sent */
  DK_ERR_READ = 5        /* a file's read function failed (the rest of it went as zeros) */
};

/* Control kinds (the letters the wire carries). */
#define DK_KIND_TEXT KVT_LETTER_TEXT
#define DK_KIND_BUTTON KVT_LETTER_BUTTON
#define DK_KIND_CHECK_BOX KVT_LETTER_CHECK_BOX
#define DK_KIND_SECTION KVT_LETTER_SECTION
#define DK_KIND_DATE_TIME KVT_LETTER_DATE_TIME
#define DK_KIND_NUMBER KVT_LETTER_NUMBER
#define DK_KIND_MATRIX KVT_LETTER_MATRIX
#define DK_KIND_PASSWORD KVT_LETTER_PASSWORD
#define DK_KIND_LIST KVT_LETTER_LIST
#define DK_KIND_MESSAGE KVT_LETTER_MESSAGE
#define DK_KIND_BLOB KVT_LETTER_BLOB
#define DK_KIND_FILES KVT_LETTER_FILES
#define DK_KIND_IMAGE KVT_LETTER_IMAGE

/* Control flags. */
#define DK_HIDDEN KVT_CF_HIDDEN
#define DK_WIDE KVT_CF_WIDE
#define DK_FOCUS KVT_CF_FOCUS
#define DK_EDITABLE KVT_CF_KIND_BIT  /* Text, Number, Date Time: the user may change it */
#define DK_FIXED_BOX KVT_CF_KIND_BIT /* Check Box: activation clears it, groups leave it */
#define DK_CLICKABLE KVT_CF_KIND_BIT /* Image: activation reaches the handler */
#define DK_TEXT_BLOB KVT_CF_KIND_BIT /* Blob: the bytes are 8-bit text */
#define DK_MASKED KVT_CF_MASKED      /* Text: shown as '*' */
#define DK_MIN KVT_CF_MINIMUM        /* Number: the minimum applies */
#define DK_MAX KVT_CF_MAXIMUM        /* Number: the maximum applies */
/* Date Time: the fields the client's editor offers. */
#define DK_SECOND KVT_CF_SECOND
#define DK_MINUTE KVT_CF_MINUTE
#define DK_HOUR KVT_CF_HOUR
#define DK_WEEKDAY KVT_CF_WEEKDAY
#define DK_DAY KVT_CF_DAY
#define DK_MONTH KVT_CF_MONTH
#define DK_YEAR KVT_CF_YEAR
/* Message: the pop-up's icon, 0 to 7. */
#define DK_ICON(n) (((uint32_t)(n)&7UL) << KVT_CF_ICON_SHIFT)
/* Number styles (Number), and the same four codes for matrix labels and cells. */
#define DK_STYLE_TRIMMED 0UL
#define DK_STYLE_FIXED 1UL
#define DK_STYLE_EXPONENT 2UL
#define DK_STYLE_GENERAL 3UL
#define DK_NUMBER_STYLE(s) ((uint32_t)(s) << KVT_CF_NUMBER_STYLE_SHIFT)
/* Blob, Files: the data is a document for the web browser. */
#define DK_WEB_DOCUMENT (1UL << KVT_CF_DATA_KIND_SHIFT)
/* Matrix layout. */
#define DK_LABELS_NONE (0UL << KVT_CF_ROW_LABEL_KIND_SHIFT)
#define DK_LABELS_NUMBER (1UL << KVT_CF_ROW_LABEL_KIND_SHIFT)
#define DK_LABELS_TEXT (2UL << KVT_CF_ROW_LABEL_KIND_SHIFT)
#define DK_LABELS_DATE_TIME (3UL << KVT_CF_ROW_LABEL_KIND_SHIFT)
#define DK_LABEL_I32 (0UL << KVT_CF_LABEL_WIDTH_SHIFT)
#define DK_LABEL_I16 (1UL << KVT_CF_LABEL_WIDTH_SHIFT)
#define DK_LABEL_I8 (2UL << KVT_CF_LABEL_WIDTH_SHIFT)
#define DK_CELL_I32 (0UL << KVT_CF_CELL_WIDTH_SHIFT)
#define DK_CELL_I16 (1UL << KVT_CF_CELL_WIDTH_SHIFT)
#define DK_CELL_I8 (2UL << KVT_CF_CELL_WIDTH_SHIFT)
#define DK_CELL_NONE (3UL << KVT_CF_CELL_WIDTH_SHIFT)
#define DK_LABEL_STYLE(s) ((uint32_t)(s) << KVT_CF_LABEL_STYLE_SHIFT)
#define DK_CELL_STYLE(s) ((uint32_t)(s) << KVT_CF_CELL_STYLE_SHIFT)

/* Attribute word of dk_set_attributes. */
#define DK_ATTR_HIDDEN KVT_ATTR_HIDDEN
#define DK_ATTR_FOCUS KVT_ATTR_FOCUS
#define DK_ATTR_COLOUR KVT_ATTR_COLOUR /* the colour argument applies */

/* Session options of dk_panel.session. */
#define DK_SESSION_WIDE_TITLE KVT_SESSION_TITLE_WIDE      /* the title travels as UTF-16 */
#define DK_SESSION_NO_KEEPALIVE KVT_SESSION_NO_KEEP_ALIVE /* the client sends no keep-alives */
#define DK_SESSION_KEEP_PANEL \
  KVT_SESSION_KEEP_PANEL /* the client keeps the panel after a disconnect */
/* Device options of dk_panel.options. */
#define DK_OPT_ACKS 0x01u            /* ask the client to acknowledge lists, updates, files */
#define DK_OPT_LAYOUT_ON_HELLO 0x02u /* send the default layout after every control list */

/* Layout setting tags. */
#define DK_SET_LAYOUT_LOCKED KVT_SET_LAYOUT_LOCKED
#define DK_SET_PINGS_LOCKED KVT_SET_PINGS_LOCKED
#define DK_SET_PING_INTERVAL KVT_SET_PING_INTERVAL
#define DK_SET_CONTROL_STYLE KVT_SET_CONTROL_STYLE
#define DK_SET_TITLE_WIDTH KVT_SET_TITLE_WIDTH
#define DK_SET_VALUE_STYLE KVT_SET_VALUE_STYLE
#define DK_SET_FAST_KEY KVT_SET_FAST_KEY
#define DK_SET_VALUE_LOW KVT_SET_VALUE_AXIS_LOW
#define DK_SET_VALUE_HIGH KVT_SET_VALUE_AXIS_HIGH
#define DK_SET_ROW_LOW KVT_SET_ROW_AXIS_LOW
#define DK_SET_ROW_HIGH KVT_SET_ROW_AXIS_HIGH

/* Events of dk_panel.on_event. */
enum {
  DK_EV_HELLO = 1,          /* a client opened the session; the panel has been sent */
  DK_EV_DISCONNECT = 2,     /* the client ended the session */
  DK_EV_KEEP_ALIVE = 3,     /* a keep-alive arrived and was answered */
  DK_EV_PING_REPLY = 4,     /* the answer to dk_ping */
  DK_EV_ACK = 5,            /* the client acknowledged a frame */
  DK_EV_DEFAULT_LAYOUT = 6, /* the client asked for the default layout; it has been sent */
  DK_EV_RESYNC = 7          /* a frame was cut by the next one, or bytes were skipped */
};

/* Date and time, as the wire carries it. */
typedef struct dk_datetime {
  int8_t second, minute, hour;
  int8_t day;     /* 1..31 */
  int8_t weekday; /* 0 = Sunday .. 6 */
  int8_t month;   /* 1..12 */
  uint16_t year;
} dk_datetime;

/* A matrix: cells column after column (rows x columns values of the cell width), labels one
 * per row (numbers of the label width, or dk_datetime), and the rows in use: >= 0 rows 0 to
 * used_rows - 1; < 0 all rows as a ring whose oldest row is -used_rows (dk_matrix_log keeps
 * it). Text labels are constant and live in the control's texts. */
typedef struct dk_matrix {
  int32_t used_rows;
  void* cells;
  void* labels;
} dk_matrix;

/* A blob's storage: DK_BLOB_STORAGE(notes, 64); declares `notes` with .size and .data. */
#define DK_BLOB_STORAGE(name, capacity) \
  struct {                              \
    uint16_t size;                      \
    uint8_t data[capacity];             \
  } name

typedef struct dk_device dk_device;

/* Called after a value from the client has been stored in the control's variable. */
typedef void (*dk_handler)(dk_device* dev, uint32_t id);
/* Writes all n bytes to the client (waiting for room as needed); 0 on success. A failure
 * means the link is gone: the frame being sent is left short. */
typedef int (*dk_write_fn)(void* ctx, const uint8_t* data, uint16_t n);
/* Reads one byte the client sent: 0 to 255, or -1 when none is waiting (Serial.read() is
 * one). */
typedef int (*dk_receive_fn)(void* ctx);
typedef void (*dk_event_fn)(dk_device* dev, uint8_t event);

/* One control. Build entries with the DK_* macros below; the table and every string it
 * points to may be kept in flash (DK_PROGMEM, DK_STRING). `value` points into RAM. */
typedef struct dk_control {
  uint32_t id;
  uint32_t flags;
  const char* title;
  const char* texts; /* the kind's constant texts or bytes, see the macros */
  void* value;
  int32_t a, b; /* per kind, see the macros */
  int8_t p[4];  /* decimals and scale exponents */
  dk_handler handler;
  char kind;
} dk_control;

/* Text: `buffer` is a char array (its size, terminator included, is the size limit). */
#define DK_TEXT(id, flags, title, buffer, handler)                                            \
  {                                                                                           \
    (id), (flags), (title), 0, (buffer), (int32_t)sizeof(buffer), 0, {0, 0, 0, 0}, (handler), \
        DK_KIND_TEXT                                                                          \
  }
/* Button, Check Box, Section, Password: `var` is a uint8_t (pressed, checked, open, logged
 * in). Check boxes with the same non-zero group form a radio group. */
#define DK_BUTTON(id, flags, title, var, handler) \
  { (id), (flags), (title), 0, &(var), 0, 0, {0, 0, 0, 0}, (handler), DK_KIND_BUTTON }
#define DK_CHECK_BOX(id, flags, title, group, var, handler) \
  { (id), (flags), (title), 0, &(var), (group), 0, {0, 0, 0, 0}, (handler), DK_KIND_CHECK_BOX }
#define DK_SECTION(id, flags, title, var, handler) \
  { (id), (flags), (title), 0, &(var), 0, 0, {0, 0, 0, 0}, (handler), DK_KIND_SECTION }
#define DK_PASSWORD(id, flags, title, var, handler) \
  { (id), (flags), (title), 0, &(var), 0, 0, {0, 0, 0, 0}, (handler), DK_KIND_PASSWORD }
/* Date Time: `var` is a dk_datetime; format like "%HH%:%mm%". */
#define DK_DATE_TIME(id, flags, title, format, var, handler) \
  { (id), (flags), (title), (format), &(var), 0, 0, {0, 0, 0, 0}, (handler), DK_KIND_DATE_TIME }
/* Number: `var` is an int32_t raw value, shown as raw x 10^scale with `decimals` places;
 * format like "%% \xB0C" (the number replaces "%%"). */
#define DK_NUMBER(id, flags, title, format, var, min, max, decimals, scale, handler)     \
  {                                                                                      \
    (id), (flags), (title), (format), &(var), (min), (max), {(decimals), (scale), 0, 0}, \
        (handler), DK_KIND_NUMBER                                                        \
  }
/* List: `var` is an int32_t selected index (-1 none); items "A\0B\0C", count of them. */
#define DK_LIST(id, flags, title, items, count, var, handler) \
  { (id), (flags), (title), (items), &(var), (count), 0, {0, 0, 0, 0}, (handler), DK_KIND_LIST }
/* Message: `buffer` is a char array (its size is the capacity); hidden until popped up. */
#define DK_MESSAGE(id, flags, title, buffer, handler)                                          \
  {                                                                                            \
    (id), (flags) | DK_HIDDEN, (title), 0, (buffer), (int32_t)sizeof(buffer), 0, {0, 0, 0, 0}, \
        (handler), DK_KIND_MESSAGE                                                             \
  }
/* Blob: `storage` is declared with DK_BLOB_STORAGE. */
#define DK_BLOB(id, flags, title, storage, handler)                                          \
  {                                                                                          \
    (id), (flags), (title), 0, &(storage), (int32_t)sizeof((storage).data), 0, {0, 0, 0, 0}, \
        (handler), DK_KIND_BLOB                                                              \
  }
/* Files: activation reaches the handler, which answers with dk_send_files. */
#define DK_FILES(id, flags, title, handler) \
  { (id), (flags), (title), 0, 0, 0, 0, {0, 0, 0, 0}, (handler), DK_KIND_FILES }
/* Image: `bytes` is a constant byte array (the picture), in flash on AVR. */
#define DK_IMAGE(id, flags, title, bytes, handler)                                            \
  {                                                                                           \
    (id), (flags), (title), (const char*)(bytes), 0, (int32_t)sizeof(bytes), 0, {0, 0, 0, 0}, \
        (handler), DK_KIND_IMAGE                                                              \
  }
/* Matrix: `var` is a dk_matrix; texts "label format\0cell format\0axis title\0series 1\0...",
 * then with DK_LABELS_TEXT one label per row. Decimals and scales as for a Number. */
#define DK_MATRIX(id, flags, title, texts, var, rows, columns, cell_decimals, cell_scale,   \
                  label_decimals, label_scale)                                              \
  {                                                                                         \
    (id), (flags), (title), (texts), &(var), (rows), (columns),                             \
        {(cell_decimals), (cell_scale), (label_decimals), (label_scale)}, 0, DK_KIND_MATRIX \
  }

/* One layout setting: control id (0 for the panel's own), tag, value. */
typedef struct dk_setting {
  uint32_t control;
  uint32_t tag;
  int32_t value;
} dk_setting;

/* The panel. Its strings and tables may be in flash; the panel itself is read from RAM. */
typedef struct dk_panel {
  const char* title;
  const char* licence; /* shown in the client's About box; may be 0 */
  uint16_t session;    /* DK_SESSION_* */
  uint8_t options;     /* DK_OPT_* */
  uint8_t count;
  const dk_control* controls;
  const dk_setting* layout; /* sent when the client asks for the default layout; may be 0 */
  uint8_t layout_count;
  dk_event_fn on_event; /* may be 0 */
} dk_panel;

/* What the device remembers of a control beyond its description (attribute changes). */
typedef struct dk_state {
  uint8_t attr; /* DK_ATTR_* bits in effect */
  uint8_t set;  /* which of them the firmware has set */
  uint32_t colour;
} dk_state;

/* A file for dk_send_files: name (RAM), size and a reader that fills buf with n bytes from
 * offset (0 on success). dk_read_flash reads from ctx, a byte array in flash. */
typedef int (*dk_read_fn)(const void* ctx, uint32_t offset, uint8_t* buf, uint16_t n);
typedef struct dk_file {
  const char* name;
  uint32_t size;
  dk_read_fn read;
  const void* ctx;
} dk_file;
int dk_read_flash(const void* ctx, uint32_t offset, uint8_t* buf, uint16_t n);

/* One device. Allocate it statically and leave its fields to the library; acks_pending
 * (frames sent with DK_OPT_ACKS not yet acknowledged) and resyncs (frames cut short, noise
 * skipped) may be read. */
struct dk_device {
  const dk_panel* panel;
  dk_write_fn write;
  void* write_ctx;
  dk_state* states; /* panel->count entries, or 0: attribute changes then not remembered */
  /* receiving */
  uint8_t marker; /* marker bytes matched so far */
  uint8_t rx;     /* decoder state */
  uint8_t got;    /* bytes of the current header or integer */
  uint8_t in_session;
  uint16_t msg;
  uint32_t num;     /* integer being read */
  uint32_t entries; /* value entries left in the frame */
  uint32_t entry_id;
  uint32_t entry_len, entry_got;
  int16_t entry_index; /* control of the entry, -1 none */
  uint8_t pending;     /* a whole entry waits: its last bytes may begin a marker */
  int16_t pending_index;
  uint32_t pending_len;
  uint16_t value_len; /* bytes of value[] that the handler sees */
  uint8_t value[DK_VALUE_MAX];
  /* reading while sending (dk_set_receiver) */
  dk_receive_fn receive;
  void* receive_ctx;
  uint8_t no_reading;     /* an entry is being applied, or dk_feed has bytes left */
  uint8_t hello_due;      /* a hello came while the panel went out: one more panel */
  uint8_t keep_alive_due; /* a keep-alive came while a frame went out */
  uint8_t held_msg;       /* a message that waits for the reply to end, 0 none */
  uint8_t held_entry;     /* a value entry waits (its bytes in value[]) */
  uint8_t events_held;    /* bit 1 << event of each event that waits */
  uint8_t serving;        /* what waited is being taken in */
  int16_t held_index;
  uint32_t held_len;
  /* sending */
  uint16_t tx_n;
  uint8_t tx_failed;
  uint8_t measuring;
  uint8_t sending;  /* a frame is being written */
  uint8_t replying; /* the panel (or a list and its layout) is being written */
  uint32_t measured;
  uint8_t tx[DK_TX_BUFFER];
  /* counters */
  uint16_t acks_pending;
  uint16_t resyncs;
};

/* Prepares the device. states may be 0. Nothing is sent until the client says hello. */
void dk_begin(dk_device* dev, const dk_panel* panel, dk_state* states, dk_write_fn write,
              void* write_ctx);
/* Bytes received from the client, in any pieces. Handlers run from here; they may push
 * values and send anything below, but must not feed bytes. */
void dk_feed(dk_device* dev, const uint8_t* data, size_t n);
void dk_feed_byte(dk_device* dev, uint8_t byte);
/* Lets the library read the client's bytes itself, so that they keep being read while a
 * long reply (the panel, files) is written and a small receive buffer (a UART's 64 bytes)
 * does not overflow meanwhile: the library reads between the chunks it writes. What
 * arrives during a reply waits for it: a keep-alive is answered between two frames; any
 * number of hellos get one more panel once this one is out; values and the other messages
 * are taken in once the reply is out (the reading pauses at the first of them). Handlers
 * and events never run while a frame is half written. */
void dk_set_receiver(dk_device* dev, dk_receive_fn receive, void* ctx);
/* Takes in the bytes that wait (up to 255 a call), through the receive function. */
void dk_poll(dk_device* dev);
/* The byte stream ended (the connection dropped): no session until the next hello. */
void dk_disconnected(dk_device* dev);
/* True between the client's hello and its disconnect. */
int dk_in_session(const dk_device* dev);

/* Sends the control's value as it stands in its variable. */
int dk_push(dk_device* dev, uint32_t id);
/* Sends the whole control list again (after descriptions or many values changed). */
int dk_send_control_list(dk_device* dev);
/* Hides, shows, focuses or colours a control (word: DK_ATTR_*; a Message also takes its
 * icon, DK_ICON). Remembered for later control lists when the device has states. Works
 * offline too (then only remembered). */
int dk_set_attributes(dk_device* dev, uint32_t id, uint32_t word, uint32_t colour);
/* Pops up a Message control with this text (8-bit, RAM; 0 keeps the text it has). */
int dk_pop_up(dk_device* dev, uint32_t id, const char* text);
/* Adds one row to a matrix ring: row[c] for each column (as int32), label for date-time or
 * number labels (a dk_datetime* or an int32_t*, or 0), then sends the matrix. */
int dk_matrix_log(dk_device* dev, uint32_t id, const int32_t* row, const void* label);
/* Sends files of a Files control in chunks. */
int dk_send_files(dk_device* dev, uint32_t id, const dk_file* files, uint8_t count);
/* Layout settings (a table in flash, like dk_panel.layout). */
int dk_send_layout(dk_device* dev, const dk_setting* settings, uint8_t count);
int dk_ping(dk_device* dev);
/* Asks the client to start the session again (it says hello anew). */
int dk_restart(dk_device* dev);
/* Ends the session from the device's side. */
int dk_end_session(dk_device* dev);
int dk_idle(dk_device* dev);

/* Inside a handler: the value bytes as the client sent them (cut to DK_VALUE_MAX). */
const uint8_t* dk_value(const dk_device* dev, uint16_t* length);
/* Inside a Password handler: the typed password and the new one ("" unless changing), as
 * 8-bit texts. */
void dk_password(dk_device* dev, const char** password, const char** new_password);
/* Compares two texts in a time that does not depend on where they differ. */
int dk_secret_equal(const char* given, const char* secret);

/* Moves a date-time on by one second, through minutes, days, months and years. */
void dk_datetime_tick(dk_datetime* t);
/* The weekday (0 = Sunday) of a date. */
int8_t dk_weekday(uint16_t year, int8_t month, int8_t day);

#ifdef __cplusplus
}
#endif

#endif
