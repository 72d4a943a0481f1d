/*
 * Serves the report browser: it puts a report into the session, has it rendered as the session's
 * event, and shows the state or the finished page. recent_frame_page fills the session's "object"
 * from a stored report or a quick selection, builds a render request from it and redirects to the
 * view. recent_view_page starts further renders for paging or a repeat, and otherwise answers with
 * the event's state or the report page from the session's zip. Both keep the reference moment
 * "utc" and the page offset "ord" in "wiz/rtempl". Changes run under the configuration write lock,
 * which start_render may give up for a while.
 */
#include "web/pages/reports/report_browser.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/memq.h"
#include "base/report_range.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/report_layout/layout_from_selection.h"
#include "config/report_layout/statistic_kinds.h"
#include "config/report_layout/time_spans.h"
#include "config/report_link.h"
#include "config/report_timeframe.h"
#include "config/reporttemplate_obj.h"
#include "config/rptsrvinfo_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/reports/report_browser_tools.h"
#include "web/pages/reports/report_target_picker.h"
#include "web/pages/reports/rtemplate_pages.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/report_files.h"
#include "web/server/tpl_tables.h"

namespace {
constexpr const char* report_browser_templates_names[] = {
    "v8.html.header.subwindow", "v8.html.footer.subwindow", "v8_rptview.preview.event", "v8_rptview.norender",
    "v8_rptview.inject.head",   "v8_rptview.inject.body",   "v8_rptview.nav",
};
}  // namespace
const tpl_name_table report_browser_templates{report_browser_templates_names};

