#include "harness/call_trace.h"

#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace kx_test {

namespace {

std::string unquote(const std::string& s, size_t& at) {
  std::string out;
  for (++at; at < s.size() && s[at] != '"'; ++at) {
    if (s[at] == '\\' && at + 1 < s.size()) ++at;
    out += s[at];
  }
  return out;
}

std::string folder_of(const std::string& p) { return p.substr(0, p.rfind('/')); }

}  // namespace

std::vector<traced_call> traced_calls_of(const std::string& trace) {
  std::vector<traced_call> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(' ', line.find(' '));
    const size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos) continue;
    traced_call c;
    c.name = line.substr(start, paren - start);
    if (c.name.find_first_of(" <+-") != std::string::npos) continue;  // a signal, an exit or a resumed line
    c.line = line;
    // strace pads short calls: "call(args)    = result".
    const size_t equals = line.rfind(" = ");
    const size_t result = equals == std::string::npos ? std::string::npos : line.rfind(')', equals);
    c.failed = equals == std::string::npos || line.compare(equals + 3, 1, "-") == 0;
    // Only the arguments; a write's data may hold anything.
    const size_t end = c.name.starts_with("write") || c.name.starts_with("pwrite") ? line.find(',', paren) : result;
    for (size_t at = paren + 1; at < end && at < line.size(); ++at) {
      if (line[at] == '"') {
        c.paths.push_back(unquote(line, at));
      } else if (line[at] == '<' && at > 0 && std::isdigit(static_cast<unsigned char>(line[at - 1]))) {
        const size_t close = line.find('>', at);
        c.fds.push_back(line.substr(at + 1, close - at - 1));
        at = close;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::string trace_absolute(const std::string& p, const std::string& cwd) { return p.starts_with("/") ? p : cwd + "/" + p; }

// Removes "." and ".." parts and repeated slashes.
std::string trace_tidy(const std::string& p) {
  std::vector<std::string> parts;
  std::istringstream in(p);
  for (std::string part; std::getline(in, part, '/');) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The faults a traced restore into `inst` shows, one per line ("" when none): a file renamed into
// place before its last change was flushed, a folder whose change was not flushed before `done`
// (the index of the call that said so). The logs and the locks are the program's own, not the
// installation's records.
std::string durability_faults(const std::vector<traced_call>& calls, size_t done, const std::string& inst) {
  std::string faults;
  std::set<std::string> unflushed_files;                // written or changed since their last flush
  std::map<std::string, std::string> unflushed_folders;  // folder -> the call that changed it
  auto ours = [&](const std::string& p) {
    return p.starts_with(inst + "/") && !p.starts_with(inst + "/logs") && !p.ends_with(".lock");
  };
  auto changed_folder = [&](const std::string& path, const traced_call& c) {
    const std::string folder = folder_of(path);
    if (ours(path) || folder == inst) unflushed_folders.emplace(folder, c.line);
  };
  for (size_t i = 0; i < calls.size() && i < done; ++i) {
    const traced_call& c = calls[i];
    if (c.failed) continue;
    std::vector<std::string> paths;
    for (const std::string& p : c.paths) paths.push_back(trace_tidy(trace_absolute(p, inst)));
    const std::string fd = c.fds.empty() ? "" : trace_tidy(c.fds.front());
    if (c.name == "syncfs" || c.name == "sync") {
      // Every file and folder of the file system (the tests keep to one) reaches the disk.
      unflushed_files.clear();
      unflushed_folders.clear();
    } else if (c.name == "fsync" || c.name == "fdatasync") {
      unflushed_files.erase(fd);
      unflushed_folders.erase(fd);
    } else if (c.name.starts_with("write") || c.name == "pwrite64" || c.name == "ftruncate" || c.name == "fchown" ||
               c.name == "fchmod") {
      if (ours(fd)) unflushed_files.insert(fd);
    } else if ((c.name == "openat" || c.name == "open" || c.name == "creat") && !paths.empty()) {
      const bool creates = c.line.find("O_CREAT") != std::string::npos || c.name == "creat";
      if (creates && ours(paths.back())) {
        unflushed_files.insert(paths.back());
        changed_folder(paths.back(), c);
      }
    } else if (c.name == "utimensat" || c.name == "fchownat" || c.name == "chown" || c.name == "lchown" ||
               c.name == "chmod" || c.name == "fchmodat") {
      const std::string target = !paths.empty() && !paths.back().empty() ? paths.back() : fd;
      if (ours(target)) unflushed_files.insert(target);
    } else if (c.name.starts_with("rename") && paths.size() == 2) {
      const std::string &from = paths[0], &to = paths[1];
      if (unflushed_files.count(from) && ours(to))
        faults += "renamed into place before it was flushed: " + c.line + "\n";
      unflushed_files.erase(from);
      changed_folder(from, c);
      changed_folder(to, c);
    } else if ((c.name == "link" || c.name == "linkat") && paths.size() == 2) {
      // A second name for a file: the file is seen under it as it is on the disk.
      const std::string &from = paths[0], &to = paths[1];
      if (unflushed_files.count(from) && ours(to))
        faults += "linked into place before it was flushed: " + c.line + "\n";
      changed_folder(to, c);
    } else if ((c.name == "unlink" || c.name == "unlinkat" || c.name == "rmdir" || c.name == "mkdir" ||
                c.name == "mkdirat") &&
               !paths.empty()) {
      unflushed_files.erase(paths.back());
      if (c.name == "rmdir") unflushed_folders.erase(paths.back());  // gone: only its parent's entry counts
      changed_folder(paths.back(), c);
    }
  }
  for (const auto& [folder, why] : unflushed_folders)
    if (folder != inst + "/logs")
      faults += "folder not flushed before the work was said done: " + folder + " (after " + why + ")\n";
  return faults;
}

size_t first_write_of(const std::vector<traced_call>& calls, const std::string& word) {
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name.starts_with("write") && calls[i].line.find(word) != std::string::npos) return i;
  return calls.size();
}

}  // namespace kx_test
