// Upgrades of old threshold settings, run by the monitor record each time it loads a tree. Old
// forms under "nv" are rewritten into the current "nv/thold" form; only the bandwidth step writes
// the tree back to the record file, and only when it changed something, so a second load of the
// upgraded tree writes nothing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "config/monitor_obj.h"
#include "config/record_file.h"

namespace {

xml_obj* child(xml_obj* node, const char* name, bool create) {
  if (!node) return nullptr;
  if (xml_obj* c = xml_find_child(node, name)) return c;
  return create ? xml_add_new_child(node, name) : nullptr;
}

double number_of(const xml_obj* node, const char* name, double def) {
  const char* t = xml_value_text(node, name);
  if (!t) return def;
  const double v = std::strtod(t, nullptr);
  return std::isfinite(v) ? v : def;
}

void remove_value(xml_obj* node, const char* name) {
  if (xml_value* v = node ? xml_find_value(node, name) : nullptr) xml_remove_value(node, v);
}

// Writes `value` when the value is absent; true when it wrote.
bool set_default(xml_obj* node, const char* name, const char* value) {
  if (xml_find_value(node, name)) return false;
  xml_set_value(node, name, value);
  return true;
}

std::string format(const char* pattern, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, v);
  return buf;
}

// A limit rounded by adding 0.5 and cutting, as a whole decimal number.
std::string whole(double v) {
  v += 0.5;
  if (!std::isfinite(v)) v = 0;
  v = std::trunc(std::fmax(std::fmin(v, 9.0e18), -9.0e18));
  return std::to_string(static_cast<long long>(v));
}

// Network speed (12): the old minimum rate becomes the average-minimum threshold.
void upgrade_network_speed(xml_obj* tree) {
  xml_obj* nv = child(tree, "nv", false);
  if (!nv) return;
  const char* minkps = xml_value_text(nv, "minkps");
  if (minkps && *minkps) {
    xml_obj* thold = child(nv, "thold", true);
    xml_set_value(thold, "avgmin", minkps);
    xml_set_value(thold, "metric", "kilobytes");
  }
  remove_value(nv, "minkps");
}

// Bandwidth (37, and 12 after its own step). Answers whether the tree must be written back.
bool upgrade_bandwidth(xml_obj* tree) {
  bool changed = false;
  xml_obj* nv = child(tree, "nv", true);
  xml_obj* thold = child(nv, "thold", true);
  set_default(thold, "metric", "kilobits");
  const bool bytes = std::string(xml_value_text(thold, "metric")) != "kilobits";

  double nominal = std::fmax(number_of(nv, "nomspeed", 0), 0);
  const double scale = bytes ? 8.192 : 1.0;
  double lvmax = number_of(thold, "lvmax", 0) * scale, avgmax = number_of(thold, "avgmax", 0) * scale;
  const double others[] = {number_of(thold, "lvmaxin", 0) * scale, number_of(thold, "avgmaxin", 0) * scale,
                           number_of(thold, "lvmaxout", 0) * scale, number_of(thold, "avgmaxout", 0) * scale};

  xml_obj* instance = child(nv, "instance", true);
  if (!xml_find_value(instance, "ifspeed")) {
    bool small = lvmax < 100000 && avgmax < 100000;
    for (double v : others) small = small && v < 100000;
    xml_set_value(instance, "ifspeed", small ? "100000000" : "1000000000");
    changed = true;
  }
  const double if_mbit = number_of(instance, "ifspeed", 0) / 1000000;

  if (nominal == 0) {
    nominal = if_mbit != 0 ? if_mbit : 1;
    xml_set_value(nv, "nomspeed", format("%.02f", nominal).c_str());
    changed = true;
  }
  for (const char* name : {"checkbandwidth", "checkbandwidthin", "checkbandwidthout"})
    changed |= set_default(nv, name, "true");

  auto percent_of = [nominal](double limit) { return format("%.00f", std::fmin(std::fmax(limit / 1000 / nominal * 100, 1), 200)); };
  changed |= set_default(nv, "lvpercent", percent_of(lvmax).c_str());
  changed |= set_default(nv, "svpercent", percent_of(avgmax).c_str());
  changed |= set_default(nv, "lvpercentin", "90");
  changed |= set_default(nv, "lvpercentout", "90");
  changed |= set_default(nv, "svpercentin", "70");
  changed |= set_default(nv, "svpercentout", "70");

  // The limits follow from the capacity and the percentages on every load.
  const double capacity = nominal * 1000 / scale;
  struct limit {
    const char* name;
    double factor;
    const char* percent;
    double def;
  };
  const limit limits[] = {{"lvmax", 2, "lvpercent", 90},        {"avgmax", 2, "svpercent", 70},
                          {"lvmaxin", 1, "lvpercentin", 90},    {"avgmaxin", 1, "svpercentin", 70},
                          {"lvmaxout", 1, "lvpercentout", 90},  {"avgmaxout", 1, "svpercentout", 70}};
  for (const limit& l : limits)
    xml_set_value(thold, l.name, whole(l.factor * capacity * number_of(nv, l.percent, l.def) / 100).c_str());

  const char* span = xml_value_text(thold, "avgspan");
  const std::string span_text = span ? span : "915";
  changed |= set_default(thold, "avgspanin", span_text.c_str());
  changed |= set_default(thold, "avgspanout", span_text.c_str());
  return changed;
}

