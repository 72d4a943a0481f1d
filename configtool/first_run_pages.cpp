/*
 * Shows the service account and the web server bindings in the wizard and lets the user change
 * both without leaving it. Each page keeps display copies of the current state; a Change button
 * runs a settings page in a modal child sheet, after which the page reads the state again. Next is
 * the checkpoint: it can hold the user on the page over a differing old account or an unconfirmed
 * port. Opening the bindings also raises g_bBindingsEdited, which makes the finish page put off
 * writing the shortcut files until config.xml is saved.
 */
#include "configtool/first_run_pages.h"

#include "configtool/config_app.h"
#include "configtool/monitoring_service.h"
#include "configtool/port_check.h"
#include "configtool/service_account_page.h"
#include "configtool/web_server_page.h"
#include "platform/ascii.h"
#include "platform/services.h"

namespace kxconfig {

bool g_bBindingsEdited = false;

namespace {

constexpr const char* kServiceText =
    "The Kestrix Service will run as LocalSystem. Use Change... to run it under another local account.";
constexpr const char* kUpgradeText =
    "The Kestrix Service will run as LocalSystem. Use Change... to run it under another local account. "
    "Keep the account Kestrix 7 used, so monitors that rely on its permissions go on working.";
// What the service will listen on, from the bindings as they are now (so a change shows at once).
std::string web_text(const std::vector<std::string>& bindings) {
  std::string out = bindings.empty() ? std::string("The Kestrix Service has no web server port yet.")
                                     : "The Kestrix Service listens on ";
  for (size_t i = 0; i < bindings.size(); ++i) out += (i ? "; " : "") + bindings[i];
  if (!bindings.empty()) out += ".";
  return out + " Use Change... to edit the bindings and the SNMP trap listener.";
}

// A one-page child sheet run modally, with the tool's child flag set meanwhile.
void run_child_sheet(config_app& app, CKxPropPage& (*make)(CKxConfigPropertySheet&, std::unique_ptr<CKxPropPage>&)) {
  // make creates the page, hands its ownership to the local pointer and returns it for the sheet,
  // so the page lives until the modal run is over. It is a plain function pointer: the lambdas
  // passed in cannot capture anything.
  CKxConfigPropertySheet sheet(app, kServiceName, true);
  std::unique_ptr<CKxPropPage> page;
  sheet.AddPage(&make(sheet, page));
  app.m_bInChildDialog = true;
  if (app.run_sheet) app.run_sheet(sheet);
  app.m_bInChildDialog = false;
}

}  // namespace

std::string get_previous_service_account(config_app& app) {
  auto manager = app.open_manager ? app.open_manager() : nullptr;
  platform::service_config cfg;
  if (!manager || manager->query_config(kOldServiceName, cfg) != 0) return "";
  return cfg.account;
}

// ---- service account ----------------------------------------------------------------------------

bool CFirstRunWinServiceAccount::upgrade() const { return app().m_bFirstRunMode && app().is_upgrade_run(); }

bool CFirstRunWinServiceAccount::OnInitDialog() {
  if (m_pSheet) m_pSheet->SetTitle(kSheetTitle);
  advanced_ = true;
  m_strAccount = CService(app()).shown_account();
  m_strText = kServiceText;
  if (upgrade()) {
    m_strText = kUpgradeText;
    // Looked up only in an upgrade; an empty answer hides the row and also spares the user the
    // question on Next.
    m_strPrevious = get_previous_service_account(app());
    previous_shown_ = !m_strPrevious.empty();
  }
  return true;
}

int CFirstRunWinServiceAccount::OnWizardNext() {
  // The account is read afresh, since the child sheet may have changed it after the page opened.
  // An answer other than Yes returns -1, which keeps the wizard on this page.
  if (upgrade() && !m_strPrevious.empty() && CService(app()).GetAccountName() != m_strPrevious &&
      app().box(kOldAccountQuestion, tui::buttons::yes_no) != tui::id_yes)
    return -1;
  return CKxPropPage::OnWizardNext();
}

int CFirstRunWinServiceAccount::on_message(page_message message, int) {
  switch (message) {
    case page_message::do_more:
      // Asks the service manager again, so the row returns only when an upgrade still finds an old
      // account.
      previous_shown_ = upgrade() && !get_previous_service_account(app()).empty();
      advanced_ = true;
      return 1;
    case page_message::do_less:
      previous_shown_ = false;
      advanced_ = false;
      return 1;
    case page_message::do_help:
      ShowHelp(kHelpServiceSettings);
      return 1;
    default:
      return 0;
  }
}

std::vector<page_control> CFirstRunWinServiceAccount::controls() const {
  return {
      {.id = kIdFrsText, .kind = control_kind::label, .caption = m_strText},
      {.id = kIdFrsAdvanced, .kind = control_kind::label, .caption = "Advanced", .visible = advanced_},
      {.id = kIdFrsPrevious, .kind = control_kind::label, .caption = "Previous Service Account: " + m_strPrevious,
       .visible = previous_shown_},
      {.id = kIdFrsAccount, .kind = control_kind::label, .caption = "Service Account: " + m_strAccount,
       .visible = advanced_},
      {.id = kIdFrsChange, .kind = control_kind::button, .caption = "&Change...", .visible = advanced_},
  };
}

void CFirstRunWinServiceAccount::on_control(int id) {
  if (id != kIdFrsChange) return;
  run_child_sheet(app(), [](CKxConfigPropertySheet& s, std::unique_ptr<CKxPropPage>& p) -> CKxPropPage& {
    p = std::make_unique<CWinServiceAccount>(kServiceName, "Microsoft Windows Service Settings.", &s);
    return *p;
  });
  // Read again however the child sheet was closed, so the label follows a change made there.
  m_strAccount = CService(app()).shown_account();
}

// ---- web server ---------------------------------------------------------------------------------

bool CFirstRunWebServer::OnInitDialog() {
  if (m_pSheet) m_pSheet->SetTitle(kSheetTitle);
  advanced_ = true;
  FillBindings();
  return true;
}

void CFirstRunWebServer::FillBindings() {
  m_bindings.clear();
  const xml_obj* root = app().m_pConfigXml.get();
  for (const xml_item* it = root ? root->first : nullptr; it; it = it->next) {
    if (!it->is_element() || std::string_view(it->name) != "server") continue;
    const char* secure = xml_value_text(it->child, "secure");
    const char* bind = xml_value_text(it->child, "bind");
    const char* port = xml_value_text(it->child, "port");
    // The case of "true" does not matter; a missing value or any other text counts as HTTP.
    std::string text = secure && platform::ascii_iequals(secure, "true") ? "HTTPS: " : "HTTP: ";
    const std::string b = bind ? bind : "";
    text += b == "0.0.0.0" ? "All IP Addresses" : b;
    text += ", Port ";
    text += port ? port : "";
    m_bindings.push_back(std::move(text));
  }
  // The old index may not fit the new list, so the selection returns to the first entry, or to -1
  // when there is none.
  m_nSelected = m_bindings.empty() ? -1 : 0;
}

int CFirstRunWebServer::OnWizardNext() {
  // Checked on leaving the page, when the bindings have their final values; a refusal keeps the
  // user here, where Change... can correct them.
  if (!confirm_configured_listen_ports(app())) return -1;
  return CKxPropPage::OnWizardNext();
}

int CFirstRunWebServer::on_message(page_message message, int) {
  switch (message) {
    case page_message::do_more:
    case page_message::do_less:
      advanced_ = message == page_message::do_more;
      return 1;
    case page_message::do_help:
      ShowHelp(kHelpWebServerPorts);
      return 1;
    default:
      return 0;
  }
}

std::vector<page_control> CFirstRunWebServer::controls() const {
  return {
      {.id = kIdFrwText, .kind = control_kind::label, .caption = web_text(m_bindings)},
      {.id = kIdFrwAdvanced, .kind = control_kind::label, .caption = "Advanced", .visible = advanced_},
      {.id = kIdFrwBindings, .kind = control_kind::combo, .caption = "Web Server Ports:", .visible = advanced_,
       .options = m_bindings, .selected = m_nSelected},
      {.id = kIdFrwChange, .kind = control_kind::button, .caption = "C&hange...", .visible = advanced_},
  };
}

void CFirstRunWebServer::on_choose(int id, int index) {
  // An index outside the list is ignored, so the selection passed to the combo box stays valid.
  if (id == kIdFrwBindings && index >= 0 && index < static_cast<int>(m_bindings.size())) m_nSelected = index;
}

void CFirstRunWebServer::on_control(int id) {
  if (id != kIdFrwChange) return;
  // Raised before the sheet opens and not lowered on Cancel: it means the bindings may have
  // changed, and the cost of a false alarm is one more write of the shortcut files.
  g_bBindingsEdited = true;
  run_child_sheet(app(), [](CKxConfigPropertySheet& s, std::unique_ptr<CKxPropPage>& p) -> CKxPropPage& {
    p = std::make_unique<CKxWebServer>(kServiceName, "Communication Settings.", &s);
    return *p;
  });
  // The combo box and the introductory sentence are both built from this list, so one refill
  // updates them together.
  FillBindings();
}

}  // namespace kxconfig
