/*
 * Keeps one record's XML tree, answers property, tag, alert-range and availability questions from
 * it, and makes the 64-bit ids of new records. A tree is installed only through replace_tree,
 * which disposes of the old one and then refreshes what depends on the new one: the change count,
 * the journal mark, the tag level and the credential index. Property lookups ask class_property
 * first and pass the key it returns to base_lookup unless the class answered. Texts found that way
 * point into the tree or a scratch string, so they are copied out before the lookup ends. The id
 * state is separate and has its own mutex.
 */
#include "config/config_obj.h"

#include "base/memq.h"
#include "base/regex.h"
#include "config/credential_users.h"
#include "config/edit_journal.h"
#include "config/record_factory.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// strncasecmp stops at the end of the text, so a word longer than what is left just fails to
// match.
bool contains_nocase(const char* text, const char* word) {
  const size_t n = std::strlen(word);
  for (const char* p = text; *p; ++p)
    if (strncasecmp(p, word, n) == 0) return true;
  return false;
}

// The first "tags" element's child whose "name" equals `name` without case, starting after `from`.
xml_obj* find_tag(const xml_obj* tree, const char* name, xml_item*& cursor) {
  const xml_obj* tags = tree ? xml_find_child(tree, "tags") : nullptr;
  if (!tags) return nullptr;
  // The cursor moves over each item visited, so a repeated call goes on after the last match and a
  // null cursor starts at the first item.
  for (xml_item* it = cursor ? cursor->next : tags->first; it; it = it->next) {
    cursor = it;
    if (!it->is_element()) continue;
    const xml_value* n = xml_find_value(it->child, "name");
    if (n && strcasecmp(n->text, name) == 0) return it->child;
  }
  return nullptr;
}

// The word may stand anywhere in the name: "Very Important" gives 2 and ends the scan, while other
// named tags give 1. Tags without a name do not count.
uint32_t compute_tag_level(const xml_obj* tree) {
  const xml_obj* tags = xml_find_child(tree, "tags");
  if (!tags) return 0;
  uint32_t level = 0;
  for (const xml_item* it = tags->first; it; it = it->next) {
    if (!it->is_element()) continue;
    const xml_value* n = xml_find_value(it->child, "name");
    if (!n) continue;
    if (contains_nocase(n->text, "reminder") || contains_nocase(n->text, "important")) return 2;
    level = 1;
  }
  return level;
}

}  // namespace

config_obj::config_obj(int64_t id, uint32_t type_id) : id_(id), type_id_(type_id) {}

config_obj::~config_obj() {
  if (in_credential_index_) credential_users_forget(this);
  xml_free(tree_);
}

// fetch_sub answers the count before the drop, so 1 means this was the last reference. The
// acquire-release order makes what other holders wrote before their release visible to the
// destructor.
void config_obj::release() noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
}

void config_obj::replace_tree(xml_obj* tree) {
  // Attaching the tree the record already has must neither free it nor hand it over, since it
  // stays in use. It still counts as a change below.
  if (tree_ != tree) {
    if (keeping_) {
      keeping_->reset(tree_);
      keeping_ = nullptr;  // only the tree the record had before the attach
    } else {
      xml_free(tree_);
    }
  }
  tree_ = tree;
  ++tree_changes_;
  config_journal_touched(this);
  tag_level_ = tree ? compute_tag_level(tree) : 0;
  // The texts come from the tree just installed, so this has to follow the assignment of tree_.
  // Uses the class does not name stay null, as do those whose path is not found.
  if (const unsigned uses = credential_uses()) {
    const char* texts[credential_use_count] = {};
    // One scratch serves the whole loop because only the key "taglevel" writes to it; other texts
    // do not live there.
    std::string scratch;
    for (unsigned u = 0; u < credential_use_count; ++u)
      if (uses & credential_use_bit(static_cast<credential_use>(u)))
        texts[u] = base_lookup(credential_use_path(static_cast<credential_use>(u)), scratch);
    credential_users_note(this, texts);
    in_credential_index_ = true;
  }
}

bool config_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!tree) return false;
  replace_tree(adopt ? tree : xml_clone(tree));
  return true;
}

