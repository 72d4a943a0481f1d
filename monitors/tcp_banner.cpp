/*
 * Probes text-based TCP services by connecting, optionally sending a request, and judging the
 * first answer. The public probes are thin wrappers that pick a rule: a successful connect, any
 * data, a whole line, the first character of a line, or a numeric reply code. Each builds a
 * banner_session, whose open must succeed before its other methods are used, because they work on
 * its socket. Steps that fail write their failure into the shared result, so a probe simply
 * returns.
 */
#include "monitors/tcp_banner.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/qpc_stopwatch.h"
#include "base/strutil.h"
#include "monitors/probe_support.h"

namespace {

constexpr int kReceiveMax = 1048576;

// One probe's connection: settings read, stopwatch started just before connecting.
struct banner_session {
  monitor_result_buffer& result;
  qpc_stopwatch watch;
  std::unique_ptr<wsTcp> sock;

  explicit banner_session(monitor_result_buffer& r) : result(r) {}

  // Returns false with the failure left to the helper that was given the result. The watch
  // restarts after the settings are read, so that work is not part of the reported time.
  bool open(xml_ptr& settings, int32_t maxtest) {
    result.clear();
    std::string host;
    uint16_t port = 0;
    if (!mon_read_target(settings, host, port, result)) return false;
    watch.restart();
    sock = mon_tcp_connect(host, port, mon_deadline(maxtest), result);
    return sock != nullptr;
  }

  // Receives until anything is in the receive queue.
  bool await_data() {
    // Data already queued satisfies this without a receive; a receive that adds nothing and
    // reports no error leads to another.
    while (sock->recv_queue.empty()) {
      int rc = sock->Receive(kReceiveMax);
      if (rc < 0) {
        mon_result_fail_io(result, rc);
        return false;
      }
    }
    return true;
  }

  // The first byte of the next line (0 for an empty line) once a whole line is there.
  bool await_line(bool crlf, char& first) {
    int len = sock->wait_for_line(crlf);
    if (len < 0) {
      mon_result_fail_io(result, len, *sock);
      return false;
    }
    // Looks at the queue without consuming the line. An empty line has no first byte to read,
    // hence the 0.
    first = len > 0 ? sock->recv_queue.read_window()[0] : '\0';
    return true;
  }

  bool reply_code(int& code) {
    int rc = ws_read_reply_code(*sock, code);
    if (rc < 0) {
      mon_result_fail_io(result, rc, *sock);
      return false;
    }
    return true;
  }

  // A polite goodbye whose answer does not change the verdict.
  void say(std::string_view text) {
    sock->send_queue.append(text);
    sock->Send(-1);
  }

  void refused(int code) {
    mon_result_fail(result, MON_REFUSED);
    result.append(MON_METRIC_REPLY_CODE, double(code));
  }
};

// Greeting judged by its reply code: limit is the highest code that passes.
void reply_code_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result, int limit,
                      bool quit) {
  banner_session s(result);
  if (!s.open(settings, maxtest)) return;
  int code = 0;
  if (!s.reply_code(code)) return;
  // Taken before the goodbye, so a slow answer to QUIT does not count.
  uint64_t elapsed = s.watch.elapsed_ms();
  // There is no lower bound: with a limit of 299, 220 passes and 421 is refused, while a limit of
  // 399 also lets 3xx through. A refused server gets no QUIT.
  if (code > limit) return s.refused(code);
  if (quit) {
    s.say("QUIT\r\n");
    int ignored = 0;
    // Called directly, not through reply_code, which would write a failure into the result if the
    // server just closes.
    ws_read_reply_code(*s.sock, ignored);
  }
  mon_result_pass(result, elapsed);
}

// Sends a request (may be empty) and passes on any data.
void any_data_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result,
                    const std::string* request_for_host) {
  banner_session s(result);
  if (!s.open(settings, maxtest)) return;
  // Without a request a bare line end is sent.
  std::string request = request_for_host ? *request_for_host : "\r\n";
  if (!mon_send_all(*s.sock, request, result)) return;
  if (!s.await_data()) return;
  mon_result_pass(result, s.watch.elapsed_ms());
}

