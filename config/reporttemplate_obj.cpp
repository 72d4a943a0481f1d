/*
 * Keeps a report template's XML tree consistent and answers who may see the template and which
 * records it reports on. Attaching a tree is the gate: it refuses an unknown system kind, converts
 * timespans that lack the newer sections, makes subids distinct and caches whether everyone may
 * see the template. Removing an object passes the same gate: its id is taken out of a clone, the
 * clone is attached and the result is written to disk. The free functions work on bare trees and
 * share one subid numbering across datasources, timespans and cells, nested columns included.
 */
#include "config/reporttemplate_obj.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "config/collection.h"
#include "config/group_obj.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "config/user_obj.h"

namespace T = config_typeid;

namespace {

constexpr const char* kItemLists[] = {"datasources", "timespans", "cells"};
constexpr const char* kSourceLists[] = {"members", "depends", "monitors"};
constexpr const char* kUnits[] = {"months", "days", "hours", "minutes", "seconds"};

bool same(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }

// Devices and groups share the chart handles, while the system kind has the single handle
// "status". A missing systype or handle matches nothing, because same() is false for null.
bool valid_system_kind(const char* systype, const char* handle) {
  static constexpr const char* kChartHandles[] = {
      "cpu-utilization",   "disk-utilization", "if-utilization",       "memory-utilization",
      "ping-availability", "ping-rtt",         "monitor-availability", "monitor-downtime"};
  if (same(systype, "device") || same(systype, "group")) {
    for (const char* h : kChartHandles)
      if (same(handle, h)) return true;
    return false;
  }
  return same(systype, "system") && same(handle, "status");
}

// A sub-id text read as an unsigned 32-bit number (an optional "-" and digits; wraps as C does).
bool subid_number(const char* text, uint32_t& out) {
  if (!text) return false;
  const char* p = *text == '-' ? text + 1 : text;
  if (!*p) return false;
  uint32_t v = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  // Negation is modulo 2^32: "-1" gives 4294967295, and "-2147483648" gives 2147483648, which
  // undoes the signed text rpt_template_collect writes for numbers above 2147483647.
  out = *text == '-' ? 0u - v : v;
  return true;
}

// Calls fn(item) for each child element of `list` and, `depth` levels down, of their "cols".
template <typename Fn>
void for_each_item(xml_obj* list, int depth, Fn&& fn) {
  if (!list) return;
  // An item is visited before its columns, and it->next is read after fn returns, so fn may change
  // the item's values but must not free or unlink the item itself.
  for (xml_item* it = list->first; it; it = it->next) {
    if (!it->is_element()) continue;
    fn(it->child);
    if (depth > 0)
      for (unsigned n = 0; xml_obj* cols = xml_find_child(it->child, "cols", n); ++n) for_each_item(cols, depth - 1, fn);
  }
}

// The depth of "cols" below the items of each top-level list.
int cols_depth(const char* list) { return std::strcmp(list, "cells") == 0 ? 2 : 0; }

// `any` tells a tree without a readable subid from one whose largest subid is 0; both return 0.
uint32_t largest_subid(const xml_obj* tree, const xml_obj* extra, bool& any) {
  uint32_t largest = 0;
  any = false;
  for (const char* name : kItemLists)
    if (rpt_template_renumber_node(tree ? xml_find_child(tree, name) : nullptr, cols_depth(name), largest)) any = true;
  uint32_t v = 0;
  if (extra && subid_number(xml_get_text(extra, "subid", nullptr), v)) {
    if (!any || v > largest) largest = v;
    any = true;
  }
  return largest;
}

// Adds to the set without clearing it, so the ids of several data sources can be gathered in one
// set. Child elements, empty texts and texts that are not decimal ids are passed over.
void add_id_set(std::unordered_set<int64_t>& set, const xml_obj* list) {
  if (!list) return;
  for (const xml_item* it = list->first; it; it = it->next) {
    int64_t id = 0;
    if (!it->is_element() && config_is_decimal_id_text(it->text) && *it->text && config_read_decimal_id(it->text, id))
      set.insert(id);
  }
}

// Null for a missing record as well as for a container that is not a group, so one test covers
// both.
kx6_group_obj* as_group(config_obj* r) { return dynamic_cast<kx6_group_obj*>(r); }

}  // namespace

