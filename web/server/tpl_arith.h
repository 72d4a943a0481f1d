// Arithmetic over template values: `math` of the system provider.
//
// The expression is the base library's expression language (base/bp_lexer.h); a name token "$name"
// is evaluated as the template expression "name" in the rendering's context and taken as a real
// when its output holds a ".", else as a signed 64-bit integer. A real result is written with two
// decimals, an integer as it is; nothing when the text does not parse, a name is not answered, or
// the run fails. Runs on the rendering's thread with its own compiler and program.
#pragma once

#include <cstdint>

class MemQ;
class tpl_context;

void tpl_eval_arith(MemQ& out, const char* expression, tpl_context& context, int32_t depth);
