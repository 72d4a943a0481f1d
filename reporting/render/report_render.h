// One render of a report: the report job that the template fills, plus what the page assembly,
// the cells and the packages add to it (page head, cell list, title text, page colours, image
// parts). Everything lives until the render ends. One job thread.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/memq.h"
#include "reporting/data/report_definition.h"

class kx8_rpt_cell;
class palette_cursor;
namespace kxchart {
struct chart_timespan;
}

// 24-bit page colours, with the defaults a palette may replace.
struct report_page_colours {
  uint32_t page_bg = 0xffffff, page_text = 0x000000;
  uint32_t title_bg = 0xeeeeee, title_text = 0x000000;
  uint32_t graph_bg = 0xffffff, graph_text = 0x000000;
  uint32_t header_bg = 0x9cb5bd, header_text = 0xffffff;
  uint32_t odd_bg = 0xffffff, odd_text = 0x000000;
  uint32_t even_bg = 0xe2e7eb, even_text = 0x000000;
  uint32_t footer_text = 0x666666;
  uint32_t edge = 0xdddddd;
};

// A picture or file the page refers to; the package carries it under its names.
struct report_image_part {
  std::string page_name;
  std::string package_name;  // empty: the page name serves
  bool is_file = false;
  std::string source;        // path below the web root, or the bytes themselves
};

// A picture part whose PNG bytes are being encoded off the job's thread (empty bytes: it failed).
struct report_pending_picture {
  size_t part = 0;  // in image_parts
  std::future<std::vector<uint8_t>> bytes;
};

// A chart picture's plot rectangle, written into the page's KX.nv.plotareas table.
struct report_plot_area {
  std::string timespan;  // its subid
  const kxchart::chart_timespan* span = nullptr;  // owned by the chart cell
  int x = 0, y = 0, width = 0, height = 0;
  int32_t dp_begin = 0, dp_end = 0;
  uint64_t id = 0;
};

struct report_render {
  report_render();
  ~report_render();
  report_render(const report_render&) = delete;
  report_render& operator=(const report_render&) = delete;

  report_job job;
  palette_cursor* palette = nullptr;  // not owned
  std::string folder;                 // prefix of the page's part names
  std::string web_root;
  std::string title_text;
  uint32_t now = 0;
  MemQ head;
  MemQ cell_script;
  std::vector<std::unique_ptr<kx8_rpt_cell>> cells;
  std::vector<report_image_part> image_parts;
  std::vector<report_pending_picture> pending_pictures;  // oldest first
  bool pictures_failed = false;  // a picture could not be encoded
  std::vector<report_plot_area> plot_areas;
  bool table_styles = false, percent_bars = false, resource_icons = false;
  report_page_colours colours;
};
