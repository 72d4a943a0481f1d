// CService::ChangeServiceAccount: the rights a new service account needs, the rights the previous
// one gives back, then the service manager's settings.
#include "base/logger.h"
#include "configtool/config_app.h"
#include "configtool/monitoring_service.h"
#include "configtool/service_owner.h"
#include "configtool/service_rights.h"
#include "configtool/tool_texts.h"
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/logon.h"
#include "platform/services.h"

namespace kxconfig {

namespace {

// The domain part of "DOMAIN\user" or "user@domain.example" ("." for ".\user"); false for neither form.
bool split_account_domain(const std::string& account, std::string& domain) {
  // The "@" form is tested first, so a name holding both signs is read as "user@domain".
  if (const size_t at = account.find('@'); at != std::string::npos) {
    domain = account.substr(at + 1);
    domain = domain.substr(0, domain.find('.'));
    return true;
  }
  if (const size_t slash = account.find('\\'); slash != std::string::npos) {
    domain = account.substr(0, slash);
    return true;
  }
  return false;
}

// Account changes and plain start type changes both end here. Each refusal shows a box and answers
// false, which keeps the page open. With start_type_only the account argument is not used: the
// account just read from the service manager is handed back to it unchanged.
bool change_service_config(config_app& app, const std::string& account, uint32_t start_type, bool start_type_only) {
  auto manager = app.open_manager ? app.open_manager() : nullptr;
  platform::service_config cfg;
  if (!manager || manager->query_config(kServiceName, cfg) != 0) {
    app.box("The service manager does not know the service KestrixSrv; nothing was changed.", tui::buttons::ok,
            tui::icon::error);
    return false;
  }
  // The settings were read just now, so a service registered again from another folder since the
  // page was filled is refused too.
  if (const std::string other = other_installation_folder(cfg); !other.empty()) {
    app.box("The service KestrixSrv belongs to the installation in " + other + "; nothing was changed.",
            tui::buttons::ok, tui::icon::error);
    return false;
  }
  // An account change also gives the service its display name back.
  const uint32_t rc = start_type_only ? manager->change_config(kServiceName, start_type, cfg.account)
                                      : manager->change_config(kServiceName, start_type, account, "KestrixSrv");
  if (rc == 0) return true;
  const std::string text = "The service manager did not take the new settings of KestrixSrv: " +
                           platform::win32_error_message(rc);
  service_logger()->error("Service Settings: {}", text);
  app.box(text, tui::buttons::ok, tui::icon::error);
  return false;
}

}  // namespace

// Answers false when the service manager was not asked or refused; the page then neither saves nor
// offers the restart. Rights are handled before the service manager is told, because a service
// started under the new account needs them from its first moment.
bool CService::ChangeServiceAccount(const std::string& account, const std::string& /*password*/,
                                    const std::string& previous, uint32_t start_type, bool start_type_only) {
  config_app& app = app_;
  // The keys exist before anything else runs, for whoever holds them now.
  ensure_machine_keys(previous);
  if (account.empty()) return false;
  // The account stays the same here, so no rights move and the recorded owner in the configuration
  // is left alone.
  if (start_type_only) return change_service_config(app, account, start_type, true);

  if (platform::ascii_iequals(account, kLocalSystem)) {
    // LocalSystem is root and needs no grant; the null account means that no new owner is
    // recorded.
    remove_previous_account_rights(app, previous, nullptr);
    return change_service_config(app, account, start_type, false);
  }

  // A local account of this computer: "name", ".\name", "COMPUTER\name" or "name@COMPUTER".
  const std::string user = platform::service_account_user(account);
  std::string domain;
  // On a computer named BOX, "kx", ".\kx" and "box\kx" are local, while "CORP\kx" is foreign.
  const bool foreign = split_account_domain(account, domain) && !domain.empty() && domain != "." &&
                       !platform::ascii_iequals(domain, platform::computer_name());
  platform::account_identity id;
  // The lookup sees only the bare user name, so the foreign test has to come first: otherwise
  // "CORP\kx" would resolve to a local user kx.
  if (user.empty() || foreign || platform::lookup_local_account(user, id) != 0) {
    app.box("Failed to locate User Account " + (user.empty() ? account : user));
    return false;
  }

  // All checks run before the question, so one box can list everything that is lacking.
  const bool certs = certificate_store_present();
  const bool folder_ok = can_access_program_folder(id);
  const bool keys_ok = can_access_machine_keys(id);
  const bool store_ok = !certs || can_access_certificate_store(id);
  if (!(folder_ok && keys_ok && store_ok)) {
    std::string text = "The user account for the Kestrix service may not have sufficient Access Rights to the following:\r\n";
    if (!folder_ok) text += "- Kestrix Install Directory\r\n";
    if (!keys_ok) text += "- Kestrix Credentials Database's and Cookie Encryption Keys\r\n";
    if (!store_ok) text += "- Access to the private / public key pair used by the SSL certificate\r\n";
    text += "\r\nWould you like to add these rights for user account [" + user + "]?";
    if (app.box(text, tui::buttons::yes_no_cancel) == tui::id_yes) {
      if (!folder_ok && !grant_program_folder_rights(id))
        app.box("Failed to set security permissions for the working directory");
      if (!keys_ok && !grant_machine_key_rights(id)) app.box("Failed to set security permissions for the key containers");
      if (!store_ok && !grant_certificate_store_rights(id)) app.box("Unable to set cert container permissions");
    }
    // Runs after the grants: entries that already went to the new owner no longer carry the
    // previous uid and are passed over.
    remove_previous_account_rights(app, previous, &id);
  }
  return change_service_config(app, account, start_type, false);
}

}  // namespace kxconfig
