#include "web/pages/monitors/monitor_simulator.h"

#include <strings.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/monitors/monitor_action_fields.h"
#include "web/pages/monitors/program_monitors.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

namespace {
constexpr const char* monitor_simulator_templates_names[] = {"v8_mon.simulator", "v8_mon.simulator.event",
                                                             "v8_mon.simulator.alert"};
}  // namespace
const tpl_name_table monitor_simulator_templates{monitor_simulator_templates_names};

namespace {

std::atomic<sim_alert_source> alert_source{nullptr};

void put_uint(xml_obj* node, const char* name, uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  xml_add_value(node, name, text);
}

xml_obj* add_event(xml_obj* timeline, uint64_t utc, const char* type, const char* state) {
  xml_obj* e = xml_add_new_child(timeline, "event");
  put_uint(e, "utc", utc);
  xml_add_value(e, "type", type);
  xml_add_value(e, "state", state);
  return e;
}

// Local weekday and quarter-hour slot of `t` (slot 95 at most); Sunday slot 0 when the zone cannot
// show the time.
void slot_of(const tz_calendar& cal, uint64_t t, uint32_t& weekday, uint32_t& slot) {
  weekday = 0;
  slot = 0;
  tz_date d;
  if (t > UINT32_MAX || !tz_break_down(cal, uint32_t(t), d)) return;
  weekday = uint32_t(d.weekday) % 7;
  const uint32_t s = uint32_t(d.hour) * 4 + uint32_t(d.minute) / 15;
  slot = s > 95 ? 95 : s;
}

void sort_alerts(xml_obj* alerts) {
  xml_sort_spec spec;
  xml_sort_key_add(&spec, "named", 0);
  xml_sort_key_add(&spec, "skipped", XML_SORT_INT | XML_SORT_DESC);
  xml_sort_key_add(&spec, "enabled", XML_SORT_INT | XML_SORT_DESC);
  xml_sort_children(&spec, alerts, "alert");
}

// One action's element; answers whether it fires.
bool add_alert(xml_obj* alerts, const sim_alert_action& a, bool enabled, bool scheduled, bool mapped, bool may_send,
               const char* noteaten) {
  config_obj* action = a.action.get();
  xml_obj* e = xml_add_new_child(alerts, "alert");
  sz_ptr name;
  if (action->base_get_property("nv/ui/name", name) && name) xml_add_value(e, "named", name.get());
  char id[24];
  std::snprintf(id, sizeof id, "%" PRId64, action->id());
  xml_add_value(e, "id", id);
  const auto* alert = dynamic_cast<const kx6_alert_obj*>(action);
  std::snprintf(id, sizeof id, "%" PRId64, alert ? alert->profile_id : xml_get_int64(action->tree(), "parentid", 0));
  xml_add_value(e, "pid", id);
  const bool fires = enabled && scheduled && mapped && may_send;
  xml_add_value(e, "skipped", fires ? "0" : "1");
  xml_add_value(e, "enabled", enabled ? "1" : "0");
  xml_add_value(e, "mapped", mapped ? "1" : "0");
  xml_add_value(e, "scheduled", scheduled ? "1" : "0");
  if (noteaten) xml_add_value(e, "noteaten", noteaten);
  return fires;
}

void free_child(xml_obj* tree, const char* name) {
  xml_free_children(tree, name);
}

// What the page's form shows: the inputs as the simulation read them.
void add_inputs(xml_obj* timeline, const xml_obj* vs, int64_t id, const tz_calendar& cal, uint32_t now) {
  xml_obj* in = xml_add_new_child(timeline, "inputs");
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, id);
  xml_add_value(in, "id", text);
  xml_add_value(in, "name", xml_get_text(vs, "object/nv/ui/name", ""));
  const uint32_t day = xml_get_uint(vs, "ui/sim/day", 0, UINT32_MAX, 0) % 7;
  const uint32_t hour = xml_get_uint(vs, "ui/sim/hour", 0, UINT32_MAX, 12) % 24;
  const uint32_t minute = xml_get_uint(vs, "ui/sim/min", 0, UINT32_MAX, 0) % 60;
  put_uint(in, "day", day);
  put_uint(in, "hour", hour);
  put_uint(in, "min", minute);
  put_uint(in, "downtime", xml_get_uint(vs, "ui/sim/downtime", 1, 4320, 30));
  put_uint(in, "avgdelay", xml_get_uint(vs, "ui/sim/avgdelay", 0, UINT32_MAX, 3));
  put_uint(in, "start", sim_start_time(cal, now, day, hour, minute));
}

}  // namespace

