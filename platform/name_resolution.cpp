/*
 * Runs an external name query as a child process and gathers the IPv4 addresses from its output;
 * separately, it asks the resolver for the name of an address. The query checks the name first,
 * builds the command, waits within the limit, then parses what the child wrote to an in-memory
 * file. Success is judged by the addresses found, not by the exit code.
 */
#include "platform/name_resolution.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/smb_share.h"

namespace platform {

namespace {

// nmblookup prints one line per answering address: "<dotted address> <name><00>". Anything else
// (its "querying ..." line, failures) is passed over.
void parse_answers(const std::string& out, std::vector<uint32_t>& addrs) {
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || line.find("<00>", blank) == std::string::npos) continue;
    in_addr a{};
    if (::inet_pton(AF_INET, line.substr(0, blank).c_str(), &a) != 1) continue;
    bool seen = false;
    for (uint32_t known : addrs) seen = seen || known == a.s_addr;
    if (!seen) addrs.push_back(a.s_addr);
  }
}

}  // namespace

bool netbios_name_ok(std::string_view name) {
  // A '-' in front could be read as an option by nmblookup.
  if (name.empty() || name.size() > 15 || name.front() == '-') return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7f || std::string_view("\\/:*?\"<>|#.").find(char(c)) != std::string_view::npos)
      return false;
  return true;
}

uint32_t netbios_name_query(std::string_view name, std::vector<uint32_t>& addrs_be, uint32_t limit_ms) {
  addrs_be.clear();
  if (!netbios_name_ok(name)) return WSAHOST_NOT_FOUND;
  // A memory file, unlike a pipe, does not fill up and block the child while this thread waits for
  // its exit.
  const int out = ::memfd_create("kx-nmblookup", MFD_CLOEXEC);
  if (out < 0) return win32_from_errno(errno);
  spawn_request req;
  req.command_line = "nmblookup --debuglevel=0";
  if (const std::string conf = smb_client_config(); !conf.empty())
    req.command_line += " " + quote_command_argument("--configfile=" + conf);
  // The workstation entry, as a host name lookup asks for it.
  req.command_line += " " + quote_command_argument(std::string(name) + "#00");
  req.inherit_environment = false;
  req.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "HOME=/"};
  req.stdout_fd = out;
  child_process child;
  if (const uint32_t rc = spawn_process(req, child)) {
    ::close(out);
    return rc;
  }
  uint32_t exit_code = 0;
  if (!wait_within(child, limit_ms, exit_code)) {
    ::close(out);
    return WSATRY_AGAIN;
  }
  parse_answers(read_from_start(out), addrs_be);
  ::close(out);
  return addrs_be.empty() ? uint32_t(WSAHOST_NOT_FOUND) : 0u;
}

std::string ipv4_reverse_name(std::string_view dotted) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, std::string(dotted).c_str(), &a.sin_addr) != 1) return {};
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes a missing name an error; without it the numeric address would come back as
  // the name.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return {};
  return host;
}

}  // namespace platform
