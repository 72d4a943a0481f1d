// CIpBindingDlg: adds or edits one web server binding (address, TCP port, SSL). OK refuses a
// missing address, a port outside 1-65535 and a combination the document already holds, and warns
// (without refusing) when another program listens there. An address the machine no longer has is
// shown at the top of the box with a note; "Enable SSL" needs a configured certificate.
#pragma once

#include "base/xml.h"
#include "configtool/dialog.h"

#include <string>
#include <vector>

namespace kxconfig {

inline constexpr int kIdBindAddress = 1012, kIdBindPort = 1013, kIdBindSsl = 1014, kIdBindGone = 1070;

class CIpBindingDlg final : public CKxDialog {
 public:
  explicit CIpBindingDlg(config_app& app) : CKxDialog(app, 134, "Kestrix IP Binding Data") {}

  std::string m_address;
  std::string m_port;
  int m_ssl = 0;
  int m_mode = 0;  // 0 add, else edit
  xml_obj* m_entry = nullptr;

  bool OnInitDialog() override;
  void OnOK() override;

  std::vector<page_control> controls() const override;
  void on_control(int id) override;
  void on_text(int id, const std::string& text) override;
  void on_overflow(int id) override;
  void on_choose(int id, int index) override;

  // For tests and the view: the address box and its state.
  const std::vector<std::string>& address_box() const { return box_; }
  int address_selected() const { return selected_; }
  bool gone_label_shown() const { return gone_shown_; }
  bool ssl_enabled() const { return ssl_enabled_; }

 private:
  std::string initial_address_, initial_port_;
  int initial_ssl_ = 0;
  std::vector<std::string> box_;
  int selected_ = -1;
  bool gone_shown_ = false;
  bool ssl_enabled_ = false;
};

// A port text of 1 to 65535 in decimal digits only.
bool valid_port_text(const std::string& text);
// Sorts the entries of an address box as a sorted combo box keeps them.
void sort_address_box(std::vector<std::string>& box);

}  // namespace kxconfig
