/*
 * Edits the address ranges that are exceptions to a default of granted or denied access, and warns
 * before a change shuts out this computer's own web addresses. Range edits go from CIpFilter
 * through range_flow straight into the in-memory document and the list, while a switch of the
 * default waits in m_nDefaultAccess (1 denied, 0 granted) until it is stored. LeavePage offers to
 * save, then reloads the document and rebuilds the list. accepted_lockout_ carries the lock-outs
 * that need no further question from one step to the next.
 */
#include "configtool/ip_lockout_page.h"

#include "base/service_events.h"
#include "configtool/config_app.h"
#include "configtool/port_check.h"
#include "configtool/service_signal.h"
#include "configtool/xml_helper.h"
#include "platform/ascii.h"

#include <algorithm>
#include <cstdlib>

namespace kxconfig {

// ---- address range dialog -------------------------------------------------------------------------

void parse_dotted_quad(const std::string& text, unsigned char out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t dot = text.find('.', start);
    if (dot == std::string::npos && i < 3) break;  // fewer than three dots: the rest is not used
    const std::string part = i < 3 ? text.substr(start, dot - start) : text.substr(start);
    // An empty part counts as 0, so "1..2.3" gives 1.0.2.3.
    out[i] = static_cast<unsigned char>(std::atoi(part.c_str()));
    start = dot + 1;
  }
}

std::string dotted_quad(const unsigned char b[4]) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

bool CIpFilter::OnInitDialog() {
  // For an edit, m_start and m_end must be filled before the dialog opens, as range_flow does.
  start_text = m_edit ? dotted_quad(m_start) : "";
  end_text = m_edit ? dotted_quad(m_end) : "";
  title = m_edit ? "Edit IP Address Range" : "Add IP Address Range";
  focus_control(kIdRangeStart, false);
  return false;
}

void CIpFilter::OnOK() {
  ip_field_bytes(start_text, m_start);
  ip_field_bytes(end_text, m_end);
  auto number = [](const unsigned char b[4]) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  };
  if (number(m_end) < number(m_start)) {
    for (int i = 0; i < 4; ++i) std::swap(m_start[i], m_end[i]);
  }
  EndDialog(tui::id_ok);
}

std::vector<page_control> CIpFilter::controls() const {
  return {
      {.id = kIdRangeStart, .kind = control_kind::ip_address, .caption = "Starting IP Address:", .text = start_text},
      {.id = kIdRangeEnd, .kind = control_kind::ip_address, .caption = "Ending IP Address:", .text = end_text}};
}

void CIpFilter::on_text(int id, const std::string& text) {
  if (id == kIdRangeStart) start_text = text;
  else if (id == kIdRangeEnd) end_text = text;
}

// ---- page ---------------------------------------------------------------------------------------------

CKxWebServerIpAccessFlt::CKxWebServerIpAccessFlt(std::string title, std::string subtitle,
                                                 CKxConfigPropertySheet* sheet)
    : CListViewCommonCommands(std::move(title), std::move(subtitle), sheet, 110) {
  m_pList = &m_list;
  // Follows the selection; controls() uses this one flag for both Delete and Edit.
  m_list.on_item_changed = [this] { delete_enabled_ = m_list.m_nSelected != -1; };
}

bool CKxWebServerIpAccessFlt::OnInitDialog() {
  if (m_pSheet) m_pSheet->SetTitle(kSheetTitle);
  m_list.m_columnTitles = {"Starting IP Address", "Ending IP Address", "Can Connect"};
  m_list.m_nColumns = 3;
  LoadSettings();
  return true;
}

bool CKxWebServerIpAccessFlt::OnSetActive() {
  // The rows are tied to entries of the configuration document, so they are loaded again once its
  // generation is not the one they came from.
  if (m_pSheet && loaded_generation_ != app().config_generation) LoadSettings();
  return CListViewCommonCommands::OnSetActive();
}

