#include "web/pages/credentials/cred_picker.h"

#include <strings.h>

#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/access_refusal.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* cred_picker_templates_names[] = {
    "v8_cred.list.sub",
};
}  // namespace
const tpl_name_table cred_picker_templates{cred_picker_templates_names};

namespace {

std::string name_of(const config_obj* record) {
  return record ? xml_get_text(record->tree(), "nv/ui/name", "") : "";
}

bool in_category(const config_obj* cred, const std::string& category) {
  const xml_obj* cats = cred->tree() ? xml_find_child(cred->tree(), "categories") : nullptr;
  if (!cats) return false;
  for (const xml_item* it = cats->first; it; it = it->next)
    if (!it->is_element() && ::strcasecmp(it->name, category.c_str()) == 0 && ::strcasecmp(it->text, "true") == 0)
      return true;
  return false;
}

const char* icon_of(const kx6_credential_obj* cred, bool owner_exists) {
  if (!owner_exists) return "orphaned";
  // The credential's own id is nobody's account: only a shared, usable credential passes.
  return cred->usable_by(cred->id()) ? "ok" : "onloan";
}

}  // namespace

xml_ptr cred_picker_tree(int64_t user_id, int64_t chosen, const std::string& category, const std::string& sort) {
  xml_ptr tree(xml_new());
  const bool all = ::strcasecmp(category.c_str(), "all") == 0;
  config_obj_array creds = cfg_credentials().get_all();
  for (config_obj* r : creds) {
    auto* cred = dynamic_cast<kx6_credential_obj*>(r);
    if (!cred || cred->id() == chosen) continue;
    if (!all && !in_category(cred, category)) continue;
    config_ref owner = cfg_users().find(cred->owner_id());
    if (!owner || !cred->usable_by(user_id)) continue;
    xml_obj* item = xml_add_new_child(tree.get(), "cred");
    xml_set_value(item, "name", name_of(cred).c_str());
    xml_set_value(item, "owner", name_of(owner.get()).c_str());
    xml_set_value(item, "id", std::to_string(cred->id()).c_str());
  }
  const bool descending = !sort.empty() && sort[0] == '-';
  const char* key = descending ? sort.c_str() + 1 : sort.c_str();
  const bool by_owner = ::strcasecmp(key, "owner") == 0;
  xml_sort_spec spec;
  xml_sort_key_add(&spec, by_owner ? "owner" : "name", descending ? XML_SORT_DESC : 0);
  xml_sort_key_add(&spec, by_owner ? "name" : "owner", 0);
  xml_sort_children(&spec, tree.get(), "cred");

  xml_obj* selected = xml_add_new_child(tree.get(), "selected");
  config_ref found = chosen ? cfg_credentials().find(chosen) : config_ref();
  auto* cred = dynamic_cast<kx6_credential_obj*>(found.get());
  if (!chosen) {
    xml_set_value(selected, "icon", "empty");
  } else if (!cred) {
    xml_set_value(selected, "icon", "deleted");
  } else {
    config_ref owner = cfg_users().find(cred->owner_id());
    xml_set_value(selected, "icon", icon_of(cred, owner != nullptr));
    xml_set_value(selected, "id", std::to_string(cred->id()).c_str());
    if (cred->tree() && xml_lookup(cred->tree(), "nv/ui/name")) xml_set_value(selected, "name", name_of(cred).c_str());
    if (owner) xml_set_value(selected, "owner", name_of(owner.get()).c_str());
  }
  xml_move_first(selected);
  return tree;
}

bool credsublist_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* area = cgi_field_find("area", query);
  if (!area) return http_send_status_page(c, 403, "Access Forbidden", keep_alive, nullptr, -1, false);
  const std::string* cat = cgi_field_find("cat", query);
  const std::string* sort = cgi_field_find("sort", query);
  const std::string category = cat && !cat->empty() ? *cat : "all";
  xml_ptr tree;
  {
    config_lock_guard guard("credsublist");
    guard.lock_read();
    if (!user || !user->has_access(area->c_str(), 2)) {
      const access_refusal refusal = access_refusal_of(user, area->c_str(), "credsublist", USER_RIGHT_EDIT);
      guard.unlock();
      // The picker's script reads only the status: it stays 401, the log says which right.
      access_refusal_log(request, refusal);
      return http_send_status_page(c, 401, "Access Denied", keep_alive, nullptr, -1, false);
    }
    tree = cred_picker_tree(user->id(), cgi_field_int64("cid", query, 0), category,
                            sort && !sort->empty() ? *sort : "name");
    guard.unlock();
  }
  cgi_render_options options;
  options.xml_tree = tree.get();
  const std::string text = cgi_render_text_with(session, user, "Credentials Selection List", area->c_str(),
                                                "credsublist", {{"category", category}}, "v8_cred.list.sub", false,
                                                {}, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
