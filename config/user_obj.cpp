/*
 * Turns a stored account tree into a record with a digest, a salt, a guest flag and thirteen
 * rights masks, and answers rights questions from these. attach_tree checks the tree and fills the
 * record; copy_for_save builds the file image from a clone, writing masks and guest flag back from
 * the members. can and can_access_object pick an area and a mask and ask has_access, which
 * resolves the area name to a slot and tests the bits. set_password_digest keeps digest, salt and
 * tree in step. The helpers at the top parse and format texts and convert older interface
 * preferences.
 */
#include "config/user_obj.h"

#include "base/digest.h"
#include "base/http_digest.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/random.h>

namespace {

// The position is the slot number in access_map_ and the text is the key under "accessmap" in the
// stored tree, so the order must match the indexes in k_area_aliases and the constants tools (7)
// and notes (12) in attach_tree. Moving an entry would hand one area's stored rights to another.
const char* const k_area_names[USER_ACCESS_AREAS] = {
    "monitors", "alerts", "maints", "reports", "groups", "logs", "site",
    "tools",    "stats",  "recent", "historic", "filters", "notes"};

struct area_alias {
  const char* name;
  int index;
};
// Names that select an area; "groups" and "filters" select the monitors mask, so the stored masks
// of slots 4 and 11 are kept and edited but never consulted.
const area_alias k_area_aliases[] = {
    {"monitors", 0},  {"devices", 0},   {"device", 0},     {"groups", 0},     {"filters", 0},
    {"hierarchy", 0}, {"alerts", 1},    {"maints", 2},     {"reports", 3},    {"logs", 5},
    {"site", 6},      {"tools", 7},     {"stats", 8},      {"webr", 8},       {"dashboard", 8},
    {"maps", 8},      {"recent", 9},    {"rtemplates", 9}, {"tfilters", 9},   {"tperiods", 9},
    {"historic", 10}, {"notes", 12},    {"users", USER_AREA_USERS},           {"creds", USER_AREA_CREDS},
    {"self", USER_AREA_SELF},           {"ajax", USER_AREA_AJAX}};

const char* const k_guest_areas[] = {"monitors", "groups", "stats",     "self", "ajax",
                                     "recent",   "historic", "dashboard", "maps", "devices"};

// Upper-case digits are refused because credential_key hashes the digest as text: the same value
// in another case would give another key. set_password_digest therefore lowers its input before it
// calls this.
bool is_digest_text(const char* t) {
  if (!t || std::strlen(t) != 32) return false;
  for (const char* p = t; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  return true;
}

// Optional "0x", then up to 16 hex digits; reading stops at the first other character.
uint64_t read_hex64(const char* t) {
  // For example "0x1F" gives 31 and "12g4" gives 18; a text without a leading hex digit gives 0.
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t += 2;
  uint64_t v = 0;
  for (int n = 0; n < 16 && *t; ++n, ++t) {
    int d;
    if (*t >= '0' && *t <= '9') d = *t - '0';
    else if (*t >= 'a' && *t <= 'f') d = *t - 'a' + 10;
    else if (*t >= 'A' && *t <= 'F') d = *t - 'A' + 10;
    else break;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// A mask value made of digits only (empty reads 0) that fits 32 bits.
bool read_mask(const char* t, uint32_t& out) {
  uint64_t v = 0;
  for (; *t; ++t) {
    if (*t < '0' || *t > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*t - '0');
    // Checking after each digit keeps v far below the 64-bit limit however long the text is:
    // "4294967295" passes, "4294967296" is refused, and out is left as it was.
    if (v > 0xFFFFFFFFull) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

std::string hex64(uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

// Removes every value of that name, overwriting owned texts first: a plain password must not stay
// in freed memory.
void remove_secret_values(xml_obj* node, const char* name) {
  while (xml_value* v = xml_find_value(node, name)) {
    // Text the tree does not own may be a literal, and writing to one is undefined.
    if (v->flags & XML_OWN_TEXT) {
      char* text = const_cast<char*>(v->text);
      std::memset(text, 0xFF, std::strlen(text));
    }
    xml_remove_value(node, v);
  }
}

// The digest of the tree's name and plain password; false when either is missing.
bool digest_from_password(const xml_obj* tree, char out[33]) {
  const xml_value* name = xml_lookup(tree, "nv/ui/name");
  const xml_value* password = xml_find_value(tree, "password");
  if (!name || !password) return false;
  http_digest_ha1(name->text, password->text, out);
  return true;
}

bool random_hex16(char out[33]) {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may be interrupted by a signal or deliver fewer bytes than asked, so the loop goes
    // on from what it has; any other error fails, and out is then not written.
    const ssize_t r = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    out[2 * i] = hex[bytes[i] >> 4];
    out[2 * i + 1] = hex[bytes[i] & 15];
  }
  out[32] = '\0';
  return true;
}

// ---- Interface preferences ----

struct column_def {
  const char* key;
  const char* title;
  const char* value;
  const char* width;
};
const column_def k_columns[] = {
    {"name", "Display Name", "name", "10"},           {"state", "Status", "state.text", "5"},
    {"type", "Type", "type", "7.82"},                 {"status", "Last Result", "status.text", "10"},
    {"avail", "Availability", "mon.avail", "8"},      {"length", "Coverage", "mon.avail.len", "7"},
    {"duration", "Duration", "mon.duration", "6.2"},  {"parent", "Parent Device", "mon.parent.name", "11"},
    {"progress", "In Progress", "mon.inprogress", "5"}, {"failures", "Failures", "mon.failures", "5"},
    {"ipaddress", "Address", "mon.addr.hint", "5"}};

// Builds a new column list under `cols` from the old key list `old` (may be null).
void build_columns(xml_obj* list, const xml_obj* old, bool with_width, bool crosslink) {
  for (const xml_item* it = old ? old->first : nullptr; it; it = it->next) {
    if (it->is_element()) continue;
    for (const column_def& c : k_columns) {
      if (std::strcmp(it->text, c.key) != 0) continue;
      xml_obj* e = xml_add_new_child(list, "c");
      xml_add_value_static(e, "name", c.title);
      xml_add_value_static(e, "kind", "p");
      xml_add_value_static(e, "value", c.value);
      if (with_width) xml_add_value_static(e, "width", c.width);
      if (crosslink && std::strcmp(c.key, "name") == 0) xml_add_value_static(e, "link", "true");
      break;
    }
  }
}

void normalize_columns(xml_obj* list) {
  for (xml_item* it = list ? list->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    xml_obj* e = it->child;
    if (const xml_value* w = xml_find_value(e, "width"); w && std::strcmp(w->text, "*") == 0)
      xml_set_value(e, "width", "10");
    const xml_value* kind = xml_find_value(e, "kind");
    const xml_value* value = xml_find_value(e, "value");
    if (!kind || std::strcmp(kind->text, "p") != 0 || !value) continue;
    // Paths with the "mon." prefix are moved to the names k_columns uses: "mon.state.text" becomes
    // "state.text". The chain takes at most one branch, so value->text is not read again after
    // xml_set_value has replaced it.
    if (std::strcmp(value->text, "mon.status.text") == 0) {
      xml_set_value(e, "value", "status.text");
    } else if (std::strcmp(value->text, "mon.state.text") == 0) {
      xml_set_value(e, "value", "state.text");
    } else if (std::strcmp(value->text, "mon.name") == 0) {
      xml_set_value(e, "value", "name");
      xml_set_value(e, "name", "Display Name");
    } else if (std::strcmp(value->text, "name") == 0) {
      const xml_value* name = xml_find_value(e, "name");
      if (name && std::strcmp(name->text, "Monitor Name") == 0) xml_set_value(e, "name", "Display Name");
    }
  }
}

// The NOC box size from the old layout: width 100 / boxes per row (1 to 50; unusable: 4).
void convert_noc_box(xml_obj* noc_cols, const xml_obj* old_noc) {
  const char* height = xml_get_text(old_noc, "boxheight", "100");
  xml_set_value(noc_cols, "height", height);
  xml_add_value_static(noc_cols, "heightunit", "px");
  // Three boxes per row give "33.33", the fallback of four gives "25.00". The check after this
  // line keeps the division from ever seeing zero.
  int per_row = xml_get_int(old_noc, "boxperrow", 1, 50, 4);
  if (per_row < 1) per_row = 4;
  char width[32];
  std::snprintf(width, sizeof width, "%.2f", 100.0 / per_row);
  xml_add_value(noc_cols, "width", width);
  xml_add_value_static(noc_cols, "widthunit", "%");
}

// Adds what is missing, so it can run at every attach. An account that already has "cols" only
// gets its columns normalised; without it the lists are built from "reports" once, since the new
// "cols" element ends the function early the next time.
void fill_preferences(xml_obj* tree) {
  xml_obj* ui = xml_find_child(tree, "ui");
  if (!ui) ui = xml_add_new_child(tree, "ui");

  if (!xml_find_path(ui, "deviceview/layout", nullptr, nullptr, false)) {
    xml_obj* layout = xml_make_path(ui, "deviceview/layout");
    xml_add_value_static(layout, "isdocked", "false");
    xml_add_value_static(layout, "fixedsize", "260");
  }

  if (xml_obj* iexpand = xml_find_child(ui, "iexpand")) {
    if (!xml_lookup(iexpand, "monitors/analysis_custsnmp")) xml_set_value_at_path(iexpand, "monitors/analysis_custsnmp", "off");
  } else {
    iexpand = xml_add_new_child(ui, "iexpand");
    xml_add_value_static(iexpand, "default", "on");
    xml_obj* mons = xml_add_new_child(iexpand, "monitors");
    for (const char* n : {"analysis_custsnmp", "notify", "env", "timing"}) xml_add_value_static(mons, n, "off");
    xml_set_value_at_path(iexpand, "addserver/advanced", "off");
  }

  if (xml_obj* cols = xml_find_child(ui, "cols")) {
    normalize_columns(xml_find_child(cols, "detail"));
    normalize_columns(xml_find_child(cols, "noc"));
    return;
  }
  xml_obj* reports = xml_find_child(ui, "reports");
  if (!reports) reports = xml_add_new_child(ui, "reports");
  const char* sound = xml_get_text(reports, "sound", "");
  const bool crosslink = *xml_get_text(reports, "crosslink", "") != '\0';
  for (const char* n : {"detail", "noc", "groups"}) {
    xml_obj* part = xml_find_child(reports, n);
    if (!part) part = xml_add_new_child(reports, n);
    if (*sound) xml_set_value(part, "sound", sound);
  }
  xml_obj* cols = xml_add_new_child(ui, "cols");
  const xml_obj* old_detail = xml_find_child(reports, "detail");
  const xml_obj* old_noc = xml_find_child(reports, "noc");
  build_columns(xml_add_new_child(cols, "detail"), xml_find_child(old_detail, "cols"), true, crosslink);
  xml_obj* noc = xml_add_new_child(cols, "noc");
  build_columns(noc, xml_find_child(old_noc, "cols"), false, crosslink);
  convert_noc_box(noc, old_noc);
}

}  // namespace

int user_access_area_index(const char* name) {
  if (!name) return -1;
  for (const area_alias& a : k_area_aliases)
    if (strcasecmp(name, a.name) == 0) return a.index;
  return -1;
}

const char* user_access_area_name(unsigned index) {
  return index < USER_ACCESS_AREAS ? k_area_names[index] : nullptr;
}

void config_tree_strip_dirty(xml_obj* list) {
  for (xml_item* it = list ? list->first : nullptr; it; it = it->next)
    if (it->is_element())
      if (xml_value* d = xml_find_value(it->child, "dirty")) xml_remove_value(it->child, d);
}

kx6_user_obj::kx6_user_obj(int64_t id, uint32_t type_id) : config_obj(id, type_id) {}

bool kx6_user_obj::attach_tree(xml_obj* tree, bool adopt) {
  auto refuse = [&] {
    if (adopt) xml_free(tree);
    return false;
  };
  if (!tree) return false;
  int64_t id = 0, type_id = 0;
  if (!config_read_decimal_id(xml_get_text(tree, "id", nullptr), id) || !config_read_decimal_id(xml_get_text(tree, "typeid", nullptr), type_id))
    return refuse();
  if ((type_id != KX6_USER_TYPEID && type_id != KX6_ADMIN_TYPEID) || type_id != type_id_ || id != id_)
    return refuse();

  const char* digest_text = xml_get_text(tree, "digest", "");
  char digest[33] = {};
  if (*digest_text) {
    if (!is_digest_text(digest_text)) return refuse();
    std::memcpy(digest, digest_text, 33);
    if (!config_obj::attach_tree(tree, adopt)) return false;
  } else {
    // Both values are checked before the tree is handed over, so digest_from_password finds them
    // in the attached tree and its result needs no test.
    if (!xml_lookup(tree, "nv/ui/name") || !xml_find_value(tree, "password")) return refuse();
    if (!config_obj::attach_tree(tree, adopt)) return false;
    digest_from_password(this->tree(), digest);
    xml_set_value(this->tree(), "digest", digest);
  }
  xml_obj* t = this->tree();
  // Runs on both paths, as a tree that came with a digest may carry a plain password as well. It
  // must follow digest_from_password, which needs that value.
  remove_secret_values(t, "password");
  std::memcpy(digest_, digest, sizeof digest_);

  if (const xml_value* s = xml_find_value(t, "salt")) {
    salt_ = read_hex64(s->text);
  } else {
    salt_ = 0;
    xml_add_value_static(t, "salt", "00000000");
  }

  refresh_digest2(true);

  const xml_obj* map = xml_find_child(t, "accessmap");
  bool usable[USER_ACCESS_AREAS] = {};
  for (unsigned i = 0; i < USER_ACCESS_AREAS; ++i) {
    access_map_[i] = 0;
    const xml_value* v = map ? xml_find_value(map, k_area_names[i]) : nullptr;
    // A missing, non-numeric or too large value leaves the mask at 0, which grants nothing. An
    // empty value also reads 0 but counts as usable, which matters to the notes rule below.
    usable[i] = v && read_mask(v->text, access_map_[i]);
  }
  constexpr unsigned tools = 7, notes = 12;
  // An account without a readable "notes" mask gets one from "tools": with tools at 35 (view,
  // edit, attrib) notes becomes 15 (view, edit, add, list), with 33 it becomes 9 (view, list). A
  // readable notes value, even 0, is left alone.
  if (!usable[notes] && usable[tools] && (access_map_[tools] & USER_RIGHT_ATTRIB))
    access_map_[notes] |= (access_map_[tools] & USER_RIGHT_EDIT) ? 15u : 9u;

  // An administrator is not a guest, whatever the tree says; promote and demote count on the two
  // states not overlapping.
  is_guest_ = strcasecmp(xml_get_text(t, "isguest", ""), "true") == 0 && type_id_ != KX6_ADMIN_TYPEID;

  fill_preferences(t);
  return true;
}

void kx6_user_obj::refresh_digest2(bool keep_existing) const {
  xml_obj* t = tree();
  if (!t) return;
  if (keep_existing && xml_find_value(t, "digest2")) return;
  char fresh[33];
  // Without the kernel's random source no guessable token is made: the old one goes, none replaces
  // it, and remember-me logins fail until the next refresh.
  rewrite_pending_ = true;
  xml_remove_values_at_path(t, "digest2");
  if (random_hex16(fresh)) xml_add_value(t, "digest2", fresh);
}

xml_ptr kx6_user_obj::copy_for_save() const {
  if (!tree()) return nullptr;
  // Done before cloning, so the record and the file image carry the same remember-me value.
  refresh_digest2(true);
  xml_ptr copy(xml_clone(tree()));
  if (!xml_find_value(copy.get(), "digest")) {
    char digest[33];
    if (!digest_from_password(copy.get(), digest)) return nullptr;
    xml_set_value(copy.get(), "digest", digest);
  }
  remove_secret_values(copy.get(), "password");
  xml_obj* map = xml_find_child(copy.get(), "accessmap");
  // The map is emptied and rebuilt from access_map_, so entries under names that are not slots
  // disappear, and a notes mask derived at attach is stored.
  if (map) xml_clear(map);
  else map = xml_add_new_child(copy.get(), "accessmap");
  for (unsigned i = 0; i < USER_ACCESS_AREAS; ++i)
    xml_add_value_static_name(map, k_area_names[i], std::to_string(access_map_[i]).c_str());
  xml_set_value(copy.get(), "isguest", is_guest_ ? "true" : "false");
  if (xml_obj* cols = xml_find_path(copy.get(), "ui/cols", nullptr, nullptr, false)) {
    config_tree_strip_dirty(xml_find_child(cols, "detail"));
    config_tree_strip_dirty(xml_find_child(cols, "noc"));
  }
  return copy;
}

namespace {

// The answer of a ".user." key that the record computes itself; null hands the key to the base.
// Leading separators are skipped as the base path lookup skips them, so "/digest" is not a way
// around the rule that digest and salt are never given out.
const char* user_property(const kx6_user_obj& u, const char* rest, std::string& scratch) {
  while (*rest == '/' || *rest == '\\') ++rest;
  if (strncasecmp(rest, "accessmap/", 10) == 0) {
    const int index = user_access_area_index(rest + 10);
    if (u.is_administrator() || index < 0) return "4294967295";
    if (index >= static_cast<int>(USER_ACCESS_AREAS)) return "0";
    return (scratch = std::to_string(u.access_mask(static_cast<unsigned>(index)))).c_str();
  }
  // An empty text, not null: null would pass the key on to the base lookup, which reads the tree,
  // and both values are stored there.
  if (strcasecmp(rest, "salt") == 0 || strcasecmp(rest, "digest") == 0) return "";
  if (strcasecmp(rest, "digest.md5") == 0) {
    MD5 md5;
    md5.update(u.digest(), std::strlen(u.digest()));
    md5.finalize();
    return (scratch = md5.hex_digest()).c_str();
  }
  if (strcasecmp(rest, "isguest") == 0) return u.is_guest() ? "true" : "false";
  return nullptr;
}

}  // namespace

// There are three outcomes: handled with a text is the answer, handled with null means not found,
// and not handled returns the rest of the key for the base lookup to resolve. An answer may point
// into scratch and lasts only as long as that string is unchanged.
const char* kx6_user_obj::class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const {
  (void)for_write;
  handled = true;
  const char* rest = strip_prefix(key, ".user.");
  if (!rest) return nullptr;  // keys without the class's prefix are not found
  if (const char* text = user_property(*this, rest, scratch)) return text;
  handled = false;
  return rest;
}

bool kx6_user_obj::has_access(const char* area, uint32_t mask) const {
  if (is_administrator()) return true;
  if (!area) return false;
  if (is_guest_) {
    bool listed = false;
    for (const char* g : k_guest_areas) listed = listed || strcasecmp(area, g) == 0;
    // A guest may ask for view and list at most, even where the stored mask grants more. For an
    // area with a slot, passing here is not enough: its mask is still tested below.
    if (!listed || (mask & ~(USER_RIGHT_VIEW | USER_RIGHT_LIST))) return false;
  }
  const int index = user_access_area_index(area);
  if (index < 0) return false;
  // No stored mask is consulted: "edit" (3) passes for a user, while 4, 16 and 64 are refused.
  // Guests were already held to view and list.
  if (index == USER_AREA_SELF) return (mask & (USER_RIGHT_ADD | USER_RIGHT_DELETE | USER_RIGHT_EXTRA)) == 0;
  if (index == USER_AREA_AJAX) return true;
  if (index >= static_cast<int>(USER_ACCESS_AREAS)) return false;  // users, creds
  // Every asked bit must be there: a stored 9 (view, list) fails the verb "edit", since 9 & 3 is
  // 1, not 3. A mask of 0 passes for any slot.
  return (access_map_[index] & mask) == mask;
}

bool kx6_user_obj::can(const char* area, const char* verb) const {
  if (is_administrator()) return true;
  if (!verb) return false;
  static const struct {
    const char* verb;
    uint32_t mask;
  } verbs[] = {{"list", USER_RIGHT_LIST},     {"add", USER_RIGHT_ADD},
               {"delete", USER_RIGHT_DELETE}, {"attrib", USER_RIGHT_ATTRIB},
               {"edit", USER_RIGHT_VIEW | USER_RIGHT_EDIT}, {"view", USER_RIGHT_VIEW}};
  for (const auto& v : verbs)
    if (strcasecmp(verb, v.verb) == 0) return has_access(area, v.mask);
  return false;
}

std::string kx6_user_obj::name_shown_to(const config_obj* record, const kx6_user_obj* user) {
  if (!record) return {};
  if (user && !can_access_object(record, user, USER_RIGHT_VIEW)) return std::to_string(record->id());
  const char* name = record->tree() ? xml_get_text(record->tree(), "nv/ui/name", nullptr) : nullptr;
  return name ? name : "";
}

const kx6_user_obj* kx6_user_obj::withheld_reader(const kx6_user_obj* user) {
  if (!user || (user->has_access("monitors", USER_RIGHT_VIEW) && user->has_access("groups", USER_RIGHT_VIEW)))
    return nullptr;
  return user;
}

bool kx6_user_obj::setting_withheld(config_obj* record, const char* key, const kx6_user_obj* user, std::string& text) {
  if (!record || !key || !user || user->is_administrator()) return false;
  const char* k = key;
  while (*k == '.') ++k;
  // Declared out here so that the parent stays referenced while record points at it, down to the
  // last use of record below.
  config_ref parent;
  // Tested before "mon.", which is a prefix of it. ".mon.parent.nv/ui/name" thus asks about the
  // parent: if the user may not view that, text becomes the parent's id, not the monitor's.
  if (strncasecmp(k, "mon.parent.", 11) == 0) {
    const auto* m = dynamic_cast<const kx6_monitor_obj*>(record);
    parent = m ? cfg_containers().find(m->parentid) : config_ref();
    if (!parent) return false;
    record = parent.get();
    k += 11;
  } else if (strncasecmp(k, "mon.", 4) == 0 || strncasecmp(k, "grp.", 4) == 0) {
    k += 4;
  }
  if (strncasecmp(k, "nv/", 3) != 0) return false;
  const uint32_t t = record->type_id();
  if (!config_is_monitor_type(t) && !config_is_container_type(t)) return false;
  if (can_access_object(record, user, USER_RIGHT_VIEW)) return false;
  text = strcasecmp(k, "nv/ui/name") == 0 ? std::to_string(record->id()) : std::string();
  return true;
}

bool kx6_user_obj::may_set_up_monitor(const kx6_user_obj* user, uint32_t type) {
  constexpr uint32_t external_process = 202;
  // "users" has no mask slot, so has_access grants it to administrators alone and other accounts
  // are refused type 202. Every other type passes here, even without a user.
  return type != external_process || (user && user->has_access("users", USER_RIGHT_ADD));
}

bool kx6_user_obj::can_access_object(const config_obj* record, const kx6_user_obj* user, uint32_t mask) {
  if (!record || !user) return false;
  const uint32_t t = record->type_id();
  const char* area = nullptr;
  // The ranges and the container test come before the switch, which therefore lists single ids
  // only. A type that matches none is refused even to an administrator, because has_access is not
  // reached.
  if (t <= 999999) area = "monitors";
  else if (t >= 1000000 && t <= 1999999) area = "alerts";
  else if (config_is_container_type(t)) area = "groups";
  else switch (t) {
      case KX6_USER_TYPEID: case KX6_ADMIN_TYPEID: area = "users"; break;
      case 3899990: area = "alerts"; break;
      case 3899992: case 3899983: area = "reports"; break;
      case 3000006: case 3000007: area = "mtemplates"; break;
      case 3899959: case 3899977: area = "rtemplates"; break;
      case 3899980: case 3899987: area = "maints"; break;
      case 3899989: area = "creds"; break;
      case 3899999: area = "site"; break;
      default: return false;
    }
  return user->has_access(area, mask);
}

void kx6_user_obj::promote() {
  if (is_administrator()) return;
  if (is_guest_) {
    is_guest_ = false;
    if (tree()) xml_set_value(tree(), "isguest", "false");
    return;
  }
  type_id_ = KX6_ADMIN_TYPEID;
  // Written at once because copy_for_save takes "typeid" from the tree, and attach_tree refuses a
  // tree whose type differs from the record's.
  if (tree()) xml_set_value(tree(), "typeid", std::to_string(type_id_).c_str());
}

void kx6_user_obj::demote() {
  if (is_administrator()) {
    type_id_ = KX6_USER_TYPEID;
    if (tree()) xml_set_value(tree(), "typeid", std::to_string(type_id_).c_str());
    return;
  }
  is_guest_ = true;  // the tree's "isguest" follows in copy_for_save
}

bool kx6_user_obj::set_password_digest(const char* digest, bool keep_credential_key) {
  // An empty digest_ fails this comparison, so a record that never got a digest cannot be given
  // one here.
  if (!digest || !tree() || std::strlen(digest) != std::strlen(digest_)) return false;
  char lowered[33] = {};
  if (std::strlen(digest) != 32) return false;
  for (size_t i = 0; i < 32; ++i)
    lowered[i] = static_cast<char>(digest[i] >= 'A' && digest[i] <= 'F' ? digest[i] - 'A' + 'a' : digest[i]);
  if (!is_digest_text(lowered)) return false;
  if (keep_credential_key) {
    if (is_guest_) return false;
    // The key is CRC minus salt, so the salt moves by the difference of the CRCs: with old CRC
    // 100, salt 30 and new CRC 250, the salt becomes 180 and the key stays 70. Unsigned
    // wrap-around keeps this exact. It must run before digest_ is overwritten, as it needs the old
    // digest.
    salt_ = salt_ + crc64_compute(lowered, 32) - crc64_compute(digest_, std::strlen(digest_));
    xml_set_value(tree(), "salt", hex64(salt_).c_str());
  }
  std::memcpy(digest_, lowered, sizeof digest_);
  xml_set_value(tree(), "digest", digest_);
  // Passing false discards the present value, so remember-me logins made under the old password
  // end.
  refresh_digest2(false);
  return true;
}

uint64_t kx6_user_obj::credential_key() const {
  return crc64_compute(digest_, std::strlen(digest_)) - salt_;
}
