/*
 * Builds a report job's named tables from the template XML and turns requests against them into
 * proxies over metric grids. parse_report_spec empties the job, then reads units, selections,
 * timespans and dataspecs before it hands the cells to the job's callbacks, so a callback finds
 * the tables filled. The two add_data_request functions fix range and buckets and queue a request;
 * report_dataspec::get_proxy registers the grids it needs with the data context, or combines the
 * proxies of base dataspecs. Once the store pass has filled the grids, complete computes the
 * proxies, bases first. The job's tables own every entry; requests, defaults and bases are plain
 * pointers to them.
 */
#include "reporting/data/report_definition.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "base/report_range.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "reporting/data/statistic_kinds.h"
#include "base/script_text_escape.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"

namespace {

// The first child element of that name.
const xml_obj* first_group(const xml_obj* node, const char* name) { return xml_find_child(node, name); }

// Calls f(name, child) for every child element that has items of its own.
template <class F>
void for_each_group(const xml_obj* node, F&& f) {
  // A template without the section ends here, so callers pass the result of first_group unchecked.
  if (!node) return;
  for (const xml_item* it = node->first; it; it = it->next)
    if (it->is_element() && it->child && it->child->count > 0) f(it->name, it->child);
}

bool text_is_true(const char* v) { return v && (strcasecmp(v, "true") == 0 || v[0] == '1'); }

// An optional '-' and digits only ('-' alone reads 0); false for anything else or beyond 32 bits.
bool parse_filter_id(const char* text, int32_t& out) {
  if (!text || !*text) return false;
  const bool negative = *text == '-';
  const char* p = text + (negative ? 1 : 0);
  int64_t v = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checked after each digit, so v cannot overflow however long the text is. The bound admits
    // 2147483648 because "-2147483648" is valid; without the sign that value is refused after the
    // loop. On failure out keeps its old value.
    if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Keeps the order of first appearance. The set must already hold whatever the caller counts as
// present in out.
void add_distinct(std::vector<int64_t>& out, std::unordered_set<int64_t>& seen, int64_t id) {
  if (seen.insert(id).second) out.push_back(id);
}

// Takes over the entry. The first entry of a name wins: a later one is freed and null comes back.
// The first entry stored while the default is null becomes the default. The returned pointer
// outlasts later insertions, as the map holds the object by pointer.
template <class T>
T* insert_named(std::map<std::string, std::unique_ptr<T>>& table, std::unique_ptr<T> entry, T*& first) {
  const std::string name = entry->subid;
  if (table.count(name)) return nullptr;
  T* raw = entry.get();
  table.emplace(name, std::move(entry));
  if (!first) first = raw;
  return raw;
}

}  // namespace

// The four lists lie end to end in ids, so a list begins where the counts before it end: with
// counts 2, 1, 0, 3, list(3) starts at ids[3].
const int64_t* report_selection::list(int which) const {
  size_t at = 0;
  for (int i = 0; i < which; ++i) at += counts[i];
  return ids.data() + at;
}

void report_selection::parse(const xml_obj* group) {
  subid = xml_get_text(group, "subid", "");
  ids.clear();
  // The order here fixes the list numbers used by list() and resolve_monitors: 0 and 3 are taken
  // as ids directly, 1 and 2 are expanded through the group layouts.
  static const char* const names[4] = {"grps", "depends", "members", "monitors"};
  for (int i = 0; i < 4; ++i) {
    counts[i] = 0;
    const xml_obj* g = first_group(group, names[i]);
    if (!g) continue;
    // Made anew for each list: an id is dropped only when repeated within its own list, and may
    // stand in two lists.
    std::unordered_set<int64_t> seen;
    for (const xml_item* it = g->first; it; it = it->next) {
      if (it->is_element() || it->name[0] == '@') continue;  // attributes are no ids
      const size_t before = ids.size();
      add_distinct(ids, seen, std::strtoll(it->text, nullptr, 10));
      counts[i] += static_cast<uint32_t>(ids.size() - before);
    }
  }
}

// Drains the queue in 8-byte ids; a shorter remainder is discarded with the blocks. All ids go to
// the last list, so they are taken as they are and not expanded as groups.
void report_selection::from_ids(const std::string& name, MemQ& queue) {
  subid = name;
  ids.clear();
  std::unordered_set<int64_t> seen;
  int64_t id;
  while (queue.count() >= 8 && queue.read(&id, 8) == 8) add_distinct(ids, seen, id);
  queue.free_blocks();
  counts[0] = counts[1] = counts[2] = 0;
  counts[3] = static_cast<uint32_t>(ids.size());
}

// Appends to out, and ids already there are not added again. Depends and members yield ids only
// for groups the context has layouts for, so the layouts must be fetched first.
void report_selection::resolve_monitors(const report_data_context& ctx, std::vector<int64_t>& out,
                                        bool include_groups) const {
  std::unordered_set<int64_t> seen(out.begin(), out.end());
  for (uint32_t i = 0; i < counts[0]; ++i) add_distinct(out, seen, list(0)[i]);
  for (uint32_t i = 0; i < counts[3]; ++i) add_distinct(out, seen, list(3)[i]);
  for (int which = 1; which <= 2; ++which)
    for (uint32_t i = 0; i < counts[which]; ++i) {
      const report_object* o = find_report_object(ctx, list(which)[i]);
      // An empty group is still itself: a heading names it.
      if (!o || !o->known) continue;
      if (include_groups) add_distinct(out, seen, o->id);
      // depends: the e and d lists; members: the d and m lists.
      const size_t from = which == 1 ? 0 : o->e, to = which == 1 ? o->e + o->d : o->e + o->d + o->m;
      // With e=2, d=3, m=4, depends takes members 0 to 4 and members takes 2 to 8; the d part
      // belongs to both. The size check covers counts that exceed the list.
      for (size_t k = from; k < to && k < o->members.size(); ++k) add_distinct(out, seen, o->members[k]);
    }
}

// Works once per object: a set owner makes a second call fail. Every refusal comes before the
// first assignment, so a failed call changes nothing.
bool report_dataspec::init(report_job* job, const char* sub, const char* name, int32_t filter) {
  if (owner || !job || !name) return false;
  const int row = dataspec_find(name);
  if (row < 0) return false;
  subid = sub ? sub : "";
  kind_name = name;
  kind = row;
  filter_id = filter;
  owner = job;
  unit_flag = false;
  // The flag is copied from the job now, so the units must have been parsed already; a family the
  // template does not mention leaves it clear.
  if (const char* family = dataspec_table[row].unit_family) {
    auto it = job->units.find(family);
    if (it != job->units.end()) unit_flag = it->second;
  }
  return true;
}

// Equal requests share one proxy, which the dataspec owns. A kind built on others needs
// report_dataspec_bind_bases first, as an unbound base gives null.
kx8_rpt_data_proxy* report_dataspec::get_proxy(const data_request& r) {
  if (!owner || !r.source || r.end <= r.start || kind < 0) return nullptr;
  const data_request_key key = [&] {
    data_request_key k = r.key();
    // The key names this dataspec whatever the request carried, so lookup and storage agree.
    k.dataspec = this;
    return k;
  }();
  for (const auto& p : proxies)
    if (p->same_request(key)) return p.get();
  const dataspec_row& row = dataspec_table[kind];
  std::unique_ptr<kx8_rpt_data_proxy> made;
  if (!row.source1) {
    auto straight = std::make_unique<kx8_rpt_data_proxy_straight>(key);
    if (owner->data) {
      std::vector<int64_t> monitors;
      r.source->resolve_monitors(*owner->data, monitors, false);
      if (r.first_monitor_only && monitors.size() > 1) monitors.erase(monitors.begin() + 1, monitors.end());
      for (int64_t id : monitors) {
        const uint64_t u = static_cast<uint64_t>(id);
        // The id travels as two halves: 0x100000002 gives low 2 and high 1. A monitor whose grid
        // cannot be made is left out of the proxy.
        if (metric_grid* g = request_metric_grid(*owner->data, row.metric_id, static_cast<uint32_t>(u),
                                                 static_cast<uint32_t>(u >> 32), filter_id, r.start, r.end,
                                                 r.bucket_length, r.requested_start, r.bucket_count, r.zone))
          straight->add_grid(id, g);
      }
    }
    made = std::move(straight);
  } else {
    // The base gets the same request with only the dataspec replaced, so both operands cover the
    // same range and buckets.
    auto base_proxy = [&](report_dataspec* base) -> kx8_rpt_data_proxy* {
      if (!base) return nullptr;
      data_request b = r;
      b.dataspec = base;
      return base->get_proxy(b);
    };
    kx8_rpt_data_proxy* p1 = base_proxy(base1);
    kx8_rpt_data_proxy* p2 = row.source2 ? base_proxy(base2) : nullptr;
    if (!p1 || (row.source2 && !p2)) return nullptr;
    made = std::make_unique<kx8_rpt_data_proxy_proxy>(key, row.op, p1, p2);
  }
  proxies.push_back(std::move(made));
  return proxies.back().get();
}

void report_dataspec::complete() {
  if (completed) return;
  // Set before the recursion, so a base shared by several dataspecs is computed once. Proxies made
  // after this point are not computed by a later call, so all requests must come before it.
  completed = true;
  if (base1) base1->complete();
  if (base2) base2->complete();
  for (const auto& p : proxies) p->compute();
}

uint32_t report_template_reference_time(const xml_obj* tree, uint32_t now) {
  // The accepted range begins at 1, which leaves 0 free to mean that no usable time was given.
  const int64_t v = xml_get_int64_range(tree, "@utcref", 1, 0xFFFFFFFF, 0);
  return v ? static_cast<uint32_t>(v) : now;
}

uint32_t report_template_maxsecs(const xml_obj* tree) { return xml_get_uint(tree, "@maxsecs", 0, 0xFFFFFFFF, 300); }

bool report_timespan_parse(report_timespan& ts, const xml_obj* element, uint32_t reference_time) {
  ts.subid = xml_get_text(element, "subid", "");
  ts.start = ts.end = 0;
  ts.zone = -1;
  ts.uihint = -1;
  const int32_t ord = xml_get_int(element, "ord", std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max(), 0);
  return report_range_parse(reference_time, element, ord, ts.zone, ts.start, ts.end, ts.uihint);
}

void report_timespan_write_entry(MemQ& script, const report_timespan& ts, bool first) {
  if (!first) script.append(",");
  script.append(" { n: '");
  js_escape_quoted(script, ts.subid);
  script.append("', range: '");
  tz_calendar cal;
  // The zone table is indexed only once the zone is accepted. Otherwise the range text lacks its
  // dates, while dist and utc are still written.
  if (tz_select(cal, ts.zone)) {
    tz_format(cal, ts.start, "yyyy/MM/dd,HH:mm:ss;", script);
    tz_format(cal, ts.end, "yyyy/MM/dd,HH:mm:ss;\\t\\z:", script);
    script.append(std::to_string(static_cast<int32_t>(tz_zone_table[ts.zone].id)));
  }
  if (ts.uihint >= 0) script.append(";uihint:" + std::to_string(ts.uihint));
  script.append("', dist: " + std::to_string(ts.end - ts.start) + ", utc: " + std::to_string(ts.start) + " }");
}

void parse_report_spec(report_job& job, int output_kind, const xml_obj* tree, report_data_context* data,
                       void* palette_cursor, uint32_t reference_time) {
  job.data = data;
  job.palette_cursor = palette_cursor;
  job.output_kind = output_kind;
  job.default_source = nullptr;
  job.default_timespan = nullptr;
  job.default_dataspec = nullptr;
  job.body.free_blocks();
  job.style.free_blocks();
  job.script.free_blocks();
  // Requests point into the sources and dataspecs freed further down, so they must not outlive
  // them.
  job.requests.clear();
  job.width = 800;

  const char* showtests = xml_value_text(tree, "showtests");
  job.showtests = !showtests || !*showtests || text_is_true(showtests);
  const char* imgtype = xml_value_text(tree, "imgtype");
  job.gif = imgtype && strcasecmp(imgtype, "gif") == 0;
  if (const char* width = xml_value_text(tree, "width")) {
    uint64_t v = 0;
    bool digits = true;
    // Capped at each digit, so long numbers cannot overflow. "100" and empty text give 160, the
    // least width; "800px" is not all digits and leaves the default of 800.
    for (const char* p = width; *p && digits; ++p) {
      if (*p < '0' || *p > '9') digits = false;
      else v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(*p - '0'), 0xFFFFFFFF);
    }
    if (digits) job.width = static_cast<uint32_t>(std::max<uint64_t>(v, 160));
  }

