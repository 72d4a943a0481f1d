#include "configtool/ssl_page.h"

#include "configtool/cert_dialogs.h"
#include "configtool/cert_store.h"
#include "configtool/config_app.h"
#include "configtool/monitoring_service.h"
#include "configtool/port_check.h"
#include "configtool/service_rights.h"
#include "configtool/xml_helper.h"
#include "platform/ascii.h"
#include "platform/logon.h"
#include "platform/services.h"

#include <unistd.h>

#include <climits>

namespace kxconfig {

namespace {

const std::vector<std::string> kModes = {"Manual Selection (Advanced)", "Self-Signed Certificate", "SSL - Disabled"};
constexpr const char* kDisabledText =
    "The SSL protocol is currently disabled.\r\n\r\nSSL secures the login to the web interface and the exchange "
    "of credentials, network paths and machine names. The Credentials Manager feature requires a login over an "
    "SSL-secured connection; otherwise it:\r\n- Will permit only limited viewing of Credentials.\r\n- Will not "
    "permit configuration of Credentials to take place.\r\n\r\nWith SSL disabled, Digest Authentication still "
    "keeps user credentials out of clear text.";
constexpr const char* kSelfSignedText =
    "Kestrix uses SSL for the secure exchange of data across non-secure networks. The Credentials Manager "
    "feature requires a login over an SSL-secured connection; otherwise it:\r\n- Will permit only limited viewing "
    "of Credentials.\r\n- Will not permit configuration of Credentials to take place.\r\n\r\nA Self-Signed SSL "
    "Certificate should be considered if a commercial Certificate Authority is not an option, or if Microsoft "
    "Certificate Services are not installed on your network.";
constexpr const char* kCommonNameNote =
    "Note: The Common Name field is often filled out incorrectly. The value that should be provided is the Fully "
    "Qualified Domain Name of the Kestrix server. If the Common Name field only contains the NetBIOS name of the "
    "machine, an error will be visible in the browser when attempting to connect to Kestrix using the secure "
    "interface.";
constexpr const char* kRestartQuestion =
    "Would you like to Restart the Kestrix Service so that the changes may take effect?";

std::string details(const std::string& cn, const std::string& serial, const std::string& start,
                    const std::string& expiry) {
  return "\r\nCertificate Common Name:\t" + cn + "\r\nCertificate Serial Number:\t" + serial +
         "\r\nCertificate Create Date:\t" + start + "\r\nCertificate Expiry Date:\t" + expiry;
}

std::string text_of(const xml_obj* node, const char* name) { return node ? xml_get_text(node, name, "") : ""; }

}  // namespace

// ---- the self-signed dialog ----

bool CSelfSignCertDlg::OnInitDialog() {
  CRpcUtils().GetFullHostName(m_strCommonName);
  return true;
}

void CSelfSignCertDlg::OnOK() {
  if (m_strCommonName.empty()) {
    app().box("Common Name Field is blank, please try again.", tui::buttons::ok, tui::icon::error);
    return;
  }
  // Refused here, with the characters named, so the dialog stays open for the name to be mended.
  if (const std::string refused = refused_name_characters(m_strCommonName); !refused.empty()) {
    app().box("The Common Name holds " + refused +
                  ", which the certificate store does not take: letters, digits, \".\", \"-\" and \"_\" only.",
              tui::buttons::ok, tui::icon::error);
    return;
  }
  EndDialog(tui::id_ok);
}

std::vector<page_control> CSelfSignCertDlg::controls() const {
  return {{.id = kIdSelfSignName, .kind = control_kind::edit, .caption = "Common Name:", .text = m_strCommonName},
          {.id = kIdSelfSignNote, .kind = control_kind::label, .caption = kCommonNameNote}};
}

void CSelfSignCertDlg::on_text(int id, const std::string& text) {
  if (id == kIdSelfSignName) m_strCommonName = text;
}

// ---- the page ----

CKxSSL::CKxSSL(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet)
    : CKxPropPage(std::move(title), std::move(subtitle), sheet, 106) {
  m_list.m_columnTitles = {"Issued To", "Issued By", "Expiry", "Serial Number", "Friendly Name"};
  m_list.m_nColumns = 5;
  m_list.m_dwExStyle |= kLvsExCheckBoxes;
}

bool CKxSSL::OnInitDialog() {
  if (m_pSheet) m_pSheet->SetTitle(kSheetTitle);
  m_nMode = -1;
  FillCertificateList();
  return true;
}

int CKxSSL::FillCertificateList() {
  m_bModified = false;
  xml_obj* root = app().m_pConfigXml.get();
  xml_ptr list = list_certificates();
  copies_.clear();
  m_list.DeleteAllItems();
  m_list.QueueRow({"Do not use certificate", "****", "****", "****", "****"}, nullptr);
  CXmlHelper walk(nullptr);
  walk.SetCertificateList(list.get());
  std::vector<std::string> texts;
  xml_ptr copy;
  while (walk.NextCertificate(texts, copy)) {
    if (!copy) continue;
    m_list.QueueRow(texts, copy.get());
    copies_.push_back(std::move(copy));
  }
  m_list.Populate();

  std::string self_serial, configured;
  CXmlHelper doc(root);
  if (root && doc.HasSslCertificate()) {
    doc.GetValue("sslcertificate", "selfsignserialnumber", self_serial);
    doc.GetValue("sslcertificate", "serialnumber", configured);
    std::vector<std::string> serials;
    CXmlHelper(list.get()).GetValues("cert", "serialnumber", serials);
    for (size_t i = 0; i < serials.size(); ++i)
      if (serials[i] == configured) {
        ticked_ = static_cast<int>(i) + 1;
        m_list.SetCheck(ticked_, true);
        break;
      }
    m_nMode = 0;
  } else {
    m_list.SetCheck(0, true);
    m_nMode = 2;
  }
  m_strDetails = details("Not Generated - Please Click the Self-Signed Certificate Button.",
                         "Serial Number Not Available.", "Create Date Not Available.", "Expiry Date Not Available.");
  if (!self_serial.empty()) {
    m_nMode = 1;
    const xml_obj* row = ticked_ >= 1 ? m_list.GetItemData(ticked_) : nullptr;
    if (row && text_of(row, "serialnumber") == self_serial)
      // "CN" of a listed certificate holds its friendly name; the subject's own name is "issuedto".
      m_strDetails = details(text_of(row, "issuedto"), text_of(row, "serialnumber"), text_of(row, "StartDate"),
                             text_of(row, "ExpireDate"));
    else if (!configured.empty())
      // Recorded, but not in the store as a readable certificate: said so, not "not generated".
      m_strDetails = details("Not usable - the certificate with this serial number is missing from the "
                             "certificate store (config/certs) or cannot be read. Please Click the Self-Signed "
                             "Certificate Button for a new one.",
                             configured, "Create Date Not Available.", "Expiry Date Not Available.");
  }
  OnModeChanged();
  return 1;
}

void CKxSSL::OnModeChanged() {
  // The terminal view draws the controls of the mode; nothing is placed by hand.
}

bool CKxSSL::ApplySelection() {
  if (m_nMode != 0 && m_nMode != 2) return true;
  m_bModified = false;
  xml_obj* root = app().m_pConfigXml.get();
  if (!root) return true;
  const int r = ticked_;
  if (r == 0 || m_nMode == 2) {
    ticked_ = -1;
    if (xml_obj* old = xml_find_child(root, "sslcertificate")) xml_free(old);
    xml_add_new_child(root, "sslcertificate");
  } else if (r >= 1 && m_list.GetItemData(r)) {
    if (xml_obj* old = xml_find_child(root, "sslcertificate")) xml_free(old);
    xml_add_child(root, "sslcertificate", xml_clone(m_list.GetItemData(r)));
  }
  return true;
}

int CKxSSL::SaveCertificateSettings() {
  config_app& a = app();
  const bool asking = !a.m_bFirstRunMode && (m_bModified || (m_nMode == 2 && ticked_ != -1));
  if (asking && a.box("Kestrix Certificate Settings have changed, Save New Settings ?", tui::buttons::yes_no,
                      tui::icon::question) == tui::id_yes) {
    const int mode = m_nMode;
    ApplySelection();
    if (mode != 2) {
      // The service's account reads the chosen certificate and its key.
      const std::string account = CService(a).GetAccountName();
      platform::account_identity id;
      const std::string user = platform::service_account_user(account);
      if (!user.empty() && platform::lookup_local_account(user, id) == 0 && certificate_store_present())
        grant_certificate_store_rights(id);
    }
    if (a.m_pConfigXml) write_url_files_from_config(a);
    const std::string serial =
        mode == 2 ? "" : text_of(xml_find_child(a.m_pConfigXml.get(), "sslcertificate"), "serialnumber");
    a.save_change(serial.empty() ? std::string("Communications: SSL: no certificate is used")
                                 : "Communications: SSL: the certificate with serial number " + serial + " is used");
    if (a.box(kRestartQuestion, tui::buttons::yes_no, tui::icon::question) == tui::id_yes) restart_service(a, false);
  }
  if (a.m_pConfigXml) a.reload_config_xml();
  m_bModified = false;
  FillCertificateList();
  return 0;
}

void CKxSSL::OnCreateSelfSigned() {
  config_app& a = app();
  CSelfSignCertDlg dialog(a);
  if (dialog.DoModal() != tui::id_ok) return;
  x509_ptr cert;
  std::string error;
  const std::string account = CService(a).GetAccountName();
  if (create_self_signed_certificate(dialog.m_strCommonName, kFriendlyName, account, cert, error) != 0) {
    a.box(error);
    return;
  }
  if (!record_certificate_details(a, cert.get(), dialog.m_strCommonName)) {
    a.box("Could not retrieve serial number from certificate");
    return;
  }
  if (a.m_pConfigXml) write_url_files_from_config(a);
  a.save_change("Communications: SSL: a self-signed certificate for \"" + dialog.m_strCommonName + "\" is used");
  if (a.box(kRestartQuestion, tui::buttons::yes_no, tui::icon::question) == tui::id_yes) restart_service(a, false);
  FillCertificateList();
}

int CKxSSL::OnWizardNext() {
  SaveCertificateSettings();
  return CKxPropPage::OnWizardNext();
}

int CKxSSL::OnWizardBack() {
  SaveCertificateSettings();
  return CKxPropPage::OnWizardBack();
}

bool CKxSSL::OnQueryCancel() {
  if (m_bModified) SaveCertificateSettings();
  return CKxPropPage::OnQueryCancel();
}

int CKxSSL::on_message(page_message message, int arg) {
  if (message == page_message::do_help) {
    ShowHelp(kHelpSsl);
    return 1;
  }
  if (message == page_message::list_state_changed) {
    ticked_ = arg;
    m_bModified = true;
    return 1;
  }
  return 0;
}

std::vector<page_control> CKxSSL::controls() const {
  std::vector<page_control> out;
  out.push_back({.id = kIdSslMode, .kind = control_kind::combo, .caption = "SSL Certificate Mode:", .options = kModes,
                 .selected = m_nMode});
  if (m_nMode == 0) {
    out.push_back(m_list.control(kIdSslList, 8));
    out.push_back({.id = kIdSslViewStore, .kind = control_kind::button, .caption = "View Certificate Store"});
    out.push_back({.id = kIdSslRequest, .kind = control_kind::button, .caption = "Generate new Certificate Request",
                   .same_line = true});
    out.push_back({.id = kIdSslImport, .kind = control_kind::button, .caption = "Import Certificate"});
  } else if (m_nMode == 1) {
    out.push_back({.id = kIdSslDetails, .kind = control_kind::label, .caption = m_strDetails});
    out.push_back({.id = kIdSslSelfSign, .kind = control_kind::button, .caption = "Create new Self-Signed Certificate"});
    out.push_back({.id = kIdSslText, .kind = control_kind::label, .caption = kSelfSignedText});
  } else if (m_nMode == 2) {
    out.push_back({.id = kIdSslText, .kind = control_kind::label, .caption = kDisabledText});
  }
  return out;
}

void CKxSSL::on_control(int id) {
  if (id == kIdSslSelfSign && m_nMode == 1) {
    OnCreateSelfSigned();
  } else if (id == kIdSslRequest && m_nMode == 0) {
    CGenCertDlg(app()).DoModal();
  } else if (id == kIdSslImport && m_nMode == 0) {
    CImportCertDlg dialog(app());
    dialog.DoModal();
    // The list shows the store as it now is; the mode stays the one the user works in.
    OnInitDialog();
    m_nMode = 0;
  } else if (id == kIdSslViewStore && m_nMode == 0) {
    char cwd[PATH_MAX];
    const std::string folder = std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + "/config/certs/";
    if (!app().open_url || !app().open_url("file://" + folder))
      app().box("Failed to execute LocalMachineCertificates.msc.\nYou may show Local Machine Store by opening the "
                "folder .\\config\\certs\\.",
                tui::buttons::ok, tui::icon::error);
  }
}

void CKxSSL::on_choose(int id, int index) {
  if (id != kIdSslMode || index < 0 || index > 2) return;
  m_nMode = index;
  OnModeChanged();
  if (m_bModified) SaveCertificateSettings();
}

void CKxSSL::on_list_click(int id, int row, bool double_click) {
  if (id == kIdSslList && m_nMode == 0) m_list.OnClick(double_click, row);
}

}  // namespace kxconfig
