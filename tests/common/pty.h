// Reading what a program under test writes to its pseudo-terminal.
#pragma once

#include <cstddef>
#include <functional>

namespace pty {

// Hands each chunk the terminal's side `fd` gives to `take` until `done`
// holds; false when `ms` pass first or the terminal closes. The default wait
// is generous: a loaded machine or a sanitizer build draws slowly.
bool ReadUntil(int fd, const std::function<void(const char* bytes, size_t size)>& take,
               const std::function<bool()>& done, int ms = 20000);

}  // namespace pty
