/*
 * Splits a text at '/' once, on construction, and keeps text and components in step through copies
 * and moves; "/a//b/" gives "", "a", "b" and "".
 */
#include "base/metric_path.h"

#include <utility>

metric_path::metric_path(const char* text, size_t length) : text_(text ? std::string(text, length) : std::string()) {
  size_t start = 0;
  for (;;) {
    const size_t slash = text_.find('/', start);
    components_.push_back(text_.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
    // Adjacent separators make no empty component between them.
    while (start < text_.size() && text_[start] == '/') ++start;
  }
}

metric_path::metric_path(metric_path&& other) noexcept
    : text_(std::exchange(other.text_, {})), components_(std::exchange(other.components_, {})) {}

metric_path& metric_path::operator=(const metric_path& other) {
  // The copy is built in full before the move, so a throwing allocation leaves this object
  // unchanged.
  if (this != &other) *this = metric_path(other);
  return *this;
}

metric_path& metric_path::operator=(metric_path&& other) noexcept {
  // exchange empties the source explicitly; a plain string move promises only some valid value.
  text_ = std::exchange(other.text_, {});
  components_ = std::exchange(other.components_, {});
  return *this;
}
