#include "clients/mail_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

int mail_send_line(wsObj& s, std::string_view text) {
  s.send_queue.append(text);
  s.send_queue.append("\r\n", 2);
  int r = s.Send(-1);
  return r < 0 ? r : 0;
}

int mail_read_line(wsObj& s, std::string& line) {
  int n = s.wait_for_line(true);
  if (n < 0) return n;
  line.resize(size_t(n));
  if (n > 0) s.recv_queue.read(line.data(), uint32_t(n));
  s.recv_queue.discard(2);
  return n;
}

int mail_skip_bytes(wsObj& s, uint64_t n) {
  while (n > 0) {
    if (s.recv_queue.empty()) {
      int r = s.Receive(int(std::min<uint64_t>(n, 1048576)));
      if (r < 0) return r;
      continue;
    }
    uint32_t k = uint32_t(std::min<uint64_t>(n, s.recv_queue.count()));
    s.recv_queue.discard(k);
    n -= k;
  }
  return 0;
}

bool mail_prefix_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

void mail_wipe(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}