bool CKxWebServerIpAccessFlt::LoadSettings() {
  m_list.DeleteAllItems();
  m_list.m_nSelected = -1;
  // Without a document the page stays at denied with an empty list; with one, a missing
  // iprangedeny means granted.
  m_nDefaultAccess = 1;
  delete_enabled_ = false;
  loaded_generation_ = m_pSheet ? app().config_generation : 0;
  xml_obj* root = m_pSheet ? app().m_pConfigXml.get() : nullptr;
  if (!root) return false;
  const char* deny = xml_value_text(root, "iprangedeny");
  m_nDefaultAccess = platform::ascii_iequals(deny ? deny : "false", "true") ? 1 : 0;
  for (xml_item* it = root->first; it; it = it->next) {
    if (!it->is_element() || !platform::ascii_iequals(it->name, "iprange")) continue;
    const char* start = xml_value_text(it->child, "start");
    const char* stop = xml_value_text(it->child, "stop");
    // A range lacking either end is not listed, but its entry stays in the document.
    if (!start || !*start || !stop || !*stop) continue;
    m_list.QueueRow({start, stop, m_nDefaultAccess ? kYesText : kNoText}, it->child);
  }
  // The rows have to be in the list before the call of locked_out below, which tests against them
  // and not against the document's ranges.
  m_list.Populate();
  // What the saved settings lock out already was chosen before; only new lock-outs are asked.
  accepted_lockout_ = locked_out(m_nDefaultAccess != 0);
  return true;
}

