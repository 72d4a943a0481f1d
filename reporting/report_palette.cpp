/*
 * Flattens a palette's XML tree into two arrays, groups and typed entries, and answers lookups
 * over them. compile puts the root group at index 0, and compile_group then gives each group index
 * ranges for its entries and its children. A cursor keeps a stack of group indices with the root
 * at the bottom, which find searches from the top down. The settings table serves both sides:
 * compiling takes numbers and types from it, lookup takes the fallback.
 */
#include "reporting/report_palette.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr palette_type C = palette_type::colour;
constexpr palette_type I = palette_type::integer;
constexpr palette_type R = palette_type::real;
constexpr palette_type T = palette_type::text;

// find indexes this table with number - 1, so rows stay in number order without gaps. A fallback
// is another row's number: edge-color-left (7) falls back to edge-color (5). With fewer rows than
// palette_setting_count the rest would have null names, which compile_group would pass to
// strcasecmp.
constexpr std::array<palette_setting_def, palette_setting_count> settings{{
    {"font-size", 1, R, 0},
    {"font-color", 2, C, 0},
    {"font-point", 3, R, 0},
    {"background-color", 4, C, 0},
    {"edge-color", 5, C, 0},
    {"edge-color-right", 6, C, 5},
    {"edge-color-left", 7, C, 5},
    {"edge-color-top", 8, C, 5},
    {"edge-color-bottom", 9, C, 5},
    {"font-color-x", 10, C, 2},
    {"font-color-y", 11, C, 2},
    {"grid-color", 12, C, 0},
    {"grid-color-x", 13, C, 12},
    {"grid-color-y", 14, C, 12},
    {"grid-color-x-minor", 15, C, 13},
    {"grid-color-x-major", 16, C, 13},
    {"font-color-x-minor", 17, C, 2},
    {"font-color-x-major", 18, C, 2},
    {"border-color", 19, C, 0},
    {"border-color-0", 20, C, 19},
    {"border-color-1", 21, C, 19},
    {"border-color-2", 22, C, 19},
    {"border-color-3", 23, C, 19},
    {"border-color-4", 24, C, 19},
    {"border-color-5", 25, C, 19},
    {"border-color-6", 26, C, 19},
    {"border-color-7", 27, C, 19},
    {"border-color-8", 28, C, 19},
    {"border-color-9", 29, C, 19},
    {"color", 30, C, 0},
    {"color-0", 31, C, 30},
    {"color-1", 32, C, 30},
    {"color-2", 33, C, 30},
    {"color-3", 34, C, 30},
    {"color-5", 35, C, 30},
    {"color-6", 36, C, 30},
    {"color-7", 37, C, 30},
    {"color-8", 38, C, 30},
    {"color-9", 39, C, 30},
    {"mark-color", 40, C, 0},
    {"mark-color-0", 41, C, 40},
    {"mark-color-1", 42, C, 40},
    {"mark-color-2", 43, C, 40},
    {"mark-color-3", 44, C, 40},
    {"mark-color-4", 45, C, 40},
    {"mark-color-5", 46, C, 40},
    {"mark-color-6", 47, C, 40},
    {"mark-color-7", 48, C, 40},
    {"mark-color-8", 49, C, 40},
    {"mark-color-9", 50, C, 40},
    {"zone-color", 51, C, 0},
    {"zone-color-0", 52, C, 51},
    {"zone-color-2", 53, C, 51},
    {"zone-color-3", 54, C, 51},
    {"zone-color-4", 55, C, 51},
    {"zone-color-5", 56, C, 51},
    {"zone-color-6", 57, C, 51},
    {"zone-color-7", 58, C, 51},
    {"zone-color-8", 59, C, 51},
    {"zone-color-9", 60, C, 51},
    {"font-family", 61, T, 0},
    {"axis-color", 62, C, 0},
    {"axis-color-x", 63, C, 62},
    {"axis-color-y", 64, C, 62},
    {"tick-color", 65, C, 0},
    {"tick-color-x", 66, C, 65},
    {"tick-color-y", 67, C, 65},
    {"yaxis-width", 68, I, 0},
    {"graph-padding", 69, I, 0},
    {"graph-padding-top", 70, I, 69},
    {"graph-padding-left", 71, I, 69},
    {"graph-padding-right", 72, I, 69},
    {"graph-padding-bottom", 73, I, 69},
    // The same name again: one item sets both numbers.
    {"graph-padding-bottom", 74, I, 69},
    {"background-color-odd", 75, I, 4},
    {"background-color-even", 76, I, 4},
}};

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

