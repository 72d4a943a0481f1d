#include "base/log_line.h"

#include "base/logger.h"

log_line::~log_line() { emit(); }

void log_line::begin(std::string_view title) {
  clear();
  text_ << title;
  field_count_ = 0;
  active_ = true;
}

void log_line::add_field(const char* name, const char* value) {
  if (!active_ || !name || !value) return;
  if (field_count_ == 0) text_ << " |";
  text_ << ' ' << log_line_escape(name) << '(' << log_line_escape(value) << ')';
  ++field_count_;
}

void log_line::emit() {
  if (!active_) return;
  field_count_ = 0;
  log_info_string(text_.str());
  clear();
  active_ = false;
}

void log_line::clear() {
  text_.str(std::string());
  text_.clear();
}

void log_info_string(const std::string& text) { service_logger()->info("{}", text); }

std::string log_line_escape(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
