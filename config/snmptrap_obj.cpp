#include "config/snmptrap_obj.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/bp_lexer.h"
#include "base/strutil.h"
#include "clients/mibdb_client.h"
#include "clients/snmp_trap.h"
#include "config/text_escape.h"

namespace {

const xml_obj* child(const xml_obj* node, const char* name) { return node ? xml_find_child(node, name) : nullptr; }

bool non_empty(const char* s) { return s && *s; }

bool is_true_text(const char* s) { return s && *s && (strcasecmp(s, "true") == 0 || s[0] == '1'); }

// A dotted IPv4 text as a host-order number; false when it is not an address.
bool host_address(const char* text, uint32_t& out) {
  if (!text || !is_ipv4_address(text)) return false;
  out = ntohl(parse_ipv4(text));
  return true;
}

// The numeric OID of an OID or MIB name: the MIB database's answer when the text is a name and a
// database is running, else the text itself.
std::string resolve_oid(const char* id) {
  mibdb_client* mib = mibdb_service_client();
  if (mib && !snmp_oid_is_numeric(id)) {
    xml_ptr answer = mib->describe(id);
    const char* path = answer ? xml_get_text(answer.get(), "oid-path", nullptr) : nullptr;
    if (path) return path;
  }
  return id;
}

bool valid_variable_name(const char* s) {
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'))
      return false;
  }
  return true;
}

// A value written into the program as a number must be nothing but a number, so that no setting
// can add operators or operands: decimal integers, decimals with a fraction, and hex numbers.
bool is_plain_number(const char* s) {
  if (!s || !*s) return false;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    const char* p = s + 2;
    if (!*p) return false;
    for (; *p; ++p)
      if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    return true;
  }
  const char* p = s;
  if (*p == '-') ++p;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits) return false;
  if (*p == '.') {
    const char* frac = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == frac) return false;
  }
  return *p == '\0';
}

// The engine's string forms: verbatim @"..." unless the text holds a double quote.
void append_quoted(std::string& out, const char* x) {
  if (!x) x = "";
  sz_ptr escaped = quote_escape_text(x);
  if (escaped) {
    out += '"';
    out += escaped.get();
    out += '"';
  } else {
    out += "@\"";
    out += x;
    out += '"';
  }
}

const trap_variable* find_variable(const std::vector<trap_variable>& vars, const char* name) {
  if (!name) return nullptr;
  for (const auto& v : vars)
    if (strcasecmp(v.name.c_str(), name) == 0) return &v;
  return nullptr;
}

bool term_text(const xml_obj* term, const std::vector<trap_variable>& vars, std::string& out) {
  const trap_variable* var = find_variable(vars, xml_value_text(term, "name"));
  if (!var) return false;
  const char* v = xml_value_text(term, "value");
  const char* m = xml_value_text(term, "mode");
  if (var->numeric) {
    if (!v || !m || !is_plain_number(v)) return false;
    out += "$" + var->name;
    if (strcmp(m, "lt") == 0) out += " < ";
    else if (strcmp(m, "gt") == 0) out += " > ";
    else if (strcmp(m, "lte") == 0) out += " <= ";
    else if (strcmp(m, "gte") == 0) out += " >= ";
    else if (strcmp(m, "eq") == 0) out += " == ";
    else out += " != ";
    out += v;
    return true;
  }
  if (!m) return false;
  if (!v) v = "";
  auto rxis = [&](const char* pattern) {
    out += "rxis( ";
    append_quoted(out, pattern);
    out += ", $" + var->name + " ) ";
  };
  if (strcmp(m, "rx") == 0) {
    rxis(v);
  } else if (strcmp(m, "nrx") == 0) {
    out += "0 == ";
    rxis(v);
  } else if (strcmp(m, "seek") == 0) {
    sz_ptr escaped = regex_escape_text(v);
    rxis(escaped ? escaped.get() : v);
  } else {
    out += "$" + var->name;
    out += strcmp(m, "eq") == 0 ? " == " : " != ";
    append_quoted(out, v);
  }
  return true;
}

// Whether a binding value of that type fits the variable.
bool type_fits(const trap_variable& var, uint32_t type) {
  if (var.numeric) return type != tv_string && type != tv_null && type != tv_regex && type != tv_varref && type < tv_notset;
  return type == tv_string;
}

