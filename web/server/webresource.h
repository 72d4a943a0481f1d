// The resource chain: the ordered list of everything the web server serves.
//
// A resource is a matcher (reads the normalised request, never replies), a handler (writes exactly
// one reply, answers whether the connection may go on), a context for both and the function that
// frees it. The start-up pushes the resources in their fixed order and seals the chain; the request
// loop gives each request to the first resource whose matcher takes it. Pushing happens before the
// listener runs and reading only after sealing, so the chain needs no lock; contexts are read-only
// for handlers, which run on any number of workers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/xml.h"

class wsTcp;
class MemQ;

using webresource_handler = bool (*)(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);
using webresource_matcher = bool (*)(const xml_obj* request, void* context);
using webresource_free_fn = void (*)(void* context);

struct webresource_entry {
  webresource_handler handler = nullptr;
  webresource_matcher matcher = nullptr;
  webresource_free_fn free_fn = nullptr;
  void* context = nullptr;
  std::string uri_prefix;  // empty, or what every URI the matcher takes starts with (ASCII case ignored)
  // The handler answers from a file or memory at once, taking no lock of the store: the threads
  // that hold many connections answer it themselves; other requests go to a worker.
  bool quick = false;
};

class webresource_chain {
 public:
  webresource_chain() = default;
  ~webresource_chain();  // frees every context with its free function
  webresource_chain(const webresource_chain&) = delete;
  webresource_chain& operator=(const webresource_chain&) = delete;

  // False (nothing stored) when sealed or handler or matcher is null. uri_prefix, when given, must
  // begin every URI the matcher can take: find() then asks the matcher only for such URIs, so most
  // requests pass most resources by one comparison. quick as in webresource_entry.
  bool push(webresource_handler h, webresource_matcher m, webresource_free_fn f, void* context,
            std::string uri_prefix = {}, bool quick = false);
  void seal() { sealed_ = true; }
  bool sealed() const { return sealed_; }
  size_t count() const { return entries_.size(); }
  size_t capacity() const { return entries_.capacity(); }
  // The first entry whose matcher takes the request; null when none or while unsealed. A POST that
  // a page of another origin made (origin_check.h) finds the entry that refuses it instead.
  const webresource_entry* find(const xml_obj* request) const;

 private:
  bool sealed_ = false;
  std::vector<webresource_entry> entries_;
};

// The chain of the process, created on first use.
webresource_chain& webresource_chain_get();
bool push_webresource(webresource_handler h, webresource_matcher m, webresource_free_fn f, void* context);

// Leading fields of a prefix-matched resource's context.
struct webresource_prefix {
  std::string prefix;
};

// GET or POST whose URI starts with the prefix (ASCII case ignored) followed by "?" or its end.
bool webresource_prefix_match(const xml_obj* request, void* context);

// A legacy path answered 301 with the new prefix and the rest of the URI unchanged.
struct webresource_redirect : webresource_prefix {
  std::string new_prefix;
};
bool legacy_redirect_resource(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);
void legacy_redirect_free(void* context);
