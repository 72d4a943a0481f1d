// The secrets of the installation's files that the support file never carries. A record file or
// config.xml goes into the support file as its XML text with every secret removed
// (config/secret_names.h). A file that cannot be read as XML carries no content at all, as nothing
// in it could be told apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/xml.h"

namespace support {

// The support file's content of a record file or config.xml (its stored bytes, protected form or
// plain XML): the compact XML text without secrets, or nothing when the bytes are no XML.
std::optional<std::string> content_without_secrets(const std::string& bytes);

}  // namespace support
