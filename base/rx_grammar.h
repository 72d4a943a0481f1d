// Markup grammar scanner: a set of named pattern rules (a small regular-expression dialect whose
// patterns call other rules by name, "(:name:)" inline or "(:$name:)" capturing), compiled into one
// code buffer and run one rule at a time at a text position. Used to split HTML pages and
// bulletin-board markup. It is not the engine of base/regex.h.
//
// Matching is greedy and deterministic with limited backtracking: alternatives and repeats look
// ahead at the rest of the rule they stand in, nothing else is retried. Texts are zero-terminated;
// capture records point into the scanned text, which must outlive their use.
//
// Lifecycle: define rules -> compile() -> any number of match_rule() runs. A grammar holds scanning
// state (text start, captures) and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class rx_grammar {
 public:
  static constexpr int max_name = 47;

  struct rule_entry {
    char name[max_name + 1];
    int32_t name_length;
    int32_t link_id;      // negative, -1 downwards in the order names are first met
    int32_t code_offset;  // the rule's code, -1 while referenced but not defined
  };

  rx_grammar();
  ~rx_grammar();
  rx_grammar(const rx_grammar&) = delete;
  rx_grammar& operator=(const rx_grammar&) = delete;

  // Adds (or redefines) a rule. False when the name is longer than 47 characters or the grammar
  // is compiled already. Patterns never fail to compile.
  bool define(const char* pattern, const char* name);
  // Closes the grammar and links it; false (and no code) when a rule is called but never
  // defined, or when already compiled.
  bool compile();
  // Names compare without regard to case; length -1 for a zero-terminated name.
  const rule_entry* find_rule(const char* name, int32_t length = -1) const;
  // Runs the rule whose code starts at `rule` at `pos` (the text start of ^, \A and the word
  // tests). False, length 0, when it does not match.
  bool match_rule(int32_t rule, const char* pos, int32_t* length);
  // The first remaining capture of that rule, removed from the list; null when none is left.
  const char* get_capture(int32_t rule, int32_t* length);
  // Keeps the first n capture records; 0 empties the list. Callers empty it before each run.
  void truncate_captures(uint32_t n);
  uint32_t capture_count() const { return uint32_t(captures_.size()); }

  // Options set before scanning: a dot also matches line ends; ^ and $ match at line breaks.
  uint8_t dotall = 0;
  uint8_t multiline = 0;

 private:
  struct capture {
    const char* pos;
    int32_t length;
    int32_t rule;
  };

  std::vector<rule_entry> rules_;
  std::vector<capture> captures_;
  std::vector<uint8_t> text_;  // grammar code being built
  std::vector<uint8_t> code_;  // linked code
  bool compiled_ = false;
  int32_t next_link_ = -1;
  const unsigned char* start_ = nullptr;
  uint64_t steps_ = 0;

  rule_entry* rule_by_name(const char* name, int32_t length);
  int32_t link_id_for(const std::string& name);

  bool run(const uint8_t* ip, const unsigned char* p, int32_t& len, bool& stop, int depth);
  bool run_group(const uint8_t* ip, const unsigned char* p, int32_t& len, int depth);
  bool run_repeat(const uint8_t* ip, const unsigned char* p, int32_t& len, int depth);
  bool continues(const uint8_t* ip, const unsigned char* p, int depth);
  bool assertion(unsigned kind, const unsigned char* p) const;
  void optimise_repeats();
};
