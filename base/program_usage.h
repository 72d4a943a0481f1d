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
#include <string_view>

inline constexpr int kUsageRefusedExit = 64;  // EX_USAGE
inline constexpr int kUsageUnwrittenExit = 74;  // EX_IOERR

// True for the words that ask for the usage.
inline bool is_help_argument(std::string_view arg) {
  return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?" || arg == "help" || arg == "-help" ||
         arg == "/help";
}

// Prints `usage` (one or more lines, ending in a newline) to standard output; answers 0. A closed
// standard output, a full disk or a reader that went away is said on standard error as `program`'s
// failure, and answers kUsageUnwrittenExit: the text the user asked for did not arrive.
inline int usage_help(std::string_view program, std::string_view usage) {
  errno = 0;
  const bool written = std::fwrite(usage.data(), 1, usage.size(), stdout) == usage.size();
  if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
  const int e = errno ? errno : EIO;
  std::fprintf(stderr, "%.*s: the usage could not be written to standard output: %s\n", int(program.size()),
               program.data(), std::strerror(e));
  return kUsageUnwrittenExit;
}

// Prints "<program>: unknown argument "<arg>"" and `usage` to standard error; answers kUsageRefusedExit.
inline int usage_refused(std::string_view program, std::string_view arg, std::string_view usage) {
  std::fprintf(stderr, "%.*s: unknown argument \"%.*s\"\n", int(program.size()), program.data(), int(arg.size()),
               arg.data());
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  std::fflush(stderr);
  return kUsageRefusedExit;
}
