// The controls a page or dialog shows, as the terminal view draws them, and the events the view
// hands back. A host (page or dialog) lists its controls in Tab order with their current state and
// changes its own members in the handlers; the view keeps nothing but the focus.
#pragma once

#include <string>
#include <vector>

namespace kxconfig {

enum class control_kind {
  hover_button,  // two-line button ("title\r\ndescription")
  button,        // push button
  label,         // text only, never focused
  radio,         // "(*) caption"; a press selects it, the arrow keys choose a neighbour of its group
  check,         // "[x] caption"; a press toggles it
  combo,         // drop-down list: Left/Right/Space choose the neighbouring entry
  edit,          // text field: one line, or with `multiline` `height` lines (Enter breaks the line)
  ip_address,    // four numeric fields of up to three digits (0-255), "." moves to the next
  list,          // report-style list with column titles and rows
};

struct page_control {
  int id = 0;
  control_kind kind = control_kind::button;
  std::string caption{};  // "&" marks the mnemonic
  bool enabled = true;
  bool visible = true;
  bool same_line = false;  // drawn right of the previous control
  bool checked = false;    // radio, check
  std::string text{};      // edit, ip_address: the field's text
  size_t max_length = 0;   // edit: 0 = no limit; typing past it is an overflow
  bool digits_only = false;
  bool secret = false;  // edit: drawn as "*"
  bool multiline = false;  // edit: line breaks ("\n") are typed and kept; Tab leaves the field
  std::vector<std::string> options{};  // combo entries
  int selected = -1;                 // combo entry, list row (-1: none)
  std::vector<std::string> columns{};  // list column titles
  std::vector<std::vector<std::string>> rows{};
  int height = 0;  // list rows shown; lines of a multi-line edit
};

class control_host {
 public:
  virtual ~control_host() = default;
  virtual std::vector<page_control> controls() const { return {}; }
  // A button, check box or radio button pressed.
  virtual void on_control(int /*id*/) {}
  // An edit or address field's new text.
  virtual void on_text(int /*id*/, const std::string& /*text*/) {}
  // A key typed into a full edit field (its text stays).
  virtual void on_overflow(int /*id*/) {}
  // A combo box entry chosen.
  virtual void on_choose(int /*id*/, int /*index*/) {}
  // A mouse click on a list: the row hit or -1; double_click for the second click of a pair.
  virtual void on_list_click(int /*id*/, int /*row*/, bool /*double_click*/) {}

  // Control index the view focuses when the host has been activated (-1: the first).
  int requested_focus = -1;
  // Control id the view moves the focus to next (0: none); with select_text the field's text is
  // selected, so the next typed character replaces it.
  int requested_focus_id = 0;
  bool select_text = false;
  void focus_control(int id, bool select) {
    requested_focus_id = id;
    select_text = select;
  }
};

// The address-field rules: a digit joins the current field (a fourth digit starts the next one; a
// value above 255 becomes 255), "." moves to the next field; at most four fields. Answers the new
// text, or the old one when the key does not fit.
std::string ip_field_type(const std::string& text, char key);
// The four bytes of an address text; an empty or missing field reads as 0.
void ip_field_bytes(const std::string& text, unsigned char out[4]);

}  // namespace kxconfig
