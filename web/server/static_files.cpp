#include "web/server/static_files.h"

#include <strings.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/crash_record.h"
#include "base/inflate.h"
#include "base/memq.h"
#include "base/socket.h"
#include "platform/file.h"
#include "web/server/digest_auth.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/web_session.h"

namespace {

constexpr uint64_t one_day = 864000000000ull;  // 100 ns units
constexpr uint64_t ten_days = 10 * one_day;

bool get_or_head(const xml_obj* request) {
  const char* verb = http_value(request, "verb");
  return ::strcasecmp(verb, "get") == 0 || ::strcasecmp(verb, "head") == 0;
}

bool is_head(const xml_obj* request) {
  const char v = http_value(request, "verb")[0];
  return v == 'h' || v == 'H';
}

// Sends q in pieces of at most 8192 bytes; false on a failed send.
bool send_pieces(wsTcp& c, MemQ& q) {
  if (q.empty()) return c.Send(-1) >= 0;
  while (!q.empty()) {
    c.send_queue.transfer(q, 8192);
    if (c.Send(-1) < 0) return false;
  }
  return true;
}

bool send_file_plain(wsTcp& c, bool keep_alive, const xml_obj* fields, int fd, uint64_t size) {
  http_queue_reply_head(c, 200, "ok", keep_alive, fields, size);
  platform::file_seek(fd, 0, 0);
  return http_send_file_body(c, fd, size);
}

void put_le32(MemQ& q, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  q.append(b, 4);
}

// The gzip members of the files compressed so far, each under its file's identity and as the file
// was when compressed (size and change times), so that a file is compressed once rather than for
// every request: compressing costs far more than sending, and a crowd of clients asking for the
// scripts again and again would otherwise keep the workers from every other request. A file that
// changes, or another file in its place, is compressed anew.
class gzip_members {
 public:
  struct stamp {
    int64_t size = -1, modified = 0, changed = 0;
    bool operator==(const stamp&) const = default;
  };
  // The file's identity and stamp; false when fstat fails (nothing is kept then).
  static bool stamp_of(int fd, std::pair<uint64_t, uint64_t>& id, stamp& st) {
    struct stat s {};
    if (::fstat(fd, &s) != 0) return false;
    id = {uint64_t(s.st_dev), uint64_t(s.st_ino)};
    st = {int64_t(s.st_size), int64_t(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec,
          int64_t(s.st_ctim.tv_sec) * 1000000000 + s.st_ctim.tv_nsec};
    return true;
  }
  std::shared_ptr<const std::string> find(const std::pair<uint64_t, uint64_t>& id, const stamp& st) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = members_.find(id);
    return it != members_.end() && it->second.first == st ? it->second.second : nullptr;
  }
  void keep(const std::pair<uint64_t, uint64_t>& id, const stamp& st, std::shared_ptr<const std::string> member) {
    std::lock_guard<std::mutex> g(lock_);
    auto& slot = members_[id];
    if (slot.second) bytes_ -= slot.second->size();
    // A bound for folders that fill up: past it the members start again from none.
    if (bytes_ + member->size() > limit) {
      members_.clear();
      bytes_ = 0;
    }
    bytes_ += member->size();
    members_[id] = {st, std::move(member)};
  }
  static constexpr size_t limit = 32 * 1024 * 1024;

 private:
  std::mutex lock_;
  std::map<std::pair<uint64_t, uint64_t>, std::pair<stamp, std::shared_ptr<const std::string>>> members_;
  size_t bytes_ = 0;  // guarded by lock_
};

gzip_members& the_gzip_members() {
  static gzip_members* m = new gzip_members;
  return *m;
}

// The file as one gzip member (RFC 1952): header, raw deflate, CRC-32 and size; null when it changed
// size while read or does not compress.
std::shared_ptr<const std::string> gzip_member(int fd, uint64_t size) {
  MemQ plain(65536);
  char buf[65536];
  uint64_t read = 0;
  for (;;) {
    const int64_t n = platform::file_read(fd, buf, sizeof buf);
    if (n <= 0) break;
    plain.append(buf, size_t(n));
    read += uint64_t(n);
  }
  MemQ packed(4080);
  uint32_t crc = 0;
  if (read != size || !deflate_memq(plain, packed, crc)) return nullptr;
  static const uint8_t header[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0x0B};
  MemQ member(4080);
  member.append(header, sizeof header);
  member.transfer(packed, packed.count());
  put_le32(member, crc);
  put_le32(member, uint32_t(size));
  return std::make_shared<const std::string>(member.to_string());
}

}  // namespace

bool http_send_file_gzip(wsTcp& c, bool keep_alive, xml_obj* fields, int fd) {
  xml_ptr own;
  if (!fields) {
    own.reset(xml_new());
    fields = own.get();
  }
  const int64_t sz = platform::file_size(fd);
  const uint64_t size = sz > 0 ? uint64_t(sz) : 0;
  platform::file_info info;
  if (platform::file_get_info(fd, info)) {
    http_add_field(fields, "Last-Modified", http_format_date(info.last_write_time).c_str());
    if (!http_has_field(fields, "Expires") && !http_has_field(fields, "Cache-Control"))
      http_add_field(fields, "Expires", http_format_date(platform::filetime_now() + one_day).c_str());
  }
  if (size < http_gzip_limit) {
    gzip_members& members = the_gzip_members();
    std::pair<uint64_t, uint64_t> id;
    gzip_members::stamp before, after;
    const bool known = gzip_members::stamp_of(fd, id, before);
    std::shared_ptr<const std::string> member = known ? members.find(id, before) : nullptr;
    if (!member) {
      member = gzip_member(fd, size);
      // Kept only when the file stayed as it was while read.
      if (member && known && gzip_members::stamp_of(fd, id, after) && after == before) members.keep(id, before, member);
    }
    // A file that changed size while read is sent as it is now, uncompressed.
    if (member) {
      http_add_field(fields, "Content-Encoding", "gzip");
      http_queue_reply_head(c, 200, "ok", keep_alive, fields, uint64_t(member->size()));
      MemQ q(4080);
      q.append(member->data(), member->size());
      return send_pieces(c, q);
    }
  }
  return send_file_plain(c, keep_alive, fields, fd, size);
}