  job.sources.clear();
  job.timespans.clear();
  job.dataspecs.clear();
  job.units.clear();

  // Must run before the dataspecs, whose init copies these flags.
  for_each_group(first_group(tree, "units"), [&](const char* name, const xml_obj* group) {
    const char* metric = xml_value_text(group, "metric");
    job.units[name] = metric && (strcasecmp(metric, "kilobits") == 0 || strcasecmp(metric, "F") == 0);
  });
  // A units group without items still names its unit group: its flag is clear.
  if (const xml_obj* units = first_group(tree, "units"))
    for (const xml_item* it = units->first; it; it = it->next)
      if (it->is_element() && (!it->child || it->child->count == 0)) job.units[it->name] = false;

  for_each_group(first_group(tree, "datasources"), [&](const char*, const xml_obj* group) {
    auto s = std::make_unique<report_selection>();
    s->parse(group);
    insert_named(job.sources, std::move(s), job.default_source);
  });

  const bool web = output_kind == report_output_web;
  if (web) {
    job.script.append("if( !KX ) KX = {}; if( !KX.nv ) KX.nv = {};\r\n");
    job.script.append("KX.nv.ts = [");
  }
  for_each_group(first_group(tree, "timespans"), [&](const char*, const xml_obj* group) {
    auto ts = std::make_unique<report_timespan>();
    if (!report_timespan_parse(*ts, group, reference_time)) return;
    // Read before the insertion, after which the table is no longer empty. Entries that fail to
    // parse or repeat a name are not written, so the commas stay right. The script follows
    // template order, while the map sorts by name.
    const bool first = job.timespans.empty();
    report_timespan* entered = insert_named(job.timespans, std::move(ts), job.default_timespan);
    if (entered && web) report_timespan_write_entry(job.script, *entered, first);
  });
  if (web) job.script.append(" ];\r\n");

