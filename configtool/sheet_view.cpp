#include "configtool/sheet_view.h"

#include "configtool/prop_sheet.h"
#include "configtool/tui/terminal.h"

#define NCURSES_NOMACROS
#include <ncurses.h>

#include <algorithm>

namespace kxconfig {

namespace {

struct hit_box {
  int y0, y1, x0, x1;
  int focus_index;
};

class sheet_view {
 public:
  sheet_view(tui::terminal& t, CKxConfigPropertySheet& s) : term_(t), sheet_(s) {}

  void run() {
    term_.set_redraw([this] { draw(); });
    sheet_.OnInitDialog();
    sheet_.pump();
    while (!sheet_.closed()) {
      take_focus_request();
      draw();
      const tui::key_event k = term_.read_key();
      if (k.kind == tui::key_kind::special && k.code == KEY_EXIT) break;
      handle(k);
      sheet_.pump();
    }
    term_.set_redraw(nullptr);
  }

 private:
  std::vector<page_control> page_controls() const {
    CKxPropPage* p = sheet_.GetActivePage();
    return p ? p->controls() : std::vector<page_control>{};
  }
  std::vector<CKxConfigPropertySheet::button> enabled_buttons() const {
    std::vector<CKxConfigPropertySheet::button> out;
    for (const auto& b : sheet_.visible_buttons())
      if (b.enabled) out.push_back(b);
    return out;
  }
  int focus_count() const { return static_cast<int>(page_controls().size() + enabled_buttons().size()); }

  void take_focus_request() {
    CKxPropPage* p = sheet_.GetActivePage();
    if (!p) return;
    if (sheet_.GetActiveIndex() != shown_page_ || p->requested_focus >= 0) {
      focus_ = std::max(p->requested_focus, 0);
      p->requested_focus = -1;
      shown_page_ = sheet_.GetActiveIndex();
    }
    const int n = focus_count();
    if (n > 0) focus_ = std::clamp(focus_, 0, n - 1);
  }

  void activate(int index) {
    const auto controls = page_controls();
    if (index < static_cast<int>(controls.size())) {
      focus_ = index;
      if (CKxPropPage* p = sheet_.GetActivePage()) p->on_control(controls[static_cast<size_t>(index)].id);
      return;
    }
    const auto buttons = enabled_buttons();
    const size_t b = static_cast<size_t>(index) - controls.size();
    if (b < buttons.size()) {
      focus_ = index;
      sheet_.PressButton(buttons[b].id);
    }
  }

  void handle(const tui::key_event& k) {
    const int n = focus_count();
    if (k.kind == tui::key_kind::mouse) {
      for (const hit_box& h : hits_)
        if (k.y >= h.y0 && k.y <= h.y1 && k.x >= h.x0 && k.x <= h.x1) return activate(h.focus_index);
      return;
    }
    if (k.kind == tui::key_kind::alt) {
      const auto controls = page_controls();
      for (size_t i = 0; i < controls.size(); ++i)
        if (tui::mnemonic_of(controls[i].caption) == k.code) return activate(static_cast<int>(i));
      const auto buttons = enabled_buttons();
      for (size_t i = 0; i < buttons.size(); ++i)
        if (tui::mnemonic_of(buttons[i].caption) == k.code) return activate(static_cast<int>(controls.size() + i));
      return;
    }
    if (k.kind == tui::key_kind::special) {
      if (k.code == KEY_BTAB || k.code == KEY_UP || k.code == KEY_LEFT) focus_ = n ? (focus_ + n - 1) % n : 0;
      else if (k.code == KEY_DOWN || k.code == KEY_RIGHT) focus_ = n ? (focus_ + 1) % n : 0;
      else if (k.code == KEY_F(1)) sheet_.OnCommand(kIdHelp);
      return;
    }
    if (k.kind != tui::key_kind::character) return;
    if (k.code == tui::key_tab) focus_ = n ? (focus_ + 1) % n : 0;
    else if (k.code == tui::key_enter || k.code == ' ') activate(focus_);
    else if (k.code == tui::key_escape) sheet_.OnCommand(kIdCancel);
  }

  void draw() {
    hits_.clear();
    term_.clear();
    const int cols = term_.cols(), rows = term_.rows();
    term_.fill(0, 0, cols, A_REVERSE);
    term_.text(0, std::max((cols - static_cast<int>(sheet_.title.size())) / 2, 0), sheet_.title, A_REVERSE | A_BOLD);
    CKxPropPage* page = sheet_.GetActivePage();
    if (page) {
      term_.text(1, 1, page->m_strTitle, A_BOLD);
      term_.text(2, 3, page->m_strSubTitle);
    }
    term_.rule(3);

    const auto controls = page_controls();
    int y = 5;
    for (size_t i = 0; i < controls.size(); ++i) {
      const bool focused = static_cast<int>(i) == focus_;
      const std::string& cap = controls[i].caption;
      const size_t br = cap.find("\r\n");
      const std::string head = cap.substr(0, br);
      const std::string desc = br == std::string::npos ? std::string() : cap.substr(br + 2);
      const unsigned base = focused && controls[i].hover ? term_.hover_attr() : 0;
      term_.fill(y, 2, cols - 2, base);
      if (controls[i].hover) term_.fill(y + 1, 2, cols - 2, base);
      term_.text(y, 1, focused ? ">" : " ");
      term_.caption(y, 3, head, base | A_BOLD);
      if (!desc.empty()) term_.text(y + 1, 3, desc, base);
      hits_.push_back({y, y + 1, 2, cols - 1, static_cast<int>(i)});
      y += controls[i].hover ? 3 : 2;
    }

    term_.rule(rows - 2);
    const auto all = sheet_.visible_buttons();
    int width = 0;
    for (const auto& b : all) width += static_cast<int>(tui::strip_mnemonic(b.caption).size()) + 5;
    int x = std::max(cols - width, 0);
    int enabled_index = static_cast<int>(controls.size());
    for (const auto& b : all) {
      const bool focused = b.enabled && enabled_index == focus_;
      const unsigned a = !b.enabled ? A_DIM : focused ? A_REVERSE : 0;
      term_.text(rows - 1, x, focused ? "[>" : "[ ", a);
      const int w = term_.caption(rows - 1, x + 2, b.caption, a);
      term_.text(rows - 1, x + 2 + w, focused ? "<]" : " ]", a);
      if (b.enabled) hits_.push_back({rows - 1, rows - 1, x, x + w + 3, enabled_index++});
      x += w + 5;
    }
    term_.refresh();
  }

  tui::terminal& term_;
  CKxConfigPropertySheet& sheet_;
  int focus_ = 0;
  int shown_page_ = -1;
  std::vector<hit_box> hits_;
};

}  // namespace

void run_sheet_view(tui::terminal& term, CKxConfigPropertySheet& sheet) { sheet_view(term, sheet).run(); }

}  // namespace kxconfig
