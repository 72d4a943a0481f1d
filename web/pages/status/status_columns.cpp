#include "web/pages/status/status_columns.h"

#include <strings.h>

#include <cstdlib>
#include <set>

#include "base/xml.h"
#include "config/viewstate_obj.h"

namespace {

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

const char* list_name(char letter) { return letter == 'n' ? "noc" : letter == 'd' ? "detail" : nullptr; }

xml_obj* column_list(xml_obj* tree, char letter) {
  const char* name = list_name(letter);
  if (!name) return nullptr;
  xml_obj* ui = xml_find_child(tree, "ui");
  xml_obj* cols = ui ? xml_find_child(ui, "cols") : nullptr;
  return cols ? xml_find_child(cols, name) : nullptr;
}

// The position of a sub-id, capped (an absurd number names no column).
unsigned subid_position(const std::string& subid) {
  const char* digits = subid.c_str() + (subid[0] == 'd' || subid[0] == 'n' ? 1 : 0);
  const unsigned long v = std::strtoul(digits, nullptr, 10);
  return v > 0xFFFFFFu ? 0xFFFFFFu : static_cast<unsigned>(v);
}

xml_obj* nth_element(xml_obj* list, unsigned n) {
  xml_iter it{list};
  const char* name;
  xml_obj* child;
  xml_value* value;
  while (xml_iter_next(it, &name, &child, &value))
    if (child && n-- == 0) return child;
  return nullptr;
}

std::string description(const std::string& subid) {
  return "viewsubid:" + std::string(1, subid[0]) + std::to_string(subid_position(subid));
}

const std::string* first_query(const char* name, const cgi_fields& query) { return cgi_field_find(name, query); }

void mark_dirty(xml_obj* column) { xml_set_value(column, "dirty", "true"); }

}  // namespace

bool layout_subid_valid(const std::string& s) {
  if (s.empty()) return false;
  if (s[0] == 'd' || s[0] == 'n') return all_digits(s.c_str() + 1);
  return all_digits(s.c_str());
}

xml_obj* layout_column_at(xml_obj* tree, const std::string& subid) {
  if (!layout_subid_valid(subid)) return nullptr;
  xml_obj* list = column_list(tree, subid[0]);
  return list ? nth_element(list, subid_position(subid)) : nullptr;
}

int report_layout_edit(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& form, xml_obj* tree,
                       int64_t sponsor_id, std::string& subid, bool& changed) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = cgi_field_bool("apply", query, false);
  const std::string* given = first_query("subid", query);
  const bool has_subid = given && layout_subid_valid(*given);
  subid = has_subid ? *given : std::string();

  if (cgi_field_bool("cancel", query, false)) {
    session->end_event();
    subid.clear();
    changed = true;
    return has_subid ? layout_show : layout_cancelled;
  }

  if (has_subid) {
    const std::string desc = description(subid);
    xml_obj* vs = session->tree();
    const bool keep = session->event_status() != 3 && session->get_event_sponsor() == sponsor_id &&
                      session->event_desc_is(desc.c_str()) && xml_find_path(vs, "event/results/obj", nullptr, nullptr, false);
    if (!keep) {
      session->end_event();
      xml_obj* column = layout_column_at(tree, subid);
      if (!column) {
        subid.clear();
        changed = true;
        return layout_show;
      }
      const int64_t event = session->begin_event(sponsor_id, desc.c_str());
      xml_ptr results(xml_new());
      xml_add_child(results.get(), "obj", xml_clone(column));
      xml_set_value(results.get(), "subkind", list_name(subid[0]));
      session->set_event_results(event, std::move(results));
    }
    if (!save && !apply) return layout_editor;
    xml_obj* target = layout_column_at(tree, subid);
    if (target) {
      xml_clear(target);
    } else if (xml_obj* list = column_list(tree, subid[0])) {
      target = xml_add_new_child(list, "c");
    } else {
      subid.clear();
      return layout_show;
    }
    if (xml_obj* obj = xml_find_path(session->tree(), "event/results/obj", nullptr, nullptr, false))
      xml_move_items(target, obj);
    mark_dirty(target);
    session->end_event();
    changed = true;
    if (apply) return layout_editor;
    subid.clear();
    return layout_show;
  }

  session->end_event();
  if (const std::string* up = first_query("moveup", query)) {
    changed = true;
    if (xml_obj* column = layout_column_at(tree, *up))
      if (xml_move_up(column)) mark_dirty(column);
  } else if (const std::string* down = first_query("movedown", query)) {
    changed = true;
    if (xml_obj* column = layout_column_at(tree, *down))
      if (xml_move_down(column)) mark_dirty(column);
  } else if (const std::string* unlink = first_query("unlink", query)) {
    std::set<unsigned> positions;
    for (const auto& [raw, value] : form) {
      const char* name = raw.c_str();
      while (*name == '/' || *name == '\\') ++name;
      if (::strcasecmp(name, "id") == 0 && all_digits(value.c_str()))
        positions.insert(subid_position(std::string("n") + value));
    }
    if (xml_obj* list = unlink->empty() ? nullptr : column_list(tree, (*unlink)[0])) {
      std::vector<xml_obj*> doomed;
      for (unsigned p : positions)
        if (xml_obj* column = nth_element(list, p)) doomed.push_back(column);
      for (xml_obj* column : doomed) xml_free(xml_remove_child(list, column));
    }
    changed = true;
  } else if (const std::string* add = first_query("addcol", query); add && !add->empty()) {
    const char letter = (*add)[0] == 'd' ? 'd' : 'n';
    xml_obj* list = column_list(tree, letter);
    if (!list) return layout_show;
    const std::string fresh = std::string(1, letter) + std::to_string(xml_count_elements(list));
    session->end_event();
    const int64_t event = session->begin_event(sponsor_id, description(fresh).c_str());
    xml_ptr results(xml_new());
    xml_add_new_child(results.get(), "obj");
    xml_set_value(results.get(), "subkind", list_name(letter));
    xml_set_value(results.get(), "subid", fresh.c_str());
    session->set_event_results(event, std::move(results));
    subid = fresh;
    changed = true;
    return layout_editor;
  }
  subid.clear();
  if (save) return layout_save;
  if (apply) return layout_apply;
  return layout_show;
}
