/*
 * Builds lists of configuration records from registries, sessions and group membership, then
 * combines, filters, sorts and bands them. Additions pass through tpl_object_list::add, which
 * takes a reference for the list, so a record outlives the lookup that found it. While busy_ is
 * set, the methods that add, remove or reorder entries do nothing. sort leaves its key values and
 * flags in the list, and compare, sort_has_ties and group_bands work from them later.
 * tpl_list_store keeps such lists on a stack, and its loaders append to the list that
 * current_list() returns.
 */
#include "config/tpl_list_store.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "base/digest.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/credential_obj.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/report_obj.h"
#include "config/type_ids.h"
#include "config/user_obj.h"

bool tpl_is_container_type(uint32_t t) {
  using namespace config_typeid;
  return t == subnets_group || t == managed_devices || t == system_group || t == subnet || t == orphaned_group ||
         t == device || t == smart_group || t == group || t == root_group;
}

bool tpl_object_list::contains(int64_t id) const { return index_of(id) >= 0; }

// Linear scan that answers the first match. add doesn't look for duplicates, so an id can stand
// here twice, and remove_id then takes out just the first.
long tpl_object_list::index_of(int64_t id) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].ref->id() == id) return static_cast<long>(i);
  return -1;
}

void tpl_object_list::add(config_obj* record) {
  if (!record || busy_) return;
  entries_.push_back({config_ref_add(record), false, {}});
  changed();
}

void tpl_object_list::add_collection(const config_obj_collection& collection) {
  for (const config_obj_collection::entry& e : collection.entries()) add(e.record);
}

void tpl_object_list::add_table(config_obj_table& table) {
  config_obj_array records = config_obj_array_from_table(&table.table());
  for (config_obj* r : records) add(r);
}

// Runs from the last entry to the first: a list of 5, 7, 9 adds 9, 7, 5 behind whatever `ids`
// already holds.
void tpl_object_list::append_ids(std::vector<int64_t>& ids) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) ids.push_back(it->ref->id());
}

void tpl_object_list::add_ids_to_set(std::unordered_set<int64_t>& set) const {
  for (const entry& e : entries_) set.insert(e.ref->id());
}

bool tpl_object_list::remove_id(int64_t id) {
  long i = busy_ ? -1 : index_of(id);
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  changed();
  return true;
}

void tpl_object_list::truncate(size_t n) {
  if (busy_ || entries_.size() <= n) return;
  entries_.resize(n);
  changed();
}

void tpl_object_list::clear() {
  if (busy_) return;
  entries_.clear();
  changed();
}

void tpl_object_list::keep_only(const tpl_object_list& other) {
  if (busy_ || &other == this) return;
  std::erase_if(entries_, [&](const entry& e) { return !other.contains(e.ref->id()); });
  changed();
}

void tpl_object_list::subtract(const tpl_object_list& other) {
  if (busy_) return;
  // Searching the vector that is being erased from would read entries already moved from, so the
  // self case is a plain clear.
  if (&other == this) {
    clear();
    return;
  }
  std::erase_if(entries_, [&](const entry& e) { return other.contains(e.ref->id()); });
  changed();
}

void tpl_object_list::unite(const tpl_object_list& other) {
  if (busy_ || &other == this) return;
  for (const entry& e : other.entries_)
    if (!contains(e.ref->id())) add(e.ref.get());
}

void tpl_object_list::filter(const char* key, const char* value, bool remove_equal) {
  if (busy_ || !key) return;
  if (!value) value = "";
  // A property that can't be read compares as empty text. With remove_equal the matches go,
  // without it only they stay: value "down" then keeps "Down" and drops "up".
  std::erase_if(entries_, [&](const entry& e) {
    sz_ptr text;
    bool eq = strcasecmp(e.ref->get_property(key, text) && text ? text.get() : "", value) == 0;
    return eq == remove_equal;
  });
  changed();
}

namespace {

// "groups" and "filters" name the same registry; load_kind narrows the second to smart groups,
// while "groups" brings these along with the rest. A null kind gives null, which load_kind tests
// before it compares `kind`.
config_obj_collection* registry_of(const char* kind) {
  struct row {
    const char* name;
    config_obj_collection& (*get)();
  };
  static const row rows[] = {
      {"monitors", [] () -> config_obj_collection& { return cfg_monitors(); }},
      {"groups", cfg_containers},
      {"filters", cfg_containers},
      {"profiles", cfg_profiles},
      {"alerts", cfg_alerts},
      {"reports", cfg_reports},
      {"users", cfg_users},
      {"maints", cfg_maints},
      {"rtemplates", cfg_rtemplates},
      {"mtemplates", [] () -> config_obj_collection& { return cfg_mtemplates(); }},
  };
  if (!kind) return nullptr;
  for (const row& r : rows)
    if (strcasecmp(r.name, kind) == 0) return &r.get();
  return nullptr;
}

}  // namespace

