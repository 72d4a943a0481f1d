// Report palettes: a compiled tree of named groups holding typed settings (colours, integers, reals,
// texts), read through a cursor that enters groups and looks settings up from the innermost entered
// group outwards, then once through the setting's fallback.
//
// A palette is compiled once and then only read, so any number of renders share it; its reference
// count is atomic and the last release deletes it. A cursor belongs to one render (one thread).
#pragma once

#include "base/xml.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

enum class palette_type : uint8_t { colour, integer, real, text };

inline constexpr int palette_setting_count = 76;

struct palette_setting_def {
  const char* name;
  uint8_t number;    // 1 .. 76
  palette_type type;
  uint8_t fallback;  // 0: none
};
// The settings in number order (index = number - 1).
const palette_setting_def* palette_settings();

struct palette_entry_value {
  uint8_t number = 0;
  palette_type type = palette_type::integer;
  int32_t i = 0;            // colours and integers
  double d = 0;             // reals
  const char* text = nullptr;  // texts (owned by the palette)
  size_t length = 0;
};

struct palette_group {
  const char* name;  // owned by the palette; "" for the root
  uint32_t first_entry, entry_count;
  uint32_t first_child, child_count;
};

// The value texts of a setting, by type; missing text (null) gives 0.
uint32_t palette_read_colour(const char* text);
int32_t palette_read_int(const char* text);
double palette_read_real(const char* text);
// A real as an integer: the integer part, one more when the fraction exceeds 0.45555.
int32_t palette_real_to_int(double v);

class report_palette {
 public:
  report_palette() = default;
  report_palette(const report_palette&) = delete;
  report_palette& operator=(const report_palette&) = delete;

  void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Fills an empty palette from the root element; `name` null gives "default". A palette that has
  // groups already is left as it is.
  void compile(const xml_obj* root, const char* name);

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const std::vector<palette_entry_value>& entries() const { return entries_; }
  const std::vector<palette_group>& groups() const { return groups_; }

 private:
  ~report_palette() = default;
  void compile_group(uint32_t node, const xml_obj* element);
  const char* keep(const char* text);

  std::atomic<int32_t> refs_{1};
  std::vector<palette_entry_value> entries_;
  std::vector<palette_group> groups_;
  std::string name_;
  std::string description_;
  std::deque<std::string> texts_;  // stable addresses
};

class palette_cursor {
 public:
  // Holds one reference to the palette (null: a cursor that finds nothing).
  explicit palette_cursor(report_palette* palette);
  ~palette_cursor();
  palette_cursor(const palette_cursor&) = delete;
  palette_cursor& operator=(const palette_cursor&) = delete;

  // Back to the root alone.
  void reset();
  // From the innermost entered group, enters the children named by the path ('/' or '\' between
  // names, case ignored), then by the qualifier; stops for good at the first name not found.
  void enter(const char* path, const char* qualifier = nullptr);
  // The setting from the innermost entered group outwards, then its fallback the same way. With a
  // path the cursor is reset and the path entered first.
  const palette_entry_value* find(const char* path, int setting);
  // Colours and integers as their 32 bits, reals rounded as palette_real_to_int, texts 0. Not
  // found: false and `out` unchanged.
  bool get_int(const char* path, int setting, int32_t& out);
  // The innermost entered group's name ("" at the root).
  const char* current_group() const;

 private:
  const palette_entry_value* search(int setting) const;
  report_palette* palette_;
  std::vector<uint32_t> stack_;
};
