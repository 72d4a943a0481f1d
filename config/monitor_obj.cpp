// The monitor record: loading and validation, the saved image, property keys, matching and the
// address description. The state machine is in monitor_state.cpp, the old-settings upgrades in
// monitor_upgrade.cpp.
#include "config/monitor_obj.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/memq.h"
#include "base/regex.h"
#include "config/collection.h"
#include "config/credential_users.h"
#include "config/type_ids.h"

namespace {

// A text of decimal digits only (empty passes and reads 0); saturates at UINT32_MAX.
bool read_digits(const char* text, uint32_t& out) {
  // `out` is written only on success. "4294967296" is held at UINT32_MAX + 1 and a further digit
  // multiplies that by ten, still far inside 64 bits, before it is clamped again; the answer is
  // 4294967295.
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) v = UINT32_MAX + uint64_t{1};  // stays above the limit, never wraps
  }
  out = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
  return true;
}

// The text belongs to the tree and is valid only as long as the tree is; null means the path has
// no value.
const char* value_text(const xml_obj* tree, const char* path) {
  const xml_value* v = xml_lookup(tree, path);
  return v ? v->text : nullptr;
}

// The pointer answered points into `scratch`, so the next write to `scratch` ends its life.
const char* format_u(std::string& scratch, uint32_t v) { return (scratch = std::to_string(v)).c_str(); }

bool in(uint32_t type, std::initializer_list<uint32_t> list) {
  for (uint32_t t : list)
    if (t == type) return true;
  return false;
}

bool in_range(uint32_t type, uint32_t first, uint32_t last) { return type >= first && type <= last; }

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Depth-first search of a path whose components may be "?" (any name): true when a value reached
// by it exists and matches the program (any value without a program).
bool path_matches(const xml_obj* node, const char* p, const regex_program* program) {
  while (is_sep(*p)) ++p;
  // An empty path, or one of separators only, names nothing and matches nothing.
  if (!*p) return false;
  const char* start = p;
  while (*p && !is_sep(*p)) ++p;
  // The cut leaves room in `comp` for the terminator.
  const size_t n = std::min<size_t>(static_cast<size_t>(p - start), 127);
  char comp[128];
  std::memcpy(comp, start, n);
  comp[n] = '\0';
  const bool any = std::strcmp(comp, "?") == 0;
  const char* rest = p;
  while (is_sep(*rest)) ++rest;
  // Trailing separators are skipped first, so "nv/addr/" ends at "addr" just as "nv/addr" does.
  const bool last = *rest == '\0';
  // Siblings may share a name and "?" fits each of them, so a failed branch does not end the
  // search. With "nv/?/name" each element below "nv" is tried until one holds a matching "name".
  for (const xml_item* it = node->first; it; it = it->next) {
    if (!any && std::strcmp(it->name, comp) != 0) continue;
    if (last) {
      // The last component must reach a value; an element of that name is passed over, since a
      // value of the same name may follow it.
      if (it->is_element()) continue;
      if (!program) return true;
      regex_capture whole;
      if (regex_search(program, it->text, it->text, std::strlen(it->text), &whole, 1)) return true;
    } else if (it->is_element() && path_matches(it->child, rest, program)) {
      return true;
    }
  }
  return false;
}

}  // namespace

kx6_monitor_obj::kx6_monitor_obj(int64_t id, uint32_t type_id, probe_function probe_fn, bool is_listener)
    : config_obj(id, type_id), listener(is_listener), probe(probe_fn) {}

kx6_monitor_obj::~kx6_monitor_obj() = default;

// ---- Loading ----

