// A telemetry metric's namespace: the whole text and its components between '/' separators.
// A run of adjacent separators counts as one; a leading '/' gives an empty first component and a
// trailing one an empty last component; the empty text has one empty component. A plain value:
// copying rebuilds the components from the text, moving leaves the source empty.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class metric_path {
 public:
  metric_path(const char* text, size_t length);
  explicit metric_path(std::string_view text) : metric_path(text.data(), text.size()) {}
  metric_path(const metric_path& other) : metric_path(other.text_) {}
  metric_path(metric_path&& other) noexcept;
  metric_path& operator=(const metric_path& other);
  metric_path& operator=(metric_path&& other) noexcept;

  const std::string& text() const { return text_; }
  const std::vector<std::string>& components() const { return components_; }

 private:
  std::string text_;
  std::vector<std::string> components_;
};
