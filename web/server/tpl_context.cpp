#include "web/server/tpl_context.h"

#include <strings.h>

#include <cstring>

#include "base/memq.h"
#include "base/strutil.h"

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Evaluates a writable copy of `expression`: on the stack when it fits, on the heap when longer, so
// that a long expression (a chain of nested `switch` labels) is evaluated whole, never cut.
bool eval_copy(tpl_context& context, std::string_view expression, MemQ& out, int32_t depth) {
  char buffer[tpl_max_expression + 1];
  if (expression.size() <= tpl_max_expression) {
    std::memcpy(buffer, expression.data(), expression.size());
    buffer[expression.size()] = 0;
    return context.eval(buffer, out, depth);
  }
  std::string copy(expression);
  return context.eval(copy.data(), out, depth);
}

}  // namespace

tpl_context::tpl_context() { providers_.reserve(20); }

tpl_context::~tpl_context() = default;

size_t tpl_context::add_provider(tpl_provider callback, void* user) {
  providers_.push_back({callback, user});
  return providers_.size() - 1;
}

bool tpl_context::set_var(const char* name, std::string_view value) {
  if (!name || !*name) return false;
  vars_.push_back({name, std::string(value)});
  return true;
}

bool tpl_context::set_var(const char* name, const char* value) {
  return set_var(name, value ? std::string_view(value) : std::string_view());
}

tpl_context::variable* tpl_context::find_var(const char* name) {
  if (!name || !*name) return nullptr;
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
    if (strcasecmp(it->name.c_str(), name) == 0) return &*it;
  return nullptr;
}

const tpl_context::variable* tpl_context::find_var(const char* name) const {
  return const_cast<tpl_context*>(this)->find_var(name);
}

bool tpl_context::remove_var(const char* name) {
  variable* v = find_var(name);
  if (!v) return false;
  vars_.erase(vars_.begin() + (v - vars_.data()));
  return true;
}

const char* tpl_context::get_var(const char* name, size_t* length) const {
  const variable* v = find_var(name);
  if (length) *length = v ? v->value.size() : 0;
  return v ? v->value.c_str() : nullptr;
}

void* tpl_context::find_provider_data(tpl_provider callback) const {
  for (const provider_entry& p : providers_)
    if (p.callback == callback) return p.user;
  return nullptr;
}

bool tpl_context::eval_text(std::string_view expression, MemQ& out, int32_t depth) {
  return eval_copy(*this, expression, out, depth);
}

namespace {

// The 27 built-ins, in the order of their implementation's switch.
constexpr const char* builtin_names[] = {
    "disabled", "selected", "checked", "getclass", "switch", "encode", "json_encode", "slash", "wildmat",
    "eval",     "join",     "null",    "toupr",    "trunc",  "bit",    "inc",         "dec",   "is",
    "islt",     "isgt",     "push",    "pop",      "get",    "set",    "exec",        "rx",    "replace"};

int builtin_index(const char* name, size_t length) {
  for (int i = 0; i < static_cast<int>(std::size(builtin_names)); ++i)
    if (std::strlen(builtin_names[i]) == length && strncasecmp(builtin_names[i], name, length) == 0) return i;
  return -1;
}

}  // namespace

bool tpl_context::eval(char* e, MemQ& out, int32_t depth) {
  if (!e || depth > tpl_max_depth) return false;
  while (is_ws(*e)) ++e;
  if (*e == '"') {
    const char* p = e + 1;
    while (*p && *p != '"') {
      char c = sz_unescape_char(p);
      out.append(&c, 1);
    }
    return true;
  }
  char* name_end = e;
  while (*name_end && *name_end != ' ' && *name_end != '(') ++name_end;
  if (char* paren = std::strchr(name_end, '(')) {
    int which = builtin_index(e, static_cast<size_t>(name_end - e));
    if (which >= 0) return call_builtin(which, paren, out, depth);
  }
  char* end = e + std::strlen(e);
  while (end > e && (end[-1] == ' ' || end[-1] == '\t')) *--end = 0;
  // The array may grow while a provider runs (a nested page registers nothing here, but be safe).
  for (size_t i = 0; i < providers_.size(); ++i) {
    provider_entry p = providers_[i];
    if (p.callback(e, p.user, out, *this, depth + 1)) return true;
  }
  return false;
}

int tpl_parse_args(char* text, char* args[tpl_max_args]) {
  for (int i = 0; i < tpl_max_args; ++i) args[i] = nullptr;
  int n = 0;
  if (!text) return 0;
  char* p = text;
  if (*p == '(') ++p;
  while (is_ws(*p)) ++p;
  bool closed = false;
  while (n < tpl_max_args && !closed && *p) {
    char* start = p;
    char* q = p;
    int level = 0;
    for (;;) {
      q = const_cast<char*>(sz_skip_arg(q));
      if (!*q) break;
      if (*q == '(') {
        ++level;
      } else if (*q == ')') {
        if (level == 0) {
          closed = true;
          break;
        }
        --level;
      } else if (level == 0) {  // ','
        break;
      }
      ++q;
    }
    const bool at_end = !*q;
    char* next = at_end ? q : q + 1;
    *q = 0;
    for (char* t = q; t > start && (t[-1] == ' ' || t[-1] == '\t');) *--t = 0;
    if (!(closed && n == 0 && !*start)) args[n++] = start;
    p = next;
    while (is_ws(*p)) ++p;
    if (at_end) break;
  }
  return n;
}

void tpl_expand_text_ex(tpl_context& context, const char* text, size_t length, MemQ& out, int32_t depth,
                        char delimiter) {
  if (!text) return;
  const char open[2] = {'<', delimiter};
  const char close[2] = {delimiter, '>'};
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    const char* o = static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), open, 2));
    if (!o) {
      out.append(p, static_cast<size_t>(end - p));
      return;
    }
    if (o > p) out.append(p, static_cast<size_t>(o - p));
    const char* s = o + 2;
    const char* c = s < end ? static_cast<const char*>(memmem(s, static_cast<size_t>(end - s), close, 2)) : nullptr;
    const char* e = c ? c : end;
    eval_copy(context, std::string_view(s, static_cast<size_t>(e - s)), out, depth);
    p = c ? c + 2 : end;
  }
}

void tpl_expand_text(tpl_context& context, const char* text, MemQ& out, int32_t depth, char delimiter) {
  if (text) tpl_expand_text_ex(context, text, std::strlen(text), out, depth, delimiter);
}

std::string tpl_eval_arg(tpl_context& context, char* arg, int32_t depth, bool* ok, uint32_t block_size) {
  MemQ_tk scratch(block_size);
  bool handled = arg && context.eval(arg, scratch, depth);
  if (ok) *ok = handled;
  std::string text = scratch.read_string();
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

void tpl_html_escape(MemQ& out, std::string_view text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out.append_str(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
}
