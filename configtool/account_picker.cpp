#include "configtool/account_picker.h"

#include "configtool/tui/box.h"
#include "platform/logon.h"

#include <pwd.h>

#include <algorithm>
#include <mutex>

namespace kxconfig {

std::vector<std::string> local_account_names() {
  // getpwent walks one process-wide cursor.
  static std::mutex cursor;
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> hold(cursor);
    ::setpwent();
    while (const passwd* pw = ::getpwent())
      if (pw->pw_name && *pw->pw_name) names.emplace_back(pw->pw_name);
    ::endpwent();
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::string computer = platform::computer_name();
  for (std::string& n : names) n = computer + "\\" + n;
  return names;
}

bool CKxAccountPicker::OnInitDialog() {
  accounts_ = local_account_names();
  selected_ = -1;
  for (size_t i = 0; i < accounts_.size(); ++i)
    if (accounts_[i] == m_strAccount) selected_ = static_cast<int>(i);
  return true;
}

void CKxAccountPicker::OnOK() {
  if (selected_ < 0) return;
  m_strAccount = accounts_[static_cast<size_t>(selected_)];
  EndDialog(tui::id_ok);
}

std::vector<page_control> CKxAccountPicker::controls() const {
  page_control list{.id = kIdPickerList, .kind = control_kind::list, .caption = "Accounts of this computer:"};
  list.columns = {"Name"};
  for (const std::string& a : accounts_) list.rows.push_back({a});
  list.selected = selected_;
  list.height = 10;
  return {list};
}

void CKxAccountPicker::on_list_click(int id, int row, bool double_click) {
  if (id != kIdPickerList || row < 0 || row >= static_cast<int>(accounts_.size())) return;
  selected_ = row;
  if (double_click) OnOK();
}

}  // namespace kxconfig
