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
  xml_set_value(c, "display", display);
  xml_set_value(c, "remotename", remote.c_str());
  if (!comment.empty()) xml_set_value(c, "comment", comment.c_str());
  return c;
}

// The server's disk shares under `childs`; false when it lists none.
bool add_shares(xml_obj* server, const std::string& name, const platform::smb_login& login) {
  std::vector<platform::smb_share> shares;
  if (platform::smb_list_shares(name, login, k_exchange_ms, shares) != 0) return false;
  xml_obj* childs = nullptr;
  for (const platform::smb_share& s : shares) {
    if (s.type != platform::STYPE_DISKTREE) continue;
    if (!childs) childs = xml_add_new_child(server, "childs");
    container(childs, "share", name + "\\" + s.name, s.remark);
  }
  return childs != nullptr;
}

// The workgroup's servers with their shares under `childs`; false when none is left.
bool add_servers(xml_obj* group, const std::string& name, const platform::smb_login& login) {
  std::vector<platform::smb_browse_entry> servers;
  if (platform::smb_list_servers(name, login, k_exchange_ms, servers) != 0) return false;
  xml_obj* childs = nullptr;
  for (const platform::smb_browse_entry& s : servers) {
    if (!childs) childs = xml_add_new_child(group, "childs");
    xml_obj* server = container(childs, "server", "\\\\" + s.name, s.comment);
    if (!add_shares(server, s.name, login)) drop(childs, server);
  }
  if (!childs) return false;
  if (childs->first) return true;
  drop(group, childs);
  return false;
}

}  // namespace

xml_ptr net_browse_tree(void*, size_t) {
  platform::smb_login login;
  thread_login(login);
  std::vector<platform::smb_browse_entry> groups;
  const uint32_t rc = platform::smb_list_workgroups(login, k_exchange_ms, groups);
  if (rc == platform::ERROR_ACCESS_DENIED) return nullptr;
  xml_ptr root(xml_new());
  for (const platform::smb_browse_entry& g : groups) {
    // A workgroup's "comment" in the browse list names its master browser: no comment of its own.
    xml_obj* group = container(root.get(), "domain", g.name, "");
    if (!add_servers(group, g.name, login)) drop(root.get(), group);
  }
  return root;
}
