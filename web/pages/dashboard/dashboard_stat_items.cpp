/*
 * Renders the dashboard's statistics items: gauges, a ranked top list, the utilization of a
 * device's monitors, and performance charts. A cell names its statistics by text; stat_kind_index
 * turns a name into a row of the kinds table, and that row number is what a monitor is asked for
 * through metric_value. A statistic a monitor has no value for is left out, not written as zero.
 * Renderers check what they need before dashboard_item_begin, so a cell that cannot be drawn adds
 * nothing to ctx.items. Records travel as raw pointers, kept alive by local holds or by the
 * configuration read lock, so those holds must outlast the pointers.
 */
#include "web/pages/dashboard/dashboard_stat_items.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/num_trunc.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/list_select.h"
#include "config/monitor_obj.h"
#include "config/monitor_result.h"
#include "config/report_layout/statistic_kinds.h"
#include "config/result_text.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/tpl_format.h"
#include "config/tpl_list_store.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "base/error_text.h"
#include "web/pages/dashboard/dashboard_item_support.h"
#include "web/pages/dashboard/dashboard_items.h"

namespace {

// The position of a row is its meaning: value_of and stat_topxx_write pass it to metric_value, and
// topxx_result and percentage_row switch on it by number (0 is memavail, 13 temp, 20 bw_out).
// Inserting or moving a row would give values the wrong unit without any build error. The flag is
// low_is_worse: the top list puts the smallest values first for the free-space kinds.
constexpr stat_kind_row kinds[] = {
    {"memavail", true},   {"memavail_p", true},   {"memused_p", false}, {"memused", false},   {"memsize", false},
    {"driveavail", true}, {"driveavail_p", true}, {"driveused_p", false}, {"driveused", false}, {"drivesize", false},
    {"rtt", false},       {"cpuload", false},     {"humidity", false},  {"temp", false},      {"avail", false},
    {"bw_ttl", false},    {"bat_p", false},       {"xfer_speed", false}, {"ping", false},     {"bw_in", false},
    {"bw_out", false},
};

// Ignores case, so both statistic names and settings such as "True" match however the cell spells
// them.
bool is(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The format must be a literal with exactly one floating-point field. Text beyond 127 characters
// is cut, which only an extremely large value can reach.
std::string printf_text(const char* format, double v) {
  char b[128];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

// As above, with a string field after the number for the unit; passing the unit as an argument
// lets a plain "%" be printed without escaping it in the format.
std::string printf_text(const char* format, double v, const char* unit) {
  char b[160];
  std::snprintf(b, sizeof b, format, v, unit);
  return b;
}

// False for a name outside the table as well as for a monitor without that value, so callers can
// pass names straight from a cell. The `applicable` answer of metric_value is not used; only its
// return value decides.
bool value_of(const kx6_monitor_obj& m, const char* kind, double& v) {
  bool applicable = false;
  const int k = stat_kind_index(kind);
  return k >= 0 && m.metric_value(k, v, applicable);
}

// A threshold setting of the monitor; false when missing or empty.
bool threshold(const kx6_monitor_obj& m, const char* name, double& v) {
  // The property helper takes a non-const record, hence the cast. The name is the last part of the
  // path: "avgmax" reads ".mon.nv/thold/avgmax".
  const std::string t = dashboard_item_property(const_cast<kx6_monitor_obj*>(&m), (std::string(".mon.nv/thold/") + name).c_str());
  if (t.empty()) return false;
  v = std::strtod(t.c_str(), nullptr);
  return true;
}

// `site` holds the settings record for as long as the property is being read from it.
std::string site_setting(const char* path) {
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  return dashboard_item_property(site.get(), path);
}

// Temperatures in Celsius when the setting begins with C (`missing` when there is none).
bool celsius(bool missing) {
  // Only the first letter counts, so "C", "c" and "Celsius" all mean the same, and any other
  // non-empty text means Fahrenheit.
  const std::string unit = site_setting("units/temp/metric");
  if (unit.empty()) return missing;
  return unit[0] == 'C' || unit[0] == 'c';
}

// A number of megabytes in a format with unit fields.
std::string amount(const char* format, double megabytes, bool whole) {
  // The number goes to the formatter as text in megabytes. With `whole` the fraction is dropped
  // before the unit conversion: 1536.7 is passed on as "1536", otherwise as "1536.70".
  MemQ out;
  const std::string v = whole ? std::to_string(trunc_clamp<int64_t>(megabytes)) : printf_text("%.02f", megabytes);
  format_value_with_unit(format, &out, v.c_str(), "mb");
  return out.read_string();
}

bool drive_kind(const char* kind) {
  return is(kind, "driveavail") || is(kind, "driveavail_p") || is(kind, "driveused_p") || is(kind, "driveused") ||
         is(kind, "drivesize");
}

bool memory_kind(const char* kind) {
  return is(kind, "memavail") || is(kind, "memavail_p") || is(kind, "memused_p") || is(kind, "memused") ||
         is(kind, "memsize");
}

bool bandwidth_kind(const char* kind) { return is(kind, "bw_ttl") || is(kind, "bw_in") || is(kind, "bw_out"); }

// The monitor an item of one monitor is about: the cell's monitor on a container's dashboard.
kx6_monitor_obj* item_monitor(const dashboard_render_context& ctx, const xml_obj* cell, config_ref& hold) {
  if (!ctx.target) return nullptr;
  if (config_is_container_type(ctx.target->type_id())) {
    hold = cfg_monitors().find(cell ? xml_get_int64(cell, "id", 0) : 0);
    return dynamic_cast<kx6_monitor_obj*>(hold.get());
  }
  return dynamic_cast<kx6_monitor_obj*>(ctx.target);
}

// The value items of the cell's "statkinds" whose text is "true".
std::vector<std::string> chosen_kinds(const xml_obj* cell) {
  // Names come back in the cell's order and unchecked, so a caller has to drop those it does not
  // know: stat_guages does so through value_of, performance_chart through the offered set. A value
  // of "1" does not count as chosen here.
  std::vector<std::string> out;
  const xml_obj* list = cell ? xml_find_child(cell, "statkinds") : nullptr;
  for (const xml_item* it = list ? list->first : nullptr; it; it = it->next)
    if (!it->is_element() && is(it->text, "true")) out.emplace_back(it->name);
  return out;
}

// Appends without escaping, so it is only for table names and numbers made here; text from a cell
// or a record goes through json_escape_string or dashboard_item_quoted.
void raw(MemQ& out, const std::string& text) { out.append(text); }

}  // namespace

// The pointer is to static data and stays valid; a caller's index into it is the same number
// stat_kind_index returns.
const stat_kind_row* stat_kind_table(size_t& count) {
  count = std::size(kinds);
  return kinds;
}

// Returns -1 for null and for unknown names; callers test for a negative result before using it as
// an index.
int stat_kind_index(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < std::size(kinds); ++i)
    if (is(name, kinds[i].name)) return int(i);
  return -1;
}

// Gives the needle position and the scale's ends. The scale starts as 0 to 100 and only some kinds
// change it. When the result is false, because a value or a needed threshold is missing, the
// outputs may be partly set and must not be used.
bool stat_gauge_range(const kx6_monitor_obj& m, const char* kind, double& value, double& min, double& max) {
  min = 0;
  max = 100;
  double a = 0, b = 0;
  if (is(kind, "driveavail") || is(kind, "driveused")) {
    if (!value_of(m, "drivesize", a) || !value_of(m, "driveused", b)) return false;
    // Amounts are turned into a share of the size so that they fit the 0 to 100 scale: 512 of 2048
    // gives 25. A size of 0 gives 0 instead of a division by zero.
    value = a == 0 ? 0 : b / a * 100;
    return true;
  }
  if (is(kind, "memused") || is(kind, "memavail")) {
    if (!value_of(m, "memsize", a) || !value_of(m, kind, b)) return false;
    value = a == 0 ? 0 : b / a * 100;
    return true;
  }
  if (!value_of(m, kind, value)) return false;
  if (bandwidth_kind(kind)) {
    // Each direction has its own thresholds: bw_in reads "lvmaxin" and "avgmaxin", bw_ttl the
    // names without an ending. Both must be set, as the scale has no other source; it ends 20
    // percent above the larger one, so 400 and 500 give 600.
    const std::string end = is(kind, "bw_in") ? "in" : is(kind, "bw_out") ? "out" : "";
    if (!threshold(m, ("lvmax" + end).c_str(), a) || !threshold(m, ("avgmax" + end).c_str(), b)) return false;
    max = trunc_clamp<uint32_t>(std::max(a, b) * 1.2);
  } else if (is(kind, "xfer_speed")) {
    if (!threshold(m, "avgmin", a)) return false;
    max = trunc_clamp<uint32_t>(a * 1.2);
  } else if (is(kind, "temp")) {
    if (!threshold(m, "avgmin", a) || !threshold(m, "avgmax", b)) return false;
    // The scale reaches 20 percent past the thresholds on either side: with avgmin 10 and avgmax
    // 50 it runs from 8 to 60.
    max = trunc_clamp<uint32_t>(b * 1.2);
    min = trunc_clamp<uint32_t>(a * 0.8);
  } else if (is(kind, "ping") || is(kind, "rtt")) {
    max = 750;
  } else if (is(kind, "avail")) {
    // Availability is kept as a fraction, so 0.995 becomes 99.5 on the 0 to 100 scale.
    value *= 100;
  }
  return true;
}

// Builds the short text (label0) and the long one (label1) of a gauge. The value is read again
// here, in display units, because stat_gauge_range may have turned it into a percentage. False
// when any value the texts need is missing; the labels are then not set.
bool stat_value_labels(const kx6_monitor_obj& m, const char* kind, std::string& label0, std::string& label1) {
  double a = 0, b = 0, c = 0;
  if (drive_kind(kind)) {
    // All three values are needed before either label is written, so a drive without a known size
    // gets no labels at all.
    if (!value_of(m, "driveused_p", a) || !value_of(m, "driveused", b) || !value_of(m, "drivesize", c)) return false;
    label0 = printf_text("%.2f%%", a);
    label1 = amount("{.01gb} GB", b, true) + " of " + amount("{.01gb} GB", c, true);
    return true;
  }
  if (memory_kind(kind)) {
    const bool avail = is(kind, "memavail");
    if (!value_of(m, avail ? "memavail_p" : "memused_p", a) || !value_of(m, avail ? "memavail" : "memused", b) ||
        !value_of(m, "memsize", c))
      return false;
    label0 = printf_text("%.2f", a);
    label1 = amount("{.01mb} MB", b, false) + " of " + amount("{.01mb} MB", c, false);
    return true;
  }
  if (!value_of(m, kind, a)) return false;
  if (is(kind, "temp")) {
    // The monitor's value is in Celsius; 21 is shown as "21.00 C" or as "69.80 F". With no setting
    // the text is in Fahrenheit.
    label0 = celsius(false) ? printf_text("%.02f C", a) : printf_text("%.02f F", a * 1.8 + 32);
    label1 = label0;
    return true;
  }
  if (bandwidth_kind(kind) || is(kind, "xfer_speed")) {
    const std::string unit = site_setting("units/bandwidth/metric");
    // The value is in units of 1024 bytes per second, and a kilobit here is 1000 bits, so the
    // factor is 1024 * 8 / 1000 = 8.192: a value of 100 is shown as 819.20 kb/s.
    label0 = unit.empty() || is(unit.c_str(), "kilobits") ? printf_text("%.02f kb/s", a * 8.192)
                                                           : printf_text("%.02f KB/s", a);
    const char* prefix = is(kind, "bw_ttl") ? "Traffic In&&Out: " : is(kind, "bw_in") ? "Traffic In: "
                         : is(kind, "bw_out") ? "Traffic Out: " : nullptr;
    // xfer_speed has no prefix, and a null one must not be added to a string, so its long label is
    // empty.
    label1 = prefix ? prefix + label0 : std::string();
    return true;
  }
  const bool ms = is(kind, "ping") || is(kind, "rtt");
  if (is(kind, "avail")) a *= 100;
  // Both formats take the unit as a string; the times in milliseconds are rounded to whole
  // numbers, the percentages keep two decimals.
  label0 = printf_text(ms ? "%.0f %s" : "%.2f %s", a, ms ? "ms" : "%");
  const char* prefix = is(kind, "ping") ? "Ping: " : is(kind, "rtt") ? "RTT: " : is(kind, "cpuload") ? "CPU Usage: "
                       : is(kind, "bat_p") ? "Battery: " : is(kind, "avail") ? "Availability: "
                       : is(kind, "humidity") ? "Humidity: " : "";
  label1 = prefix + label0;
  return true;
}

// The wider the numbers on the scale, the fewer legend marks: none up to 100, 6 up to 999, 5 up to
// 9999 and 4 above. A ping gauge, which ends at 750, gets 6.
unsigned stat_gauge_legend_count(double max) {
  const uint32_t top = trunc_clamp<uint32_t>(max);
  const size_t digits = std::to_string(top).size();
  if (digits <= 2) return 0;
  if (digits == 3) return top <= 100 ? 0 : 6;
  if (digits == 4) return 5;
  return 4;
}

void stat_guages(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  config_ref hold;
  // `hold` is declared outside the call because the monitor found for a container's dashboard
  // lives by it until the item is written.
  kx6_monitor_obj* m = id ? item_monitor(ctx, cell, hold) : nullptr;
  if (!m) return;
  const char* gauge = xml_value_text(cell, "gaugeid");
  dashboard_item_begin(ctx, id, "stat_guages");
  MemQ& out = ctx.items;
  out.append_str("dashctx[t1]={id:'");
  out.append(std::to_string(m->id()));
  out.append_str("',stats:'");
  out.append_str(m->stats_enabled ? "true" : "false");
  out.append_str("',gaugeid:'");
  json_escape_string(out, gauge && *gauge ? gauge : "3518940621");
  out.append_str("',gaugepass: 'true',entries:[");
  bool first = true;
  for (const std::string& kind : chosen_kinds(cell)) {
    double v = 0;
    // Only the table's names get this far, so the kind is safe to write as it stands.
    if (!value_of(*m, kind.c_str(), v)) continue;
    if (!first) out.append_byte(',');
    // Cleared only after the check above, so a skipped kind leaves no stray comma at the start of
    // the list.
    first = false;
    out.append_str("{statkind:'");
    raw(out, kind);
    out.append_byte('\'');
    std::string l0, l1;
    if (stat_value_labels(*m, kind.c_str(), l0, l1)) {
      out.append_str(",label0:'");
      json_escape_string(out, l0.c_str());
      out.append_str("',label1:'");
      json_escape_string(out, l1.c_str());
      out.append_byte('\'');
    }
    double value = 0, min = 0, max = 100;
    // Labels and range are independent: an entry may have either, both or neither, and stays well
    // formed because each part brings its own leading comma.
    if (stat_gauge_range(*m, kind.c_str(), value, min, max)) {
      out.append_str(",value:'");
      raw(out, printf_text("%.2f", value));
      out.append_str("',min:'");
      raw(out, std::to_string(trunc_clamp<uint32_t>(min)));
      out.append_str("',max:'");
      raw(out, std::to_string(trunc_clamp<uint32_t>(max)));
      out.append_byte('\'');
      // The legend count is written only for a scale other than 0 to 100.
      if (min != 0 || max != 100) {
        out.append_str(",legendcnt:'");
        raw(out, std::to_string(stat_gauge_legend_count(max)));
        out.append_byte('\'');
      }
    }
    out.append_byte('}');
  }
  out.append_str("]};");
}

namespace {

struct top_row {
  config_obj* monitor;
  double value;
};

// The monitors "stat_topxx" ranks (references held by `hold`, or by the store under the read lock).
std::vector<config_obj*> topxx_monitors(const dashboard_render_context& ctx, const xml_obj* cell,
                                        config_obj_array& hold, tpl_list_store& store) {
  std::vector<config_obj*> out;
  // Every monitor, without a reference each: the read lock the renderer runs under keeps them.
  auto all = [&] { out = dashboard_item_records(cfg_monitors()); };
  auto below = [&](int64_t id) {
    config_ref c = cfg_containers().find(id);
    kx6_group_obj* g = config_as_group(c.get());
    if (!g) return;
    // The array is moved into the caller's `hold` before the pointers are copied, since it is what
    // keeps the monitors referenced.
    hold = g->list_child_monitors(true);
    out.assign(hold.begin(), hold.end());
  };
  // The search pseudo-group (the session's id) is no registered container: its monitors are those
  // the session's search selects, or for a device search every monitor of the devices it selects.
  auto searched = [&] {
    // Run only after the session was found non-null. A session without a search leaves the list
    // empty rather than ranking everything.
    const xml_obj* search = xml_find_path(ctx.session->tree(), "ui/search", nullptr, nullptr, false);
    if (!search) return;
    const char* kind = xml_get_text(search, "devices", "");
    if (strcasecmp(kind, "true") != 0 && kind[0] != '1') {
      if (tpl_object_list* list = list_select_by_constraints(&store, search))
        for (size_t i = 0; i < list->count(); ++i) out.push_back(list->at(i));
      return;
    }
    const std::unique_ptr<config_obj_collection> devices = select_devices_by_constraints(search);
    for (const config_obj_collection::entry& e : devices->entries()) {
      kx6_group_obj* g = config_as_group(e.record);
      if (!g) continue;
      for (config_obj* m : g->list_child_monitors(true)) {
        if (!m) continue;
        // The array this loop runs over is a temporary and drops its references when the loop
        // ends, so each monitor gets one more, which `hold` takes over. Without it the pointers in
        // `out` would rest on nothing held here.
        m->add_ref();
        hold.adopt(m);
        out.push_back(m);
      }
    }
  };
  const bool is_search = ctx.session && ctx.target && ctx.target->id() == ctx.session->id();
  if (ctx.target && config_is_container_type(ctx.target->type_id())) {
    if (is_search) searched();
    else if (dashboard_item_is_everything(ctx.target->id())) all();
    else below(ctx.target->id());
    return out;
  }
  // Not a container's dashboard: the scope comes from the cell alone, with the session's id again
  // standing for its search.
  const int64_t id = cell ? xml_get_int64(cell, "id", 0) : 0;
  if (id && ctx.session && id == ctx.session->id()) {
    searched();
    return out;
  }
  config_ref c = cfg_containers().find(id);
  if (c && !dashboard_item_is_everything(id)) below(id);
  else all();
  return out;
}

// `row` is an index into the kinds table, so the case numbers must follow its order. Values arrive
// as the monitor keeps them and are converted only here, after sorting: a temperature of 20
// becomes "20.00C" or "68.00F", an availability of 0.5 becomes "50.00%".
std::string topxx_result(int row, double v, bool celsius_unit, bool kilobytes) {
  switch (row) {
    case 0: case 3: case 4: case 5: case 8: case 9:
      return amount("{gb} GB, {.02mb} MB", v, true);
    case 10: case 18:
      return std::to_string(trunc_clamp<uint32_t>(v)) + "ms";
    case 13:
      return celsius_unit ? printf_text("%.02fC", v) : printf_text("%.02fF", v * 1.8 + 32);
    case 14:
      return printf_text("%0.02f", v * 100) + "%";
    case 15: case 17: case 19: case 20:
      return kilobytes ? printf_text("%.02f KB/s", v) : printf_text("%.02f Kb/s", v * 8.192);
    default:
      return printf_text("%0.02f", v) + "%";
  }
}

// Rows whose value is already 0 to 100, so that it can serve as the bar's width directly.
// Availability (14) is a fraction and is not among them; its bar is scaled to the largest value.
bool percentage_row(int row) { return row == 1 || row == 2 || row == 6 || row == 7 || row == 11 || row == 12 || row == 16; }

}  // namespace

// Writes the list as one bare object, without the assignment around it. The finished text can be
// kept and given to other requests (dashboard_shared_cells.h), so anything further read here from
// the user or the session would show up in views it does not belong to.
void stat_topxx_write(MemQ& out, const xml_obj* cell, dashboard_render_context& ctx) {
  const char* setting = cell ? xml_value_text(cell, "statkind") : nullptr;
  const char* kind = setting ? setting : "cpuload";
  const char* count_text = cell ? xml_value_text(cell, "statcount") : nullptr;
  const std::string statcount = count_text ? count_text : "10";
  char* end = nullptr;
  unsigned long n = std::strtoul(statcount.c_str(), &end, 10);
  // strtoul accepts a minus sign and wraps to a huge number, so "-3" is caught by its first
  // character; "5x" and an empty text also fall back to 10. The "statcount" written out stays the
  // cell's own text.
  if (statcount.empty() || *end || statcount[0] == '-') n = 10;
  const char* single_text = cell ? xml_value_text(cell, "statsingle") : nullptr;
  const bool single = single_text && (is(single_text, "true") || single_text[0] == '1');
  const int row = stat_kind_index(kind);
  out.append_str("{statkind:");
  // For an unknown kind the object names "cpuload" and carries an error in place of the table, so
  // it is still complete.
  dashboard_item_quoted(out, row < 0 ? "cpuload" : kinds[row].name);
  out.append_str(",statcount:");
  dashboard_item_quoted(out, statcount);
  if (row < 0) {
    out.append_str(",\"error\":\"Unsupported statistic type!\"}");
    return;
  }
  // These two own the monitors that `rows` points to and therefore have to stay in scope until the
  // table is written.
  config_obj_array hold;
  tpl_list_store store;
  std::vector<top_row> rows;
  config_ref orphans = cfg_singleton_get(config_typeid::orphaned_group);
  for (config_obj* r : topxx_monitors(ctx, cell, hold, store)) {
    auto* m = dynamic_cast<kx6_monitor_obj*>(r);
    // Monitors directly under the orphaned group are left out of the ranking; if that group does
    // not exist, nothing is filtered.
    if (!m || (orphans && m->parentid == orphans->id())) continue;
    double v = 0;
    bool applicable = false;
    if (m->metric_value(row, v, applicable)) rows.push_back({m, v});
  }
  const bool low = kinds[row].low_is_worse;
  // Ties stay in the order the monitors were found in, which may follow their names; for an account
  // some names are withheld from they go by id instead.
  const bool by_id = dashboard_item_reader(ctx.user) != nullptr;
  // Without by_id two equal values compare as equal, and the stable sort keeps the order they were
  // found in; a plain sort could swap them from one rendering to the next.
  std::stable_sort(rows.begin(), rows.end(), [low, by_id](const top_row& a, const top_row& b) {
    if (a.value != b.value) return low ? a.value < b.value : a.value > b.value;
    return by_id && a.monitor->id() < b.monitor->id();
  });
  // Taken over all rows, not only those shown, since with low_is_worse the largest value comes
  // last. Free amounts of 200, 500 and 1000 give widths 20, 50 and 100, and the first two keep
  // theirs when the count is 2.
  double maximum = 0;
  for (const top_row& r : rows) maximum = std::max(maximum, r.value);
  std::string temp_unit = site_setting("units/temp/metric"), bw_unit = site_setting("units/bandwidth/metric");
  // The defaults are filled in before the units are written, so the "units" object always names
  // the unit the results below are formatted in.
  if (temp_unit.empty()) temp_unit = "C";
  if (bw_unit.empty()) bw_unit = "kilobytes";
  const bool c_unit = temp_unit[0] == 'C' || temp_unit[0] == 'c';
  const bool kilobytes = bw_unit == "kilobytes";
  out.append_str(",\"units\":{\"temp\":");
  dashboard_item_quoted(out, temp_unit);
  out.append_str(",\"bw_ttl\":");
  dashboard_item_quoted(out, bw_unit);
  out.append_str("},\"table\":[");
  unsigned long written = 0;
  int64_t last_device = 0;
  bool first = true;
  std::vector<int64_t> devices_done;
  auto sep = [&] {
    if (!first) out.append_byte(',');
    first = false;
  };
  for (const top_row& r : rows) {
    // Counts monitors written; device heading rows and, in single mode, skipped monitors do not
    // use up the count.
    if (written >= n) break;
    auto* m = static_cast<kx6_monitor_obj*>(r.monitor);
    const int64_t device = m->parentid;
    std::string device_name = dashboard_item_parent_name(m, ctx.user);
    if (device_name.empty()) device_name = std::to_string(device);
    std::string severity = dashboard_item_property(m, ".mon.severity");
    if (severity.empty()) severity = "8";
    const std::string result = topxx_result(row, r.value, c_unit, kilobytes);
    const std::string width =
        percentage_row(row) ? printf_text("%.02f", r.value) : maximum == 0 ? "0" : printf_text("%.02f", r.value / maximum * 100);
    if (single) {
      // In single mode a device is shown once, by its first monitor in sorted order, which is its
      // worst. With a count of 2, the order A1, A2, B1 shows A1 and B1. The object opened here is
      // closed by the shared lines below the branches.
      if (std::find(devices_done.begin(), devices_done.end(), device) != devices_done.end()) continue;
      devices_done.push_back(device);
      sep();
      out.append_str("{\"id\":\"");
      out.append(std::to_string(device));
      out.append_str("\",\"ico\":\"");
      json_escape_string(out, dashboard_item_property(m, ".mon.parent.iconhint").c_str());
      out.append_str("\",\"alt\":");
      dashboard_item_quoted(out, dashboard_item_name(m, ctx.user));
      out.append_str(",\"type\":\"o\",\"lbl\":");
      dashboard_item_quoted(out, device_name);
    } else {
      // A heading precedes each run of monitors of the same device, so the order A1, B1, A2 gives
      // three headings, with A twice. `first` covers the opening row, where last_device has no
      // meaning yet.
      if (first || device != last_device) {
        sep();
        out.append_str("{\"id\":\"");
        out.append(std::to_string(device));
        out.append_str("\",\"ico\":\"");
        json_escape_string(out, dashboard_item_property(m, ".mon.parent.iconhint").c_str());
        out.append_str("\",\"type\":\"o\",\"lbl\":");
        dashboard_item_quoted(out, device_name);
        out.append_byte('}');
      }
      last_device = device;
      const std::string label = dashboard_item_monitor_label(m, ctx.user);
      sep();
      out.append_str("{\"id\":\"");
      out.append(std::to_string(m->id()));
      out.append_str("\",\"type\":\"m\",\"lbl\":");
      dashboard_item_quoted(out, label);
    }
    // In single mode "ico" already holds the device's icon, so the severity goes under "ico2".
    out.append_str(single ? ",\"ico2\":" : ",\"ico\":");
    dashboard_item_quoted(out, severity);
    out.append_str(",\"result\":");
    dashboard_item_quoted(out, result);
    out.append_str(",\"width\":");
    dashboard_item_quoted(out, width);
    out.append_byte('}');
    ++written;
  }
  out.append_str("]}");
}

void stat_topxx(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  if (!id) return;
  dashboard_item_begin(ctx, id, "stat_topxx");
  ctx.items.append_str("dashctx[t1]=");
  stat_topxx_write(ctx.items, cell, ctx);
  ctx.items.append_byte(';');
}

namespace {

// `key` brings its own leading comma and is left out with the value, so this must follow a field
// already written in the same object.
void number_key(MemQ& out, const char* key, const kx6_monitor_obj& m, const char* kind) {
  double v = 0;
  if (!value_of(m, kind, v)) return;
  out.append_str(key);
  dashboard_item_quoted(out, printf_text("%.2f", v));
}

// Adds an error text only when the results contain entry 1. The system error in entry 9 is
// preferred, and the monitor's own result text is used when that yields nothing.
void utilization_error(MemQ& out, const kx6_monitor_obj& m) {
  const monitor_result_buffer results = m.results();
  const result_entry* code = results.find(1);
  if (!code) return;
  std::string text;
  if (const result_entry* os = results.find(9)) {
    const uint32_t n = trunc_clamp<uint32_t>(os->value);
    text = win32_error_text(n);
    // Second try without the top byte: 0x01000005 is looked up as 5.
    if (text.empty()) text = win32_error_text(n & 0xFFFFFF);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // Done after trailing line ends and spaces are gone, as the period stands before them: "Access
    // is denied." followed by a line end becomes "Access is denied".
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text.empty()) text = monitor_result_text(trunc_clamp<int32_t>(code->value));
  out.append_str(",errortext:");
  dashboard_item_quoted(out, text);
}

}  // namespace

void stat_utilization(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  // Drawn only on a device's dashboard; on any other target the cell adds nothing.
  if (!id || !ctx.target || ctx.target->type_id() != config_typeid::device) return;
  kx6_group_obj* device = config_as_group(ctx.target);
  if (!device) return;
  const char* setting = xml_value_text(cell, "statkind");
  const std::string kind = setting && is(setting, "memavail")     ? "memavail"
                           : setting && is(setting, "driveavail") ? "driveavail"
                                                                  : "cpuload";
  // The chosen kind decides which monitor type is listed: 35 for memory, 200 for drives, 36 for
  // the processor, which any other setting falls back to.
  const uint32_t type = kind == "memavail" ? 35 : kind == "driveavail" ? 200 : 36;
  dashboard_item_begin(ctx, id, "stat_utilization");
  MemQ& out = ctx.items;
  out.append_str("dashctx[t1]={statkind:");
  dashboard_item_quoted(out, kind);
  out.append_str(",monitors:[");
  config_obj_array monitors = device->list_child_monitors(true);
  bool first = true;
  for (config_obj* r : monitors) {
    auto* m = dynamic_cast<kx6_monitor_obj*>(r);
    if (!m || m->type_id() != type) continue;
    if (!first) out.append_byte(',');
    first = false;
    out.append_str("{title:");
    // The instance's description is shown only without a user or to one with the view right; for
    // others the title comes from dashboard_item_name, which takes the user into account.
    dashboard_item_quoted(out, !ctx.user || kx6_user_obj::can_access_object(m, ctx.user, USER_RIGHT_VIEW)
                                   ? dashboard_item_property(m, ".mon.nv/instance/desc")
                                   : dashboard_item_name(m, ctx.user));
    out.append_str(",id:\"");
    out.append(std::to_string(m->id()));
    out.append_str("\",severity:");
    dashboard_item_quoted(out, std::to_string(m->state_order()));
    double v = 0;
    if (type == 35) {
      number_key(out, ",memfree:", *m, "memavail");
      number_key(out, ",memsize:", *m, "memsize");
      number_key(out, ",memused:", *m, "memused");
      if (value_of(*m, "memavail_p", v)) {
        out.append_str(",graphpath:");
        // The used share on a scale of 50, computed from the free percentage: 30 percent free
        // gives 50 - 15 = 35, half of the 70 percent used.
        dashboard_item_quoted(out, std::to_string(trunc_clamp<int32_t>(50 - v / 2)));
      }
    } else if (type == 36) {
      if (value_of(*m, "cpuload", v)) {
        out.append_str(",cpuload:");
        dashboard_item_quoted(out, printf_text("%.2f", v));
        out.append_str(",graphpath:");
        // Already a used share, so it is only halved to the scale of 50, and rounded: 45 percent
        // gives 22.5 and so 23.
        dashboard_item_quoted(out, std::to_string(trunc_clamp<int32_t>(std::round(v / 2))));
      }
    } else {
      // Drives use the same key names as memory, so the reader of the object needs only one
      // layout.
      number_key(out, ",memfree:", *m, "driveavail");
      number_key(out, ",memsize:", *m, "drivesize");
      number_key(out, ",memused:", *m, "driveused");
      if (value_of(*m, "driveavail_p", v)) {
        out.append_str(",graphpath:");
        // The used share again, here on a scale of 60: 25 percent free gives 60 - 15 = 45.
        dashboard_item_quoted(out, std::to_string(trunc_clamp<int32_t>(60 - v * 0.6)));
      }
    }
    utilization_error(out, *m);
    out.append_byte('}');
  }
  out.append_str("]};");
}

namespace {

bool on(const char* text) { return text && (is(text, "true") || text[0] == '1'); }

// Returns a bare pointer that the caller must own; both callers wrap it in xml_ptr when they hand
// the finished cell on.
xml_obj* chart_cell(const char* type) {
  xml_obj* c = xml_new();
  xml_add_value(c, "type", type);
  return c;
}

// An empty value counts as missing, so the default also replaces a setting that was cleared.
std::string cell_text(const xml_obj* cell, const char* name, const char* def) {
  const char* v = xml_value_text(cell, name);
  return v && *v ? v : def;
}

void performance_chart_add_graph(dashboard_render_context& ctx, const xml_obj* cell, int64_t monitor,
                                 const std::string& span, const std::string& kind) {
  xml_obj* c = chart_cell("graphone");
  xml_add_value(c, "linemode", cell_text(cell, "linemode", "area").c_str());
  xml_add_value(c, "title", "");
  xml_add_value(c, "subtitle1", "%rangestart[F]% - %rangestop[F]%");
  xml_add_value(c, "subtitle2", "");
  xml_add_value(c, "height", cell_text(cell, "height", "90").c_str());
  xml_add_value(c, "hidetitlebar", "true");
  xml_add_value(c, "hidesubtitle1", "false");
  xml_add_value(c, "hidesubtitle2", "false");
  xml_add_value(c, "hardwidth", "true");
  xml_add_value(c, "hideavgs", "false");
  xml_add_value(c, "width", ctx.column_width.c_str());
  xml_add_value(c, "dataspec", kind.c_str());
  dashboard_add_chart_cell(ctx, monitor, span.c_str(), xml_ptr(c));
}

// Draws up to three bandwidth kinds in one chart, all in the same line mode. The height is fixed
// at 140 here, while the single chart takes it from the cell.
void performance_chart_add_bandwidth_graph(dashboard_render_context& ctx, const xml_obj* cell, int64_t monitor,
                                           const std::string& span, const std::vector<std::string>& specs) {
  const std::string mode = cell_text(cell, "linemode", "area");
  xml_obj* c = chart_cell("graphbw");
  xml_add_value(c, "linemode", mode.c_str());
  xml_add_value(c, "linemode2", mode.c_str());
  xml_add_value(c, "linemode3", mode.c_str());
  xml_add_value(c, "title", "%monitorname% on %devicename% :: Bandwidth");
  xml_add_value(c, "subtitle1", "%rangestart[F]% - %rangestop[F]%");
  xml_add_value(c, "subtitle2", "");
  xml_add_value(c, "height", "140");
  xml_add_value(c, "hidetitlebar", "true");
  xml_add_value(c, "hidesubtitle1", "false");
  xml_add_value(c, "hidesubtitle2", "false");
  xml_add_value(c, "hideavgs", "false");
  xml_add_value(c, "hardwidth", "true");
  xml_add_value(c, "width", ctx.column_width.c_str());
  const char* names[] = {"dataspec", "dataspec2", "dataspec3"};
  // All three fields are written even for two kinds, the last one empty; a fourth entry in `specs`
  // would be ignored.
  for (size_t i = 0; i < 3; ++i) xml_add_value(c, names[i], i < specs.size() ? specs[i].c_str() : "");
  dashboard_add_chart_cell(ctx, monitor, span.c_str(), xml_ptr(c));
}

}  // namespace

std::string performance_chart_span(dashboard_render_context& ctx, int zone) {
  // In the zone and calendar the frame's text is read back with, at the moment the request is drawn at.
  tz_calendar cal;
  // An empty span tells performance_chart to draw no charts.
  if (!tz_select(cal, zone)) return {};
  return tz_format_string(cal, dashboard_chart_time(ctx), "yyyy/MM/dd,HH:mm:ss;-0.01:00:00;\\u\\i\\h\\i\\n\\t:3");
}

void performance_chart(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  config_ref hold;
  kx6_monitor_obj* m = id ? item_monitor(ctx, cell, hold) : nullptr;
  if (!m) return;
  const char* hide = xml_value_text(cell, "hideavgs");
  dashboard_item_begin(ctx, id, "performance_chart", hide && is(hide, "true") ? ",h:true" : ",h:false");
  const bool stats = m->stats_enabled;
  MemQ& out = ctx.items;
  out.append_str("dashctx[t1]={id:'");
  out.append(std::to_string(m->id()));
  out.append_str("',stats:");
  out.append_str(stats ? "true" : "false");
  int zone = -1;
  // No charts when the monitor keeps no statistics or the local zone cannot be determined; the
  // item is then written without "images".
  const std::string span = stats && tz_detect_local(zone) ? performance_chart_span(ctx, zone) : std::string();
  if (!span.empty()) {
    report_kind_set offered, defaults;
    report_seed_common_kinds(offered, false);
    report_statistic_kinds_of_monitor(m, offered, defaults);
    unsigned images = 0;
    bool bandwidth_done = false;
    const xml_obj* list = xml_find_child(cell, "statkinds");
    for (const std::string& kind : chosen_kinds(cell)) {
      // Only kinds among the common ones or those this monitor reports are drawn, whatever the
      // cell has chosen.
      if (!offered.contains(kind.c_str())) continue;
      if (bandwidth_kind(kind.c_str())) {
        // The first bandwidth kind met draws for all of them, so later ones are skipped. With rtt,
        // bw_in and bw_out chosen, two charts are added and "images" is 2.
        if (bandwidth_done) continue;
        bandwidth_done = true;
        std::vector<std::string> specs;
        // Collected in this fixed order rather than the cell's, so the same choice gives the same
        // line order. `list` cannot be null here, since this loop only has kinds when the cell has
        // "statkinds".
        for (const char* b : {"bw_in", "bw_out", "bw_ttl"})
          if (on(xml_value_text(list, b))) specs.emplace_back(b);
        if (specs.size() >= 2) performance_chart_add_bandwidth_graph(ctx, cell, m->id(), span, specs);
        else performance_chart_add_graph(ctx, cell, m->id(), span, kind);
      } else {
        performance_chart_add_graph(ctx, cell, m->id(), span, kind);
      }
      ++images;
    }
    out.append_str(",images:");
    out.append(std::to_string(images));
  }
  out.append_str("};");
}

// Each name is the same text its renderer passes to dashboard_item_begin; change the two together.
void dashboard_stat_items_install() {
  dashboard_item_set_renderer("stat_guages", stat_guages);
  dashboard_item_set_renderer("stat_topxx", stat_topxx);
  dashboard_item_set_renderer("stat_utilization", stat_utilization);
  dashboard_item_set_renderer("performance_chart", performance_chart);
}
