/*
 * Draws a report's resource icons: a gauge, pie, bar or battery picture with a short text for each
 * drive, memory, CPU, battery, temperature, humidity or network reading. The work runs in three
 * passes whose order matters. Parsing registers and requests the monitor properties; request_data
 * reads their answers, keeps monitors of a known type with statistics enabled and requests grids
 * for the wanted kinds; render turns the first cell of those grids into a picture and a text,
 * sorts the entries and writes them in groups. The passes share the cell's properties, rows and
 * wanted members.
 */
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/timezone.h"
#include "base/xml.h"
#include "reporting/charts/text_measure.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/value_scaling.h"
#include "reporting/render/report_builtin_cells.h"
#include "reporting/render/report_package.h"
#include "reporting/render/report_table_cells.h"

namespace {

// The values index both slot_properties and the cell's properties array, so the two lists must
// keep the same order.
enum slot { s_type, s_stats, s_unit, s_upper, s_lower, s_server, s_instance, s_name };

const struct {
  const char* path;
  const char* source;
} slot_properties[8] = {{"typeid", "p"},          {"stats/enabled", "x"},      {"nv/thold/metric", "x"},
                        {"nv/thold/avgmax", "x"}, {"nv/thold/avgmin", "x"},    {"mon.addr.descshort", "p"},
                        {"nv/instance/desc", "x"}, {"name", "p"}};

// A row's position is the kind number used by the switches in resource_picture and render, by
// wanted, and as the sort order of kinds, so rows cannot be moved on their own. A null second spec
// means the kind is read from one value.
const struct {
  int type_id;
  const char* label;
  const char* want;
  const char* specs[2];
} resource_kinds[7] = {
    {200, "Drive / Mount", "want_200", {"driveavail", "driveavail_p"}},
    {35, "Memory", "want_35", {"memavail", "memavail_p"}},
    {36, "CPU", "want_36", {"cpuload", nullptr}},
    {38, "Battery", "want_38", {"bat_p", nullptr}},
    {39, "Temperature", "want_39", {"temp", nullptr}},
    {40, "Humidity", "want_40", {"humidity", nullptr}},
    {37, "Network Interface", "want_37", {"bw_ttl", "bw_ttl_agg"}},
};

// The default replaces an empty text only; a text that does not start with a number reads as 0.
double threshold(const std::string& text, const char* def) { return std::strtod(text.empty() ? def : text.c_str(), nullptr); }

// Halves go up: 12.5 becomes 13. The negated comparison with lo also catches NaN, which would
// otherwise reach the cast.
int half_up(double x, int lo, int hi) {
  const double r = std::floor(x + 0.5);
  // Values beyond the drawn range (a free share over 100, a load far past its threshold) take the
  // last picture, so the page never names a file that does not exist.
  if (!(r >= lo)) return lo;
  if (r > hi) return hi;
  return static_cast<int>(r);
}

std::string gauge(const std::string& level) { return "/cfg/v8/gauge/gauge_" + level + ".png"; }

// Steps towards an upper limit: a CPU load of 20 with limit 40 and scale 50 gives "25", and 40 or
// more gives "post". The 0.015 test keeps a zero or tiny limit out of the division.
std::string level_of(double value, double limit, double scale_by) {
  if (value >= limit) return "post";
  if (limit > 0.015) return std::to_string(half_up(value / limit * scale_by, 0, 50));
  return "0";
}

// Places the value within a band and accepts the bounds in either order. Humidity 30 between 15
// and 75 gives 15 / 60 * 50 = 12.5, so "13"; the lower bound itself is "0" and the upper bound is
// already "post".
std::string range_level(double value, double lower, double upper) {
  if (lower > upper) std::swap(lower, upper);
  if (value < lower) return "pre";
  if (value >= upper) return "post";
  if (upper - lower > 0.015) return std::to_string(half_up((value - lower) / (upper - lower) * 50, 0, 50));
  return "0";
}

std::string one_decimal(double v) { return trimmed_fixed(v, 1); }

struct icon_entry {
  int kind;
  std::string server, name, picture, value, instance;
};

// Writes the text as it is when it fits; otherwise the shortened form, with the full text as its
// tooltip. A font must be selected in tm beforehand.
void write_fitted(MemQ& body, kxchart::text_measure& tm, const std::string& text) {
  const std::string shortened = tm.ellipsize(text);
  if (strcasecmp(shortened.c_str(), text.c_str()) == 0) {
    xml_escape_text(body, text.c_str(), static_cast<ptrdiff_t>(text.size()));
    return;
  }
  body.append("<abbr title=\"");
  xml_escape_attr(body, text.c_str());
  body.append("\"><span title=\"");
  xml_escape_attr(body, text.c_str());
  body.append("\">");
  xml_escape_text(body, shortened.c_str(), static_cast<ptrdiff_t>(shortened.size()));
  body.append("</span></abbr>");
}

}  // namespace

