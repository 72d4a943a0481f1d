#include "discoveryengine/engine_wire.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/layer_root.h"

namespace vhd {

void wire_out::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF));
}

void wire_out::i16(int16_t v) {
  const uint16_t u = uint16_t(v);
  bytes.push_back(char(u & 0xFF));
  bytes.push_back(char(u >> 8));
}

void wire_out::str(std::string_view s) {
  u32(uint32_t(s.size()));
  bytes.append(s);
}

uint32_t wire_in::u32() {
  if (!ok || bytes.size() < 4) {
    ok = false;
    return 0;
  }
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(bytes[size_t(i)])) << (8 * i);
  bytes.remove_prefix(4);
  return v;
}

int16_t wire_in::i16() {
  if (!ok || bytes.size() < 2) {
    ok = false;
    return 0;
  }
  const uint16_t v = uint16_t(uint8_t(bytes[0]) | (uint16_t(uint8_t(bytes[1])) << 8));
  bytes.remove_prefix(2);
  return int16_t(v);
}

std::string wire_in::str() {
  const uint32_t n = u32();
  if (!ok || bytes.size() < n) {
    ok = false;
    return {};
  }
  std::string s(bytes.substr(0, n));
  bytes.remove_prefix(n);
  return s;
}

namespace {

bool write_all(int fd, const char* p, size_t n) {
  while (n) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool read_all(int fd, char* p, size_t n) {
  while (n) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

}  // namespace

bool send_frame(int fd, char kind, std::string_view body) {
  const std::string bytes = frame_bytes(kind, body);
  return !bytes.empty() && write_all(fd, bytes.data(), bytes.size());
}

std::string frame_bytes(char kind, std::string_view body) {
  if (body.size() + 1 > max_frame) return {};
  wire_out head;
  head.u32(uint32_t(body.size() + 1));
  head.bytes.push_back(kind);
  head.bytes.append(body);
  return std::move(head.bytes);
}

int take_frame(std::string_view& rest, char& kind, std::string& body, uint32_t limit) {
  if (rest.size() < 4) return 0;
  wire_in in{rest.substr(0, 4)};
  const uint32_t n = in.u32();
  if (n == 0 || n > limit) return -1;
  if (rest.size() - 4 < n) return 0;
  kind = rest[4];
  body.assign(rest.substr(5, n - 1));
  rest.remove_prefix(4 + size_t(n));
  return 1;
}

bool recv_frame(int fd, char& kind, std::string& body) {
  char len[4];
  if (!read_all(fd, len, 4)) return false;
  wire_in in{std::string_view(len, 4)};
  const uint32_t n = in.u32();
  if (n == 0 || n > max_frame) return false;
  body.resize(n);
  if (!read_all(fd, body.data(), n)) return false;
  kind = body[0];
  body.erase(0, 1);
  return true;
}

uint32_t rpc_folder(std::string& out) {
  out = platform::layer_root() + "/rpc";
  if (uint32_t rc = platform::make_private_folder(out)) return rc;
  struct stat st{};
  if (::lstat(out.c_str(), &st) != 0) return platform::win32_from_errno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077)) return platform::ERROR_ACCESS_DENIED;
  return 0;
}

std::string rpc_socket_path(const snmplib::GUID& clsid) {
  return platform::layer_root() + "/rpc/" + snmplib::guid_text(clsid);
}

}  // namespace vhd
