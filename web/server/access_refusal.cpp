/*
 * Words a denied right as one English sentence, carries it in an access_refusal and answers it
 * with a 403. The wording functions read the user's rights as they stand, so they must run while
 * the record is kept from changing. The builders end in access_refusal_said, which stores plain
 * strings, so logging and sending need no user record and can follow once the caller's lock is
 * released. access_refuse logs first, then replies in the form asked for.
 */
#include "web/server/access_refusal.h"

#include <strings.h>

#include <string_view>
#include <vector>

#include "base/log_line.h"
#include "base/memq.h"
#include "config/runtime_event_switches.h"
#include "config/user_obj.h"
#include "platform/file.h"
#include "web/server/digest_auth.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"

namespace {

// The account editor's name of the access-map slot an area name selects.
const char* area_title(const char* area) {
  // The titles depend on the slot numbers user_access_area_index gives, so renumbering there must
  // be followed here. A number without a case goes on to the names tested after the switch, then
  // to null, which where_of turns into the quoted area name.
  switch (user_access_area_index(area)) {
    case 0: return "Devices, monitors and groups";
    case 1: return "Alerts";
    case 2: return "Maintenance schedules";
    case 3: return "Reports";
    case 4: return "Groups";
    case 5: return "Logs";
    case 6: return "Site settings";
    case 7: return "Tools";
    case 8: return "Dashboards, maps and statistics";
    case 9: return "Recent results and report templates";
    case 10: return "History";
    case 11: return "Filters";
    case 12: return "Notes";
    case USER_AREA_USERS: return "Users";
    case USER_AREA_CREDS: return "Credentials";
    case USER_AREA_SELF: return "My Settings";
    default: break;
  }
  if (area && ::strcasecmp(area, "mtemplates") == 0) return "Monitor templates";
  if (area && ::strcasecmp(area, "subnets") == 0) return "Subnets";
  return nullptr;
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<const char*>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    // The separator goes before the word: with three words i = 1 adds ", " and i = 2, the last,
    // adds " and ". An empty list gives an empty text, so the callers test for that first.
    if (i) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

std::string access_account_name(const kx6_user_obj* user) {
  // No user, or one without a tree, gives the empty name; access_refusal_log then falls back to
  // the Digest user name.
  const char* name = user && user->tree() ? xml_get_text(user->tree(), "nv/ui/name", "") : "";
  return name;
}

namespace {

// The shipped error page with the sentence after its heading; a page of its own without the file.
std::string forbidden_page(const std::string& sentence) {
  MemQ words;
  // The sentence can hold text from the request, such as a credential's name, so it is escaped
  // before it enters the HTML.
  xml_escape_text(words, sentence.c_str(), static_cast<ptrdiff_t>(sentence.size()));
  const std::string missing = "<p id=\"missing\">" + words.read_string() + "</p>";
  std::string page;
  const int fd = platform::file_open(".\\internal\\error_403.htm", 1, 1, 0);
  if (fd >= 0) {
    char buf[4096];
    // Ends at the end of the file, at a read error (n of 0 or less) or once 65536 bytes are held.
    // The size is tested before appending, so with full reads sixteen blocks of 4096 are kept and
    // a seventeenth is dropped.
    for (int64_t n; (n = platform::file_read(fd, buf, sizeof buf)) > 0 && page.size() < 65536;) page.append(buf, size_t(n));
    platform::file_close(fd);
  }
  // Without the file the page is still empty, so this search fails just as it does for a file with
  // no heading. Both cases take the built-in page, and the sentence is shown either way.
  const size_t at = page.find("</h1>");
  if (at != std::string::npos) return page.insert(at + 5, "\n" + missing);
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>403 Access forbidden - Kestrix</title>\n"
         "<link rel=\"stylesheet\" href=\"/cfg/css/main.css\">\n</head>\n<body class=\"error-page\" data-code=\"403\">\n"
         "<main id=\"page\">\n<h1 id=\"error\">403 Access forbidden</h1>\n" +
         missing + "\n<p class=\"actions\"><a id=\"back\" href=\"/\">Back</a></p>\n</main>\n</body>\n</html>\n";
}

}  // namespace

namespace {

// The rights of `mask` in `area` that `user` lacks, in words.
std::vector<const char*> lacking_of(const kx6_user_obj* user, const char* area, uint32_t mask) {
  // The order here is the order of the words in the sentence. Each bit is asked for on its own, so
  // a right already held is not named: a mask of view and change for an account that may view
  // gives only "change". The user must not be null.
  static constexpr std::pair<uint32_t, const char*> kinds[] = {
      {USER_RIGHT_VIEW, "view"}, {USER_RIGHT_EDIT, "change"},    {USER_RIGHT_ADD, "add"},
      {USER_RIGHT_LIST, "list"}, {USER_RIGHT_DELETE, "delete"}, {USER_RIGHT_ATTRIB, "change attributes"},
      {USER_RIGHT_EXTRA, "use the further right (64)"}};
  std::vector<const char*> lacking;
  for (const auto& [bit, word] : kinds)
    if ((mask & bit) && !user->has_access(area, bit)) lacking.push_back(word);
  return lacking;
}

std::string where_of(const char* area) {
  const char* title = area_title(area);
  return title ? title : std::string("the area \"") + (area ? area : "") + "\"";
}

std::string who_of(const kx6_user_obj* user) {
  // Uses the user without a test; the callers deal with a missing account first.
  return (user->is_guest() ? "The guest account " : "The account ") + access_account_name(user);
}

}  // namespace

// The reasons are tried from the broadest to the narrowest: no account, an area for administrators
// only, a page closed to guests, and last the single rights. An earlier reason hides the later
// ones, so the order decides what the person reads.
std::string access_missing_text(const kx6_user_obj* user, const char* area, uint32_t mask, bool guest_closed) {
  const std::string where = where_of(area);
  const int index = user_access_area_index(area);
  if (!user) return "No account is signed in for " + where + ".";
  const std::string who = who_of(user);
  // A negative index means the area has no slot in the access map. Users and credentials have an
  // index but are worded the same way, so the mask plays no part in their sentence.
  if (index < 0 || index == USER_AREA_USERS || index == USER_AREA_CREDS)
    return who + " may not use " + where + ": only administrators may.";
  if (guest_closed) return who + " may not use this page of " + where + ": guest accounts may not.";
  const std::vector<const char*> lacking = lacking_of(user, area, mask);
  // A guest keeps only viewing and listing, whatever the account's map holds.
  const std::string tail = user->is_guest() ? "; guest accounts may only view and list." : ".";
  // Reached when the mask is 0 or has no bit that is both listed and lacking; the sentence then
  // names no particular right.
  if (lacking.empty()) return who + " may not use " + where + tail;
  return who + " lacks the right to " + joined(lacking) + " in " + where + tail;
}

access_refusal access_refusal_any(const kx6_user_obj* user, const char* action, std::initializer_list<access_need> needs) {
  // With no user or no needs there is nothing to list, so the plain refusal with mask 0 is used.
  // This also keeps who_of from getting null and needs.begin() from being read on an empty list.
  if (!user || needs.size() == 0) return access_refusal_of(user, needs.size() ? needs.begin()->area : "", action, 0);
  std::string sentence = who_of(user) + " lacks the right";
  bool first = true;
  for (const access_need& n : needs) {
    const std::vector<const char*> lacking = lacking_of(user, n.area, n.mask);
    sentence += std::string(first ? " to " : ", or to ") + (lacking.empty() ? "use" : joined(lacking)) + " in " + where_of(n.area);
    first = false;
  }
  // The sentence names the area of each need, but the refusal's area, which the log shows, is that
  // of the first need only. Callers should put the main one first.
  return access_refusal_said(user, needs.begin()->area, action, sentence + (user->is_guest() ? "; guest accounts may only view and list." : "."));
}

access_refusal access_refusal_of(const kx6_user_obj* user, const char* area, const char* action, uint32_t mask,
                                 bool guest_closed) {
  return access_refusal_said(user, area, action, access_missing_text(user, area, mask, guest_closed));
}

access_refusal access_refusal_said(const kx6_user_obj* user, const char* area, const char* action, std::string sentence) {
  // Null texts become empty ones, and access_refusal_log leaves empty fields out of its line.
  return {access_account_name(user), area ? area : "", action ? action : "", std::move(sentence)};
}

access_refusal access_refusal_admin_only(const kx6_user_obj* user, const char* area, const char* action,
                                         const std::string& what) {
  // Without an account the general "No account is signed in" sentence is given, as who_of needs a
  // user.
  if (!user) return access_refusal_of(user, area, action, 0);
  return access_refusal_said(user, area, action, who_of(user) + " may not " + what + ": only administrators may.");
}

access_refusal access_refusal_credential(const kx6_user_obj* user, const char* action, const std::string& credential) {
  if (!user) return access_refusal_of(user, "creds", action, 0);
  const std::string sentence =
      credential.empty() ? who_of(user) + " named no credential; it may use only its own credentials and those shared with it."
                         : who_of(user) + " may not use the credential " + credential +
                               ": it is neither the account's own nor shared with it.";
  return access_refusal_said(user, "creds", action, sentence);
}

void access_refusal_log(const xml_obj* request, const access_refusal& refusal) {
  // The switch governs the log line only; access_refuse sends its 403 whatever is set here.
  if (!runtime_event_switch_on(runtime_event_webdenied)) return;
  log_line line("access attempt failed");
  line.add_field("ip", http_value(request, "ip"));
  // The account the rights were checked for comes first. The name in the request's Digest header
  // only fills in when the refusal has none.
  const std::string account = refusal.account.empty() ? digest_auth_username(request) : refusal.account;
  if (!account.empty()) line.add_field("account", account);
  if (!refusal.area.empty()) line.add_field("area", refusal.area);
  if (!refusal.action.empty()) line.add_field("action", refusal.action);
  line.add_field("missing", refusal.sentence);
}

bool access_refuse(wsTcp& c, const xml_obj* request, bool keep_alive, const access_refusal& refusal, access_reply how) {
  access_refusal_log(request, refusal);
  // Leaves before any body is built, so the error page file is not read for a head.
  if (how == access_reply::head) return http_write_reply_head(c, 403, "Access Forbidden", keep_alive, nullptr, 0);
  MemQ body(4080);
  // The sentence goes out unescaped as plain text and escaped inside the page, so the content type
  // set below must follow the same test of `how`.
  body.append(how == access_reply::text ? refusal.sentence + "\n" : forbidden_page(refusal.sentence));
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  http_add_field(fields.get(), "Content-Type",
                 how == access_reply::text ? "text/plain; charset=utf-8" : "text/html; charset=utf-8");
  return http_send_memq(c, 403, "Access Forbidden", keep_alive, fields.get(), &body, false);
}
