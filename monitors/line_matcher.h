// The pattern matcher of the log-watching probes (`line_matcher`): include patterns (the "matches"
// nodes, at most 20, each with an optional content generator "cgen") and exclude patterns (the
// "exclusions" nodes, at most 128). A line matches when an include pattern matches it and no
// exclude pattern does. Patterns compile with flags 0x4600; one that does not compile never
// matches. Read-only after construction: one matcher may serve several threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "base/xml.h"

class line_matcher {
 public:
  struct entry {
    regex_ptr program;
    std::string cgen;
    bool has_cgen = false;
  };

  static constexpr size_t include_limit = 20;
  static constexpr size_t exclude_limit = 128;

  // Either node may be null (no patterns: nothing matches / nothing is excluded).
  line_matcher(const xml_obj* matches, const xml_obj* exclusions);

  // True when the text matches. With `results`, adds a "match" node there ("cgen", one "capture"
  // per group that captured text, with "name" = group number from 1 and "value") and returns it in
  // `node`.
  bool match(std::string_view text, xml_obj* results, xml_obj** node) const;

  size_t include_count() const { return include_.size(); }
  size_t exclude_count() const { return exclude_.size(); }

 private:
  std::vector<entry> include_;
  std::vector<entry> exclude_;
};

// The first entry whose program matches the text, or null; `captures` (groups + 1 records) is
// filled for the entry found.
const line_matcher::entry* line_matcher_find(std::string_view text, const std::vector<line_matcher::entry>& list,
                                             std::vector<regex_capture>* captures);