// Whether a binding's OID is one the variable fetches.
bool oid_fits(const trap_variable& var, const char* oid) {
  const size_t n = var.oid.size();
  if (std::strncmp(oid, var.oid.c_str(), n) != 0) return false;
  return var.exact ? oid[n] == '\0' : oid[n] == '.';
}

}  // namespace

// ---- Compiler and executor ----

bool comp_trap::resolve_variable(const char* text, uint32_t length, typed_value* out) {
  *out = tv_make_null();
  if (!variables_ || length < 2 || text[0] != '$') return false;
  const std::string name(text + 1, length - 1);
  for (size_t i = 0; i < variables_->size(); ++i) {
    if (strcasecmp((*variables_)[i].name.c_str(), name.c_str()) == 0) {
      *out = typed_value_make(tv_varref);
      out->v.u64 = i;
      return true;
    }
  }
  return false;
}

bool trap_match_context::advance() {
  for (auto& s : slots) {
    if (!s.built) continue;
    if (++s.current < s.candidates.size()) return true;
    s.current = 0;
  }
  return false;
}

bool exec_trap::load_variable(const typed_value* reference, typed_value* out) {
  trap_match_context& c = *context_;
  if (!reference || reference->type != tv_varref || reference->v.u64 >= c.variables->size()) return false;
  const size_t index = size_t(reference->v.u64);
  const trap_variable& var = (*c.variables)[index];
  trap_match_context::slot& s = c.slots[index];
  if (!s.built) {
    s.built = true;
    for (size_t i = 0; i < c.bindings->size(); ++i) {
      if (!oid_fits(var, c.bindings->oid(i))) continue;
      if (type_fits(var, c.bindings->value(i).type)) {
        s.candidates.push_back(uint32_t(i));
      } else if (var.exact) {
        c.type_mismatch = true;
        s.candidates.clear();
        break;
      }
    }
  }
  if (s.candidates.empty()) return false;
  *out = c.bindings->value(s.candidates[s.current]);
  return true;
}

// ---- Record ----

kx6_snmptrap_obj::kx6_snmptrap_obj(int64_t id) : kx6_monitor_obj(id, 34, nullptr, true) {}

kx6_snmptrap_obj::~kx6_snmptrap_obj() { bp_program_free(program_); }

bool kx6_snmptrap_obj::build_filter_text(const xml_obj* eqs, const std::vector<trap_variable>& vars,
                                         std::string& out) {
  out.clear();
  if (!eqs) return false;
  unsigned groups = 0;
  for (const xml_item* g = eqs->first; g; g = g->next) {
    if (!g->is_element() || g->name[0] == '@') continue;
    unsigned terms = 0;
    for (const xml_item* t = g->child->first; t; t = t->next) {
      if (!t->is_element() || t->name[0] == '@') continue;
      if (terms == 0) out += groups == 0 ? "( " : " || (";
      out += terms == 0 ? "( " : " && (";
      if (!term_text(t->child, vars, out)) return false;
      out += " )";
      ++terms;
    }
    if (terms) out += " )";
    ++groups;
  }
  return groups != 0;
}

