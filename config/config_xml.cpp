#include "config/config_xml.h"

#include <string>

#include "base/file_obj.h"
#include "base/memq.h"
#include "config/record_file.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace {

// The system's text for an error, without its closing stop, so that it reads inside a sentence.
std::string system_reason(uint32_t code) {
  std::string text = platform::win32_error_message(code);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

xml_ptr refused(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return nullptr;
}

// The line (from 1) and column (from 1) of `pos` in `text`.
std::string line_and_column(const std::string& text, const char* pos) {
  size_t line = 1, column = 1;
  const size_t end = pos && pos >= text.c_str() && pos <= text.c_str() + text.size() ? size_t(pos - text.c_str()) : 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

xml_ptr config_read_server_xml(std::string* why) {
  if (why) why->clear();
  file_obj file;
  if (!file.open(config_store_root() + "\\config.xml", file_obj::hint_sequential, file_obj::mode_read,
                 file_obj::share_read))
    return refused(why, system_reason(platform::last_error()));
  const uint64_t size = file.size();
  if (size >= (uint64_t{1} << 31)) return refused(why, "it is larger than 2 GB");
  MemQ data;
  if (size && !data.fill_from(&file, static_cast<uint32_t>(size)))
    return refused(why, system_reason(platform::last_error()));
  if (data.count() != size)
    return refused(why, "it ended after " + std::to_string(data.count()) + " of its " + std::to_string(size) +
                            " bytes");
  file.close();
  const std::string text = data.read_string();
  const char* pos = nullptr;
  const char* message = nullptr;
  xml_ptr tree(xml_parse(text.c_str(), &pos, &message));
  if (!tree)
    return refused(why, message ? "it is not well-formed XML: " + std::string(message) + " at " +
                                      line_and_column(text, pos)
                                : std::string("it holds no XML element"));
  return tree;
}

std::string config_server_xml_file() { return platform::full_native_path(config_store_root() + "\\config.xml"); }