// ---- The editor helpers ----

bool rpt_template_normalise_timespan(xml_obj* timespan) {
  if (!timespan) return false;
  for (const char* part : {"direction", "move", "include"}) {
    xml_obj* node = xml_find_child(timespan, part);
    // An existing section is emptied rather than replaced, so it keeps its place among the
    // children; its previous units are lost.
    if (node) xml_clear(node);
    else node = xml_add_new_child(timespan, part);
    const bool direction = std::strcmp(part, "direction") == 0;
    for (const char* unit : kUnits) xml_add_value(node, unit, direction ? "backward" : "0");
  }
  return true;
}

// Rewrites the range values as the three sections, with one unit set and the others left at 0. For
// granularity "week", rangestart 2, rangelength 1 and forward false, the "days" unit gets
// direction backward, move 14 and include 7. The range values can still be read after the sections
// are reset, because they sit directly under the timespan.
bool rpt_template_convert_legacy_timespan(xml_obj* timespan) {
  if (!rpt_template_normalise_timespan(timespan)) return false;
  // Held in 64 bits so that the multiplication by 7 for weeks cannot overflow: 2147483647 weeks is
  // 15032385529 days.
  int64_t start = xml_get_int(timespan, "rangestart", 0, std::numeric_limits<int32_t>::max(), 0);
  uint64_t length = xml_get_uint(timespan, "rangelength", 1, std::numeric_limits<uint32_t>::max(), 1);
  const bool forward = xml_get_bool(timespan, "forward", true);
  const char* granularity = xml_get_text(timespan, "granularity", "day");
  // Stays "days" for "day", for "week" (which is scaled below) and for a word not recognised here;
  // the comparison is case-sensitive.
  const char* unit = "days";
  if (std::strcmp(granularity, "second") == 0) unit = "seconds";
  else if (std::strcmp(granularity, "minute") == 0) unit = "minutes";
  else if (std::strcmp(granularity, "hour") == 0) unit = "hours";
  else if (std::strcmp(granularity, "month") == 0) unit = "months";
  else if (std::strcmp(granularity, "week") == 0) {
    start *= 7;
    length *= 7;
  }
  xml_set_value(xml_find_child(timespan, "direction"), unit, forward ? "forward" : "backward");
  xml_set_value(xml_find_child(timespan, "move"), unit, std::to_string(start).c_str());
  xml_set_value(xml_find_child(timespan, "include"), unit, std::to_string(length).c_str());
  return true;
}

// Raises `largest` but never lowers or resets it, so a caller can pass the same variable through
// several lists. False means no item had a readable subid.
bool rpt_template_renumber_node(const xml_obj* list, int depth, uint32_t& largest) {
  bool any = false;
  for_each_item(const_cast<xml_obj*>(list), depth, [&](xml_obj* item) {
    uint32_t v = 0;
    if (!subid_number(xml_get_text(item, "subid", nullptr), v)) return;
    largest = std::max(largest, v);
    any = true;
  });
  return any;
}

// Changes nothing in the tree; it proposes a number above those in use. Subids 3 and 7 give 9, and
// a tree without any gives 1.
uint32_t rpt_template_renumber(const xml_obj* tree, const xml_obj* extra) {
  bool any = false;
  const uint32_t largest = largest_subid(tree, extra, any);
  return any ? largest + 2 : 1;
}

