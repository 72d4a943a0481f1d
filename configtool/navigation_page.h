// The navigation page: page 0 of the settings sheet, one two-line hover button per settings page.
// A press opens that page; coming back puts the focus on the button used last. Above them, on an
// installation the first run has not prepared, a line says how to prepare it.
#pragma once

#include "configtool/prop_sheet.h"

namespace kxconfig {

inline constexpr int kIdNotPreparedText = 1010;

class CKxNavigationPage final : public CKxPropPage {
 public:
  CKxNavigationPage(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet);

  // One button in stack (and Tab) order.
  struct entry {
    int control_id;
    const char* caption;
    int target_page;  // position in the settings sheet
    int choice;       // the number kept in m_nLastChoice
  };
  static const entry kButtons[5];

  int m_nLastChoice = 0;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  int on_message(page_message message, int arg) override;
  std::vector<page_control> controls() const override;
  void on_control(int id) override;
};

}  // namespace kxconfig
