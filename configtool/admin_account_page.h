// CKxAdminAcct, the page "Add Administrator Account": adds a web administrator without the web
// interface, either a local account of this computer ("COMPUTER\name", its password checked by the
// system when the first run asks for it) or a standard account with its own password (typed twice).
// In the settings sheet OK adds the account; in the first run a name already stored shows as a
// notice and the step may be skipped. Passwords are only held in the page's fields and go to the
// user store as their Digest value.
#pragma once

#include "configtool/prop_sheet.h"

#include <string>

namespace kxconfig {

inline constexpr int kIdAdminWindows = 1121, kIdAdminStandard = 1122, kIdAdminName = 1026, kIdAdminPassword = 1028,
                     kIdAdminWinPassword = 1029, kIdAdminConfirm = 1030, kIdAdminExample = 1125,
                     kIdAdminWinNote = 1132, kIdAdminAdd = 1139, kIdAdminStatus = 1102,
                     kIdAdminBrowse = 1131;

class CKxAdminAcct final : public CKxPropPage {
 public:
  CKxAdminAcct(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet)
      : CKxPropPage(std::move(title), std::move(subtitle), sheet, 108) {}

  std::string m_strName, m_strPassword, m_strWinPassword, m_strConfirm;
  int m_nAccountType = 0;  // 0 local (Windows) account, 1 standard account

  bool OnInitDialog() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  int on_message(page_message message, int arg) override;

  std::vector<page_control> controls() const override;
  void on_control(int id) override;
  void on_text(int id, const std::string& text) override;

  bool admin_exists() const { return admin_exists_; }
  const std::string& status_text() const { return status_; }

 private:
  bool add_enabled() const;
  void update_buttons();
  bool PasswordsMatch();
  void ClearFields();
  bool OnAddAccount();
  bool windows_password_shown() const { return m_nAccountType == 0 && first_run_ && !admin_exists_; }

  bool first_activation_ = true;
  bool first_run_ = false;
  bool admin_exists_ = false;
  std::string status_;
};

}  // namespace kxconfig
