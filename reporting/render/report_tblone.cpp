// tblone (one monitor over the periods of its timespan) and tblevents (its failures).
#include <cstdio>
#include <cstring>

#include "base/timezone.h"
#include "base/xml.h"
#include "config/result_text.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/title_template.h"
#include "reporting/render/report_table_cells.h"

// A timespan with a start is required here, since the rows are its periods; without one the cell
// is refused before the shared table attributes are read.
bool kx8_rpt_cell_tblone::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!r) return false;
  timespan = cell_timespan_attr(r->job, items);
  if (!timespan || timespan->start == 0) return false;
  if (!kx8_rpt_cell_tbl::parse(items, r, default_width)) return false;
  parse_table_columns(*this, items, true, columns, nullptr, nullptr);
  if (columns.empty()) return false;
  apply_edge_classes(columns);
  write_table_cell_css(*this, "one");
  return true;
}

// Works in two passes: the first ties each column to the monitor's grid and settles how many
// periods can be shown, the second writes them. Columns without a grid are left out of the
// headings, the rows and the totals alike.
void kx8_rpt_cell_tblone::render() {
  if (!source || !timespan || !render_) return;
  report_job& job = render_->job;
  const int64_t id = table_first_monitor(*this);
  if (id == 0) return;
  tz_calendar cal{};
  if (!tz_select(cal, timespan->zone)) return;
  uint32_t periods = 0xFFFFFFFFu;
  const data_request* layout = nullptr;
  int with_grid = 0;
  for (report_table_column& c : columns) {
    // Cleared first, so a column that is skipped below does not keep a grid from an earlier
    // render.
    c.grid = nullptr;
    if (c.request < 0 || static_cast<size_t>(c.request) >= job.requests.size()) continue;
    const data_request& req = job.requests[static_cast<size_t>(c.request)];
    c.grid = req.proxy ? req.proxy->find_grid(id) : nullptr;
    if (!c.grid) continue;
    ++with_grid;
    // The shortest grid sets the row count, so that cells_of() stays inside each grid: with 24 and
    // 20 buckets, 20 rows are written.
    if (c.grid->buckets < periods) periods = c.grid->buckets;
    if (!layout) layout = &req;
  }
  if (!layout || layout->bucket_length == 0) return;
  tz_date range_date;
  if (!tz_break_down(cal, layout->start, range_date)) return;

  MemQ& body = job.body;
  table_frame_open(*this, body);
  body.append("\">\r\n<tr class=chrome><th style=\"width: 16em;\"></th>");
  for (const report_table_column& c : columns)
    if (c.grid) table_width_cell(body, c);
  body.append("</tr>\r\n");
  table_title_block(*this, body, with_grid + 1, id, &cal);
  body.append("<tr class=hdr><th>Period</th>");
  for (const report_table_column& c : columns) {
    if (!c.grid) continue;
    body.append("<th");
    if (!c.align.empty()) body.append(" class=\"" + c.align + "\"");
    body.append(">");
    if (c.name.empty())
      body.append("&nbsp;");
    else
      xml_escape_text(body, c.name.c_str(), static_cast<ptrdiff_t>(c.name.size()));
    body.append("</th>\r\n");
  }
  body.append("</tr>\r\n");

  // Cell 0 holds the total over the timespan and the cells from 1 on its periods, hence k starts
  // at 1 below and the footer asks for 0.
  auto cells_of = [&](uint32_t k) {
    for (const report_table_column& c : columns) {
      if (!c.grid) continue;
      const grid_cell& cell = c.grid->row(0)[k];
      std::string content;
      bool has = false;
      if (c.kind == 0 && cell.count) {
        content = table_value_content(c.dataspec, cell);
        has = true;
      } else if (c.kind == 1 && c.dataspec) {
        content = table_duration_content(cell.count);
        has = true;
      }
      table_data_cell(body, c.align, has ? &content : nullptr);
    }
  };
  uint32_t running = layout->start;
  for (uint32_t k = 1; k <= periods; ++k) {
    table_row_open(body, k - 1);
    body.append("<td class=cf>");
    // The first row is labelled with the start that was asked for, which may differ from the
    // layout's own start.
    tz_format(cal, k == 1 ? layout->requested_start : running, report_time_pattern, body);
    body.append("</td>\r\n");
    cells_of(k);
    body.append("</tr>\r\n");
    // Daily rows step by calendar day from the fixed first date, because a day with a clock change
    // can last 23 or 25 hours and adding 86400 would shift the later labels by an hour. If the
    // date cannot be worked out, the previous label time is kept.
    if (layout->bucket_length == 86400) {
      uint32_t next;
      if (tz_add_days(cal, range_date, static_cast<int>(k), next)) running = next;
    } else {
      running += layout->bucket_length;
    }
  }
  body.append("<tr class=\"ftr ");
  body.append(periods % 2 == 0 ? "o" : "e");
  body.append("\"><td class=cf>Totals</td>");
  // The totals are read from the grids, not added up from the rows above.
  cells_of(0);
  body.append("</tr>\r\n</table>\r\n");
}

