#include "web/pages/creds/viewstate_json.h"

#include <cstring>

#include "base/xml.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "web/pages/creds/cred_form.h"
#include "web/pages/json_replies.h"

namespace {

constexpr const char* wizard_secrets[] = {"secret0", "secret1", "secret2", "confirmpassword",
                                          "snmpv3cred/auth/password", "snmpv3cred/priv/password"};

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
  if (xml_obj* nv = xml_find_path(copy.get(), "cred/nv", nullptr, nullptr, false))
    for (const char* path : wizard_secrets) {
      xml_obj* parent = nullptr;
      while (xml_value* v = xml_lookup(nv, path, &parent)) {
        if (v->text) cred_form_wipe_value(parent, v->name);
        xml_remove_values_at_path(nv, path);
      }
    }
  tree_to_json("", copy.get(), out);
  return out;
}
