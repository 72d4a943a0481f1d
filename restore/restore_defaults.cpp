#include "restore/restore_defaults.h"

#include "base/xml.h"
#include "config/config_obj.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "configtool/default_config.h"
#include "base/memq.h"
#include "platform/ascii.h"
#include "platform/file.h"

#include <algorithm>
#include <map>
#include <set>

namespace kxrestore {

namespace {

namespace tid = config_typeid;

// Names the first run gives its records (configtool/default_config.cpp).
constexpr const char* kHostDevice = "Kestrix Host";
constexpr const char* kTemplateNames[] = {"Kestrix Host Resources Monitors", "Kestrix Host Resources Group"};
// One first run writes all its records within seconds; a later change rewrites a file.
constexpr uint64_t kOneRunSpan = 600ull * 10000000ull;  // FILETIME units

// Record folders that hold none of the first run's records.
constexpr const char* kOtherFolders[] = {"cred", "maints", "misc", "dashboards", "maps", "netscan"};

// The identity of a record the service makes for itself ("" for any other record).
std::string system_identity(uint32_t type, const xml_obj* tree) {
  if (type == tid::default_report)
    return "r:" + platform::ascii_lower(xml_get_text(tree, "systype", "")) + "/" +
           platform::ascii_lower(xml_get_text(tree, "syshandle", ""));
  if (type == tid::default_mtemplate) return std::string("m:") + xml_get_text(tree, "monitortype", "");
  return {};
}

struct record {
  std::string path, file;
  uint32_t type = 0;
  int64_t id = 0, parent = 0;
  std::string name, identity;
  uint64_t time = 0;
};

// The "*.x" files of a folder as records, but those named in `skipped`; false when one cannot be
// read (the set is then unknown).
bool records_of(const std::string& folder, std::vector<record>& out, const std::set<std::string>& skipped = {}) {
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(folder, entries) != 0) return true;  // no folder: nothing in it
  for (const auto& d : entries) {
    if ((d.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) || d.name.size() < 3 || !d.name.ends_with(".x")) continue;
    if (skipped.count(platform::ascii_lower(d.name))) continue;
    record r;
    r.path = folder + "\\" + d.name;
    r.file = d.name;
    r.time = d.last_write_time;
    xml_ptr tree = config_read_object_file(r.path, &r.id, &r.type, nullptr);
    if (!tree) return false;
    r.name = xml_get_text(tree.get(), "nv/ui/name", "");
    r.identity = system_identity(r.type, tree.get());
    const char* parent = xml_value_text(tree.get(), "parentid");
    if (parent) config_read_id_digits(parent, r.parent);
    out.push_back(std::move(r));
  }
  return true;
}

}  // namespace

bool find_first_run_defaults(const backup_archive& archive, first_run_defaults& out) {
  out = first_run_defaults();
  std::set<std::string> backup_names;  // record file names are object ids: unique over the folders
  for (const archive_entry& e : archive.entries) backup_names.insert(platform::ascii_lower(e.name));
  std::map<std::string, std::vector<record>> by_folder;
  for (const char* f : {"groups", "monitors", "filters", "rtemplates", "mtemplates", "alerts", "reports"})
    if (!records_of(std::string(".\\config\\") + f, by_folder[f], backup_names)) return false;
  for (const char* f : kOtherFolders) {
    std::vector<record> none;
    if (!records_of(std::string(".\\config\\") + f, none, backup_names) || !none.empty()) return false;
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
  for (const record& r : by_folder["mtemplates"])
    if (r.identity.empty()) return false;
  for (const record& r : by_folder["rtemplates"]) {
    if (!r.identity.empty()) continue;  // the service's own: find_replaced_system_records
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

std::vector<std::string> find_replaced_system_records(const backup_archive& archive) {
  std::vector<std::string> out;
  for (const char* folder : {"rtemplates", "mtemplates"}) {
    const std::string path = std::string(".\\config\\") + folder;
    std::vector<record> present;
    if (!records_of(path, present)) continue;  // an unreadable file: the folder is left as it is
    std::map<std::string, std::string> backup;  // identity -> file name in the backup
    for (const archive_entry& e : archive.entries) {
      if (e.type != tid::default_report && e.type != tid::default_mtemplate) continue;
      if ((e.type == tid::default_report) != (std::string_view(folder) == "rtemplates")) continue;
      MemQ q;
      q.append(archive.data(e));
      xml_ptr tree = config_decode_object_file(q, nullptr, nullptr, nullptr);
      if (tree) backup.emplace(system_identity(e.type, tree.get()), e.name);
    }
    for (const record& r : present) {
      const auto hit = r.identity.empty() ? backup.end() : backup.find(r.identity);
      if (hit != backup.end() && !platform::ascii_iequals(hit->second, r.file)) out.push_back(r.path);
    }
  }
  return out;
}

}  // namespace kxrestore