void tpl_object_list::load_kind(const char* kind) {
  config_obj_collection* c = registry_of(kind);
  if (!c || busy_) return;
  const bool smart_only = strcasecmp(kind, "filters") == 0;
  for (const config_obj_collection::entry& e : c->entries())
    if (!smart_only || e.type_id == config_typeid::smart_group) add(e.record);
}

void tpl_object_list::add_by_id(const char* kind, int64_t id) {
  config_obj_collection* c = registry_of(kind);
  if (!c || busy_) return;
  config_ref r = c->find(id);
  add(r.get());
}

void tpl_object_list::load_from_session(const char* kind, int64_t session_id, const char* path) {
  static const char* const kinds[] = {"groups", "monitors", "profiles", "alerts", "reports", "users"};
  if (busy_ || !kind || !path ||
      std::none_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return strcasecmp(k, kind) == 0; }))
    return;
  config_ref session = cfg_sessions().find(session_id);
  const xml_obj* tree = session ? session->tree() : nullptr;
  if (!tree) return;
  const xml_obj* base = *path == '/' ? tree : xml_find_child(tree, "object");
  const xml_obj* node = base ? xml_find_path(base, path, nullptr, nullptr, false) : nullptr;
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next) {
    // Ids stand as text items directly under the node; child elements and names that begin with
    // "@" are passed over. An id without a record adds nothing.
    if (it->is_element() || it->name[0] == '@') continue;
    int64_t id = 0;
    if (config_read_id_digits(it->text, id)) add_by_id(kind, id);
  }
}

void tpl_object_list::load_members(const char* kind, int64_t id, const char* set) {
  if (busy_ || !kind || !set) return;
  if (strcasecmp(kind, "profiles") == 0) {
    config_ref r = cfg_profiles().find(id);
    if (auto* p = dynamic_cast<kx6_profile_obj*>(r.get())) {
      if (strcasecmp(set, "col") == 0) add_collection(p->alerts);
      else if (strcasecmp(set, "listing") == 0) add_collection(p->listing);
    }
    return;
  }
  if (strcasecmp(kind, "reports") == 0) {
    config_ref r = cfg_reports().find(id);
    if (auto* p = dynamic_cast<kx6_report_obj*>(r.get())) {
      if (strcasecmp(set, "listing_m") == 0) add_collection(p->monitor_listing);
      else if (strcasecmp(set, "listing_g") == 0) add_collection(p->group_listing);
    }
    return;
  }
  if (strcasecmp(kind, "groups") != 0) return;
  config_ref r = cfg_containers().find(id);
  auto* g = dynamic_cast<kx6_group_obj*>(r.get());
  if (!g) return;
  if (strcasecmp(set, "col") == 0) {
    if (tpl_is_container_type(g->type_id())) {
      config_obj_array all = g->list_child_monitors(true);
      for (size_t i = 0; i < all.size(); ++i) add(all[i]);
    } else {
      add_collection(g->children());
    }
  } else if (strcasecmp(set, "depends") == 0) {
    add_collection(g->dependencies());
  }
}

namespace {

constexpr uint32_t key_present = 1, key_int = 2, key_real = 4, key_desc = 8;

// One key of a sort order: flags and key text; advances the cursor past its ",".
bool parse_sort_key(const char*& p, uint32_t& flags, std::string& key) {
  // With "{-d}.a,name" the flags become 8 + 2 + 1 = 11, the key ".a", and p stops at "name". "d"
  // wins over "f" when both are given.
  flags = 0;
  key.clear();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '{') {
    const char* end = std::strchr(p, '}');
    std::string f(p + 1, end ? std::min<size_t>(static_cast<size_t>(end - p - 1), 255) : std::strlen(p + 1));
    if (f.find('-') != std::string::npos) flags |= key_desc;
    if (f.find('d') != std::string::npos) flags |= key_int;
    else if (f.find('f') != std::string::npos) flags |= key_real;
    p = end ? end + 1 : p + std::strlen(p);
    while (*p == ' ' || *p == '\t') ++p;
  }
  const char* start = p;
  while (*p && *p != ',') ++p;
  key.assign(start, std::min<size_t>(static_cast<size_t>(p - start), 255));
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
  if (*p == ',') ++p;
  // An empty key ends the order, so "a,,b" sorts by a alone. Flags read from braces then stay
  // without key_present, and compare stops there.
  if (key.empty()) return false;
  flags |= key_present;
  return true;
}

