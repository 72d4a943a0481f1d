#include "monitors/mail_roundtrip.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "clients/mail_date.h"
#include "clients/smtp_session.h"
#include "config/config_lock.h"
#include "config/mail_settings.h"
#include "config/quirks.h"
#include "monitors/mail_roundtrip_mailbox.h"
#include "monitors/probe_support.h"

namespace {

constexpr uint64_t kClearText = 0x40;
constexpr uint64_t kDigest = 0x02;
constexpr uint64_t kNtlm = 0x10;

uint64_t start_number() { return uint64_t(uint32_t(std::time(nullptr))); }

// One per type, set when the process starts.
std::atomic<uint64_t> g_numbers[3] = {start_number(), start_number(), start_number()};

constexpr const char* kPrefixes[3] = {"kx:imap4:guid:", "kx:pop3:guid:", "kx:mapi:guid:"};

constexpr std::string_view kBodies[3] = {
    "This is a message used internally by Kestrix to test the\r\nsend and receive ability of a specific IMAP4 "
    "Mail Server. This message\r\nmay appear because Kestrix gave up on the server (due to\r\nthe \"Stop test "
    "After\" limit).\r\n\r\nKestrix considered the transaction linked to this message\r\na failure.\r\n\r\n",
    "This is a message used internally by Kestrix to test the\r\nsend and receive ability of a specific POP3 "
    "Mail Server. This message\r\nmay appear because Kestrix gave up on the server (due to\r\nthe \"Stop test "
    "After\" limit).\r\n\r\nKestrix considered the transaction linked to this message\r\na failure.\r\n\r\n",
    "This is a message used internally by Kestrix to test the\r\nsend and receive ability of a specific MAPI "
    "Mail Server. This message\r\nmay appear because Kestrix gave up on the server (due to\r\nthe \"Maximum "
    "Test Duration\" limit).\r\n\r\nKestrix considered the transaction linked to this message\r\na failure.\r\n\r\n",
};

}  // namespace

std::string mail_rt_next_subject(mail_rt_kind kind) {
  constexpr uint64_t step = uint64_t(1) << 32;
  const uint64_t number = g_numbers[int(kind)].fetch_add(step) + step;
  char text[64];
  std::snprintf(text, sizeof text, "%s%llx", kPrefixes[int(kind)], static_cast<unsigned long long>(number));
  return text;
}

std::string_view mail_rt_body(mail_rt_kind kind) { return kBodies[int(kind)]; }

bool mail_rt_send(mail_rt_kind kind, const char* to, const char* from, const std::string& subject,
                  int32_t maxtest) {
  const uint32_t limit = uint32_t(std::max<int32_t>(maxtest, 1));
  alert_mail_credential holder;  // outlives the session: it serves the relay login
  std::unique_ptr<smtp_session> session = smtp_session_new();
  {
    config_lock_guard guard("mail round trip");
    const bool locked = guard.lock_read();
    alert_mail_configure(session.get(), holder, limit, limit);
    if (locked) guard.unlock();
  }
  smtp_session_set_header(session.get(), "To", to ? to : "");
  smtp_session_set_header(session.get(), "From", from ? from : "");
  char date[mail_date_size];
  if (mail_format_date(date, uint32_t(std::time(nullptr)))) smtp_session_set_header(session.get(), "Date", date);
  smtp_session_set_header(session.get(), "Subject", subject.c_str());
  const std::string_view body = mail_rt_body(kind);
  const mail_piece piece{body.data(), uint32_t(body.size()), false};
  // Null or unusable addresses (CR, LF, no address at all) are refused before any traffic.
  const bool sent = smtp_session_send(session.get(), to, from, &piece, 1);
  smtp_session_free(std::move(session));
  return sent;
}

std::string mail_rt_imap_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool mail_rt_line_safe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

uint32_t mail_rt_wait_seconds(const xml_obj* settings) {
  const char* text = mon_param_text(settings, "nv/msgwait");
  if (!text) return 15;
  // 0 or less would look into the mailbox in a tight loop until the deadline.
  return uint32_t(std::max<int32_t>(mon_read_decimal32(text), 1));
}

uint32_t mail_rt_pop3_limit() {
  const quirk_entry& q = quirk(QUIRK_POP3QA_MSGDOWNLOAD_MAX);
  if (!q.set.load(std::memory_order_acquire)) return 100;
  return uint32_t(std::clamp<int64_t>(q.value.load(), 10, 4096));
}

