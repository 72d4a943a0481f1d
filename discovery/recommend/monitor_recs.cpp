#include "discovery/recommend/monitor_recs.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/strutil.h"
#include "config/collection.h"
#include "config/discovrecs_obj.h"
#include "config/record_save.h"
#include "config/singletons.h"
#include "discovery/tactics/access_checks.h"

bool monrec_table::add(const std::string& key, xml_obj* node) {
  if (find(key)) return false;
  char* copy = sz_dup(key.c_str()).release();
  if (table_.Insert(node, copy, int32_t(key.size()), false, true)) return true;
  std::free(copy);
  return false;
}

xml_obj* monrec_table::node(const std::string& key) {
  HashtableEntry* e = find(key);
  return e ? static_cast<xml_obj*>(e->value) : nullptr;
}

namespace {

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool is_true(const char* text) { return ieq(text, "true"); }
bool u_name(const char* name) { return name && (name[0] == 'u' || name[0] == 'U'); }

// Paths name the entries below the caller's tree; leading separators mean nothing here.
std::string trimmed_path(const char* path) {
  std::string p = path ? path : "";
  while (!p.empty() && (p.front() == '/' || p.front() == '\\')) p.erase(0, 1);
  return p;
}

struct kind_info {
  const char* scan;  // scan node name
  const char* word;  // entry type
  uint32_t type;
};
constexpr kind_info resource_kinds[] = {
    {"memoryscan", "memory", 35},   {"bandwidthscan", "bandwidth", 37}, {"printerscan", "printer", 42},
    {"cpuscan", "cpu", 36},         {"drivespacescan", "drivespace", 200}, {"temperaturescan", "temperature", 39},
    {"humidityscan", "humidity", 40}, {"fanscan", "fan", 41},           {"batteryscan", "battery", 38},
};

// The tactic string of a port found open over `proto` ("TCP" or "UDP").
std::string port_key(const xml_obj* port_element, const char* proto) {
  const char* port = xml_value_text(port_element, "port");
  if (!port || !*port) return {};
  const int32_t type = monitor_type_for_port(uint32_t(std::strtoul(port, nullptr, 10)), proto);
  return "type:" + std::to_string(uint32_t(type)) + ";port:" + port + ";";
}

// The type field of a scan node name, or "" for a name without one.
std::string type_field(const char* kind) {
  struct fixed {
    const char* name;
    const char* field;
  };
  static constexpr fixed table[] = {
      {"memoryscan", "type:35;"},      {"cpuscan", "type:36;"},           {"bandwidthscan", "type:37;"},
      {"printerscan", "type:42;"},     {"drivespacescan", "type:200;"},   {"batteryscan", "type:38;"},
      {"fanscan", "type:41;"},         {"exchangescan", "type:209;"},     {"exchange2007scan", "type:214;"},
      {"windowsscan", "type:215;"},    {"sqlserverscan", "type:210;"},    {"humidityscan", "type:40;"},
      {"temperaturescan", "type:39;"}, {"set", "type:206;"},              {"services/set", "type:206;"},
      {"PING", "PING:16;"},
  };
  for (const fixed& f : table)
    if (ieq(kind, f.name)) return f.field;
  return {};
}

std::string key_of(const std::string& type, const char* tactic, const char* handle) {
  std::string key = type;
  if (tactic) {
    key += "tactic:";
    key += tactic;
    key += ";";
    if (wildcard_match_nocase(tactic, "*snmp*")) key += "port:161;";
  }
  if (handle) {
    key += "handle:";
    key += handle;
    key += ";";
  }
  return key;
}

xml_obj* addserver(xml_obj* tree) { return xml_make_path(tree, "addserver"); }

bool monitors_recommend(const xml_obj* settings, uint32_t type) {
  const std::string path = "nv/monitors/u" + std::to_string(type) + "/recommend";
  xml_value* v = xml_lookup(settings, path.c_str());
  return v && !v->is_element() && is_true(v->text);
}

// Some value of that name in node equal to text, letter case ignored.
bool holds_nocase(const xml_obj* node, const char* name, const std::string& text) {
  if (!node) return false;
  for (const xml_item* it = node->first; it; it = it->next)
    if (!it->is_element() && std::strcmp(it->name, name) == 0 && ieq(it->text, text.c_str())) return true;
  return false;
}

void add_checked(xml_obj* a, const std::string& key) {
  xml_obj* checked = xml_make_path(a, "checkedmonitors");
  if (!holds_nocase(checked, "checked", key)) xml_add_value(checked, "checked", key.c_str());
}

void set_box(xml_obj* tree, const std::string& middle, const char* which) {
  const std::string path = "addserver/checkboxes/event/results/entry/" + middle + "/" + which;
  xml_set_value_at_path(tree, path.c_str(), "true");
}

// The first entry below the tree along path whose "type" is the word (exact or ignoring case).
xml_obj* entry_of_type(xml_obj* tree, const char* path, const char* word, bool nocase) {
  const std::string p = trimmed_path(path);
  return xml_find_path(tree, p.c_str(), "type", word, nocase);
}


// The fixed kinds share one shape: one key, one check box, the wanted list not consulted.
int recommend_fixed(xml_obj* tree, const char* path, monrec_table* existing, const char* word, const char* scan,
                    const std::string& key) {
  xml_obj* results = monrec_results_node(tree, path);
  if (!results || !existing) return 0;
  xml_obj* found = nullptr;
  for (xml_item* it = results->first; it && !found; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "entry") != 0) continue;
    if (!ieq(xml_value_text(it->child, "type"), word)) continue;
    if (scan) {
      const std::string u0 = std::string(scan) + "/u0/errorcode";
      const char* error = xml_get_text(it->child, u0.c_str(), "");
      if (*error) continue;
    }
    found = it->child;
  }
  if (!found) return 0;
  const std::string box = scan ? std::string(scan) + "/u0" : "PING";
  if (existing->has(key)) {
    set_box(tree, box, "exists");
    return 0;
  }
  xml_obj* a = addserver(tree);
  set_box(tree, box, "ischecked");
  add_checked(a, key);
  xml_add_value(xml_make_path(a, "recommendations"), "recommend", key.c_str());
  return 1;
}

}  // namespace

