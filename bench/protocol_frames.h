// Frames and payloads for the protocol benchmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "panel/panel.h"
#include "platform/io/stream.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"
#include "protocol/wire.h"
#include "resources/dialogs_panel.h"

namespace bench_frames {

inline std::string U32(uint32_t v) {
  std::string out;
  AppendU32(&out, v);
  return out;
}

inline std::string Block(char letter, uint32_t flags, uint32_t id, const std::string& value,
                         const std::vector<std::pair<char, std::string>>& fields) {
  std::string out;
  AppendU16(&out, static_cast<uint8_t>(letter));
  AppendU32(&out, flags);
  AppendU32(&out, id);
  AppendU32(&out, static_cast<uint32_t>(value.size()));
  out += value;
  AppendU32(&out, static_cast<uint32_t>(fields.size()));
  for (const auto& f : fields) out.push_back(f.first);
  for (const auto& f : fields) AppendU32(&out, static_cast<uint32_t>(f.second.size()));
  for (const auto& f : fields) out += f.second;
  return out;
}

inline std::string Frame(uint16_t id, uint16_t flags, const std::string& payload) {
  std::string out(reinterpret_cast<const char*>(kFrameMarker), kFrameMarkerSize);
  AppendU32(&out, kHeaderWord1);
  AppendU32(&out, kHeaderWord2);
  AppendU16(&out, id);
  AppendU16(&out, flags);
  return out + payload;
}

// `count` controls of mixed kinds, `matrices` of them matrices of
// rows x series 32-bit cells with numeric labels.
inline std::string MixedControlList(uint32_t count, uint32_t matrices, uint32_t rows,
                                    uint32_t series) {
  std::string payload = U32(count);
  uint32_t every = matrices ? count / matrices : count + 1;
  for (uint32_t i = 0; i < count; ++i) {
    std::string b;
    uint32_t id = i + 1;
    std::string title = "Control " + std::to_string(id);
    if (matrices && i % every == 0) {
      std::string value(static_cast<size_t>(rows) * series * 4 + rows * 4, '\1');
      value += U32(rows);
      b = Block('M', 1u << CF_ROW_LABEL_KIND_SHIFT, id, value,
                {{'Z', title},
                 {'n', U32(rows)},
                 {'N', U32(series)},
                 {'A', std::string("a\0b\0c\0d\0", 8)},
                 {'F', "%d"},
                 {'f', "%d"}});
    } else {
      switch (i % 6) {
        case 0:
          b = Block('T', 0, id, "some text", {{'Z', title}, {'m', U32(64)}});
          break;
        case 1:
          b = Block('N', CF_EDITABLE, id, U32(i),
                    {{'Z', title}, {'f', "%.2f"}, {'x', U32(1000)}, {'d', "\2"}});
          break;
        case 2:
          b = Block('G', 0, id, "\1", {{'Z', title}, {'r', U32(3)}});
          break;
        case 3:
          b = Block('L', 0, id, U32(1),
                    {{'Z', title}, {'n', U32(3)}, {'I', std::string("one\0two\0three\0", 14)}});
          break;
        case 4:
          b = Block('D', CF_EDITABLE, id, std::string(8, '\1'), {{'Z', title}, {'f', "HH:mm"}});
          break;
        default:
          b = Block('B', 0, id, std::string(1, '\0'), {{'Z', title}, {'c', U32(0xFF)}});
          break;
      }
    }
    payload += U32(static_cast<uint32_t>(b.size())) + b;
  }
  return payload;
}

// The toolkit and a session on a socket pair whose device end the benchmark
// writes frames into; what the client sends is drained and dropped. Start()
// binds the session to the window that takes the receiver's events. A pair
// made while another one runs shares its toolkit (`own_ui` false).
struct SessionPair {
  std::shared_ptr<Session> session = CreateSession();
  std::shared_ptr<ByteStream> client, device;
  std::thread drain;
  bool own_ui = true;
  explicit SessionPair(bool own_toolkit = true) : own_ui(own_toolkit) {
    if (own_ui) UiInit();
    MakeStreamPair(&client, &device);
    drain = std::thread([this] {
      char sink[4096];
      while (StreamRead(*device, sink, sizeof sink) > 0) {
      }
    });
  }
  ~SessionPair() {
    (void)SendDisconnect(*session, false);
    CloseStream(*client);
    CloseStream(*device);
    drain.join();
    SessionShutdown(*session);
    if (own_ui) UiShutdown();
  }
  SessionPair(const SessionPair&) = delete;
  SessionPair& operator=(const SessionPair&) = delete;
  void Start(Hwnd window) { (void)StartSession(*session, client, window, kMsgApp); }
  void Write(const std::string& bytes) { (void)StreamWrite(*device, bytes.data(), bytes.size()); }
};

// A panel dialog over `session` that reacts to each receiver event as the
// panel does to value updates (the changed rows refreshed, the receiver run
// again), with the fast-key layout of two columns; counts the events in
// *events. `panel` (which outlives the window) holds the session and window.
inline void CreateUpdatingPanel(std::shared_ptr<Session> session, Panel* panel, int64_t* events) {
  panel->session = std::move(session);
  panel->window =
      CreateDialog(kPanelDialogTemplate, kNoWindow,
                   [panel, events](Hwnd window, uint32_t message, intptr_t, intptr_t) -> intptr_t {
                     if (message != kMsgApp) return 0;
                     Session& s = *panel->session;
                     if (GetReceiverEvent(s) == EvValuesUpdated) RefreshChangedRows(*panel);
                     ++*events;
                     (void)StartReceiver(s, window, kMsgApp);
                     return 1;
                   });
  ListViewInsertColumn(panel->window, kItemPanelList, 0, 156);
  ListViewInsertColumn(panel->window, kItemPanelList, 1, 14);
}

}  // namespace bench_frames
