#include "restore/restore_defaults.h"

#include "base/xml.h"
#include "config/config_obj.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "configtool/default_config.h"
#include "platform/file.h"

#include <algorithm>
#include <map>

namespace kxrestore {

namespace {

namespace tid = config_typeid;

// Names the first run gives its records (configtool/default_config.cpp).
constexpr const char* kHostDevice = "Kestrix Host";
constexpr const char* kTemplateNames[] = {"Kestrix Host Resources Monitors", "Kestrix Host Resources Group"};
// One first run writes all its records within seconds; a later change rewrites a file.
constexpr uint64_t kOneRunSpan = 600ull * 10000000ull;  // FILETIME units

// Record folders that hold none of the first run's records.
constexpr const char* kOtherFolders[] = {"cred", "maints", "misc", "mtemplates", "dashboards", "maps", "netscan"};

struct record {
  std::string path;
  uint32_t type = 0;
  int64_t id = 0, parent = 0;
  std::string name;
  uint64_t time = 0;
};

// The "*.x" files of a folder as records; false when one cannot be read (the set is then unknown).
bool records_of(const std::string& folder, std::vector<record>& out) {
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(folder, entries) != 0) return true;  // no folder: nothing in it
  for (const auto& d : entries) {
    if ((d.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) || d.name.size() < 3 || !d.name.ends_with(".x")) continue;
    record r;
    r.path = folder + "\\" + d.name;
    r.time = d.last_write_time;
    xml_ptr tree = config_read_object_file(r.path, &r.id, &r.type, nullptr);
    if (!tree) return false;
    r.name = xml_get_text(tree.get(), "nv/ui/name", "");
    const char* parent = xml_value_text(tree.get(), "parentid");
    if (parent) config_read_id_digits(parent, r.parent);
    out.push_back(std::move(r));
  }
  return true;
}

}  // namespace

bool find_first_run_defaults(first_run_defaults& out) {
  out = first_run_defaults();
  std::map<std::string, std::vector<record>> by_folder;
  for (const char* f : {"groups", "monitors", "filters", "rtemplates", "alerts", "reports"})
    if (!records_of(std::string(".\\config\\") + f, by_folder[f])) return false;
  for (const char* f : kOtherFolders) {
    std::vector<record> none;
    if (!records_of(std::string(".\\config\\") + f, none) || !none.empty()) return false;
  }
  std::vector<const record*> set;
  int64_t smart_groups = 0, device = 0;
  for (const record& r : by_folder["groups"]) {
    if (r.type == tid::root_group) continue;
    if (r.type == tid::group && r.name == kxconfig::kDefaultSmartGroupsName && !smart_groups) smart_groups = r.id;
    else if (r.type == tid::device && r.name == kHostDevice && !device) device = r.id;
    else return false;
    set.push_back(&r);
  }
  if (!smart_groups) return false;
  size_t monitors = 0, filters = 0, templates = 0, alerts = 0;
  for (const record& r : by_folder["monitors"]) {
    if (!config_is_monitor_type(r.type) || !device || r.parent != device) return false;
    set.push_back(&r), ++monitors;
  }
  for (const record& r : by_folder["filters"]) {
    if (r.type != tid::smart_group || r.parent != smart_groups) return false;
    set.push_back(&r), ++filters;
  }
  for (const record& r : by_folder["rtemplates"]) {
    if (r.type != tid::report_template || templates == std::size(kTemplateNames) ||
        std::find(std::begin(kTemplateNames), std::end(kTemplateNames), r.name) == std::end(kTemplateNames))
      return false;
    set.push_back(&r), ++templates;
  }
  size_t profiles = 0, plain_alerts = 0, reports = 0;
  for (const record& r : by_folder["alerts"]) {
    if (r.type == tid::alert_profile && ++profiles == 1) set.push_back(&r), ++alerts;
    else if (config_is_alert_type(r.type) && ++plain_alerts == 1) set.push_back(&r), ++alerts;
    else return false;
  }
  for (const record& r : by_folder["reports"]) {
    if (r.type == tid::todisk_report) continue;
    if (r.type != tid::email_report || ++reports > 1) return false;
    set.push_back(&r);
  }
  const auto [first, last] = std::minmax_element(set.begin(), set.end(),
                                                 [](const record* a, const record* b) { return a->time < b->time; });
  if ((*last)->time - (*first)->time > kOneRunSpan) return false;

  for (const record* r : set) out.files.push_back(r->path);
  out.summary = "the group \"" + std::string(kxconfig::kDefaultSmartGroupsName) + "\" with " + std::to_string(filters) +
                " SmartGroups";
  if (device) out.summary += ", the device \"" + std::string(kHostDevice) + "\" with " + std::to_string(monitors) + " monitors";
  if (templates) out.summary += ", " + std::to_string(templates) + " report templates";
  if (alerts) out.summary += ", the administrator's alert";
  if (reports) out.summary += ", the daily e-mail report";
  return true;
}

}  // namespace kxrestore
