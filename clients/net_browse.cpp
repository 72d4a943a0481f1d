#include "clients/net_browse.h"

#include <string>
#include <vector>

#include "base/impersonation.h"
#include "platform/errors.h"
#include "platform/smb_share.h"

namespace {

constexpr uint32_t k_exchange_ms = 10000;

// The SMB login of the calling thread: its impersonated credential, else an anonymous session.
void thread_login(platform::smb_login& login) {
  if (const logon_token* t = impersonation_current()) {
    login.domain = std::string(t->domain.view());
    login.user = std::string(t->user.view());
    login.password = std::string(t->password.view());
  }
}

void drop(xml_obj* parent, xml_obj* child) { xml_ptr gone(xml_remove_child(parent, child)); }

xml_obj* container(xml_obj* parent, const char* display, const std::string& remote, const std::string& comment) {
  xml_obj* c = xml_add_new_child(parent, "container");
  xml_set_value(c, "remotename", remote.c_str());
  if (!comment.empty()) xml_set_value(c, "comment", comment.c_str());
  xml_set_value(c, "provider", net_browse_provider);
  xml_set_value(c, "display", display);
  return c;
}

// The workgroup's servers under `childs`; false when it lists none. The browse list names servers
// bare, as the walk's third level gives them once the leading "\\" is taken off.
bool add_servers(xml_obj* group, const std::string& name, const platform::smb_login& login) {
  std::vector<platform::smb_browse_entry> servers;
  if (platform::smb_list_servers(name, login, k_exchange_ms, servers) != 0 || servers.empty()) return false;
  xml_obj* childs = xml_add_new_child(group, "childs");
  for (const platform::smb_browse_entry& s : servers) container(childs, "server", s.name, s.comment);
  return true;
}

}  // namespace

std::string net_browse_failure_text(uint32_t error) {
  const std::string why = "(error " + std::to_string(error) + ": " + platform::win32_error_message(error) + ")";
  switch (error) {
    case platform::ERROR_BAD_NETPATH: return "no master browser answered on this machine's network " + why;
    case platform::ERROR_ACCESS_DENIED: return "the master browser refused the login " + why;
    default: return "the list of workgroups and domains could not be read " + why;
  }
}

xml_ptr net_browse_tree(void*, size_t) {
  platform::smb_login login;
  thread_login(login);
  std::vector<platform::smb_browse_entry> groups;
  const uint32_t rc = platform::smb_list_workgroups(login, k_exchange_ms, groups);
  if (rc == platform::ERROR_ACCESS_DENIED) return nullptr;
  xml_ptr root(xml_new());
  if (rc != 0) {
    xml_set_value(root.get(), "failure", net_browse_failure_text(rc).c_str());
    return root;
  }
  xml_obj* provider = container(root.get(), "generic", net_browse_provider, "");
  xml_obj* domains = xml_add_new_child(provider, "childs");
  for (const platform::smb_browse_entry& g : groups) {
    // A workgroup's "comment" in the browse list names its master browser: no comment of its own.
    xml_obj* group = container(domains, "domain", g.name, "");
    if (!add_servers(group, g.name, login)) drop(domains, group);
  }
  if (!domains->first) drop(root.get(), provider);
  return root;
}
