#include "configtool/cert_dialogs.h"

#include "base/logger.h"
#include "configtool/cert_request.h"
#include "configtool/config_app.h"
#include "configtool/monitoring_service.h"
#include "configtool/port_check.h"
#include "configtool/tool_texts.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

namespace kxconfig {

namespace {

constexpr const char* kNote =
    "Note: The Common Name field is often filled out incorrectly. The value that should be provided is the Fully "
    "Qualified Domain Name of the Kestrix server. If the Common Name field only contains the NetBIOS name of the "
    "machine, an error will be visible in the browser when attempting to connect to Kestrix using the secure "
    "interface.";
constexpr const char* kImportNote =
    "Note: Be sure to cut and paste the complete unaltered certificate, exactly as you received it from your "
    "Certificate Authority, including the header (BEGIN) and footer (END) lines. A personal certificate takes "
    "its private key pasted after it (PEM, PKCS#8 or traditional, without a password) unless it answers a "
    "request made here; the name of a file that holds them does as well.";
const std::vector<std::string> kKeySizes = {"2048-Bit (provider-specific)"};

}  // namespace

bool CGenCertDlg::OnInitDialog() {
  countries_.clear();
  for (const auto& [name, code] : app().m_mapCountries) countries_.push_back(name);
  m_nCountry = 0;
  m_nKeySize = 0;
  CRpcUtils().GetFullHostName(m_strCommonName);
  char cwd[PATH_MAX];
  m_strPath = std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + "/CertReq.txt";
  focus_control(kIdReqOrganization, false);
  return true;
}

void CGenCertDlg::OnOK() {
  const std::pair<const std::string*, const char*> checks[] = {
      {&m_strPath,
       "Error: Certificate Request File Path and Name are blank.\r\nPlease click on the 'Browse' button to generate a "
       "Filename and Path."},
      {&m_strCommonName, "Error: Common Name field must NOT be blank.\r\nPlease try again."},
      {&m_strOrganization, "Error: Organization field must NOT be blank.\r\nPlease try again."},
      {&m_strUnit, "Error: Organizational Unit field must NOT be blank.\r\nPlease try again."},
      {&m_strCity, "Error: City field must NOT be blank.\r\nPlease try again."},
      {&m_strState, "Error: State/Province field must NOT be blank.\r\nPlease try again."},
  };
  for (const auto& [field, message] : checks)
    if (field->empty()) {
      app().box(message, tui::buttons::ok, tui::icon::error);
      return;
    }
  request_subject s{m_strCommonName, m_strOrganization, m_strUnit, m_strCity, m_strState, ""};
  if (m_nCountry >= 0 && m_nCountry < static_cast<int>(countries_.size()))
    s.country = country_code(countries_[static_cast<size_t>(m_nCountry)]);
  std::string error;
  const uint32_t rc = create_certificate_request(s, m_strPath, CService(app()).GetAccountName(), error);
  if (rc != 0) {
    service_logger()->error("{}", error);
    app().box(error, tui::buttons::ok, tui::icon::error);
    return;
  }
  const std::string done = "Successfully created Certificate Request File\r\n" + m_strPath;
  service_logger()->debug("{}", done);
  app().box(done, tui::buttons::ok, tui::icon::information);
  EndDialog(tui::id_ok);
}

std::vector<page_control> CGenCertDlg::controls() const {
  return {
      {.id = kIdReqCommonName, .kind = control_kind::edit, .caption = "Common Name:", .text = m_strCommonName},
      {.id = kIdReqOrganization, .kind = control_kind::edit, .caption = "Organization:", .text = m_strOrganization},
      {.id = kIdReqUnit, .kind = control_kind::edit, .caption = "Organizational Unit:", .text = m_strUnit},
      {.id = kIdReqCity, .kind = control_kind::edit, .caption = "City:", .text = m_strCity},
      {.id = kIdReqCountry, .kind = control_kind::combo, .caption = "Country:", .options = countries_,
       .selected = m_nCountry},
      {.id = kIdReqState, .kind = control_kind::edit, .caption = "State/Province:", .text = m_strState},
      {.id = kIdReqKeySize, .kind = control_kind::combo, .caption = "Key Size:", .options = kKeySizes,
       .selected = m_nKeySize},
      {.id = kIdReqPath, .kind = control_kind::edit, .caption = "Save As:", .text = m_strPath},
      {.id = kIdReqNote, .kind = control_kind::label, .caption = kNote},
  };
}

void CGenCertDlg::on_text(int id, const std::string& text) {
  switch (id) {
    case kIdReqCommonName: m_strCommonName = text; break;
    case kIdReqOrganization: m_strOrganization = text; break;
    case kIdReqUnit: m_strUnit = text; break;
    case kIdReqCity: m_strCity = text; break;
    case kIdReqState: m_strState = text; break;
    case kIdReqPath: m_strPath = text; break;
    default: break;
  }
}

void CGenCertDlg::on_choose(int id, int index) {
  if (id == kIdReqCountry && index >= 0 && index < static_cast<int>(countries_.size())) m_nCountry = index;
}

void CImportCertDlg::OnOK() {
  if (m_strText.empty()) {
    app().box("Certificate data is blank, please try again.", tui::buttons::ok, tui::icon::error);
    return;
  }
  std::string why;
  const uint32_t rc = import_certificate(m_strText, m_nType, CService(app()).GetAccountName(), &why);
  if (rc != 0) {
    char line[64];
    std::snprintf(line, sizeof line, "CERT: Import certificate failed with 0x%08X", rc);
    service_logger()->error("{}: {}", line, why);
    app().box("Failed to import certificate. " + why, tui::buttons::ok, tui::icon::error);
    return;
  }
  app().box("Import Successful", tui::buttons::ok, tui::icon::information);
  EndDialog(tui::id_ok);
}

std::vector<page_control> CImportCertDlg::controls() const {
  return {
      {.id = 0, .kind = control_kind::label, .caption = "Certificate Type:"},
      {.id = kIdImportPersonal, .kind = control_kind::radio, .caption = "Personal Certificate", .checked = m_nType == 0},
      {.id = kIdImportRoot, .kind = control_kind::radio, .caption = "CA Trusted Root Certificate",
       .checked = m_nType == 1},
      {.id = kIdImportText, .kind = control_kind::edit, .caption = "Certificate:", .text = m_strText,
       .multiline = true, .height = 8},
      {.id = 0, .kind = control_kind::label, .caption = kImportNote},
  };
}

void CImportCertDlg::on_control(int id) {
  if (id == kIdImportPersonal || id == kIdImportRoot) m_nType = id == kIdImportRoot ? 1 : 0;
}

void CImportCertDlg::on_text(int id, const std::string& text) {
  if (id == kIdImportText) m_strText = text;
}

}  // namespace kxconfig