xml_obj* monrec_results_node(xml_obj* tree, const char* path) {
  if (!tree || !path) return nullptr;
  const std::string p = trimmed_path(path);
  xml_obj* first = xml_find_path(tree, p.c_str(), nullptr, nullptr, false);
  return first ? first->parent : nullptr;
}

std::string monrec_tactic_string(const xml_obj* instance, const char* kind, const char* tactic) {
  if (!kind) return {};
  if (ieq(kind, "TCP") || ieq(kind, "UDP")) return port_key(instance, kind);
  return key_of(type_field(kind), tactic, xml_value_text(instance, "handle"));
}

bool monrec_existing_tactics(const char* address, monrec_table* existing) {
  if (!address || !existing) return false;
  const auto is_loopback = [](const char* a) { return ieq(a, "localhost") || ieq(a, "127.0.0.1"); };
  const config_obj_array all = cfg_monitors().get_all();
  for (config_obj* record : all) {
    const xml_obj* t = record ? record->tree() : nullptr;
    if (!t) continue;
    const char* addr = xml_get_text(t, "nv/addr", "");
    if (!*addr) addr = xml_get_text(t, "nv/target", "");
    const char* tactic = xml_get_text(t, "nv/tactic", "");
    bool mine;
    if (!*addr) {
      if (std::strncmp(tactic, "local", 5) != 0) continue;
      mine = true;
    } else {
      mine = ieq(addr, address) || (is_loopback(addr) && is_loopback(address));
    }
    if (!mine) continue;
    const char* type_text = xml_value_text(t, "typeid");
    if (!type_text || !*type_text || std::strspn(type_text, "0123456789") != std::strlen(type_text)) continue;
    uint64_t type = 0;
    if (!sz_to_uint64(type_text, type)) continue;
    const std::string id = std::to_string(type);
    std::string key;
    if (type == 16) {
      key = "PING:16;";
    } else if ((type >= 35 && type <= 42) || type == 200 || type == 206) {
      if (!*tactic) continue;
      key = "type:" + id + ";tactic:" + tactic + ";";
      if (wildcard_match_nocase(tactic, "*snmp*")) key += std::string("port:") + xml_get_text(t, "nv/port", "") + ";";
      key += std::string("handle:") + xml_get_text(t, "nv/instance/handle", "") + ";";
    } else if (type == 209 || type == 210 || type == 214 || type == 215) {
      key = "type:" + id + ";";
    } else if (type <= 33) {
      key = "type:" + id + ";port:" + xml_get_text(t, "nv/port", "") + ";";
    } else {
      continue;
    }
    existing->add(key);
  }
  return true;
}

