#include "configtool/prop_sheet.h"

#include "base/logger.h"
#include "configtool/config_app.h"
#include "configtool/help_text.h"

#include <unistd.h>

#include <climits>

namespace kxconfig {

// ---- page base ----------------------------------------------------------------------------------

CKxPropPage::CKxPropPage(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet, int id)
    : m_strTitle(std::move(title)), m_strSubTitle(std::move(subtitle)), m_pSheet(sheet), template_id(id) {}

config_app& CKxPropPage::app() const { return m_pSheet->app; }

bool CKxPropPage::OnSetActive() {
  if (!m_pSheet) return true;
  CKxConfigPropertySheet& sheet = *m_pSheet;
  if (sheet.first_run()) {
    const int index = sheet.GetPageIndex(this);
    const int last = sheet.GetPageCount() - 1;
    if (index == 0) sheet.SetWizardButtons(kWizNext);
    else if (index == last) sheet.SetWizardButtons(kWizBack | kWizFinish);
    else sheet.SetWizardButtons(kWizBack | kWizNext);
  } else {
    sheet.SetWizardButtons(kWizBack | kWizNext);
  }
  return true;
}

bool CKxPropPage::OnQueryCancel() {
  if (!m_pSheet) return true;
  if (m_pSheet->first_run()) {
    if (m_pSheet->child()) return true;
    return app().box("Do you really want to cancel the Wizard? This may result with incomplete configuration!",
                     tui::buttons::yes_no, tui::icon::warning, 1) == tui::id_yes;
  }
  if (!m_bModified) return true;
  const int a = app().box("Kestrix settings have changed.\r\nSave settings before exiting ?",
                          tui::buttons::yes_no_cancel, tui::icon::question);
  if (a == tui::id_cancel) return false;
  if (a == tui::id_yes) {
    if (app().save_change("Settings of the page \"" + m_strTitle + "\" changed")) m_bModified = false;
  }
  return true;
}

int CKxPropPage::OnWizardBack() {
  if (!m_pSheet) return 0;
  CKxConfigPropertySheet& sheet = *m_pSheet;
  if (sheet.first_run()) {
    sheet.ResetMoreLess();
    sheet.SetWizardButtons(sheet.GetPageIndex(this) <= 1 ? kWizNext : kWizBack | kWizNext);
    return 0;
  }
  if (m_bModified) {
    sheet.post_press(kIdNext);
  } else if (sheet.GetPageIndex(this) == 0) {
    sheet.post_press(kIdCancel);
  } else {
    sheet.SetActivePage(0);
  }
  return -1;
}

int CKxPropPage::OnWizardNext() {
  if (!m_pSheet) return -1;
  CKxConfigPropertySheet& sheet = *m_pSheet;
  if (sheet.first_run()) {
    sheet.ResetMoreLess();
    const bool leaving_last = sheet.GetPageIndex(this) + 1 >= sheet.GetPageCount() - 1;
    sheet.SetWizardButtons(leaving_last ? kWizBack | kWizFinish : kWizBack | kWizNext);
    return 0;
  }
  if (m_bModified) {
    const int a = app().box("Kestrix settings have changed, Save New Settings ?", tui::buttons::yes_no,
                            tui::icon::question);
    if (a == tui::id_yes) {
      if (app().save_change("Settings of the page \"" + m_strTitle + "\" changed")) m_bModified = false;
    }
  }
  if (sheet.GetPageIndex(this) == 0) sheet.post_press(kIdCancel);
  else sheet.SetActivePage(0);
  return -1;
}

bool CKxPropPage::OnWizardFinish() {
  if (!m_pSheet) return true;
  if (!m_pSheet->first_run()) {
    m_pSheet->SetActivePage(0);
    return false;
  }
  app().box("Starting Kestrix... Please press OK to continue.");
  return true;
}

int CKxPropPage::on_message(page_message, int) { return 0; }

void CKxPropPage::ShowHelp(std::string_view help_path) {
  char cwd[PATH_MAX];
  const std::string folder = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  const std::string url = "file://" + folder + std::string(help_path);
  config_app& a = app();
  if (a.open_url && a.open_url(url)) return;
  // No desktop took it (an SSH session has none): the page's help in the terminal.
  std::string why;
  const std::string text = help_file_text("." + std::string(help_path), why);
  if (!text.empty()) {
    a.box(text, tui::buttons::ok, tui::icon::none);
    return;
  }
  service_logger()->error("Help: {}.", why);
  a.box("Failed acquiring help for this page: " + why + ".", tui::buttons::ok, tui::icon::error);
}

// ---- sheet --------------------------------------------------------------------------------------

CKxConfigPropertySheet::CKxConfigPropertySheet(config_app& a, std::string caption, bool child)
    : app(a), title(std::move(caption)), child_(child) {}

bool CKxConfigPropertySheet::first_run() const { return app.m_bFirstRunMode; }

void CKxConfigPropertySheet::AddPage(CKxPropPage* page) {
  pages_.push_back(page);
  initialised_.push_back(false);
}

CKxPropPage* CKxConfigPropertySheet::GetActivePage() const { return GetPage(active_); }

CKxPropPage* CKxConfigPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

int CKxConfigPropertySheet::GetPageIndex(const CKxPropPage* page) const {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i] == page) return static_cast<int>(i);
  return -1;
}

