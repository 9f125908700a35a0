// A scripted remote device on a socket pair: builds frames of any message,
// writes them to the client and reads back, byte for byte, what the client
// sends. The client side of the pair goes to StartSession.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvathene_wire.h"
#include "platform/io/stream.h"
#include "protocol/protocol.h"

namespace peer {

// The frame marker's bytes.
std::string Marker();
// Little-endian pieces.
std::string U8(uint8_t v);
std::string U16(uint16_t v);
std::string U32(uint32_t v);
std::string I32(int32_t v);
// UTF-16LE bytes of a text (no terminator).
std::string Wide(const std::u16string& text);
// A text of the system code page's ASCII range as bytes (no terminator).
inline std::string Narrow(const std::string& text) {
  return text;
}

// A whole inbound frame: marker, header (words as given), payload.
std::string Frame(uint16_t message_id, uint16_t flags = 0, const std::string& payload = "",
                  uint32_t word1 = KVT_HEADER_WORD_1, uint32_t word2 = KVT_HEADER_WORD_2);
// The 20 bytes the client sends for a header-only message.
std::string ClientHead(uint16_t message_id);

// A control block: letter, flags, id, value and a field section.
struct Block {
  char letter = KVT_LETTER_TEXT;
  uint32_t flags = 0;
  uint32_t id = 0;
  std::string value;
  std::vector<std::pair<char, std::string>> fields;  // in order; repeats allowed
  Block& Field(char tag, const std::string& data) {
    fields.emplace_back(tag, data);
    return *this;
  }
  std::string Build() const;
};
// MsgControlList payload: N, then each block with its length.
std::string ControlList(const std::vector<Block>& blocks);
// Payload of value-update, attribute and values messages.
std::string Entries(const std::vector<std::pair<uint32_t, std::string>>& entries);
// MsgSessionInfo payload.
std::string SessionInfo(const std::string& title_bytes, const std::u16string& licence);
// MsgFiles payload.
struct File {
  std::string name;  // bytes as on the wire
  std::string content;
};
std::string Files(uint32_t control_id, const std::vector<File>& files);

// Decodes the blocks straight into the session's live control list, as a
// received MsgControlList would (no link needed). The decoder's result.
int LoadControlList(Session& session, const std::vector<Block>& blocks);
// Empties the session's live control list.
void ClearControlList(Session& session);

// One end of the pair playing the device.
struct Peer {
  std::shared_ptr<ByteStream> client;  // hand to StartSession
  std::shared_ptr<ByteStream> device;
  Peer();
  bool ok() const { return device != nullptr; }
  // Writes bytes to the client (blocking; the pair holds a few hundred KiB).
  bool Write(const std::string& bytes);
  // Reads exactly n bytes the client sent, or fails after `timeout_ms`.
  bool Read(size_t n, std::string* out, int timeout_ms = 2000);
  std::string Read(size_t n, int timeout_ms = 2000);
  // True when the client has sent nothing more within `wait_ms`.
  bool Quiet(int wait_ms = 20);
  // Reads a client frame head (20 bytes); its message id, or -1.
  int ReadHead(int timeout_ms = 2000);
  // Closes the device end (the client then reads the end of the stream).
  void Close();
};

// While it lives, internal reports and the protocol's message boxes are
// recorded here instead of shown (boxes answer IDOK). One at a time.
struct ReportWatch {
  struct Report {
    long line;
    std::string unit;
    long value;
    bool under_lock;  // the control lock was held when it was shown
  };
  struct Box {
    std::u16string text;
    std::u16string caption;
    uint32_t flags;
    bool under_lock;
  };
  ReportWatch();
  ~ReportWatch();
  ReportWatch(const ReportWatch&) = delete;
  ReportWatch& operator=(const ReportWatch&) = delete;
  std::vector<Report> reports() const;
  std::vector<long> values() const;  // the reported values, in order
  std::vector<Box> boxes() const;
  void Clear();
};

}  // namespace peer
