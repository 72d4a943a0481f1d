#include "service/alert_dispatch.h"

#include "base/log_line.h"
#include "config/alert_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/runtime_event_switches.h"
#include "config/tpl_list_store.h"
#include "service/alert_actions/alert_mail.h"
#include "service/alert_job.h"
#include "service/alert_selection.h"
#include "service/alert_tokens.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_list_provider.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_system_provider.h"

#include <atomic>
#include <memory>
#include <string>

namespace {

constexpr uint32_t email_action_type = 1000000;

std::atomic<bool> unexpanded_logged{false};

bool nothing_chosen(kx6_monitor_obj& m) {
  if (runtime_event_switch_on(runtime_event_alertna)) {
    log_line line("alerting unavailable");
    sz_ptr name;
    line.add_field("name", m.base_get_property("nv/ui/name", name) && name ? name.get() : "");
    line.add_field("type", std::to_string(m.type_id()));
    line.add_field("id", std::to_string(m.id()));
  }
  return false;
}

const char* content_path(alert_occasion occasion) {
  switch (occasion) {
    case alert_occasion::bad: return "content/bad";
    case alert_occasion::recovery: return "content/good";
    case alert_occasion::info: return "content/info";
  }
  return "content/bad";
}

// The text expanded, or as written when there is no token template (said once per process).
std::string expand_or_keep(const char* text, tpl_context& context, const char* message, config_obj& monitor,
                           config_obj& action) {
  MemQ out;
  if (expand_alert_tokens(text, out, context, message, &monitor, &action)) return out.to_string();
  if (!unexpanded_logged.exchange(true)) log_info_string("alert texts are sent unexpanded: no token template");
  return text;
}

struct dispatch_facts {
  kx6_monitor_obj& monitor;
  alert_occasion occasion;
  const monitor_state_snapshot* before = nullptr;
  const char* message = nullptr;
};

void dispatch_one(const dispatch_facts& f, kx6_alert_obj& action) {
  config_ref profile = cfg_profiles().find(action.profile_id);
  if (!profile) return;
  xml_ptr settings;
  if (!action.copy_subtree("nv", settings) || !settings) return;
  xml_ptr content;
  if (!action.copy_subtree(content_path(f.occasion), content) || !content) content.reset(xml_new());

  tpl_list_store lists;
  tpl_history_snapshot old;
  if (f.before) {
    old.last_run = f.before->lastrun;
    old.next_run = f.before->nextrun;
    old.fail_utc = f.before->fail_utc;
    old.test_length = f.before->result_span;
    old.test_passed = f.before->last_passed;
    old.failures = f.before->failures;
    old.critical_failures = f.before->critfailures;
    old.alerts_sent = f.before->alertssent;
  }
  static const tpl_table_entry bad_pairs[] = {{".recover", "false"}, {nullptr, nullptr}};
  static const tpl_table_entry good_pairs[] = {{".recover", "true"}, {nullptr, nullptr}};
  static const tpl_table_entry info_pairs[] = {{".info", "true"}, {nullptr, nullptr}};
  const tpl_table_entry* pairs = f.occasion == alert_occasion::bad        ? bad_pairs
                                 : f.occasion == alert_occasion::recovery ? good_pairs
                                                                          : info_pairs;
  tpl_context context;
  context.add_provider(tpl_list_provider, &lists);
  if (f.before) context.add_provider(tpl_history_provider, &old);
  context.add_provider(tpl_object_provider, static_cast<config_obj*>(&action));
  context.add_provider(tpl_object_provider, static_cast<config_obj*>(&f.monitor));
  context.add_provider(tpl_object_provider, profile.get());
  context.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(pairs));
  context.add_provider(tpl_template_provider, nullptr);
  context.add_provider(tpl_system_provider, nullptr);
  context.add_provider(alert_now_provider, nullptr);

