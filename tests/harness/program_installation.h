// A program run in a temporary installation folder with its own layer root, for tests of the
// service programs: the built program is linked into the folder (install_program_file), runs with
// the local service back end and a 1 s CPU sample unless the test set its own, and its standard
// output and error go to a file. Polling and file helpers beside it.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness/temp_folder.h"

extern char** environ;

namespace kx_test {

// The deadlines are generous: a loaded machine with the sanitizers starts a program in tens of
// seconds, and a wait that holds ends as soon as its event is there.
bool wait_for(const std::function<bool()>& pred, int ms = 60000);

std::string read_all(const std::string& path);

// Writes `bytes` as the whole file, making its folders first.
void write_bytes(const std::string& path, const std::string& bytes);

// Puts the built program at `to` as a hard link to the build's file, or as a copy where the two are
// on different file systems. A link costs nothing where a copy of the sanitized kxservice is 160 MB
// at every test, and no write handle is left for a child forked meanwhile to hold ("Text file
// busy"). The file is the build's own: a test that wants another program there removes the link
// first and never writes into it. The linker writes a new file at each build, so a link made
// before stays the program it was.
void install_program_file(const std::string& from, const std::string& to);

// A temporary installation folder (the program and its folders) and a layer root beside it.
struct program_installation {
  temp_folder tmp;
  std::string dir = tmp.path + "/inst";
  std::string root = tmp.path + "/root";
  std::string program;
  std::string log_file;
  // Variables its programs get over this process's ("TZ=Asia/Kathmandu"): given here rather than
  // with setenv in a test process whose other threads read the environment meanwhile.
  std::vector<std::string> env;
  // `source`: the built program; `name`: its file name in the folder; `logger`: its logger's name.
  program_installation(const std::string& source, const std::string& name, const std::string& logger);
  std::string log() const { return read_all(log_file); }
  bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }

  // Starts the program with `args`; standard output and error go to `out_file`, made afresh. Returns
  // once the program runs (-1 when it could not start), so what `out_file` holds is its own. The
  // program dies with the test process however that ends (a kill too), and not before: not when the
  // thread that started it ends. It runs in that thread's mount and network namespaces, working
  // folder and signal mask.
  pid_t spawn(const std::vector<std::string>& args, const std::string& out_file) const;
  // Runs to the end; the exit status (-1 when it did not end in time or was killed).
  int run(const std::vector<std::string>& args, const std::string& out_file) const;
  static int wait_exit(pid_t pid, int ms = 120000);
};

}  // namespace kx_test
