#include "clients/ucp_message.h"

#include "clients/gsm_alphabet.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {

// Code page 437, 0x80-0xFF (0x00-0x7F are the ASCII code points).
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr uint16_t kNotSent = 0x8000;

char32_t cp437_char(uint8_t b) { return b < 0x80 ? b : kCp437High[b - 0x80]; }

std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> t{};
  const std::pair<char, uint8_t> ext[] = {{'^', 0x14}, {'{', 0x28}, {'}', 0x29}, {'\\', 0x2F},
                                          {'[', 0x3C}, {'~', 0x3D}, {']', 0x3E}, {'|', 0x40}};
  for (int b = 0; b < 256; ++b) {
    char32_t u = cp437_char(static_cast<uint8_t>(b));
    uint16_t e = kNotSent;
    for (uint16_t g = 0; g < 128; ++g)
      if (gsm_default_alphabet[g] == u) e = g;
    for (auto& [c, code] : ext)
      if (static_cast<char32_t>(c) == u) e = kNotSent | code;
    t[b] = e;
  }
  t[0x0C] = kNotSent;  // form feed
  t[0x1B] = 0x1B;
  for (int b : {0x91, 0xAD, 0xE2, 0xE4, 0xE8, 0xE9, 0xEA}) t[b] = kNotSent;
  t[0xA7] = 0x5F;
  t[0xC4] = 0x5B;
  t[0xD8] = 0x0B;
  t[0xE5] = 0x0F;
  return t;
}

const std::array<uint16_t, 256>& table() {
  static const std::array<uint16_t, 256> t = make_table();
  return t;
}

// Next code point of UTF-8 text; an invalid sequence is taken byte by byte as Latin-1.
char32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int n = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
  if (c >= 0x80 && n && i + static_cast<size_t>(n) < s.size()) {
    char32_t cp = c & (0x3F >> n);
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = cp << 6 | (d & 0x3F);
    }
    if (ok && !(n == 2 && cp < 0x800) && !(n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0xD800 && cp < 0xE000)) {
      i += static_cast<size_t>(n) + 1;
      return cp;
    }
  }
  ++i;
  return c;
}

void hex2(std::string& out, unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  out += b;
}

std::string keep(std::string_view s, bool letters, size_t max) {
  std::string out;
  for (char c : s) {
    if (out.size() >= max) break;
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && (std::isdigit(u) || (letters && std::isalpha(u)))) out += c;
  }
  return out;
}

const char* error_text(int op, long code) {
  struct row {
    int code;
    const char* text;
    const char* ops;  // operations that know the code
  };
  static const row rows[] = {
      {1, "checksum error", "01 30 51"},
      {2, "syntax error", "01 30 51"},
      {3, "operation not supported by system", "01 30 51"},
      {4, "operation not allowed", "01 30 51"},
      {5, "call barring active", "01 30 51"},
      {6, "address code recipient invalid", "01 30 51"},
      {7, "authentication failure", "01 30 51"},
      {8, "legitimisation code for all calls, failure", "01 30 51"},
      {14, "urgent message not allowed", "51"},
      {15, "legitimisation code for urgent message, failure", "51"},
      {16, "reverse charging not allowed", "51"},
      {17, "legitimisation code for reverse charging, failure", "51"},
      {19, "new AC not valid", "51"},
      {21, "standard text not valid", "51"},
      {22, "time period not valid", "30 51"},
      {23, "message type not supported by system", "01 30 51"},
      {24, "message too long", "01 30 51"},
      {25, "requested standard text not valid", "51"},
      {26, "message type not valid for pager type", "01 30 51"},
      {30, "subscriber hang up", "51"},
      {37, "delivery in progress", "51"},
      {38, "message forwarded", "51"},
  };
  char name[3];
  std::snprintf(name, sizeof name, "%02d", op);
  for (const row& r : rows)
    if (r.code == code && std::string_view(r.ops).find(name) != std::string_view::npos) return r.text;
  return "unknown error";
}

}  // namespace

int ucp_cp437_byte(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int b = 0; b < 128; ++b)
    if (kCp437High[b] == cp) return 0x80 + b;
  return -1;
}

uint16_t ucp_gsm_entry(uint8_t cp437) { return table()[cp437]; }

void ucp_encode_text(MemQ& q, std::string_view text, uint32_t& checksum, uint32_t budget) {
  std::string out;
  uint32_t used = 0;
  for (size_t i = 0; i < text.size();) {
    int b = ucp_cp437_byte(next_code_point(text, i));
    if (b < 0) continue;
    uint16_t e = table()[static_cast<size_t>(b)];
    if (e == kNotSent) continue;
    uint32_t need = (e & kNotSent) ? 2 : 1;
    if (used + need > budget) continue;
    used += need;
    if (e & kNotSent) hex2(out, 0x1B);
    hex2(out, e & 0x7F);
  }
  for (unsigned char c : out) checksum += c;
  q.append(out);
}

