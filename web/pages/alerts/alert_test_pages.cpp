#include "web/pages/alerts/alert_test_pages.h"

#include <strings.h>

#include <optional>
#include <string>
#include <vector>

#include "base/memq.h"
#include "config/collection.h"
#include "config/tpl_list_store.h"
#include "config/config_lock.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_list_provider.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_system_provider.h"
#include "web/server/tpl_tables.h"
#include "web/server/tpl_xml_provider.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* alert_test_pages_templates_names[] = {"v8_alerts.test.all", "v8_alerts.test.event",
                                                            "v8.html.header.subwindow", "v8.html.footer.subwindow"};
}  // namespace
const tpl_name_table alert_test_pages_templates{alert_test_pages_templates_names};

namespace {

constexpr uint32_t email_type = 1000000;
constexpr uint32_t event_log_type = 1000005;
constexpr uint32_t external_process = 1000010;

// "pending/*" is all a test form writes; the record, the editor copy and the event stay the
// server's.
const std::vector<const char*>& test_deny() {
  static const std::vector<const char*> list{"id", "typeid", "object/*", "event/*"};
  return list;
}
const std::vector<const char*>& test_allow() {
  static const std::vector<const char*> list{"pending/*"};
  return list;
}

// A missing or empty value, "true" or one starting with "1" ask for the recovery message.
bool recovery_asked(const char* value) {
  if (!value || !*value) return true;
  return ::strcasecmp(value, "true") == 0 || value[0] == '1';
}

// The text with its tokens expanded, or as written when the expansion is not installed or fails.
std::string expanded(const char* text, tpl_context& context, config_obj* monitor, config_obj* action) {
  const alert_test_hooks_table& hooks = alert_test_hooks();
  if (hooks.expand) {
    MemQ out;
    if (hooks.expand(text, out, context, monitor, action)) return out.to_string();
  }
  return text;
}

// The message of the run, under the write lock the caller holds: the action's failure content with
// the expanded texts and the test's values.
xml_ptr build_content(kx6_alert_obj& action, config_obj& monitor, kx6_viewstate_obj* session, kx6_user_obj* user,
                      const xml_obj* pending, bool recover) {
  xml_ptr content;
  if (!action.copy_subtree("content/bad", content) || !content) content.reset(xml_new());
  config_ref profile = cfg_profiles().find(action.profile_id);
  tpl_list_store lists;
  tpl_xml_store xml(session->tree());
  const tpl_table_entry pairs[] = {{".recover", recover ? "true" : "false"}, {nullptr, nullptr}};
  tpl_context context;
  context.add_provider(tpl_list_provider, &lists);
  context.add_provider(tpl_xml_provider, &xml);
  context.add_provider(tpl_object_provider, static_cast<config_obj*>(&action));
  context.add_provider(tpl_object_provider, &monitor);
  if (profile) context.add_provider(tpl_object_provider, profile.get());
  context.add_provider(tpl_object_provider, static_cast<config_obj*>(session));
  context.add_provider(tpl_system_provider, user);
  context.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(pairs));
  context.add_provider(tpl_template_provider, nullptr);
  if (alert_test_hooks().now_provider) context.add_provider(alert_test_hooks().now_provider, nullptr);

  if (action.type_id() == email_type)
    if (const char* subject = xml_value_text(pending, "subject"))
      xml_set_value(content.get(), "subject", expanded(subject, context, &monitor, &action).c_str());
  if (action.type_id() == event_log_type)
    if (const char* type = xml_value_text(pending, "eventtype")) xml_set_value(content.get(), "eventtype", type);
  const char* text = xml_value_text(pending, "text");
  xml_set_value(content.get(), "text", expanded(text ? text : "", context, &monitor, &action).c_str());
  xml_add_value(content.get(), "recover", recover ? "true" : "false");
  xml_add_value(content.get(), "monitorid", std::to_string(monitor.id()).c_str());
  xml_add_value(content.get(), "test", "true");
  return content;
}