namespace {

namespace T = config_typeid;
constexpr const char* kRenderDesc = "rptsrv.render";

const char* const kWeekDays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

xml_obj* child_or_new(xml_obj* parent, const char* name) {
  xml_obj* c = xml_find_child(parent, name);
  return c ? c : xml_add_new_child(parent, name);
}

std::string property(config_obj* record, const char* key) {
  sz_ptr v;
  return record && record->get_property(key, v) && v ? std::string(v.get()) : std::string();
}

// A quick report's defaults of the browser settings, each only where the settings lack it.
void quick_report_defaults(xml_obj* wiz, const xml_obj* vs) {
  auto absent = [&](const char* name) { return xml_find_value(wiz, name) == nullptr; };
  if (absent("align")) xml_set_value(wiz, "align", "right");
  if (absent("showtests")) {
    const char* remembered = xml_get_text(vs, "ui/rtempl/showtests", "");
    // An empty remembered value counts as on; otherwise "true" in any letter case or a leading 1
    // does. So "" and "1" give true, "0" and "yes" give false.
    const bool off = *remembered && strcasecmp(remembered, "true") != 0 && remembered[0] != '1';
    xml_set_value(wiz, "showtests", off ? "false" : "true");
  }
  if (absent("linemode")) {
    const char* remembered = xml_get_text(vs, "ui/rtempl/linemode", "");
    xml_set_value(wiz, "linemode", *remembered ? remembered : "area");
  }
  int zone = -1;
  tz_calendar cal;
  const bool zoned = tz_detect_local(zone) && tz_select(cal, zone);
  // Without a time frame both values are set together, replacing a "vs" that was there; with one,
  // only a missing "vs" is filled. Both need a local zone that could be detected and selected, and
  // stay as they are without it.
  if (absent("tf")) {
    if (zoned) {
      xml_set_value(wiz, "tf", "hour");
      xml_set_value(wiz, "vs", "day");
    }
  } else if (absent("vs") && zoned) {
    xml_set_value(wiz, "vs", "day");
  }
}

// A business-hours filter of the object's spans gets the site's hours; then the request gets
// copies of the layout, the spans, the width and the palette.
xml_ptr build_render_request(xml_obj* object) {
  xml_ptr req(xml_new());
  for (const char* name : {"dataspecs", "datasources", "cells", "units"})
    if (const xml_obj* e = xml_find_child(object, name)) xml_add_child(req.get(), name, xml_clone(e));
  if (xml_obj* spans = xml_find_child(object, "timespans")) {
    for (xml_item* it = spans->first; it; it = it->next) {
      if (!it->is_element()) continue;
      xml_obj* ih = xml_find_child(it->child, "ihours");
      if (!ih || strcasecmp(xml_get_text(ih, "preset", "all"), "business") != 0) continue;
      // The hours are written into the session's object, not just the request, so the whole copy
      // that recent_view_page makes of it later carries them too. Clearing drops the preset, and a
      // second pass then leaves the filled hours alone.
      xml_clear(ih);
      xml_obj* start = xml_add_new_child(ih, "start");
      xml_obj* end = xml_add_new_child(ih, "end");
      xml_obj* days = xml_add_new_child(ih, "days");
      report_fill_business_hours(start, end, days);
    }
    xml_add_child(req.get(), "timespans", xml_clone(spans));
  }
  xml_set_value(req.get(), "width", xml_get_text(object, "width", "964"));
  if (const char* palette = xml_value_text(object, "palette")) xml_set_value(req.get(), "palette", palette);
  return req;
}

// The reference time of the request from wiz/rtempl ("utc" `now` and "ord" 0 where missing).
// `now` is the request's one reading of the clock, the moment its time-frame texts were placed at.
void set_reference(xml_obj* req, xml_obj* wiz, bool refresh_utc, uint32_t now) {
  if (refresh_utc || !xml_find_value(wiz, "utc")) xml_set_value(wiz, "utc", std::to_string(now).c_str());
  if (!xml_find_value(wiz, "ord")) xml_set_value(wiz, "ord", "0");
  const uint32_t utc = xml_get_uint(wiz, "utc", 0, 0xFFFFFFFFu, now);
  const int64_t ord = xml_get_int64(wiz, "ord", 0);
  // The moved time goes into the request alone; "utc" stays unmoved, so page 2 is counted from the
  // same moment as page 1 and not from the result of page 1.
  xml_set_value(req, "@utcref", std::to_string(report_reference_time(req, utc, ord)).c_str());
}

// Sends the render of the session's new event; false (event ended) when a newer request replaced it. A
// render that cannot be sent leaves a failed event with its reason. Under
// the write lock held by `guard`; the page parts render under the read lock between.
bool start_render(config_lock_guard& guard, kx6_viewstate_obj* session, kx6_user_obj* user, int64_t report_id,
                  xml_ptr req, bool preview) {
  const int64_t event = session->begin_event(report_id, kRenderDesc);
  if (!preview) {
    guard.unlock();
    report_inject_page_parts(req.get(), session, user);
    guard.lock_write();
  }
  xml_obj* wiz = xml_make_path(session->tree(), "wiz/rtempl");
  xml_set_value(wiz, "preview", preview ? "true" : "false");
  const report_browser_hooks& hooks = report_browser_hooks_get();
  // A hook may be unset: without add_unit_settings the request goes as it is, without send_render
  // it counts as not sent.
  if (hooks.add_unit_settings) hooks.add_unit_settings(req.get());
  // The page parts rendered without the write lock: a newer request may have replaced the event.
  const bool queued = session->get_event_id() == event && hooks.send_render &&
                      hooks.send_render(session->id(), event, session->user_id, preview, req.get());
  if (queued) {
    session->render_pending = true;
    return true;
  }
  if (session->get_event_id() == event) {
    // Not sent (no report link): a failed event whose status page says why.
    const char* word = rpt_link_down_reason();
    xml_ptr results(xml_new());
    xml_set_value(results.get(), "errorcode", "1");
    xml_set_value(results.get(), "reason", word);
    session->set_event_results(event, std::move(results));
    rpt_log_render_failure(std::to_string(report_id).c_str(), word);
    // True although nothing was sent: the caller then goes to the view page, which shows the
    // reason of the failed event.
    return true;
  }
  session->end_event();
  return false;
}

bool to_manage(wsTcp& c, const xml_obj* request, bool keep_alive) {
  return cgi_redirect_action(c, request, keep_alive, "recent", "manage");
}

// A report refused: the list the user is sent back to says why. Under the write lock of `guard`,
// which it releases.
bool to_manage_saying(wsTcp& c, const xml_obj* request, bool keep_alive, config_lock_guard& guard, xml_obj* vs,
                      const char* why) {
  xml_set_value_at_path(vs, "pending/report", why);
  guard.unlock();
  return to_manage(c, request, keep_alive);
}

constexpr const char* kNoReport = "No report was named: open one from this list.";
constexpr const char* kReportNotShown = "The report asked for does not exist, or it is not one this account may see.";

bool to_view(wsTcp& c, const xml_obj* request, bool keep_alive, int64_t id) {
  const std::string q = "id=" + std::to_string(id) + "&";
  return cgi_redirect_stats_action(c, request, keep_alive, "recent", "view", q.c_str());
}

// The first "many" data source's members become the one target `target`.
void point_builtin_at(xml_obj* object, const std::string& target) {
  // Missing nodes are created, and a report without a "many" source keeps its sources as they are.
  // Stopping at the first match leaves further ones with their own members.
  xml_obj* sources = child_or_new(object, "datasources");
  for (xml_item* it = sources->first; it; it = it->next) {
    if (!it->is_element() || strcasecmp(xml_get_text(it->child, "type", ""), "many") != 0) continue;
    xml_obj* members = child_or_new(it->child, "members");
    xml_clear(members);
    xml_add_value(members, "item", target.c_str());
    return;
  }
}

}  // namespace

