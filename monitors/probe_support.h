// What the protocol probes share: reading their settings, writing the two standard outcomes,
// the time budget, and opening their TCP and UDP conversations.
//
// A probe is a plain function (service/monitor_result.h) that owns nothing beyond its call: every
// socket it opens here comes back as a unique_ptr and is closed on every path. The UDP resend
// schedule is process-wide so that tests can shorten it; it is read once per socket and replaced
// atomically. Everything else is stateless and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/socket.h"
#include "base/xml.h"
#include "config/monitor_result.h"

// Result codes the protocol probes share (texts in service/result_text).
enum mon_result_code : int32_t {
  MON_MISSING_SETTING = 101,
  MON_CONNECT_FAILED = 102,
  MON_NO_ADDRESS = 103,
  MON_TIMED_OUT = 104,
  MON_DISCONNECTED = 105,
  MON_BAD_LOGIN = 106,
  MON_BAD_PROTOCOL = 108,
  MON_TOO_MUCH_DATA = 114,
  MON_CLIENT_ERROR = 115,
  MON_REFUSED = 116,
  MON_TOO_SLOW = 117,
  MON_EMPTY_LIST = 118,
  MON_VALUE_MISMATCH = 119,
};

// Metric ids the probes write beyond the pass flag (0) and the result code (1).
enum mon_metric : int32_t {
  MON_METRIC_PASS = 0,
  MON_METRIC_CODE = 1,
  MON_METRIC_ELAPSED = 2,
  MON_METRIC_REPLY_CODE = 5,
  MON_METRIC_RATE = 6,
};

// An edit-page test, run from a web job thread: reads the settings (the page's copy), spends at
// most maxtest seconds, and stores a new tree in out holding its findings as text values: sampled
// values, or "errorcode" and "errortext". The tree belongs to the caller.
using monitor_page_test = void (*)(xml_ptr& settings, int32_t maxtest, xml_ptr& out);

// Writes a page test's failure into its tree: "errorcode" ("%d") and "errortext" (the code's text).
void mon_page_error(xml_obj* out, int32_t code);

// Every conversation gives up after this many seconds without traffic.
inline constexpr uint32_t mon_idle_limit = 300;

// The text at a slash path, or null when it is missing or empty (a required setting is absent).
const char* mon_param_text(const xml_obj* settings, const char* path);

// Signed decimal text read as far as it has digits (leading blanks skipped), saturating at the
// 32-bit limits; 0 without digits.
int32_t mon_read_decimal32(const char* text);

// The signed 64-bit decimal integer at the path; 0 when missing, empty or not a number.
int64_t mon_param_int64(const xml_obj* settings, const char* path);

// "nv/divisor" read as a decimal number and clamped to [minimum, maximum]; def when missing,
// empty or not a number.
double mon_read_divisor(double def, const xml_obj* settings, double minimum, double maximum);

// The absolute deadline (seconds since 1970) of a budget of maxtest seconds from now.
uint32_t mon_deadline(int32_t maxtest);

// The two standard outcomes, each replacing whatever the buffer held: {0, 1.0}, {2, elapsed} and
// {0, 0.0}, {1, code}.
void mon_result_pass(monitor_result_buffer& result, uint64_t elapsed_ms);
void mon_result_fail(monitor_result_buffer& result, int32_t code);
// A failed receive or wait: -2 (time limit) gives 104, anything else 105.
void mon_result_fail_io(monitor_result_buffer& result, int rc);
// A failed line read on s: as above, except that -1 while s is still open means the peer went on
// sending past the line readers' limits without ending a line or a reply: 114.
void mon_result_fail_io(monitor_result_buffer& result, int rc, const wsObj& s);

// "nv/addr" and "nv/port" of a connection probe: false (fail 101 written) when either is absent.
bool mon_read_target(const xml_ptr& settings, std::string& host, uint16_t& port, monitor_result_buffer& result);

// A TCP connection with the probes' idle limit and the deadline; null with 103 (no address) or
// 102 (no connection) written.
std::unique_ptr<wsTcp> mon_tcp_connect(const std::string& host, uint16_t port, uint32_t deadline,
                                       monitor_result_buffer& result);

// Appends text to the send queue and sends all of it. False (104 or 105 written) when that failed.
bool mon_send_all(wsTcp& s, std::string_view text, monitor_result_buffer& result);

// The resend schedule of the UDP probes: zero-terminated waits in milliseconds (eight by default:
// 1500, 2500, 4500, 8000, 12500, 30000, 45000, 90000, so a silent peer is asked nine times).
// mon_set_udp_resend_schedule replaces it (at most 10 waits are taken); null restores the default.
void mon_udp_resend_schedule(uint32_t (&out)[11]);
void mon_set_udp_resend_schedule(const uint32_t* waits);

// A UDP socket for {host, port} with the deadline and the resend schedule, connected to the target
// so that the kernel drops datagrams from other senders and reports a closed port at once. Null
// with 103 or 102 written.
std::unique_ptr<wsUdp> mon_udp_open(const std::string& host, uint16_t port, uint32_t deadline,
                                    monitor_result_buffer& result);

// Sends the datagram and receives until a datagram arrives that accept takes (every one when
// accept is empty). True with its payload in reply (wsUdp's record header removed); false with 104
// written otherwise (schedule used up, deadline, socket error or a refused port).
bool mon_udp_exchange(wsUdp& s, const void* request, uint32_t length, std::string& reply,
                      monitor_result_buffer& result,
                      const std::function<bool(const std::string&)>& accept = {});
