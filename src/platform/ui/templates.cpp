// The registry of dialog templates.
#include "platform/ui/templates.h"

#include <map>
#include <mutex>

namespace {

struct Registry {
  std::mutex m;
  std::map<int, const DialogTemplate*> by_id;
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterDialogTemplate(const DialogTemplate* dialog_template) {
  if (!dialog_template) return;
  Registry& r = GetRegistry();
  std::lock_guard lock(r.m);
  r.by_id[dialog_template->id] = dialog_template;
}

const DialogTemplate* FindDialogTemplate(int id) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.m);
  auto it = r.by_id.find(id);
  return it == r.by_id.end() ? nullptr : it->second;
}
