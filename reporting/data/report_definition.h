// The report template read into a report job: unit settings, data sources (selections of
// groups and monitors), time spans, dataspecs and the cells, and the data requests through which
// cells reach statistics.
//
// The parser never fails as a whole: an entry that fails its checks is left out and a later entry
// with a taken subid is dropped; the first entry of each table is the job's default. Everything
// lives in the job and ends with it. One job thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memq.h"
#include "reporting/data/metric_grid.h"

struct xml_obj;
struct report_data_context;
struct report_job;

// One data source: the ids of its grps, depends, members and monitors lists, each list without
// repeats (the same id may stand in two lists).
struct report_selection {
  std::string subid;
  std::vector<int64_t> ids;  // grps, then depends, members, monitors
  uint32_t counts[4] = {};   // sizes of the four lists

  void parse(const xml_obj* group);
  // The ids of the queue (8 bytes each, host order), each once, as the monitor list; the queue is
  // consumed.
  void from_ids(const std::string& name, MemQ& ids_queue);
  // The distinct ids the selection stands for: grps, monitors, then for depends the group (when
  // `include_groups`) and its e and d members, for members the group and its d and m members.
  void resolve_monitors(const report_data_context& ctx, std::vector<int64_t>& out, bool include_groups) const;
  const int64_t* list(int which) const;  // 0 grps, 1 depends, 2 members, 3 monitors
};

struct report_timespan {
  std::string subid;
  uint32_t start = 0, end = 0;  // [start, end)
  int zone = -1;
  int32_t uihint = -1;
};

struct report_dataspec {
  int kind = -1;  // row of dataspec_table
  report_job* owner = nullptr;
  report_dataspec* base1 = nullptr;
  report_dataspec* base2 = nullptr;
  std::vector<std::unique_ptr<kx8_rpt_data_proxy>> proxies;
  std::string subid, title, kind_name;
  int32_t filter_id = 0;
  bool unit_flag = false;
  bool completed = false;

  bool init(report_job* job, const char* subid, const char* kind_name, int32_t filter_id);
  kx8_rpt_data_proxy* get_proxy(const struct data_request& request);
  void complete();
};

struct data_request {
  uint32_t start = 0, end = 0, requested_start = 0;
  report_selection* source = nullptr;
  report_dataspec* dataspec = nullptr;
  uint32_t bucket_count = 0, bucket_length = 0;
  int zone = -1;
  // Only the first monitor of the source is ever read (the chart cells of one monitor): only its grid
  // is made, so the read pass folds nothing for the others.
  bool first_monitor_only = false;
  kx8_rpt_data_proxy* proxy = nullptr;

  data_request_key key() const {
    return {start, end, requested_start, source, dataspec, bucket_count, bucket_length, zone, first_monitor_only};
  }
};

inline constexpr int report_output_web = 3;

// The parts of a report job that the template fills. Cells are made by the cell factory
// (none: the cell groups are skipped); `html` makes an HTML cell from its content.
struct report_cell_factory {
  std::function<void(report_job&, const std::string& content)> html;
  std::function<void(report_job&, const xml_obj* items, uint32_t width)> cell;
};

struct report_job {
  report_data_context* data = nullptr;
  void* palette_cursor = nullptr;
  int output_kind = 0;
  bool showtests = true;
  bool gif = false;
  uint32_t width = 800;
  MemQ body, style, script;
  std::vector<data_request> requests;
  std::map<std::string, std::unique_ptr<report_selection>> sources;
  std::map<std::string, std::unique_ptr<report_timespan>> timespans;
  std::map<std::string, std::unique_ptr<report_dataspec>> dataspecs;
  std::map<std::string, bool> units;
  report_selection* default_source = nullptr;
  report_timespan* default_timespan = nullptr;
  report_dataspec* default_dataspec = nullptr;
  report_cell_factory cells;
};

// The root's "utcref" attribute (`now` when absent or not a number) and "maxsecs" (300 by default).
uint32_t report_template_reference_time(const xml_obj* tree, uint32_t now);
uint32_t report_template_maxsecs(const xml_obj* tree);

void parse_report_spec(report_job& job, int output_kind, const xml_obj* tree, report_data_context* data,
                       void* palette_cursor, uint32_t reference_time);

// A data source "__<n>" of the monitor ids in the queue (consumed), or null.
report_selection* add_ad_hoc_datasource(report_job& job, MemQ& ids_queue);
report_dataspec* find_or_add_dataspec(report_job& job, const char* kind_name, int32_t filter_id);
// Binds the dataspecs of a derived dataspec's source rows (same filter id) and its title.
void report_dataspec_bind_bases(report_job& job, report_dataspec& dataspec);

// The index of the new request, or -1. `first_monitor_only`: the request's reader reads the grid of
// the source's first monitor only.
int add_data_request(report_job& job, report_selection* source, report_dataspec* dataspec,
                     const report_timespan* timespan, uint32_t bucket_count, bool first_monitor_only = false);
int add_data_request_auto(report_job& job, report_selection* source, report_dataspec* dataspec, uint32_t start,
                          uint32_t end, int zone);

// Reads one time span element at the reference time; false when its range cannot be computed.
bool report_timespan_parse(report_timespan& ts, const xml_obj* element, uint32_t reference_time);
// Appends the span's entry of the page's KX.nv.ts table (with a leading "," unless `first`).
void report_timespan_write_entry(MemQ& script, const report_timespan& ts, bool first);
