// The registries of soft-key menus and the toolkit's theme.
#include "platform/ui/soft_key_menus.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/ui/theme.h"

namespace {

struct MenuRegistry {
  std::mutex m;
  std::map<int, const SoftKeyMenu*> by_id;
};

MenuRegistry& Menus() {
  static MenuRegistry registry;
  return registry;
}

const UiTheme kNoTheme;
std::atomic<const UiTheme*> g_theme{&kNoTheme};

}  // namespace

void RegisterMenu(const SoftKeyMenu* menu) {
  if (!menu) return;
  MenuRegistry& r = Menus();
  std::lock_guard lock(r.m);
  r.by_id[menu->id] = menu;
}

const SoftKeyMenu* FindMenu(int id) {
  MenuRegistry& r = Menus();
  std::lock_guard lock(r.m);
  auto it = r.by_id.find(id);
  return it == r.by_id.end() ? nullptr : it->second;
}

void SetUiTheme(const UiTheme* theme) {
  g_theme = theme ? theme : &kNoTheme;
}

const UiTheme& GetUiTheme() {
  return *g_theme.load();
}
