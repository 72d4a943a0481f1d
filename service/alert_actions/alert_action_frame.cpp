#include "service/alert_actions/alert_action_frame.h"

#include <string_view>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/config_obj.h"
#include "config/credential_logon.h"
#include "config/result_text.h"
#include "base/error_text.h"

const xml_obj* alert_settings(const xml_obj* action) { return action ? xml_find_child(action, "nv") : nullptr; }

void alert_result_begin(xml_obj* result) {
  if (result) xml_clear(result);
}

void alert_result_sent(xml_obj* result) {
  if (!result) return;
  xml_clear(result);
  xml_set_value(result, "msg", "sent");
}

void alert_result_error(xml_obj* result, int32_t code, const char* text) {
  if (!result) return;
  xml_clear(result);
  xml_set_value(result, "errorcode", std::to_string(code).c_str());
  xml_set_value(result, "errortext", text ? text : monitor_result_text(code));
}

void alert_result_error(xml_obj* result, int32_t code, const std::string& text) {
  alert_result_error(result, code, text.c_str());
}

namespace {

// An optional minus sign and digits only; a lone minus passes.
bool names_credential(const char* text) {
  if (!text || !*text) return false;
  if (*text == '-') ++text;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

}  // namespace

xml_ptr alert_action_credential(const xml_obj* settings, const xml_obj* content) {
  if (names_credential(xml_get_text(settings, "cred/alerting", nullptr))) {
    const xml_obj* cred = xml_find_child(settings, "cred");
    return xml_ptr(cred ? xml_clone(cred) : nullptr);
  }
  const int64_t monitor_id = xml_get_int64(content, "monitorid", 0);
  if (monitor_id == 0) return nullptr;
  config_lock_guard guard("alert");
  if (!guard.lock_read()) return nullptr;
  xml_ptr copy;
  if (config_ref m = cfg_monitors().find(monitor_id)) {
    const xml_obj* cred = m->tree() ? xml_find_path(m->tree(), "nv/cred", nullptr, nullptr, false) : nullptr;
    copy.reset(cred ? xml_clone(cred) : xml_new());
  }
  guard.unlock();
  return copy;
}

bool alert_action_logon(const xml_obj* settings, const xml_obj* content, credential_logon& logon, int32_t& code,
                        uint32_t& win_error) {
  code = 0;
  win_error = 0;
  xml_ptr cred = alert_action_credential(settings, content);
  logon.select(cred.get(), false);
  if (logon.id() == 0) return true;
  if (!logon.load(code)) return false;
  if (!logon.loaded()) {
    code = 147;
    return false;
  }
  if (!(logon.kinds() & credential_kind_logon)) return true;
  bool is_win_error = false;
  if (logon.impersonate_network(code, win_error, is_win_error)) return true;
  if (!is_win_error) win_error = 0;
  return false;
}

bool alert_action_logon(const xml_obj* settings, const xml_obj* content, credential_logon& logon, xml_obj* result) {
  int32_t code = 0;
  uint32_t win_error = 0;
  if (alert_action_logon(settings, content, logon, code, win_error)) return true;
  const std::string system = win_error ? win32_error_text(win_error) : std::string();
  alert_result_error(result, code, system.empty() ? nullptr : system.c_str());
  return false;
}

std::string alert_action_path(const char* dir, const char* file) {
  std::string path = std::string(dir ? dir : "") + "\\" + (file ? file : "");
  for (char& c : path)
    if (c == '/') c = '\\';
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (i >= 2 && path[i] == '\\' && out.back() == '\\') continue;
    if (i == 1 && path[i] == '\\' && out.back() == '\\') {
      out.push_back('\\');  // the leading "\\" of a network path
      continue;
    }
    out.push_back(path[i]);
  }
  return out;
}
