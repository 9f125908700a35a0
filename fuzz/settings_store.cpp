// The settings store on a database file of any content: the fuzzer's bytes
// are the file. Whatever it holds (the earlier layout to migrate, the
// current one, objects of others, damage), opening, reading and writing
// settings must neither crash nor run anything the file brings.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "platform/store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string folder = fuzz::TempFolder();  // made before the exit handler is set
    std::atexit(fuzz::RemoveTempFolder);
    return folder + "/settings.db";
  }();
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  std::remove((path + ".bak").c_str());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  SetSettingsPath(path);
  const std::u16string titles[] = {u"Korvathene", u"Boiler", u""};
  int32_t value = 0;
  for (const std::u16string& title : titles) {
    for (uint32_t id = 0; id < 4; ++id) ReadStoredSetting(title, id, 0x150, &value);
  }
  (void)WriteStoredSetting(u"Boiler", 1, 0x150, 7);
  (void)WriteStoredSetting(u"Fuzz", 2, 0x1e0, 3);
  ReadStoredSetting(u"Boiler", 1, 0x150, &value);
  CloseSettingsStore();
  return 0;
}
