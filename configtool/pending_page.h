// A page of the sheet whose content this build does not have yet: it shows its banner, leads back
// to the navigation page like every page and opens its own help page.
#pragma once

#include "configtool/prop_sheet.h"

namespace kxconfig {

class CKxPendingPage final : public CKxPropPage {
 public:
  CKxPendingPage(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet, int template_id,
                 const char* help_path)
      : CKxPropPage(std::move(title), std::move(subtitle), sheet, template_id), help_path_(help_path) {}

  bool OnInitDialog() override {
    if (m_pSheet) m_pSheet->SetTitle(kSheetTitle);
    return true;
  }
  int on_message(page_message message, int) override {
    if (message != page_message::do_help) return 0;
    ShowHelp(help_path_);
    return 1;
  }

 private:
  const char* help_path_;
};

}  // namespace kxconfig
