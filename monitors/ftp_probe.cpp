#include "monitors/ftp_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <span>

#include "base/digest.h"
#include "base/logger.h"
#include "base/qpc_stopwatch.h"
#include "base/secret.h"
#include "config/credential_logon.h"
#include "monitors/probe_support.h"

namespace {

constexpr int32_t kAccessRights = 107;
constexpr int32_t kNoDownload = 120;
constexpr int32_t kFileNotFound = 121;
constexpr int32_t kNotSentInTime = 122;
constexpr int32_t kFileChanged = 123;
constexpr int32_t kCannotHost = 129;
constexpr int32_t kNoCredentialRecord = 147;
constexpr int32_t kNotClearText = 158;

constexpr uint64_t kClearTextUse = 0x40;
constexpr int kReceiveMax = 1048576;
constexpr uint64_t kTransferLimit = 33554432;  // 32 MiB

constexpr int32_t kMetricBytes = 8;
constexpr int32_t kMetricCrc = 7;

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A command text that held a secret: wiped before it is freed.
struct wiped_text {
  std::string text;
  ~wiped_text() { secret_fill_ff(text.data(), text.size()); }
};

// One transfer's control connection and the settings it needs.
struct ftp_session {
  ftp_session(monitor_result_buffer& r, const xml_obj* settings)
      : result(r), logon(uint64_t(mon_param_int64(settings, "nv/cred/monitoring"))) {}

  monitor_result_buffer& result;
  qpc_stopwatch watch;
  uint32_t deadline = 0;
  std::string path;
  std::unique_ptr<wsTcp> control;
  credential_logon logon;  // reset when the session goes

  // Reads one reply; a failed read writes 104 (gave up), 105 (closed) or 114 (a reply past the
  // readers' limits), or 104 for all when closed_is_timeout.
  bool reply(int& code, MemQ* transcript = nullptr, bool closed_is_timeout = false) {
    int rc = ws_read_reply_code(*control, code, transcript);
    if (rc >= 0) return true;
    if (closed_is_timeout) mon_result_fail(result, MON_TIMED_OUT);
    else mon_result_fail_io(result, rc, *control);
    return false;
  }

  bool send(std::string_view text) { return mon_send_all(*control, text, result); }

  // Sends a command and reads its reply.
  bool command(std::string_view text, int& code, MemQ* transcript = nullptr, bool closed_is_timeout = false) {
    if (!send(text)) {
      if (closed_is_timeout) mon_result_fail(result, MON_TIMED_OUT);
      return false;
    }
    return reply(code, transcript, closed_is_timeout);
  }

