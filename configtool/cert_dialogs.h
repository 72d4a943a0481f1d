// The certificate dialogs of the SSL page's manual mode: CGenCertDlg makes a certificate request
// file from the subject's fields, CImportCertDlg imports an authority's answer (personal) or a
// trusted root certificate from pasted text. Both stay open after a failure, with its box.
#pragma once

#include "configtool/dialog.h"

#include <string>
#include <vector>

namespace kxconfig {

inline constexpr int kIdReqCommonName = 1053, kIdReqOrganization = 1054, kIdReqUnit = 1056, kIdReqCity = 1057,
                     kIdReqCountry = 1052, kIdReqState = 1058, kIdReqKeySize = 1051, kIdReqPath = 1059,
                     kIdReqNote = 1061, kIdImportPersonal = 1049, kIdImportRoot = 1050, kIdImportText = 1047;

class CGenCertDlg final : public CKxDialog {
 public:
  explicit CGenCertDlg(config_app& app) : CKxDialog(app, 112, "New Certificate Request") {}
  std::string m_strCommonName, m_strOrganization, m_strUnit, m_strCity, m_strState, m_strPath;
  int m_nCountry = 0;  // index into the country names
  int m_nKeySize = 0;  // the one size offered: 2048 bits

  bool OnInitDialog() override;
  void OnOK() override;
  std::vector<page_control> controls() const override;
  void on_text(int id, const std::string& text) override;
  void on_choose(int id, int index) override;
  const std::vector<std::string>& countries() const { return countries_; }

 private:
  std::vector<std::string> countries_;
};

class CImportCertDlg final : public CKxDialog {
 public:
  explicit CImportCertDlg(config_app& app) : CKxDialog(app, 111, "Import Certificate") {}
  int m_nType = 0;  // 0 personal, 1 trusted root
  std::string m_strText;

  void OnOK() override;
  std::vector<page_control> controls() const override;
  void on_control(int id) override;
  void on_text(int id, const std::string& text) override;
};

}  // namespace kxconfig
