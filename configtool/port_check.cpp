#include "configtool/port_check.h"

#include "base/socket.h"
#include "configtool/config_app.h"
#include "platform/ascii.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kxconfig {

namespace {

const char* value_of(const xml_obj* e, const char* name) { return e ? xml_value_text(e, name) : nullptr; }

const xml_obj* first_listener(const xml_obj* root) { return root ? xml_find_child(root, "snmplistener") : nullptr; }

bool excused_by_running_copy(const xml_obj* running, const std::string& test_address, const char* port) {
  if (!running) return false;
  auto binds_here = [&](const char* addr) {
    return addr && (std::strcmp(addr, "0.0.0.0") == 0 || test_address == addr);
  };
  for (const xml_item* it = running->first; it; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "server") != 0) continue;
    const char* bind = value_of(it->child, "bind");
    const char* p = value_of(it->child, "port");
    if (bind && binds_here(bind) && p && std::strcmp(p, port) == 0) return true;
  }
  const xml_obj* l = first_listener(running);
  if (l && listener_active(value_of(l, "active")) && binds_here(value_of(l, "addr"))) {
    const char* p = value_of(l, "port");
    if (p && std::strcmp(p, port) == 0) return true;
  }
  return false;
}

}  // namespace

bool listener_active(const char* text) { return text && (platform::ascii_iequals(text, "true") || text[0] == '1'); }

std::string port_conflict(config_app& app, const char* address, const char* port) {
  if (!address || !port) return {};
  const std::string test_address = std::strcmp(address, "0.0.0.0") == 0 ? "127.0.0.1" : address;
  if (excused_by_running_copy(app.m_pRunningConfigXml.get(), test_address, port)) return {};
  wsTcpClientFactory probe;
  probe.host = test_address;
  probe.port = static_cast<uint16_t>(std::atoi(port));
  if (!probe.Create(5, ws_no_deadline)) return {};
  return std::string("Warning! The port ") + port + " is already listened by some program at " + test_address +
         "! Please resolve possible port conflicts.";
}

bool check_listen_port(config_app& app, const char* address, const char* port) {
  const std::string conflict = port_conflict(app, address, port);
  if (conflict.empty()) return true;
  app.box(conflict);
  return false;
}

std::vector<std::string> configured_port_conflicts(config_app& app) {
  std::vector<std::string> out;
  const xml_obj* root = app.m_pConfigXml.get();
  if (!root) return out;
  auto add = [&](const char* address, const char* port) {
    std::string c = port_conflict(app, address, port);
    if (!c.empty()) out.push_back(std::move(c));
  };
  for (const xml_item* it = root->first; it; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "server") != 0) continue;
    add(value_of(it->child, "bind"), value_of(it->child, "port"));
  }
  const xml_obj* l = first_listener(root);
  if (l && listener_active(value_of(l, "active")) && value_of(l, "addr") && value_of(l, "port"))
    add(value_of(l, "addr"), value_of(l, "port"));
  return out;
}

bool check_configured_listen_ports(config_app& app) {
  const std::vector<std::string> conflicts = configured_port_conflicts(app);
  for (const std::string& c : conflicts) app.box(c);
  return conflicts.empty();
}

bool confirm_configured_listen_ports(config_app& app) {
  const std::vector<std::string> conflicts = configured_port_conflicts(app);
  if (conflicts.empty()) return true;
  std::string text;
  for (const std::string& c : conflicts) text += c + "\r\n";
  text += "\r\nThe Kestrix service cannot listen there while that program holds the port. Keep these settings "
          "anyway?";
  return app.box(text, tui::buttons::yes_no, tui::icon::warning, 1) == tui::id_yes;
}

bool CRpcUtils::GetHostName(std::string& out) {
  char name[1024] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return false;
  out = name;
  return true;
}

bool CRpcUtils::GetFullHostName(std::string& out) {
  char name[260] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return false;
  out = name;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  const bool found = res->ai_canonname && *res->ai_canonname;
  if (found) out = res->ai_canonname;
  ::freeaddrinfo(res);
  return found;
}

std::vector<std::string> local_address_choices() {
  std::vector<std::string> out = {"0.0.0.0", "127.0.0.1"};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace kxconfig