report_browser_hooks& report_browser_hooks_get() {
  static report_browser_hooks hooks;
  return hooks;
}

uint32_t report_browser_width(int64_t w) {
  // Takes 50 off a width held between 300 and 4000: 299 and 300 give 250, 1024 gives 974, 5000
  // gives 3950. The early return also catches negative widths before the cast to unsigned.
  if (w < 300) return 250;
  return static_cast<uint32_t>(std::min<int64_t>(w, 4000) - 50);
}

// Moves t by `page` ranges of the report's first time span; a negative page goes back. Whatever
// cannot be read, computed or placed in the calendar answers t itself, so a result equal to t can
// mean not moved, which recent_view_page relies on. zone_out gets the detected local zone, or -1,
// when the span is not usable, and otherwise the zone its range was read in.
uint32_t report_reference_time(const xml_obj* report, uint32_t t, int64_t page, int* zone_out) {
  auto unchanged = [&] {
    if (zone_out) {
      int local = -1;
      tz_detect_local(local);
      *zone_out = local;
    }
    return t;
  };
  const xml_obj* spans = xml_find_child(report, "timespans");
  const xml_obj* span = nullptr;
  for (const xml_item* it = spans ? spans->first : nullptr; it && !span; it = it->next)
    if (it->is_element()) span = it->child;
  if (!span) return unchanged();
  // A span with all three of these, each as a value or as a child, is left where it is; one or two
  // of them do not stop the move.
  if (xml_find_value(span, "direction") || xml_find_child(span, "direction"))
    if ((xml_find_value(span, "move") || xml_find_child(span, "move")) &&
        (xml_find_value(span, "include") || xml_find_child(span, "include")))
      return unchanged();
  const int64_t length = xml_get_int64(span, "rangelength", 0);
  int unit = 0;
  const char* granularity = xml_value_text(span, "granularity");
  if (length < 1 || !granularity || !time_unit_parse(unit, granularity, false)) return unchanged();
  const int64_t own_ord = std::clamp<int64_t>(xml_get_int64(span, "ord", 0), INT32_MIN, INT32_MAX);
  int zone = -1;
  uint32_t start = 0, end = 0;
  int32_t hint = -1;
  // Called for the zone and to see that the span gives a range at all; start and end are not used
  // further.
  if (!report_range_parse(t, span, static_cast<int>(own_ord), zone, start, end, hint) || (start == 0 && end == 0))
    return unchanged();
  tz_calendar cal;
  tz_date date;
  if (!tz_select(cal, zone) || !tz_break_down(cal, t, date)) return unchanged();
  if (zone_out) *zone_out = zone;
  // Offsets come from the browser: every product and sum in 64 bits, results checked against the
  // calendar.
  int64_t steps = 0;
  // A range is rangelength units: length 2 in hours with page -3 gives -6 steps, so t goes back
  // 21600 seconds.
  if (__builtin_mul_overflow(length, page, &steps)) return t;
  auto within = [&](int64_t v) { return v >= cal.range_start && v < cal.range_end ? static_cast<uint32_t>(v) : t; };
  auto add_scaled = [&](int64_t seconds) {
    int64_t delta = 0, out = 0;
    if (__builtin_mul_overflow(steps, seconds, &delta) || __builtin_add_overflow(int64_t(t), delta, &out)) return t;
    return within(out);
  };
  switch (unit) {
    case time_unit_minute:
      // Minutes and hours are elapsed seconds, so a clock change shifts the local time of day;
      // days, weeks and months below go through the calendar instead.
      return add_scaled(60);
    case time_unit_hour:
      return add_scaled(3600);
    case time_unit_day:
    case time_unit_week: {
      if (date.year < 1993) return t;
      // Days are numbered from the start of 1993, with years / 4 adding the leap days of the full
      // years before: 1997 gives 4 * 365 + 1 = 1461, the days of 1993 to 1996. In a leap year
      // itself the extra day comes in through day_of_year. Earlier years could number below zero
      // and were turned away above.
      const int64_t years = date.year - 1993;
      const int64_t by = unit == time_unit_week ? 7 : 1;
      int64_t moved = 0, day = 0;
      if (__builtin_mul_overflow(steps, by, &moved) ||
          __builtin_add_overflow(years * 365 + years / 4 + date.day_of_year, moved, &day) || day < 0 || day > 15339)
        return t;
      // First the start of the target day, then the old seconds of the day on it, so 09:30 stays
      // 09:30 across a change to or from summer time.
      uint32_t day_start = 0, out = 0;
      if (!tz_day_start_of_number(cal, day, day_start) || !tz_at_local_time(cal, day_start, date.seconds, out))
        return t;
      return out;
    }
    case time_unit_month: {
      uint32_t out = 0;
      if (steps > INT32_MAX || steps < INT32_MIN || !tz_add_months(cal, date, static_cast<int>(steps), out)) return t;
      return out;
    }
    default:
      return t;
  }
}

