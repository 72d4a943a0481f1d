// The calls of a program as `strace -f -qq -y` wrote them, read in their order, and the gaps they
// show in what a crash at any point leaves: a file renamed or linked into place before its last
// change was flushed, a folder whose entries changed (a file made, renamed in or out, removed; a folder made
// or removed) and was not flushed before the program said its work was done.
#pragma once

#include <string>
#include <vector>

namespace kx_test {

// The calls the reading needs, as strace's options.
inline constexpr const char* kTracedFileCalls =
    "-e trace=%file,fsync,fdatasync,sync_file_range,syncfs,sync,write,pwrite64,writev,ftruncate,fchown,fchmod";

// One traced call: its quoted paths and its descriptors' paths (strace -y), in order.
struct traced_call {
  std::string name, line;
  std::vector<std::string> paths;  // quoted arguments
  std::vector<std::string> fds;    // descriptors shown as n</path>
  bool failed = false;
};

std::vector<traced_call> traced_calls_of(const std::string& trace);

// `p` made absolute below `cwd`, and "." and ".." parts and repeated slashes removed.
std::string trace_absolute(const std::string& p, const std::string& cwd);
std::string trace_tidy(const std::string& p);

// The gaps the calls before `done` (an index) show below the folder `inst`, one per line ("" when
// none). The program's logs (<inst>/logs) and locks (*.lock) are its own, not what it saves.
std::string durability_faults(const std::vector<traced_call>& calls, size_t done, const std::string& inst);

// The index of the first write whose data holds `word` (calls.size() when none).
size_t first_write_of(const std::vector<traced_call>& calls, const std::string& word);

}  // namespace kx_test
