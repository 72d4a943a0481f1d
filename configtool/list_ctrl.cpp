/*
 * Keeps a list's rows in memory and turns clicks into selection, ticks and messages to the owning
 * page. Two indices work together: selected_row_ is the row shown as selected, m_nSelected the
 * last row clicked, which a click on an empty part falls back to. Rows enter through a queue or
 * directly, with one text per column, and later cell writes rely on that. The rows only point to
 * their XML elements, so code that frees or replaces an element must also renew or remove its row.
 */
#include "configtool/list_ctrl.h"

#include "configtool/prop_sheet.h"

namespace kxconfig {

// A row whose number of texts differs from m_nColumns is dropped silently: with 3 columns, a row
// of 2 texts never appears. m_nColumns must therefore be set before rows are added.
void CKxListCtrl::QueueRow(std::vector<std::string> texts, xml_obj* data) {
  if (static_cast<int>(texts.size()) != m_nColumns) return;
  queued_.push_back({std::move(texts), data, false});
}

// Titles are copied once, so later changes to m_columnTitles are not shown, and GetColumnTitle
// answers "" before the first call. Missing titles become empty, surplus ones are cut off.
void CKxListCtrl::Populate() {
  if (!columns_made_) {
    columns_made_ = true;
    shown_titles_ = m_columnTitles;
    shown_titles_.resize(static_cast<size_t>(m_nColumns));
  }
  for (row& r : queued_) rows_.push_back(std::move(r));
  queued_.clear();
}

void CKxListCtrl::InsertRow(std::vector<std::string> texts, xml_obj* data) {
  if (static_cast<int>(texts.size()) != m_nColumns) return;
  rows_.push_back({std::move(texts), data, false});
}

void CKxListCtrl::UpdateSelectedRow(std::vector<std::string> texts, xml_obj* data) {
  if (selected_row_ < 0 || static_cast<int>(texts.size()) != m_nColumns) return;
  row& r = rows_[static_cast<size_t>(selected_row_)];
  r.texts = std::move(texts);
  r.data = data;
}

std::string CKxListCtrl::GetColumnTitle(int column) const {
  if (column < 0 || column >= m_nColumns || static_cast<size_t>(column) >= shown_titles_.size()) return "";
  return shown_titles_[static_cast<size_t>(column)].substr(0, 259);
}

// An index out of range leaves the selection alone, so this cannot clear it. The new index is
// stored before the callback runs, so the callback already reads the new row.
void CKxListCtrl::select(int r) {
  if (r < 0 || r >= GetItemCount() || r == selected_row_) return;
  selected_row_ = r;
  if (on_item_changed) on_item_changed();
}

void CKxListCtrl::OnClick(bool double_click, int hit) {
  if (hit >= GetItemCount()) hit = -1;
  if (hit >= 0) m_nSelected = hit;
  if ((m_dwExStyle & kLvsExCheckBoxes) && hit >= 0) {
    // The ticked row is also the selected one, so the arrow keys go on from it.
    select(hit);
    for (row& r : rows_) r.checked = false;
    rows_[static_cast<size_t>(hit)].checked = true;
    if (owner_ && owner_->m_pSheet)
      owner_->m_pSheet->post_message_to(owner_, page_message::list_state_changed, m_nSelected);
    return;
  }
  // After a miss m_nSelected still holds the earlier row and the selection stays, while the
  // message below carries -1.
  select(m_nSelected);
  if (double_click && owner_ && owner_->m_pSheet)
    owner_->m_pSheet->post_message_to(owner_, page_message::edit_list_row, hit);
}

void CKxListCtrl::DeleteAllItems() {
  rows_.clear();
  const bool had = selected_row_ >= 0;
  selected_row_ = -1;
  if (had && on_item_changed) on_item_changed();
}

// The selection follows its row: with row 3 selected, deleting row 1 leaves 2 selected, and
// deleting row 3 leaves none. The callback runs after each successful deletion, even when the
// selected row stays the same.
bool CKxListCtrl::DeleteItem(int r) {
  if (r < 0 || r >= GetItemCount()) return false;
  rows_.erase(rows_.begin() + r);
  if (selected_row_ == r) selected_row_ = -1;
  else if (selected_row_ > r) --selected_row_;
  if (on_item_changed) on_item_changed();
  return true;
}

std::string CKxListCtrl::GetItemText(int r, int column) const {
  if (r < 0 || r >= GetItemCount()) return "";
  const auto& t = rows_[static_cast<size_t>(r)].texts;
  return column >= 0 && static_cast<size_t>(column) < t.size() ? t[static_cast<size_t>(column)] : "";
}

xml_obj* CKxListCtrl::GetItemData(int r) const {
  return r >= 0 && r < GetItemCount() ? rows_[static_cast<size_t>(r)].data : nullptr;
}

void CKxListCtrl::SetItemData(int r, xml_obj* data) {
  if (r >= 0 && r < GetItemCount()) rows_[static_cast<size_t>(r)].data = data;
}

bool CKxListCtrl::GetCheck(int r) const {
  return r >= 0 && r < GetItemCount() && rows_[static_cast<size_t>(r)].checked;
}

void CKxListCtrl::SetCheck(int r, bool on) {
  if (r >= 0 && r < GetItemCount()) rows_[static_cast<size_t>(r)].checked = on;
}

void CKxListCtrl::SetItemText(int r, int column, const std::string& text) {
  if (r < 0 || r >= GetItemCount() || column < 0 || column >= m_nColumns) return;
  rows_[static_cast<size_t>(r)].texts[static_cast<size_t>(column)] = text;
}

page_control CKxListCtrl::control(int id, int height) const {
  page_control c{.id = id, .kind = control_kind::list};
  c.columns = shown_titles_;
  const bool boxes = (m_dwExStyle & kLvsExCheckBoxes) != 0;
  for (const row& r : rows_) {
    std::vector<std::string> texts = r.texts;
    // The tick mark goes into a copy, so GetItemText still returns the plain text that deletion
    // compares with config.xml.
    if (boxes && !texts.empty()) texts.front() = (r.checked ? "[x] " : "[ ] ") + texts.front();
    c.rows.push_back(std::move(texts));
  }
  c.selected = selected_row_;
  c.height = height;
  return c;
}

}  // namespace kxconfig
