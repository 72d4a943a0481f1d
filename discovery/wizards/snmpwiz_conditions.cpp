#include "discovery/wizards/snmpwiz_conditions.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/strutil.h"

namespace {

bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool given(const char* v) { return v != nullptr; }

// Leading decimal digits, capped at `cap` (a text without digits reads 0).
uint64_t read_unsigned(const char* text, uint64_t cap) {
  uint64_t v = 0;
  for (const char* p = text ? text : ""; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t d = uint64_t(*p - '0');
    if (v > (cap - d) / 10) return cap;
    v = v * 10 + d;
  }
  return v;
}
uint32_t read_u32(const char* text) { return uint32_t(read_unsigned(text, UINT32_MAX)); }

double read_double(const char* text) {
  if (!text) return 0.0;
  const double v = std::strtod(text, nullptr);
  return std::isnan(v) ? 0.0 : v;
}

// The condition or<group>/and<item> {value, mode}.
void add_condition(xml_obj* tree, unsigned group, unsigned item, const std::string& value, const char* mode) {
  const std::string path = "or" + std::to_string(group) + "/and" + std::to_string(item);
  xml_obj* c = xml_make_path(tree, path.c_str());
  xml_set_value(c, "value", value.c_str());
  xml_set_value(c, "mode", mode ? mode : "");
}

std::string dotted(uint32_t host_order) {
  return std::to_string(host_order >> 24) + "." + std::to_string((host_order >> 16) & 0xFF) + "." +
         std::to_string((host_order >> 8) & 0xFF) + "." + std::to_string(host_order & 0xFF);
}

// A dotted IPv4 address as a number with its first octet most significant; false when it is not one.
bool read_address(const char* text, uint32_t& out) {
  if (!text || !is_ipv4_address(text)) return false;
  const uint32_t n = parse_ipv4(text);  // first octet in the lowest byte
  out = (n & 0xFF) << 24 | ((n >> 8) & 0xFF) << 16 | ((n >> 16) & 0xFF) << 8 | (n >> 24);
  return true;
}

const char* operator_text(const char* op) {
  static const struct {
    const char* mode;
    const char* text;
  } texts[] = {{"gte", "Greater than or Equal to "}, {"lt", "Less than "},  {"gt", "Greater than "},
               {"lte", "Less than or Equal to "},    {"eq", "Equal to "},   {"neq", "Not Equal to "}};
  for (const auto& t : texts)
    if (op && std::strcmp(op, t.mode) == 0) return t.text;
  return "";
}

xml_ptr timeticks(const xml_obj* analysis) {
  const xml_obj* t = xml_find_child(analysis, "timeticks");
  const char* days = xml_value_text(t, "days");
  const char* hours = xml_value_text(t, "hours");
  const char* mins = xml_value_text(t, "mins");
  const char* secs = xml_value_text(t, "secs");
  const char* op = xml_value_text(analysis, "operator");
  const uint64_t total = uint64_t(read_u32(days)) * 8640000u + uint64_t(read_u32(hours)) * 360000u +
                         uint64_t(read_u32(mins)) * 6000u + uint64_t(read_u32(secs)) * 100u;
  std::string text = std::string("Pass if Time ticks are ") + operator_text(op);
  if (given(days)) text.append(days).append(" Days");
  if (given(hours)) text.append(", ").append(hours).append(" Hours");
  if (given(mins)) text.append(", ").append(mins).append(" Mins");
  if (given(secs)) text.append(", ").append(secs).append(" Secs ");
  text.append(" which is ").append(std::to_string(total)).append(" Timeticks (1/100th seconds).");
  xml_ptr tree(xml_new());
  add_condition(tree.get(), 0, 0, std::to_string(total), op);
  xml_set_value(tree.get(), "logic", text.c_str());
  return tree;
}

xml_ptr enumeration(const xml_obj* analysis, const xml_obj* results) {
  const char* mode = xml_value_text(analysis, "enummode");
  if (!mode) return nullptr;
  const bool pass = same(mode, "pass");
  std::vector<std::string> checked;
  if (const xml_obj* checks = xml_find_child(analysis, "enumchecks"))
    for (const xml_item* it = checks->first; it; it = it->next)
      if (!it->is_element() && strncasecmp(it->name, "chk", 3) == 0 && !same(it->text, "false"))
        checked.emplace_back(it->name + 3);
  const xml_obj* options = xml_find_path(results, "info/type/options", nullptr, nullptr, false);
  std::string text = pass ? "Pass if the value is one of the following: " : "Fail if the value is one of the following: ";
  xml_ptr tree(xml_new());
  for (size_t i = 0; i < checked.size(); ++i) {
    const std::string& value = checked[i];
    const xml_obj* option = xml_find_child_with_value(options, "option", "value", value.c_str(), false);
    if (const char* name = xml_value_text(option, "name")) {
      if (i == 0)
        text += name;
      else
        text.append(i + 1 < checked.size() ? ", " : " or ").append(name);
      text.append("(").append(value).append(")");
    }
    if (pass)
      add_condition(tree.get(), unsigned(i), 0, value, "eq");
    else
      add_condition(tree.get(), 0, unsigned(i), value, "neq");
  }
  xml_set_value(tree.get(), "logic", text.c_str());
  return tree;
}

xml_ptr integer_range(const xml_obj* analysis) {
  const char* mode = xml_value_text(analysis, "mode");
  if (mode && (*mode == '1' || *mode == '2')) {
    const std::string min = xml_get_text(analysis, "min", "0"), max = xml_get_text(analysis, "max", "0");
    xml_ptr tree(xml_new());
    std::string text;
    if (*mode == '1') {
      text = "Pass if Value is Greater than or Equal to " + min + " AND Less than or Equal to " + max + ".";
      add_condition(tree.get(), 0, 0, min, "gte");
      add_condition(tree.get(), 0, 1, max, "lte");
    } else {
      text = "Pass if Value is Greater than or Equal to " + max + " OR Less than or Equal to " + min + ".";
      add_condition(tree.get(), 0, 0, min, "lte");
      add_condition(tree.get(), 1, 0, max, "gte");
    }
    xml_set_value(tree.get(), "logic", text.c_str());
    return tree;
  }
  const xml_obj* ready = xml_find_path(analysis, "nv/math", nullptr, nullptr, false);
  if (!ready) return nullptr;
  xml_ptr tree(xml_clone(ready));
  xml_set_value(tree.get(), "logic", "");
  return tree;
}

xml_ptr address_ranges(const xml_obj* analysis) {
  std::string text = "Pass if the IP Address ";
  xml_ptr tree(xml_new());
  unsigned used = 0;
  if (const xml_obj* ranges = xml_find_path(analysis, "nv/iprange", nullptr, nullptr, false))
    for (const xml_item* it = ranges->first; it; it = it->next) {
      if (!it->is_element()) continue;
      const xml_obj* ends = xml_find_child(it->child, "and0");
      uint32_t start = 0, stop = 0;
      // A range needs both ends, each an address.
      if (!read_address(xml_value_text(ends, "start"), start) || !read_address(xml_value_text(ends, "stop"), stop))
        continue;
      if (start > stop) std::swap(start, stop);
      text.append(used == 0 ? "is between " : " or is between ").append(dotted(start)).append(" and ").append(dotted(stop));
      add_condition(tree.get(), used, 0, std::to_string(start), "gte");
      add_condition(tree.get(), used, 1, std::to_string(stop), "lte");
      ++used;
    }
  xml_set_value(tree.get(), "logic", text.c_str());
  return tree;
}

xml_ptr counter(const xml_obj* analysis, uint32_t& test_seconds) {
  const char* morethan = xml_value_text(analysis, "morethan");
  const char* seconds = xml_value_text(analysis, "seconds");
  const char* tests = xml_value_text(analysis, "testseconds");
  if (!morethan || !seconds || !tests) return nullptr;
  test_seconds = read_u32(tests);
  const double every = read_double(seconds), interval = read_double(tests);
  double threshold = (interval == 0.0 || every == 0.0) ? 0.0 : interval / every * read_double(morethan);
  if (!(threshold >= 1.0)) threshold = 1.0;
  // 2^64 and beyond have no unsigned 64-bit value: clamp rather than convert out of range.
  const uint64_t limit = threshold >= 18446744073709551616.0 ? UINT64_MAX : uint64_t(threshold);
  xml_ptr tree(xml_new());
  add_condition(tree.get(), 0, 0, std::to_string(limit), "lt");
  const std::string text =
      std::string("If value changes by more than ") + morethan + " , Every " + seconds + " seconds then fail.";
  xml_set_value(tree.get(), "logic", text.c_str());
  return tree;
}

xml_ptr object_ids(const xml_obj* analysis) {
  std::string text = "Pass if the OID is ";
  xml_ptr tree(xml_new());
  unsigned used = 0;
  if (const xml_obj* list = xml_find_path(analysis, "nv/text", nullptr, nullptr, false))
    for (const xml_item* it = list->first; it; it = it->next) {
      if (!it->is_element()) continue;
      const char* value = xml_get_text(it->child, "and0/value", nullptr);
      if (!value) continue;
      if (used) text += " OR ";
      text += value;
      add_condition(tree.get(), used++, 0, value, "eq");
    }
  xml_set_value(tree.get(), "logic", text.c_str());
  return tree;
}

}  // namespace

