/*
 * Compiles a pattern and runs searches that report positions as offsets into the caller's subject.
 * A successful compile sizes the capture records, and each search resets and refills them.
 * Single-line and multi-line programs are kept apart, so multi_line can change between searches
 * without another Compile.
 */
#include "base/regexp.h"

bool RegExp::Compile(const char* pattern, uint32_t flags) {
  program_.reset();
  // Built from the old pattern, so it must go too, or a multi-line search would still match that
  // pattern.
  multi_line_program_.reset();
  captures.clear();
  if (!pattern) return false;
  flags_ = (flags & 1) ? 0 : rx_icase;
  regex_ptr p(regex_compile(pattern, flags_));
  if (p->error != rx_ok) return false;
  pattern_ = pattern;
  program_ = std::move(p);
  captures.resize(static_cast<size_t>(program_->groups) + 1);
  reset_captures();
  return true;
}

void RegExp::reset_captures() {
  for (size_t i = 0; i < captures.size(); ++i) captures[i] = {static_cast<int32_t>(i), 0, -1};
}

// Multi-line mode is a compile flag of the engine: the first multi-line search compiles it once.
const regex_program* RegExp::program_for_search() {
  if (!multi_line) return program_.get();
  // A failed compile is not cached: the search finds nothing and the next one tries again.
  if (!multi_line_program_) {
    regex_ptr p(regex_compile(pattern_.c_str(), static_cast<uint16_t>(flags_ | rx_multiline)));
    if (p->error != rx_ok) return nullptr;
    multi_line_program_ = std::move(p);
  }
  return multi_line_program_.get();
}

void regexp_search(regexp_search_state& state) {
  state.found = false;
  state.end_offset = 0;
  RegExp* re = state.re;
  if (!re || !re->program_ || !re->subject_start || re->subject_end < re->subject_start) return;
  re->reset_captures();
  const char* from = state.start ? state.start : re->subject_start;
  if (from < re->subject_start || from > re->subject_end) return;
  const regex_program* program = re->program_for_search();
  if (!program) return;
  std::vector<regex_capture> out(re->captures.size());
  if (!regex_search(program, re->subject_start, from, static_cast<size_t>(re->subject_end - from), out.data(),
                    static_cast<uint32_t>(out.size())))
    return;
  for (size_t i = 0; i < out.size(); ++i) {
    regexp_capture& c = re->captures[i];
    c.group = static_cast<int32_t>(i);
    // A group without a start keeps the length -1 from reset_captures.
    if (out[i].start) {
      c.start = out[i].start - re->subject_start;
      c.length = out[i].length;
    }
  }
  state.found = true;
  // Relative to where the search began, not to the subject: from at offset 3 and a match at 5 of
  // length 2 give 4.
  state.end_offset = static_cast<size_t>(out[0].start - from) + static_cast<size_t>(out[0].length);
}
