#include "config/sitesettings_obj.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/logger.h"
#include "clients/option_list.h"
#include "config/type_ids.h"

namespace {

const char* const k_user_agents[] = {
    "Mozilla/4.0 (compatible; Kestrix 11.2)",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; Kestrix 11.2)",
    "Mozilla/5.0 (Windows; U; Windows NT 5.0; en-US; rv:1.8a) Gecko/20040416 Kestrix/11.2",
    "Opera/7.11 (Windows NT 5.1; Kestrix 11.2; U) [en]",
    "BlackBerry7230/3.7.1 Kestrix 11.2",
    "Mozilla/4.0 (compatible; MSIE 4.01; Windows CE; Kestrix 11.2; 240x320)",
};
constexpr int32_t k_user_agent_count = static_cast<int32_t>(std::size(k_user_agents));

constexpr int32_t HTTP_OPTION_MINOR_VERSION = 15;
constexpr int32_t HTTP_OPTION_PROXY_LIST = 10;

std::atomic<int32_t> g_user_agent{0};
std::atomic<int32_t> g_minor_version{0};

// Signed decimal as the standard conversion reads it; 0 when missing.
int32_t read_decimal(const config_obj& record, const char* key) {
  sz_ptr text;
  if (!record.base_get_property(key, text) || !text) return 0;
  return static_cast<int32_t>(std::strtol(text.get(), nullptr, 10));
}

bool all_digits(const char* p) {
  if (!*p) return false;
  for (; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Appends "<prefix>=<mode>://<addr>:<port>" for one "httpproxy" entry, when it has an address and a
// usable port. `keep` is the other scheme's name: a mode equal to it (without case) is kept as
// written, anything else becomes `scheme`.
void append_proxy_entry(std::string& list, const xml_obj* proxy, const char* scheme, const char* keep) {
  const xml_obj* entry = xml_find_child(proxy, scheme);
  if (!entry) return;
  const char* addr = xml_get_text(entry, "addr", "");
  if (!*addr) return;
  const char* mode = xml_get_text(entry, "mode", nullptr);
  const char* used_mode = mode && strcasecmp(mode, keep) == 0 ? mode : scheme;
  const char* port_text = xml_get_text(entry, "port", "3128");
  unsigned long port = 3128;
  if (all_digits(port_text)) {
    // Long digit runs saturate, so they are refused like any other port beyond 65535.
    port = std::strtoul(port_text, nullptr, 10);
    if (port < 1 || port > 65535) {
      service_logger()->warn("proxy setting \"{}\": port {} is outside 1..65535, the {} proxy is not used",
                             addr, port_text, scheme);
      return;
    }
  }
  if (!list.empty()) list += ' ';
  list += scheme;
  list += '=';
  list += used_mode;
  list += "://";
  list += addr;
  list += ':';
  list += std::to_string(port);
}

}  // namespace

const char* kx6_sitesettings_obj::user_agent_text(int32_t choice) {
  return k_user_agents[choice >= 0 && choice < k_user_agent_count ? choice : 0];
}

int32_t kx6_sitesettings_obj::cached_user_agent() { return g_user_agent.load(std::memory_order_relaxed); }
int32_t kx6_sitesettings_obj::cached_http_minor_version() { return g_minor_version.load(std::memory_order_relaxed); }

bool kx6_sitesettings_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!config_obj::attach_tree(tree, adopt)) return false;
  g_user_agent.store(read_decimal(*this, "sitecom/useragent"), std::memory_order_relaxed);
  g_minor_version.store(read_decimal(*this, "sitecom/httpminorver"), std::memory_order_relaxed);
  return true;
}

void kx6_sitesettings_obj::apply_http_settings(option_record* request, bool use_proxy,
                                               int64_t* proxy_credential) const {
  if (proxy_credential) *proxy_credential = 0;
  if (!request) return;
  http_client_set_header(request, "User-Agent", user_agent_text(cached_user_agent()));
  const int32_t minor = cached_http_minor_version();
  const typed_value version = tv_from_u32(minor >= 0 && minor <= 9 ? static_cast<uint32_t>(minor) : 0);
  http_client_set_option(request, HTTP_OPTION_MINOR_VERSION, &version);

  const xml_obj* proxy = use_proxy && tree() ? xml_find_child(tree(), "httpproxy") : nullptr;
  if (!proxy) return;
  std::string list;
  append_proxy_entry(list, proxy, "http", "https");
  append_proxy_entry(list, proxy, "https", "http");
  if (!list.empty()) {
    const typed_value text = tv_from_text(list.c_str());
    http_client_set_option(request, HTTP_OPTION_PROXY_LIST, &text);
  }
  if (proxy_credential) *proxy_credential = xml_get_int64(proxy, "credid", 0);
}

const char* kx6_sitesettings_obj::class_property(const char* key, bool, std::string&, bool& handled) const {
  handled = false;
  if (!key) return key;
  if (const char* rest = strip_prefix(key, ".site.")) key = rest;
  if (strcasecmp(key, "type") == 0) {
    handled = true;
    return config_type_name(type_id());
  }
  return key;
}
