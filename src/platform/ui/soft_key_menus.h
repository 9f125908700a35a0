// Soft-key menus: the form of a soft-key bar (left key, right key, or a popup
// behind the right key) and the registry the toolkit finds them in by id. The
// program's menus are data in src/resources, registered at start-up.
#pragma once

#include <string_view>
#include <vector>

// A popup entry; command 0 is a separator.
struct MenuEntry {
  int command = 0;
  std::u16string_view text;
};

struct SoftKey {
  int command = 0;  // 0: the key is absent
  std::u16string_view text;
};

struct SoftKeyMenu {
  int id = 0;
  SoftKey left;
  SoftKey right;
  std::vector<MenuEntry> popup;  // empty: the right key sends its command
};

// Adds a menu (kept by pointer: it must live for the whole program). A second
// menu with the same id replaces the first.
void RegisterMenu(const SoftKeyMenu* menu);
// The registered menu of that id, or nullptr.
const SoftKeyMenu* FindMenu(int id);
