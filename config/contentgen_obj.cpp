#include "config/contentgen_obj.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/memq.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/secret_names.h"
#include "config/type_ids.h"

namespace {

// Longest stretch from a macro's '%' to its ']'.
constexpr size_t k_max_macro = 492;

enum class macro { capture, monitor, monitortag, devicetag };

struct macro_prefix {
  const char* text;
  macro kind;
  bool blanks_end_name;
};
constexpr macro_prefix k_prefixes[] = {
    {"%capture[", macro::capture, true},
    {"%monitor[", macro::monitor, true},
    {"%monitortag[", macro::monitortag, false},
    {"%devicetag[", macro::devicetag, false},
};

void write_capture(MemQ& out, const xml_obj* captures, const std::string& name) {
  if (!captures) return;
  const xml_obj* c = xml_find_child_with_value(captures, nullptr, "name", name.c_str(), true);
  if (c) out.append_str(xml_get_text(c, "value", nullptr));
}

void write_macro(MemQ& out, macro kind, const std::string& name, const xml_obj* captures,
                 kx6_monitor_obj* monitor) {
  if (kind == macro::capture) return write_capture(out, captures, name);
  if (!monitor) return;
  switch (kind) {
    case macro::monitor: {
      // Generated content goes into alerts, to people who may not change the monitor: none of its
      // secrets.
      sz_ptr text;
      if (!config_is_secret_path(name) && monitor->base_get_property(("nv/" + name).c_str(), text) && text)
        out.append_str(text.get());
      break;
    }
    case macro::monitortag:
      monitor->write_tag_value(name.c_str(), &out);
      break;
    case macro::devicetag: {
      config_ref container = cfg_containers().find(monitor->parentid);
      if (container) container->write_tag_value(name.c_str(), &out);
      break;
    }
    default:
      break;
  }
}

void append_found(MemQ& out, uint32_t first, uint32_t last, uint32_t total) {
  char buf[64];
  if (first == last)
    std::snprintf(buf, sizeof buf, "Found: %u of %u", first, total);
  else
    std::snprintf(buf, sizeof buf, "Found: %u-%u of %u", first, last, total);
  out.append_str(buf);
}

const xml_obj* generator_of(const xml_obj* generators, const xml_obj* match) {
  const char* cgen = xml_get_text(match, "cgen", nullptr);
  if (!generators || !cgen || !*cgen) return nullptr;
  return xml_find_child_with_value(generators, nullptr, "id", cgen, true);
}

void set_messages(xml_obj* results, const std::vector<std::string>& texts) {
  xml_clear(results);
  for (const auto& t : texts)
    if (!t.empty()) xml_add_value_static_name(results, "alertmsg", t.c_str());
}

}  // namespace

kx6_contentgen_obj::kx6_contentgen_obj(int64_t id) : config_obj(id, config_typeid::content_generator) {}

void kx6_contentgen_obj::expand(const xml_obj* generator, MemQ& out, const xml_obj* captures,
                                kx6_monitor_obj* monitor) {
  const char* text = generator ? xml_get_text(generator, "value", nullptr) : nullptr;
  if (!text || !*text) return;
  const char* p = text;
  while (*p) {
    const char* pct = std::strchr(p, '%');
    if (!pct) {
      out.append_str(p);
      return;
    }
    out.append(p, size_t(pct - p));
    p = pct;
    if (p[1] == '%') {
      out.append_byte('%');
      p += 2;
      continue;
    }
    const macro_prefix* prefix = nullptr;
    for (const auto& candidate : k_prefixes)
      if (strncasecmp(p, candidate.text, std::strlen(candidate.text)) == 0) prefix = &candidate;
    if (!prefix) {
      out.append_byte('%');
      ++p;
      continue;
    }
    const char* name = p + std::strlen(prefix->text);
    const char* end = name;
    const char* stops = prefix->blanks_end_name ? "]\r\n\t %" : "]\r\n\t%";
    while (*end && !std::strchr(stops, *end)) ++end;
    if (end[0] == ']' && end[1] == '%' && size_t(end - p) <= k_max_macro) {
      write_macro(out, prefix->kind, std::string(name, end), captures, monitor);
      p = end + 2;
    } else {
      out.append(p, size_t(end - p));
      p = end;
    }
  }
}

