#include "config/config_defaults.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config_defaults_internal.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/vsphere_metric_info.h"

// ---- Entry point and server settings ------------------------------------------------------------

defaults_settings::defaults_settings() : record_(cfg_singleton_get(config_typeid::server_settings)) {}

std::string defaults_settings::get(const char* path) const {
  sz_ptr text;
  if (!record_ || !record_->get_property(path, text) || !text) return std::string();
  return text.get();
}

void config_apply_defaults(uint32_t type_id, xml_obj* tree, bool quick) {
  if (!tree) return;
  const defaults_settings settings;
  if (config_is_monitor_type(type_id)) apply_monitor_defaults(type_id, tree, quick, settings);
  else if (config_is_alert_type(type_id)) apply_alert_defaults(type_id, tree, settings);
  else apply_record_defaults(type_id, tree, settings);
}

// ---- Monitors -----------------------------------------------------------------------------------

namespace {

// A number as the standard string-to-integer conversion reads it (leading digits; 0 for none),
// bounded to 32 bits.
int32_t read_interval(const std::string& text) {
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

uint32_t port_only(uint32_t type_id) {
  switch (type_id) {
    case 0: return 389;    // activedir
    case 1: return 53;     // dns: tcp
    case 2: return 53;     // dns: udp
    case 3: return 79;     // finger
    case 4: return 21;     // ftp
    case 5: return 70;     // gopher
    case 7: return 80;     // http
    case 8: return 143;    // imap4
    case 9: return 6667;   // irc
    case 10: return 88;    // kerberos
    case 11: return 389;   // ldap
    case 13: return 119;   // nntp
    case 14: return 1352;  // lotus notes
    case 15: return 123;   // ntp
    case 17: return 110;   // pop3
    case 18: return 53;    // dns: user experience
    case 21: return 143;   // imap4: user experience
    case 23: return 110;   // pop3: user experience
    case 25: return 1812;  // radius
    case 26: return 4321;  // rwhois
    case 28: return 25;    // smtp
    case 30: return 444;   // snpp
    case 31: return 23;    // telnet
    case 32: return 43;    // whois
    case 33: return 8080;  // kestrix
    default: return 0;
  }
}

std::string six_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// vSphere thresholds from the metric catalogue. The page that adds a vSphere monitor applies the
// defaults once more to its session tree, whose "object" is the monitor being edited; on a
// monitor's own tree the settings are its "nv", where the probe reads "vozi/metric" and
// "thold/avgmin|avgmax".
void vsphere_thresholds(xml_obj* tree) {
  xml_obj* object = xml_find_child(tree, "object");
  xml_obj* nv = object ? xml_find_child(object, "nv") : nullptr;
  if (!nv) nv = xml_find_child(tree, "nv");
  if (!nv) return;
  double lowest = 0, highest = 1000000000.0;
  if (const xml_obj* vozi = xml_find_child(nv, "vozi")) {
    const std::string metric = xml_get_text(vozi, "metric", "");
    lowest = CVSphereMonitorInfo::GetMonitorMinThreshold(metric_path(metric));
    highest = CVSphereMonitorInfo::GetMonitorMaxThreshold(metric_path(metric));
  }
  defaults_set(nv, "thold/avgmin", six_decimals(lowest));
  defaults_set(nv, "thold/avgmax", six_decimals(highest));
}

void monitor_type_values(uint32_t type_id, xml_obj* tree, xml_obj* nv, const defaults_settings& s) {
  auto set = [nv](const char* path, const char* text) { defaults_set(nv, path, text); };
  const std::string community = s.get_or("defaults/monitors/community", "public");
  const bool kilobytes = s.get("units/bandwidth/metric") == "kilobytes";

  if (uint32_t port = port_only(type_id)) {
    defaults_set(nv, "port", std::to_string(port));
    if (type_id == 21 || type_id == 23) {
      const std::string from = s.get("emailfrom");
      if (!from.empty()) defaults_set(nv, "emailfrom", from);
    }
    return;
  }
  switch (type_id) {
    case 6:  // html/asp
      defaults_write(nv, {{"port", "80"}, {"url", "/"}, {"follow", "true"}, {"failiffound", "false"}, {"headrequest", "false"}});
      break;
    case 12:  // network speed
      defaults_write(nv, {{"port", "19"}, {"download", "20"}});
      set("thold/avgmin", kilobytes ? "25.00" : "204.80");
      set("thold/metric", kilobytes ? "kilobytes" : "kilobits");
      break;
    case 19:  // ftp: user experience
      defaults_write(nv, {{"port", "21"}, {"filesize", "-1"}, {"crcid", "uninitialized"}});
      break;
    case 20:  // http: user experience
      defaults_write(nv, {{"port", "80"}, {"url", "/"}, {"filesize", "-1"}, {"crcid", "uninitialized"}});
      break;
    case 22:  // link: user experience
      defaults_write(nv, {{"port", "80"}, {"url", "/"}});
      break;
    case 24:  // snmp: user experience
      defaults_write(nv, {{"port", "161"}, {"oid", "1.3.6.1.2.1.1.3.0"}, {"compmode", "math"}, {"usedelta", "false"}});
      set("community", community.c_str());
      break;
    case 27:  // https
      defaults_write(nv, {{"port", "443"}, {"url", "/"}, {"follow", "true"}, {"failiffound", "false"}, {"ssl/warndays", "60"}});
      break;
    case 29:  // snmp
      defaults_write(nv, {{"port", "161"}, {"community", community.c_str()}});
      break;
    case 34:  // snmp: trap
      defaults_write(nv, {{"port", "162"}, {"community", community.c_str()}, {"version", "0"}});
      defaults_write(nv, {{"v1/oid", "1.3.6.1.4.1.*"}, {"v1/ipfromtrap", "false"}});
      defaults_write(nv, {{"ipranges/iprange/start", "0.0.0.0"}, {"ipranges/iprange/end", "255.255.255.255"}});
      set("content/enabled", "false");
      defaults_write(nv, {{"content/vars/var/name", "1"}, {"content/vars/var/type", "math"}, {"content/vars/var/idmode", "exact"}});
      break;
    case 35:  // memory
      defaults_write(nv, {{"thold/lvmin", "15.00"}, {"thold/metric", "%"}, {"thold/avgmin", "30.00"}, {"thold/avgspan", "915"}});
      break;
    case 36:  // cpu
      defaults_write(nv, {{"thold/lvmax", "90.00"}, {"thold/avgmax", "40.00"}, {"thold/avgspan", "915"}});
      break;
    case 37:  // bandwidth
      defaults_write(nv, {{"thold/avgspan", "915"}, {"thold/metric", kilobytes ? "kilobytes" : "kilobits"}});
      for (const char* v : {"thold/lvmax", "thold/avgmax", "thold/lvmaxin", "thold/avgmaxin", "thold/lvmaxout", "thold/avgmaxout"})
        set(v, "1");
      defaults_write(nv, {{"checkbandwidth", "true"}, {"checkifstatus", "true"}, {"lvusepercent", "true"}, {"svusepercent", "true"}});
      defaults_write(nv, {{"lvpercent", "90"}, {"svpercent", "70"}});
      break;
    case 38:  // battery
      set("thold/avgmin", "80");
      break;
    case 39:  // temperature
      if (s.get("units/temp/metric") == "C")
        defaults_write(nv, {{"thold/avgmin", "0"}, {"thold/avgmax", "45"}, {"thold/metric", "C"}});
      else
        defaults_write(nv, {{"thold/avgmin", "32"}, {"thold/avgmax", "113"}, {"thold/metric", "F"}});
      break;
    case 40:  // humidity
      defaults_write(nv, {{"thold/avgmin", "15"}, {"thold/avgmax", "75"}});
      break;
    case 200:  // drive space
      defaults_write(nv, {{"thold/metric", "%"}, {"thold/avgmin", "15"}, {"port", "161"}, {"community", community.c_str()}});
      break;
    case 201:  // eventlog
      set("info/logfile", "system");
      break;
    case 202:  // external process
      defaults_write(nv, {{"checkenv", "false"}, {"retvalue", "0"}});
      break;
    case 208: {  // ado: user experience
      defaults_write(nv, {{"maxrows", "300"}, {"checkcontent", "false"}, {"checkcount", "false"}, {"column", "1"},
                          {"compmode", "math"}});
      xml_obj* count = xml_add_new_child(nv, "count");  // appended, also beside an earlier one
      xml_add_value(count, "mode", "lt");
      xml_add_value(count, "value", "0");
      break;
    }
    case 212:  // file property: flags under "notify"
      for (const char* v : {"notify/exist", "notify/size", "notify/date", "notify/checksum"}) set(v, "false");
      set("tests/exist", "true");
      for (const char* v : {"tests/size", "tests/date", "tests/checksum"}) set(v, "false");
      for (const char* v : {"thresholds/exist", "thresholds/utc", "thresholds/date", "thresholds/checksum",
                            "thresholds/size/mode", "thresholds/size/value", "thresholds/size/size"})
        set(v, "");
      break;
    case 213:  // directory: flags under "notif"
      for (const char* v : {"notif/exist", "notif/size", "notif/filecount"}) set(v, "false");
      set("tests/exist", "true");
      for (const char* v : {"tests/size", "tests/filecount"}) set(v, "false");
      for (const char* v : {"thresholds/size/mode", "thresholds/size/value", "thresholds/size/size",
                            "thresholds/filecount/mode", "thresholds/filecount/value"})
        set(v, "0");
      set("thresholds/exist", "-1");
      break;
    case 217:  // vSphere
      vsphere_thresholds(tree);
      break;
    default:  // only the common values
      break;
  }
}

}  // namespace

void apply_monitor_defaults(uint32_t type_id, xml_obj* tree, bool quick, const defaults_settings& s) {
  static const char* const states[4] = {"up", "warn", "down", "lost"};
  xml_obj* nv = xml_make_path(tree, "nv");
  xml_obj* testing = xml_make_path(tree, "testing");

  const std::string stats = s.get("defaults/stats/enabled");
  if (!stats.empty()) defaults_set(tree, "stats/enabled", stats);
  const std::string maxtest = s.get("defaults/monitors/maxtest");
  if (!maxtest.empty()) defaults_set(tree, "maxtest", maxtest);
  int32_t interval[4] = {300, 300, 300, 300};
  for (int i = 0; i < 4; ++i) {
    const std::string v = s.get((std::string("defaults/monitors/testing/") + states[i]).c_str());
    if (!v.empty()) interval[i] = read_interval(v);
  }
  const std::string maxalerts = s.get("defaults/monitors/maxalerts");
  if (!maxalerts.empty()) defaults_set(tree, "maxalerts", maxalerts);
  const std::string notify = s.get("defaults/monitors/notifyfailures");
  if (!notify.empty()) defaults_set(tree, "notifyfailures", notify);

  if (maxtest.empty()) defaults_set(tree, "maxtest", "300");
  if (maxalerts.empty()) defaults_set(tree, "maxalerts", "3");
  if (notify.empty()) defaults_set(tree, "notifyfailures", "3");

  monitor_type_values(type_id, tree, nv, s);

  // Battery, temperature, humidity and fan change slowly and cheaply: a minute unless configured.
  const bool all_default = interval[0] == 300 && interval[1] == 300 && interval[2] == 300 && interval[3] == 300;
  if (type_id >= 38 && type_id <= 41 && all_default)
    for (int32_t& v : interval) v = 60;
  for (int32_t& v : interval) {
    if (quick) v = 60;
    else if (v < 10) v = 10;
  }
  for (int i = 0; i < 4; ++i) defaults_set(testing, states[i], std::to_string(interval[i]));
}
