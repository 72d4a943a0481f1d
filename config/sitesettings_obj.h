// The server settings record (`kx6_sitesettings_obj`, type 3899999, singleton "serversettings.x"):
// the service-wide settings of the administration pages (mail relay, web probe behaviour, HTTP proxy,
// units, defaults of new records ...).
//
// Most keys are read by their users through the property lookup. The record itself caches two web
// probe settings process-wide when its tree is attached ("sitecom/useragent", "sitecom/httpminorver")
// and prepares outgoing HTTP requests of the web probes and pages (`apply_http_settings`): the
// User-Agent header, the HTTP minor version (option 15) and the named proxy list (option 10) from
// "httpproxy".
//
// Threads: attach under the configuration write lock, apply_http_settings under the read lock. The
// cached values are atomics.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

struct option_record;

constexpr uint32_t KX6_SITESETTINGS_TYPEID = 3899999;

class kx6_sitesettings_obj final : public config_obj {
 public:
  explicit kx6_sitesettings_obj(int64_t id) : config_obj(id, KX6_SITESETTINGS_TYPEID) {}

  // Base attach; then caches "sitecom/useragent" and "sitecom/httpminorver" (0 when missing).
  bool attach_tree(xml_obj* tree, bool adopt) override;

  // Prepares an outgoing request: User-Agent from the cached choice (outside 0..5: entry 0), option
  // 15 = the cached minor version (outside 0..9: 0) and, with `use_proxy` and an "httpproxy" element,
  // option 10 = "http=<mode>://<addr>:<port> https=<mode>://<addr>:<port>" of the entries that have
  // an address. A port outside 1..65535 is refused: that entry is left out and a line is logged.
  // `proxy_credential` (may be null) becomes 0, or "httpproxy/credid" whenever "httpproxy" exists;
  // the caller logs on with that credential for the proxy. A null request only clears the id.
  void apply_http_settings(option_record* request, bool use_proxy, int64_t* proxy_credential) const;

  // The User-Agent text of a choice (entry 0 for a choice outside 0..5).
  static const char* user_agent_text(int32_t choice);
  // The cached values (for the web probes and tests).
  static int32_t cached_user_agent();
  static int32_t cached_http_minor_version();

 protected:
  // An optional ".site." prefix is dropped; "type" gives the type name, the rest goes to the base.
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;
};
