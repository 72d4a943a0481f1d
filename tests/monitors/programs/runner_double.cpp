// Stands in for the runner programs (installed under each runner's name) in the launch tests.
//
// It first records what it was given into the file named by KX_RUNNER_RECORD: "uid=<uid>", one
// "arg=<text>" line per argument, then "stdin=" and its whole standard input. Then it follows the
// script file named by KX_RUNNER_SCRIPT, one command per line:
//   print <text>      the text and a LF on standard output
//   raw <text>        the text alone
//   sleep <ms>        pause
//   flood <bytes>     that many bytes of "9,9\n" lines
//   grandchild <ms>   a child that keeps standard output open for that long (its pid goes to
//                     the record file's name plus ".grandchild")
//   exit <code>       end with that code (the default is 0)
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::string input;
  {
    std::ostringstream all;
    all << std::cin.rdbuf();
    input = all.str();
  }
  if (const char* record = std::getenv("KX_RUNNER_RECORD")) {
    std::ofstream out(record);
    out << "uid=" << getuid() << "\n";
    for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    out << "stdin=" << input;
  }
  const char* script = std::getenv("KX_RUNNER_SCRIPT");
  if (!script) return 0;
  std::ifstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "print") {
      std::fputs((rest + "\n").c_str(), stdout);
    } else if (word == "raw") {
      std::fputs(rest.c_str(), stdout);
    } else if (word == "sleep") {
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
    } else if (word == "flood") {
      for (long n = std::atol(rest.c_str()); n > 0; n -= 4) std::fputs("9,9\n", stdout);
    } else if (word == "grandchild") {
      std::fflush(stdout);
      if (pid_t child = fork(); child == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
        _exit(0);
      } else if (const char* record = std::getenv("KX_RUNNER_RECORD")) {
        std::ofstream(std::string(record) + ".grandchild") << child << "\n";
      }
    } else if (word == "exit") {
      std::fflush(stdout);
      return std::atoi(rest.c_str());
    }
  }
  std::fflush(stdout);
  return 0;
}