// Memory (35): the limits were maxima of the used memory; they are minima of the free memory now.
void upgrade_memory(xml_obj* tree) {
  xml_obj* thold = child(child(tree, "nv", false), "thold", false);
  if (!thold) return;
  if (xml_value* v = xml_find_value(thold, "avgmax")) xml_set_item_name(thold, v, "avgmin");
  if (xml_value* v = xml_find_value(thold, "lvmax")) xml_set_item_name(thold, v, "lvmin");
  const char* metric = xml_value_text(thold, "metric");
  if (!metric || strcasecmp(metric, "perc") == 0) xml_set_value(thold, "metric", "%");
}

// Battery (38).
void upgrade_battery(xml_obj* tree) {
  xml_obj* nv = child(tree, "nv", false);
  const char* minperc = xml_value_text(nv, "minperc");
  if (!minperc) return;
  if (*minperc) xml_set_value(child(nv, "thold", true), "avgmin", minperc);
  remove_value(nv, "minperc");
}

// Drive space (200) and service (206): the instance is named by an old value ("share", "display").
void upgrade_instance(xml_obj* nv, const char* old_name) {
  if (xml_find_child(nv, "instance") && xml_find_value(nv, "tactic")) return;
  xml_set_value(nv, "tactic", "rpc");
  xml_obj* instance = child(nv, "instance", true);
  if (const char* name = xml_value_text(nv, old_name)) {
    const std::string copy = name;
    xml_set_value(instance, "desc", copy.c_str());
    xml_set_value(instance, "handle", copy.c_str());
  }
}

void upgrade_drive_space(xml_obj* tree) {
  xml_obj* nv = child(tree, "nv", true);
  upgrade_instance(nv, "share");
  const char* minmode = xml_value_text(nv, "minmode");
  const char* minmb = xml_value_text(nv, "minmb");
  const char* minperc = xml_value_text(nv, "minperc");
  if (!minmode && !minmb && !minperc) return;
  xml_obj* thold = child(nv, "thold", true);
  std::string metric;
  if (minmode) {
    metric = minmode;
    if (!metric.empty()) xml_set_value(thold, "metric", metric.c_str());
  } else if (const char* existing = xml_value_text(thold, "metric")) {
    metric = existing;
  } else if (minmb) {
    metric = "mb";
    xml_set_value(thold, "metric", "mb");
  } else {
    metric = "%";
    xml_set_value(thold, "metric", "%");
  }
  if (metric.empty()) {
    xml_set_value(thold, "metric", "");
  } else if (strcasecmp(metric.c_str(), "%") == 0 && minperc) {
    xml_set_value(thold, "avgmin", std::string(minperc).c_str());
  } else if (minmb) {
    xml_set_value(thold, "avgmin", std::string(minmb).c_str());
  }
  for (const char* name : {"minperc", "minmb", "minmode"}) remove_value(nv, name);
}

}  // namespace

void kx6_monitor_obj::upgrade_settings() {
  xml_obj* t = tree();
  if (!t) return;
  switch (type_id_) {
    case 12:
      upgrade_network_speed(t);
      [[fallthrough]];
    case 37:
      // A failed write is not reported: the upgrade runs again on the next load.
      if (upgrade_bandwidth(t)) config_write_object_file(t, false, id_);
      break;
    case 35: upgrade_memory(t); break;
    case 38: upgrade_battery(t); break;
    case 200: upgrade_drive_space(t); break;
    case 206: upgrade_instance(child(t, "nv", true), "display"); break;
    default: break;
  }
}
