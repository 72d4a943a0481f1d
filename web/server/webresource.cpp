/*
 * Keeps the ordered list of resources and picks the one that answers a request. push() fills the
 * list until it is sealed and find() answers only afterwards, so the pointers it hands out are not
 * moved by later growth. The redirect handler and the prefix matcher work on contexts that start
 * with the same prefix record.
 */
#include "web/server/webresource.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/crash_record.h"
#include "base/memq.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/origin_check.h"

webresource_chain::~webresource_chain() {
  for (auto& e : entries_)
    if (e.free_fn) e.free_fn(e.context);
}

bool webresource_chain::push(webresource_handler h, webresource_matcher m, webresource_free_fn f, void* context,
                             std::string uri_prefix, bool quick) {
  // On false the context still belongs to the caller, who must free it; after true the destructor
  // does.
  if (sealed_ || !h || !m) return false;
  if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.empty() ? 32 : entries_.capacity() * 2);
  entries_.push_back({h, m, f, context, std::move(uri_prefix), quick});
  return true;
}

namespace {

bool foreign_refusal(wsTcp& c, xml_obj* request, bool keep_alive, MemQ&, void*) {
  return http_cross_origin_refuse(c, request, keep_alive);
}
// Fills the matcher field of the refusal entry, which find() returns directly without asking it.
bool never(const xml_obj*, void*) { return false; }

// Every POST may change something: one a foreign page made is answered by this, whatever it asks.
const webresource_entry foreign_post_refusal{foreign_refusal, never, nullptr, nullptr, {}, false};

}  // namespace

const webresource_entry* webresource_chain::find(const xml_obj* request) const {
  if (!sealed_) return nullptr;
  // Tested before the entries, so a refused POST gets this answer even when no resource would take
  // its URI.
  if (std::strcmp(http_value(request, "verb"), "POST") == 0 && http_cross_origin_refused(request, false))
    return &foreign_post_refusal;
  const char* uri = nullptr;
  for (const auto& e : entries_) {
    if (!e.uri_prefix.empty()) {
      // Read once, at the first entry with a prefix, and reused for the rest.
      if (!uri) uri = http_value(request, "uri");
      if (::strncasecmp(uri, e.uri_prefix.c_str(), e.uri_prefix.size()) != 0) continue;
    }
    if (e.matcher(request, e.context)) return &e;
  }
  return nullptr;
}

webresource_chain& webresource_chain_get() {
  static webresource_chain chain;
  return chain;
}

bool push_webresource(webresource_handler h, webresource_matcher m, webresource_free_fn f, void* context) {
  return webresource_chain_get().push(h, m, f, context);
}

bool webresource_prefix_match(const xml_obj* request, void* context) {
  const auto* p = static_cast<const webresource_prefix*>(context);
  const char* verb = http_value(request, "verb");
  if (::strcasecmp(verb, "get") != 0 && ::strcasecmp(verb, "post") != 0) return false;
  const char* uri = http_value(request, "uri");
  if (::strncasecmp(uri, p->prefix.c_str(), p->prefix.size()) != 0) return false;
  // In bounds, since the URI has just matched the whole prefix. For "/cfg/kx7", "/cfg/kx7?a=1"
  // passes and "/cfg/kx7x" does not.
  const char next = uri[p->prefix.size()];
  return next == '\0' || next == '?';
}

bool legacy_redirect_resource(wsTcp& c, xml_obj* request, bool keep_alive, MemQ&, void* context) {
  const auto* r = static_cast<const webresource_redirect*>(context);
  const char* uri = http_value(request, "uri");
  fatal_guard guard("redir");
  guard.set_field("uri", uri);
  MemQ target(300);
  http_redirect_origin(c, request, target);
  target.append(r->new_prefix);
  // "/cfg/kx7?a=1" keeps "?a=1" and becomes "/cfg/cgi?a=1"; the minimum stops a shorter URI from
  // being read past its end.
  target.append_str(uri + std::min(std::strlen(uri), r->prefix.size()));
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Location", target.to_string().c_str());
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  return http_write_reply_head(c, 301, "Resource has been moved", keep_alive, fields.get(), 0);
}

// Deletes through the derived type, because the prefix base has no virtual destructor.
void legacy_redirect_free(void* context) { delete static_cast<webresource_redirect*>(context); }
