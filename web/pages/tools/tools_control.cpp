#include "web/pages/tools/tools_control.h"

#include <strings.h>

#include <memory>

#include "base/service_control.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_logon.h"
#include "config/credential_obj.h"
#include "config/result_text.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* tools_control_templates_names[] = {
    "v8_tools.control",
    "v8_tools.control.event",
};
}  // namespace
const tpl_name_table tools_control_templates{tools_control_templates_names};

namespace {

constexpr uint32_t action_restart = 0xC0000003;
constexpr uint32_t action_stop = 0xC0000002;
constexpr int32_t code_no_server = 304;
constexpr int32_t code_rejected = 116;

struct job_kind {
  const char* command;
  const char* thread;
  const char* description;
  uint32_t action;  // 0: the reboot
};
constexpr job_kind jobs[] = {
    {"reboot", "rebootserver", "rebooting server", 0},
    {"restart", "restartservice", "restarting services", action_restart},
    {"stop", "stopservice", "stopping services", action_stop},
};

const std::string* query_field(const char* name, const cgi_fields& f) {
  for (const auto& [n, v] : f)
    if (::strcasecmp(n.c_str(), name) == 0) return &v;
  return nullptr;
}

// "-" and digits only: the credential id; anything else the service's own account.
int64_t credential_id(const char* text) {
  if (!text) return 0;
  const char* p = *text == '-' ? text + 1 : text;
  if (!*p) return 0;
  for (const char* q = p; *q; ++q)
    if (*q < '0' || *q > '9') return 0;
  return std::strtoll(text, nullptr, 10);
}

void fail(xml_obj* results, int32_t code, uint32_t win_error) {
  xml_set_value(results, "errorcode", std::to_string(code).c_str());
  std::string text;
  if (win_error && tools_control_hooks().error_text) text = tools_control_hooks().error_text(win_error);
  if (text.empty()) text = monitor_result_text(code);
  xml_set_value(results, "errortext", text.c_str());
}

xml_ptr run_job(const job_kind& job, int64_t credential, const std::shared_ptr<xml_obj>& ui2) {
  xml_ptr results(xml_new());
  const std::string target = xml_get_text(ui2.get(), "target", "");
  if (target.empty()) {
    fail(results.get(), code_no_server, 0);
    return results;
  }
  credential_logon logon(static_cast<uint64_t>(credential));
  int32_t code = 0;
  uint32_t win_error = 0;
  bool is_win_error = false;
  if (!logon.impersonate(code, win_error, is_win_error)) {
    fail(results.get(), code, is_win_error ? win_error : 0);
    return results;
  }
  if (job.action == 0) {
    // Another machine is asked through its shutdown RPC under the impersonated credential.
    uint32_t error = 0;
    if (scm_target_is_local(target))
      error = tools_control_hooks().local_reboot ? tools_control_hooks().local_reboot() : 5;
    else
      error = scm_reboot_remote(target.c_str());
    if (error) fail(results.get(), code_rejected, error);
  } else {
    bool wmi = false;
    const xml_obj* services = xml_find_child(ui2.get(), "services");
    xml_ptr none;
    if (!services) none.reset(xml_new());
    const uint32_t r = tools_control_hooks().service_action
                           ? tools_control_hooks().service_action(target.c_str(), job.action,
                                                                  services ? services : none.get(), &wmi)
                           : 0xC0001001;
    xml_set_value(results.get(), "wmiavail", wmi ? "true" : "false");
    if (r) {
      xml_set_value(results.get(), "errorcode", "0");
      xml_set_value(results.get(), "errortext", tools_control_action_text(r));
    }
  }
  logon.reset();
  return results;
}

bool own_event(const kx6_viewstate_obj* session) {
  for (const job_kind& j : jobs)
    if (session->event_desc_is(j.description)) return true;
  return false;
}

}  // namespace

tools_control_hooks_table& tools_control_hooks() {
  static tools_control_hooks_table t;
  return t;
}