const char* snmp_type_name(int code) {
  switch (code) {
    case 2: return "Integer";
    case 4: return "string";
    case 6: return "oid";
    case 64: return "addr";
    case 65: return "Counter";
    case 66: return "Guage";
    case 67: return "TimeTicks";
    case 70: return "Counter64";
    default: return "Void";
  }
}

xml_ptr snmpwiz_step(const xml_obj* viewstate, bool& math, bool& delta, uint32_t& test_seconds) {
  math = false;
  delta = false;
  test_seconds = 0;
  const xml_obj* results = xml_find_path(viewstate, "event/results", nullptr, nullptr, false);
  const xml_obj* analysis = xml_find_path(viewstate, "ui2/snmpassist/analysis", nullptr, nullptr, false);
  const char* type = xml_value_text(results, "bintype");
  if (!type) return nullptr;
  if (same(type, "Timeticks")) {
    math = true;
    return timeticks(analysis);
  }
  if (same(type, "integer") || same(type, "guage")) {
    math = true;
    if (same(xml_value_text(results, "translatedtype"), "enum")) return enumeration(analysis, results);
    return integer_range(analysis);
  }
  if (same(type, "addr")) {
    math = true;
    return address_ranges(analysis);
  }
  if (same(type, "Counter")) {
    math = true;
    delta = true;
    return counter(analysis, test_seconds);
  }
  if (same(type, "string")) {
    const xml_obj* ready = xml_find_path(analysis, "nv/text", nullptr, nullptr, false);
    return ready ? xml_ptr(xml_clone(ready)) : nullptr;
  }
  if (same(type, "oid")) return object_ids(analysis);
  return nullptr;
}
