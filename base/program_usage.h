// The usage answer every program of the installation gives on its command line: asked for with
// "--help" (also "-h", "-?", "/?", "help") it goes to standard output and the program ends with 0,
// or with kUsageUnwrittenExit and a line on standard error when standard output did not take it;
// for an argument the program does not take it goes to standard error after a line naming the
// argument, and the program ends with kUsageRefusedExit. Header only: programs that link nothing
// else of the system use it too.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

inline constexpr int kUsageRefusedExit = 64;  // EX_USAGE
inline constexpr int kUsageUnwrittenExit = 74;  // EX_IOERR

// True for the words that ask for the usage.
inline bool is_help_argument(std::string_view arg) {
  return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?" || arg == "help" || arg == "-help" ||
         arg == "/help";
}

// Ends a command whose answer for the person goes to standard output (`out`): flushes it and answers `rc`.
// When standard output did not take all of it (closed, a full disk, a reader that went away), the
// person was not told: "<program>: <what> could not be written to standard output: <why>" goes to
// standard error (and into `said`, for the program's log), and a success becomes
// kUsageUnwrittenExit; a failure keeps its own code.
inline int output_delivered(std::string_view program, std::string_view what, int rc = 0,
                            std::string* said = nullptr, std::FILE* out = stdout) {
  // A write that failed before left its reason in errno, unless a later call changed it.
  const bool failed_before = std::ferror(out);
  const int before = errno;
  errno = 0;
  if (std::fflush(out) == 0 && !failed_before) return rc;
  const int e = errno ? errno : failed_before && before ? before : EIO;
  char line[512];
  std::snprintf(line, sizeof line, "%.*s: %.*s could not be written to standard output: %s", int(program.size()),
                program.data(), int(what.size()), what.data(), std::strerror(e));
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
  if (said) *said = line;
  return rc ? rc : kUsageUnwrittenExit;
}

// Prints `usage` (one or more lines, ending in a newline) to standard output; answers 0, or
// kUsageUnwrittenExit when it did not arrive (output_delivered).
inline int usage_help(std::string_view program, std::string_view usage) {
  errno = 0;
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  return output_delivered(program, "the usage");
}

// Prints "<program>: unknown argument "<arg>"" and `usage` to standard error; answers kUsageRefusedExit.
inline int usage_refused(std::string_view program, std::string_view arg, std::string_view usage) {
  std::fprintf(stderr, "%.*s: unknown argument \"%.*s\"\n", int(program.size()), program.data(), int(arg.size()),
               arg.data());
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  std::fflush(stderr);
  return kUsageRefusedExit;
}
