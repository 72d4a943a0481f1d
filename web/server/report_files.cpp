/*
 * Answers requests for stored report files and for members of a session's zip attachment, both for
 * signed-in users. Each handler relies on its match function having accepted the URI, because it
 * skips the ten-character prefix without testing it again. It then gets the user from
 * web_require_user, which writes the challenge or redirect itself when there is none. The historic
 * path becomes a backslash file name whose open file, or a rendered script, is sent; the volatile
 * path is split into two ids and a member name, and the member is unpacked into memory.
 * Configuration is read under the read lock, and replies are written after its release.
 */
#include "web/server/report_files.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/crash_record.h"
#include "base/file_obj.h"
#include "base/memq.h"
#include "base/zip.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/file.h"
#include "web/server/access_refusal.h"
#include "web/server/digest_auth.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_system_provider.h"
#include "web/server/tpl_tables.h"
#include "web/server/web_session.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* report_files_templates_names[] = {
    "index.js.session",
};
}  // namespace
const tpl_name_table report_files_templates{report_files_templates_names};

namespace {

// The first letter is enough because historic_match lets only GET and HEAD through; an empty verb
// counts as not HEAD.
bool is_head(const xml_obj* request) {
  const char* v = http_value(request, "verb");
  return v[0] == 'h' || v[0] == 'H';
}

// Each challenge carries a fresh nonce bound to the session id. Without a nonce no usable
// challenge can be built, so the reply is then a 500 that does not keep the connection.
bool challenge(wsTcp& c, int64_t session_id, bool keep_alive, bool stale) {
  digest_nonce_entry e;
  if (!digest_nonce_new(e, 0, session_id)) return http_send_status_page(c, 500, "Err", false, nullptr, -1, false);
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "WWW-Authenticate", digest_challenge_value(e.nonce, stale).c_str());
  return http_send_status_page(c, 401, "Access Denied", keep_alive, fields.get(), -1, false);
}

// The no-cache field makes a client ask again rather than reuse a stored 404: the same volatile
// address can start to answer once the session reaches that event.
bool not_found(wsTcp& c, bool keep_alive) {
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  return http_send_status_page(c, 404, "Object not found", keep_alive, fields.get(), -1, false);
}

// An optional "-" and digits only, at least one digit.
bool signed_id(const std::string& s, int64_t& out) {
  // Digits start after a leading minus, so "-" alone has size 1 and start 1 and is refused, as is
  // the empty string, while "-7" goes on to the conversion.
  const size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
  if (s.size() <= start || s.find_first_not_of("0123456789", start) != std::string::npos) return false;
  return config_read_decimal_id(s.c_str(), out);
}

}  // namespace

// The archive is opened over the attachment's own memory without a copy, so the attachment must
// stay alive and unchanged until this returns. Unpacked pieces go to `out` as they come, so a
// caller must discard `out` when the result is false.
bool vfs_zip_read_member(const kx6_viewstate_obj::attachment& zip, const char* member, MemQ& out) {
  file_mem mem;
  if (!mem.open(zip.data.get(), zip.length)) return false;
  zip_archive archive;
  archive.source = &mem;
  int code = 0;
  if (!archive.open_directory(code)) return false;
  return zip_entry_copy(archive, reinterpret_cast<const uint8_t*>(zip.data.get()), zip.length, member,
                        [&](const void* bytes, uint32_t n) {
                          out.append(bytes, n);
                          return true;
                        });
}

// `sent` is written only when null is returned; with a user it keeps the caller's value, and the
// caller still owes the reply.
config_ref web_require_user(wsTcp& c, const xml_obj* request, const char* uri, int64_t session_id, bool keep_alive,
                            bool& sent) {
  int result = 0;
  bool stale = false;
  config_ref user = digest_authenticate(request, uri, session_id, nullptr, nullptr, result, stale);
  switch (result) {
    case digest_unknown_user:
    case digest_unknown_nonce:
    case 4:
    case digest_no_authorization:
    case digest_malformed:
    case digest_wrong_password:
      sent = challenge(c, session_id, keep_alive, stale);
      return nullptr;
    // The credentials belong to another user than the session does, so a warning page is shown
    // here instead of a new challenge.
    case digest_other_user:
      sent = http_redirect(c, request, keep_alive, true, "/sessionwarn.htm", nullptr, nullptr);
      return nullptr;
    default:
      // A result not listed above can still come without a user. The challenge then says stale,
      // which in Digest lets the client retry with the new nonce without asking for the password
      // again.
      if (!user) sent = challenge(c, session_id, keep_alive, true);
      return user;
  }
}