// The session lookup runs as on the page paths, so a client's nonce counts stay in the window
// while it fetches files; the reply does not depend on it.
namespace {
void look_session_up(xml_obj* request) {
  int result = 0;
  bool stale = false;
  digest_nonce_entry entry;
  config_ref user = digest_authenticate(request, nullptr, request_session_id(request, nullptr, nullptr), &entry,
                                        nullptr, result, stale);
}
}  // namespace

bool dirmap_match(const xml_obj* request, void* context) {
  const auto* m = static_cast<const webresource_dirmap*>(context);
  if (!get_or_head(request)) return false;
  const char* uri = http_value(request, "uri");
  if (uri[0] != '/' || ::strncasecmp(uri, m->prefix.c_str(), m->prefix.size()) != 0) return false;
  const char* q = std::strchr(uri, '?');
  const size_t path_len = q ? size_t(q - uri) : std::strlen(uri);
  return m->folder.size() + path_len + 1 <= 260;
}

bool dirmap_handle(wsTcp& c, xml_obj* request, bool keep_alive, MemQ&, void* context) {
  const auto* m = static_cast<const webresource_dirmap*>(context);
  const char* uri = http_value(request, "uri");
  fatal_guard guard("filehandler");
  guard.set_field("uri", uri);
  uint64_t since = 0;
  const bool conditional = http_parse_date(http_field(request, "if-modified-since"), since);
  const bool head = is_head(request);
  const char* accept = http_field(request, "accept-encoding");
  const bool gzip = m->compress && accept && ::strcasestr(accept, "gzip");
  look_session_up(request);
  std::string path = m->folder + "\\";
  const std::string_view rest = std::string_view(uri).substr(std::min(m->prefix.size(), std::strlen(uri)));
  for (char ch : rest.substr(0, rest.find_first_of("?#"))) {
    if (ch == '/') ch = '\\';
    if (ch == '\\' && path.back() == '\\') continue;
    path += ch;
  }
  platform::file_info info;
  const int fd = platform::file_open_read_info(path, 0, info);
  if (fd < 0) return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, head);
  // The head's fields as a list on the stack: a static file costs no tree.
  http_head_field fields[3];
  size_t n = 0;
  char expires[http_date_max];
  const std::string_view ten_days_on(expires, http_format_date(platform::filetime_now() + ten_days, expires));
  bool ok;
  if (conditional && info.last_write_time <= since + 9999999) {
    fields[n++] = {"Expires", ten_days_on};
    http_queue_reply_head(c, 304, "Not Modified", keep_alive, std::span<const http_head_field>(fields, n), 0);
    ok = c.Send(-1) >= 0;
  } else {
    if (const char* type = http_content_type(path.c_str())) fields[n++] = {"Content-Type", type};
    char etag[24];
    const auto etag_end = std::to_chars(etag, etag + sizeof etag, info.last_write_time, 16).ptr;
    fields[n++] = {"ETag", std::string_view(etag, size_t(etag_end - etag))};
    fields[n++] = {"Expires", ten_days_on};
    if (!gzip || head) {
      ok = http_send_file_page(c, 200, "ok", keep_alive, std::span<const http_head_field>(fields, n), fd, info, head);
    } else {
      xml_ptr tree(xml_new());
      for (size_t i = 0; i < n; ++i)
        http_add_field(tree.get(), std::string(fields[i].name).c_str(), std::string(fields[i].value).c_str());
      ok = http_send_file_gzip(c, keep_alive, tree.get(), fd);
    }
  }
  platform::file_close(fd);
  return ok;
}

void dirmap_free(void* context) { delete static_cast<webresource_dirmap*>(context); }

bool file_resource_match(const xml_obj* request, void* context) {
  const auto* f = static_cast<const webresource_file*>(context);
  if (!get_or_head(request)) return false;
  const char* uri = http_value(request, "uri");
  if (f->exact) return ::strcasecmp(uri, f->url.c_str()) == 0;
  if (::strncasecmp(uri, f->url.c_str(), f->url.size()) != 0) return false;
  const char next = uri[f->url.size()];
  return next == '\0' || next == '?';
}

bool file_resource_handle(wsTcp& c, xml_obj* request, bool keep_alive, MemQ&, void* context) {
  const auto* f = static_cast<const webresource_file*>(context);
  fatal_guard guard("filemapper");
  guard.set_field("uri", http_value(request, "uri"));
  const bool head = is_head(request);
  look_session_up(request);
  const int fd = platform::file_open(f->path, 1, 1, 0);
  if (fd < 0) return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, head);
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", f->content_type.c_str());
  const bool ok = http_send_status_page(c, 200, "ok", keep_alive, fields.get(), fd, head);
  platform::file_close(fd);
  return ok;
}

void file_resource_free(void* context) { delete static_cast<webresource_file*>(context); }