  // A failure or a recovery has no generated content of its own: what the last test found stands
  // for it.
  std::string found;
  const char* generated = f.message;
  if (!generated) {
    sz_ptr status;
    if (f.monitor.get_property(".mon.status", status) && status) found = status.get();
    generated = found.c_str();
  }
  if (action.type_id() == email_action_type) {
    const char* subject = xml_value_text(content.get(), "subject");
    if (subject && *subject) {
      const std::string s = expand_or_keep(subject, context, generated, f.monitor, action);
      xml_set_value(content.get(), "subject", s.c_str());
    }
  }
  const char* text = xml_value_text(content.get(), "text");
  const std::string t = expand_or_keep(text ? text : "", context, generated, f.monitor, action);
  xml_set_value(content.get(), "text", t.c_str());

  if (f.occasion == alert_occasion::info) {
    xml_set_value(content.get(), "info", "true");
  } else {
    xml_set_value(content.get(), "recover", f.occasion == alert_occasion::recovery ? "true" : "false");
  }
  xml_set_value(content.get(), "monitorid", std::to_string(f.monitor.id()).c_str());

  auto job = std::make_unique<alert_job>();
  job->settings = std::move(settings);
  job->content = std::move(content);
  job->executor = action.action;
  sz_ptr name;
  if (action.base_get_property("nv/ui/name", name) && name) job->name = name.get();
  job->action_id = action.id();
  sz_ptr monitor_name;
  if (f.monitor.base_get_property("nv/ui/name", monitor_name) && monitor_name) job->monitor = monitor_name.get();
  // Bad and recovery alerts are part of the monitor's own history; info alerts are not.
  if (f.occasion != alert_occasion::info) {
    job->journal = f.monitor.journal_for_write();
    job->queued = kx6_monitor_obj::now();
    job->recovery = f.occasion == alert_occasion::recovery;
    // The mail actions name their recipients; the journal tells to whom.
    for (const std::string& to : alert_mail_recipients(job->settings.get()))
      job->recipient += (job->recipient.empty() ? "" : ", ") + to;
  }
  alert_job_start(std::move(job));
}

config_obj_array choose(kx6_monitor_obj& monitor, const config_obj_array& containers, alert_occasion occasion,
                        uint32_t level) {
  const alert_time_slot now = alert_slot_now();
  const config_obj_array profiles = alert_profiles_for(alert_id_list(monitor.id(), containers));
  return alert_choose_actions(profiles, occasion, level, now);
}

void dispatch_all(const dispatch_facts& f, const config_obj_array& actions) {
  for (config_obj* r : actions)
    if (auto* a = dynamic_cast<kx6_alert_obj*>(r)) dispatch_one(f, *a);
}

}  // namespace

bool alert_dispatch_bad(kx6_monitor_obj& monitor, const config_obj_array& containers) {
  const config_obj_array actions = choose(monitor, containers, alert_occasion::bad, monitor.alert_level.load());
  if (actions.empty()) return nothing_chosen(monitor);
  dispatch_all({monitor, alert_occasion::bad}, actions);
  monitor.alertssent.fetch_add(1);
  return true;
}

bool alert_dispatch_recovery(kx6_monitor_obj& monitor, const monitor_state_snapshot& before,
                             const config_obj_array& containers) {
  const config_obj_array actions = choose(monitor, containers, alert_occasion::recovery, before.alert_level);
  if (actions.empty()) return nothing_chosen(monitor);
  dispatch_all({monitor, alert_occasion::recovery, &before}, actions);
  monitor.alertssent.store(0);
  monitor.alert_level.store(0);
  return true;
}

bool alert_dispatch_info(kx6_monitor_obj& monitor, const xml_obj* document, const config_obj_array& containers) {
  if (!document) return false;
  const config_obj_array actions = choose(monitor, containers, alert_occasion::info, 0);
  if (actions.empty()) return nothing_chosen(monitor);
  for (const xml_item* it = document->first; it; it = it->next) {
    if (it->is_element() || !it->text || !*it->text) continue;
    dispatch_all({monitor, alert_occasion::info, nullptr, it->text}, actions);
  }
  return true;
}
