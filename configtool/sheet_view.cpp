#include "configtool/sheet_view.h"

#include "configtool/control_view.h"
#include "configtool/dialog.h"
#include "configtool/prop_sheet.h"
#include "configtool/tui/terminal.h"

#define NCURSES_NOMACROS
#include <ncurses.h>

#include <algorithm>

namespace kxconfig {

namespace {

void title_bar(tui::terminal& term, const std::string& title) {
  term.fill(0, 0, term.cols(), A_REVERSE);
  term.text(0, std::max((term.cols() - static_cast<int>(title.size())) / 2, 0), title, A_REVERSE | A_BOLD);
}

class sheet_view {
 public:
  sheet_view(tui::terminal& t, CKxConfigPropertySheet& s) : term_(t), sheet_(s), controls_(t) {}

  void run() {
    sheet_.wake_view = [this] { term_.wake(); };
    sheet_.OnInitDialog();
    sheet_.pump();
    while (!sheet_.closed()) {
      term_.set_redraw([this] { draw(); });
      take_focus_request();
      draw();
      CKxPropPage* page = sheet_.GetActivePage();
      const int period = page ? page->timer_period_ms() : 0;
      const tui::key_event k = term_.read_key(period > 0 ? period : -1);
      if (k.kind == tui::key_kind::special && k.code == KEY_EXIT) break;
      if (k.kind == tui::key_kind::none) {
        if (page && period > 0) page->OnTimer();
      } else if (k.kind != tui::key_kind::wake) {
        handle(k);
      }
      sheet_.pump();
    }
    // A page's worker may still ask boxes: they are shown until it ends.
    for (int i = 0; i < sheet_.GetPageCount(); ++i)
      while (sheet_.GetPage(i)->work_running()) term_.read_key(50);
    sheet_.wake_view = nullptr;
    term_.set_redraw(nullptr);
  }

 private:
  std::vector<control_view::button> buttons() const {
    std::vector<control_view::button> out;
    for (const auto& b : sheet_.visible_buttons()) out.push_back({b.id, b.caption, b.enabled});
    return out;
  }

  void take_focus_request() {
    CKxPropPage* p = sheet_.GetActivePage();
    if (!p) return;
    const bool changed = sheet_.GetActiveIndex() != shown_page_ || p != shown_;
    shown_page_ = sheet_.GetActiveIndex();
    shown_ = p;
    controls_.take_focus_request(*p, buttons(), changed);
  }

  void handle(const tui::key_event& k) {
    CKxPropPage* page = sheet_.GetActivePage();
    if (!page) {
      if (k.kind == tui::key_kind::character && k.code == tui::key_escape) sheet_.OnCommand(kIdCancel);
      return;
    }
    if (k.kind == tui::key_kind::special && k.code == KEY_F(1)) return sheet_.OnCommand(kIdHelp);
    if (k.kind == tui::key_kind::character && k.code == tui::key_escape) return sheet_.OnCommand(kIdCancel);
    const int pressed = controls_.handle(*page, buttons(), k);
    if (pressed > 0) sheet_.PressButton(pressed);
  }

  void draw() {
    term_.clear();
    title_bar(term_, sheet_.title);
    CKxPropPage* page = sheet_.GetActivePage();
    if (page) {
      term_.text(1, 1, page->m_strTitle, A_BOLD);
      term_.text(2, 3, page->m_strSubTitle);
    }
    term_.rule(3);
    if (page) controls_.draw(*page, buttons(), 5);
    term_.refresh();
  }

  tui::terminal& term_;
  CKxConfigPropertySheet& sheet_;
  control_view controls_;
  int shown_page_ = -1;
  const CKxPropPage* shown_ = nullptr;
};

class dialog_view {
 public:
  dialog_view(tui::terminal& t, CKxDialog& d) : term_(t), dialog_(d), controls_(t) {}

  void run() {
    const std::vector<control_view::button> b = buttons();
    controls_.take_focus_request(dialog_, b, true);
    while (!dialog_.ended()) {
      term_.set_redraw([this] { draw(); });
      controls_.take_focus_request(dialog_, b, false);
      draw();
      const tui::key_event k = term_.read_key();
      if (k.kind == tui::key_kind::special && k.code == KEY_EXIT) {
        dialog_.OnCancel();
        break;
      }
      if (k.kind == tui::key_kind::character && k.code == tui::key_escape) {
        dialog_.OnCancel();
        continue;
      }
      const int pressed = controls_.handle(dialog_, b, k);
      if (pressed == kIdOk) dialog_.OnOK();
      else if (pressed == kIdCancel) dialog_.OnCancel();
    }
    term_.set_redraw(nullptr);
  }

 private:
  static std::vector<control_view::button> buttons() {
    return {{kIdOk, kOkText, true}, {kIdCancel, kCancelText, true}};
  }

  void draw() {
    term_.clear();
    title_bar(term_, dialog_.title);
    controls_.draw(dialog_, buttons(), 2);
    term_.refresh();
  }

  tui::terminal& term_;
  CKxDialog& dialog_;
  control_view controls_;
};

}  // namespace

void run_sheet_view(tui::terminal& term, CKxConfigPropertySheet& sheet) { sheet_view(term, sheet).run(); }

void run_dialog_view(tui::terminal& term, CKxDialog& dialog) { dialog_view(term, dialog).run(); }

}  // namespace kxconfig