// Whatever `previous` owns is freed first, so it must not own `tree`.
bool config_obj::attach_tree_keeping(xml_obj* tree, xml_ptr& previous) {
  previous.reset();
  keeping_ = &previous;
  const bool taken = attach_tree(tree, true);
  // A class that refuses the tree never reaches replace_tree, and the pointer to the caller's
  // variable must not outlive this call.
  keeping_ = nullptr;
  return taken;
}

void config_obj::drop_dirty_values(xml_obj* copy) {
  for (xml_item* it = copy->first; it;) {
    // The next item is read before the removal, after which `it` can no longer be followed.
    xml_item* next = it->next;
    if (!it->is_element() && strcasecmp(it->name, "dirty") == 0) xml_remove_value(copy, it);
    it = next;
  }
}

xml_ptr config_obj::copy_for_save() const {
  if (!tree_) return nullptr;
  xml_ptr copy(xml_clone(tree_));
  drop_dirty_values(copy.get());
  return copy;
}

bool config_obj::finish_save_image(xml_obj*) const { return false; }

// The answer points into `key` itself: "NV/ui" without "nv/" is "ui", and an empty prefix gives
// the whole key.
const char* config_obj::strip_prefix(const char* key, const char* prefix) {
  if (!key) return nullptr;
  // Most keys differ from most prefixes in their first letter.
  if (*prefix && ascii_lower(*key) != ascii_lower(*prefix)) return nullptr;
  const size_t n = std::strlen(prefix);
  return strncasecmp(key, prefix, n) == 0 ? key + n : nullptr;
}

// The text answered stays valid only while the tree and `scratch` are unchanged. "type" and
// "taglevel" are answered even without a tree.
const char* config_obj::base_lookup(const char* key, std::string& scratch) const {
  if (!key || !*key) return nullptr;
  if (strcasecmp(key, "name") == 0) key = "nv/ui/name";
  else if (strcasecmp(key, "type") == 0) return config_type_name(type_id_);
  else if (strcasecmp(key, "taglevel") == 0) return (scratch = std::to_string(tag_level_)).c_str();
  if (!tree_) return nullptr;

  // A path: separators in runs count as one; a trailing separator makes the key not found.
  const xml_obj* node = tree_;
  // "nv//ui/name" descends through the elements nv and ui, then reads the value name. With
  // "nv/ui/" nothing is left after the last separator, so the answer is null.
  const char* p = key;
  char comp[128];
  for (;;) {
    while (is_sep(*p)) ++p;
    if (!*p) return nullptr;
    const char* start = p;
    while (*p && !is_sep(*p)) ++p;
    // Only the first 127 bytes of a component take part in the comparison; the rest is skipped.
    const size_t n = std::min<size_t>(static_cast<size_t>(p - start), 127);
    std::memcpy(comp, start, n);
    comp[n] = '\0';
    if (!*p) {
      // The last component must name a value; a path that ends at an element is not found.
      const xml_value* v = xml_find_value(node, comp);
      return v ? v->text : nullptr;
    }
    node = xml_find_child(node, comp);
    if (!node) return nullptr;
  }
}

bool config_obj::base_get_property(const char* key, sz_ptr& out) const {
  std::string scratch;
  const char* text = base_lookup(key, scratch);
  out = text ? sz_dup(text) : nullptr;
  return text != nullptr;
}

bool config_obj::base_write_property(const char* key, MemQ& out) const {
  std::string scratch;
  const char* text = base_lookup(key, scratch);
  if (text) out.append_str(text);
  return text != nullptr;
}

const char* config_obj::class_property(const char* key, bool, std::string&, bool& handled) const {
  handled = false;
  return key;
}

bool config_obj::write_property(const char* key, MemQ& out) {
  std::string scratch;
  bool handled = false;
  const char* r = class_property(key, true, scratch, handled);
  // The class may have changed the key, so `r` is looked up and not `key`. A null here counts as
  // not found.
  if (!handled) return base_write_property(r, out);
  if (r) out.append_str(r);
  return r != nullptr;
}

bool config_obj::get_property(const char* key, sz_ptr& out) {
  std::string scratch;
  bool handled = false;
  const char* r = class_property(key, false, scratch, handled);
  if (!handled) return base_get_property(r, out);
  out = r ? sz_dup(r) : nullptr;
  return r != nullptr;
}

