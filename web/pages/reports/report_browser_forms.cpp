// The report browser's edit and e-mail forms (recent/edit, recent/email).
#include <strings.h>

#include <string>

#include "base/logger.h"
#include "base/memq.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/report_layout/layout_from_selection.h"
#include "config/report_timeframe.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/reports/report_browser.h"
#include "web/pages/reports/report_browser_tools.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

namespace {
constexpr const char* report_browser_forms_templates_names[] = {
    "v8_rptview.edit",
    "v8_rptview.edit.inc",
    "v8_rptview.email",
    "v8_rptview.email.inc",
};
}  // namespace
const tpl_name_table report_browser_forms_templates{report_browser_forms_templates_names};

namespace {

namespace T = config_typeid;

bool is_report(const xml_obj* object) {
  const int64_t type = object ? xml_get_int64(object, "typeid", 0) : 0;
  return type == T::report_template || type == T::default_report;
}

bool flag(const char* name, const cgi_fields& query) { return cgi_field_bool(name, query, false); }

// Query parts as the redirects append them, each ending in "&".
std::string id_part(bool has_id, int64_t id) { return has_id ? "id=" + std::to_string(id) + "&" : std::string(); }

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The posted "ts_id"/"ts_string" pairs, in their order, applied to the report's time spans, each
// text placed at the day of `now`, the request's moment.
void apply_time_spans(const cgi_fields& body, xml_obj* object, uint32_t now) {
  xml_obj* spans = xml_find_child(object, "timespans");
  std::string current;
  for (const auto& [name, value] : body) {
    if (strcasecmp(name.c_str(), "ts_id") == 0) {
      current = value.substr(0, 127);
    } else if (strcasecmp(name.c_str(), "ts_string") == 0 && !current.empty() && spans) {
      for (xml_item* it = spans->first; it; it = it->next)
        if (it->is_element() && current == xml_get_text(it->child, "subid", "")) {
          uint32_t anchor = 0;
          rpt_timeframe_set_from_text(it->child, value.c_str(), anchor, now);
          break;
        }
    }
  }
}

void remove_values(xml_obj* node, std::initializer_list<const char*> names) {
  if (!node) return;
  for (const char* n : names)
    while (xml_value* v = xml_find_value(node, n)) xml_remove_value(node, v);
}

// The form of an unchanged request, under the read lock.
bool send_form(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, const char* title,
               const char* action, const char* part, const char* head, uint32_t page, bool has_id, int64_t id,
               bool dated) {
  cgi_page_vars vars{{"html.head.token", head}, {"page", std::to_string(page)}};
  if (has_id) vars.emplace_back("id", std::to_string(id));
  if (dated) {
    config_lock_guard guard("recent form date");
    guard.lock_read();
    const xml_obj* vs = session ? session->tree() : nullptr;
    const xml_obj* wiz = xml_find_path(vs, "wiz/rtempl", nullptr, nullptr, false);
    const uint32_t t = xml_get_uint(wiz, "utc", 0, 0xFFFFFFFFu, rpt_timeframe_now());
    const int64_t ord = xml_get_int64(wiz, "ord", 0);
    int zone = -1;
    const uint32_t moved = report_reference_time(xml_find_child(vs, "object"), t, ord, &zone);
    guard.unlock();
    tz_calendar cal;
    tz_date d;
    if (tz_select(cal, zone) && tz_break_down(cal, moved, d)) {
      vars.emplace_back("year", std::to_string(d.year));
      vars.emplace_back("month", std::to_string(d.month + 1));
      vars.emplace_back("day", std::to_string(d.day_of_month + 1));
      vars.emplace_back("hour", std::to_string(d.hour));
      vars.emplace_back("minute", std::to_string(d.minute));
    }
  }
  return report_browser_send(c, keep_alive, cgi_render_text(session, user, title, "recent", action, vars, part, false));
}

}  // namespace

int64_t report_browser_mail_begin(xml_obj* vs) {
  xml_obj* mail = xml_make_path(vs, "rptmail");
  const int64_t number = xml_get_int64(mail, "n", 0) + 1;
  xml_clear(mail);
  xml_set_value(mail, "n", std::to_string(number).c_str());
  xml_set_value(mail, "state", "sending");
  return number;
}

void report_browser_mail_done(kx6_viewstate_obj* session, int64_t number, bool some_sent, const std::string& why,
                              const xml_obj* recipients, bool substituted) {
  if (!session) return;
  config_lock_guard guard("report mail outcome");
  const bool locked = guard.lock_write();
  xml_obj* mail = xml_find_child(session->tree(), "rptmail");
  if (mail && xml_get_int64(mail, "n", 0) == number) {
    xml_set_value(mail, "state", !some_sent ? "failed" : why.empty() ? "sent" : "partial");
    if (!why.empty()) xml_set_value(mail, "reason", why.c_str());
    for (const xml_item* it = recipients ? recipients->first : nullptr; it; it = it->next)
      if (!it->is_element()) xml_add_value(mail, "to", it->text);
    if (substituted) xml_set_value(mail, "substituted", "true");
  }
  if (locked) guard.unlock();
}