bool kx8_rpt_cell_tblevents::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!r) return false;
  timespan = cell_timespan_attr(r->job, items);
  if (!timespan || timespan->start == 0) return false;
  start = timespan->start;
  end = timespan->end;
  if (!kx8_rpt_cell_tbl::parse(items, r, default_width)) return false;
  write_table_cell_css(*this, "events");
  return true;
}

// Must run after parse() and before render(), which writes nothing while events is unset. The
// monitor is kept for the title.
void kx8_rpt_cell_tblevents::request_data() {
  if (!source || !render_ || !render_->job.data) return;
  monitor = table_first_monitor(*this);
  if (monitor != 0) events = request_events(*render_->job.data, monitor, start, end);
}

void kx8_rpt_cell_tblevents::render() {
  if (!source || !timespan || !events || !render_) return;
  tz_calendar cal{};
  if (!tz_select(cal, timespan->zone)) return;
  MemQ& body = render_->job.body;
  table_frame_open(*this, body);
  body.append("\">\r\n<tr class=chrome><th style=\"width: 16em;\"></th><th style=\"width: 6em;\"></th><th></th></tr>");
  table_title_block(*this, body, 3, monitor, &cal);
  body.append("<tr class=hdr><th>Time</th><th>Duration</th><th>Reason</th></tr>\r\n");
  // The division drops an incomplete record at the end, so each peek below reads a whole one.
  const uint32_t n = events->count() / report_event_size;
  if (n == 0)
    body.append("<tr class=\"first o\"><td colspan=3><div style=\"padding: 1em;\">No Failure Events were recorded."
                "</div></td></tr>\r\n");
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t rec[report_event_size];
    events->peek(rec, report_event_size, i * report_event_size);
    uint32_t s, e;
    int32_t code;
    uint32_t os_code;
    // Start, end, then the failure record: type, OS-code flag, 2 spare, result code, OS code.
    std::memcpy(&s, rec, 4);
    std::memcpy(&e, rec + 4, 4);
    const bool os_flag = rec[9] != 0;
    std::memcpy(&code, rec + 12, 4);
    std::memcpy(&os_code, rec + 16, 4);
    table_row_open(body, i);
    body.append("<td class=cf>");
    tz_format(cal, s, report_time_pattern, body);
    body.append("</td><td");
    // The unsigned difference would wrap if the end lay before the start, so such records show --
    // instead: 100 to 160 gives 60 seconds, 100 to 100 gives --.
    if (s < e)
      body.append(table_duration_content(e - s));
    else
      body.append(" title=\"No Data Available\">--");
    body.append("</td><td>");
    const char* reason = monitor_result_text(code);
    if (reason) xml_escape_text(body, reason);
    if (os_flag) {
      char hex[16];
      // Eight hex digits and the terminator need 9 bytes; code 5 prints as 00000005.
      std::snprintf(hex, sizeof hex, "%08x", os_code);
      body.append("<br />\r\nWinOS Error: 0x");
      body.append_str(hex);
    }
    body.append("</td></tr>\r\n");
  }
  body.append("</table>\r\n");
}