uint32_t hex_value(const char* p) { return static_cast<uint32_t>(std::strtoul(p, nullptr, 16)); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

}  // namespace

const palette_setting_def* palette_settings() { return settings.data(); }

// The forms are tried in order: the word transparent, 0x hex, # hex, then decimal. Text without
// digits gives 0, as the strto functions do. A decimal is cut to its low 32 bits, so -1 becomes
// 0xffffffff.
uint32_t palette_read_colour(const char* text) {
  if (!text) return 0;
  if (::strcasecmp(text, "transparent") == 0) return 0xff000000u;
  if ((text[0] == '0') && (text[1] == 'x' || text[1] == 'X')) return hex_value(text + 2);
  if (text[0] == '#') {
    if (std::strlen(text) == 4 && is_hex(text[1]) && is_hex(text[2]) && is_hex(text[3])) {
      uint32_t v = 0;
      // Each digit of the short form is doubled by the factor 0x11: #1a2 gives 0x11, 0xaa and
      // 0x22, together 0x11aa22.
      for (int i = 1; i <= 3; ++i) v = (v << 8) | static_cast<uint32_t>(hex_digit(text[i]) * 0x11);
      return v;
    }
    return hex_value(text + 1);
  }
  return static_cast<uint32_t>(std::strtoll(text, nullptr, 10));
}