int resource_kind_index(int type_id) {
  for (int i = 0; i < 7; ++i)
    if (resource_kinds[i].type_id == type_id) return i;
  return -1;
}

// Works on the unscaled readings. A null value means that there is no reading, and the empty
// result makes render leave the entry out.
std::string resource_picture(int kind, const resource_reading& in) {
  const double* a = in.values[0];
  const double* b = in.values[1];
  const bool mb = strcasecmp(in.unit.c_str(), "mb") == 0;
  switch (kind) {
    case 0:
    case 1: {
      if (!a || !b) return {};
      // The unit decides which reading is tested: with "mb" the free amount against 500 or 30,
      // otherwise the free percentage against 15.
      const double limit = threshold(in.lower, mb ? (kind == 0 ? "500" : "30") : "15.0");
      const char* colour = (mb ? *a : *b) >= limit ? "g_" : "r_";
      // The number in the name rises as free space falls: 25% free gives pie step 60 - 15 = 45,
      // and for memory bar step 50 - 12.5 = 37.5, rounded to 38.
      if (kind == 0) return "/cfg/v8/pie/pie_" + std::string(colour) + std::to_string(half_up(60 - 0.6 * *b, 0, 60)) + ".png";
      return "/cfg/v8/bar/bar_" + std::string(colour) + std::to_string(half_up(50 - 0.5 * *b, 0, 50)) + ".png";
    }
    case 2:
      if (!a) return {};
      return gauge(level_of(*a, threshold(in.upper, "40.0"), 50));
    case 3: {
      if (!a) return {};
      // Unlike the pie and the bar, the step grows with the reading: a charge of 80 gives 40.
      const char* colour = *a >= threshold(in.lower, "95.0") ? "g_" : "r_";
      return "/cfg/v8/bat/bat_" + std::string(colour) + std::to_string(half_up(0.5 * *a, 0, 50)) + ".png";
    }
    case 4:
      if (!a) return {};
      // The thresholds are in Fahrenheit and are converted to Celsius to match the raw reading:
      // the defaults 32 and 113 become 0 and 45, so 22.5 gives step 25.
      return gauge(range_level(*a, (threshold(in.lower, "32.0") - 32) / 1.8, (threshold(in.upper, "113.0") - 32) / 1.8));
    case 5:
      if (!a) return {};
      return gauge(range_level(*a, threshold(in.lower, "15.0"), threshold(in.upper, "75.0")));
    case 6: {
      // The second reading does not affect the picture but is required, because render prints
      // both.
      if (!a || !b) return {};
      // The factor 0.008 turns bytes into kilobits, while the other branch turns the threshold
      // into bytes with 1024. The defaults agree: 50 * 1024 = 51200 bytes, and 51200 * 0.008 =
      // 409.6 kilobits.
      if (strcasecmp(in.unit.c_str(), "kilobits") == 0) return gauge(level_of(*a * 0.008, threshold(in.upper, "409.60"), 50));
      return gauge(level_of(*a, threshold(in.upper, "50.00") * 1024, 50));
    }
    default: return {};
  }
}

bool kx8_rpt_cell_icons::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!r) return false;
  timespan = cell_timespan_attr(r->job, items);
  // The source is tested only after the base class has parsed the items.
  if (!kx8_rpt_cell_tbl::parse(items, r, default_width) || !timespan || !source || !r->job.data) return false;
  report_data_context& ctx = *r->job.data;
  for (int i = 0; i < 8; ++i) properties[i] = register_property(ctx, slot_properties[i].path, slot_properties[i].source);
  // A missing or empty attribute keeps the member's default; a value other than "server" switches
  // to grouping by kind.
  const char* by = xml_value_text(items, "groupby");
  if (by && *by) group_by_server = strcasecmp(by, "server") == 0;
  for (int i = 0; i < 7; ++i) cell_flag_attr(items, resource_kinds[i].want, wanted[i]);
  cell_flag_attr(items, "groupbreak", group_break);
  for (int p : properties) request_property(ctx, p, source);
  return true;
}