bool config_obj::copy_subtree(const char* path, xml_ptr& out) {
  out.reset();
  if (!tree_ || !path) return false;
  const xml_obj* found = xml_find_path(tree_, path, nullptr, nullptr, true);
  if (found) out.reset(xml_clone(found));
  return out != nullptr;
}

bool config_obj::text_matches(const regex_program* program, const char* text) {
  regex_capture whole;
  return regex_search(program, text, text, std::strlen(text), &whole, 1);
}

bool config_obj::property_matches(const char* key, const regex_program* program) {
  sz_ptr text;
  return get_property(key, text) && text && text_matches(program, text.get());
}

bool config_obj::write_tag_value(const char* name, MemQ* out) {
  if (!name || !out) return false;
  xml_item* cursor = nullptr;
  const xml_obj* tag = find_tag(tree_, name, cursor);
  if (!tag) return false;
  if (const xml_value* v = xml_find_value(tag, "value")) out->append_str(v->text);
  return true;
}

bool config_obj::get_tag_value(const char* name, sz_ptr& out) {
  out.reset();
  if (!name) return false;
  xml_item* cursor = nullptr;
  const xml_obj* tag = find_tag(tree_, name, cursor);
  if (!tag) return false;
  const xml_value* v = xml_find_value(tag, "value");
  // A tag without a value gives an empty text; `out` stays null when the name or the tag is
  // missing.
  out = v ? sz_dup(v->text) : sz_empty();
  return true;
}

bool config_obj::tag_matches(const char* name, const regex_program* program) const {
  if (!name) return false;
  xml_item* cursor = nullptr;
  // Tags may share a name, so the search goes on until one value matches, whereas write_tag_value
  // and get_tag_value look at the first such tag only.
  while (const xml_obj* tag = find_tag(tree_, name, cursor)) {
    if (!program) return true;
    const xml_value* v = xml_find_value(tag, "value");
    if (!v) continue;
    regex_capture whole;
    if (regex_search(program, v->text, v->text, std::strlen(v->text), &whole, 1)) return true;
  }
  return false;
}

bool config_obj::write_xml(MemQ* out) {
  if (!tree_ || !out) return false;
  xml_write(*out, tree_, nullptr, false, 0);
  return true;
}

bool config_obj::covers(config_obj*, int, bool) { return false; }

// The map is a comma-separated list of numbers and ranges. Items whose first number is empty or
// has other characters are skipped.
bool config_obj::alertmap_matches(uint32_t first, uint32_t last) const {
  const xml_value* map = tree_ ? xml_find_value(tree_, "alertmap") : nullptr;
  if (!map) return false;
  auto read_number = [](const char*& p, uint32_t& out) {  // all digits up to '-' or ',' (at most 62)
    const char* start = p;
    uint64_t v = 0;
    bool digits = true;
    size_t n = 0;
    while (*p && *p != '-' && *p != ',') {
      if (n < 62) {
        if (*p < '0' || *p > '9') digits = false;
        else v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Capping after each digit keeps the next multiplication within 64 bits; 4294967300 reads
        // as 4294967295.
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
        ++n;
      }
      ++p;
    }
    out = static_cast<uint32_t>(v);
    return digits && p != start;
  };
  const char* p = map->text;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    uint32_t low, high;
    if (read_number(p, low)) {
      high = low;
      if (*p == '-') {
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        uint32_t other;
        // An upper end that is missing or not a plain number means no upper limit: "10-" covers 10
        // to 4294967295.
        high = read_number(p, other) ? other : 0xFFFFFFFFu;
      }
      // A reversed range counts as the same range: "5-3" becomes 3 to 5.
      if (low > high) std::swap(low, high);
      // Two ranges overlap when each starts no later than the other ends: 10-20 meets 15-30
      // because 20 >= 15 and 10 <= 30.
      if (high >= first && low <= last) return true;
    }
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return false;
}

