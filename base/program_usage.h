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
  // The reason of a write that failed before is gone from errno by now: a line end written afresh
  // finds it out (what it adds goes where the lost text went).
  const bool failed_before = std::ferror(out);
  if (failed_before) {
    std::clearerr(out);
    std::fputc('\n', out);
  }
  errno = 0;
  const bool flushed = std::fflush(out) == 0 && !std::ferror(out);
  if (flushed && !failed_before) return rc;
  const std::string why = !flushed && errno ? std::strerror(errno) : "an earlier write failed";
  const std::string line =
      std::string(program) + ": " + std::string(what) + " could not be written to standard output: " + why;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (said) *said = line;
  return rc ? rc : kUsageUnwrittenExit;
}

// Prints `usage` (one or more lines, ending in a newline) to standard output; answers 0, or
// kUsageUnwrittenExit when it did not arrive (output_delivered).
inline int usage_help(std::string_view program, std::string_view usage) {
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  return output_delivered(program, "the usage");
}

// Prints "<program>: unknown argument "<arg>"" and `usage` to standard error; answers kUsageRefusedExit.
// The argument's ASCII control characters are shown as \n, \r, \t or \xHH: one typed or pasted by
// mistake neither breaks the line nor reaches the terminal as an escape sequence.
inline int usage_refused(std::string_view program, std::string_view arg, std::string_view usage) {
  std::string shown;
  for (const char c : arg) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) shown += c;
    else if (c == '\n') shown += "\\n";
    else if (c == '\r') shown += "\\r";
    else if (c == '\t') shown += "\\t";
    else shown += {'\\', 'x', "0123456789abcdef"[u >> 4], "0123456789abcdef"[u & 15]};
  }
  std::fprintf(stderr, "%.*s: unknown argument \"%s\"\n", int(program.size()), program.data(), shown.c_str());
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  std::fflush(stderr);
  return kUsageRefusedExit;
}
