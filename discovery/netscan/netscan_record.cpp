#include "discovery/netscan/netscan_record.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/discovrecs_obj.h"
#include "config/singletons.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"

namespace {

void replace_child(xml_obj* parent, const char* name, xml_obj* child) {
  if (xml_obj* old = xml_find_child(parent, name)) xml_free(xml_remove_child(parent, old));
  if (child) xml_add_child(parent, name, child);
}

// The wanted list of the stored entry file, copied; null when there is none.
xml_obj* stored_wanted_list(const char* id) {
  if (!id) return nullptr;
  xml_ptr stored = netscan_load_entry(id);
  const xml_obj* wanted = xml_find_path(stored.get(), "addserver/wantedlist", nullptr, nullptr, false);
  return wanted ? xml_clone(wanted) : nullptr;
}

}  // namespace

bool netscan_tactics_succeeded(const xml_obj* entry) {
  if (!entry) return false;
  for (int depth = 0; depth < 2; ++depth)
    for (const xml_item* c = entry->first; c; c = c->next) {
      if (!c->is_element()) continue;
      if (depth == 0) {
        if (const char* v = xml_value_text(c->child, "successful_tactics"))
          if (std::strtol(v, nullptr, 10) != 0) return true;
      } else {
        for (const xml_item* g = c->child->first; g; g = g->next)
          if (g->is_element())
            if (const char* v = xml_value_text(g->child, "successful_tactics"))
              if (std::strtol(v, nullptr, 10) != 0) return true;
      }
    }
  return false;
}

bool netscan_record_scan_result(xml_obj* result, xml_obj* entry, const char* id, const char* target, int mode,
                                xml_obj* settings) {
  if (!result || (mode != 0 && mode != 1)) return false;
  xml_ptr stored_settings;
  if (!settings) {
    config_ref record = cfg_singleton_get(SI_DISCOV_RECS_TYPEID);
    stored_settings.reset(record && record->tree() ? xml_clone(record->tree()) : xml_new());
    settings = stored_settings.get();
  }
  xml_obj* a = xml_make_path(result, "addserver");
  int count = 0;
  if (mode == 1) {
    // The scan chooses afresh: its ticked set is the one the entry's count counts.
    replace_child(a, "checkboxes", nullptr);
    replace_child(a, "checkedmonitors", nullptr);
    if (xml_obj* wanted = stored_wanted_list(id)) replace_child(a, "wantedlist", wanted);
    if (xml_find_child(result, "express")) replace_child(a, "wantedlist", xml_new());
    monrec_choose_instances(entry, result, "/entry", nullptr, settings);
    // Each ticked monitor once: a proposal found twice is one monitor.
    const xml_obj* ticked = xml_find_child(a, "checkedmonitors");
    for (const xml_item* it = ticked ? ticked->first : nullptr; it; it = it->next)
      count += !it->is_element() && std::strcmp(it->name, "checked") == 0;
  } else {
    // The wizard's first recommendations: the session's results, else entries of the tree itself.
    xml_obj* tactics = xml_make_path(a, "tactics");
    xml_obj* results = xml_find_path(result, "event/results", nullptr, nullptr, false);
    monrec_table index;
    monrec_write_recommendations(results ? results : result, tactics, &index, false);
    replace_child(a, "createsumary", nullptr);
    count = monrec_create_summary(result, &index);
  }
  const std::string count_text = std::to_string(count);

  xml_obj* results = xml_find_path(result, "event/results", nullptr, nullptr, false);
  if (!results) results = result;
  bool answered = false;
  for (xml_item* it = results->first; it; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "entry") != 0) continue;
    const char* type = xml_get_text(it->child, "type", "");
    bool this_answered = std::strcmp(type, "PING") == 0 || std::strcmp(type, "UDP") == 0 || std::strcmp(type, "TCP") == 0;
    if (!this_answered) {
      if (std::strcmp(type, "services") == 0) monrec_apply_service_instances(it->child, true, settings, true);
      this_answered = netscan_tactics_succeeded(it->child);
    }
    if (this_answered) {
      answered = true;
      if (entry) xml_set_value(entry, "checkcount", count_text.c_str());
      xml_set_value(it->child, "checkcount", count_text.c_str());
    }
  }
  const char* name = xml_get_text(entry, "names/name", nullptr);
  if (name) xml_set_value(a, "addr", name);
  else if (target) xml_set_value(a, "addr", target);
  xml_set_value(result, "scansuccess", answered ? "true" : "false");
  if (id) {
    if (xml_obj* wanted = stored_wanted_list(id)) replace_child(a, "wantedlist", wanted);
    netscan_save_entry_file(id, result);
  }
  return true;
}