// Appends the key's text for one record to `texts` ("" when not found), as get_property answers
// it (base_get_property for a key without a dot); a container's severities are the visit set's
// statuses. write_property answers the same text as get_property for every kind but credentials
// (whose written slots differ from the read ones), into a queue reused from record to record.
void append_key_text(config_obj* r, const std::string& key, group_visit_set* visit, MemQ& buf, std::string& texts) {
  if (visit && tpl_is_container_type(r->type_id()) && strncasecmp(key.c_str(), ".grp.severity", 13) == 0) {
    const char* rest = key.c_str() + 13;
    if (*rest == '\0') {
      texts += std::to_string(kx6_group_obj::group_status(r, visit, false));
      return;
    }
    if (strcasecmp(rest, ".both") == 0) {
      // The severity the record answers itself (the state every view shows), never another.
      texts += std::to_string(kx6_group_obj::status_severity(config_as_group(r)));
      return;
    }
  }
  const bool dotted = std::strchr(key.c_str(), '.') != nullptr;
  if (dotted && r->type_id() == config_typeid::credential) {
    sz_ptr text;
    if (r->get_property(key.c_str(), text) && text) texts += text.get();
    return;
  }
  // The queue is shared between records, so what the last one left has to go before this one
  // writes.
  buf.discard(buf.count());
  if (dotted) r->write_property(key.c_str(), buf);
  else r->base_write_property(key.c_str(), buf);
  const uint32_t n = buf.count();
  if (n == 0) return;
  // Texts of earlier keys may already lie in `texts`; measuring from `at` keeps their NULs from
  // ending this one.
  const size_t at = texts.size();
  texts.resize(at + n);
  buf.peek(texts.data() + at, n, 0);
  // A text ends at its first NUL, as the copy get_property makes does.
  texts.resize(at + std::strlen(texts.c_str() + at));
}

// Folds the first `fields` words into one CRC, so that rows compare without cutting strings.
// Blanks before a word are skipped and one separator after it is stepped over: with 1 field,
// "web/cpu" and "web/disk" both hash "web".
uint32_t band_hash(const char* text, int fields) {
  uint32_t reg = 0xFFFFFFFF;
  const char* p = text;
  for (int f = 0; f < fields && *p; ++f) {
    while (*p == ' ' || *p == '\t') ++p;
    while (*p && !std::strchr(" :,|/", *p)) reg = crc32_step(reg, static_cast<uint8_t>(*p++));
    if (*p) ++p;
  }
  return reg;
}

}  // namespace

// Reads the keys once per entry before comparing, since a property read inside the comparison
// would be repeated many times. At most three keys count; a spec without a usable key leaves the
// order and earlier key data untouched.
void tpl_object_list::sort(const char* spec, group_visit_set* visit, const kx6_user_obj* reader) {
  if (busy_ || !spec) return;
  uint32_t flags[3] = {};
  std::string keys[3];
  const char* p = spec;
  int n = 0;
  while (n < 3 && parse_sort_key(p, flags[n], keys[n])) ++n;
  if (n == 0) return;
  key_texts_.clear();
  MemQ buf(256);
  std::string number;
  for (entry& e : entries_) {
    for (int k = 0; k < n; ++k) {
      if (flags[k] & (key_int | key_real)) {
        number.clear();
        append_key_text(e.ref.get(), keys[k], visit, buf, number);
        // The leading part of the text counts: "7.9" becomes 7 as an integer and 7.9 as a real,
        // and "abc" becomes 0.
        e.keys[k].number = flags[k] & key_int ? static_cast<int32_t>(std::strtol(number.c_str(), nullptr, 10))
                                              : std::strtod(number.c_str(), nullptr);
      } else {
        // Kept as an offset because key_texts_ may move when it grows. The NUL pushed below ends
        // the text for strcasecmp.
        e.keys[k].text = static_cast<uint32_t>(key_texts_.size());
        std::string withheld;
        if (reader && kx6_user_obj::setting_withheld(e.ref.get(), keys[k].c_str(), reader, withheld))
          key_texts_ += withheld;
        else
          append_key_text(e.ref.get(), keys[k], visit, buf, key_texts_);
        key_texts_.push_back('\0');
      }
    }
  }
  // Four bits per key, the first key lowest: "{-d}a,b" packs 11 and 1 into 11 + 16 = 27, and
  // compare shifts them out again.
  key_flags_ = flags[0] | flags[1] << 4 | flags[2] << 8;
  // std::sort keeps no order among equals, so a sort for a reader breaks ties by id to make the
  // order repeatable.
  ties_by_id_ = reader != nullptr;
  // Positions are sorted and the entries moved once: the same comparisons on the same arrangement
  // give the same order as sorting the entries themselves.
  std::vector<uint32_t> order(entries_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return compare(entries_[a], entries_[b]) < 0; });
  std::vector<entry> sorted;
  sorted.reserve(entries_.size());
  for (uint32_t i : order) sorted.push_back(std::move(entries_[i]));
  entries_.swap(sorted);
}

