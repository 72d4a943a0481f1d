#include "web/pages/reports/rtemplate_editor.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/xml.h"
#include "config/reporttemplate_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"

namespace {

bool signed_digits(const std::string& text) {
  int64_t ignored = 0;
  return alert_whole_number(text, ignored);
}

// A query field's value when it is present and not empty.
const std::string* command(const char* name, const cgi_fields& query) {
  const std::string* v = cgi_field_find(name, query);
  return v && !v->empty() ? v : nullptr;
}

// The values of the posted "id" fields (leading slashes or backslashes in the name ignored) that are
// whole numbers.
std::vector<int64_t> posted_item_ids(const cgi_fields& body) {
  std::vector<int64_t> ids;
  for (const auto& [name, value] : body) {
    const size_t start = name.find_first_not_of("/\\");
    int64_t id = 0;
    if (start != std::string::npos && ::strcasecmp(name.c_str() + start, "id") == 0 && alert_whole_number(value, id))
      ids.push_back(id);
  }
  return ids;
}

void mark_dirty(xml_obj* item) { xml_set_value(item, "dirty", "true"); }

int64_t subid_of(const xml_obj* item) { return xml_get_int64(item, "subid", 0); }
bool has_subid(const xml_obj* item) { return signed_digits(xml_get_text(item, "subid", "")); }

std::string description_of(const std::string& subid) { return "viewsubid:" + subid; }

// The cell of a column (its "cols" element's holder), or null.
xml_obj* cell_of_column(xml_obj* column) {
  xml_obj* cols = column ? column->parent : nullptr;
  return cols ? cols->parent : nullptr;
}

// The next free sub-id over the template and, when given, the columns of the copy under edit.
uint32_t next_subid(const xml_obj* tree, const xml_obj* copy) {
  uint32_t next = rpt_template_renumber(tree, copy);
  uint32_t largest = 0;
  if (copy && rpt_template_renumber_node(xml_find_child(copy, "cols"), 0, largest))
    next = std::max(next, largest + 2);  // the largest in use, so two above it as for the template
  return next;
}

// Sub-ids unique over the template and the copy's columns: a column of the copy whose sub-id is
// missing, repeated within the copy or used by an item of the template other than the edited one
// (and its own columns) gets the next free sub-id.
void unique_copy_columns(xml_obj* tree, xml_obj* copy, const std::string& edited) {
  xml_obj* cols = copy ? xml_find_child(copy, "cols") : nullptr;
  if (!cols) return;
  std::unordered_set<std::string> taken;
  const char* kind = nullptr;
  xml_obj* original = rpt_template_find_item(tree, std::atoll(edited.c_str()), kind);
  auto collect = [&](xml_obj* list, bool with_cols) {
    for (xml_item* it = list ? list->first : nullptr; it; it = it->next) {
      if (!it->is_element()) continue;
      if (it->child != original) {
        if (const char* s = xml_get_text(it->child, "subid", nullptr)) taken.insert(s);
        if (with_cols)
          for (unsigned n = 0; xml_obj* c = xml_find_child(it->child, "cols", n); ++n)
            for (xml_item* ci = c->first; ci; ci = ci->next)
              if (ci->is_element())
                if (const char* s = xml_get_text(ci->child, "subid", nullptr)) taken.insert(s);
      }
    }
  };
  collect(xml_find_child(tree, "timespans"), false);
  collect(xml_find_child(tree, "datasources"), false);
  collect(xml_find_child(tree, "cells"), true);
  taken.insert(edited);
  uint32_t next = next_subid(tree, copy);
  for (xml_item* it = cols->first; it; it = it->next) {
    if (!it->is_element()) continue;
    xml_value* s = xml_find_value(it->child, "subid");
    if (s && taken.insert(s->text).second) continue;
    if (s) xml_remove_value(it->child, s);
    while (taken.count(std::to_string(next))) ++next;
    const std::string text = std::to_string(next++);
    taken.insert(text);
    xml_move_value_first(it->child, xml_add_value(it->child, "subid", text.c_str()));
  }
}

xml_obj* new_item(const char* kind, uint32_t subid) {
  xml_obj* item = xml_new();
  xml_add_value(item, "subid", std::to_string(subid).c_str());
  if (std::strcmp(kind, "ts") == 0) {
    xml_add_value(item, "name", "$$tmp$$");
    xml_add_value(item, "anchor", "day");
    rpt_template_normalise_timespan(item);
    xml_set_value(xml_find_child(item, "include"), "days", "1");
  } else if (std::strcmp(kind, "ds") == 0) {
    xml_add_value(item, "name", "$$tmp$$");
  }
  return item;
}

// Ends the event and keeps a copy of `item` (with its kind, and for a column its cell's type) as the
// results of a new event named after the item's sub-id.
void open_sub_editor(kx6_viewstate_obj* session, int64_t template_id, const xml_obj* item, const char* kind,
                     std::string& subid) {
  subid = std::to_string(subid_of(item));
  session->end_event();
  xml_ptr results(xml_new());
  xml_add_child(results.get(), "obj", xml_clone(item));
  xml_add_value(results.get(), "subkind", kind);
  if (std::strcmp(kind, "col") == 0)
    xml_add_value(results.get(), "ptype", xml_get_text(cell_of_column(const_cast<xml_obj*>(item)), "type", ""));
  const int64_t event = session->begin_event(template_id, description_of(subid).c_str());
  session->set_event_results(event, std::move(results));
}

xml_obj* event_copy(kx6_viewstate_obj* session, const char*& kind) {
  xml_obj* event = session->tree() ? xml_find_child(session->tree(), "event") : nullptr;
  xml_obj* r = event ? xml_find_child(event, "results") : nullptr;
  kind = xml_get_text(r, "subkind", "");
  return r ? xml_find_child(r, "obj") : nullptr;
}

xml_obj* column_of(xml_obj* copy, int64_t subid) {
  xml_obj* cols = copy ? xml_find_child(copy, "cols") : nullptr;
  for (xml_item* it = cols ? cols->first : nullptr; it; it = it->next)
    if (it->is_element() && has_subid(it->child) && subid_of(it->child) == subid) return it->child;
  return nullptr;
}

// Steps 1 to 7 of the main page: carries out the first command present; true when it opened a
// sub-editor.
bool main_page_command(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& body, xml_obj* tree,
                       int64_t template_id, std::string& subid, bool& changed) {
  for (const char* dir : {"moveup", "movedown"})
    if (const std::string* v = command(dir, query)) {
      changed = true;
      const char* kind = nullptr;
      xml_obj* item = signed_digits(*v) ? rpt_template_find_item(tree, std::atoll(v->c_str()), kind) : nullptr;
      if (item && (dir[4] == 'u' ? xml_move_up(item) : xml_move_down(item))) mark_dirty(item);
      return false;
    }
  if (const std::string* kind = command("unlink", query)) {
    changed = true;
    for (int64_t id : posted_item_ids(body)) {
      const char* found = nullptr;
      xml_obj* item = rpt_template_find_item(tree, id, found);
      if (item && ::strcasecmp(found, kind->c_str()) == 0) xml_free(item);
    }
    return false;
  }
  if (const std::string* kind = command("clone", query)) {
    changed = true;
    uint32_t next = next_subid(tree, nullptr);
    bool copied = false;
    for (int64_t id : posted_item_ids(body)) {
      const char* found = nullptr;
      xml_obj* item = rpt_template_find_item(tree, id, found);
      if (!item || ::strcasecmp(found, kind->c_str()) != 0 || !item->parent) continue;
      xml_obj* copy = xml_clone(item);
      xml_set_value(copy, "subid", std::to_string(next++).c_str());
      mark_dirty(copy);
      xml_add_child(item->parent, found, copy);
      copied = true;
    }
    if (copied) rpt_template_collect(tree, false, nullptr);
    return false;
  }
  xml_obj* added = nullptr;
  const char* added_kind = nullptr;
  if (const std::string* type = command("addds", query)) {
    added = new_item("ds", next_subid(tree, nullptr));
    xml_add_value(added, "type", ::strcasecmp(type->c_str(), "one") == 0 ? "one" : "many");
    for (const char* list : {"grps", "depends", "members", "monitors"}) xml_add_new_child(added, list);
    xml_add_child(xml_make_path(tree, "datasources"), "ds", added);
    added_kind = "ds";
  } else if (const std::string* ts = command("addts", query); ts && ::strcasecmp(ts->c_str(), "true") == 0) {
    added = new_item("ts", next_subid(tree, nullptr));
    xml_add_child(xml_make_path(tree, "timespans"), "ts", added);
    added_kind = "ts";
  } else if (const std::string* type = command("addcell", query)) {
    added = rtemplate_new_cell(type->c_str(), next_subid(tree, nullptr));
    if (added) xml_add_child(xml_make_path(tree, "cells"), "cell", added);
    added_kind = "cell";
  }
  if (!added) return false;
  mark_dirty(added);
  rpt_template_collect(tree, false, nullptr);
  changed = true;
  open_sub_editor(session, template_id, added, added_kind, subid);
  return true;
}

// The column commands of a sub-editor, the first one present, on the copy under edit. True when
// "addcol" committed the copy and opened the new column (`subid` then names it).
bool column_command(const cgi_fields& query, const cgi_fields& body, xml_obj* tree,
                    xml_obj* copy, std::string& subid, bool& changed, bool& commit_now) {
  commit_now = false;
  for (const char* dir : {"moveup", "movedown"})
    if (const std::string* v = command(dir, query)) {
      changed = true;
      xml_obj* col = signed_digits(*v) ? column_of(copy, std::atoll(v->c_str())) : nullptr;
      if (col && (dir[4] == 'u' ? xml_move_up(col) : xml_move_down(col))) {
        mark_dirty(col);
        mark_dirty(copy);
      }
      return false;
    }
  if (const std::string* v = command("unlink", query); v && ::strcasecmp(v->c_str(), "col") == 0) {
    changed = true;
    for (int64_t id : posted_item_ids(body))
      while (xml_obj* col = column_of(copy, id)) xml_free(col);
    return false;
  }
  if (const std::string* v = command("clone", query); v && ::strcasecmp(v->c_str(), "col") == 0) {
    changed = true;
    uint32_t next = next_subid(tree, copy);
    bool copied = false;
    for (int64_t id : posted_item_ids(body)) {
      xml_obj* col = column_of(copy, id);
      if (!col) continue;
      xml_obj* twin = xml_clone(col);
      xml_set_value(twin, "subid", std::to_string(next++).c_str());
      mark_dirty(twin);
      xml_add_child(col->parent, "col", twin);
      copied = true;
    }
    if (copied) unique_copy_columns(tree, copy, subid);
    return false;
  }
  if (const std::string* v = command("addcol", query); v && ::strcasecmp(v->c_str(), "col") == 0) {
    xml_obj* col = new_item("col", next_subid(tree, copy));
    xml_add_value(col, "width", "*");
    xml_add_value(col, "type", "value");
    xml_add_value(col, "ptype", xml_get_text(copy, "type", ""));
    mark_dirty(col);
    xml_obj* cols = xml_find_child(copy, "cols");
    if (!cols) cols = xml_add_new_child(copy, "cols");
    xml_add_child(cols, "col", col);
    unique_copy_columns(tree, copy, subid);
    commit_now = true;
    return true;
  }
  return false;
}

// Step 6: the copy's items replace the template item's; the event ends.
void commit(kx6_viewstate_obj* session, xml_obj* tree, xml_obj* copy, const std::string& subid, bool& changed) {
  const char* kind = nullptr;
  if (xml_obj* item = rpt_template_find_item(tree, std::atoll(subid.c_str()), kind)) {
    xml_clear(item);
    xml_move_items(item, copy);
    mark_dirty(item);
  }
  session->end_event();
  changed = true;
}

}  // namespace

