#include "reporting/data/report_properties.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/memq.h"
#include "base/xml.h"
#include "clients/rpt_bridge_session.h"
#include "base/script_text_escape.h"
#include "reporting/data/report_definition.h"

namespace {

report_object* find_object(report_data_context& ctx, int64_t id) {
  for (report_object& o : ctx.objects)
    if (o.id == id) return &o;
  return nullptr;
}

void add_object(report_data_context& ctx, int64_t id) {
  if (!find_object(ctx, id)) ctx.objects.push_back(report_object{id, {}, 0, 0, 0});
}

// Decimal ids separated by any of , ; CR LF blank tab; empty items skipped.
void read_ids(const char* text, std::unordered_set<int64_t>& seen, std::vector<int64_t>& out) {
  if (!text) return;
  const char* p = text;
  while (*p) {
    const size_t n = std::strcspn(p, ",; \t\r\n");
    if (n > 0) {
      const int64_t id = std::strtoll(std::string(p, n).c_str(), nullptr, 10);
      if (seen.insert(id).second) out.push_back(id);
    }
    p += n;
    if (*p) ++p;
  }
}

struct ordered_ids {
  std::vector<int64_t> ids;
  std::unordered_map<int64_t, size_t> index;
  void add(int64_t id) {
    if (index.emplace(id, ids.size()).second) ids.push_back(id);
  }
};

}  // namespace

int register_property(report_data_context& ctx, const char* path, const char* source) {
  if (!path || !source) return -1;
  for (size_t i = 0; i < ctx.properties.size(); ++i)
    if (strcasecmp(ctx.properties[i].path.c_str(), path) == 0 && strcasecmp(ctx.properties[i].source.c_str(), source) == 0)
      return static_cast<int>(i);
  ctx.properties.push_back(report_property{path, source});
  return static_cast<int>(ctx.properties.size() - 1);
}

void request_property(report_data_context& ctx, int index, const report_selection* selection) {
  if (index < 0 || static_cast<size_t>(index) >= ctx.properties.size() || !selection) return;
  register_data_source_objects(ctx, *selection);
  ctx.property_requests.push_back(report_property_request{index, selection});
}

void register_data_source_objects(report_data_context& ctx, const report_selection& s) {
  const uint32_t n = s.counts[0] + s.counts[1] + s.counts[2];
  for (uint32_t i = 0; i < n && i < s.ids.size(); ++i) add_object(ctx, s.ids[i]);
}

const report_object* find_report_object(const report_data_context& ctx, int64_t id) {
  for (const report_object& o : ctx.objects)
    if (o.id == id) return &o;
  return nullptr;
}

std::string group_layout_request(const report_data_context& ctx) {
  std::string body;
  for (const report_object& o : ctx.objects) {
    if (!body.empty()) body += ',';
    body += std::to_string(o.id);
  }
  return body;
}

bool read_group_layouts(report_data_context& ctx, const std::string& answer) {
  xml_ptr tree(xml_parse(answer.c_str()));
  if (!tree) return false;
  std::unordered_set<int64_t> seen;
  for (const xml_item* it = tree->first; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* id_text = xml_value_text(it->child, "@id");
    if (!id_text) continue;
    report_object* o = find_object(ctx, std::strtoll(id_text, nullptr, 10));
    if (!o) continue;
    std::vector<int64_t> d, m, e;
    read_ids(xml_value_text(it->child, "d"), seen, d);
    read_ids(xml_value_text(it->child, "m"), seen, m);
    read_ids(xml_value_text(it->child, "e"), seen, e);
    o->members = e;
    o->members.insert(o->members.end(), d.begin(), d.end());
    o->members.insert(o->members.end(), m.begin(), m.end());
    o->e = static_cast<uint32_t>(e.size());
    o->d = static_cast<uint32_t>(d.size());
    o->m = static_cast<uint32_t>(m.size());
    o->known = true;
  }
  return true;
}

