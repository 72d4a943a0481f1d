#include "configtool/defaults_page.h"

#include "base/regexp.h"
#include "configtool/config_app.h"
#include "configtool/default_config.h"
#include "configtool/xml_helper.h"
#include "platform/local_volumes.h"

#include <unistd.h>

namespace kxconfig {

namespace {

constexpr const char* kPageText =
    "Kestrix sets up a first configuration from these answers: an alert and a daily report for the "
    "administrator's address, the server's name, and the chosen monitors of this computer's resources.";
constexpr size_t kEntryTextLimit = 255;

}  // namespace

bool email_address_passes(const std::string& text) {
  RegExp re;
  if (!re.Compile(kEmailPattern, 0)) return false;
  re.subject_start = text.data();
  re.subject_end = text.data() + text.size();
  regexp_search_state st{&re};
  regexp_search(st);
  return st.found;
}

bool CKxDefaults::OnInitDialog() {
  m_nNotify = 0;
  char host[129] = {};
  // The field stays empty when the host name cannot be had.
  if (::gethostname(host, sizeof host - 1) == 0) m_strServerName = host;
  m_entries.clear();
  std::vector<std::string> drives;
  const bool listed = list_drives ? list_drives(drives) : platform::fixed_disk_mounts(drives);
  if (listed) {
    for (const std::string& d : drives) m_entries.push_back({kDriveEntryPrefix + d, true});
    m_entries.push_back({kCpuEntry, true});
    m_entries.push_back({kMemoryEntry, true});
  }
  return false;
}

int CKxDefaults::OnWizardNext() {
  xml_obj* doc = app().m_pConfigXml.get();
  if (doc) {
    CXmlHelper(doc).RemoveElements("defaults");
    for (const entry& e : m_entries)
      if (e.checked) xml_add_value_at_path(doc, "defaults/monitor", e.text.substr(0, kEntryTextLimit).c_str());
  }
  if (!m_strEmail.empty() && !email_address_passes(m_strEmail)) {
    app().box(kBadEmailText, tui::buttons::ok, tui::icon::error);
    focus_control(kIdDefEmail, true);
    return -1;
  }
  if (doc) {
    xml_obj* d = xml_make_path(doc, "defaults");
    xml_add_value(d, "emailaddr", m_strEmail.c_str());
    xml_add_value(d, "servername", m_strServerName.c_str());
    xml_add_value(d, "notify", m_nNotify ? "true" : "false");
  }
  return CKxPropPage::OnWizardNext();
}

int CKxDefaults::on_message(page_message message, int) {
  if (message != page_message::do_help) return 0;
  ShowHelp(kHelpFirstRunMode);
  return 1;
}

std::vector<page_control> CKxDefaults::controls() const {
  std::vector<page_control> out = {
      {.id = kIdDefText, .kind = control_kind::label, .caption = kPageText},
      {.id = kIdDefEmail, .kind = control_kind::edit, .caption = "Primary Kestrix Administrator's Email Address",
       .text = m_strEmail},
      {.id = kIdDefNotify, .kind = control_kind::check,
       .caption = "Notify the Kestrix Administrator when the Kestrix Service starts or stops.",
       .checked = m_nNotify != 0},
      {.id = kIdDefServerName, .kind = control_kind::edit, .caption = "Kestrix Server Name", .text = m_strServerName},
      {.id = kIdDefListLabel, .kind = control_kind::label,
       .caption = "Select the system resource Monitors to be installed by default."},
  };
  for (size_t i = 0; i < m_entries.size(); ++i)
    out.push_back({.id = kIdDefFirstEntry + static_cast<int>(i), .kind = control_kind::check,
                   .caption = m_entries[i].text, .checked = m_entries[i].checked});
  return out;
}

void CKxDefaults::on_control(int id) {
  if (id == kIdDefNotify) {
    m_nNotify = m_nNotify ? 0 : 1;
    return;
  }
  const int index = id - kIdDefFirstEntry;
  if (index >= 0 && index < static_cast<int>(m_entries.size()))
    m_entries[static_cast<size_t>(index)].checked = !m_entries[static_cast<size_t>(index)].checked;
}

void CKxDefaults::on_text(int id, const std::string& text) {
  if (id == kIdDefEmail) m_strEmail = text;
  else if (id == kIdDefServerName) m_strServerName = text;
}

}  // namespace kxconfig