  // A goodbye whose answer does not change the verdict.
  void quit() {
    control->send_queue.append(std::string_view("QUIT\r\n"));
    if (control->Send(-1) < 0) return;
    int ignored = 0;
    ws_read_reply_code(*control, ignored);
  }
};

bool fail(monitor_result_buffer& result, int32_t code) {
  mon_result_fail(result, code);
  return false;
}

// The user name and password of the login: the stored credential's (released for clear text) or the
// anonymous ones.
bool login_account(ftp_session& s, secret_text& user, secret_text& password) {
  if (s.logon.id() == 0) {
    user = secret_text(std::string_view("anonymous"));
    password = secret_text(std::string_view(ftp_anonymous_password));
    return true;
  }
  int32_t code = 0;
  if (!s.logon.load(code)) return fail(s.result, code ? code : kNoCredentialRecord);
  if (!s.logon.loaded()) return fail(s.result, kNoCredentialRecord);
  if ((s.logon.kinds() & kClearTextUse) == 0) return fail(s.result, kNotClearText);
  if (!s.logon.get_secrets(code, kClearTextUse, &user, &password, nullptr)) return fail(s.result, code);
  s.logon.reset();
  // A line break would add commands carried out under the stored account.
  if (has_line_break(user.view()) || has_line_break(password.view())) return fail(s.result, MON_BAD_LOGIN);
  return true;
}

// Steps shared by both modes: connect, greeting, login, binary type.
bool ftp_open(xml_ptr& settings, int32_t maxtest, ftp_session& s) {
  s.result.clear();
  const char* addr = mon_param_text(settings.get(), "nv/addr");
  const char* port_text = mon_param_text(settings.get(), "nv/port");
  const char* url = mon_param_text(settings.get(), "nv/url");
  if (!addr || !port_text || !url || has_line_break(url)) return fail(s.result, MON_MISSING_SETTING);
  s.path = url;

  s.deadline = mon_deadline(maxtest);
  s.watch.restart();
  s.control = mon_tcp_connect(addr, uint16_t(mon_read_decimal32(port_text)), s.deadline, s.result);
  if (!s.control) return false;
  int code = 0;
  if (!s.reply(code)) return false;
  if (code >= 300) return fail(s.result, MON_REFUSED);

  secret_text user, password;
  if (!login_account(s, user, password)) return false;
  {
    wiped_text line{"USER " + std::string(user.view()) + "\r\n"};
    user.clear();
    if (!s.command(line.text, code)) return false;
    if (code >= 400) return fail(s.result, MON_BAD_LOGIN);
  }
  {
    // Sent even when USER logged in already: a server that then refuses PASS is not working.
    wiped_text line{"PASS " + std::string(password.view()) + "\r\n"};
    password.clear();
    if (!s.command(line.text, code)) return false;
    if (code >= 300) return fail(s.result, MON_BAD_LOGIN);
  }
  if (!s.command("TYPE I\r\n", code)) return false;
  if (code >= 300) return fail(s.result, kAccessRights);
  return true;
}

// Receives the file until the server closes the data connection, then says goodbye and writes the
// five entries. elapsed_on_fail: the failures 114 and 104 carry {2, elapsed} too.
void ftp_receive(ftp_session& s, std::unique_ptr<wsTcp>& data, bool elapsed_on_fail) {
  qpc_stopwatch transfer;
  uint32_t crc = 0;
  crc32_begin(crc, 0xFFFFFFFF);
  uint64_t bytes = 0;
  auto failed = [&](int32_t code) {
    mon_result_fail(s.result, code);
    if (elapsed_on_fail) s.result.append(MON_METRIC_ELAPSED, double(s.watch.elapsed_ms()));
  };
  for (;;) {
    int n = data->Receive(kReceiveMax);
    if (n == -1) break;  // the server closed: the file is complete
    if (n < 0) {
      data.reset();
      s.quit();
      return failed(MON_TIMED_OUT);
    }
    data->recv_queue.for_each_piece([&](std::span<const char> piece) {
      crc = crc32_compute(piece.data(), piece.size(), crc);
      bytes += piece.size();
    });
    data->recv_queue.discard(data->recv_queue.count());
    if (bytes > kTransferLimit) return failed(MON_TOO_MUCH_DATA);
  }
  uint64_t elapsed = s.watch.elapsed_ms();
  uint64_t transfer_ms = transfer.elapsed_ms();
  double seconds = transfer_ms == 0 ? 0.001 : double(transfer_ms) / 1000.0;
  data.reset();
  s.quit();
  s.result.clear();
  s.result.append(MON_METRIC_PASS, 1.0);
  s.result.append(MON_METRIC_ELAPSED, double(elapsed));
  s.result.append(MON_METRIC_RATE, double(bytes) / seconds / 1024.0);
  s.result.append(kMetricBytes, double(bytes));
  s.result.append(kMetricCrc, double(crc));
}

bool passive_mode(const xml_obj* settings) {
  const char* p = mon_param_text(settings, "nv/passiveftp");
  return !p || strcasecmp(p, "true") == 0;
}

void run_transfer(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  if (passive_mode(settings.get())) mon_ftpux_transfer_passive(settings, maxtest, result);
  else mon_ftpux_transfer_active(settings, maxtest, result);
}

uint32_t crc_pattern(double value) { return uint32_t(int64_t(value)); }

}  // namespace

bool ftp_parse_pasv(const std::string& reply, uint32_t (&numbers)[6], uint16_t& port) {
  size_t at = reply.find('(');
  if (at == std::string::npos) return false;
  ++at;
  for (int i = 0; i < 6; ++i) {
    size_t end = reply.find_first_of(",)", at);
    if (end == std::string::npos || end - at > 63) return false;
    if (reply[end] != (i < 5 ? ',' : ')')) return false;
    std::string token = reply.substr(at, end - at);
    size_t first = token.find_first_not_of(' '), last = token.find_last_not_of(' ');
    if (first == std::string::npos) return false;
    token = token.substr(first, last - first + 1);
    if (token.find_first_not_of("0123456789") != std::string::npos) return false;
    uint32_t v = 0;
    for (char c : token) v = (v * 10 + uint32_t(c - '0')) & 0xFFFFFF;  // bounded; only the low byte counts
    numbers[i] = v & 0xFF;
    at = end + 1;
  }
  port = uint16_t(numbers[4] << 8 | numbers[5]);
  return true;
}

void mon_ftpux_transfer_passive(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  ftp_session s(result, settings.get());
  if (!ftp_open(settings, maxtest, s)) return;
  int code = 0;
  MemQ transcript(512);
  if (!s.command("PASV\r\n", code, &transcript)) return;
  if (code >= 400) return mon_result_fail(result, kNoDownload);
  uint32_t numbers[6];
  uint16_t port = 0;
  if (!ftp_parse_pasv(transcript.to_string(), numbers, port)) return mon_result_fail(result, MON_BAD_PROTOCOL);

  if (!s.send("RETR " + s.path + "\r\n")) return;
  // The server's own address, whatever the reply names.
  char peer[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &s.control->peer().sin_addr, peer, sizeof peer);
  wsTcpClientFactory f;
  f.host = peer;
  f.port = port;
  std::unique_ptr<wsTcp> data = port ? f.Create(mon_idle_limit, s.deadline) : nullptr;
  if (!data) return mon_result_fail(result, kNoDownload);
  if (!s.reply(code)) return;
  if (code >= 400) return mon_result_fail(result, kFileNotFound);
  ftp_receive(s, data, true);
}

