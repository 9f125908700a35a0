#include "common/peer.h"

#include <poll.h>

#include <chrono>
#include <mutex>

#include "model/controls.h"
#include "protocol/wire.h"
#include "services/report.h"

namespace peer {

std::string Marker() {
  static const uint8_t kMarker[] = {KVT_FRAME_MARKER_BYTES};
  return std::string(reinterpret_cast<const char*>(kMarker), sizeof kMarker);
}

std::string U8(uint8_t v) {
  return std::string(1, static_cast<char>(v));
}
std::string U16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string U32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}
std::string I32(int32_t v) {
  return U32(static_cast<uint32_t>(v));
}

std::string Wide(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += U16(c);
  return out;
}

std::string Frame(uint16_t message_id, uint16_t flags, const std::string& payload, uint32_t word1,
                  uint32_t word2) {
  std::string out = Marker();
  out += U32(word1) + U32(word2) + U16(message_id) + U16(flags) + payload;
  return out;
}

std::string ClientHead(uint16_t message_id) {
  return Frame(message_id, KVT_FLAG_CLIENT);
}

std::string Block::Build() const {
  std::string out = U16(static_cast<uint8_t>(letter)) + U32(flags) + U32(id) +
                    U32(static_cast<uint32_t>(value.size())) + value;
  out += U32(static_cast<uint32_t>(fields.size()));
  for (const auto& f : fields) out.push_back(f.first);
  for (const auto& f : fields) out += U32(static_cast<uint32_t>(f.second.size()));
  for (const auto& f : fields) out += f.second;
  return out;
}

std::string ControlList(const std::vector<Block>& blocks) {
  std::string out = U32(static_cast<uint32_t>(blocks.size()));
  for (const Block& b : blocks) {
    std::string built = b.Build();
    out += U32(static_cast<uint32_t>(built.size())) + built;
  }
  return out;
}

std::string Entries(const std::vector<std::pair<uint32_t, std::string>>& entries) {
  std::string out = U32(static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries)
    out += U32(e.first) + U32(static_cast<uint32_t>(e.second.size())) + e.second;
  return out;
}

std::string SessionInfo(const std::string& title_bytes, const std::u16string& licence) {
  std::string wide = Wide(licence);
  return U32(static_cast<uint32_t>(title_bytes.size())) + title_bytes +
         U32(static_cast<uint32_t>(wide.size())) + wide;
}

std::string Files(uint32_t control_id, const std::vector<File>& files) {
  std::string out = U32(control_id) + U32(static_cast<uint32_t>(files.size()));
  for (const File& f : files)
    out += U32(static_cast<uint32_t>(f.name.size())) + f.name +
           U32(static_cast<uint32_t>(f.content.size())) + f.content;
  return out;
}

int LoadControlList(Session& session, const std::vector<Block>& blocks) {
  std::string payload = ControlList(blocks);
  WireSource source = MemorySource(payload.data(), payload.size());
  return DecodeControlListFrom(session, source);
}

void ClearControlList(Session& session) {
  ClearLiveControlList(session.controls);
}

Peer::Peer() {
  MakeStreamPair(&client, &device);
}

bool Peer::Write(const std::string& bytes) {
  return StreamWrite(*device, bytes.data(), bytes.size()) == 0;
}

bool Peer::Read(size_t n, std::string* out, int timeout_ms) {
  out->assign(n, '\0');
  size_t got = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got < n) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{StreamFd(*device), POLLIN, 0};
    if (::poll(&p, 1, left > 0 ? left : 0) <= 0) {
      if (left <= 0) return false;
      continue;
    }
    long r = StreamRead(*device, out->data() + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::string Peer::Read(size_t n, int timeout_ms) {
  std::string out;
  if (!Read(n, &out, timeout_ms)) out.clear();
  return out;
}

bool Peer::Quiet(int wait_ms) {
  pollfd p{StreamFd(*device), POLLIN, 0};
  return ::poll(&p, 1, wait_ms) == 0;
}

int Peer::ReadHead(int timeout_ms) {
  std::string head;
  if (!Read(KVT_FRAME_HEAD_SIZE, &head, timeout_ms)) return -1;
  if (head.compare(0, KVT_FRAME_MARKER_SIZE, Marker()) != 0) return -1;
  const auto* p = reinterpret_cast<const uint8_t*>(head.data());
  return p[16] | p[17] << 8;
}

void Peer::Close() {
  if (device) CloseStream(*device);
}

namespace {
std::mutex g_watch_mutex;
std::vector<ReportWatch::Report> g_reports;
std::vector<ReportWatch::Box> g_boxes;

void RecordReport(long line, const char* unit, long value) {
  std::lock_guard lock(g_watch_mutex);
  g_reports.push_back({line, unit, value, ControlLockHeldHere()});
}

int RecordBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) {
  std::lock_guard lock(g_watch_mutex);
  g_boxes.push_back({text, caption, flags, ControlLockHeldHere()});
  return 1;
}
}  // namespace

ReportWatch::ReportWatch() {
  Clear();
  SetInternalReportHook(RecordReport);
  SetProtocolMessageHook(RecordBox);
}

ReportWatch::~ReportWatch() {
  SetInternalReportHook(nullptr);
  SetProtocolMessageHook(nullptr);
}

std::vector<ReportWatch::Report> ReportWatch::reports() const {
  std::lock_guard lock(g_watch_mutex);
  return g_reports;
}

std::vector<long> ReportWatch::values() const {
  std::lock_guard lock(g_watch_mutex);
  std::vector<long> out;
  for (const Report& r : g_reports) out.push_back(r.value);
  return out;
}

std::vector<ReportWatch::Box> ReportWatch::boxes() const {
  std::lock_guard lock(g_watch_mutex);
  return g_boxes;
}

void ReportWatch::Clear() {
  std::lock_guard lock(g_watch_mutex);
  g_reports.clear();
  g_boxes.clear();
}

}  // namespace peer