int32_t palette_read_int(const char* text) {
  if (!text) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return static_cast<int32_t>(hex_value(text + 2));
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

double palette_read_real(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

int32_t palette_real_to_int(double v) {
  if (!std::isfinite(v)) return 0;
  const double mag = std::fabs(v);
  // Clamped before the cast, because converting a double outside the int32_t range is undefined.
  // Below this limit, rounding up reaches at most 2147483647, which still fits.
  if (mag >= 2147483647.0) return v < 0 ? INT32_MIN + 1 : INT32_MAX;
  double whole = std::floor(mag);
  if (mag - whole > 0.45555) whole += 1;
  const int32_t r = static_cast<int32_t>(whole);
  return v < 0 ? -r : r;
}

// Copies the text and returns a pointer that later calls leave valid, since a deque does not move
// its elements when it grows at the end. Null is kept as an empty string.
const char* report_palette::keep(const char* text) {
  texts_.emplace_back(text ? text : "");
  return texts_.back().c_str();
}

void report_palette::compile(const xml_obj* root, const char* name) {
  if (!groups_.empty()) return;
  name_ = name ? name : "default";
  const char* desc = root ? xml_value_text(root, "desc") : nullptr;
  description_ = desc && *desc ? desc : "No Description Available";
  // Added even without a root element, so index 0, where a cursor starts, exists in any compiled
  // palette and a second compile finds groups_ filled.
  groups_.push_back({keep(""), 0, 0, 0, 0});
  if (root) compile_group(0, root);
}

// Handles all items of a node before going down into its children, which keeps the node's entries
// and child groups contiguous, so a start and a count describe them. With A and B under the root
// and A1 under A, the groups are root 0, A 1, B 2, A1 3; the root gets first_child 1 and
// child_count 2, A gets 3 and 1.
void report_palette::compile_group(uint32_t node, const xml_obj* element) {
  const uint32_t first_entry = static_cast<uint32_t>(entries_.size());
  const uint32_t first_child = static_cast<uint32_t>(groups_.size());
  std::vector<const xml_obj*> children;
  for (const xml_item* it = element->first; it; it = it->next) {
    if (it->is_element()) {
      if (!it->child || !it->child->first) continue;  // an element without items is no group
      groups_.push_back({keep(it->name), 0, 0, 0, 0});
      children.push_back(it->child);
      continue;
    }
    // The search does not stop at a hit, because one name can stand for two numbers and then makes
    // two entries. A name outside the table adds nothing.
    for (const palette_setting_def& s : settings) {
      if (::strcasecmp(s.name, it->name) != 0) continue;
      palette_entry_value e;
      e.number = s.number;
      e.type = s.type;
      switch (s.type) {
        case palette_type::colour: e.i = static_cast<int32_t>(palette_read_colour(it->text)); break;
        case palette_type::integer: e.i = palette_read_int(it->text); break;
        case palette_type::real: e.d = palette_read_real(it->text); break;
        case palette_type::text:
          e.text = keep(it->text);
          e.length = std::strlen(e.text);
          break;
      }
      entries_.push_back(e);
    }
  }
  // Reached by index: the push_back calls above, or those of an outer level, may have moved the
  // vector's storage.
  groups_[node].first_entry = first_entry;
  groups_[node].entry_count = static_cast<uint32_t>(entries_.size()) - first_entry;
  groups_[node].first_child = first_child;
  groups_[node].child_count = static_cast<uint32_t>(children.size());
  for (size_t i = 0; i < children.size(); ++i) compile_group(first_child + static_cast<uint32_t>(i), children[i]);
}

// ------------------------------------------------------------------------------------------ cursor

palette_cursor::palette_cursor(report_palette* palette) : palette_(palette) {
  if (palette_) palette_->add_ref();
  reset();
}

palette_cursor::~palette_cursor() {
  if (palette_) palette_->release();
}

void palette_cursor::reset() {
  stack_.clear();
  stack_.push_back(0);
}

const char* palette_cursor::current_group() const {
  if (!palette_ || palette_->groups().empty()) return "";
  return palette_->groups()[stack_.back()].name;
}

// Groups entered before a failed name stay on the stack: for a/b where a has no b, the cursor
// rests in a and lookups start there.
void palette_cursor::enter(const char* path, const char* qualifier) {
  if (!palette_ || palette_->groups().empty()) return;
  const std::vector<palette_group>& g = palette_->groups();
  for (const char* part : {path, qualifier}) {
    if (!part) continue;
    const char* p = part;
    while (*p) {
      const char* end = p;
      while (*end && *end != '/' && *end != '\\') ++end;
      // At most 63 characters of a name are compared. Repeated or leading separators make empty
      // names, which are skipped, so /a//b equals a/b.
      std::string name(p, static_cast<size_t>(std::min<ptrdiff_t>(end - p, 63)));
      p = *end ? end + 1 : end;
      if (name.empty()) continue;
      const palette_group& cur = g[stack_.back()];
      bool found = false;
      for (uint32_t c = cur.first_child; c < cur.first_child + cur.child_count; ++c) {
        if (::strcasecmp(g[c].name, name.c_str()) == 0) {
          stack_.push_back(c);
          found = true;
          break;
        }
      }
      if (!found) return;  // the rest of the path and the qualifier are not used
    }
  }
}

// Needs a compiled root, which find ensures by refusing a palette without entries. Within a group
// the first entry with the number wins. The result points into the palette and lasts as long as it
// does.
const palette_entry_value* palette_cursor::search(int setting) const {
  const std::vector<palette_group>& g = palette_->groups();
  const std::vector<palette_entry_value>& e = palette_->entries();
  for (size_t i = stack_.size(); i-- > 0;) {
    const palette_group& grp = g[stack_[i]];
    for (uint32_t k = grp.first_entry; k < grp.first_entry + grp.entry_count; ++k)
      if (e[k].number == setting) return &e[k];
  }
  return nullptr;
}

const palette_entry_value* palette_cursor::find(const char* path, int setting) {
  if (!palette_ || setting < 1 || setting > palette_setting_count || palette_->entries().empty()) return nullptr;
  if (path) {
    reset();
    enter(path);
  }
  // The setting itself is sought in all entered groups before the fallback gets its turn, so an
  // exact entry at the root beats a fallback entry in the innermost group. grid-color-x-minor (15)
  // tries 13 next, but not 12.
  if (const palette_entry_value* v = search(setting)) return v;
  const uint8_t fallback = settings[static_cast<size_t>(setting - 1)].fallback;
  return fallback ? search(fallback) : nullptr;  // one step only
}

bool palette_cursor::get_int(const char* path, int setting, int32_t& out) {
  const palette_entry_value* v = find(path, setting);
  if (!v) return false;
  switch (v->type) {
    case palette_type::colour:
    case palette_type::integer: out = v->i; break;
    case palette_type::real: out = palette_real_to_int(v->d); break;
    case palette_type::text: out = 0; break;
  }
  return true;
}