// Needs the property answers requested in parse, since the monitor's type decides which data specs
// to ask for. Rows are appended, so a second call would list the monitors twice.
void kx8_rpt_cell_icons::request_data() {
  if (!render_ || !render_->job.data || !source) return;
  report_render& r = *render_;
  const report_data_context& ctx = *r.job.data;
  std::vector<int64_t> ids;
  source->resolve_monitors(ctx, ids, false);
  for (int64_t id : ids) {
    // Monitors without an answer have no properties to judge them by.
    if (!ctx.answer_of.count(id)) continue;
    const char* type = report_property_text(ctx, id, properties[s_type]);
    const char* stats = report_property_text(ctx, id, properties[s_stats]);
    if (!type || !*type || strcasecmp(stats ? stats : "", "true") != 0) continue;
    const int t = static_cast<int>(std::strtol(type, nullptr, 10));
    if (resource_kind_index(t) < 0) continue;
    resource_row row;
    row.id = id;
    row.type_id = t;
    rows.push_back(row);
  }
  for (resource_row& row : rows) {
    const int k = resource_kind_index(row.type_id);
    // Rows of unwanted kinds stay in the list without requests; render skips them by the same
    // flag.
    if (!wanted[k]) continue;
    r.resource_icons = true;
    MemQ q;
    // Each row gets a data source of its own holding the single monitor id as 8 raw bytes, so its
    // requests cover just that monitor.
    q.append(&row.id, 8);
    row.source = add_ad_hoc_datasource(r.job, q);
    for (int i = 0; i < 2 && resource_kinds[k].specs[i]; ++i) {
      row.specs[i] = find_or_add_dataspec(r.job, resource_kinds[k].specs[i], 1);
      if (row.specs[i]) row.requests[i] = add_data_request(r.job, row.source, row.specs[i], timespan, 1);
    }
  }
}

