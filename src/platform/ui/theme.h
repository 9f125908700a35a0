// The few texts and pictures the toolkit shows of its own: the caption of its
// messages, the message-box buttons, the soft-key-bar failure and the
// message-box icons. The program sets them once at start-up; until then the
// texts are empty and boxes have no icon.
#pragma once

#include <string_view>

#include "platform/gfx/canvas.h"

struct UiTheme {
  std::u16string_view caption;         // caption of the toolkit's own messages
  std::u16string_view menubar_failed;  // a soft-key bar could not be created
  std::u16string_view ok;
  std::u16string_view cancel;
  // The key-hint words of the toolkit's own: Enter on a check box, and the
  // keys of an open popup.
  std::u16string_view toggle;
  std::u16string_view choose;
  std::u16string_view close;
  // The message-box icons: pictures of `icon_size` pixels in the strip `icons`
  // (null: none), by index.
  const Image* icons = nullptr;
  int icon_size = 0;
  int icon_stop = -1;
  int icon_question = -1;
  int icon_exclamation = -1;
  int icon_information = -1;
};

// Kept by pointer: it must live for the whole program.
void SetUiTheme(const UiTheme* theme);
const UiTheme& GetUiTheme();
