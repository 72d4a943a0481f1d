#include "web/server/form_validation.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/memq.h"
#include "base/strutil.h"
#include "base/xml.h"

namespace {

constexpr uint16_t rx_options = rx_icase | rx_multiline;  // option set 768

enum shared_pattern { p_broadcast, p_quad, p_bad_name, p_label, p_blank, p_email, p_bad_short, p_count };
constexpr const char* shared_texts[p_count] = {
    R"(^\s*(?:255[.]255[.]255[.]255|0[.]0[.]0[.]0)\s*$)",
    R"(^\s*(\d+)[.](\d+)[.](\d+)[.](\d+)\s*$)",
    R"((?:[^\w\.\-\_]+|^[.]|[.]$))",
    R"([.]?([\w_-]+)[.]?)",
    R"(^\s*$)",
    R"(^[^\$\? @&*()\^]+@[^\$#\? @&*()\^]+$)",
    R"([^\d\w_-]+)",
};

constexpr const char* record_text =
    R"rx([{]?\s*([\w]+)\s*:\s*(?:new\s+RegExp\s*[(]\s*(?:"((?:\\"|[^"])*)"|'((?:\\'|[^'])*)')\s*[)]|([\w\-]+)|(?:"((?:\\"|[^"])*)"|'((?:\\'|[^'])*)')|[{]\s*(?:(?:"(?:\\"|[^"])*"|'(?:\\'|[^'])*')|[^}])*[}])\s*)rx";

struct shared_set {
  regex_ptr p[p_count];
  bool ok = true;
  shared_set() {
    for (int i = 0; i < p_count; ++i) {
      p[i].reset(regex_compile(shared_texts[i], rx_options));
      ok = ok && p[i]->error == 0;
    }
  }
};

const shared_set& shared() {
  static const shared_set set;  // thread-safe once; read-only afterwards
  return set;
}

bool found(const regex_program* p, const char* text, regex_capture* caps = nullptr, uint32_t count = 0,
           size_t from = 0) {
  if (!p || p->error != 0 || !text) return false;
  const size_t n = std::strlen(text);
  if (from > n) return false;
  regex_capture none[1];
  return regex_search(p, text, text + from, n - from, caps ? caps : none, caps ? count : 1);
}

int64_t read_i64(const char* s) {
  errno = 0;
  return std::strtoll(s, nullptr, 10);  // saturates out of range
}