int ucp_operation(std::string_view op) {
  if (op == "1" || op == "01") return 1;
  if (op.size() == 2 && ::strncasecmp(op.data(), "51", 2) == 0) return 51;
  return 30;
}

ucp_frame ucp_build(int operation, bool numeric, std::string_view recipient, std::string_view originator,
                    std::string_view password, std::string_view message) {
  auto message_field = [&](bool hex_form) {
    std::string text = numeric ? keep(message, false, 160) : std::string(message);
    if (!hex_form) return text;
    MemQ q;
    uint32_t unused = 0;
    ucp_encode_text(q, text, unused, 160);
    return q.read_string();
  };
  char op[3];
  std::snprintf(op, sizeof op, "%02d", operation);
  ucp_frame f;
  std::string head = std::string("01/00000/O/") + op + "/" + keep(recipient, false, 16) + "/" +
                     keep(originator, false, 16) + "/";
  std::string ac = keep(password, true, 63);
  std::string tail = "/";
  const char* mt = numeric ? "2" : "3";
  if (operation == 1) {
    tail += std::string(mt) + "/" + message_field(!numeric) + "/";
  } else if (operation == 51) {
    tail += std::string(15, '/') + mt + "//" + message_field(!numeric) + "/" + std::string(12, '/');
  } else {
    tail += std::string(6, '/') + message_field(true) + "/";
  }
  f.body = head + ac + tail;
  f.ac_offset = head.size();
  f.ac_length = ac.size();
  char len[6];
  std::snprintf(len, sizeof len, "%05u", static_cast<unsigned>(f.body.size() + 2));
  f.body.replace(3, 5, len);
  unsigned sum = 0;
  for (unsigned char c : f.body) sum += c;
  hex2(f.body, sum % 256);
  return f;
}

const char* ucp_parse_response(int operation, std::string_view text, bool& accepted) {
  accepted = false;
  size_t at = 0;
  auto field = [&](std::string_view& out) -> const char* {
    if (at >= text.size()) return "invalid params";
    size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) return "invalid formatting";
    out = text.substr(at, slash - at);
    at = slash + 1;
    return nullptr;
  };
  std::string_view trn, len, kind, ot, ack;
  for (std::string_view* f : {&trn, &len, &kind, &ot, &ack})
    if (const char* e = field(*f)) return e;
  auto number = [](std::string_view s, long& v) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
    v = std::strtol(std::string(s).c_str(), nullptr, 10);
    return true;
  };
  long n = 0;
  if (!number(trn, n) || n != 1) return "invalid transaction no";
  if (!number(len, n) || static_cast<size_t>(n) != text.size()) return "invalid packet length";
  if (kind != "R") return "invalid response kind";
  char op[3];
  std::snprintf(op, sizeof op, "%02d", operation);
  if (ot != op) return "invalid operation kind";
  if (ack == "A") {
    accepted = true;
    return nullptr;
  }
  if (ack == "N") {
    std::string_view code;
    if (const char* e = field(code)) return e;
    long c = -1;
    return error_text(operation, number(code, c) ? c : -1);
  }
  return "invalid formatting";
}

const char* ucp_transaction(sioObj& modem, std::string_view operation, bool numeric, std::string_view recipient,
                            std::string_view originator, std::string_view password, std::string_view message,
                            bool& accepted) {
  accepted = false;
  int op = ucp_operation(operation);
  ucp_frame f = ucp_build(op, numeric, recipient, originator, password, message);
  modem.queue_send("\x02" + f.body.substr(0, f.ac_offset));
  modem.queue_secret(std::string_view(f.body).substr(f.ac_offset, f.ac_length));
  modem.queue_send(f.body.substr(f.ac_offset + f.ac_length) + "\x03");
  modem.clear_input();
  if (modem.write() < 0) return "communications failure";
  if (sio_wait_for_strings(modem, 30000, {"\x03"}) != 0) return "communications failure / timeout";
  std::string text;
  {
    std::lock_guard<std::mutex> l(modem.port_mutex());
    MemQ& q = modem.receive_queue();
    int64_t etx = q.find("\x03", 1);
    if (etx < 0) return "internal error";
    int64_t stx = q.find("\x02", 1);
    if (stx < 0 || stx > etx) return "missed start of transmission";
    q.discard(static_cast<uint32_t>(stx + 1));
    std::string all = q.to_string();
    text = all.substr(0, static_cast<size_t>(etx - stx - 1));
  }
  const char* result = ucp_parse_response(op, text, accepted);
  if (accepted) modem.clear_input();
  return result;
}
