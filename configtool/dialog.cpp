/*
 * Lets handlers end a modal dialog by recording a result through EndDialog; DoModal turns a
 * missing runner, or one that returns without ending it, into Cancel.
 */
#include "configtool/dialog.h"

#include "configtool/config_app.h"
#include "configtool/tui/box.h"

namespace kxconfig {

void CKxDialog::OnOK() { EndDialog(tui::id_ok); }
void CKxDialog::OnCancel() { EndDialog(tui::id_cancel); }

void CKxDialog::EndDialog(int result) {
  ended_ = true;
  result_ = result;
}

int CKxDialog::DoModal() {
  ended_ = false;
  result_ = 0;
  OnInitDialog();
  if (app_.run_dialog) app_.run_dialog(*this);
  if (!ended_) EndDialog(tui::id_cancel);
  return result_;
}

}  // namespace kxconfig