bool digits_only(const char* s, bool need_one) {
  if (need_one && !*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// A reading of 0 counts only for the text "0" itself.
bool float_compare(const char* v, const char* param, bool at_least, bool strict_less) {
  const double x = std::strtod(v, nullptr);
  if (x == 0 && std::strcmp(v, "0") != 0) return false;
  const double p = std::strtod(param, nullptr);
  if (strict_less) return x < p;
  return at_least ? x >= p : x <= p;
}

bool test_ip(const char* v) {
  regex_capture caps[5];
  if (!found(shared().p[p_quad].get(), v, caps, 5)) return false;
  for (int i = 1; i <= 4; ++i) {
    if (!caps[i].start || caps[i].length > 10) return false;
    const std::string part(caps[i].start, static_cast<size_t>(caps[i].length));
    if (std::strtoull(part.c_str(), nullptr, 10) > 255) return false;
  }
  return true;
}

bool test_dn(const char* value) {
  std::string name(value);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  size_t lead = 0;
  while (lead < name.size() && (name[lead] == ' ' || name[lead] == '\t')) ++lead;
  name.erase(0, lead);
  if (found(shared().p[p_bad_name].get(), name.c_str())) return false;
  if (name.find('_') != std::string::npos && name.find('.') == std::string::npos)
    return name.size() <= 15 && !found(shared().p[p_bad_short].get(), name.c_str());
  size_t pos = 0;
  while (pos < name.size()) {
    regex_capture caps[2];
    if (!found(shared().p[p_label].get(), name.c_str(), caps, 2, pos)) return false;
    if (caps[1].length > 63) return false;
    const size_t end = static_cast<size_t>(caps[0].start - name.c_str()) + static_cast<size_t>(caps[0].length);
    if (end <= pos) return false;
    pos = end;
  }
  return true;
}

}  // namespace

struct validation_fn {
  int number;
  const char* name;
  bool server_test;
};

namespace {

constexpr validation_fn fn_table[] = {
    {0, "vfnErr", false},          {1, "vfnRx", true},          {2, "vfnEqu", true},
    {3, "vfnGTE", true},           {4, "vfnGTE_f", true},       {5, "vfnLTE", true},
    {6, "vfnLTE_f", true},         {7, "vfnInt64H", true},      {8, "vfnLen", true},
    {9, "vfnTweak", false},        {10, "vfnBroadcast", true},  {11, "vfnIP", true},
    {12, "vfnDN", true},           {13, "vfnAddr", true},       {14, "vfnEmail", true},
    {15, "vfnRequiredFor", false}, {16, "vfnConfirmNotEmpty", false}, {17, "vfnWarnOnRx", false},
    {18, "vfnWarnOnChecked", false}, {19, "vfnColWidth", false}, {20, "vfnMinMaxRange", true},
    {21, "vfnInt64_pos", true},
};

const validation_fn& fn_lookup(const char* name) {
  if (name)
    for (const validation_fn& f : fn_table)
      if (strcasecmp(f.name, name) == 0) return f;
  return fn_table[0];
}

bool run_test(int number, const char* v, const char* param) {
  if (!v) return false;
  switch (number) {
    case 1: {
      if (!param) return false;
      regex_ptr p(regex_compile(param, rx_options));
      return found(p.get(), v);
    }
    case 2: return param && std::strcmp(v, param) == 0;
    case 3: return param && digits_only(v, false) && read_i64(v) >= read_i64(param);
    case 4: return param && float_compare(v, param, true, false);
    case 5: return param && read_i64(v) <= read_i64(param);
    case 6: return param && float_compare(v, param, false, false);
    case 7: return digits_only(v, true);
    case 8: return param && (read_i64(param) < 0 || static_cast<int64_t>(std::strlen(v)) >= read_i64(param));
    case 10: return found(shared().p[p_broadcast].get(), v);
    case 11: return test_ip(v);
    case 12: return test_dn(v);
    case 13: {
      const bool blank = std::strspn(v, " \t\r\n") == std::strlen(v);
      return blank || test_ip(v) || test_dn(v);
    }
    case 14: return found(shared().p[p_email].get(), v);
    case 20: return param && float_compare(v, param, false, true);
    case 21: return digits_only(v, true) && read_i64(v) >= 0;
    default: return true;
  }
}

}  // namespace

bool validation_compile_patterns() { return shared().ok; }

std::string validation_reason(const char* fn_name, const char* param, bool flip) {
  const std::string p = param ? param : "";
  const int number = fn_lookup(fn_name).number;
  if (flip) {
    if (number == 1 && (p == "^\\s*$" || p == "^$")) return "it must not be empty";
    if (number == 2) return "it must not be " + p;
    return "it is not a value this setting takes";
  }
  switch (number) {
    case 1: return "it is not in the form this setting takes";
    case 2: return "it must be " + p;
    case 3: return "it must be a whole number of at least " + p;
    case 4: return "it must be a number of at least " + p;
    case 5: return "it must be a whole number of at most " + p;
    case 6: return "it must be a number of at most " + p;
    case 7: return "it must be a whole number";
    case 8: return "it must be at least " + p + " characters long";
    case 10: return "it must be a broadcast address";
    case 11: return "it must be an IP address";
    case 12: return "it must be a host name";
    case 13: return "it must be a host name or an IP address";
    case 14: return "it must be an e-mail address";
    case 20: return "it must be a number below " + (p.empty() ? std::string("the setting's highest value") : p);
    case 21: return "it must be a whole number of 0 or more";
    default: return "it is not a value this setting takes";
  }
}

bool validation_test(const char* fn_name, const char* value, const char* param) {
  const validation_fn& f = fn_lookup(fn_name);
  return !f.server_test || run_test(f.number, value, param);
}

std::string validation_extract_rules(MemQ& in) {
  const std::string all = in.read_string();
  std::string out;
  size_t i = 0;
  while (i < all.size() && (all[i] == ' ' || all[i] == '\t' || all[i] == '\r' || all[i] == '\n')) ++i;
  while (i < all.size() && all[i] != '"') out.push_back(all[i++]);
  if (i < all.size()) {
    const std::string rest = all.substr(i + 1);
    const char* p = rest.c_str();
    const char* end = p + rest.size();
    while (p < end) {
      if (*p == '\\') out.push_back(sz_unescape_char(p));
      else out.push_back(*p++);
    }
  }
  return out;
}

validation_obj::validation_obj() = default;
validation_obj::~validation_obj() = default;

bool validation_obj::set_rules(std::string text) {
  text_ = std::move(text);
  have_text_ = true;
  if (!record_pattern_) record_pattern_.reset(regex_compile(record_text, rx_options));
  return record_pattern_->error == 0;
}

const regex_program* validation_obj::cached(const std::string& pattern) {
  auto it = cache_.find(pattern);
  if (it != cache_.end()) return it->second.get();
  regex_ptr p(regex_compile(pattern.c_str(), rx_options));
  if (p->error != 0) return nullptr;
  return cache_.emplace(pattern, std::move(p)).first->second.get();
}

// "^name$" of letters, digits and "/" is a field name; anything else is a pattern.
bool validation_obj::reference(rule& r, const std::string& nrx) {
  const size_t caret = nrx.find('^');
  std::string name = caret == std::string::npos ? std::string() : nrx.substr(caret + 1);
  bool simple = true;
  for (size_t i = 0; i < name.size() && simple; ++i) {
    const char c = name[i];
    if (c == '$' && i + 1 == name.size()) name.pop_back();
    else simple = std::isalnum(static_cast<unsigned char>(c)) || c == '/';
  }
  if (simple) {
    r.has_name = true;
    r.name = name;
  } else {
    r.pattern = cached(nrx);
  }
  return true;
}

void validation_obj::add_rule(std::map<std::string, std::string> params) {
  auto get = [&](const char* k) -> const std::string* {
    auto it = params.find(k);
    return it == params.end() ? nullptr : &it->second;
  };
  const std::string* fn = get("fn");
  const std::string* nrx = get("nrx");
  if (!fn || !nrx) return;
  const validation_fn& f = fn_lookup(fn->c_str());
  const std::string* param = get("param");
  if (f.number == 15) {
    if (!param) return;
    rule pair;
    pair.fn = &f;
    reference(pair, *param);
    rules_.push_back(std::move(pair));
  }
  if (f.number == 20) {
    if (!param) return;
    const xml_value* v = tree_ ? xml_lookup(tree_, param->c_str()) : nullptr;
    params["param"] = v && !v->is_element() && v->text ? v->text : "";
  }
  rule r;
  r.fn = &f;
  reference(r, *nrx);
  if (const std::string* m = get("errmsg")) {
    r.has_message = true;
    r.message = *m;
  }
  const std::string* flip = get("flipbool");
  r.flip = flip && strcasecmp(flip->c_str(), "true") == 0;
  r.params = std::move(params);
  rules_.push_back(std::move(r));
}

void validation_obj::parse() {
  rules_.clear();
  const char* base = text_.c_str();
  const size_t n = text_.size();
  size_t pos = 0;
  std::map<std::string, std::string> record;
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (pos < n && base[pos] && base[pos] != '}') {
    regex_capture caps[7];
    if (!regex_search(record_pattern_.get(), base, base + pos, n - pos, caps, 7)) break;
    auto group = [&](int g) { return std::string(caps[g].start, static_cast<size_t>(caps[g].length)); };
    int value_group = 0;
    for (int g = 2; g <= 6 && !value_group; ++g)
      if (caps[g].start) value_group = g;
    if (caps[1].start && value_group) record[group(1)] = group(value_group);
    pos = static_cast<size_t>(caps[0].start - base) + static_cast<size_t>(caps[0].length);
    if (caps[0].length == 0) break;
    const char c = pos < n ? base[pos] : '\0';
    if (c == ',') {
      ++pos;
      while (pos < n && is_ws(base[pos])) ++pos;
    } else if (c != '}') {
      break;  // not well formed: the current record is dropped
    }
    if (c == '}') {
      ++pos;
      while (pos < n && is_ws(base[pos])) ++pos;
      add_rule(std::move(record));
      record.clear();
    }
  }
}

class validation_obj::walker : public xml_obj_descendcb {
 public:
  explicit walker(validation_obj& v) : v_(v) {}
  bool on_value(xml_obj*, xml_value* value, const char* path) override {
    return v_.value_visited(path, value->text);
  }
  bool on_child(xml_obj*, const char*) override { return true; }

 private:
  validation_obj& v_;
};

bool validation_obj::value_visited(const char* path, const char* text) {
  for (const rule& r : rules_) {
    if (!r.fn || !r.fn->server_test) continue;
    const bool applies = r.has_name ? strcasecmp(r.name.c_str(), path) == 0 : found(r.pattern, path);
    if (!applies) continue;
    auto it = r.params.find("param");
    bool pass = run_test(r.fn->number, text, it == r.params.end() ? nullptr : it->second.c_str());
    if (r.flip) pass = !pass;
    if (!pass) {
      field_ = path;
      message_ = r.message;
      has_message_ = r.has_message;
      reason_ = validation_reason(r.fn->name, it == r.params.end() ? nullptr : it->second.c_str(), r.flip);
      result_ = false;
      return false;
    }
  }
  result_ = true;
  return true;
}

bool validation_obj::check() {
  result_ = false;
  field_.clear();
  message_.clear();
  reason_.clear();
  has_message_ = false;
  if (!have_text_ || !tree_ || !record_pattern_ || record_pattern_->error != 0) return false;
  parse();
  walker w(*this);
  xml_walk(w, tree_);
  return result_;
}
