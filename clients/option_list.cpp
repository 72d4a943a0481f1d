#include "clients/option_list.h"

#include <strings.h>

#include <cstring>

#include "base/strutil.h"

namespace {

// Repoints a text entry's value at its own copy.
void own_text(option_list::entry& e) {
  if (e.value.type == tv_string) {
    e.value.v.str = e.text.c_str();
    e.value.length = static_cast<uint32_t>(e.text.size());
  }
}

std::string text_of(const typed_value* v) {
  if (!v->v.str) return {};
  size_t n = v->length;
  if (n && v->v.str[n - 1] == '\0') --n;  // a literal's length counts its NUL
  return std::string(v->v.str, strnlen(v->v.str, n));
}

}  // namespace

option_list& option_list::operator=(const option_list& o) {
  if (this == &o) return *this;
  entries_ = o.entries_;
  for (auto& e : entries_) own_text(e);
  return *this;
}

void option_list::set(int32_t id, const typed_value* value) {
  auto it = entries_.begin();
  while (it != entries_.end() && it->id != id) ++it;
  if (!value) {
    if (it != entries_.end()) {
      entries_.erase(it);
      // Moved entries carry short texts inside themselves: their values must point at the new place.
      for (auto& e : entries_) own_text(e);
    }
    return;
  }
  if (it == entries_.end()) {
    entries_.push_back(entry{id, {}, {}});
    for (auto& e : entries_) own_text(e);  // a reallocation moved every entry
    it = entries_.end() - 1;
  }
  if (value->type == tv_string) {
    std::string t = text_of(value);
    if (it->value.type == tv_string && it->text == t) return;
    it->text = std::move(t);
    it->value = *value;
  } else {
    it->text.clear();
    it->value = *value;
  }
  own_text(*it);
}

const typed_value* option_list::find(int32_t id) const {
  for (const auto& e : entries_)
    if (e.id == id) return &e.value;
  return nullptr;
}

int64_t option_list::number(int32_t id, int64_t def) const {
  const typed_value* v = find(id);
  if (!v) return def;
  bool is_number = false;
  int64_t n = variant_to_int64(v, &is_number);
  return is_number ? n : 0;
}

bool option_list::flag(int32_t id, bool def) const {
  const typed_value* v = find(id);
  if (!v) return def;
  return typed_value_truth(v);
}

const char* option_list::text(int32_t id) const {
  const typed_value* v = find(id);
  return v && v->type == tv_string ? v->v.str : nullptr;
}

const void* option_list::pointer(int32_t id) const {
  const typed_value* v = find(id);
  return v && v->type == tv_tagged_ptr ? v->v.ptr : nullptr;
}

option_list option_list::copy_without(std::initializer_list<int32_t> ids) const {
  option_list r;
  for (const auto& e : entries_) {
    bool skip = false;
    for (int32_t id : ids) skip |= e.id == id;
    if (!skip) r.entries_.push_back(e);
  }
  for (auto& e : r.entries_) own_text(e);
  return r;
}

void http_client_set_option(option_record* record, int32_t id, const typed_value* value) {
  if (record) record->options.set(id, value);
}

bool http_header_text_ok(const char* text) {
  return text && !std::strpbrk(text, "\r\n");
}

bool http_client_set_header(option_record* record, const char* name, const char* value) {
  if (!record || !name || !*name || !http_header_text_ok(name)) return false;
  if (value && !http_header_text_ok(value)) return false;
  if (!record->headers) record->headers.reset(xml_new());
  xml_obj* found = nullptr;
  for (unsigned i = 0;; ++i) {
    xml_obj* h = xml_find_child(record->headers.get(), "header", i);
    if (!h) break;
    const char* n = xml_get_text(h, "name", nullptr);
    if (n && strcasecmp(n, name) == 0) {
      found = h;
      break;
    }
  }
  if (!found) {
    found = xml_add_new_child(record->headers.get(), "header");
    xml_add_value(found, "name", name);
  }
  if (value) {
    xml_set_value(found, "value", value);
  } else if (xml_value* v = xml_find_value(found, "value")) {
    xml_remove_value(found, v);
  }
  return true;
}
