#include "web/pages/alerts/alert_page_tools.h"

#include "config/config_obj.h"
#include "config/user_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/http_reply.h"
#include "web/server/access_refusal.h"

bool alert_whole_number(const std::string& text, int64_t& out) {
  out = 0;
  return config_read_id_digits(text.c_str(), out);
}

std::string alert_query_part(const char* name, int64_t n) { return std::string(name) + "=" + std::to_string(n) + "&"; }

void alert_keep_edit_copy(xml_obj* vs, const config_obj& record, int64_t id) {
  xml_obj* object = xml_find_child(vs, "object");
  if (object && xml_get_int64(object, "id", 0) == id) return;
  xml_free_children(vs, "object");
  xml_add_child(vs, "object", record.copy_for_save().release());
  cgi_note_copy(vs, &record);
}


xml_ptr alert_take_child(xml_obj* tree, const char* name) {
  xml_obj* child = tree ? xml_find_child(tree, name) : nullptr;
  return xml_ptr(child ? xml_remove_child(tree, child) : nullptr);
}

void alert_restore_tags(xml_obj* tree, const xml_obj* stored) {
  xml_free_children(tree, "tags");
  if (const xml_obj* tags = stored ? xml_find_child(stored, "tags") : nullptr) xml_add_child(tree, "tags", xml_clone(tags));
}

std::string alert_clone_name(const char* old) {
  const std::string name = old ? old : "";
  const size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return "[cloned]";
  return name.substr(first, name.find_last_not_of(" \t") - first + 1) + " [cloned]";
}

bool alert_may_run_programs(const kx6_user_obj* user) { return user && user->has_access("users", 4); }

access_refusal alert_programs_refusal(const kx6_user_obj* user, const char* action) {
  return access_refusal_said(user, "alerts", action,
                             "The account " + access_account_name(user) +
                                 " may not set up or run an external process alert action: it runs a program on the "
                                 "server, which only administrators may set up.");
}

bool alert_send_rejected(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& why) {
  return cgi_redirect_rejected(c, request, keep_alive, why);
}

bool alert_send_not_found(wsTcp& c, bool keep_alive) {
  return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
}