bool kx6_snmptrap_obj::attach_tree(xml_obj* tree, bool adopt) {
  auto refuse = [&] {
    if (adopt && tree) xml_free(tree);
    return false;
  };
  const xml_obj* nv = child(tree, "nv");
  const xml_obj* content = child(nv, "content");
  const xml_obj* v1 = child(nv, "v1");
  const xml_obj* ipranges = child(nv, "ipranges");
  const char* oid = xml_value_text(v1, "oid");
  if (!non_empty(oid) || !ipranges) return refuse();

  std::vector<range> ranges;
  for (const xml_item* it = ipranges->first; it; it = it->next) {
    if (!it->is_element()) continue;
    range r{};
    if (!host_address(xml_value_text(it->child, "start"), r.start) || !host_address(xml_value_text(it->child, "end"), r.end))
      return refuse();
    ranges.push_back(r);
  }
  if (ranges.empty()) return refuse();

  std::vector<trap_variable> vars;
  bp_program* program = nullptr;
  if (content && is_true_text(xml_value_text(content, "enabled"))) {
    const xml_obj* vars_node = child(content, "vars");
    const xml_obj* eqs = child(content, "eqs");
    if (!vars_node || !eqs) return refuse();
    for (const xml_item* it = vars_node->first; it; it = it->next) {
      if (!it->is_element()) continue;
      const char* name = xml_value_text(it->child, "name");
      const char* id = xml_value_text(it->child, "id");
      const char* idmode = xml_value_text(it->child, "idmode");
      const char* type = xml_value_text(it->child, "type");
      if (!non_empty(name) || !non_empty(id) || !non_empty(idmode) || !non_empty(type)) return refuse();
      const bool math = strcasecmp(type, "math") == 0;
      const bool exact = strcasecmp(idmode, "exact") == 0;
      if ((!math && strcasecmp(type, "text") != 0) || (!exact && strcasecmp(idmode, "prefix") != 0) ||
          !valid_variable_name(name))
        return refuse();
      vars.push_back(trap_variable{math, exact, name, resolve_oid(id)});
    }
    std::string text;
    if (!build_filter_text(eqs, vars, text)) return refuse();
    bp_lexer_generic lexer;
    const char* message = nullptr;
    lexer.root = lexer.parse(text.c_str(), uint32_t(text.size()), &message, nullptr);
    if (!lexer.root) return refuse();
    comp_trap compiler(&vars);
    if (!compiler.compile(&lexer) || !compiler.usable() || compiler.program()->code_size == 0) return refuse();
    program = compiler.take_program();
  }

  // The monitor frees an adopted tree it refuses.
  if (!kx6_monitor_obj::attach_tree(tree, adopt)) {
    bp_program_free(program);
    return false;
  }
  std::lock_guard<std::mutex> lock(filter_lock_);
  enterprise_ = resolve_oid(oid);
  version_ = xml_get_int(this->tree(), "nv/version", INT32_MIN, INT32_MAX, 0);
  const char* from_trap = xml_get_text(this->tree(), "nv/v1/ipfromtrap", nullptr);
  address_from_trap_ = !non_empty(from_trap) || is_true_text(from_trap);
  bp_program_free(program_);
  program_ = program;
  variables_ = std::move(vars);
  ranges_ = std::move(ranges);
  return true;
}

bool kx6_snmptrap_obj::run_filter(const snmp_trap_bindings* bindings) const {
  if (variables_.empty()) return false;
  trap_match_context context;
  context.bindings = bindings;
  context.variables = &variables_;
  context.slots.resize(variables_.size());
  exec_trap exec(&context);
  std::lock_guard<std::mutex> lock(filter_lock_);
  for (uint32_t runs = 0; runs < k_max_filter_runs; ++runs) {
    typed_value result{};
    if (!exec.run(program_, &result)) return false;
    if (typed_value_truth(&result)) return true;
    if (!context.advance()) return false;
  }
  return false;
}

bool kx6_snmptrap_obj::matches_trap(const snmp_trap_bindings* bindings, const snmp_trap_fields* fields,
                                    const char* sender) const {
  if (!bindings || !fields || !sender) return false;
  const char* version = fields->find("version");
  if (!version) return false;
  if (version_ == 1 || version_ == 2) {
    if (version[0] != char('0' + version_)) return false;
  } else if (version_ != 0) {
    return false;
  }

  const char* addr_text = address_from_trap_ ? fields->find("agent-addr") : sender;
  uint32_t addr = 0;
  if (!host_address(addr_text, addr)) return false;
  bool in_range = false;
  for (const range& r : ranges_) in_range = in_range || (r.start <= addr && addr <= r.end);
  if (!in_range) return false;

  // The community is a secret: compared byte for byte.
  const char* community = fields->find("community");
  sz_ptr expected;
  if (!community || !base_get_property("nv/community", expected) || !expected) return false;
  if (std::strcmp(community, expected.get()) != 0) return false;

  const char* enterprise = fields->find("enterprise");
  if (!enterprise || enterprise_.empty()) return false;
  if (enterprise_.find('*') != std::string::npos) {
    if (!wildcard_match_nocase(enterprise, enterprise_.c_str())) return false;
  } else if (strcasecmp(enterprise, enterprise_.c_str()) != 0) {
    return false;
  }

  const char* generic = fields->find("generic-trap");
  const char* specific = fields->find("specific-trap");
  if (!generic || !specific) return false;
  sz_ptr gtype;
  if (base_get_property("nv/v1/gtype", gtype) && non_empty(gtype.get())) {
    if (strcasecmp(generic, gtype.get()) != 0) return false;
    int64_t number = -1;
    if (sz_to_int64(gtype.get(), number) && number >= 0) {
      const xml_obj* kinds = xml_find_child(xml_find_child(xml_find_child(tree(), "nv"), "v1"),
                                            number == 6 ? "ekinds" : "nkinds");
      bool compared = false, equal = false;
      for (const xml_item* it = kinds ? kinds->first : nullptr; it && !equal; it = it->next) {
        if (it->is_element() || it->name[0] == '@') continue;
        compared = true;
        equal = strcasecmp(it->text, specific) == 0;
      }
      if (compared && !equal) return false;
    }
  }

  if (!program_) return true;
  return run_filter(bindings);
}

