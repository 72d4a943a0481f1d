// CKxAccountPicker: the object picker of the account fields, a list of the accounts of this
// computer's user database written "COMPUTER\name" (name order). OK with a row takes it; OK
// without one keeps the dialog open.
#pragma once

#include "configtool/dialog.h"

#include <string>
#include <vector>

namespace kxconfig {

inline constexpr int kIdPickerList = 1200;

class CKxAccountPicker final : public CKxDialog {
 public:
  explicit CKxAccountPicker(config_app& app) : CKxDialog(app, 150, "Select User") {}

  std::string m_strAccount;  // the chosen "COMPUTER\name"

  bool OnInitDialog() override;
  void OnOK() override;
  std::vector<page_control> controls() const override;
  void on_list_click(int id, int row, bool double_click) override;

  const std::vector<std::string>& accounts() const { return accounts_; }
  int selected() const { return selected_; }

 private:
  std::vector<std::string> accounts_;
  int selected_ = -1;
};

// The accounts of the user database as "COMPUTER\name", in name order.
std::vector<std::string> local_account_names();

}  // namespace kxconfig