// Slots count only the characters '0' and '1', so others may separate groups: in "10-01" slot 2 is
// the '0' after the dash and slot 3 the last '1'. A slot past the end is not available.
bool config_obj::available_at(uint32_t weekday, uint32_t slot) const {
  static const char* const days[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  const xml_obj* avail = tree_ ? xml_find_child(tree_, "availability") : nullptr;
  const xml_value* day = avail ? xml_find_value(avail, days[weekday < 7 ? weekday : 6]) : nullptr;
  if (!day) return false;
  uint32_t passed = 0;
  for (const char* p = day->text; *p; ++p) {
    if (*p != '0' && *p != '1') continue;
    if (passed == slot) return *p == '1';
    ++passed;
  }
  return false;
}

bool config_obj::alert_applies(uint32_t weekday, uint32_t slot, uint32_t first, uint32_t last) const {
  return available_at(weekday, slot) && alertmap_matches(first, last);
}

bool config_is_decimal_id_text(const char* t) {
  if (!t) return false;
  if (*t == '-') ++t;
  for (; *t; ++t)
    if (*t < '0' || *t > '9') return false;
  return true;
}

bool config_read_decimal_id(const char* t, int64_t& out) {
  if (!config_is_decimal_id_text(t)) return false;
  const bool neg = *t == '-';
  if (neg) ++t;
  uint64_t v = 0;
  for (; *t; ++t) {
    const uint64_t d = static_cast<uint64_t>(*t - '0');
    // Tested before multiplying, so v * 10 + d cannot wrap. `out` is left alone on every failure.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  // The negative side reaches one further: -9223372036854775808 is accepted, 9223372036854775808
  // is not. Negating in unsigned arithmetic below avoids a signed overflow for that value.
  if (neg ? v > uint64_t{1} << 63 : v > uint64_t{INT64_MAX}) return false;
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool config_read_id_digits(const char* t, int64_t& out) {
  // Looks at the character after an optional "-", which refuses both "" and "-".
  if (!t || !t[*t == '-' ? 1 : 0]) return false;
  return config_read_decimal_id(t, out);
}

// ---- Object ids ----

namespace {

// Where this process's counter starts: 2 plus a random step below 2^20. The low half alone is the
// same for every installation whose program started in the same second, and a counter that always
// started at 2 then gave two such installations the same ids, which collide in a restore or an
// import. The high half stays below 2^21, so ids stay exact as double-precision numbers.
uint32_t counter_start() {
  uint32_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The mask below keeps 20 bits; the shift puts the low eight bits of the process id at the top
    // of them, so processes reading the same nanosecond value can still differ.
    r = static_cast<uint32_t>(ts.tv_nsec) ^ (static_cast<uint32_t>(::getpid()) << 12);
  }
  return 2 + (r & 0xFFFFFu);
}

struct id_state {
  std::mutex lock;  // guards low_half against learn/reset; the counter itself is atomic
  std::atomic<uint32_t> counter{counter_start()};
  uint32_t low_half = static_cast<uint32_t>(std::time(nullptr));
};

id_state& ids() {
  static id_state s;  // the process start time is taken at the first use, during start-up
  return s;
}

}  // namespace

int64_t config_new_object_id() {
  id_state& s = ids();
  // Each caller gets its own high half from the atomic step, so ids made at once differ even with
  // equal low halves.
  const uint32_t high = s.counter.fetch_add(1, std::memory_order_relaxed) + 1;
  uint32_t low;
  {
    std::lock_guard<std::mutex> g(s.lock);
    low = s.low_half;
  }
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

void config_ids_learn(int64_t id) {
  id_state& s = ids();
  const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(id));
  std::lock_guard<std::mutex> g(s.lock);
  // With low_half 1000, an id whose low half is 1500 raises it to 1501 and one with 999 changes
  // nothing. The largest value is left out because adding 1 would wrap to 0.
  if (low >= s.low_half && low != 0xFFFFFFFFu) s.low_half = low + 1;
}

void config_ids_reset(uint32_t start_time, uint32_t counter) {
  id_state& s = ids();
  std::lock_guard<std::mutex> g(s.lock);
  s.low_half = start_time;
  // The counter holds the last high half used: after a reset to 1000 and 2 the next id is 3 * 2^32
  // + 1000.
  s.counter = counter;
}

uint32_t config_ids_low_half() {
  id_state& s = ids();
  std::lock_guard<std::mutex> g(s.lock);
  return s.low_half;
}
