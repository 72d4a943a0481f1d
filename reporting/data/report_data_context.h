// The report data context: what one report job asks of the statistics store and of the monitoring
// service, and what came back.
//
// Metric requests make one metric entry per distinct request (object, metric number, range, bucket,
// filter id, requested start, zone); each entry owns its grid and a statistics window whose bucket
// aggregates it writes into the grid (the window gives the buckets, accepted range, columns and
// receiver; the read pass folds as it would, in a fold set of its own: report_fold.h). Event requests make event entries that collect the failures
// of one object and range. One pass over the store (`read_report_statistics`) fills them all.
// A calendar-day entry (requested start given, bucket 86400) folds hour buckets into the local days
// of its zone. Aggregates whose bucket or day has no cell in the grid are dropped.
//
// The context also keeps the property registries and the group layouts (report_properties.h).
// Owned by the report job; one job thread, no locks (the cancel flag and the row counter of the
// job queue are atomics).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/memq.h"
#include "base/stats_window.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "reporting/data/metric_grid.h"

class rpt_bridge_session;
struct report_selection;

// 24-byte event records: start, end, then the failure detail with its last word set to the start.
inline constexpr uint32_t report_event_size = 24;

class kx8_rpt_gd2_entry : public kx8_stat_parser_recv {
 public:
  uint32_t metric_number = 0;
  bool events = false;
  std::unique_ptr<metric_grid> grid;  // metric entry
  std::unique_ptr<MemQ_tk> queue;     // event entry
  uint32_t start = 0, end = 0;
  uint32_t bucket_length = 0, window_length = 0;
  uint32_t requested_start = 0;
  int32_t filter_id = 0;
  int zone = -1;
  // The grid as the pass began (begin_pass), which the buckets handed in read: next to the fields
  // above, the grid's own object being one more cache miss per bucket. No grid: no cells.
  grid_cell* pass_cells = nullptr;
  uint32_t pass_start = 0, pass_rows = 0, pass_buckets = 0;
  stats_window window;
  // Metric entries of one object whose windows would fold the same runs (same range, buckets,
  // accepted start and filter) share the first one's window: the others point to it here and leave
  // their own unused, and its receiver hands every aggregate to each of them (each takes its own
  // metric). Set up by the read pass.
  kx8_rpt_gd2_entry* window_lead = nullptr;
  std::unique_ptr<kx8_stat_parser_recv> window_fanout;
  bool window_grouped = false;
  // Whether the window's entries take the availability or the response time (a window always has
  // both columns; a column no entry takes is not fed).
  bool feeds_availability = true, feeds_response = true;
  // Event entries: the failure detail waiting for the next result.
  uint8_t pending[16] = {};
  uint32_t pending_end = 0;
  bool pending_flag = false;

  void receive(void* arg, int column, int instance, const stats_aggregate& a) override;
  // Before a pass over the store, which alone hands buckets in: takes the grid's place as it stands
  // and forgets what an earlier pass (one cut short by a cancel) handed in, where cells merge what
  // they receive. Each pass folds the windows from the store's start.
  virtual void begin_pass();

 protected:
  bool accepts(int instance, const stats_aggregate& a) const;
};

class kx8_rpt_gd2_entry_day final : public kx8_rpt_gd2_entry {
 public:
  tz_calendar calendar;
  uint32_t day_begin = 0;  // local midnight that begins the day now being filled
  uint32_t day_end = 0;
  int32_t day_serial = 0;
  int32_t first_serial = 0;
  uint32_t first_day_begin = 0, first_day_end = 0;  // the day being filled before the first aggregate

  void receive(void* arg, int column, int instance, const stats_aggregate& a) override;
  void begin_pass() override;
};

// A property to fetch: path and source letter ("p", "c", "x", "t").
struct report_property {
  std::string path;
  std::string source;
};
struct report_property_request {
  int index = 0;
  const report_selection* selection = nullptr;  // owned by the job
};
// A group layout entry: the ids of the "e" list, then "d", then "m".
struct report_object {
  int64_t id = 0;
  std::vector<int64_t> members;
  uint32_t e = 0, d = 0, m = 0;
  bool known = false;  // the group layouts answered it as a group, even one without members
};

struct report_data_context {
  using chain = std::vector<std::unique_ptr<kx8_rpt_gd2_entry>>;  // newest first
  std::unordered_map<int64_t, chain> entries;
  bool events_wanted = false;
  uint32_t earliest = 0xFFFFFFFF;
  uint32_t latest = 0;

  std::vector<report_property> properties;
  std::vector<report_property_request> property_requests;
  std::vector<report_object> objects;
  xml_ptr answer;                                   // the last property answer
  std::unordered_map<int64_t, xml_obj*> answer_of;  // object id -> its element in `answer`
  rpt_bridge_session* session = nullptr;            // not owned
  // The account the report is for (the template's "@reader", decimal digits), asked of the
  // monitoring service with the properties so that they are named as it reads them; empty: none.
  std::string reader;

  void widen(uint32_t from, uint32_t to) {
    if (from < earliest) earliest = from;
    if (to > latest) latest = to;
  }
};

// The grid of one metric of one object over [start, end), or null (zero bucket length, empty range,
// or no entry could be made). The grid belongs to the context.
metric_grid* request_metric_grid(report_data_context& ctx, uint32_t metric_id, uint32_t id_low, uint32_t id_high,
                                 int32_t filter_id, uint32_t start, uint32_t end, uint32_t bucket_length,
                                 uint32_t requested_start, uint32_t bucket_count, int zone);
// Makes the metric entry of a new grid (taken over); false (grid freed) when it cannot be made.
bool create_metric_entry(report_data_context& ctx, std::unique_ptr<metric_grid> grid, int64_t object_id,
                         uint32_t metric_id, int32_t filter_id, uint32_t start, uint32_t end, uint32_t bucket_length,
                         uint32_t requested_start, int zone);
// The event queue of the object's event entry for exactly [start, end), made when missing.
MemQ* request_events(report_data_context& ctx, int64_t object_id, uint32_t start, uint32_t end);

// The one pass over the store for [earliest, latest] with the report's now time. False when the
// store enumeration failed or a cancel of the render ended it. Nothing is read (true) when no
// request was made.
bool read_report_statistics(report_data_context& ctx, uint32_t now);
