#include "web/server/tpl_providers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/memq.h"
#include "config/config_obj.h"
#include "config/user_obj.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_system_provider.h"

void tpl_render_part(const tpl_template_part& part, tpl_context& context, MemQ& out, int32_t depth) {
  if (part.dblparse) {
    MemQ_tk first(1008);
    tpl_expand_text_ex(context, part.text, part.length, first, depth, '$');
    std::string text = first.read_string();
    tpl_expand_text_ex(context, text.data(), text.size(), out, depth, '%');
  } else {
    tpl_expand_text_ex(context, part.text, part.length, out, depth, '%');
  }
}

bool tpl_template_provider(char* expression, void*, MemQ& out, tpl_context& context, int32_t depth) {
  tpl_part_ref part = tpl_find_part(expression);
  if (!part) {
    // A page whose own template file broke the format says so instead of answering blank; the log
    // has the line from the load.
    const std::string problem = depth == 1 ? tpl_file_problem(expression) : std::string();
    if (problem.empty()) return false;
    out.append_str("<p class=\"error\">This page cannot be shown: its template file ");
    tpl_html_escape(out, problem);
    out.append_str(".</p>");
    return true;
  }
  tpl_render_part(*part.get(), context, out, depth + 1);
  return true;
}

bool tpl_table_provider(char* expression, void* user, MemQ& out, tpl_context&, int32_t) {
  const auto* table = static_cast<const tpl_table_entry*>(user);
  if (!table) return false;
  for (; table->name; ++table) {
    if (strcasecmp(table->name, expression) == 0) {
      out.append_str(table->value);
      return true;
    }
  }
  return false;
}

bool tpl_object_provider(char* expression, void* user, MemQ& out, tpl_context& ctx, int32_t) {
  auto* record = static_cast<config_obj*>(user);
  if (!record) return false;
  std::string withheld;
  if (kx6_user_obj::setting_withheld(record, expression, tpl_withheld_from(ctx), withheld)) {
    out.append(withheld);
    return true;
  }
  return record->write_property(expression, out);
}

bool tpl_source_provider(char* expression, void* user, MemQ& out, tpl_context&, int32_t) {
  auto* source = static_cast<tpl_property_source*>(user);
  return source && source->write_property(expression, out);
}

bool tpl_history_provider(char* expression, void* user, MemQ& out, tpl_context&, int32_t depth) {
  if (depth > tpl_max_depth) return false;
  const char* e = expression;
  while (*e == ' ' || *e == '\t') ++e;
  if (std::strchr(e, '(')) return false;
  size_t n = std::strcspn(e, " (");
  const auto* s = static_cast<const tpl_history_snapshot*>(user);
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  struct row {
    const char* name;
    uint32_t value;
    uint32_t sample;
  };
  const row rows[] = {
      {".old.lastrun", s ? s->last_run : 0, now - 300},
      {".old.schedule", s ? s->schedule : 0, 1},
      {".old.nextrun", s ? s->next_run : 0, now + 300},
      {".old.fail_utc", s ? s->fail_utc : 0, now - 900},
      {".old.test_len", s ? s->test_length : 0, 300},
      {".old.failures", s ? s->failures : 0, 3},
      {".old.critfailures", s ? s->critical_failures : 0, 3},
      {".old.alertssent", s ? s->alerts_sent : 0, 0},
  };
  if (n == 14 && strncasecmp(e, ".old.test_pass", 14) == 0) {
    out.append_str(s && s->test_passed ? "true" : "false");
    return true;
  }
  for (const row& r : rows) {
    if (std::strlen(r.name) == n && strncasecmp(e, r.name, n) == 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%u", s ? r.value : r.sample);
      out.append_str(buf);
      return true;
    }
  }
  return false;
}

void html_escape_attr(const char* text, ptrdiff_t length, MemQ& out) {
  if (!text) return;
  tpl_html_escape(out, std::string_view(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length)));
}
