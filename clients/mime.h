// MIME reading for form posts and mail: header blocks, transfer decoding (quoted-printable, base64),
// multipart splitting into an xml_obj tree, header parameters, and the form fields of a
// "multipart/form-data" body.
//
// Trees returned or filled here belong to the caller (xml_ptr / xml_free). Binary part data lives in a
// value's text: "data" holds the decoded bytes plus a zero byte, "length" their count in decimal; read
// the data with that length, never as a C text. Nothing here reports errors: malformed input gives a
// smaller result. No shared state; any number of threads may parse at once.
//
// An uploaded file's "=1:path" is the client's text as sent (it may hold a client path or ".."):
// display it, or take mime_upload_base_name of it; never build a server path from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/memq.h"
#include "base/xml.h"

// Consumes the header block and its empty line; one value per header line, named by the lower-case
// header name and valued by the unfolded text (a line without colon: the empty name).
xml_ptr mime_parse_headers(MemQ& q);

// Takes length bytes from q and decodes them by headers' "content-transfer-encoding" (headers may be
// null). out gets the decoded bytes followed by a zero byte; out_length their count.
void mime_decode_part(MemQ& q, uint32_t length, const xml_obj* headers, sz_ptr& out, uint32_t& out_length);

// Appends "multipart", "preamble", "body" (with "part" elements) and "epilogue" to tree; consumes q.
// A body that is not multipart, or whose boundary cannot be read, gives one "body" with one undecoded
// "part" without "headers".
void mime_parse_body(MemQ& q, xml_obj* tree, const char* content_type);

// Finds parameter `name` (case ignored) in a header value such as `form-data; name="a"`; start and
// length point into value (nothing is copied).
bool mime_header_param(const char* value, const char* name, const char*& start, size_t& length);

// One form field: name and value, each zero-terminated; the value may hold zero bytes (file data), so
// length is its size.
struct mime_form_pair {
  const char* name;
  const char* value;
  size_t length;
};

// The form fields of a body, in one allocation that this object owns. A file field adds four pairs:
// "=1:name" (field name), "=1:path" (the file name as sent), "=1:length" and "=1:data".
class mime_form_block {
 public:
  mime_form_block() = default;
  // Pairs in body order, followed by a {nullptr, nullptr, 0} pair.
  const mime_form_pair* pairs() const { return count_ ? reinterpret_cast<const mime_form_pair*>(block_.get() + 8) : &end_; }
  size_t count() const { return count_; }
  // The n-th pair of that name (exact match), or null.
  const mime_form_pair* find(const char* name, unsigned n = 0) const;

 private:
  friend mime_form_block mime_parse_form_data(MemQ& body, const char* content_type);
  std::unique_ptr<char[]> block_;
  size_t count_ = 0;
  static constexpr mime_form_pair end_{nullptr, nullptr, 0};
};

// Takes a "multipart/form-data" body apart (consuming it); never fails (an empty form has no pairs).
mime_form_block mime_parse_form_data(MemQ& body, const char* content_type);

// The last component of a client path ("C:\\x\\a.txt" and "../a.txt" give "a.txt"); points into path.
const char* mime_upload_base_name(const char* path);
