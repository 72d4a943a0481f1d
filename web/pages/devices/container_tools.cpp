#include "web/pages/devices/container_tools.h"

#include <strings.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "base/xml.h"
#include "config/type_ids.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"

std::string container_id_query(int64_t id) {
  char text[40];
  std::snprintf(text, sizeof text, "id=%" PRId64 "&", id);
  return text;
}

bool container_digits_id(const std::string& value, int64_t& id) {
  if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const long long n = std::strtoll(value.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  id = int64_t(n);
  return true;
}

std::vector<int64_t> container_posted_ids(const cgi_fields& fields, const char* name) {
  std::vector<int64_t> ids;
  for (const auto& [n, v] : fields) {
    int64_t id = 0;
    if (::strcasecmp(n.c_str(), name) == 0 && container_digits_id(v, id)) ids.push_back(id);
  }
  return ids;
}


bool container_to_device_manager(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& tab) {
  return cgi_redirect_action(c, request, keep_alive, "devices", "manage", tab.empty() ? nullptr : tab.c_str());
}

bool container_rejected(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& why) {
  return cgi_redirect_rejected(c, request, keep_alive, why);
}

const char* container_word(uint32_t type_id) {
  return type_id == config_typeid::device ? "device" : type_id == config_typeid::subnet ? "subnet" : "group";
}