int monrec_recommend_instances(const char* name, xml_obj* tree, const xml_obj* scan, monrec_table* existing,
                               const xml_obj* settings) {
  if (!name || !tree || !scan || !existing || !settings) return 0;
  const bool services = std::strcmp(name, "services/set") == 0;
  const bool bandwidth = std::strcmp(name, "bandwidthscan") == 0;
  xml_obj* a = addserver(tree);
  xml_obj* tactics = xml_make_path(a, "tactics");
  const char* tactic_name = services ? "services" : name;
  const char* chosen_text = xml_value_text(tactics, tactic_name);
  const std::string chosen = chosen_text ? chosen_text : "";
  const bool has_chosen = chosen_text != nullptr;
  xml_obj* recommendations = xml_make_path(a, "recommendations");
  const xml_obj* wanted = xml_find_child(a, "wantedlist");
  const std::string type = type_field(name);

  std::vector<const char*> names;
  if (services) {
    const xml_obj* catalogue = xml_make_path(const_cast<xml_obj*>(settings), "nv/services");
    for (const xml_item* it = catalogue->first; it; it = it->next)
      if (it->is_element() && it->name[0] == 'u' && is_true(xml_value_text(it->child, "recommend"))) {
        const char* desc = xml_value_text(it->child, "desc");
        if (desc) names.push_back(desc);
      }
  }

  int count = 0;
  int i = 0;
  for (const xml_item* k = scan->first; k; k = k->next) {
    if (!k->is_element() || !u_name(k->name)) continue;
    xml_obj* instances = xml_find_child(k->child, "instances");
    const char* t = xml_value_text(k->child, "tactic");
    if (!instances || !t || !*t) continue;  // no tactic: no tactic string to propose
    for (xml_item* inst = instances->first; inst; inst = inst->next) {
      if (!inst->is_element() || !u_name(inst->name)) continue;
      const char* h = xml_value_text(inst->child, "handle");
      const std::string key = key_of(type, t, h);
      const std::string box = std::string(name) + "/" + k->name + "/instances/" + inst->name;
      if (existing->has(key)) {
        set_box(tree, box, "exists");
        continue;
      }
      if (services) {
        const char* d = xml_value_text(inst->child, "desc");
        bool listed = false;
        for (const char* w : names)
          if (ieq(w, h) || ieq(w, d)) {
            listed = true;
            break;
          }
        if (!listed) continue;
      } else {
        if (bandwidth && !is_true(xml_value_text(inst->child, "recommended"))) continue;
        if (holds_nocase(wanted, "notwanted", key)) continue;
      }
      set_box(tree, box, "ischecked");
      xml_add_value(recommendations, "recommend", key.c_str());
      if ((has_chosen && ieq(chosen.c_str(), t)) || i == 0) {
        if (i == 0) xml_set_value(tactics, tactic_name, t);
        add_checked(a, key);
        ++count;
      }
    }
    ++i;
  }
  return count;
}

int monrec_kind_ping(xml_obj* tree, const char* path, monrec_table* existing, const xml_obj*) {
  return recommend_fixed(tree, path, existing, "ping", nullptr, "PING:16;");
}

