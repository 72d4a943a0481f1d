/*
 * Routes one page action to a filter page, a list of distinct tag names or a bulk rename, chosen
 * by flags in the query. The list collects names into a set while the read lock is held and builds
 * its JSON after letting it go. The rename holds the write lock across its whole loop and, for
 * each monitor, changes a copy, attaches it and writes the file, with a clone of the former tree
 * at hand for a failed write. Both data paths check rights of their own on top of the page's
 * check.
 */
#include "web/pages/tags/mass_tags.h"

#include <strings.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "base/json_escape.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/record_file.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/massedit/massedit_pages.h"
#include "web/pages/tags/tag_fields.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* mass_tags_templates_names[] = {"v8.html.header", "v8.html.footer", "v8_mass.list.tags",
                                                     "v8_mass.list.confirm"};
}  // namespace
const tpl_name_table mass_tags_templates{mass_tags_templates_names};

namespace {

// The "name" of every "tag" of the record's "tags" into `names`; tags without a name are skipped.
void tag_names_collect(config_obj* record, std::set<std::string>& names) {
  // The subtree is copied into an owner of this function's, so the names read below stay valid
  // until it returns; the set keeps its own strings.
  xml_ptr tags;
  if (!record->copy_subtree("tags", tags) || !tags) return;
  for (const xml_item* it = tags->first; it; it = it->next)
    if (it->is_element() && std::string(it->name) == "tag")
      if (const char* name = xml_value_text(it->child, "name")) names.insert(name);
}

// The last "name" field of the query and then the form; null when neither has one.
const std::string* last_field(const char* name, const cgi_fields& query, const cgi_fields& body) {
  // Each match overwrites the one before, so the form beats the query and a repeated field counts
  // by its last value. The result points into the caller's fields and lives only as long as they
  // do.
  const std::string* found = nullptr;
  for (const cgi_fields* fields : {&query, &body})
    for (const auto& [key, value] : *fields)
      if (key == name) found = &value;
  return found;
}

// Renames every tag named `from` in the "tags" of `tree`; true when one was renamed.
bool rename_tags(xml_obj* tree, const std::string& from, const std::string& to) {
  // A null tree or a record without "tags" gives tag_at a null element, which ends the loop at
  // once. Renaming changes only the tag's "name" value, not its place, so counting by position
  // stays right. Tags are not merged: renaming a to b in a, b, a leaves b, b, b.
  xml_obj* tags = tree ? xml_find_child(tree, "tags") : nullptr;
  bool renamed = false;
  for (size_t n = 0; xml_obj* tag = tag_at(tags, n); ++n)
    if (const char* name = xml_value_text(tag, "name"); name && from == name) {
      xml_set_value(tag, "name", to.c_str());
      renamed = true;
    }
  return renamed;
}

}  // namespace

void tag_names_reply(MemQ& out, const std::vector<std::string>& names, uint64_t utc) {
  out.append("{\"AJAXHeader\":{\"Type\":\"text/json\",\"Version\":\"1.0\",\"UTC\":" + std::to_string(utc) +
             "},\"Disp\":{\"Columns\":[]},\"rs\":[");
  // The comma goes in front of every entry but the first, so no names give "rs":[] and the names a
  // and b give two entries with one comma between them.
  bool first = true;
  for (const std::string& name : names) {
    out.append(first ? "{\"r\":{\"id\":null}, \"v\":\"" : ",{\"r\":{\"id\":null}, \"v\":\"");
    json_escape_string(out, name.c_str(), ptrdiff_t(name.size()));
    out.append("\"}");
    first = false;
  }
  out.append("]}");
}