  for_each_group(first_group(tree, "dataspecs"), [&](const char*, const xml_obj* group) {
    int32_t filter = 0;
    // A dataspec without a valid filter id or with an unknown kind is skipped, and the rest of the
    // template is still read.
    if (!parse_filter_id(xml_value_text(group, "filterid"), filter)) return;
    auto d = std::make_unique<report_dataspec>();
    if (!d->init(&job, xml_get_text(group, "subid", ""), xml_value_text(group, "kind"), filter)) return;
    insert_named(job.dataspecs, std::move(d), job.default_dataspec);
  });

  if (job.cells.html) job.cells.html(job, "<table><tr><td>");
  if (job.cells.cell)
    for_each_group(first_group(tree, "cells"), [&](const char*, const xml_obj* group) { job.cells.cell(job, group, job.width); });
  if (job.cells.html)
    job.cells.html(job,
                   "</td></tr><tr><td><img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==\" "
                   "height=2 width=" +
                       std::to_string(job.width) + "></td></tr></table>");
}

// Takes the first free name of "__0", "__1" and so on, and empties the queue into the new
// selection.
report_selection* add_ad_hoc_datasource(report_job& job, MemQ& ids_queue) {
  for (uint32_t n = 0;; ++n) {
    const std::string name = "__" + std::to_string(n);
    if (job.sources.count(name)) continue;
    auto s = std::make_unique<report_selection>();
    s->from_ids(name, ids_queue);
    report_selection* raw = s.get();
    job.sources.emplace(name, std::move(s));
    if (!job.default_source) job.default_source = raw;
    return raw;
  }
}

