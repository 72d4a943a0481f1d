// Type 23: the newest messages (at most the examination limit) are looked at with TOP n 0 from the
// last one backwards; the one whose header holds the subject is removed with DELE.
#include <cstdio>
#include <string>
#include <vector>

#include "base/memq.h"
#include "clients/mail_line.h"
#include "clients/pop3_client.h"
#include "monitors/mail_roundtrip.h"
#include "monitors/mail_roundtrip_mailbox.h"
#include "monitors/probe_support.h"

namespace {

// Sends a line and reads the status line: its length or the negative socket result; ok when it
// begins with "+".
int command(wsTcp& s, std::string_view text, bool& ok) {
  ok = false;
  int rc = mail_send_line(s, text);
  if (rc < 0) return rc;
  std::string status;
  rc = mail_read_line(s, status);
  if (rc >= 0) ok = !status.empty() && status[0] == '+';
  return rc;
}

void quit(wsTcp& s) {
  bool ok = false;
  command(s, "QUIT", ok);
}

bool login(mail_rt_mailbox& box, wsTcp& s) {
  auto ntlm = [&](bool& ok, const secret_text& user, const secret_text& password, const secret_text& domain) {
    return pop3_auth_ntlm(&s, user.c_str(), password.c_str(), domain.c_str(), ok);
  };
  auto cram = [&](bool& ok, const secret_text& user, const secret_text& password, const secret_text& domain) {
    return pop3_auth_cram_md5(&s, user.c_str(), password.c_str(), domain.c_str(), ok);
  };
  auto clear = [&](bool& ok, const secret_text& user, const secret_text& password, const secret_text&) {
    std::string line = "USER " + std::string(user.view());
    int rc = command(s, line, ok);
    mail_wipe(line);
    if (rc < 0 || !ok) return rc;
    line = "PASS " + std::string(password.view());
    rc = command(s, line, ok);
    mail_wipe(line);
    return rc;
  };
  return mail_rt_login(box, ntlm, cram, clear);
}

// Whether the header text holds the subject, byte for byte.
bool holds(const MemQ& header, const std::string& subject) {
  return header.find(subject.data(), uint32_t(subject.size())) >= 0;
}

mail_rt_pass pass(mail_rt_mailbox& box, wsTcp& s, uint32_t limit) {
  auto io = [&](int rc) {
    mail_rt_fail_io(box, rc, s);
    return mail_rt_pass::failed;
  };
  std::string greeting;
  int rc = mail_read_line(s, greeting);
  if (rc < 0) return io(rc);
  if (greeting.empty() || greeting[0] != '+') {
    mon_result_fail(box.result, MON_BAD_PROTOCOL);
    return mail_rt_pass::failed;
  }
  if (!login(box, s)) return mail_rt_pass::failed;

  std::vector<pop3_message_entry> entries;
  bool ok = false;
  rc = pop3_list_messages(&s, entries, ok);
  if (rc < 0) return io(rc);
  if (!ok) {
    mon_result_fail(box.result, 107);
    return mail_rt_pass::failed;
  }
  uint32_t examined = 0;
  for (auto it = entries.rbegin(); it != entries.rend() && examined < limit; ++it, ++examined) {
    char top[48];
    std::snprintf(top, sizeof top, "TOP %u %u", it->number, 0u);
    rc = command(s, top, ok);
    if (rc < 0) return io(rc);
    if (!ok) {
      mon_result_fail(box.result, MON_REFUSED);
      return mail_rt_pass::failed;
    }
    MemQ header;
    rc = pop3_read_response(&s, header);
    if (rc < 0) return io(rc);
    if (!holds(header, box.subject)) continue;
    rc = pop3_delete_message(&s, it->number, ok);
    if (rc < 0) return io(rc);
    if (!ok) {
      mon_result_fail(box.result, MON_REFUSED);
      return mail_rt_pass::failed;
    }
    // QUIT commits the deletion.
    quit(s);
    return mail_rt_pass::found;
  }
  quit(s);
  return mail_rt_pass::absent;
}

}  // namespace

xml_ptr mon_pop3ux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  mail_rt_mailbox box(result, mail_rt_kind::pop3);
  if (!mail_rt_begin(settings, maxtest, box)) return nullptr;
  const uint32_t limit = mail_rt_pop3_limit();
  mail_rt_run_passes(box, [&](wsTcp& s) { return pass(box, s, limit); });
  return nullptr;
}