int monrec_kind_windows(xml_obj* tree, const char* path, monrec_table* existing, const xml_obj* settings) {
  int count = 0;
  if (monitors_recommend(settings, 209))
    count += recommend_fixed(tree, path, existing, "exchange", "exchangescan", "type:209;");
  if (monitors_recommend(settings, 214))
    count += recommend_fixed(tree, path, existing, "exchange2007", "exchange2007scan", "type:214;");
  if (monitors_recommend(settings, 215))
    count += recommend_fixed(tree, path, existing, "windows", "windowsscan", "type:215;");
  return count;
}

int monrec_kind_sqlserver(xml_obj* tree, const char* path, monrec_table* existing, const xml_obj*) {
  return recommend_fixed(tree, path, existing, "sqlserver", "sqlserverscan", "type:210;");
}

int monrec_kind_basic(xml_obj* tree, const char* path, monrec_table* existing, const xml_obj* settings) {
  xml_obj* results = monrec_results_node(tree, path);
  if (!results || !existing || !settings) return 0;
  xml_obj* a = addserver(tree);
  const xml_obj* wanted = xml_find_child(a, "wantedlist");
  int count = 0;
  for (xml_item* it = results->first; it; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "entry") != 0) continue;
    const char* kind = xml_value_text(it->child, "type");
    if (!kind || (std::strcmp(kind, "TCP") != 0 && std::strcmp(kind, "UDP") != 0)) continue;
    const xml_item* port_item = it->child->first;
    while (port_item && !port_item->is_element()) port_item = port_item->next;  // past the "type" value
    if (!port_item) continue;
    const std::string key = port_key(port_item->child, kind);
    if (key.empty()) continue;
    if (existing->has(key)) {
      set_box(tree, port_item->name, "exists");
      continue;
    }
    if (holds_nocase(wanted, "notwanted", key)) continue;
    const char* port = xml_value_text(port_item->child, "port");
    const int32_t type = monitor_type_for_port(uint32_t(std::strtoul(port, nullptr, 10)), kind);
    if (!monitors_recommend(settings, uint32_t(type))) continue;
    ++count;
    xml_add_value(xml_make_path(a, "recommendations"), "recommend", key.c_str());
    set_box(tree, port_item->name, "ischecked");
    add_checked(a, key);
  }
  return count;
}

int monrec_choose_instances(const xml_obj* device, xml_obj* tree, const char* path, void*, const xml_obj* settings) {
  if (!device || !tree || !path) return 0;
  xml_ptr stored;
  if (!settings) {
    config_ref record = cfg_singleton_get(SI_DISCOV_RECS_TYPEID);
    stored.reset(record && record->tree() ? xml_clone(record->tree()) : xml_new());
    settings = stored.get();
  }
  xml_obj* a = addserver(tree);
  if (xml_obj* old = xml_find_child(a, "recommendations")) xml_free(xml_remove_child(a, old));
  xml_make_path(a, "tactics");
  xml_add_new_child(a, "recommendations");

  monrec_table existing;
  monrec_existing_tactics(xml_value_text(device, "ip"), &existing);
  if (const xml_obj* names = xml_find_child(device, "names"))
    for (const xml_item* it = names->first; it; it = it->next)
      if (!it->is_element() && std::strcmp(it->name, "name") == 0) monrec_existing_tactics(it->text, &existing);

  int count = 0;
  for (const kind_info& k : resource_kinds) {
    if (!monitors_recommend(settings, k.type)) continue;
    xml_obj* entry = entry_of_type(tree, path, k.word, false);
    if (xml_obj* scan = xml_find_child(entry, k.scan)) count += monrec_recommend_instances(k.scan, tree, scan, &existing, settings);
  }
  if (monitors_recommend(settings, 16)) count += monrec_kind_ping(tree, path, &existing, settings);
  count += monrec_kind_windows(tree, path, &existing, settings);
  if (monitors_recommend(settings, 210)) count += monrec_kind_sqlserver(tree, path, &existing, settings);
  xml_obj* services = entry_of_type(tree, path, "services", false);
  if (const xml_obj* set = xml_find_child(xml_find_child(services, "services"), "set"))
    count += monrec_recommend_instances("services/set", tree, set, &existing, settings);
  count += monrec_kind_basic(tree, path, &existing, settings);
  return count;
}