// The script historic report pages load: the template part "index.js.session", valid for an hour.
bool send_historic_script(wsTcp& c, const std::string& path, bool keep_alive, bool head) {
  tpl_context context;
  context.add_provider(tpl_system_provider, nullptr);
  context.add_provider(tpl_template_provider, nullptr);
  MemQ script;
  tpl_part_ref part = tpl_find_part("index.js.session");
  // A missing part leaves the script empty, and the reply is still a 200.
  if (part.get()) tpl_render_part(*part.get(), context, script, 0);
  xml_ptr fields(xml_new());
  const uint64_t now = platform::filetime_now();
  http_add_field(fields.get(), "Date", http_format_date(now).c_str());
  // 36,000,000,000 units of 100 ns are 3,600 seconds, the hour of validity.
  http_add_field(fields.get(), "Expires", http_format_date(now + 36000000000ull).c_str());  // 100 ns units
  if (const char* type = http_content_type(path.c_str())) http_add_field(fields.get(), "Content-Type", type);
  return http_send_memq(c, 200, "ok", keep_alive, fields.get(), &script, head);
}

bool historic_match(const xml_obj* request, void*) {
  const char* verb = http_value(request, "verb");
  if (::strcasecmp(verb, "get") != 0 && ::strcasecmp(verb, "head") != 0) return false;
  const char* uri = http_value(request, "uri");
  if (::strncasecmp(uri, "/historic/", 10) != 0) return false;
  // Only the part before the query counts: 239 characters give 260 and match, 240 do not. The
  // local path built from it has at most 240 characters, as its prefix is one longer than the
  // URI's.
  return std::strcspn(uri, "?") + 21 <= 260;
}

bool historic_handle(wsTcp& c, xml_obj* request, bool keep_alive, MemQ&, void*) {
  const char* uri = http_value(request, "uri");
  fatal_guard guard("historic");
  guard.set_field("uri", uri);
  const bool head = is_head(request);
  bool sent = false;
  config_ref user = web_require_user(c, request, nullptr, request_session_id(request, nullptr, nullptr), keep_alive,
                                     sent);
  if (!user) return sent;
  // The rights and the refusal are both taken from the user object under one lock, so they agree;
  // the lock is given back before anything is written to the client.
  config_lock_wait_read();
  const auto* u = dynamic_cast<const kx6_user_obj*>(user.get());
  const bool allowed = u && u->has_access("historic", USER_RIGHT_LIST);
  // Said from the rights as they stood for this check, as every refused page is.
  const access_refusal refusal = allowed ? access_refusal{} : access_refusal_of(u, "historic", "download", USER_RIGHT_LIST);
  config_lock_done_reading();
  if (!allowed) return access_refuse(c, request, keep_alive, refusal, head ? access_reply::head : access_reply::page);
  // The prefix ends in a backslash, so a leading slash in the rest is dropped as a repeat and a
  // ".." in first place is still found by the test below.
  std::string path = ".\\historic\\";
  const std::string_view rest = std::string_view(uri + 10).substr(0, std::strcspn(uri + 10, "?#"));
  for (char ch : rest) {
    if (ch == '/') ch = '\\';
    // Runs of separators shrink to one, whichever way they lean: "/historic/a//b.htm" becomes
    // ".\historic\a\b.htm".
    if (ch == '\\' && path.back() == '\\') continue;
    path += ch;
  }
  // Offset 11 is the length of the ".\historic\" prefix. The script is rendered before any file is
  // opened, so a stored file of that name directly in the folder is never sent.
  if (::strcasecmp(path.c_str() + 11, "historic.js") == 0) return send_historic_script(c, path, keep_alive, head);
  // The URI arrives normalised; a ".." still seen here came in as an encoded backslash.
  if (path.find("\\..\\") != std::string::npos || path.ends_with("\\.."))
    return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, head);
  const int fd = platform::file_open(path, 1, 1, 0);
  if (fd < 0) return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, head);
  xml_ptr fields(xml_new());
  if (const char* type = http_content_type(path.c_str())) http_add_field(fields.get(), "Content-Type", type);
  // The descriptor has to stay open until the reply is written, so the result is kept and returned
  // after the close.
  const bool ok = http_send_status_page(c, 200, "ok", keep_alive, fields.get(), fd, head);
  platform::file_close(fd);
  return ok;
}