namespace {

uint32_t address_number(const std::string& text) {
  unsigned char b[4];
  parse_dotted_quad(text, b);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

}  // namespace

// Gives the web server's addresses that would be refused if the default were `denied`. It joins
// the bind values in the document with the ranges in the list, so edits not yet saved count.
// Without a sheet or a document the loopback alone is tested.
std::vector<std::string> CKxWebServerIpAccessFlt::locked_out(bool denied) const {
  // Each address once, the loopback first.
  std::vector<std::pair<std::string, const char*>> reached = {{"127.0.0.1", "the loopback"}};
  auto add = [&](const std::string& a) {
    for (const auto& r : reached)
      if (r.first == a) return;
    reached.emplace_back(a, "the web server listens there");
  };
  const xml_obj* root = m_pSheet ? app().m_pConfigXml.get() : nullptr;
  for (const xml_item* it = root ? root->first : nullptr; it; it = it->next) {
    if (!it->is_element() || !platform::ascii_iequals(it->name, "server")) continue;
    const char* bind = xml_value_text(it->child, "bind");
    if (!bind || !*bind) continue;
    if (std::string_view(bind) != "0.0.0.0") {
      add(bind);
      continue;
    }
    for (const std::string& a : local_address_choices())
      if (a != "0.0.0.0") add(a);
  }
  std::vector<std::string> out;
  for (const auto& [address, why] : reached) {
    const uint32_t n = address_number(address);
    bool listed = false;
    for (int r = 0; r < m_list.GetItemCount() && !listed; ++r)
      listed = address_number(m_list.GetItemText(r, 0)) <= n && n <= address_number(m_list.GetItemText(r, 1));
    // Denied by default the listed ranges are let in; granted by default they are refused.
    if (denied != listed) out.push_back(address + " (" + why + ")");
  }
  return out;
}

// Asks before the default is switched; true means go on. Comparing the lock-outs before and after
// lets the warning name just the new ones. With no ranges listed and nothing newly locked out, the
// switch passes without a question.
bool CKxWebServerIpAccessFlt::confirm_default_access(bool denied) {
  const int rows = m_list.GetItemCount();
  const std::vector<std::string> before = locked_out(m_nDefaultAccess != 0), after = locked_out(denied);
  std::vector<std::string> added;
  for (const std::string& a : after)
    if (std::find(before.begin(), before.end(), a) == before.end()) added.push_back(a);
  if (rows == 0 && added.empty()) return true;
  std::string text = denied ? "With \"Denied Access\" every computer is refused but the listed ranges, which are let "
                              "in (Can Connect: YES)."
                            : "With \"Granted Access\" every computer is let in but the listed ranges, which are "
                              "refused (Can Connect: NO).";
  if (!added.empty())
    text += "\r\nOnce saved this locks out " + joined(added) +
            " at once: no web browser there reaches the Kestrix web interface.";
  text += "\r\nChange the default access?";
  if (app().box(text, tui::buttons::yes_no, added.empty() ? tui::icon::question : tui::icon::warning,
                added.empty() ? 0 : 1) != tui::id_yes)
    return false;
  // The user has agreed to these, so LeavePage does not ask about them a second time.
  accepted_lockout_ = after;
  return true;
}

// Writes the default into the in-memory document; saving is left to LeavePage. The old value is
// removed first, so that the add does not leave two.
void CKxWebServerIpAccessFlt::store_default_access() {
  xml_obj* root = app().m_pConfigXml.get();
  if (!root) return;
  xml_remove_values_at_path(root, "iprangedeny");
  xml_add_value(root, "iprangedeny", m_nDefaultAccess ? "true" : "false");
}

bool CKxWebServerIpAccessFlt::StoreSettings() {
  if (!m_pSheet || !app().m_pConfigXml) return false;
  store_default_access();
  return true;
}

// Returns 0 when the page may be left and -1 when it must stay. Saving is offered outside the
// first run, and then if something was modified. Each -1 is returned before the reload, so the
// edits and m_bModified survive for another try.
int CKxWebServerIpAccessFlt::LeavePage() {
  if (!m_pSheet) return 0;
  config_app& a = app();
  if (!m_pSheet->first_run() && m_bModified &&
      a.box("IP Address Lockout Settings have changed, Save New Settings ?", tui::buttons::yes_no,
            tui::icon::question) == tui::id_yes) {
    if (!StoreSettings()) {
      a.box("Validation for new IP Address Lockout Settings have failed.", tui::buttons::ok, tui::icon::error);
      return -1;
    }
    // A range added or edited may lock out what the switch of the default did not: asked too.
    std::vector<std::string> unasked;
    for (const std::string& v : locked_out(m_nDefaultAccess != 0))
      if (std::find(accepted_lockout_.begin(), accepted_lockout_.end(), v) == accepted_lockout_.end())
        unasked.push_back(v);
    // StoreSettings has changed the document in memory alone, so a No here returns before anything
    // is saved.
    if (!unasked.empty() &&
        a.box("These settings lock out " + joined(unasked) +
                  " at once: no web browser there reaches the Kestrix web interface.\r\nSave them anyway?",
              tui::buttons::yes_no, tui::icon::warning, 1) != tui::id_yes)
      return -1;
    // The signal depends on the result of the save, so the service is not told of a change that
    // was not saved.
    if (a.save_change("Communications: Lockout: the address lockout list was changed"))
      signal_service_event(a, policy_update_event_name);
  }
  // Reached after a save and also after a No. Range edits were made directly in the document, so
  // declining them takes a reload, and the rows must then be rebuilt from the reloaded document.
  a.reload_config_xml();
  m_bModified = false;
  LoadSettings();
  return 0;
}

// A -1 from LeavePage holds the wizard here, so the base class moves on only once the changes are
// settled.
int CKxWebServerIpAccessFlt::OnWizardNext() {
  if (LeavePage() == -1) return -1;
  return CListViewCommonCommands::OnWizardNext();
}

int CKxWebServerIpAccessFlt::OnWizardBack() {
  if (LeavePage() == -1) return -1;
  return CListViewCommonCommands::OnWizardBack();
}

int CKxWebServerIpAccessFlt::on_message(page_message message, int arg) {
  if (message == page_message::do_help) {
    ShowHelp(kHelpLockout);
    return 1;
  }
  return CListViewCommonCommands::on_message(message, arg);
}

// Adds or edits one range through CIpFilter. On OK the in-memory document and the list row change
// together; on Cancel neither does.
void CKxWebServerIpAccessFlt::range_flow(entry_mode mode, const std::string& first, const std::string& last, bool,
                                         xml_obj* entry) {
  config_app& a = app();
  CIpFilter dlg(a);
  if (mode == entry_mode::edit) {
    dlg.m_edit = true;
    parse_dotted_quad(first, dlg.m_start);
    parse_dotted_quad(last, dlg.m_end);
  }
  if (dlg.DoModal() != tui::id_ok) return;
  m_bModified = true;
  const std::string start = dotted_quad(dlg.m_start), stop = dotted_quad(dlg.m_end);
  // The listed ranges are exceptions, so Can Connect is the opposite of the default: denied (1)
  // gives YES.
  const std::string can = m_nDefaultAccess ? kYesText : kNoText;
  if (mode == entry_mode::edit) {
    if (entry) {
      xml_set_value(entry, "start", start.c_str());
      xml_set_value(entry, "stop", stop.c_str());
    }
    m_list.UpdateSelectedRow({start, stop, can}, entry);
  } else {
    xml_obj* root = a.m_pConfigXml.get();
    // Without a document e is null, and the row is shown with no entry behind it.
    xml_obj* e = root ? xml_add_new_child(root, "iprange") : nullptr;
    if (e) {
      xml_add_value(e, "start", start.c_str());
      xml_add_value(e, "stop", stop.c_str());
    }
    m_list.InsertRow({start, stop, can}, e);
  }
  // A default switched earlier may still be in m_nDefaultAccess alone; writing it here keeps the
  // document's ranges and default in step.
  store_default_access();
}

void CKxWebServerIpAccessFlt::set_can_connect() {
  // The rows hold this text as a copy, so a switch of the default has to rewrite it in every row.
  for (int r = 0; r < m_list.GetItemCount(); ++r) m_list.SetItemText(r, 2, m_nDefaultAccess ? kYesText : kNoText);
}

std::vector<page_control> CKxWebServerIpAccessFlt::controls() const {
  std::vector<page_control> out;
  out.push_back({.id = 0, .kind = control_kind::label, .caption = "By default, all computers will be:"});
  out.push_back({.id = kIdGranted, .kind = control_kind::radio, .caption = "Granted Access",
                 .checked = m_nDefaultAccess == 0});
  out.push_back({.id = kIdDenied, .kind = control_kind::radio, .caption = "Denied Access",
                 .checked = m_nDefaultAccess == 1});
  out.push_back({.id = 0, .kind = control_kind::label, .caption = "Except the following:"});
  out.push_back(m_list.control(kIdLockList, 8));
  out.push_back({.id = kIdListAdd, .kind = control_kind::button, .caption = "&Add"});
  out.push_back({.id = kIdListDelete, .kind = control_kind::button, .caption = "&Delete", .enabled = delete_enabled_,
                 .same_line = true});
  out.push_back({.id = kIdListEdit, .kind = control_kind::button, .caption = "&Edit", .enabled = delete_enabled_,
                 .same_line = true});
  return out;
}

void CKxWebServerIpAccessFlt::on_control(int id) {
  switch (id) {
    case kIdListAdd: OnAdd(); return;
    case kIdListEdit: OnEdit(); return;
    case kIdListDelete: OnDelete(); return;
    case kIdGranted:
    case kIdDenied: {
      const int access = id == kIdDenied ? 1 : 0;
      // Choosing the current default again asks nothing. After a declined switch m_nDefaultAccess
      // is unchanged, and controls() draws the radio buttons from it, so the old choice is shown.
      if (access == m_nDefaultAccess || !confirm_default_access(access != 0)) return;
      m_bModified = true;
      // Has to be set before set_can_connect, which reads it. The document is not touched yet;
      // StoreSettings or the next range edit writes the default there.
      m_nDefaultAccess = access;
      set_can_connect();
      return;
    }
    default: return;
  }
}

void CKxWebServerIpAccessFlt::on_list_click(int id, int row, bool double_click) {
  if (id == kIdLockList) m_list.OnClick(double_click, row);
}

}  // namespace kxconfig
