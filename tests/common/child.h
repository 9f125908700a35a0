// A program under test started as a child process: the first line of its
// standard output (where it says how to reach it), its standard error, its
// exit status.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct Child {
  pid_t pid = -1;
  std::string first_line;  // of standard output, without the line end

  Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends the child if it still runs (SIGTERM, then SIGKILL).
  ~Child();

  // Starts argv[0] with the arguments and waits up to timeout_ms for its first
  // line; false when it could not start or said nothing in that time.
  bool Start(const std::vector<std::string>& argv, int timeout_ms);
  // Waits up to timeout_ms for the child to end: its exit status, or -1.
  int Exit(int timeout_ms);
  // What it wrote to standard error so far.
  std::string Errors() const;

 private:
  std::string errors_path_;
};
