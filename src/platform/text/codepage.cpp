#include "platform/text/codepage.h"

#include <unicode/ucnv.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// An immutable conversion table; replaced as a whole when the code page
// changes, so readers on other threads need no lock.
struct CodePageTable {
  std::string name;
  std::array<char16_t, 256> to_char{};
  std::unordered_map<char16_t, uint8_t> to_byte;
  std::array<int16_t, 256> low_to_byte{};  // to_byte of characters below 256, -1 for none
};

std::unique_ptr<CodePageTable> BuildTable(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status) || !converter) return nullptr;
  bool single_byte = ucnv_getMaxCharSize(converter) == 1;
  std::unique_ptr<CodePageTable> table;
  if (single_byte) {
    table = std::make_unique<CodePageTable>();
    table->name = name;
    for (int b = 0; b < 256; ++b) {
      char byte = static_cast<char>(b);
      UChar out[4];
      status = U_ZERO_ERROR;
      ucnv_reset(converter);
      int32_t n = ucnv_toUChars(converter, out, 4, &byte, 1, &status);
      char16_t c = (U_SUCCESS(status) && n == 1 && out[0] != 0xFFFD) ? out[0] : u'?';
      if (b == 0) c = 0;
      table->to_char[b] = c;
      if (c != u'?' || b == '?') table->to_byte.emplace(c, static_cast<uint8_t>(b));
    }
    for (int c = 0; c < 256; ++c) {
      auto it = table->to_byte.find(static_cast<char16_t>(c));
      table->low_to_byte[c] = it == table->to_byte.end() ? int16_t{-1} : int16_t{it->second};
    }
  }
  ucnv_close(converter);
  return table;
}

std::mutex g_change_mutex;
std::atomic<const CodePageTable*> g_table{nullptr};

const CodePageTable& Table() {
  const CodePageTable* table = g_table.load(std::memory_order_acquire);
  if (table) return *table;
  SetSystemCodePage("windows-1252");
  return *g_table.load(std::memory_order_acquire);
}

}  // namespace

bool SetSystemCodePage(const std::string& name) {
  std::lock_guard lock(g_change_mutex);
  // Tables are kept for the whole process, never destroyed, since a reader on
  // another thread may still use an older one even while the process exits.
  // A name set again reuses its table.
  static auto& tables = *new std::vector<std::unique_ptr<CodePageTable>>;
  for (const auto& table : tables) {
    if (table->name == name) {
      g_table.store(table.get(), std::memory_order_release);
      return true;
    }
  }
  std::unique_ptr<CodePageTable> table = BuildTable(name);
  if (!table) return false;
  g_table.store(table.get(), std::memory_order_release);
  tables.push_back(std::move(table));
  return true;
}

std::string GetSystemCodePage() {
  return Table().name;
}

char16_t CodePageToChar(uint8_t byte) {
  return Table().to_char[byte];
}

std::u16string CodePageToUtf16(const uint8_t* bytes, size_t n) {
  const CodePageTable& table = Table();
  std::u16string out(n, u'\0');
  for (size_t i = 0; i < n; ++i) out[i] = table.to_char[bytes[i]];
  return out;
}

uint8_t CharToCodePage(char16_t c) {
  const CodePageTable& table = Table();
  auto it = table.to_byte.find(c);
  return it == table.to_byte.end() ? static_cast<uint8_t>('?') : it->second;
}

std::string Utf16ToCodePage(const char16_t* text, size_t length) {
  std::string out;
  AppendUtf16AsCodePage(text, length, &out);
  return out;
}

void AppendUtf16AsCodePage(const char16_t* text, size_t length, std::string* out) {
  const CodePageTable& table = Table();
  out->reserve(out->size() + length);
  for (size_t i = 0; i < length; ++i) {
    char16_t c = text[i];
    if (c < 256) {
      int16_t byte = table.low_to_byte[c];
      out->push_back(byte < 0 ? '?' : static_cast<char>(byte));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out->push_back('?');
      ++i;
      continue;
    }
    auto it = table.to_byte.find(c);
    out->push_back(it == table.to_byte.end() ? '?' : static_cast<char>(it->second));
  }
}
