#include "configtool/admin_account_page.h"

#include "configtool/account_picker.h"
#include "configtool/config_app.h"
#include "configtool/user_store.h"
#include "platform/logon.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kxconfig {

namespace {

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A local account name needs its computer part: a "\" or "@" after the first character.
bool has_domain_mark(const std::string& name) {
  const size_t at = name.find_first_of("\\@");
  return at != std::string::npos && at != 0;
}

// "COMPUTER\user" of the user who started the tool (the one behind sudo when run through it).
std::string starting_user() {
  std::string user;
  if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo) user = sudo;
  if (user.empty())
    if (const passwd* pw = ::getpwuid(::getuid())) user = pw->pw_name;
  return platform::computer_name() + "\\" + user;
}

}  // namespace

bool CKxAdminAcct::OnInitDialog() {
  first_activation_ = true;
  first_run_ = m_pSheet && m_pSheet->first_run();
  admin_exists_ = false;
  m_nAccountType = 0;
  if (first_run_) {
    m_strTitle = kFirstRunAdminTitle;
    m_strSubTitle = kFirstRunAdminSubtitle;
  }
  if (m_pSheet) m_pSheet->SetTitle(kSheetTitle);
  return true;
}

void CKxAdminAcct::ClearFields() {
  m_strName.clear();
  m_strPassword.clear();
  m_strWinPassword.clear();
  m_strConfirm.clear();
}

bool CKxAdminAcct::add_enabled() const {
  if (m_nAccountType == 0) return has_domain_mark(m_strName);
  return !m_strName.empty() && m_strPassword == m_strConfirm;
}

void CKxAdminAcct::update_buttons() {
  if (m_pSheet) m_pSheet->SetWizardButtons(!m_strName.empty() || admin_exists_ ? kWizBack | kWizNext : kWizBack);
}

bool CKxAdminAcct::OnSetActive() {
  CKxPropPage::OnSetActive();
  admin_exists_ = false;
  ClearFields();
  status_.clear();
  if (first_run_ && m_pSheet) {
    const std::string admin = CKxUser(app()).GetFirstAdministratorName();
    if (!admin.empty()) {
      status_ = "Admin account with the name \"" + admin +
                "\" already exists. \r\nYou can add a second admin account now or skip this step and click 'Next'";
      admin_exists_ = true;
    } else if (first_activation_) {
      first_activation_ = false;
      m_strName = starting_user();
      m_bModified = true;
    }
  }
  update_buttons();
  requested_focus_id = kIdAdminName;
  return true;
}

bool CKxAdminAcct::PasswordsMatch() {
  if (m_nAccountType == 0 || m_strPassword == m_strConfirm) return true;
  app().box("Password and Confirm Password fields don't match.\r\nPlease try again.", tui::buttons::ok,
            tui::icon::error);
  m_bModified = false;
  return false;
}

bool CKxAdminAcct::OnAddAccount() {
  if (!PasswordsMatch()) return false;
  if (app().box("Are you sure you wish to add a new Kestrix Administrator Account?", tui::buttons::yes_no,
                tui::icon::question) != tui::id_yes) {
    if (!first_run_) m_bModified = false;
    if (m_pSheet) m_pSheet->SetWizardButtons(kWizBack | kWizNext);
    return false;
  }
  const bool windows = m_nAccountType == 0;
  if (!CKxUser(app()).AddUser(trimmed(m_strName), windows ? m_strWinPassword : m_strPassword, windows,
                              first_run_ && !admin_exists_, false))
    return false;
  app().box(kAdminAddedText, tui::buttons::ok, tui::icon::information);
  ClearFields();
  m_bModified = false;
  if (m_pSheet) m_pSheet->SetWizardButtons(kWizBack | kWizNext);
  return true;
}

