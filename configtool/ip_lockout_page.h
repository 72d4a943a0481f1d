// CKxWebServerIpAccessFlt, the page "Communications: Lockout": the web server's access filter of
// config.xml, a default rule for every computer (root value `iprangedeny`: "true" denies all but
// the listed ranges, "false" grants all but them) and the `iprange` elements (`start`, `stop`).
// Ranges are added and edited in CIpFilter, which stores the lower address as the start. Leaving
// with changes asks to save; Yes saves config.xml and tells the running service to reload its
// filter; either answer reloads config.xml.
#pragma once

#include "configtool/dialog.h"
#include "configtool/list_commands.h"

#include <string>
#include <vector>

namespace kxconfig {

inline constexpr int kIdLockList = 1029, kIdGranted = 1031, kIdDenied = 1032;
inline constexpr int kIdRangeStart = 1067, kIdRangeEnd = 1068;

// The address range dialog.
class CIpFilter final : public CKxDialog {
 public:
  explicit CIpFilter(config_app& app) : CKxDialog(app, 114, "Add IP Address") {}

  unsigned char m_start[4] = {};
  unsigned char m_end[4] = {};
  bool m_edit = false;

  bool OnInitDialog() override;
  void OnOK() override;
  std::vector<page_control> controls() const override;
  void on_text(int id, const std::string& text) override;

  // The fields' texts as typed.
  std::string start_text, end_text;
};

// The bytes of a dotted text: the parts before the first three dots and the text after the third;
// a part not given is 0.
void parse_dotted_quad(const std::string& text, unsigned char out[4]);
std::string dotted_quad(const unsigned char bytes[4]);

class CKxWebServerIpAccessFlt : public CListViewCommonCommands {
 public:
  CKxWebServerIpAccessFlt(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet);

  CKxListCtrl m_list{this};
  int m_nDefaultAccess = 0;  // 0 Granted Access, 1 Denied Access

  bool OnInitDialog() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  int on_message(page_message message, int arg) override;

  bool LoadSettings();
  bool StoreSettings();
  int LeavePage();

  list_kind kind() const override { return list_kind::range; }
  void range_flow(entry_mode mode, const std::string& first, const std::string& last, bool secure,
                  xml_obj* entry) override;

  std::vector<page_control> controls() const override;
  void on_control(int id) override;
  void on_list_click(int id, int row, bool double_click) override;

  bool delete_enabled() const { return delete_enabled_; }

  // The addresses the web interface is reached on (the loopback and what the web server binds;
  // "0.0.0.0" stands for every address of the machine) that the list refuses with the default
  // access `denied`, each with why it counts: "127.0.0.1 (the loopback)".
  std::vector<std::string> locked_out(bool denied) const;

 private:
  void set_can_connect();
  void store_default_access();
  // Asks before the default access changes the meaning of the listed ranges; true to go on.
  bool confirm_default_access(bool denied);
  bool delete_enabled_ = false;
  std::vector<std::string> accepted_lockout_;  // what the user agreed to lock out
  uint64_t loaded_generation_ = 0;
};

}  // namespace kxconfig
