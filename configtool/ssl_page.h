// CKxSSL, the page "Communications: SSL": which certificate the web server's HTTPS listeners use.
// Modes: 0 "Manual Selection (Advanced)" (a certificate ticked in the store's list, or "Do not use
// certificate"), 1 "Self-Signed Certificate" (the one the tool made), 2 "SSL - Disabled". Leaving
// the page with a change asks to save: the choice becomes config.xml's `sslcertificate` section,
// the service's account gets the certificate store, the shortcut files and config.xml are written
// and the restart is offered; saved or not, the page then shows config.xml as it is on disk.
// "Create new Self-Signed Certificate" makes, records and saves a certificate without asking.
#pragma once

#include "configtool/dialog.h"
#include "configtool/list_ctrl.h"
#include "configtool/prop_sheet.h"

#include <string>
#include <vector>

namespace kxconfig {

inline constexpr int kIdSslMode = 1040, kIdSslList = 1046, kIdSslText = 1004, kIdSslDetails = 1043,
                     kIdSslViewStore = 1042, kIdSslRequest = 1044, kIdSslImport = 1045, kIdSslSelfSign = 1041,
                     kIdSelfSignName = 1060, kIdSelfSignNote = 1061;

// CSelfSignCertDlg: the common name of a new self-signed certificate (the host's full name first).
class CSelfSignCertDlg final : public CKxDialog {
 public:
  explicit CSelfSignCertDlg(config_app& app) : CKxDialog(app, 113, "Create new Self-Signed Certificate") {}
  std::string m_strCommonName;
  bool OnInitDialog() override;
  void OnOK() override;
  std::vector<page_control> controls() const override;
  void on_text(int id, const std::string& text) override;
};

class CKxSSL final : public CKxPropPage {
 public:
  CKxSSL(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet);

  int m_nMode = -1;
  CKxListCtrl m_list{this};
  std::string m_strDetails;

  bool OnInitDialog() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnQueryCancel() override;
  int on_message(page_message message, int arg) override;

  int FillCertificateList();
  void OnModeChanged();
  bool ApplySelection();
  int SaveCertificateSettings();
  void OnCreateSelfSigned();

  int ticked_row() const { return ticked_; }
  std::vector<page_control> controls() const override;
  void on_control(int id) override;
  void on_choose(int id, int index) override;
  void on_list_click(int id, int row, bool double_click) override;

 private:
  int ticked_ = -1;
  std::vector<xml_ptr> copies_;
};

}  // namespace kxconfig