bool tag_names_json(wsTcp& c, const xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_user_obj* user) {
  if (!user || !(user->has_access("stats", 8) || user->has_access("monitors", 34)))
    return access_refuse(c, request, keep_alive, access_refusal_any(user, "masstags", {{"stats", 8}, {"monitors", 34}}),
                         access_reply::head);
  // Only the form is looked at for this flag; "grouptags" in the query has no effect.
  const bool groups = cgi_field_bool("grouptags", body, false);
  (void)query;
  // Declared outside the locked block because the reply is built from it after the lock is
  // released. The set also removes duplicates and sorts, so a name used on ten monitors is listed
  // once.
  std::set<std::string> names;
  {
    config_lock_guard guard("tag names");
    guard.lock_read();
    const config_obj_array records = groups ? cfg_containers().get_all() : cfg_monitors().get_all();
    for (config_obj* record : records)
      if (record) tag_names_collect(record, names);
    guard.unlock();
  }
  MemQ out(4080);
  tag_names_reply(out, std::vector<std::string>(names.begin(), names.end()), uint64_t(std::time(nullptr)));
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

bool monitor_tags_update(wsTcp& c, const xml_obj* request, bool keep_alive, const cgi_fields& query,
                         const cgi_fields& body, kx6_user_obj* user) {
  if (!user || !(user->has_access("stats", 8) || user->has_access("monitors", 35)))
    return access_refuse(c, request, keep_alive, access_refusal_any(user, "masstags", {{"stats", 8}, {"monitors", 35}}),
                         access_reply::head);
  // A rename reaches every monitor: one who may not list them is refused, not told it was done.
  if (!user->can("monitors", "list"))
    return access_refuse(c, request, keep_alive, access_refusal_of(user, "monitors", "masstags", USER_RIGHT_LIST),
                         access_reply::head);
  const std::string* from = last_field("tag", query, body);
  const std::string* to_field = last_field("renameto", query, body);
  const std::string to = to_field ? *to_field : "";
  bool failed = false;
  // Without a "tag" field, or when both names are equal, neither the lock nor any file is touched
  // and the reply is still 200. Without "renameto" the comparison is with the empty name.
  if (from && *from != to) {
    config_lock_guard guard("tag rename");
    guard.lock_write();
    for (config_obj* monitor : cfg_monitors().get_all()) {
      if (!monitor || !monitor->tree()) continue;
      // The rename is tried on a copy, so a monitor without the tag is left with its tree
      // unattached and its file unwritten.
      xml_ptr tree = monitor->copy_for_save();
      if (!tree || !rename_tags(tree.get(), *from, to)) continue;
      // Cloned before the attach below replaces the tree, since a failed write needs the former
      // one to go back to.
      xml_ptr previous(xml_clone(monitor->tree()));
      if (!monitor->attach_tree(tree.release(), true)) {
        failed = true;
        continue;
      }
      // The file is written from a fresh copy taken after the attach, so it follows what the
      // record now holds. A failure does not stop the loop: if one of three writes fails, the
      // other two monitors keep the new name and the reply is 500.
      if (!config_write_object_file(monitor->copy_for_save(), monitor->id())) {
        failed = true;
        monitor->attach_tree(previous.release(), true);
      }
    }
    guard.unlock();
  }
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", "text/html");
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  http_add_field(fields.get(), "Expires", "-1");
  return failed ? http_write_reply_head(c, 500, "Err", keep_alive, fields.get(), 0)
                : http_write_reply_head(c, 200, "ok", keep_alive, fields.get(), 0);
}

bool cgi_monitors_masstags(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  // This check comes before the data requests too, so a rename needs this right as well as those
  // monitor_tags_update asks for.
  if (!user || !user->has_access("monitors", 3))
    return access_refuse(c, request, keep_alive, access_refusal_of(user, "monitors", "masstags", 3));
  // "rename" counts only together with "tags"; alone it leads to the filter page.
  if (cgi_field_bool("tags", query, false)) {
    if (cgi_field_bool("rename", query, false)) return monitor_tags_update(c, request, keep_alive, query, body, user);
    return tag_names_json(c, request, keep_alive, query, body, user);
  }
  static const massedit_page page{"masstags", "object/tags", "Mass Edit Tags List", "mass1", "tags",
                                  "v8_mass.list.tags"};
  return massedit_filter_page(c, request, keep_alive, query, body, session, user, page);
}
