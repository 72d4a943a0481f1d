// The cells that write fixed parts of the page: the heading (logo, title, subtitle, optional rule),
// the footer line, the author's HTML (body or head) and the author's style rules. Titles are
// expanded when the page renders, after the properties have been fetched; expanded texts are
// escaped, the author's HTML and CSS are written as given.
#pragma once

#include <optional>

#include "reporting/data/title_template.h"
#include "reporting/render/report_cell.h"

class kx8_rpt_cell_header final : public kx8_rpt_cell_base {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  report_timespan* timespan = nullptr;
  report_selection* source = nullptr;
  std::optional<std::string> logo_url;
  std::optional<compiled_title> title, subtitle;
  bool dobreak = false;
};

class kx8_rpt_cell_footer final : public kx8_rpt_cell_base {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  std::optional<compiled_title> content;
};

class kx8_rpt_cell_html final : public kx8_rpt_cell_base {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  std::optional<std::string> content;
  bool in_head = false;
};

class kx8_rpt_cell_css final : public kx8_rpt_cell_base {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  std::optional<std::string> content;
};
