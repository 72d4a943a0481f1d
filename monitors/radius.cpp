#include "monitors/radius.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "base/digest.h"
#include "base/qpc_stopwatch.h"
#include "base/secret.h"
#include "config/credential_logon.h"
#include "monitors/probe_support.h"

namespace {

constexpr uint64_t kDigestUse = 0x02;
constexpr uint8_t kAccessRequest = 1;

std::atomic<uint8_t> next_identifier{0};

// MD5 of a and b; the context (which saw the secret) is wiped afterwards.
void md5_of(std::string_view a, const void* b, size_t bn, const void* c, size_t cn, uint8_t out[16]) {
  MD5 m;
  m.update(a.data(), a.size());
  if (bn) m.update(b, bn);
  if (cn) m.update(c, cn);
  m.finalize();
  std::memcpy(out, m.digest().data(), 16);
  secret_fill_ff(&m, sizeof m);
}

// HMAC-MD5 (RFC 2104) with a key of any length.
void hmac_md5(std::string_view key, const void* data, size_t n, uint8_t out[16]) {
  uint8_t k[64] = {};
  if (key.size() > 64) md5_of(key, nullptr, 0, nullptr, 0, k);
  else std::memcpy(k, key.data(), key.size());
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
  uint8_t inner[16];
  md5_of(std::string_view(reinterpret_cast<char*>(pad), 64), data, n, nullptr, 0, inner);
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
  md5_of(std::string_view(reinterpret_cast<char*>(pad), 64), inner, 16, nullptr, 0, out);
  secret_fill_ff(k, sizeof k);
  secret_fill_ff(pad, sizeof pad);
  secret_fill_ff(inner, sizeof inner);
}

void put_attribute(std::string& p, uint8_t type, const void* value, size_t n) {
  p.push_back(char(type));
  p.push_back(char(n + 2));
  p.append(static_cast<const char*>(value), n);
}

void put_u32_attribute(std::string& p, uint8_t type, uint32_t value_be) { put_attribute(p, type, &value_be, 4); }

// The local address of the socket, in network order (0 when unknown).
uint32_t local_address(int s) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  return ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? a.sin_addr.s_addr : 0;
}

}  // namespace

uint8_t radius_next_identifier() { return uint8_t(next_identifier.fetch_add(1) + 1); }

int radius_hide_password(std::string_view secret, std::string_view password, const uint8_t authenticator[16],
                         uint8_t out[128]) {
  size_t n = password.size() > 128 ? 128 : password.size();
  int blocks = n == 0 ? 1 : int((n + 15) / 16);
  std::memset(out, 0, 128);
  std::memcpy(out, password.data(), n);
  uint8_t b[16];
  const uint8_t* chain = authenticator;
  for (int i = 0; i < blocks; ++i) {
    md5_of(secret, chain, 16, nullptr, 0, b);
    for (int j = 0; j < 16; ++j) out[i * 16 + j] ^= b[j];
    chain = out + i * 16;
  }
  secret_fill_ff(b, sizeof b);
  return blocks;
}

std::string radius_access_request(uint8_t identifier, const uint8_t authenticator[16], std::string_view user,
                                  std::string_view password, std::string_view secret, uint32_t nas_ip) {
  std::string p;
  p.push_back(char(kAccessRequest));
  p.push_back(char(identifier));
  p.append(2, '\0');  // length, set below
  p.append(reinterpret_cast<const char*>(authenticator), 16);

  std::string name(user.substr(0, 128));
  if (name.size() < 3) name.resize(3, '\0');
  put_attribute(p, 1, name.data(), name.size());
  secret_fill_ff(name.data(), name.size());
  put_u32_attribute(p, 4, nas_ip);
  uint8_t hidden[128];
  int blocks = radius_hide_password(secret, password, authenticator, hidden);
  put_attribute(p, 2, hidden, size_t(blocks) * 16);
  put_u32_attribute(p, 5, htonl(1));
  put_u32_attribute(p, 6, htonl(8));  // Authenticate-Only
  // Message-Authenticator (RFC 3579): HMAC-MD5 of the whole packet with this value zeroed.
  size_t ma = p.size() + 2;
  uint8_t zero[16] = {};
  put_attribute(p, 80, zero, 16);
  uint16_t len_be = htons(uint16_t(p.size()));
  std::memcpy(p.data() + 2, &len_be, 2);
  uint8_t mac[16];
  hmac_md5(secret, p.data(), p.size(), mac);
  std::memcpy(p.data() + ma, mac, 16);
  return p;
}

int radius_check_answer(const std::string& d, uint8_t identifier, const uint8_t authenticator[16],
                        std::string_view secret, int& code) {
  code = 0;
  if (d.size() < 20 || uint8_t(d[1]) != identifier) return -1;
  size_t len = size_t(uint8_t(d[2])) << 8 | uint8_t(d[3]);
  if (len < 20 || len > d.size()) return -1;  // octets past the length are padding (RFC 2865 3)
  code = uint8_t(d[0]);
  // MD5(code + id + length + request authenticator + attributes + secret)
  std::string head = d.substr(0, 4);
  head.append(reinterpret_cast<const char*>(authenticator), 16);
  head.append(d, 20, len - 20);
  uint8_t want[16];
  md5_of(head, secret.data(), secret.size(), nullptr, 0, want);
  return std::memcmp(want, d.data() + 4, 16) == 0 ? 1 : 0;
}

xml_ptr mon_radius_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  std::string host;
  uint16_t port = 0;
  if (!mon_read_target(settings, host, port, result)) return nullptr;

  credential_logon logon(uint64_t(mon_param_int64(settings.get(), "nv/cred/monitoring")));
  secret_text user, password, secret;
  int32_t code = 0;
  if (logon.id() == 0) code = 148;  // the probe cannot ask without a credential
  else if (!logon.load(code)) {
    if (code == 0) code = 147;
  } else if (!logon.loaded()) code = 147;
  else if ((logon.kinds() & kDigestUse) == 0) code = 153;
  else if (!logon.has_secret(0)) code = 148;
  else if (!logon.has_secret(1)) code = 149;
  else if (!logon.has_secret(2)) code = 150;
  else logon.get_secrets(code, kDigestUse, &user, &password, &secret);
  logon.reset();
  if (code != 0) {
    mon_result_fail(result, code);
    return nullptr;
  }

  qpc_stopwatch watch;
  auto s = mon_udp_open(host, port, mon_deadline(maxtest), result);
  if (!s) return nullptr;
  uint8_t authenticator[16];
  if (::getrandom(authenticator, sizeof authenticator, 0) != sizeof authenticator) {
    mon_result_fail(result, MON_CLIENT_ERROR);
    return nullptr;
  }
  uint8_t id = radius_next_identifier();
  std::string request = radius_access_request(id, authenticator, user.view(), password.view(), secret.view(),
                                              local_address(s->socket()));
  user.clear();
  password.clear();
  std::string reply;
  int verified = 0;
  bool answered = mon_udp_exchange(*s, request.data(), uint32_t(request.size()), reply, result,
                                   [&](const std::string& d) {
                                     int answer_code = 0;
                                     verified = radius_check_answer(d, id, authenticator, secret.view(), answer_code);
                                     return verified >= 0;
                                   });
  uint64_t elapsed = watch.elapsed_ms();
  secret.clear();
  if (!answered) return nullptr;
  if (verified == 1) mon_result_pass(result, elapsed);
  else mon_result_fail(result, MON_BAD_PROTOCOL);
  return nullptr;
}
