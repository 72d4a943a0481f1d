#include "configtool/user_store.h"

#include "base/logger.h"

#include "base/http_digest.h"
#include "base/service_events.h"
#include "config/config_obj.h"
#include "config/record_file.h"
#include "configtool/config_app.h"
#include "configtool/service_owner.h"
#include "configtool/service_signal.h"
#include "configtool/tool_texts.h"
#include "platform/ascii.h"
#include "platform/logon.h"
#include "platform/paths.h"

#include <cstdio>
#include <filesystem>
#include <functional>

namespace kxconfig {

namespace {

constexpr const char* kUsersFolder = ".\\config\\users";

// Every readable record of the users folder, in directory order, until `visit` answers true.
void scan_users(const std::function<bool(const xml_obj& tree)>& visit) {
  std::error_code ec;
  const std::string native = platform::native_path(kUsersFolder);
  if (native.empty()) return;
  for (const auto& entry : std::filesystem::directory_iterator(native, ec)) {
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file(ec) || file.size() < 3 || !file.ends_with(".x")) continue;
    xml_ptr tree = config_read_object_file(std::string(kUsersFolder) + "\\" + file, nullptr, nullptr, nullptr);
    if (tree && visit(*tree)) return;
  }
}

const char* stored_name(const xml_obj& tree) {
  const xml_obj* nv = xml_find_child(&tree, "nv");
  const xml_obj* ui = nv ? xml_find_child(nv, "ui") : nullptr;
  return ui ? xml_value_text(ui, "name") : nullptr;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

xml_ptr user_tree(int64_t id, const std::string& name, bool windows, bool guest, const std::string& digest) {
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "id", std::to_string(id).c_str());
  xml_add_value(t.get(), "typeid", guest ? "3899995" : "3899996");
  xml_add_value(t.get(), "isguest", guest ? "true" : "false");
  xml_obj* map = xml_add_new_child(t.get(), "accessmap");
  const std::pair<const char*, int> rights[] = {{"stats", 8},   {"recent", 9},  {"historic", 8}, {"monitors", 63},
                                                {"filters", 63}, {"groups", 63}, {"alerts", 63},  {"logs", 27},
                                                {"tools", 43},  {"reports", 0}, {"maints", 0},   {"site", 0},
                                                {"notes", 25}};
  for (const auto& [area, mask] : rights) xml_add_value(map, area, std::to_string(mask).c_str());
  xml_obj* ui = xml_add_new_child(xml_add_new_child(t.get(), "nv"), "ui");
  xml_add_value(ui, "name", name.c_str());
  xml_add_value(ui, "no_password", windows && !guest ? "true" : "false");
  xml_obj* look = xml_add_new_child(t.get(), "ui");
  xml_obj* reports = xml_add_new_child(look, "reports");
  const std::pair<const char*, const char*> detail[] = {{"c0", "name"},  {"c1", "parent"}, {"c8", "state"},
                                                        {"c2", "type"},  {"c3", "status"}, {"c6", "avail"},
                                                        {"c4", "length"}, {"c7", "duration"}};
  const std::pair<const char*, const char*> noc[] = {{"c0", "name"},  {"c1", "parent"}, {"c2", "type"},
                                                     {"c3", "status"}, {"c5", "avail"},  {"c7", "length"},
                                                     {"c4", "duration"}};
  xml_obj* dcols = xml_add_new_child(xml_add_new_child(reports, "detail"), "cols");
  for (const auto& [k, v] : detail) xml_add_value(dcols, k, v);
  xml_obj* ncols = xml_add_new_child(xml_add_new_child(reports, "noc"), "cols");
  for (const auto& [k, v] : noc) xml_add_value(ncols, k, v);
  xml_add_value(look, "width", "800");
  xml_add_value(t.get(), "digest", digest.c_str());
  return t;
}

}  // namespace

uint32_t validate_local_account(const std::string& name, const std::string& password) {
  std::string domain, user;
  if (const size_t slash = name.find('\\'); slash != std::string::npos) {
    domain = name.substr(0, slash);
    user = name.substr(slash + 1);
  } else {
    const size_t at = name.find('@');
    user = name.substr(0, at);
    if (at != std::string::npos) domain = name.substr(at + 1);
  }
  domain = domain.substr(0, 255);
  user = user.substr(0, 255);
  // Only this computer's accounts exist here.
  if (!domain.empty() && domain != "." && !platform::ascii_iequals(domain, platform::computer_name())) return 1326;
  return platform::check_local_password(user, password.c_str());
}

int CKxUser::FindUserName(const std::string& name) {
  if (name.empty()) return -1;
  bool found = false;
  scan_users([&](const xml_obj& tree) {
    const char* n = stored_name(tree);
    found = n && platform::ascii_iequals(n, name);
    return found;
  });
  return found ? 1 : 0;
}

std::string CKxUser::GetFirstAdministratorName() {
  std::string out;
  scan_users([&](const xml_obj& tree) {
    const char* type = xml_value_text(&tree, "typeid");
    const char* n = stored_name(tree);
    if (!type || std::string_view(type) != "3899996" || !n) return false;
    out = n;
    return true;
  });
  return out;
}

bool CKxUser::AddUser(const std::string& raw_name, const std::string& password, bool windows, bool validate,
                      bool guest) {
  const std::string name = trimmed(raw_name);
  const int found = FindUserName(name);
  if (found != 0) {
    if (!guest)
      app_.box(found < 0 ? "Kestrix Internal Application Error in AddUser.\r\nPlease contact Varnholt."
                         : "This User Name already exists. Please choose a different User Name.",
               tui::buttons::ok, tui::icon::error);
    return false;
  }
  // A standard account signs in with its password alone: an empty one would let anybody in.
  if (!windows && !guest && password.empty()) {
    app_.box(kEmptyPasswordText, tui::buttons::ok, tui::icon::error);
    return false;
  }
  if (windows && validate) {
    const uint32_t rc = validate_local_account(name, password);
    if (rc != 0 && rc != 1330) {
      std::string text = "Failed to Create Account. Could not validate Windows account with the error: \n\r";
      if (rc == 1326) {
        text += "\n\r \"Unknown user name or bad password\"";
      } else {
        char code[80];
        std::snprintf(code, sizeof code, "\n\r Windows System errorcode 0x%08x (%d)", rc, static_cast<int>(rc));
        text += code;
      }
      app_.box(text, tui::buttons::ok, tui::icon::error);
      return false;
    }
  }
  const int64_t id = config_new_object_id();
  const std::string path = config_record_path(guest ? kUserTypeId : kAdministratorTypeId, id);
  std::error_code ec;
  // A new id names no file; one that does exist is another account's and is never replaced.
  const bool taken = std::filesystem::exists(platform::native_path(path), ec);
  if (taken || !config_write_object_file(user_tree(id, name, windows, guest, http_digest_ha1(name, password)), id)) {
    app_.box("Invalid User Template File Path.\r\nPlease contact Varnholt.", tui::buttons::ok, tui::icon::error);
    return false;
  }
  last_id_ = id;
  const auto manager = app_.open_manager ? app_.open_manager() : nullptr;
  const std::string account = monitoring_service_account(manager.get());
  give_to_service_account(kUsersFolder, account);
  give_to_service_account(path, account);
  signal_service_event(app_, account_update_event_name);
  service_logger()->info("Added the {} account \"{}\".", guest ? "guest" : windows ? "administrator (system)" : "administrator",
                         name);
  return true;
}

}  // namespace kxconfig
