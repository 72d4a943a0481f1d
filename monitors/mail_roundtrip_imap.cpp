// Type 21: the test message is looked for with SEARCH SUBJECT in the INBOX and removed with STORE
// \Deleted and CLOSE.
#include <string>

#include "base/strutil.h"
#include "clients/imap4_client.h"
#include "clients/mail_line.h"
#include "monitors/mail_roundtrip.h"
#include "monitors/mail_roundtrip_mailbox.h"
#include "monitors/probe_support.h"

namespace {

// A goodbye whose answer does not change the verdict.
void logout(wsTcp& s, imap_session& session) {
  if (imap_send_command(&s, session, "LOGOUT") < 0) return;
  bool ok = false;
  imap_command(&s, session, ok, nullptr);
}

bool login(mail_rt_mailbox& box, wsTcp& s, imap_session& session) {
  auto ntlm = [&](bool& ok, const secret_text& user, const secret_text& password, const secret_text& domain) {
    return imap_auth_ntlm(&s, session, user.c_str(), password.c_str(), domain.c_str(), ok);
  };
  auto cram = [&](bool& ok, const secret_text& user, const secret_text& password, const secret_text& domain) {
    return imap_auth_cram_md5(&s, session, user.c_str(), password.c_str(), domain.c_str(), ok);
  };
  auto clear = [&](bool& ok, const secret_text& user, const secret_text& password, const secret_text&) {
    std::string command = "LOGIN " + mail_rt_imap_quoted(user.view()) + " " + mail_rt_imap_quoted(password.view());
    int rc = imap_send_command(&s, session, command.c_str());
    mail_wipe(command);
    // The copies in the send queue are gone once sent; a failed send leaves them to the socket's end.
    if (rc < 0) return rc;
    return imap_command(&s, session, ok, nullptr);
  };
  return mail_rt_login(box, ntlm, cram, clear);
}

mail_rt_pass pass(mail_rt_mailbox& box, wsTcp& s, const std::string& criteria) {
  imap_session session{};
  std::string greeting;
  int rc = mail_read_line(s, greeting);
  if (rc < 0) {
    mail_rt_fail_io(box, rc, s);
    return mail_rt_pass::failed;
  }
  if (greeting.empty() || greeting[0] != '*') {
    mon_result_fail(box.result, MON_BAD_PROTOCOL);
    return mail_rt_pass::failed;
  }
  if (!login(box, s, session)) return mail_rt_pass::failed;

  bool ok = false;
  auto step = [&](int r, int32_t refused) {
    if (r < 0) {
      mail_rt_fail_io(box, r, s);
      return false;
    }
    if (!ok) {
      mon_result_fail(box.result, refused);
      return false;
    }
    return true;
  };
  const int32_t kAccessRights = 107;
  if (!step(imap_select_inbox_search(&s, session, criteria.c_str(), ok), kAccessRights)) return mail_rt_pass::failed;
  int32_t found = -1;
  for (int32_t i = 0; i < imap_search_count(session) && found < 0; ++i) found = imap_search_number(session, i);
  if (found < 0) {
    logout(s, session);
    return mail_rt_pass::absent;
  }
  if (!step(imap_store_deleted(&s, session, found, ok), kAccessRights)) return mail_rt_pass::failed;
  if (!step(imap_close_mailbox(&s, session, ok), MON_REFUSED)) return mail_rt_pass::failed;
  logout(s, session);
  return mail_rt_pass::found;
}

}  // namespace

xml_ptr mon_imap4ux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  mail_rt_mailbox box(result, mail_rt_kind::imap4);
  if (!mail_rt_begin(settings, maxtest, box)) return nullptr;
  // The subject is ours: hexadecimal digits and colons, nothing to escape.
  const std::string criteria = "SUBJECT \"" + box.subject + "\"";
  mail_rt_run_passes(box, [&](wsTcp& s) { return pass(box, s, criteria); });
  return nullptr;
}
