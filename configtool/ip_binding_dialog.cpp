/*
 * Keeps the dialog's state in members that the control callbacks change and controls() reads back
 * for display. The m_ members have to be set before OnInitDialog, which remembers them as starting
 * values and fills the address box. OnOK tests address, port and duplicates in that order and
 * leaves the result in the same members; nothing here stores it in the document.
 */
#include "configtool/ip_binding_dialog.h"

#include "configtool/config_app.h"
#include "configtool/port_check.h"
#include "configtool/tool_texts.h"
#include "configtool/xml_helper.h"
#include "platform/ascii.h"

#include <algorithm>
#include <cstdlib>

namespace kxconfig {

namespace {

constexpr const char* kGoneText = "The selected ip Address is no longer available";

}  // namespace

bool valid_port_text(const std::string& text) {
  // At most five characters keeps strtol far from overflow. Leading zeros pass: "00080" is 80,
  // while "0" and "65536" fail the range test below.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  return v >= 1 && v <= 65535;
}

void sort_address_box(std::vector<std::string>& box) {
  std::stable_sort(box.begin(), box.end(), [](const std::string& a, const std::string& b) {
    return platform::ascii_lower(a) < platform::ascii_lower(b);
  });
}

bool CIpBindingDlg::OnInitDialog() {
  initial_address_ = m_address;
  initial_port_ = m_port;
  initial_ssl_ = m_ssl;
  title = m_mode ? "Edit Web Server Port" : "Add Web Server Port";
  box_ = local_address_choices();
  sort_address_box(box_);
  selected_ = -1;
  gone_shown_ = false;
  if (!m_address.empty()) {
    for (size_t i = 0; i < box_.size() && selected_ < 0; ++i) {
      const bool hit = m_address == "0.0.0.0" ? platform::ascii_lower(box_[i]).starts_with(m_address)
                                              : platform::ascii_iequals(box_[i], m_address);
      if (hit) selected_ = static_cast<int>(i);
    }
    if (selected_ < 0) {
      // Inserted after the sort, so the missing address stays first and index 0 is right.
      box_.insert(box_.begin(), m_address);
      selected_ = 0;
      gone_shown_ = true;
    }
  }
  ssl_enabled_ = app().m_pConfigXml && xml_find_child(app().m_pConfigXml.get(), "sslcertificate");
  return true;
}

void CIpBindingDlg::OnOK() {
  if (selected_ < 0 || selected_ >= static_cast<int>(box_.size())) {
    app().box("Please select an IP Address for Kestrix's web interface.", tui::buttons::ok, tui::icon::error);
    return;
  }
  std::string address = box_[static_cast<size_t>(selected_)].substr(0, 259);
  // Drops what follows the address in the box entry; without a space, find gives npos and the
  // whole entry stays.
  address = address.substr(0, address.find(' '));
  if (!valid_port_text(m_port)) {
    app().box(kPortRangeError);
    focus_control(kIdBindPort, true);
    return;
  }
  m_address = address;
  // An edit that changed nothing closes without the duplicate search and the port check.
  if (m_mode && m_address == initial_address_ && m_port == initial_port_ && m_ssl == initial_ssl_) {
    EndDialog(tui::id_ok);
    return;
  }
  std::vector<xml_obj*> found;
  CXmlHelper(app().m_pConfigXml.get()).FindServerEntries(m_address.c_str(), m_port.c_str(), found);
  for (xml_obj* e : found) {
    // The edited binding would otherwise be found as its own duplicate. It is recognised by
    // pointer, so m_entry must point into the current document.
    if (m_mode && e == m_entry) continue;
    app().box(kBindingTakenError);
    return;
  }
  // The outcome is not looked at here, so the dialog closes either way.
  check_listen_port(app(), m_address.c_str(), m_port.c_str());
  EndDialog(tui::id_ok);
}

std::vector<page_control> CIpBindingDlg::controls() const {
  std::vector<page_control> out;
  out.push_back({.id = kIdBindAddress, .kind = control_kind::combo, .caption = "IP Address:", .options = box_,
                 .selected = selected_});
  out.push_back({.id = kIdBindGone, .kind = control_kind::label, .caption = kGoneText, .visible = gone_shown_});
  out.push_back({.id = kIdBindPort, .kind = control_kind::edit, .caption = "Port (TCP):", .text = m_port,
                 .max_length = 5, .digits_only = true});
  out.push_back({.id = kIdBindSsl, .kind = control_kind::check, .caption = "Enable SSL", .enabled = ssl_enabled_,
                 .checked = m_ssl != 0});
  return out;
}

void CIpBindingDlg::on_control(int id) {
  if (id == kIdBindSsl && ssl_enabled_) m_ssl = m_ssl ? 0 : 1;
}

void CIpBindingDlg::on_text(int id, const std::string& text) {
  if (id == kIdBindPort) m_port = text;
}

void CIpBindingDlg::on_overflow(int id) {
  if (id != kIdBindPort) return;
  // Empty text gives 0 and so gets the message too.
  const long v = std::strtol(m_port.c_str(), nullptr, 10);
  if (v >= 1 && v <= 65535) return;
  app().box("Error 14: The Web Server Port is a number between 1 and 65535.", tui::buttons::ok, tui::icon::error);
  focus_control(kIdBindPort, true);
}

void CIpBindingDlg::on_choose(int id, int index) {
  if (id != kIdBindAddress || index < 0 || index >= static_cast<int>(box_.size())) return;
  selected_ = index;
  gone_shown_ = false;
}

}  // namespace kxconfig