bool monrec_write_recommendations(xml_obj* results, const xml_obj* tactics, monrec_table* index, bool all_services) {
  if (!results || !tactics || !index) return false;
  index->clear();
  const char* chosen_service = xml_value_text(tactics, "services");
  for (xml_item* it = results->first; it; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "entry") != 0) continue;
    xml_obj* entry = it->child;
    const char* type = xml_value_text(entry, "type");
    if (!type) continue;
    const std::string kind = type;
    const kind_info* resource = nullptr;
    for (const kind_info& k : resource_kinds)
      if (kind == k.word) resource = &k;
    const bool services = kind == "services";
    if (resource || services) {
      xml_obj* scan = services ? xml_find_child(xml_find_child(entry, "services"), "set")
                               : xml_find_child(entry, resource->scan);
      if (!scan) continue;
      const std::string field = services ? "type:206;" : type_field(resource->scan);
      for (xml_item* c = scan->first; c; c = c->next) {
        if (!c->is_element() || !u_name(c->name)) continue;
        xml_obj* instances = xml_find_child(c->child, "instances");
        const char* t = xml_value_text(c->child, "tactic");
        if (!instances || !t) continue;
        if (services && !all_services && !ieq(t, chosen_service)) continue;
        const std::string tactic = t;
        for (xml_item* inst = instances->first; inst; inst = inst->next) {
          if (!inst->is_element() || !u_name(inst->name)) continue;
          xml_set_value(inst->child, "tactic", tactic.c_str());
          xml_set_value(inst->child, "type", kind.c_str());
          index->add(key_of(field, tactic.c_str(), xml_value_text(inst->child, "handle")), inst->child);
        }
      }
    } else if (kind == "TCP" || kind == "UDP") {
      xml_item* port_item = entry->first;
      while (port_item && !port_item->is_element()) port_item = port_item->next;
      if (!port_item) continue;
      const std::string key = port_key(port_item->child, kind.c_str());
      xml_set_value(port_item->child, "type", kind.c_str());
      if (!key.empty()) index->add(key, port_item->child);
    } else if (kind == "PING") {
      index->add("PING:16;", entry);
    } else if (kind == "exchange") {
      index->add("type:209;", entry);
    } else if (kind == "exchange2007") {
      index->add("type:214;", entry);
    } else if (kind == "windows") {
      index->add("type:215;", entry);
    } else if (kind == "sqlserver") {
      index->add("type:210;", entry);
    }
  }
  return true;
}

namespace {

struct marked {
  std::string text;
  bool checked = false;
};

std::vector<marked> values_of(const xml_obj* node, const char* name) {
  std::vector<marked> out;
  if (!node) return out;
  for (const xml_item* it = node->first; it; it = it->next)
    if (!it->is_element() && std::strcmp(it->name, name) == 0) out.push_back({it->text});
  return out;
}

marked* find_marked(std::vector<marked>& list, const std::string& text) {
  for (marked& m : list)
    if (m.text == text) return &m;
  return nullptr;
}

}  // namespace

bool monrec_read_choices(xml_obj* tree) {
  if (!tree) return true;
  xml_obj* a = addserver(tree);
  xml_obj* w = xml_make_path(a, "wantedlist");
  std::vector<marked> recommended = values_of(xml_find_child(a, "recommendations"), "recommend");
  std::vector<marked> wanted = values_of(w, "wanted");
  for (const marked& c : values_of(xml_find_child(a, "checkedmonitors"), "checked")) {
    marked* r = find_marked(recommended, c.text);
    if (r) r->checked = true;
    if (marked* m = find_marked(wanted, c.text)) {
      m->checked = true;
    } else if (!r) {
      xml_add_value(w, "wanted", c.text.c_str());
      wanted.push_back({c.text, true});
    }
  }
  for (xml_item* it = w->first; it;) {
    xml_item* next = it->next;
    if (!it->is_element()) {
      const bool drop_notwanted = std::strcmp(it->name, "notwanted") == 0;
      bool drop_wanted = false;
      if (std::strcmp(it->name, "wanted") == 0) {
        const marked* m = find_marked(wanted, it->text);
        drop_wanted = !m || !m->checked;
      }
      if (drop_notwanted || drop_wanted) xml_remove_value(w, it);
    }
    it = next;
  }
  for (const marked& r : recommended)
    if (!r.checked) xml_add_value(w, "notwanted", r.text.c_str());
  return true;
}

