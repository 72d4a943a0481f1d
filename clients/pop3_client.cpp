#include "clients/pop3_client.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/strutil.h"
#include "clients/cram_md5.h"
#include "clients/mail_line.h"
#include "clients/ntlm.h"

namespace {

bool positive(const std::string& status) { return !status.empty() && status[0] == '+'; }

bool parse_u32(std::string_view w, uint32_t& out) {
  if (w.empty() || w.size() > 10) return false;
  uint64_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > UINT32_MAX) return false;
  out = uint32_t(v);
  return true;
}

void parse_list(const std::string& text, std::vector<pop3_message_entry>& entries) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    std::string_view line(text.data() + pos, (lf == std::string::npos ? text.size() : lf) - pos);
    pos = lf == std::string::npos ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t end = line.find(' ', i);
    std::string_view number = line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    std::string_view size;
    if (end != std::string_view::npos) {
      size_t j = end;
      while (j < line.size() && line[j] == ' ') ++j;
      size_t k = line.find(' ', j);
      size = line.substr(j, k == std::string_view::npos ? std::string_view::npos : k - j);
    }
    pop3_message_entry e{};
    if (number.size() > 127 || !parse_u32(number, e.number)) continue;
    if (!parse_u32(size, e.size)) e.size = 0;
    entries.push_back(e);
  }
}

std::string encode(const std::string& bytes) {
  sz_ptr b = base64_encode(bytes.data(), ptrdiff_t(bytes.size()));
  return b ? std::string(b.get()) : std::string();
}

std::string decode_after_plus(const std::string& line, size_t limit) {
  std::string out(limit + 1, '\0');
  size_t n = base64_decode(line.c_str() + 1, out.data(), out.size());
  out.resize(n);
  return out;
}

const char* plain_domain(const char* domain) { return !domain || std::strcmp(domain, ".") == 0 ? "" : domain; }

// Sends a line and reads the status line that answers it.
int exchange(wsObj& s, std::string_view command, std::string& status) {
  int r = mail_send_line(s, command);
  if (r < 0) return r;
  return mail_read_line(s, status);
}

}  // namespace

int pop3_read_response(wsObj* s, MemQ& out) {
  if (!s) return -1;
  std::string line;
  for (;;) {
    int n = mail_read_line(*s, line);
    if (n < 0) return n;
    if (line == ".") return 0;
    size_t skip = !line.empty() && line[0] == '.' ? 1 : 0;
    out.append(line.data() + skip, line.size() - skip);
    out.append("\r\n", 2);
  }
}

int pop3_delete_message(wsObj* s, uint32_t message, bool& ok) {
  ok = false;
  if (!s) return -1;
  std::string status;
  int r = exchange(*s, "DELE " + std::to_string(message), status);
  if (r < 0) return r;
  ok = positive(status);
  return ok ? 0 : r;
}

int pop3_list_messages(wsObj* s, std::vector<pop3_message_entry>& entries, bool& ok) {
  ok = false;
  entries.clear();
  if (!s) return -1;
  std::string status;
  int r = exchange(*s, "LIST", status);
  if (r < 0) return r;
  if (!positive(status)) return r;
  ok = true;
  MemQ answer(4080);
  r = pop3_read_response(s, answer);
  if (r < 0) return r;
  parse_list(answer.to_string(), entries);
  return 0;
}

int pop3_auth_cram_md5(wsObj* s, const char* user, const char* password, const char* domain, bool& ok) {
  ok = false;
  if (!s) return -1;
  std::string line;
  int r = exchange(*s, "AUTH CRAM-MD5", line);
  if (r < 0 || !positive(line)) return r;
  std::string challenge = decode_after_plus(line, line.size());
  std::string answer = cram_md5_answer(user, password, plain_domain(domain), challenge.data(), challenge.size());
  std::string encoded = encode(answer);
  mail_wipe(answer);
  r = exchange(*s, encoded, line);
  if (r < 0) return r;
  ok = positive(line);
  return r;
}

int pop3_auth_ntlm(wsObj* s, const char* user, const char* password, const char* domain, bool& ok) {
  ok = false;
  if (!s) return -1;
  std::string line;
  int r = exchange(*s, "AUTH NTLM", line);
  if (r < 0 || !positive(line)) return r;
  r = exchange(*s, encode(ntlm_negotiate()), line);
  if (r < 0 || !positive(line)) return r;
  std::string challenge = decode_after_plus(line, mail_ntlm_max_token);
  std::string token;
  if (!ntlm_authenticate(challenge, user ? user : "", plain_domain(domain), password ? password : "", token)) {
    // "*" cancels the exchange (RFC 5034); the server's answer is read and dropped.
    return exchange(*s, "*", line);
  }
  std::string encoded = encode(token);
  mail_wipe(token);
  r = exchange(*s, encoded, line);
  if (r < 0) return r;
  ok = positive(line);
  return r;
}
