// Shared set-up of the protocol fuzz targets: quiet reports and boxes, a
// temporary receive folder and settings database, and a control list with
// one control of every kind.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/store/store.h"
#include "protocol/protocol.h"
#include "protocol/wire.h"
#include "resources/resources.h"
#include "services/report.h"

namespace fuzz {

inline void QuietReport(long, const char*, long) {}
inline int QuietBox(const std::u16string&, const std::u16string&, uint32_t) {
  return IDOK;
}

inline std::string& TempFolder() {
  static std::string folder = [] {
    char name[] = "/tmp/kvt_fuzz_XXXXXX";
    std::string made = mkdtemp(name) ? name : "/tmp";
    return made;
  }();
  return folder;
}

inline void RemoveTempFolder() {
  std::error_code ignored;
  if (TempFolder().rfind("/tmp/kvt_fuzz_", 0) == 0)
    std::filesystem::remove_all(TempFolder(), ignored);
}

// The one session of a fuzz target: the decoders apply what they read to it.
inline Session& TheSession() {
  static std::shared_ptr<Session> session = CreateSession();
  return *session;
}

// Once per process.
inline void Setup() {
  static bool done = [] {
    InstallResources();
    TheSession();
    SetInternalReportHook(QuietReport);
    SetProtocolMessageHook(QuietBox);
    SetReceiveFolder(TempFolder() + "/files");
    SetSettingsPath(TempFolder() + "/settings.db");
    std::atexit(RemoveTempFolder);
    return true;
  }();
  (void)done;
}

inline void Put16(std::string* out, uint16_t v) {
  AppendU16(out, v);
}
inline void Put32(std::string* out, uint32_t v) {
  AppendU32(out, v);
}

// A block with a value and fields given as (tag, bytes).
inline std::string Block(char letter, uint32_t flags, uint32_t id, const std::string& value,
                         std::initializer_list<std::pair<char, std::string>> fields) {
  std::string out;
  Put16(&out, static_cast<uint8_t>(letter));
  Put32(&out, flags);
  Put32(&out, id);
  Put32(&out, static_cast<uint32_t>(value.size()));
  out += value;
  Put32(&out, static_cast<uint32_t>(fields.size()));
  for (const auto& f : fields) out.push_back(f.first);
  for (const auto& f : fields) Put32(&out, static_cast<uint32_t>(f.second.size()));
  for (const auto& f : fields) out += f.second;
  return out;
}

inline std::string U32s(uint32_t v) {
  std::string out;
  Put32(&out, v);
  return out;
}

// One control of every kind, ids 1 to 14 by type.
inline std::string EveryKindList() {
  std::string blocks[] = {
      Block('T', 0, 1, "text", {{'m', U32s(16)}, {'Z', "t"}}),
      Block('B', 0, 2, std::string(1, '\0'), {}),
      Block('G', 0, 3, std::string(1, '\0'), {{'r', U32s(1)}}),
      Block('S', 0, 4, std::string(1, '\1'), {}),
      Block('D', 0, 5, std::string(8, '\0'), {{'f', "d"}}),
      Block('N', 0, 6, U32s(5), {}),
      Block('M', (1u << 16) | (1u << 20), 7, std::string(4 * 2 + 4 * 2, '\0') + U32s(0),
            {{'n', U32s(4)}, {'N', U32s(1)}}),
      Block('P', 0, 8, std::string(1, '\0'), {}),
      Block('L', 0, 9, U32s(0), {{'n', U32s(2)}, {'I', std::string("a\0b\0", 4)}}),
      Block('X', 0, 10, "msg", {{'m', U32s(8)}}),
      Block('O', 0x10000, 11, "blob", {{'m', U32s(8)}}),
      Block('F', 0, 12, "", {}),
      Block('Q', 0, 13, "", {}),
      Block('I', 0x10000, 14, "png", {}),
      Block('T', CF_WIDE, 15, "w\0", {{'m', U32s(8)}}),
      Block('X', CF_WIDE, 16, "", {{'m', U32s(3)}}),
      Block('M', 2u << 16, 17, std::string(8, '\0') + "a\0" + U32s(0xFFFFFFFF),
            {{'n', U32s(2)}, {'N', U32s(1)}}),
  };
  std::string out = U32s(sizeof blocks / sizeof blocks[0]);
  for (const std::string& b : blocks) out += U32s(static_cast<uint32_t>(b.size())) + b;
  return out;
}

inline void LoadEveryKind() {
  std::string list = EveryKindList();
  WireSource source = MemorySource(list.data(), list.size());
  (void)DecodeControlListFrom(fuzz::TheSession(), source);
}

}  // namespace fuzz