void report_inject_page_parts(xml_obj* req, kx6_viewstate_obj* session, kx6_user_obj* user) {
  if (!req) return;
  xml_obj* cells = child_or_new(req, "cells");
  cgi_render_options options;
  options.named_tree = req;
  options.named_prefix = ".txml.";
  const std::string head = cgi_render_text_with(session, user, "", "recent", "view", {}, "v8_rptview.inject.head",
                                                false, {}, options);
  const std::string body = cgi_render_text_with(session, user, "", "recent", "view", {}, "v8_rptview.inject.body",
                                                false, {}, options);
  auto add_cell = [&](const char* inheader, const std::string& content) {
    xml_obj* cell = xml_add_new_child(cells, "cell");
    xml_set_value(cell, "inheader", inheader);
    xml_set_value(cell, "type", "html");
    xml_set_value(cell, "content", content.c_str());
    return cell;
  };
  add_cell("true", head);
  // The head is appended and the body moved to the front, so the cells read body, the report's
  // own, head; then the "cells" node itself goes first in the request.
  xml_move_first(add_cell("false", body));
  xml_move_first(cells);
}

// Picks a report by system type and handle or by id, or makes a quick report from "for" alone. A
// refusal goes back to the list, with its reason once the session is known; success starts a
// render, or reuses the standing one, and redirects to the view.
bool recent_frame_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  int64_t posted_id = 0, target = 0, from = 0;
  const bool has_id = report_browser_number("id", query, body, posted_id);
  bool has_for = report_browser_number("for", query, body, target);
  std::string for_text = has_for ? std::to_string(target) : std::string();
  if (!report_browser_number("from", query, body, from)) from = 0;
  const std::string* bookmark = cgi_field_find_either("bookmark", query, body);
  const std::string* event = cgi_field_find_either("event", query, body);
  const std::string* systype = cgi_field_find_either("systype", query, body);
  const std::string* syshandle = cgi_field_find_either("syshandle", query, body);
  const std::string* width = cgi_field_find_either("width", query, body);
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs || !user) return to_manage(c, request, keep_alive);

  // One moment for the whole request: its reference time and the day its frames are read at.
  const uint32_t now = rpt_timeframe_now();
  config_lock_guard guard("recent frame");
  guard.lock_write();
  cgi_viewstate_update(request, query, body, vs, true);
  if (event && strcasecmp(event->c_str(), "new") == 0) session->end_event();
  int64_t report_id = 0;
  bool builtin = false;
  // The first built-in report of the category with this handle wins over a posted id; when none
  // matches, the id below is used.
  if (systype && syshandle && !systype->empty() && !syshandle->empty()) {
    for (const config_obj_collection::entry& e : cfg_rtemplates().entries()) {
      const auto* t = dynamic_cast<const kx8_reporttemplate_obj*>(e.record);
      if (!t || e.type_id != T::default_report || !t->in_category(systype->c_str())) continue;
      if (strcasecmp(property(e.record, ".rt.syshandle").c_str(), syshandle->c_str()) != 0) continue;
      report_id = e.id;
      builtin = true;
      break;
    }
  }
  if (!report_id && has_id) report_id = posted_id;
  if (has_id) {
    config_ref r = cfg_rtemplates().find(posted_id);
    if (r && r->type_id() == T::default_report) builtin = true;
  }
  if (builtin && !has_for) {
    // A built-in report opened from a list: the system report covers everything, the others ask
    // for their device or group first.
    config_ref r = cfg_rtemplates().find(report_id);
    const auto* t = dynamic_cast<const kx8_reporttemplate_obj*>(r.get());
    if (t && t->in_category("system")) {
      has_for = true;
      for_text = "0";
    } else if (t && rtemplate_visible(r.get(), user)) {
      guard.unlock();
      guard.lock_read();
      xml_ptr choices = report_target_choices(r.get(), t->in_category("device") ? "device" : "group", vs, from);
      guard.unlock();
      return report_browser_send(c, keep_alive, report_target_page(session, user, choices.get()));
    }
  }
  // A built-in report that still lacks a target here was not found or is hidden from the user,
  // since the other cases were settled above.
  if ((!report_id && !has_for) || (builtin && !has_for))
    return to_manage_saying(c, request, keep_alive, guard, vs, report_id ? kReportNotShown : kNoReport);
  xml_obj* wiz = xml_make_path(vs, "wiz/rtempl");
  if (report_id) {
    xml_obj* object = xml_find_child(vs, "object");
    bool render = true;
    // The session's copy of the same report is used again with the changes made to it, and is
    // rendered again when the standing event is not this report's.
    if (object && xml_get_int64(object, "id", 0) == report_id) {
      // A built-in report opened again for another target renders again.
      render = session->get_event_sponsor() != report_id ||
               (builtin && for_text != xml_get_text(wiz, "fromid", ""));
    } else {
      config_ref r = cfg_rtemplates().find(report_id);
      // The new copy is made before the old object is freed, so a refused report leaves the
      // session's object in place.
      xml_ptr copy = r && rtemplate_visible(r.get(), user) ? r->copy_for_save() : nullptr;
      if (!copy) return to_manage_saying(c, request, keep_alive, guard, vs, kReportNotShown);
      while (xml_obj* old = xml_find_child(vs, "object")) xml_free(old);
      object = copy.get();
      xml_add_child(vs, "object", copy.release());
    }
    if (builtin) {
      config_ref container = cfg_containers().find(target);
      config_ref r = cfg_rtemplates().find(report_id);
      const auto* t = dynamic_cast<const kx8_reporttemplate_obj*>(r.get());
      if (container && t && !t->in_category("system")) {
        // The name is put together from the stored record, not from the session's copy, so opening
        // the report for a second device does not append a second name.
        const std::string name = property(r.get(), ".rt.nv/ui/name") + " - " + property(container.get(), ".grp.nv/ui/name");
        xml_set_value_at_path(object, "nv/ui/name", name.c_str());
      }
      point_builtin_at(object, for_text);
    }
    xml_set_value(wiz, "bookmark", bookmark ? bookmark->c_str() : "");
    xml_set_value(wiz, "fromarea", "");
    // Written after the comparison above, which needs the target of the last render.
    xml_set_value(wiz, "fromid", for_text.c_str());
    if (!render) {
      guard.unlock();
      return to_view(c, request, keep_alive, report_id);
    }
  } else {
    // A quick report of one monitor or group.
    const bool monitor = has_for && cfg_monitors().find(target) != nullptr;
    const bool group = !monitor && has_for && cfg_containers().find(target) != nullptr;
    // These refusals come before the selection is changed, so the last one stays as it was.
    if (user->is_guest())
      return to_manage_saying(c, request, keep_alive, guard, vs, "A guest account cannot make a quick report.");
    if (!monitor && !group)
      return to_manage_saying(c, request, keep_alive, guard, vs,
                              "The monitor or group of the quick report does not exist (it may have been deleted).");
    if (!user->has_access("groups", 1))
      return to_manage_saying(c, request, keep_alive, guard, vs,
                              "This account may not see the groups, so it cannot make a quick report of a monitor "
                              "or group.");
    // Both lists are emptied, or a selection left from an earlier report would be drawn into this
    // one.
    for (const char* name : {"monitors", "grps"}) xml_clear(child_or_new(wiz, name));
    // Set outright, because set_reference below keeps a moment and an offset that are already
    // there.
    xml_set_value(wiz, "utc", std::to_string(now).c_str());
    xml_set_value(wiz, "ord", "0");
    xml_set_value(wiz, "bookmark", bookmark ? bookmark->c_str() : "");
    xml_set_value(wiz, "fromarea", monitor ? "monitors" : "groups");
    xml_set_value(wiz, "fromid", for_text.c_str());
    xml_add_value(xml_find_child(wiz, monitor ? "monitors" : "grps"), "item", for_text.c_str());
    // The defaults have to be in place before the statistic kinds and the layout are worked out
    // from these settings.
    quick_report_defaults(wiz, vs);
    xml_set_value(wiz, "sel", monitor ? "single" : "grp");
    while (xml_obj* old = xml_find_child(vs, "object")) xml_free(old);
    bool changed = false;
    report_template_new_edit_object(report_id, session, changed);
    xml_obj* object = xml_find_child(vs, "object");
    report_selection_statistic_kinds(wiz);
    report_layout_from_selection(wiz, object, user->id(), now, user);
    int64_t w = 1024;
    // The width comes from the request, else from the session's remembered one, else 1024, which
    // ends as 974.
    if (!(width && report_browser_parse_int(*width, w))) w = xml_get_int64(vs, "ui2/width", 1024);
    xml_set_value(object, "width", std::to_string(report_browser_width(w)).c_str());
  }

  xml_obj* object = xml_find_child(vs, "object");
  xml_ptr req = build_render_request(object);
  set_reference(req.get(), wiz, false, now);
  // start_render lets the write lock go for a while, so no pointer into the session's tree found
  // above is used after it.
  const bool queued = start_render(guard, session, user, report_id, std::move(req), false);
  guard.unlock();
  if (!queued) return to_manage(c, request, keep_alive);
  return to_view(c, request, keep_alive, report_id);
}

