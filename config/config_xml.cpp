#include "config/config_xml.h"

#include <string>

#include "base/file_obj.h"
#include "base/memq.h"
#include "config/record_file.h"

xml_ptr config_read_server_xml() {
  file_obj file;
  if (!file.open(config_store_root() + "\\config.xml", file_obj::hint_sequential, file_obj::mode_read,
                 file_obj::share_read))
    return nullptr;
  const uint64_t size = file.size();
  if (size >= (uint64_t{1} << 31)) return nullptr;
  MemQ data;
  if (size && !data.fill_from(&file, static_cast<uint32_t>(size))) return nullptr;
  if (data.count() != size) return nullptr;
  file.close();
  const std::string text = data.read_string();
  return xml_ptr(xml_parse(text.c_str()));
}
