#include "platform/sys/kept_files.h"

#include <algorithm>
#include <mutex>

namespace {

struct Kept {
  std::mutex m;
  std::vector<KeptFile> files;
  uint64_t next = 1;
};

Kept& K() {
  static Kept& kept = *new Kept;
  return kept;
}

}  // namespace

void NoteKeptFile(const std::string& path) {
  Kept& k = K();
  std::lock_guard lock(k.m);
  std::erase_if(k.files, [&](const KeptFile& f) { return f.path == path; });
  const size_t slash = path.find_last_of('/');
  k.files.push_back({k.next++, path, slash == std::string::npos ? path : path.substr(slash + 1)});
  if (k.files.size() > kMaxKeptFiles) k.files.erase(k.files.begin());
}

std::vector<KeptFile> KeptFiles() {
  std::lock_guard lock(K().m);
  return K().files;
}

uint64_t KeptFilesVersion() {
  std::lock_guard lock(K().m);
  return K().next;
}
