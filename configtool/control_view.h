// The terminal view's drawing and key handling of a page's or dialog's controls (configtool/
// controls.h) and of the row of buttons at the bottom. Tab, Up and Down move the focus over the
// enabled controls and buttons; Up and Down move a focused list's selection, Left and Right choose
// in a combo box, the four arrows choose within a radio button's group; Enter and Space press;
// Enter in a one-line text field presses the first button, in a multi-line one it breaks the line;
// mouse clicks press or select what they hit (a double click on a list is handed on as one).
#pragma once

#include "configtool/controls.h"
#include "configtool/tui/terminal.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kxconfig {

// The widths of a list's columns within `room` characters: equal shares when every column's widest
// text and a blank fit in one, else each as its widest text plus a blank (so cells never run
// together), the widest giving way first when they do not fit.
std::vector<size_t> list_column_widths(const page_control& list, size_t room);

class control_view {
 public:
  explicit control_view(tui::terminal& t) : term_(t) {}

  struct button {
    int id;
    std::string caption;
    bool enabled;
  };

  // Takes the host's focus requests; `reset` puts the focus on the requested or first control.
  void take_focus_request(control_host& host, const std::vector<button>& buttons, bool reset);
  // Draws the controls from row y and the buttons in the bottom row (the caller drew the rest).
  void draw(const control_host& host, const std::vector<button>& buttons, int y);
  // A key: the id of a bottom button it pressed, 0 when it was used otherwise, -1 when not used.
  int handle(control_host& host, const std::vector<button>& buttons, const tui::key_event& k);

 private:
  struct target {
    bool is_button;
    size_t index;
  };
  struct hit_box {
    int y0, y1, x0, x1;
    int focus_index;  // -1: not focusable
    int list_id;      // a list's row line: the list, and the row (-1: empty part)
    int row;
  };
  std::vector<target> targets(const std::vector<page_control>& controls, const std::vector<button>& buttons) const;
  int press(control_host& host, const std::vector<page_control>& controls, const std::vector<button>& buttons,
            size_t focus_index);
  void type_into(control_host& host, const page_control& c, int key);
  // Lays the controls out from row y (drawing them when paint_ is set); answers the row below the
  // last and the rows of the focused control (-1 when a button has the focus).
  int lay_out(const control_host& host, const std::vector<button>& buttons, int y, int& focus_y0, int& focus_y1);
  void draw_buttons(const std::vector<page_control>& controls, const std::vector<button>& buttons);
  // Drawing through the scrolled window of rows clip_top_..clip_bottom_ (page rows less top_).
  void put_text(int y, int x, std::string_view text, unsigned attr = 0);
  int put_caption(int y, int x, std::string_view caption, unsigned attr = 0);
  void put_fill(int y, int x, int width, unsigned attr = 0);
  void add_hit(hit_box h);

  tui::terminal& term_;
  int focus_ = 0;
  int selected_text_id_ = 0;
  bool last_was_cr_ = false;  // the last key was a CR typed into a multi-line field
  std::vector<hit_box> hits_;
  int top_ = 0;  // page rows scrolled off above the window
  int clip_top_ = 0, clip_bottom_ = 0;
  bool paint_ = false;
  std::map<int, int> scroll_;
};

}  // namespace kxconfig
