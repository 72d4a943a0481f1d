#include "discovery/netscan/netscan_refresh.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <cstring>
#include <ctime>

#include "base/file_obj.h"
#include "base/strutil.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_record.h"

namespace {

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

bool all_digits(const char* text) { return text && std::strspn(text, "0123456789") == std::strlen(text); }

void remove_element(xml_obj* parent, const char* name) {
  if (xml_obj* old = xml_find_child(parent, name)) xml_free(xml_remove_child(parent, old));
}

void remove_value(xml_obj* node, const char* name) {
  if (xml_value* v = xml_find_value(node, name)) xml_remove_value(node, v);
}

// Opens (creating it empty when missing) the entry file; false when it cannot be opened. `empty`
// tells whether it holds nothing.
bool touch_entry_file(const char* file, bool& empty) {
  int64_t id = 0;
  if (!netscan_id_usable(file) || !sz_to_int64(file, id)) return false;
  const std::string path = config_record_path(NETSCAN_ENTRY_TYPEID, id);
  make_dirs_for_file(path);
  file_obj f;
  if (!f.open(path, file_obj::hint_sequential, file_obj::mode_open_read_write, file_obj::share_read)) return false;
  empty = f.size() == 0;
  f.close();
  return true;
}

void refresh_new_entry(xml_obj* entry, xml_obj* entries) {
  xml_obj* older = netscan_find_entry(entry, entries);
  const char* older_file = older ? xml_value_text(older, "file") : nullptr;
  if (older_file && *older_file) {
    const char* state = xml_value_text(older, "state");
    const char* weight = xml_value_text(older, "state_weight");
    if (state && weight) {
      xml_set_value(entry, "state", state);
      xml_set_value(entry, "state_weight", weight);
    }
    xml_set_value(entry, "file", older_file);
    xml_set_value(older, "duplicate", "true");
    return;
  }
  netscan_set_entry_state(entry, "queued", nullptr, 0);
}

void refresh_entry(xml_obj* entry, time_t now) {
  if (const char* fqdn = xml_value_text(entry, "fqdn")) xml_set_value(entry, "name", fqdn);
  else if (const char* first = xml_get_text(entry, "names/name", nullptr)) xml_set_value(entry, "name", first);
  remove_element(entry, "ports");

  const char* utc = xml_value_text(entry, "utc");
  if (utc && all_digits(utc) && *utc) {
    int64_t when = 0;
    sz_to_int64(utc, when);
    const int64_t days = when >= int64_t(now) ? 0 : (int64_t(now) - when) / 86400;
    xml_set_value(entry, "days", std::to_string(days).c_str());
  }

  const std::string file = xml_get_text(entry, "file", "");
  bool empty = false;
  if (!touch_entry_file(file.c_str(), empty)) return;
  const char* state = xml_value_text(entry, "state");
  bool rescan = (empty && !(state && std::strcmp(state, "error") == 0)) || (state && std::strcmp(state, "scanning") == 0);
  if (ieq(xml_value_text(entry, "action"), "reinit")) rescan = true;
  bool queued = false;
  if (rescan && state && std::strcmp(state, "manual") != 0) {
    remove_value(entry, "action");
    xml_set_value(entry, "state_weight", "5");
    xml_set_value(entry, "state", "queued");
    queued = true;
  }
  const std::string now_state = xml_get_text(entry, "state", "");
  const bool added = !queued && ieq(xml_value_text(entry, "action"), "added");
  if (!(added || now_state == "updating" || now_state == "scanned" || now_state == "added" || now_state == "manual")) return;
  xml_ptr tree = netscan_load_entry(file.c_str());
  if (now_state == "updating") {
    const char* prev = xml_value_text(entry, "prevstate");
    const std::string back = prev ? prev : tree ? "scanned" : "";
    xml_set_value(entry, "state", back.c_str());
    remove_value(entry, "prevstate");
  }
  if (tree) netscan_record_scan_result(tree.get(), entry, file.c_str(), xml_value_text(entry, "ip"), 1, nullptr);
}

void add_names(xml_obj* candidate, const netscan_host_record& r) {
  if (r.address_length != 4) return;
  std::vector<std::string> all{r.name};
  all.insert(all.end(), r.aliases.begin(), r.aliases.end());
  for (const std::string& n : all) {
    const std::string taken = netscan_resolved_name(n);
    if (!taken.empty()) xml_add_value_at_path(candidate, "names/name", taken.c_str());
  }
}

bool reverse_lookup(const char* address, netscan_host_record& out) {
  in_addr a{};
  if (inet_pton(AF_INET, address, &a) != 1) return false;
  hostent h{}, *found = nullptr;
  char buffer[8192];
  int err = 0;
  if (gethostbyaddr_r(&a, sizeof a, AF_INET, &h, buffer, sizeof buffer, &found, &err) != 0 || !found) return false;
  out.address_length = found->h_length;
  out.name = found->h_name ? found->h_name : "";
  for (char** alias = found->h_aliases; alias && *alias; ++alias) out.aliases.emplace_back(*alias);
  return true;
}

bool forward_lookup(const char* host, std::string& official) {
  hostent h{}, *found = nullptr;
  char buffer[8192];
  int err = 0;
  if (gethostbyname_r(host, &h, buffer, sizeof buffer, &found, &err) != 0 || !found || !found->h_name) return false;
  official = found->h_name;
  return true;
}

}  // namespace

std::string netscan_resolved_name(const std::string& name) {
  const size_t tilde = name.find('~');
  if (name.find('.') != std::string::npos || tilde == std::string::npos) return name;
  const std::string rest = name.substr(tilde + 1);
  return rest.find('~') == std::string::npos ? rest : std::string();
}

bool netscan_refresh_list(xml_obj* entries) {
  if (!entries) return true;
  const time_t now = std::time(nullptr);
  for (xml_item* it = entries->first; it; it = it->next) {
    if (!it->is_element() || strcasecmp(it->name, "entry") != 0) continue;
    xml_obj* entry = it->child;
    if (!xml_value_text(entry, "file")) {
      refresh_new_entry(entry, entries);
      continue;
    }
    refresh_entry(entry, now);
  }
  for (bool again = true; again;) {
    again = false;
    for (xml_item* it = entries->first; it; it = it->next)
      if (it->is_element() && strcasecmp(it->name, "entry") == 0 &&
          ieq(xml_value_text(it->child, "duplicate"), "true")) {
        xml_free(xml_remove_child(entries, it->child));
        again = true;
        break;
      }
  }
  return true;
}

xml_obj* netscan_lookup_host_entry(const char* host, bool resolve, const netscan_host_record* record) {
  config_ref list = cfg_singleton_get(config_typeid::network_scan);
  if (!list || !list->tree() || !host) return nullptr;
  xml_ptr candidate(xml_new());
  if (resolve) {
    if (is_ipv4_address(host)) {
      xml_set_value(candidate.get(), "ip", host);
      netscan_host_record looked;
      if (record) add_names(candidate.get(), *record);
      else if (reverse_lookup(host, looked)) add_names(candidate.get(), looked);
    } else {
      std::string official;
      if (record) official = record->name;
      else forward_lookup(host, official);
      if (!official.empty()) xml_add_value_at_path(candidate.get(), "names/name", official.c_str());
    }
  }
  xml_add_value_at_path(candidate.get(), "names/name", host);
  return netscan_find_entry(candidate.get(), xml_find_child(list->tree(), "entries"));
}
