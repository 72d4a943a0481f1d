// Test harness for the expression engine: parse, compile with named variables, run.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/bp_comp.h"
#include "base/bp_exec.h"
#include "base/bp_lexer.h"

namespace bp_test {

using vars = std::map<std::string, typed_value>;

// Gives every `$name` a reference to its place in `names`; "$refused" is refused.
struct var_comp : bp_comp_generic {
  std::vector<std::string> names;
  bool resolve_variable(const char* text, uint32_t length, typed_value* out) override {
    std::string name(text, length);
    if (name == "$refused") return false;
    size_t i = 0;
    while (i < names.size() && names[i] != name) i++;
    if (i == names.size()) names.push_back(name);
    *out = typed_value_make(tv_varref);
    out->v.u32 = uint32_t(i);
    return true;
  }
};

struct var_exec : bp_exec_generic {
  const std::vector<std::string>* names = nullptr;
  const vars* values = nullptr;
  bool load_variable(const typed_value* ref, typed_value* out) override {
    auto it = values->find((*names)[ref->v.u32]);
    if (it == values->end()) return false;
    *out = it->second;
    return true;
  }
};

struct evaluation {
  bool parsed = false, compiled = false, ran = false;
  std::string message;
  typed_value value{};
  bp_lexer_generic lexer;
  std::unique_ptr<bp_comp_base> comp;
  vars values;

  explicit evaluation(const char* text, vars v = {}, bool generic = true) : values(std::move(v)) {
    if (generic) comp = std::make_unique<var_comp>();
    else comp = std::make_unique<bp_comp_base>();
    const char* msg = nullptr;
    lexer.root = lexer.parse(text, uint32_t(std::strlen(text)), &msg, nullptr);
    if (msg) message = msg;
    parsed = lexer.root != nullptr;
    if (!parsed) return;
    compiled = comp->compile(&lexer);
    if (!compiled) return;
    var_exec ex;
    auto* vc = dynamic_cast<var_comp*>(comp.get());
    static const std::vector<std::string> none;
    ex.names = vc ? &vc->names : &none;
    ex.values = &values;
    ran = ex.run(comp->program(), &value);
  }
  bp_program* program() const { return comp->program(); }
  std::string text() const {
    return value.type == tv_string ? std::string(value.v.str, value.length) : std::string();
  }
};

}  // namespace bp_test
