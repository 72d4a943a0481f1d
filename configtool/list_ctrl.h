// CKxListCtrl: the list of the pages that edit lists of config.xml (and, in check-box mode, of the
// SSL page). Rows are queued and then populated, or inserted and rewritten one at a time; each row
// carries its config.xml element (not owned) as item data. Clicks select the row hit (a miss keeps
// the old one); a double click asks the owner to edit that row, or to add one on a miss; in
// check-box mode a click (or an arrow key) leaves exactly the hit row ticked and selected.
#pragma once

#include "base/xml.h"
#include "configtool/controls.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kxconfig {

class CKxPropPage;

inline constexpr uint32_t kLvsExGridLines = 0x1, kLvsExCheckBoxes = 0x4, kLvsExFullRowSelect = 0x20,
                          kLvsExFlatSb = 0x100;

class CKxListCtrl {
 public:
  explicit CKxListCtrl(CKxPropPage* owner) : owner_(owner) {}

  std::vector<std::string> m_columnTitles;
  int m_nColumns = 3;
  uint32_t m_dwExStyle = kLvsExGridLines | kLvsExFullRowSelect | kLvsExFlatSb;
  int m_nSelected = -1;
  // Called when the selection changes (the list's item-changed notification).
  std::function<void()> on_item_changed;

  // Keeps the row for the next Populate when it has m_nColumns texts.
  void QueueRow(std::vector<std::string> texts, xml_obj* data);
  // Makes the columns on the first call, then appends the queued rows in order.
  void Populate();
  void InsertRow(std::vector<std::string> texts, xml_obj* data);
  void UpdateSelectedRow(std::vector<std::string> texts, xml_obj* data);
  std::string GetColumnTitle(int column) const;

  // A click on a row (-1: an empty part of the list).
  void OnClick(bool double_click, int row);

  void DeleteAllItems();
  bool DeleteItem(int row);
  int GetItemCount() const { return static_cast<int>(rows_.size()); }
  int GetFirstSelected() const { return selected_row_; }
  std::string GetItemText(int row, int column) const;
  xml_obj* GetItemData(int row) const;
  bool GetCheck(int row) const;
  void SetCheck(int row, bool on);
  void SetItemData(int row, xml_obj* data);
  // Sets a cell's text.
  void SetItemText(int row, int column, const std::string& text);

  // The list as the view shows it.
  page_control control(int id, int height) const;

 private:
  struct row {
    std::vector<std::string> texts;
    xml_obj* data = nullptr;
    bool checked = false;
  };
  void select(int row);

  CKxPropPage* owner_;
  std::vector<row> queued_, rows_;
  bool columns_made_ = false;
  std::vector<std::string> shown_titles_;
  int selected_row_ = -1;
};

}  // namespace kxconfig
