/*
 * Lets the user pick the service's account and start type, and hands a confirmed change to
 * CService. Refresh loads the fields from the service manager; the control handlers then edit them
 * and set m_bModified, along with a flag for what kind of change it was. Next, Back and closing
 * the sheet all pass through SaveIfChanged, which asks, validates, applies and then reloads.
 * ValidateInput must succeed before a change is applied, because it fills save_account_, the name
 * that is really used.
 */
#include "configtool/service_account_page.h"

#include "configtool/account_picker.h"
#include "configtool/config_app.h"
#include "configtool/monitoring_service.h"
#include "platform/ascii.h"

namespace kxconfig {

namespace {

constexpr const char* kPageText =
    "Choose the account the Kestrix Service runs under. LocalSystem runs it as the system's own "
    "account; another local account gets ownership of the installation's data, keys and certificate "
    "store, and the account it replaces gives them back.";
constexpr const char* kNotRegisteredText =
    "The Kestrix Service is not registered with the service manager: a console run of kxservice runs "
    "as the user who starts it, shown below. Register it (sudo ./kxservice install) to choose its "
    "account and start type here.";
// The registered service runs another installation's kxservice: its account is that one's to set.
std::string other_installation_page_text(const std::string& folder) {
  return "The registered Kestrix Service (KestrixSrv) belongs to the installation in " + folder +
         "; its account and start type are set with that folder's kxConfig, and nothing here changes them. This "
         "installation runs in a console as the user who starts it, shown below.";
}
// The position is the start type minus 2: 2 is Automatic, 3 Manual and 4 Disabled. The combo,
// on_choose and the save message all count on this order.
const std::vector<std::string> kStartTypes = {"Automatic", "Manual", "Disabled"};

}  // namespace

bool CWinServiceAccount::OnInitDialog() {
  if (m_pSheet) m_pSheet->SetTitle(kSheetTitle);
  return true;
}

std::string CWinServiceAccount::not_registered_text() const {
  return other_folder_.empty() ? kNotRegisteredText : other_installation_page_text(other_folder_);
}

// Overwrites every edit on the page with what the service reports and forgets which parts were
// changed.
void CWinServiceAccount::Refresh() {
  CService service(app());
  start_type_changed_ = false;
  account_type_changed_ = false;
  registered_ = service.installed();
  other_folder_ = service.other_installation();
  m_strCurrentAccount = service.shown_account();
  m_nAccountType = platform::ascii_iequals(m_strCurrentAccount, kLocalSystem) ? 0 : 1;
  // A start type outside 2 to 4 is shown as 2 (Automatic), which keeps the index into kStartTypes
  // within 0 to 2.
  m_nStartType = service.start_type() >= 2 && service.start_type() <= 4 ? service.start_type() : 2;
  m_strAccount = m_nAccountType == 1 ? m_strCurrentAccount : "";
}

bool CWinServiceAccount::OnSetActive() {
  Refresh();
  return CKxPropPage::OnSetActive();
}

bool CWinServiceAccount::ValidateInput() {
  save_account_.clear();
  // The current account is kept as the name to save, so the later message still says who the
  // service runs as.
  if (start_type_changed_ && !account_type_changed_) {
    save_account_ = m_strCurrentAccount;  // the start type alone: the account field is not read
    return true;
  }
  if (m_nAccountType == 1) {
    if (m_strAccount.empty()) {
      app().box("Account field must not be blank.");
      return false;
    }
    if (m_strAccount == kLocalSystem) {
      app().box("(LocalSystem) is an invalid entry for the Account field.");
      return false;
    }
    save_account_ = m_strAccount;
  } else {
    save_account_ = kLocalSystem;
  }
  return true;
}

int CWinServiceAccount::SaveIfChanged() {
  config_app& a = app();
  // The question comes only in settings mode or in a child dialog, and only after an edit.
  // Otherwise, and when the answer is not Yes, control falls through to the reset below.
  if ((!a.m_bFirstRunMode || a.m_bInChildDialog) && m_bModified &&
      a.box("Settings have changed for the Kestrix Service, Save New Settings ?", tui::buttons::yes_no,
            tui::icon::question) == tui::id_yes) {
    // Leaving with -1 keeps m_bModified set, so the edits stay and the next attempt to leave asks
    // again.
    if (!registered_) {
      a.box(not_registered_text(), tui::buttons::ok, tui::icon::warning);
      return -1;
    }
    if (!ValidateInput()) return -1;
    CService service(a);
    // Has to be read before the change: afterwards the service manager would name the new account,
    // and the old one could not give its rights back.
    const std::string previous = service.GetAccountName();
    const bool start_type_only = start_type_changed_ && !account_type_changed_;
    if (!service.ChangeServiceAccount(save_account_, "", previous, m_nStartType, start_type_only)) return -1;
    a.save_change("Service Settings: KestrixSrv runs as " + save_account_ + " and starts " +
                  kStartTypes[m_nStartType - 2]);
    if (a.box("Would you like to Restart the Kestrix Service so that the changes may take effect?",
              tui::buttons::yes_no, tui::icon::question) == tui::id_yes)
      restart_service(a, false);
  }
  // Reached after a save, a declined question or no question at all. The flag is cleared so the
  // same edit is not asked about twice, and Refresh replaces declined edits with the real
  // settings.
  m_bModified = false;
  Refresh();
  // In a child dialog the sheet ends here even when nothing was changed.
  if (a.m_bInChildDialog && m_pSheet) m_pSheet->EndDialog(105);
  return 0;
}

int CWinServiceAccount::OnWizardNext() {
  const bool upgrade = app().m_bFirstRunMode && app().is_upgrade_run();
  // An upgrade run moves on even when the save did not succeed; any other run stays on the page.
  if (SaveIfChanged() != 0 && !upgrade) return -1;
  return CKxPropPage::OnWizardNext();
}

int CWinServiceAccount::OnWizardBack() {
  // Clearing the flag first suppresses the save question: this button reads "Cancel" in settings
  // mode, and the edits are dropped.
  m_bModified = false;
  if (SaveIfChanged() == -1) return -1;
  return CKxPropPage::OnWizardBack();
}

bool CWinServiceAccount::OnQueryCancel() {
  // A save that failed or was refused by validation vetoes the closing of the sheet.
  if (SaveIfChanged() == -1) return false;
  return CKxPropPage::OnQueryCancel();
}

int CWinServiceAccount::on_message(page_message message, int) {
  if (message != page_message::do_help) return 0;
  ShowHelp(kHelpServiceSettings);
  return 1;
}

std::vector<page_control> CWinServiceAccount::controls() const {
  // The account field and the Browse button can be used only while "This Account" is chosen.
  const bool named = m_nAccountType == 1;
  return {
      {.id = kIdSvcText, .kind = control_kind::label, .caption = registered_ ? kPageText : not_registered_text()},
      {.id = kIdSvcLocalSystem, .kind = control_kind::radio, .caption = "LocalSystem Account:", .checked = !named},
      {.id = kIdSvcThisAccount, .kind = control_kind::radio, .caption = "This Account:", .checked = named},
      {.id = kIdSvcAccount, .kind = control_kind::edit, .caption = "Account:", .enabled = named,
       .text = m_strAccount},
      {.id = kIdSvcBrowse, .kind = control_kind::button, .caption = "Browse...", .enabled = named, .same_line = true},
      {.id = kIdSvcStartType, .kind = control_kind::combo, .caption = "Startup Type:", .options = kStartTypes,
       .selected = static_cast<int>(m_nStartType) - 2},
  };
}

void CWinServiceAccount::on_control(int id) {
  if (id == kIdSvcLocalSystem || id == kIdSvcThisAccount) {
    m_nAccountType = id == kIdSvcThisAccount ? 1 : 0;
    // Set by any click on either radio button, even on the type already chosen; from then on a
    // save covers the account and not just the start type.
    account_type_changed_ = true;
    m_bModified = true;
    // An empty field is filled with the service's present account, unless that is LocalSystem,
    // which is no valid entry there.
    if (m_nAccountType == 1 && m_strAccount.empty() && !platform::ascii_iequals(m_strCurrentAccount, kLocalSystem))
      m_strAccount = m_strCurrentAccount;
  } else if (id == kIdSvcBrowse && m_nAccountType == 1) {
    CKxAccountPicker picker(app());
    picker.m_strAccount = m_strAccount;
    // A cancelled picker changes neither the field nor m_bModified.
    if (picker.DoModal() != tui::id_ok) return;
    m_strAccount = picker.m_strAccount;
    m_bModified = true;
    requested_focus_id = kIdSvcAccount;
  }
}

void CWinServiceAccount::on_text(int id, const std::string& text) {
  if (id != kIdSvcAccount) return;
  m_strAccount = text;
  m_bModified = true;
}

void CWinServiceAccount::on_choose(int id, int index) {
  // The bounds keep m_nStartType within 2 to 4; index 1, for example, becomes 3, Manual.
  if (id != kIdSvcStartType || index < 0 || index > 2) return;
  m_nStartType = static_cast<uint32_t>(index) + 2;
  start_type_changed_ = true;
  m_bModified = true;
}

}  // namespace kxconfig
