// Helpers of the tests that drive a real kxservice over loopback: a free port, a shell command's
// output, files written with their folders, and an installation with the web files and templates.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace kxtest {

// A port of 127.0.0.1 free for `type` (SOCK_STREAM or SOCK_DGRAM) right now.
inline uint16_t free_port(int type = SOCK_STREAM) {
  const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Standard output and error of a shell command; `rc` gets its exit status.
inline std::string sh(const std::string& cmd, int* rc = nullptr) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = p ? ::pclose(p) : -1;
  if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The shipped web files and page templates in their installation folders.
inline void install_web_files(const installation& inst) {
  std::filesystem::copy(std::string(KX_SOURCE_DIR) + "/web/files", inst.dir, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(inst.dir + "/internal/templates");
  std::filesystem::copy(std::string(KX_SOURCE_DIR) + "/web/templates", inst.dir + "/internal/templates");
}

}  // namespace kxtest
