/*
 * Turns button presses and posted list messages into edits of config.xml entries. Add, Edit and a
 * double click all end in EditEntry, which passes a row's texts and its element to the flow the
 * page overrides. Deletion instead looks the element up by the row's texts and then drops the row.
 * Document and list are changed one after the other, so both must go on showing the same entries.
 */
#include "configtool/list_commands.h"

#include "configtool/config_app.h"
#include "platform/ascii.h"

namespace kxconfig {

// First-run mode decides before the active page is looked at. Otherwise a missing active page, or
// one not derived from this class, makes the cast give null and the answer none, and EditEntry
// then does nothing.
list_kind CListViewCommonCommands::sheet_kind() const {
  if (!m_pSheet) return list_kind::none;
  if (m_pSheet->first_run()) return list_kind::binding;
  const auto* active = dynamic_cast<const CListViewCommonCommands*>(m_pSheet->GetActivePage());
  return active ? active->kind() : list_kind::none;
}

void CListViewCommonCommands::EditEntry(entry_mode mode, const std::string& first, const std::string& second,
                                        bool secure, xml_obj* entry) {
  switch (sheet_kind()) {
    case list_kind::binding: binding_flow(mode, first, second, secure, entry); return;
    case list_kind::range: range_flow(mode, first, second, secure, entry); return;
    case list_kind::none: return;
  }
}

void CListViewCommonCommands::OnAdd() { EditEntry(entry_mode::add, "", "", false, nullptr); }

void CListViewCommonCommands::OnEdit() {
  if (!m_pList) return;
  const int row = m_pList->GetFirstSelected();
  if (row < 0) return;
  EditEntry(entry_mode::edit, m_pList->GetItemText(row, 0), m_pList->GetItemText(row, 1),
            m_pList->GetItemText(row, 2) == kYesText, m_pList->GetItemData(row));
}

// Row -1 comes from a double click that hit no row and means Add. The request arrives as a posted
// message, so the list may have changed since; an index at or past the row count is ignored.
int CListViewCommonCommands::OnEditRequest(int row) {
  if (row < 0) {
    OnAdd();
  } else if (m_pList && row < m_pList->GetItemCount()) {
    EditEntry(entry_mode::edit, m_pList->GetItemText(row, 0), m_pList->GetItemText(row, 1),
              m_pList->GetItemText(row, 2) == kYesText, m_pList->GetItemData(row));
  }
  return 1;
}

void CListViewCommonCommands::OnDelete() {
  m_bModified = true;
  if (!m_pList) return;
  const int row = m_pList->GetFirstSelected();
  if (row < 0) return;
  const std::string title0 = m_pList->GetColumnTitle(0), title1 = m_pList->GetColumnTitle(1);
  const std::string t0 = m_pList->GetItemText(row, 0), t1 = m_pList->GetItemText(row, 1),
                    t2 = m_pList->GetItemText(row, 2);
  const std::string question =
      "Are you sure you wish to delete\r\n" + title0 + " [" + t0 + "]\r\n" + title1 + " [" + t1 + "]";
  if (app().box(question, tui::buttons::yes_no_cancel, tui::icon::question) != tui::id_yes) return;
  const list_kind k = sheet_kind();
  if (!m_pSheet) return;
  remove_matching_entry(app().m_pConfigXml.get(), k, t0, t1, t2);
  // A click that misses every row selects m_nSelected again; the old index left there would pick
  // whatever row moved into the deleted one's place.
  m_pList->m_nSelected = -1;
  if (!m_pList->DeleteItem(row)) app().box("Failed to delete ListCtrl Item.");
}

int CListViewCommonCommands::on_message(page_message message, int arg) {
  if (message == page_message::edit_list_row) return OnEditRequest(arg);
  return 0;
}

bool remove_matching_entry(xml_obj* root, list_kind kind, const std::string& text0, const std::string& text1,
                           const std::string& text2) {
  if (!root || kind == list_kind::none) return false;
  const char* element = kind == list_kind::binding ? "server" : "iprange";
  std::vector<std::pair<const char*, std::string>> want;
  if (kind == list_kind::binding) {
    want = {{"bind", text0}, {"port", text1}, {"secure", platform::ascii_iequals(text2, "YES") ? "true" : "false"}};
  } else {
    want = {{"start", text0}, {"stop", text1}};
  }
  for (xml_item* it = root->first; it; it = it->next) {
    if (!it->is_element() || !platform::ascii_iequals(it->name, element)) continue;
    bool match = true;
    for (const auto& [name, text] : want) {
      const char* have = xml_value_text(it->child, name);
      if (!have || !*have || !platform::ascii_iequals(have, text)) {
        match = false;
        break;
      }
    }
    if (match) {
      // The walk ends with this free, so `it` is not followed afterwards, and of two equal entries
      // the second stays.
      xml_free(it->child);
      return true;
    }
  }
  return false;
}

}  // namespace kxconfig
