#include "web/pages/credentials/viewstate_json.h"

#include <cstring>

#include "base/xml.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "web/pages/credentials/cred_form.h"
#include "web/pages/credentials/cred_wizard.h"
#include "web/pages/json/json_replies.h"

namespace {

void remove_all(xml_obj* node, const char* path) {
  while (xml_lookup(node, path)) xml_remove_values_at_path(node, path);
}

// Wipes, then drops, the secret values of every "init" below `node`.
void strip_init_secrets(xml_obj* node) {
  for (xml_item* it = node->first; it; it = it->next) {
    if (!it->is_element()) continue;
    if (std::strcmp(it->name, "init") == 0)
      for (unsigned s = 0; const char* name = cred_form_secret_name(s); ++s) {
        cred_form_wipe_value(it->child, name);
        remove_all(it->child, name);
      }
    strip_init_secrets(it->child);
  }
}

}  // namespace

nlohmann::json& viewstate_to_json(nlohmann::json& out, kx6_viewstate_obj* session) {
  xml_ptr copy;
  {
    config_lock_guard guard("viewstate json");
    guard.lock_read();
    if (session && session->tree()) copy.reset(xml_clone(session->tree()));
    guard.unlock();
  }
  if (!copy) return out;
  strip_init_secrets(copy.get());
  if (xml_obj* wizard = xml_find_child(copy.get(), "cred")) cred_wizard_drop_secrets(wizard);
  tree_to_json("", copy.get(), out);
  return out;
}
