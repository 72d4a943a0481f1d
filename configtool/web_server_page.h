// CKxWebServer, the page "Communications Settings": the web server's address and port bindings
// (`server` elements of config.xml, each plain HTTP or SSL) and the SNMP trap listener
// (`snmplistener`). Bindings are added and edited in CIpBindingDlg and live in the document until
// the page is left: then, with changes, the page asks to save; Yes stores the list in row order,
// checks the ports, rewrites the shortcut files, saves config.xml and tells the running service to
// rebuild its listeners; either answer reloads config.xml, so No drops the changes.
#pragma once

#include "configtool/list_commands.h"

#include <string>
#include <vector>

namespace kxconfig {

inline constexpr int kIdWebList = 1005, kIdTrapAddress = 1069, kIdTrapPort = 1010, kIdTrapEnabled = 1011,
                     kIdTrapLabel = 1099;

class CKxWebServer : public CListViewCommonCommands {
 public:
  CKxWebServer(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet);

  CKxListCtrl m_list{this};
  std::string m_strAddress;
  std::string m_strPort;
  int m_bListenerEnabled = 0;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  // In a child sheet (opened by the first run's web server page) Cancel is the way out: the page is
  // left as by Next, so changed bindings get the save question.
  bool OnQueryCancel() override;
  int on_message(page_message message, int arg) override;

  bool LoadSettings();
  bool StoreSettings();
  int LeavePage();

  list_kind kind() const override { return list_kind::binding; }
  void binding_flow(entry_mode mode, const std::string& address, const std::string& port, bool secure,
                    xml_obj* entry) override;

  std::vector<page_control> controls() const override;
  void on_control(int id) override;
  void on_text(int id, const std::string& text) override;
  void on_overflow(int id) override;
  void on_choose(int id, int index) override;
  void on_list_click(int id, int row, bool double_click) override;

  const std::vector<std::string>& address_box() const { return box_; }
  bool delete_enabled() const { return delete_enabled_; }

 private:
  void list_changed();
  std::vector<std::string> box_;
  bool delete_enabled_ = false;
  uint64_t loaded_generation_ = 0;
};

}  // namespace kxconfig
