// Reading what a program under test writes to its pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace pty {

// Hands each chunk the terminal's side `fd` gives to `take` until `done`
// holds; false when `ms` pass first or the terminal closes. The default wait
// is generous: a loaded machine or a sanitizer build draws slowly.
bool ReadUntil(int fd, const std::function<void(const char* bytes, size_t size)>& take,
               const std::function<bool()>& done, int ms = 20000);

// Runs `program` in a child on a new pseudo-terminal of `rows` x `cols` with
// the terminal presenter installed (TERM set to `term` when given); the child
// exits with the program's result, 3 when the presenter cannot be installed.
// The child's pid (-1 on failure), the terminal's side in *fd.
pid_t StartInTerminal(unsigned short rows, unsigned short cols, const char* term, int (*program)(),
                      int* fd);

}  // namespace pty