xml_ptr kx6_snmptrap_obj::describe_trap(const snmp_trap_bindings* bindings, const snmp_trap_fields* fields,
                                        const char* sender) const {
  if (!bindings || !fields || !sender) return nullptr;
  xml_ptr root(xml_new());
  xml_add_value_static(root.get(), "found", "1");
  xml_obj* match = xml_add_new_child(root.get(), "match");
  const char* cgen = xml_get_text(tree(), "nv/v1/cgen", nullptr);
  if (cgen) xml_add_value(match, "cgen", cgen);
  auto add_var = [match](const char* name, const char* value) {
    xml_obj* var = xml_add_new_child(match, "var");
    xml_add_value(var, "name", name);
    xml_add_value(var, "value", value);
    return var;
  };
  add_var("sender-addr", sender);
  // "community" is left out: alert content is shown and sent to people.
  static const char* const k_fields[] = {"version",       "enterprise", "agent-addr", "generic-trap",
                                         "specific-trap", "time-stamp", "bindings",   "bindings-raw"};
  for (const char* name : k_fields)
    if (const char* text = fields->find(name)) add_var(name, text);
  const char* generic = fields->find("generic-trap");
  if (non_empty(generic)) {
    static const char* const k_names[] = {"coldStart", "warnStart", "linkDown", "linkUp",
                                          "authenticationFailure", "egpNeighborLoss", "enterpriseSpecific"};
    int64_t n = -1;
    const char* name = sz_to_int64(generic, n) && n >= 0 && n <= 6 ? k_names[n] : "unknown";
    add_var("generic-trap-text", name);
  }
  for (size_t i = 0; i < bindings->size(); ++i) {
    const typed_value v = bindings->value(i);
    std::string text;
    char buf[64];
    switch (v.type) {
      case tv_int64: case tv_int32: case tv_int16: case tv_int8:
        std::snprintf(buf, sizeof buf, "%" PRId64, typed_value_int(&v));
        text = buf;
        break;
      case tv_uint32: case tv_uint16: case tv_uint8:
        std::snprintf(buf, sizeof buf, "%" PRIu64, uint64_t(typed_value_int(&v)));
        text = buf;
        break;
      case tv_string:
        text.assign(v.v.str, v.length);
        break;
      case tv_double:
        std::snprintf(buf, sizeof buf, "%0f", v.v.d);
        text = buf;
        break;
      default:
        continue;
    }
    xml_obj* var = add_var(bindings->oid(i), text.c_str());
    for (const auto& tv : variables_)
      if (oid_fits(tv, bindings->oid(i))) {
        xml_add_value(var, "name", tv.name.c_str());
        break;
      }
  }
  return root;
}

const char* kx6_snmptrap_obj::class_property(const char* key, bool for_write, std::string& scratch,
                                             bool& handled) const {
  handled = true;
  const char* rest = key ? strip_prefix(key, ".mon.") : nullptr;
  if (!rest) return nullptr;
  auto is = [rest](const char* name) { return strcasecmp(rest, name) == 0; };
  if (is("lastrun")) return (scratch = std::to_string(lastrun.load())).c_str();
  if (is("nextrun")) return (scratch = std::to_string(nextrun.load())).c_str();
  if (is("resetat")) return (scratch = std::to_string(resetat.load())).c_str();
  if (is("avail")) return "n/a";
  if (is("status")) return "listening";
  return kx6_monitor_obj::class_property(key, for_write, scratch, handled);
}