// Greeting judged by its first character, then a goodbye (with one receive when read_after).
void first_char_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result, bool crlf,
                      const char* accepted, const char* goodbye, bool goodbye_always) {
  banner_session s(result);
  if (!s.open(settings, maxtest)) return;
  char first = 0;
  if (!s.await_line(crlf, first)) return;
  uint64_t elapsed = s.watch.elapsed_ms();
  // strchr also finds the terminating zero, so without the first test an empty line would count as
  // accepted.
  bool ok = first != '\0' && std::strchr(accepted, first) != nullptr;
  // With goodbye_always the goodbye is sent whatever the verdict, followed by one receive whose
  // outcome is ignored. Otherwise only an accepted server gets one, and nothing is read after it.
  if (goodbye_always) {
    s.say(goodbye);
    s.sock->Receive(kReceiveMax);
  } else if (ok) {
    s.say(goodbye);
  }
  if (ok) mon_result_pass(result, elapsed);
  else mon_result_fail(result, MON_BAD_PROTOCOL);
}

std::string quoted_if_dotted(const std::string& text) {
  return is_ipv4_address(text.c_str()) ? "\"" + text + "\"" : text;
}

std::string local_host_name() {
  char name[129] = {};
  // The buffer is zeroed and its last byte withheld from the call, so a name cut to fit is still
  // terminated.
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

}  // namespace

std::string mon_irc_registration(uint32_t now, const std::string& local_host, const std::string& address) {
  char nick[16];
  // The low 24 bits of the time as six hex digits: 0x65A1B2C3 gives "mha1b2c3", eight characters
  // that fit the buffer.
  std::snprintf(nick, sizeof(nick), "mh%06x", unsigned(now & 0xFFFFFF));
  std::string host = local_host.substr(0, 128);
  return std::string("NICK ") + nick + "\r\nUSER " + nick + " " + quoted_if_dotted(host) + " " +
         quoted_if_dotted(address) + " :" + nick + "\r\n";
}

xml_ptr mon_finger_gopher_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  any_data_probe(settings, maxtest, result, nullptr);
  return nullptr;
}

xml_ptr mon_irc_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  const char* addr = mon_param_text(settings.get(), "nv/addr");
  // The registration goes out right after connecting, without waiting for a greeting; any data
  // that comes back is a pass.
  std::string burst = mon_irc_registration(uint32_t(::time(nullptr)), local_host_name(), addr ? addr : "");
  any_data_probe(settings, maxtest, result, &burst);
  return nullptr;
}

xml_ptr mon_reply_code_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  reply_code_probe(settings, maxtest, result, 299, true);
  return nullptr;
}

xml_ptr mon_nntp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  reply_code_probe(settings, maxtest, result, 399, false);
  return nullptr;
}

xml_ptr mon_tcp_connect_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  banner_session s(result);
  if (s.open(settings, maxtest)) mon_result_pass(result, s.watch.elapsed_ms());
  return nullptr;
}

xml_ptr mon_imap4_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  // Either character passes, so a greeting such as "* OK" is accepted.
  first_char_probe(settings, maxtest, result, false, "+*", "A001 LOGOUT\r\n", true);
  return nullptr;
}

xml_ptr mon_pop3_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  first_char_probe(settings, maxtest, result, true, "+", "QUIT\r\n", true);
  return nullptr;
}

xml_ptr mon_rwhois_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  first_char_probe(settings, maxtest, result, false, "%", "-quit\r\n", false);
  return nullptr;
}

xml_ptr mon_whois_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  banner_session s(result);
  if (!s.open(settings, maxtest)) return nullptr;
  if (!mon_send_all(*s.sock, "127.0.0.1\r\n", result)) return nullptr;
  // Filled by await_line but not judged: any complete line passes, even an empty one.
  char first = 0;
  if (!s.await_line(false, first)) return nullptr;
  mon_result_pass(result, s.watch.elapsed_ms());
  return nullptr;
}