void CKxConfigPropertySheet::OnInitDialog() {
  if (first_run() && !child_ && app.is_upgrade_run()) {
    m_bMoreShown = true;
    more_less_text = kLessText;
  }
  SetActivePage(0);
  if (first_run() && !child_ && app.is_upgrade_run()) post_message(page_message::do_more);
}

void CKxConfigPropertySheet::SetActivePage(int index) {
  CKxPropPage* page = GetPage(index);
  if (!page) return;
  active_ = index;
  if (!initialised_[static_cast<size_t>(index)]) {
    initialised_[static_cast<size_t>(index)] = true;
    page->OnInitDialog();
  }
  page->OnSetActive();
}

void CKxConfigPropertySheet::ResetMoreLess() {
  if (more_less_text != kMoreText) {
    m_bMoreShown = false;
    more_less_text = kMoreText;
  }
}

void CKxConfigPropertySheet::move_by(int delta) {
  const int target = active_ + delta;
  if (GetPage(target)) SetActivePage(target);
}

void CKxConfigPropertySheet::cancel_sheet() {
  CKxPropPage* page = GetActivePage();
  if (page && !page->OnQueryCancel()) return;
  closed_ = true;
  result_ = kIdCancel;
}

void CKxConfigPropertySheet::OnCommand(int id) {
  CKxPropPage* page = GetActivePage();
  switch (id) {
    case kIdCancel:
      if (!first_run() && !child_ && page && page->m_bModified) {
        // Yes throws the page's changes away: No is preselected.
        if (app.box("Abort Changes to Kestrix Settings ?", tui::buttons::yes_no, tui::icon::question, 1) != tui::id_yes)
          return;
        page->m_bModified = false;
      }
      cancel_sheet();
      return;
    case kIdHelp:
      if (page) post_message(page_message::do_help);
      return;
    case kIdMoreLess:
      post_message(more_less_text == kMoreText ? page_message::do_more : page_message::do_less);
      m_bMoreShown = !m_bMoreShown;
      more_less_text = m_bMoreShown ? kLessText : kMoreText;
      return;
    default:
      PressButton(id);
  }
}

void CKxConfigPropertySheet::PressButton(int id) {
  CKxPropPage* page = GetActivePage();
  if (!page) return;
  switch (id) {
    case kIdBack:
      if (page->OnWizardBack() == 0) move_by(-1);
      return;
    case kIdNext:
      if (page->OnWizardNext() == 0) move_by(1);
      return;
    case kIdFinish:
      if (page->OnWizardFinish()) {
        closed_ = true;
        result_ = kIdFinish;
      }
      return;
    case kIdCancel:
    case kIdHelp:
    case kIdMoreLess:
      OnCommand(id);
      return;
    default:
      return;
  }
}

void CKxConfigPropertySheet::post_press(int id) { queue_.push_back({true, id, page_message::do_help, 0, nullptr}); }

void CKxConfigPropertySheet::post_message(page_message message, int arg) {
  queue_.push_back({false, 0, message, arg, GetActivePage()});
}

void CKxConfigPropertySheet::post_message_to(CKxPropPage* page, page_message message, int arg) {
  queue_.push_back({false, 0, message, arg, page});
}

void CKxConfigPropertySheet::post_from_thread(std::function<void(CKxConfigPropertySheet&)> call) {
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    thread_queue_.push_back(std::move(call));
  }
  if (wake_view) wake_view();
}

void CKxConfigPropertySheet::pump() {
  for (;;) {
    std::function<void(CKxConfigPropertySheet&)> call;
    {
      std::lock_guard<std::mutex> lock(thread_mutex_);
      if (thread_queue_.empty()) break;
      call = std::move(thread_queue_.front());
      thread_queue_.pop_front();
    }
    call(*this);
  }
  while (!queue_.empty() && !closed_) {
    const event e = queue_.front();
    queue_.pop_front();
    if (e.press) PressButton(e.id);
    else if (e.target) e.target->on_message(e.message, e.arg);
  }
}

std::vector<CKxConfigPropertySheet::button> CKxConfigPropertySheet::visible_buttons() const {
  // A child sheet's OK runs its page's save question and ends the sheet, as Esc does.
  if (child_) return {{kIdNext, kOkText, true}, {kIdCancel, kCancelText, true}, {kIdHelp, "Help", true}};
  if (!first_run()) {
    return {{kIdNext, kOkText, (wizard_buttons_ & kWizNext) != 0},
            {kIdBack, kCancelText, (wizard_buttons_ & kWizBack) != 0},
            {kIdHelp, "Help", true}};
  }
  if (!finish_text_.empty())
    return {{kIdFinish, finish_text_, (wizard_buttons_ & kWizFinish) != 0}, {kIdCancel, kCancelText, true},
            {kIdHelp, "Help", true}};
  std::vector<button> out{{kIdBack, "< &Back", (wizard_buttons_ & kWizBack) != 0}};
  if (wizard_buttons_ & kWizFinish) out.push_back({kIdFinish, "&Finish", true});
  else out.push_back({kIdNext, "&Next >", (wizard_buttons_ & kWizNext) != 0});
  out.push_back({kIdCancel, kCancelText, true});
  out.push_back({kIdHelp, "Help", true});
  return out;
}

}  // namespace kxconfig