// HEAD is not accepted here, which is why the handler sends its reply with the head flag fixed to
// false.
bool volatile_match(const xml_obj* request, void*) {
  return ::strcasecmp(http_value(request, "verb"), "get") == 0 &&
         ::strncasecmp(http_value(request, "uri"), "/volatile/", 10) == 0;
}

bool volatile_handle(wsTcp& c, xml_obj* request, bool keep_alive, MemQ&, void*) {
  const char* uri = http_value(request, "uri");
  fatal_guard guard("vfs");
  guard.set_field("uri", uri);
  const std::string rest(uri + 10, std::strcspn(uri + 10, "?#"));
  const size_t s1 = rest.find_first_of("/\\");
  // A missing first separator is carried into s2, so one test of s2 covers both. "12/-7/img/a.png"
  // gives session 12, event -7 and member "img/a.png", since later separators stay in the name.
  const size_t s2 = s1 == std::string::npos ? s1 : rest.find_first_of("/\\", s1 + 1);
  int64_t session_id = 0, event_id = 0;
  if (s2 == std::string::npos || !signed_id(rest.substr(0, std::min<size_t>(s1, 63)), session_id) ||
      !signed_id(rest.substr(s1 + 1, std::min<size_t>(s2 - s1 - 1, 63)), event_id))
    return not_found(c, keep_alive);
  const std::string member = rest.substr(s2 + 1);
  bool sent = false;
  // The session id is a path segment here, so it is handed to the session lookup in the form of a
  // query.
  const std::string sid_text = "?sid=" + std::to_string(session_id);
  config_ref user = web_require_user(c, request, nullptr, request_session_id(request, nullptr, sid_text.c_str()),
                                     keep_alive, sent);
  if (!user) return sent;
  MemQ bytes;
  bool found = false;
  const char* type = http_content_type(member.c_str());
  // The lock covers only the lookup; the reference keeps the session object alive after it is
  // released.
  config_lock_wait_read();
  config_ref s = cfg_sessions().find(session_id);
  config_lock_done_reading();
  if (auto* vs = dynamic_cast<kx6_viewstate_obj*>(s.get())) {
    // The session's gate is entered with no configuration lock held, and the read lock is taken
    // again inside it. Keep this order, so that a request never holds the configuration lock while
    // it enters the gate.
    const request_gate_pass pass(vs->requests);
    config_lock_wait_read();
    const kx6_viewstate_obj::attachment* zip = vs->find_vfs_zip();
    // The order matters: the null and length tests come before the archive is touched, and
    // unpacking runs last, only for a known content type and the current event. The lock is held
    // throughout because `zip` points into the session.
    found = type && vs->get_event_id() == event_id && zip && zip->data && zip->length &&
            vfs_zip_read_member(*zip, member.c_str(), bytes);
    config_lock_done_reading();
  }
  // An unknown session, another event, a missing archive or member and an unknown content type all
  // get the same 404; bytes unpacked before a fault are dropped.
  if (!found) return not_found(c, keep_alive);
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", type);
  return http_send_memq(c, 200, "ok", keep_alive, fields.get(), &bytes, false);
}