report_dataspec* find_or_add_dataspec(report_job& job, const char* kind_name, int32_t filter_id) {
  if (!kind_name || dataspec_find(kind_name) < 0) return nullptr;
  // Matches on kind, ignoring case, and filter id, not on name, so a dataspec declared by the
  // template is reused. New ones get the first free name from z0 to z199; null when all are taken.
  for (const auto& [name, d] : job.dataspecs)
    if (strcasecmp(d->kind_name.c_str(), kind_name) == 0 && d->filter_id == filter_id) return d.get();
  for (int n = 0; n < 200; ++n) {
    const std::string name = "z" + std::to_string(n);
    if (job.dataspecs.count(name)) continue;
    auto d = std::make_unique<report_dataspec>();
    if (!d->init(&job, name.c_str(), kind_name, filter_id)) return nullptr;
    return insert_named(job.dataspecs, std::move(d), job.default_dataspec);
  }
  return nullptr;
}

void report_dataspec_bind_bases(report_job& job, report_dataspec& dataspec) {
  if (dataspec.kind < 0) return;
  const dataspec_row& row = dataspec_table[dataspec.kind];
  dataspec.title = row.title;
  // Bases inherit the filter id, so combined values rest on the same filter. A base already bound
  // is kept, which makes repeated calls harmless. Only one level is bound here.
  if (row.source1 && !dataspec.base1) dataspec.base1 = find_or_add_dataspec(job, row.source1, dataspec.filter_id);
  if (row.source2 && !dataspec.base2) dataspec.base2 = find_or_add_dataspec(job, row.source2, dataspec.filter_id);
  for (report_dataspec* b : {dataspec.base1, dataspec.base2})
    if (b) b->title = dataspec_table[b->kind].title;
}