xml_ptr monrec_wanted_set(xml_obj* tree) {
  xml_ptr out(xml_new());
  if (!tree) return out;
  xml_obj* a = addserver(tree);
  if (xml_obj* old = xml_find_child(a, "checkedmonitors")) xml_free(xml_remove_child(a, old));
  const xml_obj* w = xml_find_child(a, "wantedlist");
  std::vector<std::string> taken;
  const auto add = [&](const std::string& text) {
    for (const std::string& t : taken)
      if (t == text) return;
    taken.push_back(text);
    xml_add_value(out.get(), "checked", text.c_str());
  };
  for (const marked& r : values_of(xml_find_child(a, "recommendations"), "recommend"))
    if (!xml_find_value_eq(w, "notwanted", r.text.c_str())) add(r.text);
  for (const marked& v : values_of(w, "wanted")) add(v.text);
  return out;
}

void monrec_apply_service_instances(const xml_obj* node, bool path, xml_obj* settings, bool save) {
  if (!node) return;
  config_ref record = cfg_singleton_get(SI_DISCOV_RECS_TYPEID);
  xml_ptr copy;
  if (!settings) {
    copy.reset(record && record->tree() ? xml_clone(record->tree()) : xml_new());
    settings = copy.get();
  }
  xml_obj* nv = nullptr;
  for (xml_item* it = settings->first; it && !nv; it = it->next)
    if (it->is_element() && strcasecmp(it->name, "nv") == 0) nv = it->child;
  if (!nv) nv = xml_add_new_child(settings, "nv");
  xml_obj* catalogue = nullptr;
  for (xml_item* it = nv->first; it && !catalogue; it = it->next)
    if (it->is_element() && strcasecmp(it->name, "services") == 0) catalogue = it->child;
  if (!catalogue) catalogue = xml_add_new_child(nv, "services");

  std::vector<std::string> known;
  uint64_t largest = 0;
  for (const xml_item* it = catalogue->first; it; it = it->next) {
    if (!it->is_element() || it->name[0] != 'u') continue;
    if (const char* d = xml_value_text(it->child, "desc")) known.push_back(d);
    if (const char* h = xml_value_text(it->child, "handle")) known.push_back(h);
    uint64_t n = 0;
    if (sz_to_uint64(it->name + 1, n) && n > largest) largest = n;
  }
  const auto is_known = [&](const char* text) {
    if (!text) return false;
    for (const std::string& k : known)
      if (k == text) return true;
    return false;
  };
  const xml_obj* candidates = path ? xml_find_child(xml_find_child(node, "services"), "set") : node;
  if (candidates)
    for (const xml_item* c = candidates->first; c; c = c->next) {
      if (!c->is_element()) continue;
      const xml_obj* instances = xml_find_child(c->child, "instances");
      if (!instances) continue;
      for (const xml_item* inst = instances->first; inst; inst = inst->next) {
        if (!inst->is_element()) continue;
        const char* d = xml_value_text(inst->child, "desc");
        const char* h = xml_value_text(inst->child, "handle");
        if (is_known(d) || is_known(h)) continue;
        if (d) known.push_back(d);
        if (h) known.push_back(h);
        xml_obj* entry = xml_clone(inst->child);
        if (xml_value* status = xml_find_value(entry, "status")) xml_remove_value(entry, status);
        xml_add_child(catalogue, ("u" + std::to_string(++largest)).c_str(), entry);
      }
    }
  // A catalogue its file did not take stays out of memory too (the write logged why): what runs is
  // what the next start reads.
  if (save && record) config_save_tree(*record, xml_ptr(xml_clone(settings)));
}
