#include "config/config_defaults.h"

#include <string>

#include "base/xml.h"
#include "config/type_ids.h"

namespace {

// The monitor kinds the discovery recommends by default, in their stored order.
constexpr uint32_t recommended_types[] = {0,  2,  4,  7,  8,  16, 17,  27,  28,  29,  35,
                                          36, 37, 38, 39, 40, 41, 200, 209, 214, 215, 210};

void internal_maintenance(xml_obj* t) {
  xml_set_value_at_path(t, "nv/ui/name", "Recurring Internal Maintenance");
  xml_set_value_at_path(t, "nv/tasks/backup/loc", ".\\backup\\kx_week%week%_%weekdaytext3%.kxbackup");
  xml_set_value_at_path(t, "nv/tasks/arclogs/loc", ".\\logs\\archive\\kx_%year%_%monthtext3%.zip");
  xml_set_value_at_path(t, "nv/tasks/arclogs/age", "7");
  xml_set_value_at_path(t, "nv/tasks/rolllogs/enabled", "true");
}

void discovery_recommendations(xml_obj* t) {
  xml_obj* monitors = xml_make_path(t, "nv/monitors");
  xml_clear(monitors);
  for (uint32_t type : recommended_types) {
    xml_obj* u = xml_add_new_child(monitors, ("u" + std::to_string(type)).c_str());
    xml_add_value(u, "recommend", "true");
  }
}

void todisk_report(xml_obj* t) {
  xml_set_value_at_path(t, "nv/custom/enabled", "false");
  xml_set_value_at_path(t, "nv/width", "700");
  xml_set_value_at_path(t, "nv/savedaily", "true");
  xml_set_value_at_path(t, "nv/saveweekly", "true");
  xml_set_value_at_path(t, "nv/savemonthly", "true");
}

}  // namespace

void config_apply_defaults(uint32_t type_id, xml_obj* tree, bool) {
  if (!tree) return;
  switch (type_id) {
    case config_typeid::internal_maint: internal_maintenance(tree); break;
    case config_typeid::discovery_recs: discovery_recommendations(tree); break;
    case config_typeid::whiteboard:
      if (!xml_find_child(tree, "entries")) xml_add_new_child(tree, "entries");
      break;
    case config_typeid::todisk_report: todisk_report(tree); break;
    default: break;
  }
}
