#include "config/type_ids.h"

#include <algorithm>
#include <iterator>

#include "base/crash_record.h"

namespace {

using cls = config_record_class;

// ---- Monitor kinds ----

// Names of the kinds 0 to 44 and 200 to 217; every other monitor kind has none.
constexpr const char* monitor_names_low[] = {
    "activedir", "dns: tcp", "dns: udp", "finger", "ftp", "gopher", "html/asp", "http", "imap4", "irc",
    "kerberos", "ldap", "network speed", "nntp", "lotus notes", "ntp", "ping", "pop3",
    "dns: user experience", "ftp: user experience", "http: user experience", "imap4: user experience",
    "link: user experience", "pop3: user experience", "snmp: user experience", "radius", "rwhois", "https",
    "smtp", "snmp", "snpp", "telnet", "whois", "kestrix", "snmp: trap", "memory", "cpu", "bandwidth",
    "battery", "temperature", "humidity", "fan", "printer", "", ""};
static_assert(std::size(monitor_names_low) == 45);
constexpr const char* monitor_names_high[] = {
    "drive space", "eventlog", "external process", "file", "", "", "service", "ado",
    "ado: user experience", "exchange", "sql server", "mapi: user experience", "file property",
    "directory", "exchange 2007/2010", "windows", "generic wmi", "vSphere"};
static_assert(std::size(monitor_names_high) == 18);

// Decimal texts of the monitor kinds that have one: "0" to "44" and "200" to "215" (205 is skipped
// by the lookup), built at compile time.
struct kind_texts {
  char low[45][3];
  char high[16][4];
};
constexpr kind_texts make_kind_texts() {
  kind_texts t{};
  for (int i = 0; i < 45; ++i) {
    if (i < 10) {
      t.low[i][0] = static_cast<char>('0' + i);
    } else {
      t.low[i][0] = static_cast<char>('0' + i / 10);
      t.low[i][1] = static_cast<char>('0' + i % 10);
    }
  }
  for (int i = 0; i < 16; ++i) {
    t.high[i][0] = '2';
    t.high[i][1] = static_cast<char>('0' + i / 10);
    t.high[i][2] = static_cast<char>('0' + i % 10);
  }
  return t;
}
constexpr kind_texts monitor_texts = make_kind_texts();

// ---- Alert action kinds ----

constexpr const char* alert_names[] = {
    "email", "broadcast", "sms/tap numeric", "sms/tap text", "beeper", "log: event", "log: text",
    "snmp trap", "sms/ucp text", "sms/ucp numeric", "external process", "custom email", "autoreport",
    "sms/gsm text"};
static_assert(std::size(alert_names) == 14);

// ---- Record files ----
// Per-id kinds share their folder's row; the singletons have one each.

constexpr config_file_kind file_monitor{"monitors", nullptr, "monitor", true, false};
constexpr config_file_kind file_alert{"alerts", nullptr, "alert", true, false};
constexpr config_file_kind file_profile{"alerts", nullptr, "profile", true, false};
constexpr config_file_kind file_group{"groups", nullptr, "group", true, true};
constexpr config_file_kind file_filter{"filters", nullptr, "filter", false, true};
constexpr config_file_kind file_report{"reports", nullptr, "report", true, false};
constexpr config_file_kind file_rtemplate{"rtemplates", nullptr, "rtemplate", false, false};
constexpr config_file_kind file_mtemplate{"mtemplates", nullptr, "mtemplate", false, false};
constexpr config_file_kind file_dashboard{"dashboards", nullptr, "dashboard", true, false};
constexpr config_file_kind file_maint{"maints", nullptr, "maint", true, false};
constexpr config_file_kind file_cred{"cred", nullptr, "cred", true, false};
constexpr config_file_kind file_user{"users", nullptr, "user", true, false};
constexpr config_file_kind file_netscan{"netscan", nullptr, "misc", false, false};
constexpr config_file_kind file_subnets{nullptr, "subnets.x", "misc", false, true};
constexpr config_file_kind file_defdash_monitor{nullptr, "defdash_monitor.x", "dashboard", true, false};
constexpr config_file_kind file_defdash_device{nullptr, "defdash_device.x", "dashboard", true, false};
constexpr config_file_kind file_defdash_group{nullptr, "defdash_group.x", "dashboard", true, false};
constexpr config_file_kind file_defdash_home{nullptr, "defdash_home.x", "dashboard", true, false};
constexpr config_file_kind file_discovrecs{nullptr, "discovrecs.x", "misc", false, false};
constexpr config_file_kind file_manageddevices{nullptr, "manageddevices.x", "misc", false, true};
constexpr config_file_kind file_orphaned{nullptr, "orphaned.x", "misc", false, true};
constexpr config_file_kind file_quirks{nullptr, "quirks.x", "misc", false, false};
constexpr config_file_kind file_internalmaint{nullptr, "internalmaint.x", "maint", false, false};
constexpr config_file_kind file_networkscan{nullptr, "networkscan.x", "misc", false, false};
constexpr config_file_kind file_whiteboard{nullptr, "whiteboard.x", "misc", false, false};
constexpr config_file_kind file_networklist{nullptr, "networklist.x", "misc", false, false};
constexpr config_file_kind file_updatesettings{nullptr, "updatesettings.x", "misc", false, false};
constexpr config_file_kind file_cgensettings{nullptr, "cgensettings.x", "misc", false, false};
constexpr config_file_kind file_logsettings{nullptr, "logsettings.x", "misc", false, false};
constexpr config_file_kind file_serversettings{nullptr, "serversettings.x", "misc", false, false};

// ---- The other record kinds ----

struct kind_row {
  uint32_t type_id;
  const char* name;
  config_record_class record_class;
  const config_file_kind* file;  // null: not stored
};

// Sorted by type id.
constexpr kind_row kind_rows[] = {
    {3000006, "default monitor template", cls::mtemplate, &file_mtemplate},
    {3000007, "custom monitor template", cls::mtemplate, &file_mtemplate},
    {3899900, "user session", cls::plain, nullptr},
    {3899901, "user event", cls::plain, nullptr},
    {3899902, "", cls::tasks_index, nullptr},
    {3899903, "report connection info", cls::rptsrv_info, nullptr},
    {3899959, "default report", cls::report_template, &file_rtemplate},
    {3899961, "System Group", cls::group, &file_subnets},
    {3899962, "default monitor dashboard", cls::dashboard, &file_defdash_monitor},
    {3899963, "default device dashboard", cls::dashboard, &file_defdash_device},
    {3899964, "default group dashboard", cls::dashboard, &file_defdash_group},
    {3899965, "default home dashboard", cls::dashboard, &file_defdash_home},
    {3899966, "SmartMonitor Settings", cls::discovery_recs, &file_discovrecs},
    {3899967, "dashboard", cls::dashboard, &file_dashboard},
    {3899968, "System Group", cls::managed_devices, &file_manageddevices},
    {3899969, "System Group", cls::group, &file_group},
    {3899971, "Subnet", cls::subnet, &file_group},
    {3899972, "System Group", cls::group, &file_orphaned},
    {3899973, "Device", cls::device, &file_group},
    {3899974, "", cls::plain, &file_netscan},
    {3899975, "time period", cls::plain, nullptr},
    {3899976, "time filter", cls::plain, nullptr},
    {3899977, "report template", cls::report_template, &file_rtemplate},
    {3899978, "quirks", cls::quirks, &file_quirks},
    {3899979, "SmartGroup", cls::filter, &file_filter},
    {3899980, "internal maintenance", cls::root_maint, &file_internalmaint},
    {3899981, "network scan", cls::network_scan, &file_networkscan},
    {3899982, "whiteboard", cls::whiteboard, &file_whiteboard},
    {3899983, "todisk report", cls::none, &file_report},
    {3899984, "network listing", cls::network_list, &file_networklist},
    {3899985, "update tracker", cls::update_info, &file_updatesettings},
    {3899986, "content generator", cls::content_gen, &file_cgensettings},
    {3899987, "maintenance", cls::maintenance, &file_maint},
    {3899988, "logging settings", cls::log_settings, &file_logsettings},
    {3899989, "credential", cls::credential, &file_cred},
    {3899990, "alert profile", cls::profile, &file_profile},
    {3899991, "report cell", cls::plain, nullptr},
    {3899992, "email report", cls::report, &file_report},
    {3899993, "task", cls::plain, nullptr},
    {3899994, "job", cls::plain, nullptr},
    {3899995, "user", cls::user, &file_user},
    {3899996, "administrator", cls::user, &file_user},
    {3899997, "Group", cls::group, &file_group},
    {3899998, "Root Group", cls::group, &file_group},
    {3899999, "server settings", cls::site_settings, &file_serversettings},
};

constexpr bool rows_sorted() {
  for (size_t i = 1; i < std::size(kind_rows); ++i)
    if (kind_rows[i - 1].type_id >= kind_rows[i].type_id) return false;
  return true;
}
static_assert(rows_sorted(), "the lookup is a binary search");

const kind_row* find_row(uint32_t type_id) {
  const auto* end = std::end(kind_rows);
  const auto* it = std::lower_bound(std::begin(kind_rows), end, type_id,
                                    [](const kind_row& r, uint32_t t) { return r.type_id < t; });
  return it != end && it->type_id == type_id ? it : nullptr;
}

}  // namespace