const char* tools_control_action_text(uint64_t result) {
  static const char* const unknown = "An unknown error has prevented the action for taking place";
  if (result >> 32) return unknown;
  switch (static_cast<uint32_t>(result)) {
    case 0xC0000005: return "Not all the services that stopped managed to be restarted";
    case 0xC0000006: return "Not all the services could be started";
    case 0xC0000007: return "Not all the services could be stopped";
    case 0xC00000A0: return "No services were selected";
    case 0xC0001001:
    case 0xC0001002: return "Service dependency information is not available";
    case 0xC0001009:
      return "A service failed to restart. Revisit the list of services to view the current status of the services";
    case 0xC0001010:
      return "A service failed to start. Revisit the list of services to view the current status of the services";
    case 0xC0001011:
      return "A service failed to stop. Revisit the list of services to view the current status of the services";
    case 0xC0001012: return "The remote workstation or service timed-out while attempting the action";
    case 0xC00010A0:
      return "A service that was part of the selection would have made the workstation or service unresponsive";
    default: return unknown;
  }
}

bool cgi_tools_control(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  const job_kind* job = nullptr;
  bool event_cancel = false;
  if (const std::string* e = query_field("event", query)) {
    if (::strcasecmp(e->c_str(), "cancel") == 0) event_cancel = true;
    for (const job_kind& j : jobs)
      if (::strcasecmp(e->c_str(), j.command) == 0) job = &j;
  }
  const std::string* cmd = query_field("cmd", query);
  const bool clear = cmd && ::strcasecmp(cmd->c_str(), "clear") == 0;

  bool changed;
  {
    config_lock_guard guard("tools control");
    guard.lock_write();
    if (!user || !(user->has_access("alerts", 3) || user->has_access("maints", 3))) {
      const access_refusal refusal = access_refusal_any(user, "control", {{"alerts", 3}, {"maints", 3}});
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal);
    }
    xml_obj* vs = session->tree();
    changed = cgi_viewstate_update(request, query, body, vs, true);
    if (clear) {
      if (xml_obj* ui2 = xml_find_child(vs, "ui2")) {
        for (const char* v : {"action", "credid", "target"}) xml_remove_values_at_path(ui2, v);
        xml_free_children(ui2, "services");
      }
    }
    if (cancel) {
      session->end_event();
      changed = true;
    }
    if (job || event_cancel) {
      session->end_event();
      changed = true;
    }
    if (job) {
      const int64_t cred = credential_id(xml_get_text(vs, "ui2/cred", nullptr));
      if (cred) {
        const config_ref record = cfg_credentials().find(cred);
        const auto* credential = dynamic_cast<const kx6_credential_obj*>(record.get());
        if (!credential || !credential->usable_by(user->id())) {
          const access_refusal refusal = access_refusal_credential(user, "control", std::to_string(cred));
          guard.unlock();
          return access_refuse(c, request, keep_alive, refusal);
        }
      }
      const xml_obj* ui2 = xml_find_child(vs, "ui2");
      std::shared_ptr<xml_obj> copy(ui2 ? xml_clone(ui2) : xml_new(), xml_free);
      const job_kind& kind = *job;
      page_job_start(session, session->id(), kind.description, kind.thread,
                     [&kind, cred, copy] { return run_job(kind, cred, copy); });
    }
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
  }
  if (changed) return cgi_redirect_action(c, request, keep_alive, "tools", "control");

  const char* status = nullptr;
  {
    config_lock_guard guard("tools control page");
    guard.lock_read();
    if (own_event(session)) status = page_job_status_word(session);
    guard.unlock();
  }
  cgi_page_vars vars{{"hhint", "tool2"}, {"is.config", "true"}};
  cgi_page_vars values;
  if (status) values.emplace_back(".eventstatus", status);
  return cgi_render_page(c, keep_alive, session, user, "Tools: Server Control", "tools", "control", vars,
                         status ? "v8_tools.control.event" : "v8_tools.control", true, values);
}