bool mail_rt_begin(xml_ptr& settings, int32_t maxtest, mail_rt_mailbox& box) {
  box.result.clear();
  const xml_obj* s = settings.get();
  const char* addr = mon_param_text(s, "nv/addr");
  const char* port = mon_param_text(s, "nv/port");
  const char* to = mon_param_text(s, "nv/emailto");
  const char* from = mon_param_text(s, "nv/emailfrom");
  if (!addr || !port || !to || !from) {
    mon_result_fail(box.result, MON_MISSING_SETTING);
    return false;
  }
  box.host = addr;
  box.port = uint16_t(mon_read_decimal32(port));
  box.wait = mail_rt_wait_seconds(s);

  const xml_obj* nv = xml_find_child(s, "nv");
  box.logon.select(nv ? xml_find_child(nv, "cred") : nullptr, true);
  if (box.logon.id() == 0) {
    mon_result_fail(box.result, mail_rt_cred_unusable);
    return false;
  }
  int32_t code = 0;
  if (!box.logon.load(code)) {
    mon_result_fail(box.result, code ? code : 148);
    return false;
  }
  if (!box.logon.loaded() || !box.logon.has_secret(0)) code = 148;
  else if (!box.logon.has_secret(1)) code = 149;
  if (code != 0) {
    mon_result_fail(box.result, code);
    return false;
  }

  box.subject = mail_rt_next_subject(box.kind);
  box.deadline = mon_deadline(maxtest);
  box.watch.restart();
  if (!mail_rt_send(box.kind, to, from, box.subject, maxtest)) {
    mon_result_fail(box.result, mail_rt_send_failed);
    return false;
  }
  return true;
}

void mail_rt_fail_io(mail_rt_mailbox& box, int rc) { mon_result_fail_io(box.result, rc); }
void mail_rt_fail_io(mail_rt_mailbox& box, int rc, const wsObj& s) { mon_result_fail_io(box.result, rc, s); }

void mail_rt_run_passes(mail_rt_mailbox& box, const std::function<mail_rt_pass(wsTcp&)>& pass) {
  for (;;) {
    std::unique_ptr<wsTcp> connection = mon_tcp_connect(box.host, box.port, box.deadline, box.result);
    if (!connection) return;
    const mail_rt_pass outcome = pass(*connection);
    connection.reset();
    if (outcome == mail_rt_pass::found) {
      mon_result_pass(box.result, box.watch.elapsed_ms());
      return;
    }
    if (outcome == mail_rt_pass::failed) return;
    if (uint64_t(std::time(nullptr)) + box.wait >= box.deadline) {
      mon_result_fail(box.result, mail_rt_not_arrived);
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(box.wait));
  }
}

bool mail_rt_login(mail_rt_mailbox& box, const mail_rt_login_way& ntlm, const mail_rt_login_way& cram,
                   const mail_rt_login_way& clear) {
  const uint64_t kinds = box.logon.kinds();
  const struct {
    uint64_t kind;
    const mail_rt_login_way* way;
  } ways[] = {{kNtlm, &ntlm}, {kDigest, &cram}};
  for (const auto& w : ways) {
    if (!(kinds & w.kind)) continue;
    secret_text user, password, domain;
    int32_t code = 0;
    if (!box.logon.get_secrets(code, w.kind, &user, &password, &domain, nullptr)) {
      mon_result_fail(box.result, mail_rt_cred_obsolete);
      return false;
    }
    bool ok = false;
    const int rc = (*w.way)(ok, user, password, domain);
    if (rc < 0) {
      mail_rt_fail_io(box, rc);
      return false;
    }
    if (ok) return true;
  }
  if (!(kinds & kClearText)) {
    mon_result_fail(box.result, mail_rt_cred_unusable);
    return false;
  }
  secret_text user, password, none;
  int32_t code = 0;
  if (!box.logon.get_secrets(code, kClearText, &user, &password, nullptr)) {
    mon_result_fail(box.result, mail_rt_cred_obsolete);
    return false;
  }
  // A line break or NUL would end the command early or add another under the stored account.
  if (!mail_rt_line_safe(user.view()) || !mail_rt_line_safe(password.view())) {
    mon_result_fail(box.result, MON_BAD_LOGIN);
    return false;
  }
  bool ok = false;
  const int rc = clear(ok, user, password, none);
  if (rc < 0) {
    mail_rt_fail_io(box, rc);
    return false;
  }
  if (!ok) mon_result_fail(box.result, MON_BAD_LOGIN);
  return ok;
}

namespace {

void test_now(probe_function probe, xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  out.reset(xml_new());
  monitor_result_buffer result;
  probe(settings, maxtest, result);
  if (result.count >= 2 && result.entries[0].value == 1.0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", result.entries[1].value);
    xml_set_value(out.get(), "elapsed", text);
    return;
  }
  mon_page_error(out.get(), result.count >= 2 ? int32_t(result.entries[1].value) : MON_CLIENT_ERROR);
}

}  // namespace

void mon_imap4ux_test_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  test_now(mon_imap4ux_probe, settings, maxtest, out);
}
void mon_pop3ux_test_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  test_now(mon_pop3ux_probe, settings, maxtest, out);
}
void mon_mapiux_test_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  test_now(mon_mapiux_probe, settings, maxtest, out);
}
