#include "monitors/line_matcher.h"

#include <cstring>

namespace {

constexpr uint16_t k_pattern_flags = 0x4600;

void compile_list(const xml_obj* node, size_t limit, bool with_cgen, std::vector<line_matcher::entry>& out) {
  if (node == nullptr) return;
  xml_iter it{node, nullptr};
  const char* name = nullptr;
  xml_obj* child = nullptr;
  xml_value* value = nullptr;
  while (out.size() < limit && xml_iter_next(it, &name, &child, &value)) {
    if (child == nullptr) continue;
    const char* pattern = xml_value_text(child, "value");
    if (pattern == nullptr || *pattern == '\0') continue;
    // A lazy catch-all would capture nothing at the line start; the greedy form captures the line.
    if (std::strcmp(pattern, "\\i(.*?)") == 0 || std::strcmp(pattern, "(.*?)") == 0) pattern = "(.*)";
    line_matcher::entry e;
    e.program.reset(regex_compile(pattern, k_pattern_flags));
    if (with_cgen) {
      if (const char* cgen = xml_value_text(child, "cgen")) {
        e.cgen = cgen;
        e.has_cgen = true;
      }
    }
    out.push_back(std::move(e));
  }
}

}  // namespace

line_matcher::line_matcher(const xml_obj* matches, const xml_obj* exclusions) {
  compile_list(matches, include_limit, true, include_);
  compile_list(exclusions, exclude_limit, false, exclude_);
}

const line_matcher::entry* line_matcher_find(std::string_view text, const std::vector<line_matcher::entry>& list,
                                             std::vector<regex_capture>* captures) {
  for (const line_matcher::entry& e : list) {
    const regex_program* p = e.program.get();
    if (p == nullptr || p->error != rx_ok) continue;
    const char* start = text.data() != nullptr ? text.data() : "";
    if (captures != nullptr) {
      captures->assign(size_t(p->groups) + 1, regex_capture{nullptr, 0, 0});
      if (regex_search(p, start, start, text.size(), captures->data(), uint32_t(captures->size()))) return &e;
      captures->clear();
    } else {
      regex_capture whole{};
      if (regex_search(p, start, start, text.size(), &whole, 1)) return &e;
    }
  }
  return nullptr;
}

bool line_matcher::match(std::string_view text, xml_obj* results, xml_obj** node) const {
  if (node != nullptr) *node = nullptr;
  std::vector<regex_capture> captures;
  const entry* found = line_matcher_find(text, include_, &captures);
  if (found == nullptr) return false;
  if (line_matcher_find(text, exclude_, nullptr) != nullptr) return false;
  if (results == nullptr) return true;
  xml_obj* m = xml_add_new_child(results, "match");
  if (found->has_cgen) xml_add_value(m, "cgen", found->cgen.c_str());
  for (size_t g = 1; g < captures.size(); ++g) {
    const regex_capture& c = captures[g];
    if (c.start == nullptr || c.length <= 0) continue;
    xml_obj* cap = xml_add_new_child(m, "capture");
    xml_add_value(cap, "name", std::to_string(g).c_str());
    xml_add_value(cap, "value", std::string(c.start, size_t(c.length)).c_str());
  }
  if (node != nullptr) *node = m;
  return true;
}
