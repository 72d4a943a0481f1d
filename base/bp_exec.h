// Executor of the expression language: runs a program block made by base/bp_comp.h and yields one
// typed_value.
//
// Rules every caller sees (types as in base/typed_value.h):
// - Integer arithmetic (* / % + - and toi) is done in 64 bits; the result type follows the LEFT
//   operand (typed_value_result_type): unsigned types wrap on negative results and widen on
//   overflow, signed ones widen when the result leaves their range. A double among the operands
//   makes the operation double.
// - Comparisons give type 1 with 0 or 1. `==` on doubles is true within +-5e-5; `==` on two
//   strings ignores letter case and one trailing NUL on either side.
// - `/` and `%` by zero fail (for doubles: by anything within +-5e-5).
// - rxis( pattern , text ) and rxget( pattern , index , text ) search the text without one
//   trailing NUL, so `$` anchors at the end of a string literal.
// A failing run answers false with the result set to type 1, value 0.
//
// A run writes into the program block (working values, stack, depth): one program must not be run
// by two threads at once. Executors keep no state of their own; the handler tables are constant.
// Users that resolve variables derive from bp_exec_generic and override load_variable; strings
// they answer must stay valid while the result is used.
#pragma once

#include <cstdint>

#include "base/bp_comp.h"
#include "base/typed_value.h"

// A handler gets the place below the top (the left operand; null for a one-operand operator when
// the stack holds one value) and the top. Two-operand handlers write over `below`, one-operand
// handlers replace `top`, rxget reads below[-1] too and writes its result there.
using bp_handler = bool (*)(typed_value* below, typed_value* top);

// The standard tables: one handler and one operand count per operator code 0..22.
const bp_handler* bp_standard_handlers();
const uint16_t* bp_standard_operand_counts();

class bp_exec_base {
 public:
  bp_exec_base();
  virtual ~bp_exec_base() = default;

  // Runs a usable program (bp_program_usable). False when out is null; otherwise false with
  // *out = type 1, value 0 when the kind tag is not accepted, a variable cannot be loaded, the
  // stack holds too few values, or an operator fails.
  bool run(bp_program* program, typed_value* out);

  virtual bool load_variable(const typed_value* reference, typed_value* out);  // slot 0
  virtual bool accepts(uint32_t kind_tag) const { return kind_tag == bp_kind_base; }  // slot 1

 protected:
  uint32_t handler_count_;
  const bp_handler* handlers_;
  const uint16_t* operand_counts_;
};

class bp_exec_generic : public bp_exec_base {
 public:
  bool accepts(uint32_t kind_tag) const override {
    return kind_tag == bp_kind_generic || kind_tag == bp_kind_base;
  }
};
