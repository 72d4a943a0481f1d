// Helpers of the SNMP library tests: hex texts to bytes and back, Debian's python as a reference, one
// UDP exchange on loopback, and the SNMPv3 discovery steps the control object drives (probe, time
// synchronisation, the request itself).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/daemon_fixture.h"
#include "snmplib/buffer.h"
#include "snmplib/request.h"

namespace snmp_test {

// "30 20 02" (spaces optional) -> bytes.
inline std::vector<uint8_t> bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Bytes -> "30 20 02" (upper case, single spaces).
inline std::string hex(const uint8_t* p, int32_t n) {
  std::string s;
  char b[4];
  for (int32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}
inline std::string hex(const snmplib::CBuffer& b) { return hex(b.GetData(), b.GetLength()); }
inline std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), int32_t(v.size())); }

inline bool have_python_module(const std::string& module) {
  int status = -1;
  kx_test::run_capture({"/usr/bin/python3", "-c", "import " + module}, &status);
  return status == 0;
}

inline std::string python(const std::string& script) {
  return kx_test::run_capture({"/usr/bin/python3", "-c", script});
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A UDP socket on 127.0.0.1 that sends one datagram and waits for one answer.
class udp_peer {
 public:
  udp_peer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0) bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~udp_peer() {
    if (fd_ >= 0) close(fd_);
  }
  udp_peer(const udp_peer&) = delete;
  udp_peer& operator=(const udp_peer&) = delete;

  // The reply datagram, or nothing after timeout_ms.
  std::vector<uint8_t> exchange(uint16_t port, const uint8_t* p, int32_t n, int timeout_ms = 2000) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (sendto(fd_, p, size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != n) return {};
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) != 1) return {};
    std::vector<uint8_t> reply(65535);
    ssize_t got = recv(fd_, reply.data(), reply.size(), 0);
    reply.resize(got > 0 ? size_t(got) : 0);
    return reply;
  }

 private:
  int fd_ = -1;
};

// Builds and sends the request, stores the answer in its Message and parses it (v1/v2c or v3).
// False when nothing could be built, nothing came back, or the parse failed.
inline bool send_and_parse(udp_peer& peer, uint16_t port, snmplib::CRequest* r,
                           std::vector<std::vector<uint8_t>>* sent = nullptr) {
  if (!r->RefreshMessage()) return false;
  if (sent) sent->emplace_back(r->Message->GetData(), r->Message->GetData() + r->Message->GetLength());
  auto reply = peer.exchange(port, r->Message->GetData(), r->Message->GetLength());
  if (reply.empty()) return false;
  r->Message = std::make_unique<snmplib::CBuffer>(reply.data(), int32_t(reply.size()));
  return r->Version.GetInteger() == 3 ? r->ParseReplyV3() : r->ParseReply();
}

struct v3_outcome {
  snmplib::ref_ptr<snmplib::CRequest> last;  // the last request sent, with its parsed answer
  bool parsed = false;                       // whether every answer so far parsed
  std::vector<uint8_t> states;               // the session's state after each answer
};

// The control object's SNMPv3 steps: while the session is not discovered, a copy of the request goes out
// as a GetRequest without bindings (probe, then with authentication the time synchronisation); then the
// request itself. Every message sent is recorded.
inline v3_outcome run_v3(udp_peer& peer, uint16_t port, const snmplib::CRequest& request,
                         std::vector<std::vector<uint8_t>>* sent = nullptr) {
  using namespace snmplib;
  CSession& s = *request.Session;
  int32_t id = request.RequestID;
  v3_outcome out;
  for (int step = 0; step < 2 && s.SessionState != StateDiscoveryComplete; ++step) {
    out.last = ref_ptr<CRequest>::adopt(new CRequest(request));
    out.last->Pdu.ClearVarBinds();
    out.last->Pdu.tag = PDU_GET;
    out.last->RequestID = ++id;
    out.parsed = send_and_parse(peer, port, out.last.get(), sent);
    out.states.push_back(s.SessionState);
    if (!out.parsed || s.SessionState == StateDiscoveryFailed) return out;
  }
  if (s.SessionState != StateDiscoveryComplete) return out;
  out.last = ref_ptr<CRequest>::adopt(new CRequest(request));
  out.last->RequestID = ++id;
  out.parsed = send_and_parse(peer, port, out.last.get(), sent);
  out.states.push_back(s.SessionState);
  return out;
}

// A request to 127.0.0.1 of the query type with a null binding for each OID.
inline snmplib::ref_ptr<snmplib::CRequest> new_request(int32_t query, const std::vector<std::string>& oids) {
  auto r = snmplib::ref_ptr<snmplib::CRequest>::adopt(new snmplib::CRequest);
  r->IPAddress = "127.0.0.1";
  r->QueryType = query;
  for (const auto& o : oids) r->Pdu.AddNullVarBind(o);
  return r;
}

}  // namespace snmp_test