// The first key that differs decides. key_desc turns round the result of its own key only; the
// final comparison by id ascends regardless.
int tpl_object_list::compare(const entry& a, const entry& b) const {
  for (int k = 0; k < 3; ++k) {
    const uint32_t flags = key_flags_ >> (4 * k) & 0xF;
    if (!(flags & key_present)) break;
    int c;
    if (flags & (key_int | key_real))
      c = a.keys[k].number < b.keys[k].number ? -1 : a.keys[k].number > b.keys[k].number ? 1 : 0;
    else
      c = strcasecmp(key_text(a.keys[k]), key_text(b.keys[k]));
    if (flags & key_desc) c = -c;
    if (c) return c;
  }
  if (ties_by_id_) return a.ref->id() < b.ref->id() ? -1 : a.ref->id() > b.ref->id() ? 1 : 0;
  return 0;
}

// Looks at neighbours only, which is enough while the entries still stand in sorted order. Without
// a sort the order counts as tied.
bool tpl_object_list::sort_has_ties() const {
  if (!(key_flags_ & key_present)) return true;
  for (size_t i = 1; i < entries_.size(); ++i)
    if (compare(entries_[i - 1], entries_[i]) == 0) return true;
  return false;
}

// Sets the band flag from the row at `position`, counted from 1, to the end of the list. The first
// row gets false and isn't compared with the one before it. By key, the flag flips where the first
// sort key changes: 3, 3, 5, 3 gives false, false, true, false. Without a sort key, or with
// `fields` at 0, it flips on each row.
void tpl_object_list::group_bands(int fields) {
  const bool by_key = fields > 0 && (key_flags_ & key_present);
  const bool numeric = key_flags_ & (key_int | key_real);
  bool band = false;
  for (size_t i = position >= 1 ? position - 1 : 0, first = i; i < entries_.size(); ++i) {
    if (i != first) {
      if (!by_key) band = !band;
      else if (numeric ? entries_[i].keys[0].number != entries_[i - 1].keys[0].number
                       : band_hash(key_text(entries_[i].keys[0]), fields) != band_hash(key_text(entries_[i - 1].keys[0]), fields))
        band = !band;
    }
    entries_[i].band = band;
  }
}

uint32_t tpl_object_list::page_count() const {
  // 64-bit arithmetic keeps the rounding up from wrapping. With the default of 6000, 6001 entries
  // make (6001 + 5999) / 6000 = 2 pages; an empty list has 0.
  const uint64_t size = page_size < 1 ? 6000 : page_size;
  return static_cast<uint32_t>((entries_.size() + size - 1) / size);
}

// Starts with one list so that there is something to fill from the beginning; pop_list keeps up
// the same rule.
tpl_list_store::tpl_list_store() { push_list(); }

tpl_list_store::~tpl_list_store() {
  while (!lists_.empty()) lists_.pop_back();
}

// Each list is allocated on its own, so the pointer stays valid as the stack grows, until that
// list is popped.
tpl_object_list* tpl_list_store::push_list() {
  lists_.push_back(std::make_unique<tpl_object_list>());
  return lists_.back().get();
}

// Compares addresses without following them, so it can be asked about a list that may already be
// gone.
bool tpl_list_store::holds(const tpl_object_list* list) const {
  for (const auto& l : lists_)
    if (l.get() == list) return true;
  return false;
}

// A busy list stays where it is. Popping the last one puts a new empty list in its place, so a
// pointer to the old one ends even then.
void tpl_list_store::pop_list() {
  if (lists_.empty() || lists_.back()->busy()) return;
  lists_.pop_back();
  if (lists_.empty()) push_list();
}

tpl_object_list* tpl_list_store::list_at(int index) const {
  const long n = static_cast<long>(lists_.size());
  // -1 is the newest list. With three lists, -3 gives index 0 and -4 gives -1, which the range
  // test turns into null.
  const long i = index < 0 ? n + index : index;
  return i >= 0 && i < n ? lists_[static_cast<size_t>(i)].get() : nullptr;
}

