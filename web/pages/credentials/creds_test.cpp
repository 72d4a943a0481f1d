#include "web/pages/credentials/creds_test.h"

#include <strings.h>

#include <charconv>
#include <memory>

#include "base/memq.h"
#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/credentials/cred_picker.h"
#include "web/pages/page_job.h"
#include "web/server/access_refusal.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* creds_test_templates_names[] = {
    "v8_cred.test",
    "v8_cred.event.credstest",
};
}  // namespace
const tpl_name_table creds_test_templates{creds_test_templates_names};

namespace {

constexpr uint32_t test_rights = 101;
constexpr int64_t test_sponsor = 4294967295LL;

// A decimal integer with an optional leading "-".
bool signed_decimal(const std::string& s) {
  const size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
  if (s.size() == from) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::optional<std::string> field(const char* name, const cgi_fields& query) {
  const std::string* v = cgi_field_find(name, query);
  if (!v) return std::nullopt;
  return *v;
}

// Every "creds" field of the query, joined by ",": the form offers one box per credential, and a
// typed list keeps working.
std::optional<std::string> joined_field(const char* name, const cgi_fields& query) {
  std::optional<std::string> out;
  for (const auto& [n, v] : query) {
    if (::strcasecmp(n.c_str(), name) != 0) continue;
    if (!out) out = v;
    else if (!v.empty()) *out += (out->empty() ? "" : ",") + v;
  }
  return out;
}

// Whether the credential exists and `user_id` may use it.
bool usable(int64_t id, int64_t user_id) {
  const config_ref record = cfg_credentials().find(id);
  const auto* credential = dynamic_cast<const kx6_credential_obj*>(record.get());
  return credential && credential->usable_by(user_id);
}

}  // namespace

creds_test_hooks_table& creds_test_hooks() {
  static creds_test_hooks_table t;
  return t;
}

std::string creds_test_usable_ids(const std::string& list, int64_t user_id) {
  std::string out;
  const char* p = list.c_str();
  char token[256];
  while (true) {
    const char* end = sz_token(p, token, ",", sizeof token);
    int64_t id = 0;
    const char* const last = token + std::strlen(token);
    const auto [at, ec] = std::from_chars(token, last, id);
    if (ec == std::errc() && at == last && id != 0 && usable(id, user_id)) {
      if (!out.empty()) out += ',';
      out += token;
    }
    if (!*end) break;
    p = end + 1;
  }
  return out;
}

bool creds_test_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  std::string event;
  if (const std::string* e = cgi_field_find("event", query))
    if (::strcasecmp(e->c_str(), "new") == 0 || ::strcasecmp(e->c_str(), "cancel") == 0) event = *e;
  const bool test = cgi_field_bool("test", query, false);
  std::optional<std::string> cred = field("cred", query);
  if (cred && !signed_decimal(*cred)) cred.reset();
  const std::optional<std::string> communities = field("communities", query);
  const std::optional<std::string> creds = joined_field("creds", query);
  const std::optional<std::string> addr = field("addr", query);
  const char* verb = xml_get_text(request, "verb", "");
  bool changed = ::strcasecmp(verb, "post") == 0;

  {
    config_lock_guard guard("creds test");
    guard.lock_write();
    if (!user || !user->has_access("creds", test_rights)) {
      const access_refusal refusal = access_refusal_of(user, "creds", "test", test_rights);
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal);
    }
    if (!session->tree()) session->attach_tree(xml_new(), true);
    xml_obj* vs = session->tree();
    const std::string version_text = xml_get_text(vs, "wiz/discover/snmpver", "1");
    const char* v3 = xml_get_text(vs, "wiz/discover/snmpv3cred/monitoring", nullptr);
    std::optional<std::string> snmpv3;
    if (v3 && *v3) snmpv3 = v3;
    cgi_apply_layout_fields(query, vs, changed);
    if (cred && !usable(std::strtoll(cred->c_str(), nullptr, 10), user->id())) {
      const access_refusal refusal = access_refusal_credential(user, "test", *cred);
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal);
    }
    cgi_apply_clearvs(query, vs, changed);
    cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
    xml_remove_values_at_path(vs, "once");
    if (cancel || ::strcasecmp(event.c_str(), "cancel") == 0) {
      session->end_event();
      guard.unlock();
      return cgi_send_tools_close(c, keep_alive);
    }
    if (test) {
      session->end_event();
      auto job = std::make_shared<creds_test_job>();
      int version = 0;
      std::from_chars(version_text.data(), version_text.data() + version_text.size(), version);
      job->snmp_version = static_cast<uint16_t>(version);
      // Only what this user may use goes out to the address the user names.
      if (snmpv3 && signed_decimal(*snmpv3) && usable(std::strtoll(snmpv3->c_str(), nullptr, 10), user->id()))
        job->snmpv3_credential = snmpv3;
      job->address = addr;
      job->communities = communities;
      if (creds) job->credentials = creds_test_usable_ids(*creds, user->id());
      if (addr) xml_set_value_at_path(vs, "testcreds/addr", addr->c_str());
      page_job_start(session, test_sponsor, creds_test_description, "creds test", [job] {
        const auto& run = creds_test_hooks().run;
        xml_ptr results = run ? run(*job) : xml_ptr();
        // The results never carry an error code: a test that found nothing is complete.
        if (results) xml_remove_values_at_path(results.get(), "errorcode");
        return results;
      });
    }
    if (::strcasecmp(event.c_str(), "new") == 0) {
      changed = true;
      session->end_event();
    }
    xml_remove_values_at_path(vs, "once");
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
  }
  if (changed) {
    const std::string q = "credid=" + (cred ? *cred : std::string());
    return cgi_redirect_action(c, request, keep_alive, "creds", "test", q.c_str());
  }

  const char* status = nullptr;
  {
    config_lock_guard guard("creds test page");
    guard.lock_read();
    if (session->event_desc_is(creds_test_description)) status = page_job_status_word(session);
    guard.unlock();
  }
  cgi_page_vars values;
  if (status) values.emplace_back(".eventstatus", status);
  if (status)
    return cgi_render_page(c, keep_alive, session, user, "Test Credentials", "cred", "test", {{"is.config", "true"}},
                           "v8_cred.event.credstest", true, values);
  // The form offers the Windows credentials this user may use, by name (".pick.").
  xml_ptr offered;
  {
    config_lock_guard guard("creds test picker");
    guard.lock_read();
    offered = cred_picker_tree(user ? user->id() : 0, 0, "windows", "name");
    guard.unlock();
  }
  cgi_render_options options;
  options.named_tree = offered.get();
  options.named_prefix = ".pick.";
  MemQ out(8192);
  out.append(cgi_render_text_with(session, user, "Test Credentials", "cred", "test", {{"is.config", "true"}},
                                  "v8_cred.test", true, values, options));
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
