// File URIs from any path: the URI holds only unreserved characters, '/'
// and percent escapes after "file://", and decodes back to exactly the path.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sys/browser.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  IsWebDocumentName(path);
  std::string uri = FileUri(path);
  if (path.empty() || path[0] != '/') {
    if (!uri.empty()) std::abort();
    return 0;
  }
  const std::string scheme = "file://";
  if (uri.compare(0, scheme.size(), scheme) != 0) std::abort();
  std::string decoded;
  for (size_t i = scheme.size(); i < uri.size(); ++i) {
    if (uri[i] == '%') {
      if (i + 2 >= uri.size()) std::abort();
      int high = HexValue(uri[i + 1]);
      int low = HexValue(uri[i + 2]);
      if (high < 0 || low < 0) std::abort();
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (Allowed(uri[i])) {
      decoded.push_back(uri[i]);
    } else {
      std::abort();
    }
  }
  if (decoded != path) std::abort();
  return 0;
}