void monitor_simulator_set_alert_source(sim_alert_source source) { alert_source.store(source); }

uint32_t sim_start_time(const tz_calendar& cal, uint32_t now, uint32_t day, uint32_t hour, uint32_t minute) {
  uint32_t sunday = 0, midnight = 0, start = 0;
  tz_date d;
  if (!tz_start_of_week(cal, sunday, now) || !tz_break_down(cal, sunday, d, true)) return 0;
  // Day by day through the calendar, so each step lands on a local midnight.
  midnight = sunday;
  for (uint32_t i = 0; i < day % 7; ++i) {
    if (!tz_break_down(cal, midnight, d, true) || !tz_add_days(cal, d, 1, midnight)) return 0;
  }
  const int64_t seconds = int64_t(hour % 24) * 3600 + int64_t(minute % 60) * 60;
  if (!tz_at_local_time(cal, midnight, seconds, start)) return 0;
  return start;
}

xml_ptr monitor_simulate(const xml_obj* vs, const std::vector<sim_alert_action>& actions, const tz_calendar& cal,
                         uint32_t now) {
  const uint32_t day = xml_get_uint(vs, "ui/sim/day", 0, UINT32_MAX, 0);
  const uint32_t hour = xml_get_uint(vs, "ui/sim/hour", 0, UINT32_MAX, 12);
  const uint32_t minute = xml_get_uint(vs, "ui/sim/min", 0, UINT32_MAX, 0);
  const uint64_t downtime = xml_get_uint(vs, "ui/sim/downtime", 1, 4320, 30);
  const uint64_t avgdelay = xml_get_uint(vs, "ui/sim/avgdelay", 0, UINT32_MAX, 3);
  const uint64_t up = xml_get_uint(vs, "object/testing/up", 1, UINT32_MAX, 300);
  const uint64_t warn = xml_get_uint(vs, "object/testing/warn", 1, UINT32_MAX, 300);
  const uint64_t down = xml_get_uint(vs, "object/testing/down", 1, UINT32_MAX, 300);
  const uint64_t lost = xml_get_uint(vs, "object/testing/lost", 1, UINT32_MAX, 300);
  const uint64_t notifyfailures = xml_get_uint(vs, "object/notifyfailures", 1, UINT32_MAX, 3);
  const uint64_t maxalerts = xml_get_uint(vs, "object/maxalerts", 0, UINT32_MAX, 3);

  xml_ptr timeline(xml_new());
  // Times run in 64 bits: a long outage late in the 32-bit range must not wrap to 1970.
  uint64_t t = sim_start_time(cal, now, day, hour, minute);
  uint64_t elapsed = 0, failures = 0, cycles = 0, sent = 0, remaining = maxalerts;
  const uint64_t length = downtime * 60;
  xml_obj* last = nullptr;
  while (elapsed < length) {
    if (failures == sim_max_tests) {
      // Every alert cycle holds an element per action: an unbounded loop could exhaust memory.
      if (last) xml_set_value(last, "truncated", "1");
      break;
    }
    failures += 1;
    const uint64_t test_start = t;
    t += avgdelay;
    elapsed += avgdelay;
    const char* state;
    uint64_t interval;
    if (failures < notifyfailures) {
      state = "warn";
      interval = warn;
    } else if (sent < maxalerts) {
      state = "down";
      interval = down;
    } else {
      state = "lost";
      interval = lost;
    }
    xml_obj* test = add_event(timeline.get(), test_start, "test", state);
    put_uint(test, "length", avgdelay);
    xml_add_value(test, "response", "fail");

    if (failures % notifyfailures == 0) {
      cycles += 1;
      xml_obj* alert = add_event(timeline.get(), t, "alert", state);
      put_uint(alert, "n", cycles);
      xml_obj* alerts = xml_add_new_child(alert, "alerts");
      uint32_t weekday, slot;
      slot_of(cal, t, weekday, slot);
      const char* noteaten = sent <= maxalerts ? "1" : "0";
      const uint32_t cycle = cycles > UINT32_MAX ? UINT32_MAX : uint32_t(cycles);
      bool fired = false;
      for (const sim_alert_action& a : actions) {
        if (!a.action) continue;
        const bool scheduled = a.action->available_at(weekday, slot);
        const bool mapped = a.action->alertmap_matches(cycle, cycle);
        fired = add_alert(alerts, a, a.bad_enabled, scheduled, mapped, sent < maxalerts, noteaten) || fired;
      }
      sort_alerts(alerts);
      put_uint(alert, "remaining", remaining);
      if (fired && sent <= maxalerts) {
        xml_add_value(alert, "used", "1");
        sent += 1;
        if (remaining) remaining -= 1;
      }
    }
    xml_obj* wait = add_event(timeline.get(), t, "wait", state);
    put_uint(wait, "length", interval);
    last = wait;
    t += interval;
    elapsed += interval;
  }

  xml_obj* pass = add_event(timeline.get(), t, "test", "up");
  put_uint(pass, "length", avgdelay);
  xml_add_value(pass, "response", "pass");
  t += avgdelay;
  if (failures >= notifyfailures) {
    xml_obj* recover = add_event(timeline.get(), t, "recover", "up");
    xml_obj* alerts = xml_add_new_child(recover, "alerts");
    uint32_t weekday, slot;
    slot_of(cal, t, weekday, slot);
    const uint32_t cycle = cycles > UINT32_MAX ? UINT32_MAX : uint32_t(cycles);
    for (const sim_alert_action& a : actions) {
      if (!a.action) continue;
      add_alert(alerts, a, a.good_enabled, a.action->available_at(weekday, slot), a.action->alertmap_matches(1, cycle),
                true, nullptr);
    }
    sort_alerts(alerts);
    xml_add_value(recover, "used", "1");
  }
  xml_obj* rest = add_event(timeline.get(), t, "wait", "up");
  put_uint(rest, "length", up);
  return timeline;
}