config_record_class config_record_class_of(uint32_t type_id) {
  if (config_is_monitor_type(type_id)) return type_id == config_typeid::snmp_trap ? cls::snmptrap : cls::monitor;
  if (config_is_alert_type(type_id)) return cls::alert;
  const kind_row* row = find_row(type_id);
  return row ? row->record_class : cls::plain;  // unknown ids are plain records of that type
}

const config_file_kind* config_file_kind_of(uint32_t type_id) {
  if (config_is_monitor_type(type_id)) return &file_monitor;
  if (config_is_alert_type(type_id)) return &file_alert;
  const kind_row* row = find_row(type_id);
  return row ? row->file : nullptr;
}

const char* config_type_name(uint32_t type_id) {
  if (type_id < std::size(monitor_names_low)) return monitor_names_low[type_id];
  if (type_id >= 200 && type_id < 200 + std::size(monitor_names_high)) return monitor_names_high[type_id - 200];
  if (type_id >= config_typeid::first_alert && type_id < config_typeid::first_alert + std::size(alert_names))
    return alert_names[type_id - config_typeid::first_alert];
  if (type_id == 1999998) return "restart service";
  if (type_id == 1999999) return "reboot server";
  const kind_row* row = find_row(type_id);
  return row ? row->name : "";
}

const char* monitor_typeid_text(uint32_t type_id) {
  if (type_id < 45) return monitor_texts.low[type_id];
  if (type_id >= 200 && type_id <= 215 && type_id != 205) return monitor_texts.high[type_id - 200];
  // A caller asked for a kind it should not have: leave a trace without failing it.
  fatal_record record;
  if (record.begin("stype!!")) record.flush();
  return "unknown";
}