// Gives a subid to items that lack one or repeat an earlier one; the first holder in visiting
// order keeps its number. Subids 4, 4 and none become 4, 5 and 6. `extra` is visited last, so on a
// clash with the tree it is the one renumbered.
void rpt_template_collect(xml_obj* tree, bool drop_dirty, xml_obj* extra) {
  bool any = false;
  const uint32_t largest = largest_subid(tree, extra, any);
  uint32_t next = any ? largest + 1 : 0;
  std::unordered_set<std::string> taken;
  auto visit = [&](xml_obj* item) {
    if (drop_dirty) xml_remove_values_at_path(item, "dirty");
    xml_value* subid = xml_find_value(item, "subid");
    // The comparison is by text, so "7" and "07" count as different, and a unique subid that is
    // not a number is kept.
    if (subid && taken.insert(subid->text).second) return;
    if (subid) xml_remove_value(item, subid);
    while (taken.count(std::to_string(static_cast<int32_t>(next)))) ++next;
    // Numbers are written as signed 32-bit text, the same form the `taken` lookup uses.
    const std::string text = std::to_string(static_cast<int32_t>(next));
    taken.insert(text);
    ++next;
    xml_move_value_first(item, xml_add_value(item, "subid", text.c_str()));
  };
  if (tree)
    for (const char* name : kItemLists) for_each_item(xml_find_child(tree, name), cols_depth(name), visit);
  if (extra) visit(extra);
}

// Looks through whole lists in a fixed order, timespans, datasources, cells, then columns, and the
// first match decides `kind`. The subid must be written exactly as the decimal text of the number,
// so "07" is not found by 7.
xml_obj* rpt_template_find_item(const xml_obj* tree, int64_t subid, const char*& kind) {
  kind = nullptr;
  if (!tree) return nullptr;
  const std::string want = std::to_string(subid);
  xml_obj* found = nullptr;
  auto match = [&](xml_obj* item) {
    const char* s = found ? nullptr : xml_get_text(item, "subid", nullptr);
    if (s && want == s) found = item;
  };
  static constexpr struct {
    const char* list;
    const char* kind;
  } kOrder[] = {{"timespans", "ts"}, {"datasources", "ds"}, {"cells", "cell"}};
  for (const auto& o : kOrder) {
    for_each_item(xml_find_child(tree, o.list), 0, match);
    if (found) {
      kind = o.kind;
      return found;
    }
  }
  // Columns are searched after the top-level cells so that they can be reported as "col"; depth 1
  // also reaches the columns nested within a column.
  if (xml_obj* cells = xml_find_child(tree, "cells"))
    for (xml_item* it = cells->first; it && !found; it = it->next)
      if (it->is_element())
        for (unsigned n = 0; xml_obj* cols = xml_find_child(it->child, "cols", n); ++n) for_each_item(cols, 1, match);
  if (found) kind = "col";
  return found;
}

void rpt_template_merge_table(std::unordered_set<int64_t>& ids, xml_obj* list) {
  ids.clear();
  if (!list) return;
  for (xml_item* it = list->first; it;) {
    xml_item* next = it->next;
    if (!it->is_element()) {
      int64_t id = 0;
      // The lone "-" is ruled out separately, since it has no digits to form an id.
      const bool number = *it->text && config_is_decimal_id_text(it->text) && std::strcmp(it->text, "-") != 0 &&
                          config_read_decimal_id(it->text, id);
      // Also drops repeats: 5, x, 5, 8 leaves 5 and 8 in the list and in `ids`. The following item
      // was fetched beforehand because this one is gone afterwards.
      if (!number || !ids.insert(id).second) xml_remove_value(list, it);
    }
    it = next;
  }
}

// Answers false, with `emptied` false, when the record is null or not a report template.
bool rpt_template_remove_object_hook(config_obj* rtemplate, int64_t id, bool& emptied) {
  emptied = false;
  auto* t = dynamic_cast<kx8_reporttemplate_obj*>(rtemplate);
  return t && t->remove_object(id, emptied);
}

// ---- The record ----

kx8_reporttemplate_obj::kx8_reporttemplate_obj(int64_t id, uint32_t type_id)
    : config_obj(id, type_id), system_(type_id == T::default_report) {}

kx8_reporttemplate_obj::~kx8_reporttemplate_obj() = default;

