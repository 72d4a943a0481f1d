// Server-side check of a record against the validation rules of its form.
//
// The rules are the browser's rule objects as a template renders them: brace-enclosed lists of
// key: value pairs ("fn", "nrx", "param", "errmsg", "flipbool"). `validation_obj` parses them and
// walks the record's XML tree: a rule applies to a value when its field name ("^nv/addr$": letters,
// digits and "/" only) equals the value's path without case, or when its pattern is found in the
// path; the first failing rule stops the check with that path and the rule's message. Functions
// without a server-side test (vfnRequiredFor, vfnColWidth, ...) never fail.
//
// One validator per request, on one thread. The seven shared patterns (validation_compile_patterns)
// are compiled once and only read afterwards, so validators on any number of threads share them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/regex.h"

class MemQ;
struct xml_obj;

// Compiles the shared patterns once (later calls answer the first outcome); true when all compiled.
bool validation_compile_patterns();

// The rule text of a rendered template: leading white space skipped, text up to the first double
// quote copied, the quote dropped and backslash escapes decoded after it. Drains `in`; empty when
// it was empty.
std::string validation_extract_rules(MemQ& in);

struct validation_fn;

class validation_obj {
 public:
  validation_obj();
  ~validation_obj();
  validation_obj(const validation_obj&) = delete;
  validation_obj& operator=(const validation_obj&) = delete;

  // Replaces the rule text; false when the record pattern does not compile.
  bool set_rules(std::string text);
  // The tree to check (not owned; must outlive check()).
  void set_tree(xml_obj* tree) { tree_ = tree; }
  // True when every applicable rule passed for every value. No rules text, no tree or a tree
  // without values fail with no field and no message.
  bool check();

  // The path of the failing value and the failing rule's message; empty when none.
  const std::string& failing_field() const { return field_; }
  const std::string& message() const { return message_; }
  bool has_message() const { return has_message_; }
  // Why the failing value broke its rule, as the end of a sentence ("it must be a whole number of
  // at least 1"); empty when none failed.
  const std::string& reason() const { return reason_; }

 private:
  struct rule {
    const regex_program* pattern = nullptr;  // owned by the cache
    bool flip = false;
    bool has_name = false;
    std::string name;
    bool has_message = false;
    std::string message;
    std::map<std::string, std::string> params;
    const validation_fn* fn = nullptr;
  };
  class walker;
  void parse();
  void add_rule(std::map<std::string, std::string> params);
  bool reference(rule& r, const std::string& nrx);
  const regex_program* cached(const std::string& pattern);
  bool value_visited(const char* path, const char* text);

  std::string text_;
  bool have_text_ = false;
  std::vector<rule> rules_;
  std::unordered_map<std::string, regex_ptr> cache_;
  regex_ptr record_pattern_;
  xml_obj* tree_ = nullptr;
  std::string field_, message_, reason_;
  bool has_message_ = false;
  bool result_ = false;
};

// Why a value fails the function `fn_name` with `param` (null: none), `flip` set when the rule
// asks for the opposite: the end of a sentence, such as "it must not be empty".
std::string validation_reason(const char* fn_name, const char* param, bool flip);

// The server-side test of a function name (without case); false when the value fails. Unknown
// names and functions without a server-side test pass. `param` null: the rule has none.
bool validation_test(const char* fn_name, const char* value, const char* param);
