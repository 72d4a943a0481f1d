// CWinServiceAccount, the page "Service Settings": the local account the monitoring service runs
// as ("LocalSystem" is root) and its start type. Every activation reads both from the service
// manager; a save asks first, checks the input, moves the service (CService::ChangeServiceAccount:
// rights given and given back), saves config.xml and offers the restart. A start type changed
// without a click on the account type changes the start type alone. The password fields of the
// Windows page are left out: no service manager here takes a password.
#pragma once

#include "configtool/prop_sheet.h"

#include <cstdint>
#include <string>

namespace kxconfig {

inline constexpr int kIdSvcText = 1002, kIdSvcLocalSystem = 1034, kIdSvcThisAccount = 1035, kIdSvcAccount = 1036,
                     kIdSvcBrowse = 1037, kIdSvcStartType = 1040;

class CWinServiceAccount final : public CKxPropPage {
 public:
  CWinServiceAccount(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet)
      : CKxPropPage(std::move(title), std::move(subtitle), sheet, 105) {}

  int m_nAccountType = 1;  // 0 LocalSystem, 1 this account
  std::string m_strAccount;       // the account field
  std::string m_strCurrentAccount;  // as the service manager holds it
  uint32_t m_nStartType = 2;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnQueryCancel() override;
  int on_message(page_message message, int arg) override;

  std::vector<page_control> controls() const override;
  void on_control(int id) override;
  void on_text(int id, const std::string& text) override;
  void on_choose(int id, int index) override;

  void Refresh();
  // True when the input may be saved (a box says why not).
  bool ValidateInput();
  // 0, or -1 to keep the page open.
  int SaveIfChanged();

 private:
  // Why the account cannot be set here: no service is registered, or the registered one is another folder's.
  std::string not_registered_text() const;
  bool registered_ = true;  // a service registered for this folder; a console installation has none
  std::string other_folder_;  // the folder of a registered service that is another installation's
  bool start_type_changed_ = false;
  bool account_type_changed_ = false;
  std::string save_account_;
};

}  // namespace kxconfig
