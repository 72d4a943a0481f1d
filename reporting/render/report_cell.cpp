/*
 * Reads the attributes that report cells share and gives each cell its identity within a render.
 * The attribute readers accept null items and treat them as an absent attribute, so the base parse
 * also serves cells made without an element.
 */
#include "reporting/render/report_cell.h"

#include <cstdio>
#include <strings.h>

#include "base/xml.h"

bool kx8_rpt_cell_base::parse(const xml_obj* items, report_render* render, uint32_t default_width) {
  if (!render) return false;
  render_ = render;
  width = default_width;
  const char* s = items ? xml_value_text(items, "subid") : nullptr;
  subid = s ? s : "";
  // The number is the count of cells already in the list, so it is unique only if a parsed cell
  // joins the list before the next one is parsed.
  cell_number = static_cast<int32_t>(render->cells.size());
  return true;
}

void cell_flag_attr(const xml_obj* items, const char* name, bool& flag) {
  const char* v = items ? xml_value_text(items, name) : nullptr;
  if (!v || !*v) return;
  flag = strcasecmp(v, "true") == 0 || v[0] == '1';
}

int32_t cell_int_attr(const xml_obj* items, const char* name, int32_t def, int32_t lo, int32_t hi) {
  const char* v = items ? xml_value_text(items, name) : nullptr;
  if (!v || !*v) return def;
  const char* p = v;
  bool negative = *p == '-';
  if (negative) ++p;
  if (!*p) return def;
  int64_t n = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return def;
    // Digits stop accumulating once n reaches 2^32. That keeps n far from int64 overflow yet
    // outside the int32 limits, and the loop still runs on so that a later non-digit gives def.
    if (n < 0x100000000LL) n = n * 10 + (*p - '0');
  }
  if (negative) n = -n;
  if (n < lo) return lo;
  if (n > hi) return hi;
  return static_cast<int32_t>(n);
}

template <typename T>
static T* named_or_default(const std::map<std::string, std::unique_ptr<T>>& table, T* fallback, const char* name) {
  if (name && *name) {
    auto it = table.find(name);
    if (it != table.end()) return it->second.get();
  }
  return fallback;
}

report_timespan* cell_timespan_attr(const report_job& job, const xml_obj* items) {
  return named_or_default(job.timespans, job.default_timespan, items ? xml_value_text(items, "timespan") : nullptr);
}

report_selection* cell_datasource_attr(const report_job& job, const xml_obj* items) {
  return named_or_default(job.sources, job.default_source, items ? xml_value_text(items, "datasource") : nullptr);
}

void append_colour(MemQ& out, uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", colour & 0xffffffu);
  out.append_str(text);
}
