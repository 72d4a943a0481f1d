#include "configtool/navigation_page.h"

#include "configtool/config_app.h"
#include "configtool/first_run_finish.h"

namespace kxconfig {

const CKxNavigationPage::entry CKxNavigationPage::kButtons[5] = {
    {1001, "&Add Administrator Account\r\nAdd an Administrator Account to Kestrix for use with web sessions", 1, 1},
    {1002,
     "Communications: &Web Server Ports\r\nControl IP Address and Port combinations Kestrix uses for web sessions", 3,
     3},
    {1006,
     "Communications: &Lockout\r\nAllow or Disallow access to Kestrix based on the web browser's IP address", 5, 6},
    {1003, "Communications: &SSL\r\nChange the certificate Kestrix uses for secure communications", 4, 4},
    {1004, "S&ervice Settings\r\nControl what user account context the Kestrix service runs under", 2, 2},
};

CKxNavigationPage::CKxNavigationPage(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet)
    : CKxPropPage(std::move(title), std::move(subtitle), sheet, 103) {}

bool CKxNavigationPage::OnInitDialog() {
  if (m_pSheet) m_pSheet->SetTitle(kSheetTitle);
  return false;
}

bool CKxNavigationPage::OnSetActive() {
  // The focus returns to the stack position of the last choice (the first button when none).
  requested_focus = 0;
  for (int i = 0; i < 5; ++i)
    if (kButtons[i].choice == m_nLastChoice) requested_focus = i;
  return CKxPropPage::OnSetActive();
}

int CKxNavigationPage::on_message(page_message message, int) {
  if (message != page_message::do_help) return 0;
  ShowHelp(kHelpAbout);
  return 1;
}

std::vector<page_control> CKxNavigationPage::controls() const {
  std::vector<page_control> out;
  if (m_pSheet && app().installation_unprepared)
    out.push_back({.id = kIdNotPreparedText, .kind = control_kind::label, .caption = app().not_prepared_note});
  for (const entry& e : kButtons)
    out.push_back({.id = e.control_id, .kind = control_kind::hover_button, .caption = e.caption});
  return out;
}

void CKxNavigationPage::on_control(int id) {
  for (const entry& e : kButtons) {
    if (e.control_id != id) continue;
    m_nLastChoice = e.choice;
    if (m_pSheet) m_pSheet->SetActivePage(e.target_page);
  }
}

}  // namespace kxconfig