void kx6_contentgen_obj::write_separator(MemQ& out, const xml_obj* generator) {
  const xml_value* sep = generator ? xml_find_value(generator, "separator") : nullptr;
  if (!sep) {
    out.append_str(", ");
    return;
  }
  for (const char* c = sep->text; *c;) {
    const char ch = sz_unescape_char(c);
    out.append_byte(ch == '\0' ? ' ' : uint8_t(ch));
  }
}

void kx6_contentgen_obj::add_alert_messages(const config_obj* record, xml_obj* results, kx6_monitor_obj* monitor) {
  if (!results) return;
  const char* found = xml_get_text(results, "found", nullptr);
  uint64_t total = 0;
  bool digits = found && *found;
  for (const char* c = found; digits && *c; ++c) digits = *c >= '0' && *c <= '9';
  if (!digits || !sz_to_uint64(found, total) || total == 0 || total > UINT32_MAX || !monitor) {
    xml_clear(results);
    return;
  }
  const uint32_t n = uint32_t(total);
  const xml_obj* generators = record && record->tree() ? xml_find_child(record->tree(), "generators") : nullptr;

  const xml_obj* first = nullptr;
  for (const xml_item* it = results->first; it && !first; it = it->next)
    if (it->is_element()) first = it->child;

  const uint32_t type = monitor->type_id();
  const char* cgen = first ? xml_get_text(first, "cgen", nullptr) : nullptr;
  if ((type == 212 || type == 213) && first && !(cgen && *cgen)) {
    xml_ptr builtin(xml_new());
    xml_add_value_static(builtin.get(), "value",
                         type == 212 ? "Exists: %capture[exist]%\r\nFile Size: %capture[size]%\r\n"
                                       "Last Modified: %capture[date]%\r\nChecksum: %capture[checksum]%"
                                     : "Exists: %capture[exist]%\r\nFile count: %capture[filecount]%\r\n"
                                       "Standard size: %capture[standardsize]%\r\nSize on disk: %capture[disksize]%");
    MemQ q;
    expand(builtin.get(), q, first, monitor);
    set_messages(results, {q.to_string()});
    return;
  }

  const uint32_t coalesce = xml_get_uint(monitor->tree(), "nv/coalesce", 0, UINT32_MAX, 15);
  std::vector<std::string> texts;
  if (coalesce == 0) {
    uint32_t i = 0;
    for (const xml_item* it = results->first; it && i < 5; it = it->next) {
      if (!it->is_element()) continue;
      ++i;
      MemQ q;
      if (const xml_obj* g = generator_of(generators, it->child))
        expand(g, q, it->child, monitor);
      else
        append_found(q, i, i, n);
      texts.push_back(q.to_string());
    }
  } else {
    MemQ q;
    const xml_obj* previous = nullptr;
    uint32_t i = 0, run_start = 0, run_end = 0;
    for (const xml_item* it = results->first; it && i < coalesce; it = it->next) {
      if (!it->is_element()) continue;
      ++i;
      const xml_obj* g = generator_of(generators, it->child);
      if (g) {
        if (previous) write_separator(q, previous);
        if (run_start) {
          append_found(q, run_start, run_end, n);
          write_separator(q, g);
          run_start = 0;
        }
        expand(g, q, it->child, monitor);
        previous = g;
      } else {
        if (previous) write_separator(q, previous);
        previous = nullptr;
        if (!run_start) run_start = i;
        run_end = i;
      }
    }
    if (run_start) append_found(q, run_start, run_end, n);
    texts.push_back(q.to_string());
  }
  set_messages(results, texts);
}
