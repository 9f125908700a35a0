// The device library's decoder fed what a buggy or hostile client might send, in two
// pieces split where the first byte says (the first fed, the second read by the library
// itself, also while it writes), to a panel of every kind whose handlers answer (push
// values back, pop up a message, send files, read passwords). Afterwards every text
// variable is still terminated inside its buffer, and nothing waits half served.
#include <cassert>
#include <cstring>

#include "devicekit.h"

namespace {

char text[8], wide_text[6], message[5];
uint8_t button, box, section, logged_in;
dk_datetime when;
int32_t number, choice;
DK_BLOB_STORAGE(notes, 6);
DK_BLOB_STORAGE(raw, 3);
int16_t cells[2 * 2];
dk_datetime stamps[2];
dk_matrix history = {0, cells, stamps};
const uint8_t kPicture[] = {1, 2, 3};
size_t written;
const uint8_t* g_unread;
size_t g_unread_size;

int ReadNext(void*) {
  if (g_unread_size == 0) return -1;
  --g_unread_size;
  return *g_unread++;
}

int Count(void*, const uint8_t*, uint16_t n) {
  written += n;
  return 0;
}

void Answer(dk_device* dev, uint32_t id) {
  dk_push(dev, id);
  if (id == 4) dk_pop_up(dev, 11, text);
  if (id == 8) {
    int32_t row[2] = {number, choice};
    dk_matrix_log(dev, 16, row, &when);
  }
}

void OnPassword(dk_device* dev, uint32_t id) {
  const char *password, *new_password;
  dk_password(dev, &password, &new_password);
  logged_in = dk_secret_equal(password, "secret") && std::strlen(new_password) < 34;
  dk_push(dev, id);
}

void OnFiles(dk_device* dev, uint32_t id) {
  const dk_file files[] = {{"a.txt", sizeof kPicture, dk_read_flash, kPicture}};
  dk_send_files(dev, id, files, 1);
}

const dk_control kControls[] = {
    DK_TEXT(1, DK_EDITABLE, "T", text, Answer),
    DK_TEXT(2, DK_EDITABLE | DK_WIDE, "W", wide_text, Answer),
    DK_BUTTON(3, 0, "B", button, Answer),
    DK_CHECK_BOX(4, 0, "G", 1, box, Answer),
    DK_SECTION(5, 0, "S", section, Answer),
    DK_DATE_TIME(6, DK_EDITABLE, "D", "%HH%", when, Answer),
    DK_NUMBER(7, DK_EDITABLE | DK_MIN | DK_MAX, "N", "%%", number, -5, 5, 0, 0, Answer),
    DK_LIST(8, 0, "L", "a\0b", 2, choice, Answer),
    DK_PASSWORD(9, DK_WIDE, "P", logged_in, OnPassword),
    DK_FILES(10, 0, "F", OnFiles),
    DK_MESSAGE(11, 0, "X", message, Answer),
    DK_BLOB(12, DK_TEXT_BLOB, "O", notes, Answer),
    DK_BLOB(13, 0, "R", raw, Answer),
    DK_IMAGE(14, DK_CLICKABLE, "I", kPicture, Answer),
    DK_IMAGE(15, 0, "J", kPicture, Answer),
    DK_MATRIX(16, DK_LABELS_DATE_TIME | DK_CELL_I16, "M", "%HH%\0%%\0t\0a\0b", history, 2, 2, 0, 0,
              0, 0),
};
const dk_setting kLayout[] = {{16, DK_SET_CONTROL_STYLE, 1}};
const dk_panel kPanel = {"Fuzz",    "L",     0, DK_OPT_ACKS, sizeof kControls / sizeof kControls[0],
                         kControls, kLayout, 1, nullptr};
dk_state states[sizeof kControls / sizeof kControls[0]];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static dk_device dev;
  dk_begin(&dev, &kPanel, states, Count, nullptr);
  size_t split = data[0] % size;
  g_unread = data + 1 + split;
  g_unread_size = size - 1 - split;
  dk_set_receiver(&dev, ReadNext, nullptr);
  dk_feed(&dev, data + 1, split);
  while (g_unread_size > 0) dk_poll(&dev);
  assert(!dev.sending && !dev.replying && !dev.hello_due && !dev.keep_alive_due);
  assert(!dev.held_msg && !dev.held_entry && !dev.events_held);
  assert(std::memchr(text, 0, sizeof text));
  assert(std::memchr(wide_text, 0, sizeof wide_text));
  assert(std::memchr(message, 0, sizeof message));
  assert(notes.size <= sizeof notes.data && raw.size <= sizeof raw.data);
  assert(choice >= -1 && choice < 2 && number >= -5 && number <= 5);
  return 0;
}
