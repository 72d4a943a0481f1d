// The usage answer every program of the installation gives on its command line: asked for with
// "--help" (also "-h", "-?", "/?", "help") it goes to standard output and the program ends with 0;
// for an argument the program does not take it goes to standard error after a line naming the
// argument, and the program ends with kUsageRefusedExit. Header only: programs that link nothing
// else of the system use it too.
#pragma once

#include <cstdio>
#include <string_view>

inline constexpr int kUsageRefusedExit = 64;  // EX_USAGE

// True for the words that ask for the usage.
inline bool is_help_argument(std::string_view arg) {
  return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?" || arg == "help" || arg == "-help" ||
         arg == "/help";
}

// Prints `usage` (one or more lines, ending in a newline) to standard output; answers 0.
inline int usage_help(std::string_view usage) {
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  std::fflush(stdout);
  return 0;
}

// Prints "<program>: unknown argument "<arg>"" and `usage` to standard error; answers kUsageRefusedExit.
inline int usage_refused(std::string_view program, std::string_view arg, std::string_view usage) {
  std::fprintf(stderr, "%.*s: unknown argument \"%.*s\"\n", int(program.size()), program.data(), int(arg.size()),
               arg.data());
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  std::fflush(stderr);
  return kUsageRefusedExit;
}
