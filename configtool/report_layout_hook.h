// The report layout builders kxConfig's first run uses for its two default report templates. They
// belong to the report pages; the program that links them fills this table at start-up (tests fill
// it with fakes). Without builders a template keeps the entries the tool writes itself and empty
// `timespans`, `datasources` and `cells`.
#pragma once

struct xml_obj;

namespace kxconfig {

struct report_layout_builders {
  // Adds `data` and `supported` (the statistic kinds of the selected records) to the selection.
  void (*selection_statistic_kinds)(xml_obj* selection) = nullptr;
  // Fills the template root's `timespans`, `datasources` and `cells` (and `nv/ui/iconurl`) from the
  // selection, for no creating user; false when the selection names nothing it can report.
  bool (*layout_from_selection)(xml_obj* selection, xml_obj* template_root) = nullptr;
};

// Set before the first run's finish work starts; read by it.
void set_report_layout_builders(const report_layout_builders& builders);
const report_layout_builders& get_report_layout_builders();

}  // namespace kxconfig