void tpl_list_store::load_parents(int64_t id) {
  tpl_object_list* list = current_list();
  if (!list || list->busy()) return;
  if (config_ref mon = cfg_monitors().find(id)) {
    auto* m = dynamic_cast<kx6_monitor_obj*>(mon.get());
    const int64_t parent = m ? m->parentid : 0;
    if (config_ref p = cfg_containers().find(parent)) list->add(p.get());
    for (const config_obj_collection::entry& e : cfg_containers().entries()) {
      // A monitor can be a child of more groups than its parent. The parent was handled above, so
      // it is skipped here, and contains leaves out groups the list already held.
      auto* g = dynamic_cast<kx6_group_obj*>(e.record);
      if (g && e.id != parent && !list->contains(e.id) && g->children().contains(id)) list->add(g);
    }
    return;
  }
  config_ref c = cfg_containers().find(id);
  auto* g = dynamic_cast<kx6_group_obj*>(c.get());
  if (!g) return;
  using namespace config_typeid;
  const uint32_t t = g->type_id();
  if (t == device) {
    // A device gets the first managed_devices container found, not the record its own parent_id
    // names.
    for (const config_obj_collection::entry& e : cfg_containers().entries())
      if (e.type_id == managed_devices) {
        list->add(e.record);
        break;
      }
  } else if (t != root_group && tpl_is_container_type(t)) {
    if (config_ref p = cfg_containers().find(g->parent_id())) list->add(p.get());
  }
}

void tpl_list_store::load_crumbs(int64_t group_id, int64_t container_id, int64_t monitor_id) {
  tpl_object_list* list = current_list();
  if (!list || list->busy()) return;
  // Collected from the leaf upwards, then added in reverse: monitor 12, container 9 and group 5
  // under root 1 are gathered as 12, 9, 5, 1 and listed as 1, 5, 9, 12. Ids that find nothing are
  // left out.
  std::vector<config_ref> path;
  if (config_ref m = cfg_monitors().find(monitor_id)) path.push_back(std::move(m));
  if (config_ref c = cfg_containers().find(container_id)) path.push_back(std::move(c));
  int64_t id = group_id;
  // Parent ids could form a loop, so the guard ends the walk after 4096 steps; a group that names
  // itself as parent ends it below.
  for (size_t guard = 0; id != 0 && guard < 4096; ++guard) {
    config_ref g = cfg_containers().find(id);
    auto* grp = dynamic_cast<kx6_group_obj*>(g.get());
    if (!grp) break;
    const int64_t parent = grp->parent_id();
    path.push_back(std::move(g));
    if (parent == id) break;
    id = parent;
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) list->add(it->get());
}

void tpl_list_store::load_credentials(int64_t user_id) {
  tpl_object_list* list = current_list();
  if (!list || list->busy()) return;
  for (const config_obj_collection::entry& e : cfg_credentials().entries()) {
    auto* cred = dynamic_cast<kx6_credential_obj*>(e.record);
    // User 0 takes every credential without asking usable_by; for another id usable_by decides.
    if (user_id == 0 || (cred && cred->usable_by(user_id))) list->add(e.record);
  }
}

// Replaces containers by their child monitors, each monitor once and in order of first appearance:
// monitor 7 followed by a group of 7 and 8 becomes 7, 8. Records that are neither are dropped. A
// list of monitors alone is left as it is, duplicates included.
void tpl_list_store::downscale() {
  tpl_object_list* list = current_list();
  if (!list || list->busy()) return;
  bool any_container = false;
  // References are taken here because clear() below releases the list's own, which could be the
  // last.
  std::vector<config_ref> monitors;
  std::unordered_set<int64_t> seen;
  for (size_t i = 0; i < list->count(); ++i) {
    config_obj* r = list->at(i);
    auto* g = dynamic_cast<kx6_group_obj*>(r);
    if (g && tpl_is_container_type(g->type_id())) {
      any_container = true;
      config_obj_array all = g->list_child_monitors(true);
      for (size_t k = 0; k < all.size(); ++k)
        if (seen.insert(all[k]->id()).second) monitors.push_back(config_ref_add(all[k]));
    } else if (dynamic_cast<kx6_monitor_obj*>(r)) {
      if (seen.insert(r->id()).second) monitors.push_back(config_ref_add(r));
    } else {
      // Other records set the flag too, since leaving them out also needs the rebuild.
      any_container = true;
    }
  }
  if (!any_container) return;
  list->clear();
  for (const config_ref& m : monitors) list->add(m.get());
}
