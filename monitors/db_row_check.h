// Row checks of the database query monitor: the expression text of a condition node and the
// checker that compiles it once and evaluates it for each row's column value.
//
// A condition node holds groups (child nodes not named '@...'), each holding conditions (child
// nodes not named '@...') with a "mode" and a "value"; groups are joined by ||, the conditions of a
// group by &&. The same builders serve the SNMP query monitors with their own variable names. A
// checker belongs to one probe run (one thread); the builders are stateless.
#pragma once

#include <string>

#include "base/bp_comp.h"
#include "base/bp_exec.h"
#include "base/memq.h"
#include "base/xml.h"

// Append the expression text of a numeric ("lt", "gt", "lte", "gte", "eq", else "!=") or a text
// ("rx", "nrx", "seek", "eq", else "!=") condition node over the variable $<variable>. False when
// the node, the variable or the queue is missing, a condition lacks "mode" or "value", or no group
// holds a condition.
bool math_condition_text(const xml_obj* node, const char* variable, MemQ* queue);
bool text_condition_text(const xml_obj* node, const char* variable, MemQ* queue);

// Checker of one monitor run: `$` names are the one column value, a number in numeric mode and a
// text otherwise.
class comp_adoqa : public bp_comp_generic {
 public:
  explicit comp_adoqa(bool numeric) : numeric_(numeric) {}
  ~comp_adoqa() override;

  // Compiles the queue's text; false when it does not compile or a program is already held.
  bool compile(const MemQ& queue);
  // Runs the program on the current value; false when there is none or the run fails, else true
  // with `truth` telling whether the result counts as true.
  bool evaluate(bool& truth);

  bool resolve_variable(const char* text, uint32_t length, typed_value* out) override;

  bool numeric() const { return numeric_; }
  double number = 0.0;
  std::string text;
  bool has_text = false;

 private:
  bool numeric_;
  std::string source_;  // the compiled text: the parse tree points into it
};

class exec_adoqa : public bp_exec_generic {
 public:
  explicit exec_adoqa(comp_adoqa* checker) : checker_(checker) {}
  bool load_variable(const typed_value* reference, typed_value* out) override;

 private:
  comp_adoqa* checker_;
};
