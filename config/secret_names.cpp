#include "config/secret_names.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/ascii.h"

namespace {

bool has(const std::string& n, const char* part) { return n.find(part) != std::string::npos; }

// Overwrites an owned text before it goes, so no secret stays in freed memory.
void wipe(xml_value* v) {
  if (!v->is_element() && (v->flags & XML_OWN_TEXT)) std::memset(const_cast<char*>(v->text), 0xFF, std::strlen(v->text));
}

}  // namespace

bool config_is_secret_name(std::string_view raw) {
  std::string n = platform::ascii_lower(std::string(raw));
  while (!n.empty() && (n.front() == '.' || n.front() == '@')) n.erase(0, 1);  // hidden values, attributes
  if (n.starts_with("no_")) return false;  // "no_password": a switch, no secret
  if (n == "snmpv3username") return true;  // a secret slot of the SNMPv3 credential
  if (has(n, "password") || has(n, "passwd") || has(n, "passphrase") || has(n, "pwd") || has(n, "secret") ||
      has(n, "communit") || has(n, "authkey") || has(n, "privkey") || has(n, "apikey") || has(n, "token") ||
      has(n, "digest"))
    return n != "tokenlist";  // the alert token lists are texts of the user's, no secrets
  if (n.ends_with("pass") || n.ends_with("pin") || n == "psk" || n == "key" || n.ends_with("_key") ||
      n.ends_with(".key"))
    return true;
  return false;
}

bool config_is_secret_path(std::string_view path) {
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // A property key's prefix (".mon.") is no part of the tree's names.
    const size_t dot = part.rfind('.');
    if (config_is_secret_name(part) || (dot != std::string_view::npos && config_is_secret_name(part.substr(dot + 1))))
      return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

bool config_is_secret_pair(const xml_obj* node) {
  const char* name = node ? xml_value_text(node, "name") : nullptr;
  return name && xml_value_text(node, "value") && config_is_secret_name(name);
}

size_t config_remove_secrets(xml_obj* tree) {
  if (!tree) return 0;
  size_t removed = 0;
  std::vector<xml_value*> values;
  std::vector<xml_obj*> elements;  // of a secret's name: they go whole (an SNMPv3 key, a list of communities)
  xml_iter it{tree};
  const char* name = nullptr;
  xml_obj* child = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &child, &value)) {
    if (config_is_secret_name(name)) {
      if (child) elements.push_back(child);
      else values.push_back(value);
      continue;
    }
    if (!child) continue;
    if (config_is_secret_pair(child)) {
      xml_value* v = xml_find_value(child, "value");
      wipe(v);
      xml_remove_value(child, v);
      ++removed;
    }
    removed += config_remove_secrets(child);
  }
  for (xml_value* v : values) {
    wipe(v);
    xml_remove_value(tree, v);
  }
  for (xml_obj* e : elements) {
    config_remove_secrets(e);  // its values are wiped before they are freed
    xml_free(xml_remove_child(tree, e));
  }
  return removed + values.size() + elements.size();
}
