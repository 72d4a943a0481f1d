#include "config/networkscan_obj.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/log_line.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/runtime_event_switches.h"

namespace {

const char* status_text(uint32_t s) {
  switch (s) {
    case kx6_networkscan_obj::scanning: return "scanning";
    case kx6_networkscan_obj::done: return "done";
    case kx6_networkscan_obj::cancelled: return "cancelled";
    default: return "notrunning";
  }
}

uint32_t status_from_text(const char* t) {
  if (!t) return kx6_networkscan_obj::not_running;
  if (strcmp(t, "scanning") == 0) return kx6_networkscan_obj::scanning;
  if (strcmp(t, "done") == 0) return kx6_networkscan_obj::done;
  if (strcmp(t, "cancelled") == 0) return kx6_networkscan_obj::cancelled;
  return kx6_networkscan_obj::not_running;
}

// The lowest "ip" value of an entry in host order; entries without a readable one sort last.
uint32_t lowest_address(const xml_obj* entry) {
  uint32_t lowest = 0xFFFFFFFFu;
  for (unsigned n = 0;; ++n) {
    xml_value* v = xml_find_value(entry, "ip", n);
    if (!v) break;
    in_addr a{};
    if (inet_pton(AF_INET, v->text, &a) == 1) lowest = std::min(lowest, ntohl(a.s_addr));
  }
  return lowest;
}

}  // namespace

kx6_networkscan_obj::kx6_networkscan_obj(int64_t id) : config_obj(id, KX6_NETWORKSCAN_TYPEID) {}

bool kx6_networkscan_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!config_obj::attach_tree(tree, adopt)) return false;
  xml_obj* cfg = xml_find_child(this->tree(), "config2");
  scan_status = status_from_text(cfg ? xml_get_text(cfg, "scanstatus", nullptr) : nullptr);
  express = cfg && strcmp(xml_get_text(cfg, "scanmode", ""), "express") == 0;
  devices_scanned = cfg ? xml_get_int(cfg, "devicesscanned", INT32_MIN, INT32_MAX, 0) : 0;
  devices_total = cfg ? xml_get_int(cfg, "devicestotal", INT32_MIN, INT32_MAX, 0) : 0;
  want_notice = cfg && strcmp(xml_get_text(cfg, "wantnotice", ""), "true") == 0;
  changed = false;

  if (!loaded && scan_status == scanning) {
    // The previous run of the service stopped during a scan: nothing is scanning any more.
    scan_status = cancelled;
    xml_set_value_at_path(this->tree(), "config2/scanstatus", "cancelled");
    if (!want_notice) {
      want_notice = true;
      xml_set_value_at_path(this->tree(), "config2/wantnotice", "true");
    }
    changed = true;
    if (runtime_event_switch_on(0)) {
      log_line line("Scanning Cancelled");
      line.add_field("Program was suddenly interrupted previously while scanning", "");
    }
  }
  order_entries();
  loaded = true;
  return true;
}

void kx6_networkscan_obj::order_entries() {
  xml_obj* entries = xml_find_child(tree(), "entries");
  if (!entries) return;
  struct keyed {
    uint32_t address;
    std::string name;
    xml_obj* entry;
  };
  std::vector<keyed> order;
  for (xml_item* it = entries->first; it; it = it->next) {
    if (!it->is_element()) continue;
    xml_set_value(it->child, "discoveryid", "-1");
    order.push_back({lowest_address(it->child), it->name, it->child});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const keyed& a, const keyed& b) { return a.address < b.address; });
  // Re-appending each element in order leaves them sorted, after any values of "entries".
  for (keyed& k : order) {
    xml_remove_child(entries, k.entry);
    xml_add_child(entries, k.name.c_str(), k.entry);
  }
}

const char* kx6_networkscan_obj::class_property(const char* key, bool, std::string& scratch, bool& handled) const {
  handled = true;
  if (!key || strncmp(key, ".ns.", 4) != 0) return nullptr;
  const char* rest = key + 4;
  if (strcmp(rest, "type") == 0) return config_type_name(type_id());
  if (strcmp(rest, "status") == 0 || strcmp(rest, "scanstatus") == 0) return status_text(scan_status);
  if (strcmp(rest, "scanmode") == 0) return express ? "express" : "regular";
  if (strcmp(rest, "empty") == 0) {
    xml_obj* entries = tree() ? xml_find_child(tree(), "entries") : nullptr;
    bool empty = (!entries || entries->count == 0) && scan_status != scanning;
    return empty ? "true" : "false";
  }
  if (strcmp(rest, "devicesscanned") == 0 || strcmp(rest, "devicestotal") == 0) {
    scratch = std::to_string(rest[7] == 's' ? devices_scanned : devices_total);
    return scratch.c_str();
  }
  if (strcmp(rest, "wantnotice") == 0) return want_notice || scan_status == scanning ? "true" : "false";
  handled = false;
  return rest;
}


bool kx6_networkscan_obj::save_if_changed(kx6_networkscan_obj* record) {
  if (!record || !record->changed || !record->tree()) return false;
  bool written = config_write_object_file(record->tree(), false, record->id());
  // A failed write keeps the flag, so the next caller tries again.
  if (written) record->changed = false;
  return written;
}

void kx6_networkscan_obj::add_waiting_session(int64_t session_id, int64_t event_id) {
  const int64_t pair[2] = {session_id, event_id};
  waiting_sessions_.append(pair, sizeof pair);
}

std::vector<std::pair<int64_t, int64_t>> kx6_networkscan_obj::take_waiting_sessions() {
  std::vector<std::pair<int64_t, int64_t>> out;
  int64_t pair[2];
  while (waiting_sessions_.read(pair, sizeof pair) == sizeof pair) out.emplace_back(pair[0], pair[1]);
  waiting_sessions_.free_blocks();
  return out;
}