// Starts the run of `action` for the monitor the pending values name; nothing without one. Under
// the write lock.
void start_test(kx6_alert_obj& action, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const xml_obj* pending = xml_find_child(session->tree(), "pending");
  int64_t monitor_id = 0;
  if (!alert_whole_number(xml_get_text(pending, "monitorid", ""), monitor_id)) return;
  config_ref monitor = cfg_monitors().find(monitor_id);
  if (!monitor) return;
  auto job = std::make_shared<alert_test_job>();
  if (!action.copy_subtree("nv", job->settings) || !job->settings) job->settings.reset(xml_new());
  job->content = build_content(action, *monitor, session, user, pending,
                               recovery_asked(xml_value_text(pending, "recover")));
  job->action_id = action.id();
  job->routine = action.action;
  // Without a routine there is nothing to wait for: the result stands at once.
  const int64_t event = job->routine ? page_job_start(session, action.id(), alert_test_description,
                                                      alert_test_thread_name, [job] { return job->run(); })
                                     : 0;
  if (event == 0) {
    // No routine, or no thread for it: the run is over before it began.
    const int64_t failed = session->begin_event(action.id(), alert_test_description);
    session->set_event_results(failed, alert_test_rejected_result());
  }
}

}  // namespace

alert_test_hooks_table& alert_test_hooks() {
  static alert_test_hooks_table table;
  return table;
}

xml_ptr alert_test_rejected_result() {
  xml_ptr result(xml_new());
  xml_set_value(result.get(), "errorcode", "301");
  xml_set_value(result.get(), "errortext", "The outbound alert message did not reach its destination");
  return result;
}

xml_ptr alert_test_job::run() const {
  if (!routine) return alert_test_rejected_result();
  // The routine reads its settings below "nv" and may change its inputs: it gets copies.
  xml_ptr action(xml_new());
  xml_add_child(action.get(), "nv", settings ? xml_clone(settings.get()) : xml_new());
  xml_ptr message(content ? xml_clone(content.get()) : xml_new());
  xml_ptr result(xml_new());
  routine(action.get(), message.get(), result.get());
  return result;
}

bool alerts_test_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  std::optional<std::string> event;
  if (const std::string* e = cgi_field_find("event", query)) event = *e;
  config_lock_guard guard("alerts test");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  bool changed = false;
  if (vs) cgi_apply_layout_fields(query, vs, changed);
  const int64_t id = cgi_field_int64("id", query, 0);
  config_ref record = cfg_alerts().find(id);
  auto* action = dynamic_cast<kx6_alert_obj*>(record.get());
  if (!action || !vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  if (action->type_id() == external_process && !alert_may_run_programs(user)) {
    const access_refusal refusal = alert_programs_refusal(user, "test");
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  }
  alert_keep_edit_copy(vs, *action, id);
  const int64_t parent_id = action->profile_id;
  if (::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0) changed = true;
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &test_deny(), &test_allow(), nullptr);
  xml_free_children(vs, "once");

  const std::string self = alert_query_part("id", id);
  if (cancel || save || apply) {
    session->end_event();
    xml_free_children(vs, "object");
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", parent_id).c_str());
  }
  if (cgi_field_bool("init", query, false)) {
    session->end_event();
    changed = true;
  }
  if (session->event_status() != 3 && session->get_event_sponsor() != id) session->end_event();
  if (event) {
    session->end_event();
    if (*event == "new") start_test(*action, session, user);
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "alerts", "test", self.c_str());
  }
  if (!changed) cgi_pending_to_once(vs);
  const char* status = page_job_status_word(session);
  const std::string word = status ? status : "";
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "alerts", "test", self.c_str());
  cgi_page_vars values;
  if (!word.empty()) values.push_back({".eventstatus", word});
  // The page stands without the shell, yet as a whole document: without its head a browser reads
  // the names in it in its own legacy charset.
  cgi_render_options options;
  options.record = action;
  options.header = "v8.html.header.subwindow";
  options.footer = "v8.html.footer.subwindow";
  const std::string text =
      cgi_render_text_with(session, user, "Action Test", "alerts", "test", {{"hhint", "alert5"}},
                           word.empty() ? "v8_alerts.test.all" : "v8_alerts.test.event", true, values, options);
  MemQ page(4080);
  page.append(text);
  return http_send_html(c, page, keep_alive, "text/html", false, true, nullptr);
}