bool kx6_monitor_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!tree) return false;
  struct field {
    const char* path;
    const char* text;
  };
  field up{"testing/up", nullptr}, warn{"testing/warn", nullptr}, down{"testing/down", nullptr},
      lost{"testing/lost", nullptr}, notify{"notifyfailures", nullptr}, alerts{"maxalerts", nullptr},
      limit{"maxtest", nullptr};
  field* const numbers[] = {&up, &warn, &down, &lost, &notify, &alerts, &limit};
  // A listener polls nothing, so its tree needs none of these numbers; they read as 0 and replace
  // the field defaults. For other monitors a missing one refuses the tree.
  for (field* f : numbers) f->text = listener ? "0" : value_text(tree, f->path);
  const char* id_text = value_text(tree, "id");
  const char* type_text = value_text(tree, "typeid");
  const char* enabled_text = value_text(tree, "enabled");
  const char* stats_text = listener ? "false" : value_text(tree, "stats/enabled");
  // Unlike "enabled", a missing statistics switch is no reason to refuse the tree; it counts as
  // off.
  if (!stats_text) stats_text = "false";

  // The indexes follow the order of `numbers`: 0 to 3 the intervals, 4 notifyfailures, 5
  // maxalerts, 6 maxtest. The assignments below rely on that order, so change both together.
  uint32_t values[7] = {};
  bool ok = id_text && type_text && enabled_text;
  for (size_t i = 0; ok && i < 7; ++i) ok = numbers[i]->text && read_digits(numbers[i]->text, values[i]);
  int64_t tree_id = 0, tree_type = 0;
  // `ok` comes first so that a missing id or type text is never parsed.
  ok = ok && config_read_decimal_id(id_text, tree_id) && config_read_decimal_id(type_text, tree_type) &&
       tree_type < 1000000 && tree_type == static_cast<int64_t>(type_id_) && tree_id == id_;
  // No field of the record has been written up to here, which is what lets a refused reload leave
  // the old settings in force.
  if (!ok) {
    if (adopt) xml_free(tree);
    return false;
  }
  if (!config_obj::attach_tree(tree, adopt)) return false;

  interval_up = values[0];
  interval_warn = values[1];
  interval_down = values[2];
  interval_lost = values[3];
  maxtest = values[6];

  // `enabled_text` and `stats_text` still point into the passed tree. They stay readable because
  // that tree now lives in the record or, when it was copied, with the caller.
  const bool wants = strcasecmp(enabled_text, "true") == 0;
  // An enabled monitor that stays enabled gets no state change, so a reload in the middle of a
  // failure keeps its state and counters.
  if (enabled) {
    enabled = wants;
    if (!wants) change_state(MONITOR_DISABLED);
  } else {
    // The first load comes this way too, as `enabled` starts false. The flag and the intervals are
    // set before change_state, which tells the scheduler's hook about the monitor.
    enabled = wants;
    change_state(wants ? MONITOR_UNINITIALIZED : MONITOR_DISABLED);
  }

  notifyfailures = values[4];
  maxalerts = values[5];
  stats_enabled = strcasecmp(stats_text, "true") == 0;
  // Comes after the base call because the upgrades work on the tree the record now holds.
  upgrade_settings();
  return true;
}

xml_ptr kx6_monitor_obj::copy_for_save() const {
  // A record that never took a tree has nothing to save.
  if (!tree()) return nullptr;
  xml_ptr copy(xml_clone(tree()));
  finish_save_image(copy.get());
  return copy;
}

bool kx6_monitor_obj::finish_save_image(xml_obj* copy) const {
  drop_dirty_values(copy);
  // The field, not the tree, says which container holds the monitor, so the value is overwritten
  // in the copy and the record's own tree stays untouched.
  xml_set_value(copy, "parentid", std::to_string(parentid).c_str());
  return true;
}

// ---- Properties ----

const char* kx6_monitor_obj::parent_property(const char* key, std::string& scratch) const {
  config_ref parent = cfg_containers().find(parentid);
  if (!parent) return nullptr;
  sz_ptr text;
  if (!parent->get_property(key, text) || !text) return nullptr;
  // The text is copied because `text` and the parent reference both end with this function.
  return (scratch = text.get()).c_str();
}