// With `adopt` the tree is freed when the system kind is refused, so the caller must not touch it
// after that false.
bool kx8_reporttemplate_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!tree) return false;
  if (system_ && !valid_system_kind(xml_get_text(tree, "systype", nullptr), xml_get_text(tree, "syshandle", nullptr))) {
    if (adopt) xml_free(tree);
    return false;
  }
  if (!config_obj::attach_tree(tree, adopt)) return false;
  // From here on the work is on the tree the record now holds, not on the argument.
  xml_obj* t = this->tree();
  if (!system_) {
    // A template that is not a system one must not carry the names that mark a system kind.
    for (xml_item* it = t->first; it;) {
      xml_item* next = it->next;
      if (!it->is_element() && (std::strcmp(it->name, "systype") == 0 || std::strcmp(it->name, "syshandle") == 0))
        xml_remove_value(t, it);
      it = next;
    }
  }
  if (xml_obj* spans = xml_find_child(t, "timespans")) {
    for (xml_item* it = spans->first; it; it = it->next) {
      if (!it->is_element()) continue;
      xml_obj* span = it->child;
      // One missing section is enough to convert, and the conversion resets all three.
      if (!(xml_find_child(span, "move") && xml_find_child(span, "direction") && xml_find_child(span, "include")))
        rpt_template_convert_legacy_timespan(span);
    }
  }
  // Runs after the conversion and makes subids distinct, which the lookup by subid and the
  // datasource references of cells depend on.
  rpt_template_collect(t, true, nullptr);
  const char* mode = xml_get_text(t, "acmode", nullptr);
  // Cached for visible_to, so a change to "acmode" takes effect through attach_tree. A missing
  // mode means everyone.
  everyone_ = !mode || strcasecmp(mode, "everyone") == 0;
  return true;
}

xml_ptr kx8_reporttemplate_obj::copy_for_save() const { return xml_ptr(tree() ? xml_clone(tree()) : nullptr); }

bool kx8_reporttemplate_obj::in_category(const char* name) const {
  if (!name) return false;
  if (strcasecmp(name, "my") == 0) return !system_;
  if (!system_) return false;
  return strcasecmp(name, tree() ? xml_get_text(tree(), "systype", "") : "") == 0;
}

// A template open to everyone is visible even to an unknown user id. Otherwise the user needs the
// list right on "users" or on "recent", and must also be named in "acl". `flag` waives the "acl"
// check, but just for holders of the "users" right.
bool kx8_reporttemplate_obj::visible_to(int64_t user_id, bool flag) const {
  if (everyone_) return true;
  config_ref found = cfg_users().find(user_id);
  auto* user = dynamic_cast<kx6_user_obj*>(found.get());
  if (!user) return false;
  if (user->has_access("users", USER_RIGHT_LIST)) {
    if (flag) return true;
  } else if (!user->has_access("recent", USER_RIGHT_LIST)) {
    return false;
  }
  const xml_obj* acl = tree() ? xml_find_child(tree(), "acl") : nullptr;
  if (!acl) return false;
  const std::string want = std::to_string(user_id);
  for (const xml_item* it = acl->first; it; it = it->next)
    if (!it->is_element() && want == it->text) return true;
  return false;
}

bool kx8_reporttemplate_obj::covers(config_obj* record, int, bool) { return covers_record(record); }

// A monitor is covered when it is listed itself or reached through a listed container. Another
// record has to be listed directly under "depends" or "members".
bool kx8_reporttemplate_obj::covers_record(const config_obj* record) const {
  if (!record || !tree()) return false;
  std::unordered_set<int64_t> members, depends, monitors;
  if (const xml_obj* sources = xml_find_child(tree(), "datasources")) {
    for (const xml_item* it = sources->first; it; it = it->next) {
      if (!it->is_element()) continue;
      add_id_set(members, xml_find_child(it->child, "members"));
      add_id_set(depends, xml_find_child(it->child, "depends"));
      add_id_set(monitors, xml_find_child(it->child, "monitors"));
    }
  }
  const int64_t id = record->id();
  if (!config_is_monitor_type(record->type_id())) return depends.count(id) || members.count(id);
  if (monitors.count(id)) return true;
  for (int64_t c : depends) {
    config_ref container = cfg_containers().find(c);
    kx6_group_obj* g = as_group(container.get());
    if (g && g->find_member(id)) return true;
  }
  for (int64_t c : members) {
    config_ref container = cfg_containers().find(c);
    if (!container) continue;
    // The root group covers any monitor, so no membership is looked up.
    if (container->type_id() == T::root_group) return true;
    kx6_group_obj* g = as_group(container.get());
    if (g && g->find_child(id)) return true;
  }
  return false;
}

