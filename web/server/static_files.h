// Static file resources: directory maps (a URL prefix onto a folder), the single-file start page,
// cache headers (ETag, Expires, Last-Modified), If-Modified-Since answers and gzip made on the fly
// (once per version of a file: its member is kept while the file stays as it was).
//
// The URI reaches these handlers normalised (no "." or "..", percent-decoding done), so they add no
// path check of their own. Contexts are made by the start-up and only read afterwards; each request
// opens and closes its own file.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

class wsTcp;
class MemQ;

struct webresource_dirmap {
  std::string prefix;  // URL prefix, e.g. "/js/"
  std::string folder;  // designed path without trailing backslash, e.g. ".\internal\js"
  bool compress = false;
};

struct webresource_file {
  std::string url;
  std::string path;
  std::string content_type;
  bool exact = true;
};

inline constexpr uint64_t http_gzip_limit = 8388608;  // files this large go uncompressed

bool dirmap_match(const xml_obj* request, void* context);
bool dirmap_handle(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);
void dirmap_free(void* context);

bool file_resource_match(const xml_obj* request, void* context);
bool file_resource_handle(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);
void file_resource_free(void* context);

// The open file (fd) as one gzip member when it is below 8 MiB and compresses, else plain; the
// member of a file that has not changed since it was last compressed is sent as it was kept.
bool http_send_file_gzip(wsTcp& c, bool keep_alive, xml_obj* fields, int fd);
