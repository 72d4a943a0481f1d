#include "web/ql_emitter.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/memq.h"
#include "base/regex.h"
#include "base/strutil.h"
#include "base/xml.h"
#include "config/config_obj.h"
#include "config/list_attribute_aliases.h"
#include "config/secret_names.h"
#include "config/user_obj.h"
#include "web/server/ubb_markup.h"

namespace {

constexpr int ql_max_args = 10;
constexpr uint16_t ql_pattern_flags = 0x4600;  // lenient, dot matches all, multi-line
constexpr uint32_t ql_first_container_type = 1000000;

bool is_space_tab(char c) { return c == ' ' || c == '\t'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skip_space_tab(char*& c) {
  while (is_space_tab(*c)) ++c;
}

// Decodes the literal whose opening quote `c` stands on, in place; the cursor ends behind the
// closing quote (or at the end). Answers the decoded text's start.
char* unquote_literal(char*& c) {
  char* start = c + 1;
  char* w = start;
  const char* r = start;
  while (*r && *r != '"') {
    if (*r == '\\' && r[1] == 'X') {
      // The upper-case hex escape reads as the lower-case one.
      char tmp[4] = {'\\', 'x', r[2], r[2] ? r[3] : '\0'};
      const char* t = tmp;
      const char got = sz_unescape_char(t);
      *w++ = t - tmp == 2 && got == 'x' ? 'X' : got;
      r += t - tmp;
    } else {
      *w++ = sz_unescape_char(r);
    }
  }
  char* end = const_cast<char*>(r);
  c = *end ? end + 1 : end;
  *w = '\0';  // w never passes r, so the closing quote is read before this write
  return start;
}

// The value of one cut argument: a literal when it begins (after blanks) with a double quote,
// whatever follows its closing quote dropped; else trimmed of spaces and tabs.
char* unquote_trimmed(char* a) {
  skip_space_tab(a);
  if (*a == '"') {
    char* c = a;
    return unquote_literal(c);
  }
  char* e = a + std::strlen(a);
  while (e > a && is_space_tab(e[-1])) --e;
  *e = '\0';
  return a;
}

std::string lower_name(const char* n) {
  std::string s(n ? n : "");
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

const char* arg_at(const ql_node* call, int i) {
  const ql_node* a = call->first_child;
  for (; a && i > 0; --i) a = a->next;
  return a ? a->text : nullptr;
}

struct pattern_pair {
  regex_ptr name, value;
  bool ok = false;
};

pattern_pair compile_patterns(const ql_node* call) {
  pattern_pair p;
  p.name.reset(regex_compile(arg_at(call, 0), ql_pattern_flags));
  if (p.name->error != 0) return p;
  if (call->length >= 2) {
    p.value.reset(regex_compile(arg_at(call, 1), ql_pattern_flags));
    if (p.value->error != 0) return p;
  }
  p.ok = true;
  return p;
}

bool found(const regex_program* program, const char* text) {
  if (!program) return true;
  regex_capture whole;
  return regex_search(program, text, text, std::strlen(text), &whole, 1);
}

// Whether `path` names the value of a connection pair of the record whose name is a secret's.
bool secret_pair_value(const config_obj* record, const char* path) {
  const char* last = std::strrchr(path, '/');
  if (!last || ::strcasecmp(last + 1, "value") != 0 || !record->tree()) return false;
  xml_obj* parent = nullptr;
  return xml_lookup(record->tree(), path, &parent) && config_is_secret_pair(parent);
}

// Pairs of the values whose slash path matches the name pattern (and whose text the value one).
class ajax_descendcb final : public xml_obj_descendcb {
 public:
  ajax_descendcb(const regex_program* name, const regex_program* value, kx_ql_data& target, bool secrets)
      : name_(name), value_(value), target_(target), secrets_(secrets) {}
  bool on_value(xml_obj* parent, xml_value* v, const char* path) override {
    if (!name_) return false;
    if (!secrets_ && (config_is_secret_path(path) || (std::strcmp(v->name, "value") == 0 && config_is_secret_pair(parent))))
      return true;
    if (found(name_, path) && found(value_, v->text)) target_.add_pair(path, v->text);
    return true;
  }
  bool on_child(xml_obj*, const char*) override { return true; }

 private:
  const regex_program* name_;
  const regex_program* value_;
  kx_ql_data& target_;
  bool secrets_;  // whether the secrets of the record may be given out
};

// Pairs of the tags below the top-level "tags" whose name (and value) match.
class ajax_descendtagcb final : public xml_obj_descendcb {
 public:
  ajax_descendtagcb(const regex_program* name, const regex_program* value, kx_ql_data& target)
      : name_(name), value_(value), target_(target) {}
  bool on_value(xml_obj*, xml_value*, const char*) override { return true; }
  bool on_child(xml_obj* child, const char* path) override {
    if (std::strcmp(path, "tags") == 0) return true;
    if (std::strncmp(path, "tags/", 5) != 0 || std::strchr(path + 5, '/')) return false;
    const char* name = xml_value_text(child, "name");
    const char* value = xml_value_text(child, "value");
    if (!value) value = "";
    if (name && name_ && found(name_, name) && found(value_, value)) target_.add_pair(name, value);
    return false;
  }

 private:
  const regex_program* name_;
  const regex_program* value_;
  kx_ql_data& target_;
};

// Replaces the whole of `q` by what `rework` writes from its old text.
template <class F>
void rework_output(MemQ& q, F&& rework) {
  const std::string old = q.read_string();
  rework(old, q);
}

}  // namespace

void js_escape_string(MemQ& out, const char* text, size_t length) {
  if (!text) return;
  const char* run = text;
  const char* end = text + length;
  for (const char* p = text; p < end; ++p) {
    const char* rep = nullptr;
    switch (*p) {
      case '\r': rep = "\\r"; break;
      case '\n': rep = "\\n"; break;
      case '\\': rep = "\\\\"; break;
      case '"': rep = "\\\""; break;
      default: continue;
    }
    if (p > run) out.append(run, static_cast<size_t>(p - run));
    out.append(rep, 2);
    run = p + 1;
  }
  if (end > run) out.append(run, static_cast<size_t>(end - run));
}

void js_escape_string(MemQ& out, const char* text) {
  if (text) js_escape_string(out, text, std::strlen(text));
}

// ---- Work queue blocks ----

ql_block_cache::~ql_block_cache() {
  for (memq_block* b : free_) ::operator delete(b, sizeof(memq_block) + size_);
}

memq_block* ql_block_cache::allocate(uint32_t size) {
  memq_block* b;
  if (size == size_ && !free_.empty()) {
    b = free_.back();
    free_.pop_back();
  } else {
    b = static_cast<memq_block*>(::operator new(sizeof(memq_block) + size));
  }
  b->next = nullptr;
  b->rd = 0;
  b->unread = 0;
  return b;
}

void ql_block_cache::free(memq_block* block, uint32_t size) noexcept {
  if (size == size_ && free_.size() < capacity) free_.push_back(block);  // capacity reserved: no throw
  else ::operator delete(block, sizeof(memq_block) + size);
}

// ---- Parsing ----

ql_node* kx_ql_query::new_node(uint32_t kind) {
  nodes_.emplace_back();
  nodes_.back().kind = kind;
  return &nodes_.back();
}

bool kx_ql_query::set_query(const char* text) {
  if (!text || text_) return false;
  const size_t n = std::strlen(text);
  text_.reset(new char[n + 1]);
  std::memcpy(text_.get(), text, n + 1);
  char* cursor = text_.get();
  parse_query(cursor, false);
  return true;
}

void kx_ql_query::split_args(char*& c, ql_node* call) {
  while (is_blank(*c)) ++c;
  std::vector<char*> args;
  bool list_open = true;
  bool keep = true;
  while (list_open) {
    char* start = c;
    char* p = c;
    int depth = 0;
    char sep;
    for (;;) {
      p = const_cast<char*>(sz_skip_arg(p));
      sep = *p;
      if (!sep) break;
      if (sep == '(') {
        ++depth;
        ++p;
      } else if (sep == ')' && depth > 0) {
        --depth;
        ++p;
      } else if (sep == ',' && depth > 0) {
        ++p;
      } else {
        break;
      }
    }
    if (sep != ',') list_open = false;
    char* after = sep ? p + 1 : p;
    *p = '\0';
    char* e = p;
    while (e > start && is_space_tab(e[-1])) --e;
    *e = '\0';
    const bool closes_empty_list = !list_open && args.empty() && *start == '\0';
    if (keep && !closes_empty_list) args.push_back(start);
    if (args.size() >= ql_max_args) keep = false;  // the rest is skipped up to the list's end
    c = after;
    while (is_blank(*c)) ++c;
  }
  ql_node* last = nullptr;
  for (char* a : args) {
    ql_node* t = new_node(ql_text);
    t->text = unquote_trimmed(a);
    t->length = static_cast<int32_t>(std::strlen(t->text));
    if (last) last->next = t;
    else call->first_child = t;
    last = t;
  }
  call->length = static_cast<int32_t>(args.size());
}

ql_node* kx_ql_query::parse_query(char*& c, bool nested) {
  if (!c) return nullptr;
  ql_node* group = new_node(ql_group);
  ql_node* last = nullptr;
  auto append = [&](ql_node* n) {
    if (last) last->next = n;
    else group->first_child = n;
    last = n;
  };
  skip_space_tab(c);
  while (*c) {
    const char ch = *c;
    if (ch == '"') {
      ql_node* t = new_node(ql_text);
      t->text = unquote_literal(c);
      t->length = static_cast<int32_t>(std::strlen(t->text));
      append(t);
    } else if (ch == '(') {
      ++c;
      ql_node* inner = parse_query(c, true);
      inner->parent = group;
      append(inner);
      if (*c == ')') ++c;
    } else if (ch == ')' && nested) {
      return group;
    } else if (ch == '+') {
      append(new_node(ql_plus));
      ++c;
    } else if (ch == '|' && c[1] == '|') {
      append(new_node(ql_or_else));
      c += 2;
    } else {
      char* start = c;
      if (*c == '.') {
        ++c;
        while (is_blank(*c)) ++c;
      }
      while (*c && *c != ' ' && *c != '(') ++c;
      if (*c == '(') {
        *c = '\0';
        char* args = c + 1;
        if (*start == '.') {
          // ". tojs" is the call ".tojs".
          char* from = start + 1;
          while (is_space_tab(*from)) ++from;
          std::memmove(start + 1, from, std::strlen(from) + 1);
        }
        ql_node* call = new_node(ql_call);
        call->text = start;
        split_args(args, call);
        c = args;
        append(call);
      } else {
        ql_node* w = new_node(ql_word);
        w->text = start;
        append(w);
      }
    }
    skip_space_tab(c);
  }
  return group;
}

// ---- Rendering ----

void kx_ql_query::render(const ql_node* group, const kx6_user_obj* user) {
  if (!group || !current_output) return;
  MemQ_tk work(ql_work_block, &blocks_);
  MemQ* saved = outer_output;
  outer_output = current_output;
  current_output = &work;
  // "||" asks whether anything was written since the group began or since the last "+", so a
  // label joined by "+" does not block the alternative after it.
  uint32_t mark = outer_output->count();
  auto flush = [&] {
    if (provider) provider->flush(*this);
  };
  for (const ql_node* n = group->first_child; n; n = n->next) {
    bool stop = false;
    switch (n->kind) {
      case ql_call:
        if (provider) provider->call(*this, n, user);
        break;
      case ql_group:
        if (n->first_child) {
          flush();
          render(n, user);
        }
        break;
      case ql_text: work.append(n->text, static_cast<size_t>(n->length)); break;
      case ql_plus:
        flush();
        outer_output->transfer(work, work.count());
        mark = outer_output->count();
        break;
      case ql_or_else:
        flush();
        outer_output->transfer(work, work.count());
        stop = outer_output->count() > mark;
        break;
      default: break;
    }
    if (stop) break;
  }
  flush();
  outer_output->transfer(work, work.count());
  current_output = outer_output;
  outer_output = saved;
}

void kx_ql_query::render_into(kx_ql_context& p, MemQ& out, const kx6_user_obj* user) {
  provider = &p;
  current_output = &out;
  outer_output = nullptr;
  render(root(), user);
  provider = nullptr;
  current_output = nullptr;
}

// ---- The record provider ----

bool kx_ql_data::add_pair(const char* name, const char* value) {
  if (!name) return false;
  pairs_.emplace_back(name, value ? value : "");
  return true;
}

bool kx_ql_data::flush(kx_ql_query& query) {
  if (pairs_.empty()) return true;
  MemQ* out = query.current_output;
  if (out) {
    bool first = true;
    for (const auto& [n, v] : pairs_) {
      if (!first) out->append_byte(',');
      first = false;
      out->append(n);
      out->append("=\"", 2);
      js_escape_string(*out, v.c_str(), v.size());
      out->append_byte('"');
    }
  }
  pairs_.clear();
  return true;
}

bool kx_ql_data::call(kx_ql_query& query, const ql_node* node, const kx6_user_obj* user) {
  MemQ* out = query.current_output;
  if (!node || !out) return false;
  const std::string name = lower_name(node->text);
  const char* arg = node->first_child ? node->first_child->text : "";
  bool view = true, attrib = true, secrets = !hide_secrets;
  if (user && record) {
    view = kx6_user_obj::can_access_object(record, user, 1);
    attrib = kx6_user_obj::can_access_object(record, user, 33);
    // A record's secrets (its SNMP community, a connection's password) go only to those who may
    // change it, as its edit form shows them; viewing it shows the rest.
    secrets = secrets && kx6_user_obj::can_access_object(record, user, 3);
  }
  if (name == "x") {
    if (!view || !record || !*arg || strcasecmp(arg, "type") == 0 || strcasecmp(arg, "taglevel") == 0) return false;
    if (!secrets && (config_is_secret_path(arg) || secret_pair_value(record, arg))) return false;
    // A monitor's own getter answers only its ".mon." keys; plain paths are the tree's.
    return record->write_property(arg, *out) || record->base_write_property(arg, *out);
  }
  if (name == "t") {
    if (!attrib || !record || node->length < 1 || !record->tree()) return false;
    const xml_obj* tags = xml_find_child(record->tree(), "tags");
    for (const xml_item* it = tags ? tags->first : nullptr; it; it = it->next) {
      if (!it->is_element()) continue;
      const char* tag = xml_value_text(it->child, "name");
      if (!tag || strcasecmp(tag, arg) != 0) continue;
      out->append_str(xml_value_text(it->child, "value"));
      return true;
    }
    return false;
  }
  if (name == "p") {
    if (!record || node->length < 1 || !*arg) return false;
    const list_attribute_alias* row = list_attribute_alias_find(arg);
    if (!row) return false;
    const bool monitor = record->type_id() < ql_first_container_type;
    if (!view && strcasecmp(row->alias, "name") == 0) row = list_attribute_alias_find("id");
    // The parent device's name is hidden as the device's own row hides it, by its id: a device is
    // viewed with the same right of the same area as its monitors.
    if (!view && monitor && strcasecmp(row->alias, "mon.parent.name") == 0) row = list_attribute_alias_find("device.id");
    const char* key = !monitor && row->container_key ? row->container_key : row->monitor_key;
    return record->write_property(key, *out);
  }
  if (name == "xrx" || name == "trx") {
    const bool tags = name == "trx";
    if (!(tags ? attrib : view) || !record || node->length < 1 || !record->tree()) return false;
    pattern_pair p = compile_patterns(node);
    if (!p.ok) return false;
    if (tags) {
      ajax_descendtagcb cb(p.name.get(), p.value.get(), *this);
      xml_walk(cb, record->tree());
    } else {
      ajax_descendcb cb(p.name.get(), p.value.get(), *this, secrets);
      xml_walk(cb, record->tree());
    }
    return true;
  }
  if (name == ".tojs") {
    out->append_str("new Array(");
    bool first = true;
    for (const auto& [n, v] : pairs_) {
      if (!first) out->append_byte(',');
      first = false;
      out->append("{n:\"", 4);
      js_escape_string(*out, n.c_str(), n.size());
      out->append("\",v:\"", 5);
      js_escape_string(*out, v.c_str(), v.size());
      out->append("\"}", 2);
    }
    out->append_byte(')');
    pairs_.clear();
    return true;
  }
  if (name == ".slice") {
    if (node->length < 1) return false;
    // Unsigned on purpose: a negative start keeps nothing, a negative count keeps all.
    const unsigned long long start = std::strtoull(arg, nullptr, 10);
    const char* count_text = arg_at(node, 1);
    const unsigned long long count =
        count_text && *count_text ? std::strtoull(count_text, nullptr, 10) : ~0ULL;
    std::vector<std::pair<std::string, std::string>> kept;
    for (size_t i = 0; i < pairs_.size(); ++i)
      if (i >= start && i - start < count) kept.push_back(std::move(pairs_[i]));
    pairs_ = std::move(kept);
    return true;
  }
  if (name == ".names" || name == ".values") {
    const bool names = name == ".names";
    bool first = true;
    for (const auto& [n, v] : pairs_) {
      if (!first) out->append_byte(',');
      first = false;
      out->append_byte('"');
      const std::string& t = names ? n : v;
      js_escape_string(*out, t.c_str(), t.size());
      out->append_byte('"');
    }
    pairs_.clear();
    return true;
  }
  if (name == ".slash" || name == ".ubbs2txt" || name == ".ubbs2html") {
    if (!pairs_.empty()) flush(query);
    MemQ* q = query.current_output;
    rework_output(*q, [&](const std::string& old, MemQ& into) {
      if (name == ".slash") js_escape_string(into, old.c_str(), old.size());
      else if (name == ".ubbs2txt") ubb_to_text(old, into, false, false);
      else ubb_to_html(old, into);
    });
    return true;
  }
  return false;
}

void ql_column::render(config_obj* record, const kx6_user_obj* user, MemQ& out) {
  data_.record = record;
  query_.render_into(data_, out, user);
  data_.record = nullptr;
}
