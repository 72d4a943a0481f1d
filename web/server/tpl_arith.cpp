#include "web/server/tpl_arith.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "base/bp_comp.h"
#include "base/bp_exec.h"
#include "base/bp_lexer.h"
#include "base/memq.h"
#include "web/server/tpl_context.h"

namespace {

// Name tokens become constants of the values the providers answer at compile time.
class comp_token : public bp_comp_generic {
 public:
  comp_token(tpl_context& context, int32_t depth) : context_(context), depth_(depth) {}

  bool resolve_variable(const char* text, uint32_t length, typed_value* out) override { return resolve(text, length, out); }

  bool resolve(const char* text, uint32_t length, typed_value* out) {
    if (length < 2 || text[0] != '$') return false;
    std::string name(text + 1, std::min<uint32_t>(length, 511) - 1);
    MemQ_tk scratch(512);
    if (!context_.eval(name.data(), scratch, depth_ + 1)) return false;
    std::string value = scratch.to_string();
    value.resize(std::strlen(value.c_str()));
    if (value.find('.') != std::string::npos) *out = tv_from_double(std::strtod(value.c_str(), nullptr));
    else *out = tv_from_i64(std::strtoll(value.c_str(), nullptr, 10));
    return true;
  }

 private:
  tpl_context& context_;
  int32_t depth_;
};

}  // namespace

void tpl_eval_arith(MemQ& out, const char* expression, tpl_context& context, int32_t depth) {
  if (!expression) return;
  bp_lexer_generic lexer;
  const char* message = nullptr;
  lexer.root = lexer.parse(expression, static_cast<uint32_t>(std::strlen(expression)), &message, nullptr);
  if (!lexer.root) return;
  comp_token comp(context, depth);
  if (!comp.compile(&lexer) || !comp.usable()) return;
  bp_exec_generic exec;
  typed_value result{};
  if (!exec.run(comp.program(), &result)) return;
  char b[64];
  if (result.type == tv_double) std::snprintf(b, sizeof b, "%.02f", result.v.d);
  else if (typed_value_is_integer(result.type) && !typed_value_is_signed(result.type))
    std::snprintf(b, sizeof b, "%" PRIu64, static_cast<uint64_t>(typed_value_int(&result)));
  else if (typed_value_is_integer(result.type)) std::snprintf(b, sizeof b, "%" PRId64, typed_value_int(&result));
  else return;
  out.append_str(b);
}
