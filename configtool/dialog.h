// A modal dialog of kxConfig as a model: its title, controls and OK/Cancel handling. DoModal runs
// it through the application's dialog runner (the terminal view, or a test's driver) until one of
// its handlers ends it, and answers the result (tui::id_ok or tui::id_cancel).
#pragma once

#include "configtool/controls.h"

#include <string>

namespace kxconfig {

class config_app;

class CKxDialog : public control_host {
 public:
  CKxDialog(config_app& app, int template_id, std::string caption)
      : title(std::move(caption)), template_id(template_id), app_(app) {}

  std::string title;  // the window title
  int template_id;

  virtual bool OnInitDialog() { return true; }
  virtual void OnOK();
  virtual void OnCancel();
  void EndDialog(int result);
  bool ended() const { return ended_; }
  int result() const { return result_; }

  int DoModal();

 protected:
  config_app& app() const { return app_; }

 private:
  config_app& app_;
  bool ended_ = false;
  int result_ = 0;
};

}  // namespace kxconfig
