/*
 * Validates an alert action's tree before the record takes it, writes the profile id back into the
 * copy to be saved, and answers property keys about the action's kind.
 */
#include "config/alert_obj.h"

#include <strings.h>

#include "config/credential_users.h"
#include "config/type_ids.h"

namespace {

bool switch_on(const xml_obj* content, const char* name) {
  const xml_obj* e = content ? xml_find_child(content, name) : nullptr;
  const xml_value* v = e ? xml_find_value(e, "enabled") : nullptr;
  // Only the first character is compared with 1, while "true" must match whole, in any case; a
  // missing node or value means off.
  return v && v->text[0] && (strcasecmp(v->text, "true") == 0 || v->text[0] == '1');
}

}  // namespace

bool kx6_alert_obj::kind_supports_credentials(uint32_t type_id) {
  return type_id == 1000001 || type_id == 1000006 || type_id == 1000010;
}

bool kx6_alert_obj::attach_tree(xml_obj* tree, bool adopt) {
  int64_t id = 0, type = 0, parent = 0;
  // The range test matters because the casts drop the high bits: 4295967297 would narrow to
  // 1000001 and pass as an action kind.
  const bool ok = tree && config_read_decimal_id(xml_value_text(tree, "id"), id) &&
                  config_read_decimal_id(xml_value_text(tree, "typeid"), type) &&
                  config_read_decimal_id(xml_value_text(tree, "parentid"), parent) &&
                  config_is_alert_type(uint32_t(type)) && type >= 0 && type <= UINT32_MAX &&
                  uint32_t(type) == type_id_ && id == id_;
  if (!ok) {
    if (adopt && tree) xml_free(tree);
    return false;
  }
  const xml_obj* content = xml_find_child(tree, "content");
  const bool good = switch_on(content, "good"), bad = switch_on(content, "bad"), info = switch_on(content, "info");
  if (!config_obj::attach_tree(tree, adopt)) return false;
  // The fields change only after the base class has accepted the tree, so a refusal leaves the old
  // ones standing.
  good_enabled = good;
  bad_enabled = bad;
  info_enabled = info;
  profile_id = parent;
  return true;
}

xml_ptr kx6_alert_obj::copy_for_save() const {
  xml_ptr copy(tree() ? xml_clone(tree()) : nullptr);
  // The profile id can change after the tree was attached, so the copy takes the field's value;
  // the record's own tree is not touched.
  if (copy) xml_set_value(copy.get(), "parentid", std::to_string(profile_id).c_str());
  return copy;
}

const char* kx6_alert_obj::class_property(const char* key, bool, std::string&, bool& handled) const {
  handled = true;
  const char* rest = key ? strip_prefix(key, ".alert.") : nullptr;
  if (!rest && key) rest = strip_prefix(key, ".action.");
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id_);
  if (strcasecmp(rest, "credsupport") == 0) return kind_supports_credentials(type_id_) ? "true" : "false";
  // Hands the key back without its prefix for the base lookup: ".alert.name" returns "name" with
  // handled false.
  handled = false;
  return rest;
}

unsigned kx6_alert_obj::credential_uses() const { return credential_use_bit(credential_use_alert_action); }