const char* kx6_monitor_obj::class_property(const char* key, bool, std::string& scratch, bool& handled) const {
  handled = true;
  if (!key) return nullptr;
  // Only the prefix is compared, so a longer key that starts this way gets the device name as
  // well.
  if (strncasecmp(key, "devicename", 10) == 0 || strncasecmp(key, ".devicename", 11) == 0) {
    config_ref parent = cfg_containers().find(parentid);
    sz_ptr text;
    if (!parent || !parent->base_get_property("nv/ui/name", text)) return nullptr;
    return (scratch = text.get()).c_str();
  }
  const char* rest = strip_prefix(key, ".mon.");
  // `handled` is still true here, so null stands as the answer and the base lookup is not asked.
  if (!rest) return nullptr;
  const char* text = mon_property(rest, scratch);
  // This compares pointers, not texts: mon_property hands back `rest` itself for a key it does not
  // know. For ".mon.nv/addr" that is "nv/addr", which then goes to the base lookup.
  if (text == rest) handled = false;  // the base lookup resolves it
  return text;
}

// The ".mon." keys; answers `rest` itself for a key the base lookup resolves.
const char* kx6_monitor_obj::mon_property(const char* rest, std::string& scratch) const {
  // The key is passed on whole, with its "device." prefix, for the container to resolve.
  if (strncasecmp(rest, "device.", 7) == 0) return parent_property(rest, scratch);
  if (strncasecmp(rest, "parent.", 7) == 0) {
    std::string key = ".grp";
    // "parent.name" becomes ".grp.name".
    key += rest + 6;  // the dot after "parent" stays
    return parent_property(key.c_str(), scratch);
  }
  // The names are lower case: a first letter that differs settles most comparisons inline.
  const char first = ascii_lower(*rest);
  auto is = [rest, first](const char* name) { return name[0] == first && strcasecmp(rest, name) == 0; };
  if (is("type")) return config_type_name(type_id_);
  if (is("parentid")) return (scratch = std::to_string(parentid)).c_str();
  if (is("failures")) return format_u(scratch, failures);
  if (is("critfailures")) return format_u(scratch, critfailures);
  if (is("alertssent")) return format_u(scratch, alertssent);
  if (is("lastrun")) return format_u(scratch, lastrun);
  if (is("resetat")) return format_u(scratch, resetat);
  if (is("up_utc")) return format_u(scratch, up_utc);
  if (is("fail_utc")) return format_u(scratch, fail_utc);
  if (is("severity")) return (scratch = std::to_string(static_cast<int32_t>(state_order()))).c_str();
  if (is("schedule")) return state_name(state);
  // A suspended monitor is next due when its suspension ends, so that time is shown instead of
  // `nextrun`.
  if (is("nextrun")) return format_u(scratch, state == MONITOR_SUSPENDED ? resetat.load() : nextrun.load());
  if (is("inprogress")) return inprogress ? "true" : "false";
  if (is("avail")) {
    double ratio = 0;
    // False means no time is covered yet, which is not the same as 0 % availability. A ratio of
    // 0.9987 prints as "99.87".
    if (!availability_at(now(), ratio)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.02f", ratio * 100);
    return (scratch = buf).c_str();
  }
  if (is("avail_len")) return format_u(scratch, availability_length_at(now()));
  if (is("duration")) {
    // A set `fail_utc` wins, so the duration is that of the current failure, else of the current
    // passing period. A start later than the clock gives 0 instead of wrapping around.
    const uint32_t since = fail_utc != 0 ? fail_utc.load() : up_utc.load();
    const uint32_t t = now();
    return format_u(scratch, since > t ? 0 : t - since);
  }
  if (is("stats/enabled")) return stats_enabled ? "true" : "false";
  if (is("credsupport")) return needs_credential() ? "true" : "false";
  if (is("addrdesc") || is("addrdesc.2")) {
    MemQ out;
    address_text(out, is("addrdesc.2"));
    return (scratch = out.to_string()).c_str();
  }
  if (is("status")) {
    MemQ out;
    // results() answers a copy made under the record's lock, so a test finishing meanwhile cannot
    // mix two result sets in one text.
    monitor_status_text(out, *this, tree(), results());
    return (scratch = out.to_string()).c_str();
  }
  return rest;
}

unsigned kx6_monitor_obj::credential_uses() const {
  return credential_use_bit(credential_use_monitor_logon) | credential_use_bit(credential_use_monitor_recovery);
}

bool kx6_monitor_obj::property_matches_by_text(const char* key) const { return key && strip_prefix(key, ".mon."); }

bool kx6_monitor_obj::property_matches(const char* key, const regex_program* program) {
  if (!key) return false;
  // Keys such as ".mon.failures" are computed and have no node in the tree, so their text is
  // matched instead of a path being searched.
  if (property_matches_by_text(key)) return config_obj::property_matches(key, program);
  return tree() && path_matches(tree(), key, program);
}

// ---- Credentials and address ----

bool kx6_monitor_obj::needs_credential() const {
  const uint32_t t = type_id_;
  if (in(t, {6, 25, 27, 33, 217}) || in_range(t, 19, 23) || in_range(t, 201, 204) || in_range(t, 207, 215))
    return true;
  if (in_range(t, 35, 41) || t == 200 || t == 206) {
    // For these types the stored tactic decides; with none, or any other than "wmi" or "rpc", no
    // credential is needed.
    const char* tactic = value_text(tree(), "nv/tactic");
    return tactic && (strcasecmp(tactic, "wmi") == 0 || strcasecmp(tactic, "rpc") == 0);
  }
  return false;
}

bool kx6_monitor_obj::describe_address(MemQ& out, bool short_form) {
  address_text(out, short_form);
  return true;
}

void kx6_monitor_obj::address_text(MemQ& out, bool short_form) const {
  // A value under "nv" (what its ".mon.nv/..." key answers); absent: nothing.
  auto put = [&](const char* name) { base_write_property((std::string("nv/") + name).c_str(), out); };
  const uint32_t t = type_id_;
  // The first branch that fits wins, and a type named in none of them ends at "n/a". A new type
  // has to be added to the branch whose values its tree holds.
  if (in_range(t, 0, 5) || in_range(t, 8, 15) || t == 17 || t == 19 || t == 21 || in_range(t, 23, 26) ||
      in_range(t, 28, 33)) {
    put("addr");
    if (!short_form) {
      out.append_str(":");
      put("port");
    }
  } else if (in(t, {6, 7, 20, 22, 27})) {  // the web kinds, http as well: the address a user typed
    if (!short_form) out.append_str(t == 27 ? "https://" : "http://");
    put("addr");
    if (!short_form) {
      out.append_str(":");
      put("port");
      put("url");
    }
  } else if (t == 16) {
    put("addr");
  } else if (t == 18) {
    const xml_obj* list = tree() ? xml_find_path(tree(), "nv/nslist", nullptr, nullptr, false) : nullptr;
    bool first = true;
    // Joins the plain values of the list, so "a" and "b" give "a + b"; the short form is the same.
    // A missing list appends nothing.
    for (const xml_item* it = list ? list->first : nullptr; it; it = it->next) {
      if (it->is_element()) continue;
      if (!first) out.append_str(" + ");
      out.append_str(it->text);
      first = false;
    }
  } else if (in_range(t, 35, 40) || t == 42 || t == 200 || t == 206) {
    sz_ptr tactic;
    const bool has_tactic = base_get_property("nv/tactic", tactic);
    // An snmp tactic is addressed by "addr" and "port", any other by "target", which is also used
    // when no tactic is stored.
    if (has_tactic && wildcard_match_nocase(tactic.get(), "snmp*")) {
      put("addr");
      if (!short_form) {
        out.append_str(":");
        put("port");
        out.append_str(" (");
        put("instance/desc");
        out.append_str(")");
      }
    } else {
      // "local" has a fixed word in place of the target; the instance still follows in the long
      // form, as in "Local (C:)".
      if (has_tactic && strcasecmp(tactic.get(), "local") == 0) out.append_str("Local");
      else put("target");
      if (!short_form) {
        out.append_str(" (");
        put("instance/desc");
        out.append_str(")");
      }
    }
  } else if (t == 201) {
    put("target");
    if (!short_form) {
      out.append_str(" (");
      put("info/logfile");
      out.append_str(")");
    }
  } else if (in(t, {202, 203, 212})) {
    put("file");
  } else if (in(t, {209, 210, 214, 215, 217})) {
    put("target");
  } else if (t == 213) {
    put("dir");
  } else {
    // Type 34, the trap record, ends here.
    out.append_str("n/a");
  }
}
