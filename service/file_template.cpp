/*
 * expand_file_template resolves the tokens of a template; normalize_task_path evens out the
 * separators, after the expansion for the backup path and on its own for log paths.
 */
#include "service/file_template.h"

#include "base/memq.h"
#include "config/config_lock.h"
#include "service/alert_tokens.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_system_provider.h"

std::string expand_file_template(const char* text) {
  if (!text) return {};
  static const tpl_table_entry pairs[] = {{".recover", "false"}, {nullptr, nullptr}};
  tpl_context context;
  context.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(pairs));
  context.add_provider(tpl_template_provider, nullptr);
  context.add_provider(tpl_system_provider, nullptr);
  context.add_provider(alert_now_provider, nullptr);
  MemQ out;
  // Covers the expansion only; the result is built from out or text after the unlock.
  config_lock_guard guard("filetemplate");
  const bool locked = guard.lock_read();
  const bool expanded = expand_alert_tokens(text, out, context, nullptr, nullptr, nullptr);
  if (locked) guard.unlock();
  return expanded ? out.to_string() : std::string(text);
}

std::string normalize_task_path(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Converted before the test for runs, so mixed separators collapse too: "a//b/\c" becomes
    // "a\b\c".
    if (c == '/') c = '\\';
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out += c;
  }
  return out;
}