// With event=new a render is started and the answer is a redirect back to the view; without it the
// request shows what the event holds, so asking for the state does not itself render.
bool recent_view_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* event = cgi_field_find_either("event", query, body);
  const bool again = event && strcasecmp(event->c_str(), "new") == 0;
  const std::string* width = cgi_field_find_either("width", query, body);
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs) return to_manage(c, request, keep_alive);

  const uint32_t now = rpt_timeframe_now();
  config_lock_guard guard("recent view");
  guard.lock_write();
  xml_obj* object = xml_find_child(vs, "object");
  const int64_t report_id = object ? xml_get_int64(object, "id", 0) : 0;
  const bool changed = cgi_viewstate_update(request, query, body, vs, true);
  // Status 3 is no event, as in page_job_status_word. An event of another report would show that
  // report's result here, so it is ended.
  if (session->event_status() != 3 && session->get_event_sponsor() != report_id) session->end_event();
  int64_t w = 0;
  if (object && width && report_browser_parse_int(*width, w))
    xml_set_value(object, "width", std::to_string(report_browser_width(w)).c_str());
  if (again) {
    session->render_pending = false;
    session->end_event();
    xml_obj* wiz = xml_make_path(vs, "wiz/rtempl");
    if (!xml_find_value(wiz, "ord")) xml_set_value(wiz, "ord", "0");
    int64_t ord = xml_get_int64(wiz, "ord", 0);
    // One page back or on, stopping at the 32-bit limits; prev wins when both are given. From ord
    // 0, prev gives -1, and a span of one day then gets a reference time one day earlier.
    if (cgi_field_bool("prev", query, false) || cgi_field_bool("prev", body, false)) {
      if (ord > INT32_MIN) --ord;
      xml_set_value(wiz, "ord", std::to_string(ord).c_str());
    } else if (cgi_field_bool("next", query, false) || cgi_field_bool("next", body, false)) {
      if (ord < INT32_MAX) ++ord;
      xml_set_value(wiz, "ord", std::to_string(ord).c_str());
    }
    const int64_t type = object ? xml_get_int64(object, "typeid", 0) : 0;
    if (report_id == 0 || (type != T::report_template && type != T::default_report)) {
      session->end_event();
      guard.unlock();
      return to_manage(c, request, keep_alive);
    }
    // Work goes on in a copy, so taking out "nv" and "tags" and setting the span's offset below
    // leave the session's object whole.
    xml_ptr copy(xml_clone(object));
    for (const char* name : {"nv", "tags"})
      while (xml_obj* e = xml_find_child(copy.get(), name)) xml_free(e);
    const bool preview = cgi_field_bool("preview", query, false) || cgi_field_bool("preview", body, false);
    // The first render after the edit form placed its frames renders at the moment they were
    // placed at (still "utc"); every other one reads its reference time afresh.
    const bool placed = xml_find_value(wiz, "placed") &&
                        xml_get_int64(wiz, "placed", -1) == xml_get_int64(wiz, "utc", -2);
    while (xml_value* v = xml_find_value(wiz, "placed")) xml_remove_value(wiz, v);
    // Unless placed, "utc" becomes now, and the reference time is worked out from it and "ord". In
    // hours with rangelength 1 and ord -2 it lies 7200 seconds before "utc"; the two differ, and
    // the span below gets no "ord".
    set_reference(copy.get(), wiz, !placed, now);
    // A span of whole ranges is paged by the reference time; its "ord" as well would move it a
    // second time, two ranges a page. Only a time frame, which the reference time does not move,
    // is paged by its "ord".
    if (ord != 0 && xml_get_int64(copy.get(), "@utcref", 0) == xml_get_int64(wiz, "utc", 0))
      if (xml_obj* spans = xml_find_child(copy.get(), "timespans"))
        for (xml_item* it = spans->first; it; it = it->next)
          if (it->is_element()) {
            // The first element is the same span that report_reference_time looked at; the others
            // keep their own offset.
            xml_set_value(it->child, "ord", std::to_string(ord).c_str());
            break;
          }
    const bool queued = start_render(guard, session, user, report_id, std::move(copy), preview);
    guard.unlock();
    if (!queued) return to_manage(c, request, keep_alive);
    return cgi_redirect_stats_action(c, request, keep_alive, "recent", "view");
  }
  if (changed) {
    guard.unlock();
    return cgi_redirect_stats_action(c, request, keep_alive, "recent", "view");
  }
  cgi_pending_to_once(vs);
  guard.unlock();

  // The render state, and the report itself once it is complete.
  guard.lock_read();
  // Read once, as the event may have changed between the two locks; the whole answer follows this
  // one value.
  const int status = session->event_status();
  const std::string reason = status == 1 ? xml_get_text(session->tree(), "event/results/reason", "failed") : "";
  if (status == 0) {
    MemQ page(16384);
    // The zip belongs to the session, so its page is unpacked into a local buffer before the lock
    // goes. When the zip is missing or has no readable report.htm, the status page is sent
    // instead.
    const kx6_viewstate_obj::attachment* zip = session->find_vfs_zip();
    const bool read = zip && zip->data && zip->length && vfs_zip_read_member(*zip, "report.htm", page);
    guard.unlock();
    if (read) return http_send_html(c, page, keep_alive, "text/html", false, true, nullptr);
  } else {
    guard.unlock();
  }
  // Indexed by event_status, 0 to 2; 3 has no word and is kept out by the tests below.
  static const char* const kStatus[] = {"completed", "rejected", "inprogress"};
  cgi_page_vars values;
  if (status != 3) values.emplace_back(".eventstatus", kStatus[status]);
  if (status == 1) values.emplace_back(".rptreason", reason);
  config_ref info = cfg_singleton_get(KX8_RPTSRVINFO_TYPEID);
  cgi_render_options options;
  options.header = "v8.html.header.subwindow";
  options.footer = "v8.html.footer.subwindow";
  if (info) {
    // The options hold bare pointers, so info has to stay in scope until the render has returned.
    options.record = info.get();
    options.named_record = info.get();
    options.named_child = "q";
    options.named_prefix = ".qxml.";
  }
  return report_browser_send(c, keep_alive,
                   cgi_render_text_with(session, user, "Report Browser", "recent", "view", {},
                                        status != 3 ? "v8_rptview.preview.event" : "v8_rptview.norender", true,
                                        values, options));
}

bool recent_nav_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  int64_t id = 0;
  const bool has_id = report_browser_number("id", query, body, id);
  xml_obj* vs = session ? session->tree() : nullptr;
  config_lock_guard guard("recent nav");
  guard.lock_write();
  const bool changed = cgi_viewstate_update(request, query, body, vs, true);
  // Left undone before a redirect, so that a pending text is still there for the request that
  // renders the bar.
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  // The id goes along on the redirect, since the bar gets it from the request and not from the
  // session.
  const std::string q = has_id ? "id=" + std::to_string(id) + "&" : std::string();
  if (changed)
    return cgi_redirect_stats_action(c, request, keep_alive, "recent", "nav", has_id ? q.c_str() : nullptr);
  cgi_page_vars vars;
  if (has_id) vars.emplace_back("id", std::to_string(id));
  return report_browser_send(c, keep_alive,
                   cgi_render_text(session, user, "Report Browser Navigation Bar", "recent", "nav", vars,
                                   "v8_rptview.nav", false));
}