int CKxAdminAcct::OnWizardNext() {
  m_strName = trimmed(m_strName);
  if (!(first_run_ && admin_exists_)) {
    if (m_strName.empty()) {
      if (!admin_exists_) return -1;
    } else {
      if (!app().m_pConfigXml) {
        app().box("Kestrix Internal Application Error in New Administrator Account.\r\nPlease contact Varnholt.",
                  tui::buttons::ok, tui::icon::error);
        return -1;
      }
      if (!PasswordsMatch()) return -1;
      const bool windows = m_nAccountType == 0;
      if (windows && !has_domain_mark(m_strName)) {
        app().box("Windows Domain Username must contain \\ or @ characters", tui::buttons::ok, tui::icon::error);
        return -1;
      }
      if (!CKxUser(app()).AddUser(m_strName, windows ? m_strWinPassword : m_strPassword, windows, first_run_, false))
        return -1;
      app().box(kAdminAddedText, tui::buttons::ok, tui::icon::information);
      ClearFields();
      app().save_config_xml();
    }
  }
  m_bModified = false;
  return CKxPropPage::OnWizardNext();
}

int CKxAdminAcct::OnWizardBack() {
  m_bModified = false;
  return CKxPropPage::OnWizardBack();
}

int CKxAdminAcct::on_message(page_message message, int) {
  if (message != page_message::do_help) return 0;
  ShowHelp(kHelpAdminAccounts);
  return 1;
}

std::vector<page_control> CKxAdminAcct::controls() const {
  const bool windows = m_nAccountType == 0;
  std::vector<page_control> out;
  out.push_back({.id = kIdAdminWindows, .kind = control_kind::radio, .caption = "Windows Account", .checked = windows});
  out.push_back({.id = kIdAdminStandard, .kind = control_kind::radio, .caption = "Standard Kestrix Account",
                 .checked = !windows});
  out.push_back({.id = kIdAdminName, .kind = control_kind::edit,
                 .caption = windows ? kUsernameDomainLabel : kUsernameLabel, .text = m_strName, .max_length = 0});
  out.push_back({.id = kIdAdminBrowse, .kind = control_kind::button, .caption = "Browse...", .visible = windows,
                 .same_line = true});
  out.push_back({.id = kIdAdminExample, .kind = control_kind::label,
                 .caption = "(for example " + platform::computer_name() + "\\name)", .visible = windows});
  out.push_back({.id = kIdAdminPassword, .kind = control_kind::edit, .caption = "Password:", .visible = !windows,
                 .text = m_strPassword, .secret = true});
  out.push_back({.id = kIdAdminConfirm, .kind = control_kind::edit, .caption = "Confirm Password:",
                 .visible = !windows, .text = m_strConfirm, .secret = true});
  out.push_back({.id = kIdAdminWinPassword, .kind = control_kind::edit, .caption = "Password:",
                 .visible = windows_password_shown(), .text = m_strWinPassword, .secret = true});
  out.push_back({.id = kIdAdminWinNote, .kind = control_kind::label,
                 .caption = "Windows password will not be stored by Kestrix", .visible = windows_password_shown()});
  out.push_back({.id = kIdAdminAdd, .kind = control_kind::button, .caption = "Add Account",
                 .enabled = add_enabled(), .visible = admin_exists_});
  out.push_back({.id = kIdAdminStatus, .kind = control_kind::label, .caption = status_,
                 .visible = !status_.empty()});
  return out;
}

void CKxAdminAcct::on_control(int id) {
  if (id == kIdAdminWindows || id == kIdAdminStandard) {
    m_nAccountType = id == kIdAdminStandard ? 1 : 0;
    update_buttons();
    requested_focus_id = kIdAdminName;
  } else if (id == kIdAdminBrowse && m_nAccountType == 0) {
    CKxAccountPicker picker(app());
    picker.m_strAccount = m_strName;
    if (picker.DoModal() != tui::id_ok) return;
    on_text(kIdAdminName, picker.m_strAccount);
    requested_focus_id = kIdAdminName;
  } else if (id == kIdAdminAdd && admin_exists_ && add_enabled()) {
    OnAddAccount();
  }
}

void CKxAdminAcct::on_text(int id, const std::string& text) {
  switch (id) {
    case kIdAdminName: m_strName = text; break;
    case kIdAdminPassword: m_strPassword = text; break;
    case kIdAdminConfirm: m_strConfirm = text; break;
    case kIdAdminWinPassword: m_strWinPassword = text; break;
    default: return;
  }
  update_buttons();
  m_bModified = true;
}

}  // namespace kxconfig
