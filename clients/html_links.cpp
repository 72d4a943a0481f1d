#include "clients/html_links.h"

#include <cctype>
#include <cstring>

#include "base/containers.h"
#include "base/hashtable.h"
#include "base/rx_grammar.h"
#include "clients/html_tag_grammar.h"
#include "base/xml.h"

namespace {

struct link_tag {
  const char* name;
  const char* first;   // the attribute taken
  const char* second;  // a second one (layer, ilayer), or null
  bool base;
};

constexpr link_tag link_tags[] = {
    {"a", "href", nullptr, false},          {"area", "href", nullptr, false},
    {"link", "href", nullptr, false},       {"base", "href", nullptr, true},
    {"th", "background", nullptr, false},   {"td", "background", nullptr, false},
    {"body", "background", nullptr, false}, {"table", "background", nullptr, false},
    {"img", "src", nullptr, false},         {"frame", "src", nullptr, false},
    {"embed", "src", nullptr, false},       {"iframe", "src", nullptr, false},
    {"bgsound", "src", nullptr, false},     {"script", "src", nullptr, false},
    {"object", "codebase", nullptr, false}, {"layer", "background", "src", false},
    {"ilayer", "background", "src", false},
};

bool same_nocase(const char* a, size_t n, const char* b) {
  return strlen(b) == n && strncasecmp(a, b, n) == 0;
}

bool starts_nocase(const std::string& s, const char* prefix) {
  size_t n = strlen(prefix);
  return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

const link_tag* find_link_tag(const char* name, size_t n) {
  for (const link_tag& t : link_tags)
    if (same_nocase(name, n, t.name)) return &t;
  return nullptr;
}

// The URLs output so far: CRC-32 and length of the lower-cased text in the hash set, the entry's
// spare pointing (index + 1) at the first output URL of that hash and length; further URLs of the
// same hash and length are chained through `next`, so a collision is told apart by the texts.
class url_set {
 public:
  explicit url_set(std::vector<std::string>& out) : out_(out) {}
  ~url_set() { hashset_free(buckets_); }
  url_set(const url_set&) = delete;
  url_set& operator=(const url_set&) = delete;

  // Appends the URL to out unless it is there already (without regard to case).
  void add(std::string url) {
    uint32_t hash = 0, length = 0;
    hash_crc32_nocase(url.c_str(), &hash, &length);
    hashset_entry* e = hashset_find(buckets_, hash, length);
    if (e) {
      size_t last = 0;
      for (size_t i = size_t(e->spare); i != 0; i = next_[i - 1]) {
        if (strcasecmp(out_[i - 1].c_str(), url.c_str()) == 0) return;
        last = i;
      }
      next_[last - 1] = out_.size() + 1;
    } else {
      e = hashset_add(buckets_, hash, length);
      if (!e) return;
      e->spare = out_.size() + 1;
    }
    out_.push_back(std::move(url));
    next_.resize(out_.size(), 0);
  }

 private:
  std::vector<std::string>& out_;
  std::vector<size_t> next_;  // per output index: index + 1 of the next URL of that hash, 0: none
  dlist* buckets_[hashset_buckets] = {};
};

// Unquotes, decodes entities and cuts the fragment; empty when nothing is left.
std::string clean_value(const char* value, int32_t length) {
  std::string v(value, size_t(length));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  xml_unescape(v.data());
  v.resize(strlen(v.c_str()));
  size_t hash = v.find('#');
  if (hash != std::string::npos && hash < v.find('?')) v.resize(hash);
  return v;
}

class page_scanner {
 public:
  page_scanner(rx_grammar& g, const html_tag_rules& r, std::string directory, std::vector<std::string>& out)
      : g_(g), r_(r), directory_(std::move(directory)), set_(out) {
    set_.add(directory_);
  }

  void scan(const char* page) {
    html_tag_walk(g_, r_, page, [&](const char* name, size_t n) { handle_tag(find_link_tag(name, n)); });
  }

 private:
  void handle_tag(const link_tag* t) {
    if (!t) return;
    int wanted = t->second ? 2 : 1, taken = 0;
    while (taken < wanted) {
      int32_t name_length = 0, value_length = 0;
      const char* name = g_.get_capture(r_.ename, &name_length);
      const char* value = g_.get_capture(r_.edata, &value_length);
      if (!name || !value) break;
      if (value_length <= 0) continue;
      bool match = same_nocase(name, size_t(name_length), t->first) ||
                   (t->second && same_nocase(name, size_t(name_length), t->second));
      if (!match) continue;
      ++taken;
      std::string link = clean_value(value, value_length);
      if (link.empty()) continue;
      std::optional<std::string> url = link_make_absolute_url(directory_, link);
      if (!url) continue;
      if (t->base)
        directory_ = std::move(*url);
      else
        set_.add(std::move(*url));
    }
  }

  rx_grammar& g_;
  const html_tag_rules& r_;
  std::string directory_;
  url_set set_;
};

// "scheme://host:port/rest" of a link that begins with a scheme and "//" (scheme given apart).
std::optional<std::string> absolute_with_host(bool https, const std::string& link, size_t host_start) {
  // The host ends at a port, a path or a query; a link without a host is no link.
  size_t host_end = link.find_first_of(":/?", host_start);
  if (host_end == std::string::npos) host_end = link.size();
  if (host_end == host_start) return std::nullopt;
  std::string out = https ? "https://" : "http://";
  out.append(link, host_start, host_end - host_start);
  out += ':';
  size_t rest = host_end;
  if (rest < link.size() && link[rest] == ':') {
    size_t port_end = link.find_first_of("/?", rest + 1);
    if (port_end == std::string::npos) port_end = link.size();
    out.append(link, rest + 1, port_end - rest - 1);
    rest = port_end;
  } else {
    out += https ? "443" : "80";
  }
  out += '/';
  if (rest < link.size()) out.append(link, link[rest] == '/' ? rest + 1 : rest, std::string::npos);
  return out;
}

bool directory_is_https(const std::string& directory_url) {
  return directory_url.size() > 4 && (directory_url[4] == 's' || directory_url[4] == 'S');
}

}  // namespace

std::string link_directory_url(const char* host, const char* port, bool secure, const char* path) {
  std::string url = secure ? "https" : "http";
  url += "://";
  url += host ? host : "";
  url += ':';
  url += port ? port : "";
  url += '/';
  if (path) url += path[0] == '/' ? path + 1 : path;
  size_t q = url.find('?');
  if (q != std::string::npos) url.resize(q);
  url.resize(url.rfind('/') + 1);
  return url;
}

std::optional<std::string> link_make_absolute_url(const std::string& directory_url, const std::string& link) {
  if (link.empty()) return std::nullopt;
  if (link.compare(0, 2, "//") == 0) return absolute_with_host(directory_is_https(directory_url), link, 2);
  if (link[0] == '/') {
    size_t slash = 0;
    int seen = 0;
    for (size_t i = 0; i < directory_url.size() && seen < 3; ++i)
      if (directory_url[i] == '/') {
        ++seen;
        slash = i;
      }
    std::string out = seen == 3 ? directory_url.substr(0, slash + 1) : directory_url;
    return out + link.substr(1);
  }
  size_t first = link.find_first_of(":/?");
  if (first == std::string::npos || link[first] != ':') return directory_url + link;
  if (link.compare(0, 7, "mailto:") == 0 || link.compare(0, 11, "javascript:") == 0) return std::nullopt;
  char after = first + 1 < link.size() ? link[first + 1] : '\0';
  if (after == '/') {
    bool https = starts_nocase(link, "https://");
    if (!https && !starts_nocase(link, "http://")) return std::nullopt;
    return absolute_with_host(https, link, https ? 8 : 7);
  }
  if (isdigit(static_cast<unsigned char>(after))) {
    if (first == 0) return std::nullopt;
    return absolute_with_host(directory_is_https(directory_url), link, 0);
  }
  return std::nullopt;
}

bool link_scan_page(const char* page, const char* host, const char* port, bool secure, const char* path,
                    std::vector<std::string>& out) {
  rx_grammar g;
  html_tag_rules r;
  if (!html_tag_grammar_init(g, r)) return false;
  std::vector<std::string> found;
  page_scanner scanner(g, r, link_directory_url(host, port, secure, path), found);
  if (page) scanner.scan(page);
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return true;
}