std::string rtemplate_query_subid(const cgi_fields& query) {
  const std::string* v = cgi_field_find("subid", query);
  return v && signed_digits(*v) ? *v : std::string();
}

xml_obj* rtemplate_new_cell(const char* type, uint32_t subid) {
  struct defaults {
    const char* type;
    const char* values;  // name=value pairs, ";" between them
  };
  static constexpr defaults kDefaults[] = {
      {"graphone", "dataspec=rtt;linemode=line;height=90"},
      {"graphbw",
       "dataspec=bw_in;dataspec2=bw_ttl;dataspec3=;linemode=area;linemode2=area;linemode3=area;height=90"},
      {"graphtwo", "dataspec=uptime;dataspec2=downtime;linemode=area;linemode2=area;height=90"},
      {"graphmany", "dataspec=uptime;linemode=area;height=90;avgwidth=60;sortasc=false;top=50"},
      {"tblmany", "sortasc=false;top=50"},
      {"builtin_g", "sortasc=false;top=50"},
      {"header", "imgurl=/cfg/v8/logo.png"},
      {"footer", "content=Generated by Kestrix %version%."},
      {"html", "inheader=false"},
      {"bars", ""},
      {"icons", ""},
      {"tblone", ""},
      {"tblevents", ""},
      {"css", ""},
  };
  if (!type) return nullptr;
  for (const defaults& d : kDefaults) {
    if (::strcasecmp(d.type, type) != 0) continue;
    xml_obj* cell = xml_new();
    xml_add_value(cell, "subid", std::to_string(subid).c_str());
    for (const char* p = d.values; *p;) {
      const char* end = std::strchr(p, ';');
      const std::string pair(p, end ? size_t(end - p) : std::strlen(p));
      const size_t eq = pair.find('=');
      xml_add_value(cell, pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
      p = end ? end + 1 : p + pair.size();
    }
    xml_add_value(cell, "type", d.type);
    return cell;
  }
  return nullptr;
}

int rtemplate_editor_step(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& body,
                          xml_obj* tree, int64_t template_id, std::string& subid, bool& changed) {
  if (!session || !tree) return rtemplate_step_main;
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false);
  if (!signed_digits(subid)) subid.clear();

  if (cgi_field_bool("cancel", query, false)) {
    session->end_event();
    changed = true;
    if (subid.empty()) return rtemplate_step_cancelled;
    const char* kind = nullptr;
    xml_obj* item = rpt_template_find_item(tree, std::atoll(subid.c_str()), kind);
    xml_obj* cell = item && std::strcmp(kind, "col") == 0 ? cell_of_column(item) : nullptr;
    if (cell && has_subid(cell)) {
      subid = xml_get_text(cell, "subid", "");
      return rtemplate_step_item;
    }
    subid.clear();
    return rtemplate_step_main;
  }

  if (subid.empty()) {
    session->end_event();
    if (main_page_command(session, query, body, tree, template_id, subid, changed)) return rtemplate_step_item;
    subid.clear();
    return save ? rtemplate_step_save : apply ? rtemplate_step_apply : rtemplate_step_main;
  }

  // A sub-editor: the copy in the event, or a fresh copy of the template's item.
  const char* kind = nullptr;
  xml_obj* copy = nullptr;
  if (session->get_event_sponsor() == template_id && session->event_desc_is(description_of(subid).c_str()))
    copy = event_copy(session, kind);
  if (!copy) {
    session->end_event();
    xml_obj* item = rpt_template_find_item(tree, std::atoll(subid.c_str()), kind);
    if (!item) {
      subid.clear();
      changed = true;
      return rtemplate_step_main;
    }
    open_sub_editor(session, template_id, item, kind, subid);
    copy = event_copy(session, kind);
    if (!copy) return rtemplate_step_main;
  }
  const std::string own_kind = kind;  // the event's text goes with the event

  if (own_kind == "ds") {
    const std::string* unlink = cgi_field_find("unlink", query);
    const bool unlinking = unlink && ::strcasecmp(unlink->c_str(), "true") == 0;
    if (changed || unlinking)
      for (const char* list : {"grps", "depends", "members", "monitors"}) xml_dedupe_id_list(xml_find_child(copy, list));
    const std::string* colid = cgi_field_find("colid", query);
    if (unlinking && colid && !colid->empty()) {
      static constexpr const char* kLists[] = {"grps", "depends", "members", "monitors"};
      int64_t which = -1;
      xml_obj* list = alert_whole_number(*colid, which) && which >= 0 && which < 4
                          ? xml_find_child(copy, kLists[which]) : nullptr;
      for (int64_t id : list ? posted_item_ids(body) : std::vector<int64_t>{}) {
        for (xml_item* it = list->first; it;) {
          xml_item* next = it->next;
          int64_t v = 0;
          if (!it->is_element() && alert_whole_number(it->text, v) && v == id) xml_remove_value(list, it);
          it = next;
        }
      }
      changed = true;
    }
  } else {
    bool commit_now = false;
    if (column_command(query, body, tree, copy, subid, changed, commit_now) && commit_now) {
      xml_obj* cols = xml_find_child(copy, "cols");
      const std::string added = cols && cols->last && cols->last->is_element()
                                    ? xml_get_text(cols->last->child, "subid", "") : "";
      commit(session, tree, copy, subid, changed);
      if (!added.empty()) subid = added;
      return rtemplate_step_item;
    }
  }

  if (!save && !apply) return rtemplate_step_item;
  commit(session, tree, copy, subid, changed);
  if (apply) {
    const std::string* next = cgi_field_find("moveto", query);
    if (!next || next->empty()) next = cgi_field_find("moveto", body);
    if (next && signed_digits(*next)) subid = *next;
    return rtemplate_step_item;
  }
  if (own_kind == "col") {
    const char* k = nullptr;
    xml_obj* cell = cell_of_column(rpt_template_find_item(tree, std::atoll(subid.c_str()), k));
    if (cell && has_subid(cell)) {
      subid = xml_get_text(cell, "subid", "");
      return rtemplate_step_item;
    }
  }
  subid.clear();
  return rtemplate_step_main;
}
