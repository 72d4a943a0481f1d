// The providers almost every rendering registers: named template parts, a fixed name table,
// record properties, and the `.old.` values of a monitor's state before a recovery.
//
// Each has the tpl_provider signature (tpl_context.h); user data belongs to the registering code.
#pragma once

#include <cstdint>

#include "web/server/tpl_context.h"

class config_obj;
class MemQ;

// Renders the registry part (tpl_registry.h) the whole expression names; a dblparse part is
// expanded with "$" first and the result with "%". A part missing from a file that did not parse
// (tpl_file_problem) answers, at the top depth only, an error paragraph naming the file and why.
// User data: none.
bool tpl_template_provider(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);
// Expands a part (already found) as tpl_template_provider does, at `depth`.
struct tpl_template_part;
void tpl_render_part(const tpl_template_part& part, tpl_context& context, MemQ& out, int32_t depth);

// Pairs answered by name without case; the table ends with a pair whose name is null.
struct tpl_table_entry {
  const char* name;
  const char* value;
};
bool tpl_table_provider(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);

// Anything with a property writer: records, or the web session and other page objects.
class tpl_property_source {
 public:
  virtual bool write_property(const char* key, MemQ& out) = 0;

 protected:
  ~tpl_property_source() = default;
};
// User data: a config_obj (its write_property answers).
bool tpl_object_provider(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);
// User data: a tpl_property_source.
bool tpl_source_provider(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);

// A monitor's run state before its recovery.
struct tpl_history_snapshot {
  uint32_t last_run = 0;
  uint32_t schedule = 0;
  uint32_t next_run = 0;
  uint32_t fail_utc = 0;
  uint32_t test_length = 0;
  bool test_passed = false;
  uint32_t failures = 0;
  uint32_t critical_failures = 0;
  uint32_t alerts_sent = 0;
};
// User data: a tpl_history_snapshot, or null for the sample values of a preview.
bool tpl_history_provider(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);

// Appends text (length -1: up to the zero) with & < > " written as entities.
void html_escape_attr(const char* text, ptrdiff_t length, MemQ& out);
