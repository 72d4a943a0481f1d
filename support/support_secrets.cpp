#include "support/support_secrets.h"

#include "base/memq.h"
#include "config/record_file.h"
#include "config/secret_names.h"

namespace support {

std::optional<std::string> content_without_secrets(const std::string& bytes) {
  MemQ q;
  q.append(bytes);
  xml_ptr tree = config_decode_object_file(q, nullptr, nullptr, nullptr);
  if (!tree) {
    // config.xml and hand-made files: plain XML without a record's id and type.
    tree.reset(xml_parse(bytes.c_str()));
    if (!tree) return std::nullopt;
  }
  config_remove_secrets(tree.get());
  MemQ out;
  xml_write(out, tree.get(), "record", true, 0);
  return out.read_string();
}

}  // namespace support
