#include "config/updateinfo_obj.h"

#include <strings.h>

#include <cstring>
#include <ctime>
#include <string_view>
#include <limits>
#include <string>
#include <vector>

#include "base/xml.h"

namespace {

bool all_digits(const char* s) {
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Digits as a number, saturating (the texts are checked to be digits first).
uint64_t number_of(const char* s) {
  uint64_t n = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    const uint64_t d = static_cast<uint64_t>(*s - '0');
    n = n > (std::numeric_limits<uint64_t>::max() - d) / 10 ? std::numeric_limits<uint64_t>::max() : n * 10 + d;
  }
  return n;
}

// The four parts of a build id such as "11.2.0.1": each non-empty and all digits.
bool split_build_id(const char* id, std::vector<std::string>& parts) {
  parts.clear();
  if (!id) return false;
  std::string part;
  for (const char* p = id;; ++p) {
    if (*p == '.' || *p == '\0') {
      if (part.empty()) return false;
      parts.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else if (*p >= '0' && *p <= '9') {
      part += *p;
    } else {
      return false;
    }
  }
  return parts.size() == 4;
}

// The child elements of `node` named `name` (all when null), in order: a copy of the links, so
// callers may free them while walking.
std::vector<xml_obj*> elements(const xml_obj* node, const char* name) {
  std::vector<xml_obj*> out;
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
    if (it->is_element() && (!name || std::strcmp(it->name, name) == 0)) out.push_back(it->child);
  return out;
}

// The first element `name` of `list` whose value `key` equals `text` without case.
xml_obj* find_by(xml_obj* list, const char* name, const char* key, const char* text) {
  return xml_find_child_with_value(list, name, key, text, true);
}

void sort_desc(xml_obj* list, const char* element, const char* key) {
  xml_sort_spec spec;
  xml_sort_key_add(&spec, key, XML_SORT_INT | XML_SORT_DESC);
  xml_sort_children(&spec, list, element);
}

xml_obj* child_or_new(xml_obj* node, const char* name) {
  xml_obj* c = xml_find_child(node, name);
  return c ? c : xml_add_new_child(node, name);
}

void remove_all(xml_obj* tree, const char* name) {
  while (xml_obj* c = xml_find_child(tree, name)) xml_free(c);
  while (xml_value* v = xml_find_value(tree, name)) xml_remove_value(tree, v);
}

uint32_t newest_tip(const xml_obj* tree) {
  uint64_t newest = 0;
  for (xml_obj* tip : elements(xml_find_child(tree, "tips"), "tip")) {
    const char* utc = xml_value_text(tip, "utc");
    if (utc && all_digits(utc) && number_of(utc) > newest) newest = number_of(utc);
  }
  return static_cast<uint32_t>(newest > 0xFFFFFFFFu ? 0xFFFFFFFFu : newest);
}

}  // namespace

void kx6_updateinfo_obj::merge_builds(const xml_obj* feed, bool& changed) {
  merge_builds(feed, changed, static_cast<uint32_t>(std::time(nullptr)));
}

void kx6_updateinfo_obj::merge_builds(const xml_obj* feed, bool& changed, uint32_t now) {
  changed = false;
  if (!tree()) attach_tree(xml_new(), true);
  xml_obj* t = tree();
  xml_set_value(t, "lastscan", std::to_string(now).c_str());
  xml_obj* builds = child_or_new(t, "builds");
  std::vector<std::string> parts;
  for (xml_obj* b : elements(xml_find_child(feed, "builds"), "build")) {
    const char* id = xml_value_text(b, "id");
    if (!split_build_id(id, parts)) continue;
    if (xml_obj* old = find_by(builds, "build", "id", id)) xml_free(old);
    xml_obj* copy = xml_clone(b);
    xml_set_value(copy, "n", parts[2].c_str());
    xml_add_child(builds, "build", copy);
    changed = true;
  }
  bool normalized = false;
  normalize(normalized);
  changed = changed || normalized;
  if (changed) sort_desc(xml_find_child(t, "builds"), "build", "n");
}

void kx6_updateinfo_obj::merge_tips(const xml_obj* feed, bool& changed) {
  changed = false;
  if (!tree()) attach_tree(xml_new(), true);
  xml_obj* tips = child_or_new(tree(), "tips");
  for (xml_obj* tip : elements(xml_find_child(feed, "tips"), "tip")) {
    const char* utc = xml_value_text(tip, "utc");
    if (!utc || !all_digits(utc)) continue;
    if (xml_obj* old = find_by(tips, "tip", "utc", utc)) {
      // A tip seen before is no news: the record (and its file) stays as it is.
      if (xml_to_string(old, "tip", true, -1) == xml_to_string(tip, "tip", true, -1)) continue;
      xml_free(old);
    }
    xml_add_child(tips, "tip", xml_clone(tip));
    changed = true;
  }
  newest_tip_time = newest_tip(tree());
  if (changed) sort_desc(tips, "tip", "utc");
}

void kx6_updateinfo_obj::normalize(bool& changed) {
  changed = false;
  xml_obj* t = tree();
  if (!t) return;

  // The stored build number; a record of another branch or without a readable build starts over.
  const char* branch = xml_value_text(t, "branch");
  const char* last = xml_value_text(t, "lastbuild");
  uint64_t stored = running_build;
  if (branch && last && *branch && *last && all_digits(branch) && all_digits(last) && number_of(branch) == 1) {
    stored = number_of(last);
  } else {
    for (const char* name : {"lastbuild", "branch", "lastscan", "builds"}) remove_all(t, name);
    xml_add_value(t, "branch", "1");
    xml_add_value(t, "lastbuild", std::to_string(running_build).c_str());
    changed = true;
  }
  newest_tip_time = newest_tip(t);

  const xml_obj* latest = nullptr;
  uint64_t latest_number = 0;
  std::vector<std::string> parts;
  xml_obj* builds = xml_find_child(t, "builds");
  for (xml_obj* b : elements(builds, nullptr)) {
    if (!split_build_id(xml_value_text(b, "id"), parts)) {
      xml_free(b);
      changed = true;
      continue;
    }
    const uint64_t number = number_of(parts[2].c_str());
    if (stored > running_build) {
      // Running a build older than the one recorded: only builds older than the running one stay.
      if (number_of(parts[0].c_str()) > running_major || number >= running_build) {
        xml_free(b);
        changed = true;
      }
      continue;
    }
    const bool released = number <= running_build;
    xml_value* status = xml_find_value(b, "status");
    if (!released) {
      if (status && strcasecmp(status->text, "active") == 0) xml_remove_value(b, status);
    } else if (!status || std::string_view(status->text) != "active") {
      xml_set_value(b, "status", "active");
      changed = true;
    }
    if (number > 0 && number > latest_number) {
      latest = b;
      latest_number = number;
    }
    for (xml_obj* feature : elements(xml_find_child(b, "features"), nullptr)) {
      xml_value* fs = xml_find_value(feature, "status");
      if (!fs) continue;
      if (strcasecmp(fs->text, "na") == 0) {
        xml_free(feature);
        changed = true;
      } else if (released && strcasecmp(fs->text, "ready") == 0) {
        xml_set_value(feature, "status", "active");
        changed = true;
      } else if (!released && strcasecmp(fs->text, "active") == 0) {
        xml_set_value(feature, "status", "ready");
        changed = true;
      }
    }
  }
  if (stored != running_build) {
    xml_set_value(t, "lastbuild", std::to_string(running_build).c_str());
    changed = true;
  }
  latest_build = latest ? xml_get_text(latest, "id", "11.2.0.1") : "11.2.0.1";
}