namespace {

// Logged once for each pair of stranger and server in a row: one that keeps trying, at every run of
// the monitor, writes no line after the first.
void log_refused_data_connection(uint32_t from_be, uint32_t server_be) {
  static std::mutex lock;
  static uint64_t last = 0;
  const uint64_t pair = (uint64_t(from_be) << 32) | server_be;
  {
    std::lock_guard<std::mutex> g(lock);
    if (pair == last) return;
    last = pair;
  }
  char from[INET_ADDRSTRLEN] = "?", server[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &from_be, from, sizeof from);
  ::inet_ntop(AF_INET, &server_be, server, sizeof server);
  service_logger()->warn("FTP monitor: a data connection from {} was refused, as only the server {} may send the file",
                         from, server);
}

}  // namespace

void mon_ftpux_transfer_active(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  ftp_session s(result, settings.get());
  if (!ftp_open(settings, maxtest, s)) return;
  // The address the server reaches this side on is the one its control connection came to.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(s.control->socket(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin_family != AF_INET)
    return mon_result_fail(result, kCannotHost);
  wsTcpServerFactory listener;
  if (!listener.open(local.sin_addr.s_addr, 0)) {
    service_logger()->error("wsTcpServerFactory::wsTcpServerFactory failed to create a socket (error={})", errno);
    return mon_result_fail(result, kCannotHost);
  }
  uint16_t port = listener.local_port();
  if (port == 0) return mon_result_fail(result, kCannotHost);
  const auto* a = reinterpret_cast<const uint8_t*>(&local.sin_addr.s_addr);
  char line[64];
  std::snprintf(line, sizeof line, "PORT %u,%u,%u,%u,%u,%u\r\n", a[0], a[1], a[2], a[3], unsigned(port >> 8),
                unsigned(port & 0xFF));
  int code = 0;
  if (!s.command(line, code, nullptr, true)) return;
  if (code >= 400) return mon_result_fail(result, kAccessRights);
  if (!s.command("RETR " + s.path + "\r\n", code, nullptr, true)) return;
  if (code >= 400) return mon_result_fail(result, kFileNotFound);

  // The file comes only on the server's own connection: another host that finds the port first is
  // turned away, so it can neither pass off a file of its own nor take the server's place, and the
  // wait for the server goes on until the deadline.
  sockaddr_in server{};
  socklen_t server_len = sizeof server;
  if (::getpeername(s.control->socket(), reinterpret_cast<sockaddr*>(&server), &server_len) != 0)
    return mon_result_fail(result, kCannotHost);
  std::unique_ptr<wsTcp> data;
  while (!data) {
    const uint32_t now = uint32_t(::time(nullptr));
    const int64_t wait_ms = s.deadline > now ? (int64_t(s.deadline) - now) * 1000 : 0;
    const platform::socket_t d = listener.AcceptSocket(int(wait_ms > INT32_MAX ? INT32_MAX : wait_ms));
    if (d == platform::invalid_socket) break;
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    if (::getpeername(d, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 &&
        peer.sin_addr.s_addr == server.sin_addr.s_addr) {
      data = std::make_unique<wsTcp>(d, 300, s.deadline);
      break;
    }
    log_refused_data_connection(peer.sin_addr.s_addr, server.sin_addr.s_addr);
    platform::socket_close(d);
    if (wait_ms == 0) break;
  }
  if (!data) return mon_result_fail(result, kNotSentInTime);
  s.control->Reset(1);
  listener.close();
  ftp_receive(s, data, false);
}

xml_ptr mon_ftpux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const char* crcid = mon_param_text(settings.get(), "nv/crcid");
  const char* filesize = mon_param_text(settings.get(), "nv/filesize");
  if (!crcid || !filesize) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  // Read before the transfer: settings is the probe's to change.
  // The CRC's 32-bit pattern, whether it was stored signed (as sampled) or unsigned.
  uint32_t want_crc = uint32_t(xml_get_int64(settings.get(), "nv/crcid", mon_read_decimal32(crcid)));
  int64_t want_size = xml_get_int64(settings.get(), "nv/filesize", mon_read_decimal32(filesize));
  run_transfer(settings, maxtest, result);
  if (result.count < 5) return nullptr;
  if (crc_pattern(result.entries[4].value) == want_crc && int64_t(result.entries[3].value) == want_size) {
    result.count = 4;
  } else {
    mon_result_fail(result, kFileChanged);
  }
  return nullptr;
}

void mon_ftpux_sample_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  out.reset(xml_new());
  monitor_result_buffer result;
  run_transfer(settings, maxtest, result);
  if (result.count < 5) {
    mon_page_error(out.get(), result.count >= 2 ? int32_t(result.entries[1].value) : MON_CLIENT_ERROR);
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%d", int32_t(crc_pattern(result.entries[4].value)));
  xml_set_value(out.get(), "crcid", text);
  std::snprintf(text, sizeof text, "%d", int32_t(result.entries[3].value));
  xml_set_value(out.get(), "filesize", text);
  std::snprintf(text, sizeof text, "%.2f", result.entries[2].value);
  xml_set_value(out.get(), "kps", text);
}
