// The option-list contract shared by the protocol client records (HTTP client, HTTP connection, mail
// session): an ordered list of {option id, typed value}, at most one entry per id, and a header tree of
// "header" elements (each a "name" and a "value" item).
//
// Every such record derives from `option_record`, so one setter (`http_client_set_option`,
// `http_client_set_header`) serves them all. `kind` tells the records apart (0 HTTP client, 1 HTTP
// connection, others per owner).
//
// Ownership: the list owns copies of text values (type 7); tagged pointers (type 10: tag in `length`,
// pointer in `v.ptr`) are not owned. No lock: a record is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/typed_value.h"
#include "base/xml.h"

// Type 10 in an option list: a tagged pointer (the tag travels in `length`).
constexpr uint32_t tv_tagged_ptr = 10;
inline typed_value tv_from_tagged(uint32_t tag, const void* p) {
  typed_value t = typed_value_make(tv_tagged_ptr);
  t.length = tag;
  t.v.ptr = p;
  return t;
}
// A text value over bytes the caller keeps until the setter returns (the list copies them).
inline typed_value tv_from_text(const char* text) {
  typed_value t = typed_value_make(tv_string);
  t.length = text ? static_cast<uint32_t>(std::char_traits<char>::length(text)) : 0;
  t.v.str = text;
  return t;
}

class option_list {
 public:
  struct entry {
    int32_t id;
    typed_value value;  // for text, v.str points into `text`
    std::string text;
  };

  // Null removes the entry; a value replaces the entry's value (an equal text leaves it untouched) or
  // appends a new entry. Text is copied (up to its length, a trailing NUL dropped).
  void set(int32_t id, const typed_value* value);
  void remove(int32_t id) { set(id, nullptr); }
  const typed_value* find(int32_t id) const;

  // Numbers: types 0-6 and 8 (a double rounds as double_to_int64 does); others and absent give def.
  int64_t number(int32_t id, int64_t def) const;
  // Truth: any non-zero number or any text; a double only outside +-0.00005; other types false.
  bool flag(int32_t id, bool def) const;
  // Text of a type-7 entry, or null.
  const char* text(int32_t id) const;
  // Pointer of a type-10 entry, or null.
  const void* pointer(int32_t id) const;

  // A copy without the listed ids.
  option_list copy_without(std::initializer_list<int32_t> ids) const;
  size_t size() const { return entries_.size(); }

  option_list() = default;
  option_list(const option_list& o) { *this = o; }
  option_list& operator=(const option_list& o);
  option_list(option_list&&) = default;
  option_list& operator=(option_list&&) = default;

 private:
  std::vector<entry> entries_;
};

// The common head of every record the setters take.
struct option_record {
  explicit option_record(uint32_t k) : kind(k) {}
  virtual ~option_record() = default;
  option_record(const option_record&) = delete;
  option_record& operator=(const option_record&) = delete;

  uint32_t kind;
  option_list options;
  xml_ptr headers;  // "header" elements; null until a header is set (or a tree is given)
};

// The one option setter (see option_list::set). Null record: nothing.
void http_client_set_option(option_record* record, int32_t id, const typed_value* value);

// Finds the "header" element of that name (case ignored); a value replaces its value or creates the
// element; null removes the value but keeps the element, which then suppresses that header. Names and
// values holding CR or LF are refused (false, nothing changes); so is an empty name. (A NUL cannot
// reach a zero-terminated text; binary header texts are refused where they are built.)
bool http_client_set_header(option_record* record, const char* name, const char* value);

// Whether a header name or value can be written as is (no CR, LF or NUL).
bool http_header_text_ok(const char* text);