bool recent_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  int64_t id = 0;
  const bool has_id = report_browser_number("id", query, body, id);
  const uint32_t page = report_browser_page(query, body);
  const bool save = flag("save", query), apply = flag("apply", query), cancel = flag("cancel", query);
  xml_obj* vs = session ? session->tree() : nullptr;
  const uint32_t now = rpt_timeframe_now();
  config_lock_guard guard("recent edit");
  guard.lock_write();
  const bool changed = cgi_viewstate_update(request, query, body, vs, true);
  xml_obj* pending = xml_find_child(vs, "pending");
  if (save || apply || cancel) {
    bool again = false, stored = false;
    xml_obj* object = xml_find_child(vs, "object");
    if (!cancel && vs) {
      again = is_report(object);
      stored = again && cfg_rtemplates().contains(xml_get_int64(object, "id", 0));
      const char* tf = xml_value_text(pending, "tf");
      const char* vs_period = xml_value_text(pending, "vs");
      const char* align = xml_value_text(pending, "align");
      const char* reflow_text = xml_value_text(pending, "reflow");
      const bool reflow = reflow_text && (strcasecmp(reflow_text, "true") == 0 || reflow_text[0] == '1');
      xml_obj* wiz = xml_make_path(vs, "wiz/rtempl");
      xml_set_value(wiz, "ord", "0");
      if (tf) xml_set_value(wiz, "tf", tf);
      if (vs_period) xml_set_value(wiz, "vs", vs_period);
      if (align) xml_set_value(wiz, "align", align);
      if (stored || (!tf && !vs_period && !reflow)) {
        if (object) apply_time_spans(body, object, now);
      } else if (object) {
        // A quick report whose chart settings changed is laid out again.
        report_layout_from_selection(wiz, object, 0, now, user);
      }
      // Typed frames rest on the day of `now`: the render this leads to takes `now` as its
      // reference time, so one that comes after midnight still shows the days typed.
      if (again) {
        xml_set_value(wiz, "utc", std::to_string(now).c_str());
        xml_set_value(wiz, "placed", std::to_string(now).c_str());
      }
    }
    if (!stored) remove_values(pending, {"tf", "vs", "align", "linemode"});
    remove_values(pending, {"year", "month", "day", "hour", "minute"});
    guard.unlock();
    std::string q = id_part(has_id, id);
    if (again) q += "event=new&";
    return cgi_redirect_stats_action(c, request, keep_alive, "recent", "view", or_null(q));
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) {
    const std::string q = id_part(has_id, id);
    const std::string p = "page=" + std::to_string(page) + "&";
    return cgi_redirect_stats_action(c, request, keep_alive, "recent", "edit", or_null(q), p.c_str());
  }
  return send_form(c, keep_alive, session, user, "Report Browser Config", "edit", "v8_rptview.edit",
                   "<$ v8_rptview.edit.inc $>", page, has_id, id, true);
}

bool recent_email_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  int64_t id = 0;
  const bool has_id = report_browser_number("id", query, body, id);
  const uint32_t page = report_browser_page(query, body);
  const std::string q = id_part(has_id, id);
  xml_obj* vs = session ? session->tree() : nullptr;
  config_lock_guard guard("recent email");
  guard.lock_write();
  const bool changed = cgi_viewstate_update(request, query, body, vs, true);
  if (flag("cancel", query)) {
    guard.unlock();
    return cgi_redirect_stats_action(c, request, keep_alive, "recent", "view", or_null(q));
  }
  if (flag("save", query) || flag("apply", query)) {
    const xml_obj* object = xml_find_child(vs, "object");
    const xml_obj* wiz = xml_find_path(vs, "wiz/rtempl", nullptr, nullptr, false);
    if (!is_report(object) || !wiz) {
      guard.unlock();
      return cgi_redirect_stats_action(c, request, keep_alive, "recent", "view", or_null(q));
    }
    xml_obj* settings = xml_clone(wiz);
    xml_obj* report = xml_clone(object);
    const int64_t number = report_browser_mail_begin(vs);
    const std::string report_id = xml_get_text(object, "id", "");
    guard.unlock();
    const report_browser_hooks& hooks = report_browser_hooks_get();
    if (!hooks.schedule_email || !hooks.schedule_email(settings, report, session, number)) {
      if (!hooks.schedule_email) {
        xml_free(settings);
        xml_free(report);
      }
      report_browser_mail_done(session, number, false, "the service could not start the mail task", nullptr, false);
      service_logger()->warn("report {} could not be mailed: the service could not start the mail task", report_id);
    }
    return cgi_redirect_stats_action(c, request, keep_alive, "recent", "email", or_null(q), "page=2&");
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) {
    const std::string p = "page=" + std::to_string(page) + "&";
    return cgi_redirect_stats_action(c, request, keep_alive, "recent", "email", or_null(q), p.c_str());
  }
  return send_form(c, keep_alive, session, user, "Report Browser Email", "email", "v8_rptview.email",
                   "<$ v8_rptview.email.inc $>", page, has_id, id, false);
}
