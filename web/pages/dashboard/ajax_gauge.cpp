#include "web/pages/dashboard/ajax_gauge.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/memq.h"
#include "base/num_trunc.h"
#include "clients/gauge/gauge_definitions.h"
#include "clients/gauge/radial.h"
#include "web/server/http_reply.h"

namespace {

bool not_found(wsTcp& c, bool keep_alive) { return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false); }

// A legend count in the range of the gauge's property; false for anything else.
bool legend_count(const std::string& text, int16_t& out) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) return false;
  out = static_cast<int16_t>(v);
  return true;
}

}  // namespace

double gauge_needle_value(double value, uint32_t min, uint32_t max) {
  if (std::isnan(value)) value = 0;
  value = std::fmin(std::fmax(value, DBL_MIN), DBL_MAX);
  const uint32_t whole = trunc_clamp<uint32_t>(value);
  if (whole > max) return max;
  if (whole < min || min == max) return min;
  return value;
}

bool ajax_gauge_request(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                        kx6_viewstate_obj*, kx6_user_obj*) {
  if (!cgi_field_find("statkind", query)) return not_found(c, keep_alive);
  const std::string* id = cgi_field_find("gaugeid", query);
  gauge_render_job job;
  if (!gauge_apply_definition(job, id && !id->empty() ? id->c_str() : "Modern Blue") || !job.gauge)
    return not_found(c, keep_alive);
  CRadial& g = *job.gauge;
  for (unsigned i = 0; i < 2; ++i) {
    const std::string* text = cgi_field_find(i ? "label1" : "label0", query);
    if (!text) continue;
    if (text->empty()) return not_found(c, keep_alive);
    // A style without that label slot draws the gauge without the text.
    if (CGaugeLabel* label = g.Label(i)) label->Caption = *text;
  }
  if (const std::string* n = cgi_field_find("legendcnt", query)) {
    int16_t count = 0;
    if (!legend_count(*n, count)) return not_found(c, keep_alive);
    g.LegendCount = count;
  }
  const uint32_t min = cgi_field_uint_capped("min", query, UINT32_MAX, 0);
  const uint32_t max = cgi_field_uint_capped("max", query, UINT32_MAX, 0);
  const std::string* v = cgi_field_find("value", query);
  const double value = v && !v->empty() ? std::strtod(v->c_str(), nullptr) : 0.0;
  g.Min = static_cast<float>(min);
  g.Max = static_cast<float>(max);
  g.Value = float_clamp(gauge_needle_value(value, min, max));
  MemQ picture;
  g.WriteBitmap(picture);
  if (picture.empty()) return not_found(c, keep_alive);
  return http_send_html(c, picture, keep_alive, "image/bmp", true, false, nullptr);
}