bool cgi_monitors_simulator(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const int64_t id = cgi_field_int64("id", query, 0);
  const bool post = ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  config_lock_guard guard("monitorsimulator");
  if (!guard.lock_write()) return http_send_status_page(c, 503, "Service Unavailable", keep_alive, nullptr, -1, false);
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  config_ref record = cfg_monitors().find(id);
  auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get());
  const xml_obj* object = xml_find_child(vs, "object");
  const bool edited = object && id != 0 && xml_get_int64(object, "id", 0) == id;
  if (!edited && !monitor) {
    guard.unlock();
    return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  }
  // The edit object of an external-process monitor is refused as the record itself is.
  const uint32_t type = monitor ? monitor->type_id() : uint32_t(xml_get_int64(object, "typeid", 0));
  if (!kx6_user_obj::may_set_up_monitor(user, type)) {
    const access_refusal refusal = monitor_program_refusal(user, "simulator", "test");
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  }
  if (!edited) {
    free_child(vs, "object");
    xml_ptr copy = monitor->copy_for_save();
    xml_add_child(vs, "object", copy ? copy.release() : xml_new());
  }
  bool changed = post;
  cgi_apply_clearvs(query, vs, changed);
  action_fields_to_viewstate(body, vs);
  free_child(vs, "once");
  if (changed) {
    guard.unlock();
    char q[40];
    std::snprintf(q, sizeof q, "id=%" PRId64 "&", id);
    return cgi_redirect_action(c, request, keep_alive, "monitors", "simulator", q);
  }
  cgi_pending_to_once(vs);
  guard.unlock();

  guard.lock_read();
  std::vector<sim_alert_action> actions;
  if (sim_alert_source source = alert_source.load()) actions = source(id);
  int zone = -1;
  tz_calendar cal;
  tz_detect_local(zone);
  tz_select(cal, zone);
  const uint32_t now = kx6_monitor_obj::now();
  xml_ptr timeline = monitor_simulate(session->tree(), actions, cal, now);
  actions.clear();
  add_inputs(timeline.get(), session->tree(), id, cal, now);
  guard.unlock();

  cgi_render_options options;
  options.xml_tree = timeline.get();
  const std::string page = cgi_render_text_with(session, user, "Monitor Simulator", "monitors", "simulator", {},
                                                "v8_mon.simulator", false, {}, options);
  MemQ out(uint32_t(page.size() + 16));
  out.append(page);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
