#include "support/support_secrets.h"

#include "base/memq.h"
#include "config/record_file.h"
#include "platform/ascii.h"

#include <cstring>
#include <vector>

namespace support {

namespace {

bool has(const std::string& n, const char* part) { return n.find(part) != std::string::npos; }

// Overwrites an owned text before it goes, so no secret stays in freed memory.
void wipe(xml_value* v) {
  if (!v->is_element() && (v->flags & XML_OWN_TEXT)) std::memset(const_cast<char*>(v->text), 0xFF, std::strlen(v->text));
}

// A connection pair ("name" and "value" children) whose name is a secret's.
bool secret_pair(const xml_obj* node) {
  const char* name = xml_value_text(node, "name");
  return name && xml_value_text(node, "value") && is_secret_name(name);
}

}  // namespace

bool is_secret_name(std::string_view raw) {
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

size_t remove_secrets(xml_obj* tree) {
  if (!tree) return 0;
  size_t removed = 0;
  std::vector<xml_value*> values;
  std::vector<xml_obj*> elements;  // of a secret's name: they go whole (an SNMPv3 key, a list of communities)
  xml_iter it{tree};
  const char* name = nullptr;
  xml_obj* child = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &child, &value)) {
    if (is_secret_name(name)) {
      if (child) elements.push_back(child);
      else values.push_back(value);
      continue;
    }
    if (!child) continue;
    if (secret_pair(child)) {
      xml_value* v = xml_find_value(child, "value");
      wipe(v);
      xml_remove_value(child, v);
      ++removed;
    }
    removed += remove_secrets(child);
  }
  for (xml_value* v : values) {
    wipe(v);
    xml_remove_value(tree, v);
  }
  for (xml_obj* e : elements) {
    remove_secrets(e);  // its values are wiped before they are freed
    xml_free(xml_remove_child(tree, e));
  }
  return removed + values.size() + elements.size();
}

std::optional<std::string> content_without_secrets(const std::string& bytes) {
  MemQ q;
  q.append(bytes);
  xml_ptr tree = config_decode_object_file(q, nullptr, nullptr, nullptr);
  if (!tree) {
    // config.xml and hand-made files: plain XML without a record's id and type.
    tree.reset(xml_parse(bytes.c_str()));
    if (!tree) return std::nullopt;
  }
  remove_secrets(tree.get());
  MemQ out;
  xml_write(out, tree.get(), "record", true, 0);
  return out.read_string();
}

}  // namespace support