// `emptied` reports that no data source is left, whether or not this call removed one, and it is
// set before the attach and the save. True is returned once the file has been written, even if the
// id was not found in the template.
bool kx8_reporttemplate_obj::remove_object(int64_t id, bool& emptied) {
  emptied = false;
  if (!tree()) return false;
  // Edits go to a clone, so the record's own tree stays whole until attach_tree takes the result.
  xml_ptr copy(xml_clone(tree()));
  const std::string want = std::to_string(id);
  std::unordered_set<std::string> dropped;
  if (xml_obj* sources = xml_find_child(copy.get(), "datasources")) {
    for (xml_item* it = sources->first; it;) {
      xml_item* next = it->next;
      if (it->is_element()) {
        xml_obj* source = it->child;
        // Counted over all three kinds of list in the source. With members {5} and monitors {9},
        // removing 5 gives 1 of 2 and the source stays; removing 9 next gives 1 of 1 and the
        // source goes.
        unsigned before = 0, removed = 0;
        for (const char* name : kSourceLists) {
          for (unsigned n = 0; xml_obj* list = xml_find_child(source, name, n);) {
            for (xml_item* v = list->first; v;) {
              xml_item* vn = v->next;
              if (!v->is_element()) {
                ++before;
                if (want == v->text) {
                  xml_remove_value(list, v);
                  ++removed;
                }
              }
              v = vn;
            }
            // After an emptied list is freed, the next list of that name moves to index n, so n
            // advances just for a list that stays.
            if (list->count == 0) xml_free(list);
            else ++n;
          }
        }
        // A source that had no entries to begin with is kept, because nothing was removed from it.
        if (removed != 0 && removed == before) {
          if (const char* subid = xml_get_text(source, "subid", nullptr)) dropped.insert(subid);
          xml_free(source);
        }
      }
      it = next;
    }
    emptied = xml_count_elements(sources) == 0;
  } else {
    emptied = true;
  }
  if (xml_obj* cells = xml_find_child(copy.get(), "cells")) {
    for (xml_item* it = cells->first; it;) {
      xml_item* next = it->next;
      // Cells that show a dropped source go with it, matched by the subid text noted above.
      const char* source = it->is_element() ? xml_get_text(it->child, "datasource", nullptr) : nullptr;
      if (source && dropped.count(source)) xml_free(it->child);
      it = next;
    }
  }
  // Ownership passes to attach_tree, and `copy` is empty from here on.
  if (!attach_tree(copy.release(), true)) return false;
  xml_ptr image = copy_for_save();
  // The new tree is already in use at this point; a failed write is logged and answered with
  // false.
  if (image && config_write_object_file(std::move(image), id_)) return true;
  std::printf("[%u] failed to save report template %lld\n", static_cast<unsigned>(std::time(nullptr)),
              static_cast<long long>(id_));
  return false;
}

// Keys without the ".rt." prefix give null with `handled` true. An unknown key behind the prefix
// gives its remainder with `handled` false.
const char* kx8_reporttemplate_obj::class_property(const char* key, bool, std::string& scratch, bool& handled) const {
  handled = true;
  const char* rest = key ? strip_prefix(key, ".rt.") : nullptr;
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id_);
  if (const char* user = strip_prefix(rest, "inacl.")) {
    int64_t uid = 0;
    // The flag is false, so a holder of the "users" right still has to be in "acl" unless the
    // template is open to everyone.
    return config_read_decimal_id(user, uid) && visible_to(uid, false) ? "true" : "false";
  }
  const bool mon = strncasecmp(rest, "within.mon.", 11) == 0;
  if (mon || strncasecmp(rest, "within.grp.", 11) == 0) {
    int64_t rid = 0;
    // Both prefixes are 11 characters long: ".rt.within.mon.42" leaves "within.mon.42" and then
    // "42". An id that matches no record ends as "false", since covers_record refuses null.
    if (!config_read_decimal_id(rest + 11, rid)) return "false";
    config_ref found = mon ? config_ref(cfg_monitors().find(rid)) : cfg_containers().find(rid);
    return covers_record(found.get()) ? "true" : "false";
  }
  (void)scratch;
  handled = false;
  return rest;
}
