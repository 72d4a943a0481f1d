#include "configtool/web_server_page.h"

#include "base/service_events.h"
#include "configtool/config_app.h"
#include "configtool/ip_binding_dialog.h"
#include "configtool/port_check.h"
#include "configtool/service_signal.h"
#include "configtool/xml_helper.h"
#include "platform/ascii.h"

#include <algorithm>
#include <cstdlib>

namespace kxconfig {

namespace {

std::string value_or(const xml_obj* e, const char* name, const char* fallback) {
  const char* t = xml_value_text(e, name);
  return t && *t ? t : fallback;
}

// Replaces the value when its text differs, or adds it when the element lacks it.
void put_listener_value(xml_obj* e, const char* name, const std::string& text) {
  const char* have = xml_value_text(e, name);
  if (!have) xml_add_value(e, name, text.c_str());
  else if (text != have) cfgxml_replace_value(e, name, text);
}

}  // namespace

CKxWebServer::CKxWebServer(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet)
    : CListViewCommonCommands(std::move(title), std::move(subtitle), sheet, 104) {
  m_pList = &m_list;
  m_list.on_item_changed = [this] { list_changed(); };
}

void CKxWebServer::list_changed() { delete_enabled_ = m_list.m_nSelected != -1; }

bool CKxWebServer::OnInitDialog() {
  if (m_pSheet) m_pSheet->SetTitle(kSheetTitle);
  m_list.m_columnTitles = {"IP Address", "Port", "SSL Enabled"};
  m_list.m_nColumns = 3;
  m_bListenerEnabled = 0;
  return LoadSettings();
}

bool CKxWebServer::OnSetActive() {
  // Rows point into the document they were read from; after another page reloaded config.xml
  // they are read again.
  if (m_pSheet && loaded_generation_ != app().config_generation) LoadSettings();
  return CListViewCommonCommands::OnSetActive();
}

bool CKxWebServer::LoadSettings() {
  m_list.DeleteAllItems();
  m_list.m_nSelected = -1;
  box_.clear();
  delete_enabled_ = false;
  loaded_generation_ = m_pSheet ? app().config_generation : 0;
  xml_obj* root = m_pSheet ? app().m_pConfigXml.get() : nullptr;
  if (!root) return false;
  for (xml_item* it = root->first; it; it = it->next) {
    if (!it->is_element() || !platform::ascii_iequals(it->name, "server")) continue;
    const char* bind = xml_value_text(it->child, "bind");
    const char* port = xml_value_text(it->child, "port");
    if (!bind || !*bind || !port || !*port) continue;
    const std::string secure = value_or(it->child, "secure", "false");
    m_list.QueueRow({bind, port, platform::ascii_iequals(secure, "true") ? kYesText : kNoText}, it->child);
  }
  m_list.Populate();

  m_strAddress = "0.0.0.0";
  m_strPort = "162";
  m_bListenerEnabled = 0;
  if (const xml_obj* l = xml_find_child(root, "snmplistener")) {
    m_strAddress = value_or(l, "addr", "0.0.0.0");
    m_strPort = value_or(l, "port", "162");
    m_bListenerEnabled = platform::ascii_iequals(value_or(l, "active", "false"), "true") ? 1 : 0;
  }
  box_ = local_address_choices();
  sort_address_box(box_);
  if (std::find(box_.begin(), box_.end(), m_strAddress) == box_.end()) box_.insert(box_.begin(), m_strAddress);
  return true;
}

bool CKxWebServer::StoreSettings() {
  xml_obj* root = m_pSheet ? app().m_pConfigXml.get() : nullptr;
  if (!root) return false;
  CXmlHelper helper(root);
  if (m_bListenerEnabled) {
    if (!valid_port_text(m_strPort)) return false;
    if (xml_obj* l = xml_find_child(root, "snmplistener")) {
      // A listener the service would skip for a missing value gets it, so what is saved as on is on.
      put_listener_value(l, "port", m_strPort);
      put_listener_value(l, "addr", m_strAddress);
      if (xml_find_value(l, "active")) cfgxml_replace_value(l, "active", "true");
      else xml_add_value(l, "active", "true");
    } else {
      xml_obj* l2 = xml_add_new_child(root, "snmplistener");
      xml_add_value(l2, "port", m_strPort.c_str());
      xml_add_value(l2, "addr", m_strAddress.c_str());
      xml_add_value(l2, "active", "true");
    }
  } else {
    helper.RemoveElements("snmplistener");
  }
  helper.RemoveElements("server");
  for (int r = 0; r < m_list.GetItemCount(); ++r) {
    xml_obj* e = xml_add_new_child(root, "server");
    xml_add_value(e, "bind", m_list.GetItemText(r, 0).substr(0, 259).c_str());
    xml_add_value(e, "port", m_list.GetItemText(r, 1).substr(0, 259).c_str());
    xml_add_value(e, "secure", m_list.GetItemText(r, 2) == kYesText ? "true" : "false");
    m_list.SetItemData(r, e);
  }
  return true;
}

int CKxWebServer::LeavePage() {
  if (!m_pSheet) return 0;
  config_app& a = app();
  const bool asking = m_bModified && (!m_pSheet->first_run() || m_pSheet->child());
  if (asking && a.box("Communications Settings have changed. Save New Settings ?", tui::buttons::yes_no,
                      tui::icon::question) == tui::id_yes) {
    if (!StoreSettings()) {
      a.box("Validation for new Communications Settings have failed.", tui::buttons::ok, tui::icon::error);
      return -1;
    }
    // A binding another program holds is kept only when the user says so; No stays on the page.
    if (!confirm_configured_listen_ports(a)) return -1;
    if (a.m_pConfigXml) write_url_files_from_config(a);
    if (a.save_change("Communications Settings: the web server listens on " + bindings_text(a.m_pConfigXml.get()))) {
      signal_service_event(a, policy_update_event_name);
      // The running service takes the new bindings at once; they are its own from now on.
      if (a.m_pRunningConfigXml) a.m_pRunningConfigXml.reset(xml_clone(a.m_pConfigXml.get()));
    }
  }
  a.reload_config_xml();
  m_bModified = false;
  LoadSettings();
  if (m_pSheet->child()) m_pSheet->EndDialog(105);
  return 0;
}

int CKxWebServer::OnWizardNext() {
  if (LeavePage() == -1) return -1;
  return CListViewCommonCommands::OnWizardNext();
}

int CKxWebServer::OnWizardBack() {
  if (LeavePage() == -1) return -1;
  return CListViewCommonCommands::OnWizardBack();
}

bool CKxWebServer::OnQueryCancel() {
  if (m_pSheet && m_pSheet->child()) return LeavePage() != -1;
  return CListViewCommonCommands::OnQueryCancel();
}

int CKxWebServer::on_message(page_message message, int arg) {
  if (message == page_message::do_help) {
    ShowHelp(kHelpWebServerPorts);
    return 1;
  }
  return CListViewCommonCommands::on_message(message, arg);
}

void CKxWebServer::binding_flow(entry_mode mode, const std::string& address, const std::string& port, bool secure,
                                xml_obj* entry) {
  config_app& a = app();
  CIpBindingDlg dlg(a);
  if (mode == entry_mode::edit) {
    dlg.m_mode = 1;
    dlg.m_address = address;
    dlg.m_port = port;
    dlg.m_ssl = secure ? 1 : 0;
    dlg.m_entry = entry;
  }
  const bool was_child = a.m_bInChildDialog;
  a.m_bInChildDialog = true;
  const int answer = dlg.DoModal();
  a.m_bInChildDialog = was_child;
  if (answer != tui::id_ok) return;
  m_bModified = true;
  const std::string yes_no = dlg.m_ssl ? kYesText : kNoText;
  const char* secure_text = dlg.m_ssl ? "true" : "false";
  if (mode == entry_mode::edit) {
    if (entry) {
      xml_set_value(entry, "bind", dlg.m_address.c_str());
      xml_set_value(entry, "port", dlg.m_port.c_str());
      xml_set_value(entry, "secure", secure_text);
    }
    m_list.UpdateSelectedRow({dlg.m_address, dlg.m_port, yes_no}, entry);
    return;
  }
  xml_obj* root = a.m_pConfigXml.get();
  xml_obj* e = root ? xml_add_new_child(root, "server") : nullptr;
  if (e) {
    xml_add_value(e, "bind", dlg.m_address.c_str());
    xml_add_value(e, "port", dlg.m_port.c_str());
    xml_add_value(e, "secure", secure_text);
  }
  m_list.InsertRow({dlg.m_address, dlg.m_port, yes_no}, e);
}

std::vector<page_control> CKxWebServer::controls() const {
  std::vector<page_control> out;
  out.push_back(m_list.control(kIdWebList, 6));
  out.push_back({.id = kIdListAdd, .kind = control_kind::button, .caption = "&Add"});
  out.push_back({.id = kIdListDelete, .kind = control_kind::button, .caption = "&Delete", .enabled = delete_enabled_,
                 .same_line = true});
  out.push_back({.id = kIdListEdit, .kind = control_kind::button, .caption = "&Edit", .enabled = delete_enabled_,
                 .same_line = true});
  out.push_back({.id = kIdTrapLabel, .kind = control_kind::label, .caption = "SNMP Trap Listener"});
  out.push_back({.id = kIdTrapEnabled, .kind = control_kind::check, .caption = "Enab&led",
                 .checked = m_bListenerEnabled != 0});
  int chosen = -1;
  for (size_t i = 0; i < box_.size(); ++i)
    if (box_[i] == m_strAddress) chosen = static_cast<int>(i);
  out.push_back({.id = kIdTrapAddress, .kind = control_kind::combo, .caption = "IP Address:",
                 .enabled = m_bListenerEnabled != 0, .options = box_, .selected = chosen});
  out.push_back({.id = kIdTrapPort, .kind = control_kind::edit, .caption = "Port (UDP):",
                 .enabled = m_bListenerEnabled != 0, .text = m_strPort, .max_length = 5, .digits_only = true});
  return out;
}

void CKxWebServer::on_control(int id) {
  switch (id) {
    case kIdListAdd: OnAdd(); return;
    case kIdListEdit: OnEdit(); return;
    case kIdListDelete: OnDelete(); return;
    case kIdTrapEnabled:
      m_bListenerEnabled = m_bListenerEnabled ? 0 : 1;
      m_bModified = true;
      return;
    default: return;
  }
}

void CKxWebServer::on_text(int id, const std::string& text) {
  if (id != kIdTrapPort) return;
  m_strPort = text;
  m_bModified = true;
}

void CKxWebServer::on_overflow(int id) {
  if (id != kIdTrapPort) return;
  const long v = std::strtol(m_strPort.c_str(), nullptr, 10);
  if (v >= 1 && v <= 65535) return;
  app().box("Error 10: Invalid Port Number.", tui::buttons::ok, tui::icon::error);
  focus_control(kIdTrapPort, true);
}

void CKxWebServer::on_choose(int id, int index) {
  if (id != kIdTrapAddress || index < 0 || index >= static_cast<int>(box_.size())) return;
  m_strAddress = box_[static_cast<size_t>(index)];
  m_bModified = true;
}

void CKxWebServer::on_list_click(int id, int row, bool double_click) {
  if (id == kIdWebList) m_list.OnClick(double_click, row);
}

}  // namespace kxconfig