bool fetch_group_layouts(report_data_context& ctx, uint32_t timeout_seconds) {
  if (!ctx.session) return false;
  MemQ body, answer;
  body.append(group_layout_request(ctx));
  if (!ctx.session->request_wait(&answer, &body, timeout_seconds, "getgrp")) return false;
  read_group_layouts(ctx, answer.read_string());
  return true;
}

std::string property_request(const report_data_context& ctx) {
  ordered_ids set;
  for (const report_object& o : ctx.objects) {
    set.add(o.id);
    for (int64_t m : o.members) set.add(m);
  }
  for (const report_property_request& r : ctx.property_requests)
    for (int64_t id : r.selection->ids) set.add(id);

  const size_t bytes = (ctx.properties.size() + 7) / 8;
  std::vector<uint8_t> bitmaps(set.ids.size() * bytes, 0);
  for (const report_property_request& r : ctx.property_requests) {
    std::vector<int64_t> ids;
    r.selection->resolve_monitors(ctx, ids, true);
    for (int64_t id : ids) {
      auto it = set.index.find(id);
      if (it == set.index.end()) continue;
      bitmaps[it->second * bytes + static_cast<size_t>(r.index) / 8] |= static_cast<uint8_t>(0x80 >> (r.index % 8));
    }
  }

  MemQ out;
  out.append("<req>");
  if (!ctx.reader.empty()) out.append("<u>" + ctx.reader + "</u>");
  for (const report_property& p : ctx.properties) {
    MemQ script;
    script.append(p.source);
    script.append("(\"");
    js_escape_text(script, p.path);
    script.append("\")");
    out.append("<c>");
    xml_escape_text(out, script.to_string().c_str());
    out.append("</c>");
  }
  out.append("<q>");
  static const char* hex = "0123456789ABCDEF";
  for (size_t i = 0; i < set.ids.size(); ++i) {
    if (i) out.append(",");
    out.append(std::to_string(set.ids[i]) + ":");
    for (size_t b = 0; b < bytes; ++b) {
      const uint8_t v = bitmaps[i * bytes + b];
      out.append_byte(static_cast<uint8_t>(hex[v >> 4]));
      out.append_byte(static_cast<uint8_t>(hex[v & 15]));
    }
  }
  out.append("</q></req>");
  return out.read_string();
}

bool read_properties(report_data_context& ctx, const std::string& answer) {
  xml_ptr tree(xml_parse(answer.c_str()));
  if (!tree) return false;
  ctx.answer_of.clear();
  for (xml_item* it = tree->first; it;) {
    xml_item* next = it->next;
    const char* n = it->is_element() ? xml_value_text(it->child, "@n") : nullptr;
    const int64_t id = n ? std::strtoll(n, nullptr, 10) : 0;
    if (!it->is_element()) {
      // loose values of the root carry nothing
    } else if (!n || ctx.answer_of.count(id)) {
      xml_free(it->child);
    } else {
      xml_obj* element = it->child;
      for (xml_item* c = element->first; c;) {
        xml_item* after = c->next;
        if (c->is_element()) xml_free(c->child);
        else if (strcasecmp(c->name, "c") != 0 && c->name[0] != '@') xml_remove_value(element, c);
        c = after;
      }
      ctx.answer_of[id] = element;
    }
    it = next;
  }
  ctx.answer = std::move(tree);
  return true;
}

bool fetch_properties(report_data_context& ctx, uint32_t timeout_seconds) {
  if (ctx.properties.empty() || ctx.property_requests.empty()) return true;
  if (!ctx.session) return false;
  MemQ body, answer;
  body.append(property_request(ctx));
  if (!ctx.session->request_wait(&answer, &body, timeout_seconds, "getprops")) return false;
  return read_properties(ctx, answer.read_string());
}

const char* report_property_text(const report_data_context& ctx, int64_t id, int index) {
  if (index < 0) return nullptr;
  auto it = ctx.answer_of.find(id);
  if (it == ctx.answer_of.end()) return nullptr;
  for (const xml_item* c = it->second->first; c; c = c->next) {
    if (c->is_element() || strcasecmp(c->name, "c") != 0) continue;
    if (index-- == 0) return c->text;
  }
  return nullptr;
}