void kx8_rpt_cell_icons::render() {
  if (!render_ || !render_->job.data) return;
  report_render& r = *render_;
  const report_data_context& ctx = *r.job.data;
  tz_calendar cal{};
  // Stays null without a timespan or when its zone cannot be selected; the titles are then
  // rendered without a calendar.
  const tz_calendar* calendar = timespan && tz_select(cal, timespan->zone) ? &cal : nullptr;
  auto text = [&](int64_t id, slot s) {
    const char* t = report_property_text(ctx, id, properties[s]);
    return std::string(t ? t : "");
  };
  std::vector<icon_entry> entries;
  for (const resource_row& row : rows) {
    const int k = resource_kind_index(row.type_id);
    if (k < 0 || !wanted[k] || !row.source) continue;
    std::vector<int64_t> ids;
    row.source->resolve_monitors(ctx, ids, false);
    for (int64_t id : ids) {
      double raw[2] = {}, shown[2] = {};
      const char* units[2] = {};
      resource_reading in;
      for (int i = 0; i < 2; ++i) {
        const int32_t q = row.requests[i];
        // A request that was never made or has no proxy leaves its value pointer null, which
        // resource_picture takes as no reading.
        if (q < 0 || static_cast<size_t>(q) >= r.job.requests.size() || !r.job.requests[size_t(q)].proxy) continue;
        const metric_grid* g = r.job.requests[size_t(q)].proxy->find_grid(id);
        // A first cell with a count of 0 holds no samples, so its value must not be shown as a
        // real 0.
        if (!g || g->rows == 0 || g->cells.empty() || g->row(0)[0].count == 0) continue;
        raw[i] = g->row(0)[0].value;
        double largest = 0;
        // Scaling serves only the printed text; the picture is chosen from raw, because the
        // thresholds are compared with unscaled values.
        scale_values(row.specs[i], &shown[i], g->row(0), 1, units[i], largest);
        in.values[i] = &raw[i];
      }
      in.unit = text(id, s_unit);
      in.upper = text(id, s_upper);
      in.lower = text(id, s_lower);
      const std::string url = resource_picture(k, in);
      if (url.empty()) continue;
      const std::string picture = add_file_part(r, url.c_str());
      // No entry is made for a picture the package cannot carry.
      if (picture.empty()) continue;
      auto u = [&](int i) { return std::string(units[i] ? units[i] : ""); };
      std::string value;
      switch (k) {
        case 0:
        case 1: value = "Free: " + one_decimal(raw[1]) + "% / " + one_decimal(shown[0]) + u(0); break;
        case 2: value = "Load: " + one_decimal(raw[0]) + "%"; break;
        case 3: value = "Capacity: " + one_decimal(raw[0]) + "%"; break;
        case 4: value = "Temperature: " + one_decimal(shown[0]) + u(0); break;
        case 5: value = "Humidity: " + one_decimal(raw[0]) + "%"; break;
        default: value = trimmed_fixed(shown[0], 2) + u(0) + " / " + trimmed_fixed(shown[1], 2) + u(1); break;
      }
      entries.push_back({k, text(id, s_server), text(id, s_name), picture, value, text(id, s_instance)});
    }
  }
  // Without entries not even the title is written.
  if (entries.empty()) return;
  kxchart::text_measure tm;
  tm.select_font("Arial", 10.25);
  const bool by_server = group_by_server;
  // The leading sort key must be the one the output loop groups by, or a group would be split and
  // its heading repeated. Both compare without case, so "SRV1" and "srv1" share a group.
  std::stable_sort(entries.begin(), entries.end(), [by_server](const icon_entry& a, const icon_entry& b) {
    const int server = strcasecmp(a.server.c_str(), b.server.c_str());
    if (by_server && server != 0) return server < 0;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (!by_server && server != 0) return server < 0;
    return strcasecmp(a.instance.c_str(), b.instance.c_str()) < 0;
  });

  MemQ& body = r.job.body;
  body.append("<div class=break><hr /></div><div class=ri-cont style='margin-left: -0.25em;'>");
  if (show_title) {
    body.append("<div class=ri-title>\r\n");
    if (title) {
      const std::string t = render_title_template(ctx, &*title, 0, 0, calendar);
      xml_escape_text(body, t.c_str(), static_cast<ptrdiff_t>(t.size()));
    }
    if (show_subtitle1 && subtitle1) {
      const std::string s = render_title_template(ctx, &*subtitle1, 0, 0, calendar);
      // A subtitle of blanks alone writes no element.
      const size_t from = s.find_first_not_of(" \t");
      if (from != std::string::npos) {
        body.append("<div class=subtitle>");
        xml_escape_text(body, s.c_str() + from, static_cast<ptrdiff_t>(s.size() - from));
        body.append("</div>\r\n");
      }
    }
    body.append("</div>");
  }
  std::string previous;
  bool first = true;
  for (const icon_entry& e : entries) {
    const std::string key = by_server ? e.server : std::string(resource_kinds[e.kind].label);
    // The first flag is needed because an empty server name would equal the initial empty previous
    // and lose its heading.
    const bool new_group = first || strcasecmp(previous.c_str(), key.c_str()) != 0;
    first = false;
    previous = key;
    if (new_group) {
      if (group_break) {
        body.append("<div class=ri-title>");
        xml_escape_text(body, key.c_str(), static_cast<ptrdiff_t>(key.size()));
        body.append(" Resources</div><div class=ri-ico>");
      } else {
        body.append("<div class=ri-ico><span class=ri-hdr>");
        xml_escape_text(body, key.c_str(), static_cast<ptrdiff_t>(key.size()));
        body.append(" Resources</span><br>");
      }
    } else {
      body.append("<div class=ri-ico>");
      // A blank heading line keeps later icons of a group level with the first, which carries the
      // heading above its picture.
      if (!group_break) body.append("<span class=ri-hdr>&nbsp;</span><br>");
    }
    body.append("<img alt=\"");
    body.append_str(resource_kinds[e.kind].label);
    body.append("\" src=\"");
    xml_escape_attr(body, e.picture.c_str());
    body.append("\" title=\"");
    xml_escape_attr(body, e.name.c_str());
    body.append("\"><br>");
    write_fitted(body, tm, e.value);
    // The server is already in the group heading here, so only the instance is printed.
    if (by_server) {
      body.append("<br>");
      write_fitted(body, tm, e.instance);
    } else {
      body.append("<br>");
      write_fitted(body, tm, e.server);
      body.append("<br>");
      write_fitted(body, tm, e.instance);
    }
    body.append("</div>\r\n");
  }
  // Ends the floating of the icons, so that what follows the cell starts below them.
  body.append("<div style='height: 1px; width: 1px; zoom: 1;'><!-- --></div><div style=\"clear: both;\"><!-- --></div>\r\n");
  body.append("</div>");
  tm.release();
}