int add_data_request(report_job& job, report_selection* source, report_dataspec* dataspec,
                     const report_timespan* ts, uint32_t bucket_count, bool first_monitor_only) {
  if (!ts || ts->start == 0 || !source || !dataspec || bucket_count == 0 || ts->end <= ts->start) return -1;
  data_request r;
  r.start = ts->start;
  r.end = ts->end;
  r.source = source;
  r.dataspec = dataspec;
  r.bucket_count = bucket_count;
  // Rounded up so that the buckets cover the whole range: 3600 seconds in 7 buckets gives 515, and
  // 7 times 515 is 3605. The 64-bit sum cannot wrap.
  r.bucket_length = static_cast<uint32_t>((static_cast<uint64_t>(ts->end - ts->start) + bucket_count - 1) / bucket_count);
  r.zone = -1;
  r.first_monitor_only = first_monitor_only;
  job.requests.push_back(r);
  return static_cast<int>(job.requests.size() - 1);
}

int add_data_request_auto(report_job& job, report_selection* source, report_dataspec* dataspec, uint32_t start,
                          uint32_t end, int zone) {
  if (!source || !dataspec || end <= start) return -1;
  data_request r;
  r.source = source;
  r.dataspec = dataspec;
  r.end = end;
  // Keeps the start as asked for, since r.start is moved back to a bucket boundary below.
  r.requested_start = start;
  r.zone = zone;
  const uint32_t range = end - start;
  // Start 1000 and end 4000 with length 60 give r.start 960 and 51 buckets, reaching 4020: both
  // partial buckets at the ends are included.
  auto even_buckets = [&](uint32_t length) {
    r.bucket_length = length;
    r.start = start - start % length;
    r.bucket_count = static_cast<uint32_t>((static_cast<uint64_t>(end - r.start) + length - 1) / length);
  };
  if (range < 172800) {
    // Up to an hour uses minutes, below 2.5 hours 5 minutes, below 8 hours 15 minutes, then hours
    // up to two days. A range of 7200 thus gets 300-second buckets, and exactly 9000 gets 900.
    even_buckets(range <= 3600 ? 60 : range < 9000 ? 300 : range < 28800 ? 900 : 3600);
  } else {
    tz_calendar cal;
    tz_date s, e;
    uint32_t end_day = 0;
    if (tz_select(cal, zone) && tz_break_down(cal, start, s) && tz_break_down(cal, end, e) &&
        tz_day_start(cal, end_day, end)) {
      r.bucket_length = 86400;
      r.start = s.day_start;
      // Counts local days instead of dividing seconds, because a day with a clock change is not
      // 86400 long. From day 10 to noon of day 13 makes 4 buckets; an end exactly at the midnight
      // that begins day 13 makes 3.
      r.bucket_count = static_cast<uint32_t>(e.day_number - s.day_number + (end_day != end ? 1 : 0));
    } else {
      // Without a usable calendar the buckets are plain 86400-second steps aligned to multiples of
      // that length, not to local midnight.
      even_buckets(86400);
    }
  }
  job.requests.push_back(r);
  return static_cast<int>(job.requests.size() - 1);
}
