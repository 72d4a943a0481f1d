#include "configtool/default_config.h"

#include "base/error_text.h"
#include "base/file_obj.h"
#include "base/logger.h"
#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/first_run_records.h"
#include "config/first_run_smartgroups.h"
#include "config/group_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "configtool/config_app.h"
#include "configtool/report_layout_hook.h"
#include "configtool/xml_helper.h"
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kxconfig {

namespace {

namespace tid = config_typeid;

constexpr uint32_t kDriveSpaceType = 200, kMemoryType = 35, kCpuType = 36;
constexpr size_t kTemplateListLimit = 256;

std::string id_text(int64_t id) { return std::to_string(id); }

void put(xml_obj* tree, const char* path, const std::string& text) { xml_add_value_at_path(tree, path, text.c_str()); }

xml_ptr record_tree(int64_t id, uint32_t type) {
  xml_ptr tree(xml_new());
  put(tree.get(), "id", id_text(id));
  put(tree.get(), "typeid", std::to_string(type));
  return tree;
}

// What the generation under way on this thread could not write (null outside one).
thread_local std::vector<std::string>* unwritten_sink = nullptr;

void note_unwritten(const std::string& what) {
  std::string cause = win32_error_text(platform::last_error());
  if (cause.empty()) cause = "cause unknown";
  service_logger()->error("First run: {} could not be written ({}).", what, cause);
  if (unwritten_sink) unwritten_sink->push_back(what + " (" + cause + ")");
}

// The store's writer; a failed write is logged and noted, and the caller goes on.
bool write_record(xml_ptr tree, int64_t id, const char* what) {
  const uint32_t type = static_cast<uint32_t>(std::strtoul(xml_get_text(tree.get(), "typeid", "0"), nullptr, 10));
  platform::set_last_error(0);
  if (config_write_object_file(std::move(tree), id)) {
    first_run_note_record(type, id);  // a later restore tells the defaults apart by these
    return true;
  }
  note_unwritten(std::string("the ") + what + " record " + id_text(id));
  return false;
}

using filter_row = first_run_smartgroup;

void write_default_filter(const filter_row& row, int64_t parent) {
  const int64_t id = config_new_object_id();
  xml_ptr tree = record_tree(id, tid::smart_group);
  put(tree.get(), "parentid", id_text(parent));
  put(tree.get(), "nv/ui/name", row.name);
  xml_obj* constraints = xml_add_new_child(tree.get(), "constraints");
  if (row.regex || row.status) {
    xml_obj* c = xml_add_new_child(constraints, "constraint");
    put(c, "subid", "0");
    if (row.regex) {
      put(c, "mode", "5");
      put(c, "regex", row.regex);
      std::string doubled = row.regex;
      doubled.insert(0, "\\");  // the one backslash of "\i" doubled
      put(c, "regex1", doubled);
      put(c, "name", row.field);
    } else {
      put(c, "mode", "3");
      put(c, "status", row.status);
    }
  }
  put(tree.get(), "start", row.start);
  put(tree.get(), "devices", row.devices);
  write_record(std::move(tree), id, "filter");
}

// The text behind "Drive Space: DRIVE " (a mount point); an entry without it gives its last character.
std::string drive_of(const std::string& entry) {
  const size_t n = std::char_traits<char>::length(kDriveEntryPrefix);
  if (entry.size() > n && platform::ascii_iequals(std::string_view(entry).substr(0, n), kDriveEntryPrefix))
    return entry.substr(n);
  return entry.empty() ? "" : entry.substr(entry.size() - 1);
}

void monitor_common(xml_obj* tree) {
  for (const char* p : {"testing/up", "testing/warn", "testing/down", "testing/lost"}) put(tree, p, "300");
  put(tree, "stats/enabled", "true");
  put(tree, "enabled", "true");
  put(tree, "maxtest", "300");
  put(tree, "notifyfailures", "3");
  put(tree, "maxalerts", "3");
}

xml_ptr monitor_tree(const std::string& entry, int64_t id, int64_t device, uint32_t& type) {
  const char* text = entry.c_str();
  xml_ptr tree;
  if (wildcard_match_nocase(text, "drive space*")) {
    type = kDriveSpaceType;
    tree = record_tree(id, type);
    put(tree.get(), "parentid", id_text(device));
    const std::string drive = drive_of(entry);
    put(tree.get(), "nv/minperc", "15.0");
    put(tree.get(), "nv/ui/name", "Kestrix Host " + entry);
    put(tree.get(), "nv/ui/server", "");
    put(tree.get(), "nv/instance/handle", drive);
    put(tree.get(), "nv/instance/desc", drive);
    put(tree.get(), "nv/share", drive);
    put(tree.get(), "nv/target", "localhost");
    put(tree.get(), "nv/tactic", "local");
    put(tree.get(), "nv/minmb", "500");
    put(tree.get(), "nv/minmode", "mb");
    put(tree.get(), "nv/cred/alerting", "");
  } else if (wildcard_match_nocase(text, "local machine memory*")) {
    type = kMemoryType;
    tree = record_tree(id, type);
    put(tree.get(), "parentid", id_text(device));
    put(tree.get(), "nv/thold/lvmax", "15.00");
    put(tree.get(), "nv/thold/metric", "%");
    put(tree.get(), "nv/thold/avgmax", "30.00");
    put(tree.get(), "nv/thold/avgspan", "915");
    put(tree.get(), "nv/ui/name", "Kestrix Host [Memory-Physical Memory]");
    put(tree.get(), "nv/ui/server", "");
    put(tree.get(), "nv/instance/handle", "wired");
    put(tree.get(), "nv/instance/desc", "Physical Memory");
    put(tree.get(), "nv/display", "Physical Memory");
    put(tree.get(), "nv/target", "localhost");
    put(tree.get(), "nv/tactic", "local");
    put(tree.get(), "nv/cred/alerting", "");
  } else if (wildcard_match_nocase(text, "local machine cpu*")) {
    type = kCpuType;
    tree = record_tree(id, type);
    put(tree.get(), "parentid", id_text(device));
    put(tree.get(), "nv/thold/lvmax", "90.00");
    put(tree.get(), "nv/thold/avgmax", "40.00");
    put(tree.get(), "nv/thold/avgspan", "915");
    put(tree.get(), "nv/ui/name", "Kestrix Host [CPU-Processor Total]");
    put(tree.get(), "nv/ui/server", "");
    put(tree.get(), "nv/instance/handle", "_Total");
    put(tree.get(), "nv/instance/desc", "Processor Total");
    put(tree.get(), "nv/display", "Processor Total");
    put(tree.get(), "nv/cred/alerting", "");
    put(tree.get(), "nv/tactic", "local");
  } else {
    type = 0;
    return nullptr;
  }
  monitor_common(tree.get());
  return tree;
}

const char* const kWeekdays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

void write_alert(int64_t id, int64_t profile, const std::string& email) {
  xml_ptr tree = record_tree(id, tid::first_alert);
  xml_obj* t = tree.get();
  put(t, "parentid", id_text(profile));
  put(t, "nv/ui/name", "Kestrix Administrator");
  put(t, "nv/sendmail/emailto", email);
  put(t, "nv/emailfrom", email);
  for (const char* p : {"nv/sendto", "nv/sendfrom", "nv/senddate", "nv/sendsubject", "nv/sendbody"}) put(t, p, "true");
  xml_obj* availability = xml_add_new_child(t, "availability");
  const std::string all_day(96, '1');
  for (const char* day : kWeekdays) put(availability, day, all_day);
  put(t, "content/good/enabled", "true");
  put(t, "content/good/subject", "%monitorname% [%monitortype%] on %devicename% is back up");
  put(t, "content/good/text",
      "%monitoraddr%\r\n%monitoralertssent% previous alerts sent\r\ncritical failures: %monitorcriticals%");
  put(t, "content/bad/enabled", "true");
  put(t, "content/bad/subject", "%monitorname% [%monitortype%] on %devicename% is down");
  put(t, "content/bad/text",
      "%monitoraddr%\r\nstatus: %monitorstatus%\r\nalert: %monitoralertssent% from a maximum of "
      "%monitoralertmax%\r\ncritical failures: %monitorcriticals%");
  put(t, "content/info/enabled", "true");
  put(t, "content/info/subject", "%monitorname% [%monitortype%] on %devicename% has new information");
  put(t, "content/info/text", "%generatedcontent%");
  put(t, "alertmap", "1-");
  write_record(std::move(tree), id, "alert");
}

void write_profile(int64_t id, int64_t device, int64_t alert) {
  xml_ptr tree = record_tree(id, tid::alert_profile);
  put(tree.get(), "nv/ui/name", "Kestrix Administrator");
  put(tree.get(), "ignoremode", "false");
  put(tree.get(), "listing/u0", id_text(device));
  put(tree.get(), "col/u0", id_text(alert));
  write_record(std::move(tree), id, "alert profile");
}

void write_email_report(int64_t id, const std::string& email, int64_t template_id) {
  xml_ptr tree = record_tree(id, tid::email_report);
  xml_obj* t = tree.get();
  const char* subject = "Kestrix Host Resources Monitor Report";
  put(t, "nv/mode", "daily");
  put(t, "nv/width", "700");
  put(t, "nv/ui/name", "default");
  put(t, "nv/sendmail/emailto", email);
  put(t, "nv/emailfrom", email);
  put(t, "nv/subject", subject);
  put(t, "nv/imgtype", "png");
  put(t, "subtype", "email");
  put(t, "type", "email report");
  put(t, "sendfrom", email);
  put(t, "Subject", subject);
  put(t, "start/hours", "17");
  put(t, "start/minutes", "0");
  xml_obj* weekly = xml_add_new_child(t, "weekly");
  for (const char* day : kWeekdays) put(weekly, day, "true");
  xml_add_new_child(t, "listing_m");
  xml_add_new_child(t, "listing_g");
  put(t, "rtemplate", id_text(template_id));
  write_record(std::move(tree), id, "e-mail report");
}

void replace_at(xml_obj* tree, const char* path, const std::string& text) {
  xml_remove_values_at_path(tree, path);
  put(tree, path, text);
}

void write_server_settings(const std::string& email, const std::string& server_name, const std::string& notify) {
  xml_ptr tree = cfg_load_server_settings_tree();
  int64_t id = kNewServerSettingsId;
  if (tree) {
    int64_t stored = 0;
    if (config_read_id_digits(xml_value_text(tree.get(), "id"), stored) && stored != 0) id = stored;
  } else {
    tree = record_tree(id, tid::server_settings);
    put(tree.get(), "defaults/stats/enabled", "true");
  }
  if (notify == "true" && !email.empty()) {
    replace_at(tree.get(), "unload/sendmail/emailto", email);
    replace_at(tree.get(), "load/sendmail/emailto", email);
  }
  if (!email.empty()) replace_at(tree.get(), "emailfrom", email);
  if (!server_name.empty()) replace_at(tree.get(), "nv/ui/name", server_name);
  write_record(std::move(tree), id, "server settings");
}

// The wizard selection of one template and the template's own entries, then the builders.
int64_t write_template(const char* name, const char* sel, const char* list, const std::vector<int64_t>& ids) {
  xml_ptr selection(xml_new());
  xml_obj* s = selection.get();
  put(s, "tf", "day");
  put(s, "vs", "week");
  put(s, "linemode", "area");
  put(s, "align", "left");
  put(s, "sel", sel);
  put(s, "maxpertbl", "7");
  xml_obj* l = xml_add_new_child(s, list);
  for (int64_t id : ids) put(l, "id", id_text(id));

  const int64_t id = config_new_object_id();
  xml_ptr root = record_tree(id, tid::report_template);
  xml_obj* r = root.get();
  put(r, "width", "1230");
  put(r, "palette", "");
  put(r, "nv/ui/name", name);
  put(r, "nv/ui/comment", "");
  put(r, "nv/ui/palettedesc", "Default Kestrix Colors");

  const report_layout_builders& b = get_report_layout_builders();
  if (b.selection_statistic_kinds) b.selection_statistic_kinds(s);
  if (b.layout_from_selection) b.layout_from_selection(s, r);  // written whatever it answers
  for (const char* part : {"timespans", "datasources", "cells"})
    if (!xml_find_child(r, part)) xml_add_new_child(r, part);
  write_record(std::move(root), id, "report template");
  return id;
}

void copy_sample_map(int64_t root_id) {
  make_dirs(".\\config\\maps");
  std::error_code ec;
  const std::string from = platform::native_path(".\\wwwroot\\cfg\\images\\samplemap_bg.gif");
  std::filesystem::copy_file(from, platform::native_path(".\\config\\maps\\" + id_text(root_id) + ".gif"),
                             std::filesystem::copy_options::skip_existing, ec);
  if (ec) service_logger()->error("First run: the default map picture {} could not be copied: {}.", from, ec.message());
}

}  // namespace

xml_ptr cfg_load_server_settings_tree() {
  uint32_t type = 0;
  xml_ptr tree = config_read_object_file(".\\config\\serversettings.x", nullptr, &type, nullptr);
  // Another kind in that file would be written back to that kind's own place: start afresh instead.
  if (!tree || type != tid::server_settings) return nullptr;
  return tree;
}

root_group_ids cfg_prepare_root_groups(bool device_wanted) {
  root_group_ids out;
  if (device_wanted) out.device = config_new_object_id();
  make_dirs(".\\config\\groups");
  int64_t root = 0, smart = 0;
  std::vector<platform::dir_entry> entries;
  platform::list_directory(".\\config\\groups", entries);
  for (const platform::dir_entry& e : entries) {
    if (e.name.size() < 3 || e.name.compare(e.name.size() - 2, 2, ".x") != 0) continue;
    int64_t id = 0;
    uint32_t type = 0;
    xml_ptr tree = config_read_object_file(".\\config\\groups\\" + e.name, &id, &type, nullptr);
    if (!tree) continue;
    if (type == tid::root_group && id != 0) {
      root = id;
      cfg_root_group_id() = id;
    } else if (type == tid::group && std::string_view(xml_get_text(tree.get(), "nv/ui/name", "")) ==
                                         kDefaultSmartGroupsName) {
      smart = id;
    }
  }
  out.smart_groups = root && smart ? 0 : config_new_object_id();
  if (root) {
    out.root = root;
    return out;
  }
  out.root = config_new_object_id();
  cfg_root_group_id() = out.root;
  xml_ptr tree = record_tree(out.root, tid::root_group);
  put(tree.get(), "nv/ui/name", "Global Group");
  xml_obj* col = xml_add_new_child(tree.get(), "col");
  if (device_wanted) put(col, "id", id_text(out.device));
  write_record(std::move(tree), out.root, "root group");
  copy_sample_map(out.root);
  return out;
}

int64_t cfg_create_default_monitor(const std::string& entry, int64_t device_id) {
  const int64_t id = config_new_object_id();
  uint32_t type = 0;
  xml_ptr tree = monitor_tree(entry, id, device_id, type);
  config_ref record(config_create_object(type, id));
  if (!record) return id;
  if (tree) {
    xml_ptr copy(xml_clone(tree.get()));
    if (!record->attach_tree(copy.release(), true))
      service_logger()->warn("First run: the monitor record {} refused its settings.", id);
    write_record(std::move(tree), id, "monitor");
  }
  cfg_monitors().insert(record.get());
  return id;
}

int64_t cfg_write_monitors_template(const std::vector<int64_t>& monitors) {
  std::vector<int64_t> listed(monitors.begin(), monitors.begin() + std::min(monitors.size(), kTemplateListLimit));
  return write_template("Kestrix Host Resources Monitors", "many", "monitors", listed);
}

int64_t cfg_write_group_template(int64_t device_id) {
  return write_template("Kestrix Host Resources Group", "grp", "grps", {device_id});
}

bool cfg_generate_default_configuration(config_app& app, std::vector<std::string>* unwritten) {
  struct sink_scope {
    explicit sink_scope(std::vector<std::string>* to) { unwritten_sink = to; }
    ~sink_scope() { unwritten_sink = nullptr; }
  } scope(unwritten);
  xml_obj* doc = app.m_pConfigXml.get();
  if (!doc) return false;
  xml_obj* defaults = xml_find_child(doc, "defaults");
  if (!defaults) return false;
  CXmlHelper helper(defaults);
  const std::string email = helper.GetText("emailaddr");
  const std::string server_name = helper.GetText("servername");
  const std::string notify = helper.GetText("notify");
  std::vector<std::string> entries;
  {
    xml_iter it{defaults};
    const char* name = nullptr;
    xml_obj* child = nullptr;
    xml_value* value = nullptr;
    while (xml_iter_next(it, &name, &child, &value))
      if (value && platform::ascii_iequals(name, "monitor")) entries.emplace_back(value->text);
  }

  const root_group_ids ids = cfg_prepare_root_groups(!entries.empty());
  std::vector<int64_t> monitors;
  for (const std::string& e : entries) monitors.push_back(cfg_create_default_monitor(e, ids.device));

  if (ids.smart_groups != 0) {
    make_dirs(".\\config\\filters");
    for (const filter_row& row : first_run_smartgroups) write_default_filter(row, ids.smart_groups);
    xml_ptr group = record_tree(ids.smart_groups, tid::group);
    put(group.get(), "parentid", id_text(ids.root));
    put(group.get(), "nv/ui/name", kDefaultSmartGroupsName);
    xml_add_new_child(group.get(), "col");
    write_record(std::move(group), ids.smart_groups, "SmartGroups group");
  }

  if (!monitors.empty()) {
    xml_ptr device = record_tree(ids.device, tid::device);
    put(device.get(), "nv/ui/name", "Kestrix Host");
    xml_add_new_child(device.get(), "depends");
    config_ref record(config_create_object(tid::device, ids.device));
    if (record) record->attach_tree(xml_clone(device.get()), true);
    write_record(std::move(device), ids.device, "device");
    if (auto* group = dynamic_cast<kx6_group_obj*>(record.get())) {
      cfg_containers().insert(group);
      // adopt, not a bare child entry: the monitors' parent link names the device in the layouts.
      for (int64_t m : monitors)
        if (config_ref mon = cfg_monitors().find(m)) group->adopt(mon.get());
    }
  }

  if (!email.empty()) {
    const int64_t alert = config_new_object_id();
    const int64_t profile = config_new_object_id();
    make_dirs(".\\config\\alerts");
    write_alert(alert, profile, email);
    write_profile(profile, ids.device, alert);
  }

  cfg_write_monitors_template(monitors);
  const int64_t group_template = cfg_write_group_template(ids.device);
  if (!email.empty() && group_template != 0) write_email_report(config_new_object_id(), email, group_template);

  write_server_settings(email, server_name, notify);
  platform::set_last_error(0);
  if (!first_run_save_records()) note_unwritten("the list of its records .\\config\\firstrun.ids");
  CXmlHelper(doc).RemoveElements("defaults");
  return true;
}

}  // namespace kxconfig
