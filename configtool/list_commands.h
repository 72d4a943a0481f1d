// CListViewCommonCommands: the base of the pages that edit a list of config.xml entries (web server
// bindings, address ranges): their Add, Edit and Delete buttons, editing on a double click and the
// deletion with its question. Add and Edit run the entry editor, which picks the flow of the kind
// the sheet's active page edits; the pages implement the flows. Deleting changes the document in
// memory only; the page's leave step saves or drops it.
#pragma once

#include "base/xml.h"
#include "configtool/list_ctrl.h"
#include "configtool/prop_sheet.h"

#include <string>

namespace kxconfig {

inline constexpr int kIdListAdd = 1006, kIdListEdit = 1007, kIdListDelete = 1008;

enum class list_kind { none, binding, range };
enum class entry_mode { add = 0, edit = 2 };

class CListViewCommonCommands : public CKxPropPage {
 public:
  using CKxPropPage::CKxPropPage;

  CKxListCtrl* m_pList = nullptr;

  void OnAdd();
  void OnEdit();
  void OnDelete();
  int OnEditRequest(int row);
  void EditEntry(entry_mode mode, const std::string& first, const std::string& second, bool secure, xml_obj* entry);

  // The kind of entries this page edits.
  virtual list_kind kind() const { return list_kind::none; }
  // The flows of Add and Edit for the two kinds.
  virtual void binding_flow(entry_mode, const std::string&, const std::string&, bool, xml_obj*) {}
  virtual void range_flow(entry_mode, const std::string&, const std::string&, bool, xml_obj*) {}

  int on_message(page_message message, int arg) override;

 protected:
  // The kind the sheet decides on: the binding kind in first-run mode, else the active page's.
  list_kind sheet_kind() const;
};

// Frees the first root element of the kind (its name in any case, as the pages list them) whose
// values equal the row's texts (ignoring case);
// nothing when none matches. Answers whether one was removed.
bool remove_matching_entry(xml_obj* root, list_kind kind, const std::string& text0, const std::string& text1,
                           const std::string& text2);

}  // namespace kxconfig
