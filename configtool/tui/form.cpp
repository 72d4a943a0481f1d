#include "configtool/tui/form.h"

#define NCURSES_NOMACROS
#include <ncurses.h>

#include <algorithm>
#include <utility>

namespace tui {

namespace {

struct focusable {
  bool field;
  size_t index;
};

std::vector<focusable> focus_list(const form& f) {
  std::vector<focusable> out;
  for (size_t i = 0; i < f.fields.size(); ++i)
    if (f.fields[i].enabled) out.push_back({true, i});
  for (size_t i = 0; i < f.buttons.size(); ++i)
    if (f.buttons[i].enabled) out.push_back({false, i});
  return out;
}

void draw(terminal& t, const form& f, const std::vector<focusable>& order, size_t focus, size_t& scroll,
          size_t& text_scroll) {
  t.clear();
  const int cols = t.cols(), rows = t.rows();
  t.fill(0, 0, cols, A_REVERSE);
  t.text(0, std::max((cols - static_cast<int>(f.caption.size())) / 2, 0), f.caption, A_REVERSE | A_BOLD);
  t.text(1, 1, f.title, A_BOLD);
  // A subtitle wider than the terminal takes a second line rather than losing its end.
  int head = 2;
  for (const std::string& l : wrap_text(f.subtitle, static_cast<size_t>(std::max(cols - 4, 10))))
    if (head < 4) t.text(head++, 3, l);
  head = std::max(head, 3);
  t.rule(head);
  // Nothing above the buttons' rule is drawn over it, however small the terminal: the text gives
  // way to the fields, and shows a window of its lines that PgUp and PgDn move.
  const int last_row = rows - 3;
  int y = head + 2;
  std::vector<std::string> text_lines;
  for (const std::string& para : f.text)
    for (const std::string& l : wrap_text(para, static_cast<size_t>(std::max(cols - 4, 10)))) text_lines.push_back(l);
  const int fields_rows = 2 * static_cast<int>(f.fields.size());
  const size_t text_room =
      static_cast<size_t>(std::max(last_row + 1 - y - fields_rows - (text_lines.empty() ? 0 : 1), 1));
  text_scroll = text_lines.size() > text_room ? std::min(text_scroll, text_lines.size() - text_room + 1) : 0;
  const size_t text_first = text_scroll;
  for (size_t i = text_first; i < text_lines.size() && i < text_first + text_room; ++i) {
    const bool cut = i + 1 == text_first + text_room && i + 1 < text_lines.size();
    t.text(y++, 2, cut ? "(" + std::to_string(text_lines.size() - i) + " more lines: PgDn)" : text_lines[i],
           cut ? A_DIM : 0);
  }
  if (!text_lines.empty()) ++y;
  auto focused = [&](bool field, size_t i) {
    return focus < order.size() && order[focus].field == field && order[focus].index == i;
  };
  for (size_t i = 0; i < f.fields.size(); ++i) {
    const form_field& fd = f.fields[i];
    const bool on = focused(true, i);
    if (y > last_row) break;
    t.text(y, 1, on ? ">" : " ");
    t.text(y, 2, fd.label, fd.enabled ? 0 : A_DIM);
    const int x = 2 + static_cast<int>(fd.label.size()) + 1;
    const std::string shown = fd.value ? (fd.secret ? std::string(fd.value->size(), '*') : *fd.value) : "";
    const int width = std::max(cols - x - 1, 4);
    t.fill(y, x, width, fd.enabled ? A_UNDERLINE : A_DIM);
    const std::string tail = shown.size() > static_cast<size_t>(width - 1) ? shown.substr(shown.size() - (width - 1)) : shown;
    t.text(y, x, tail, (fd.enabled ? A_UNDERLINE : A_DIM) | (on ? A_BOLD : 0));
    y += 2;
  }
  // Long rows wrap under their text column (the first ten columns hold a short label); rows that
  // do not fit scroll with PgUp and PgDn.
  const size_t room = static_cast<size_t>(std::max(cols - 4, 20));
  std::vector<std::pair<int, std::string>> lines;  // column, text
  for (const std::string& r : f.rows) {
    const std::vector<std::string> first = wrap_text(r, room);
    if (first.empty()) {
      lines.emplace_back(2, "");
      continue;
    }
    lines.emplace_back(2, first[0]);
    std::string rest = r.size() > first[0].size() ? r.substr(first[0].size()) : "";
    rest.erase(0, std::min(rest.find_first_not_of(' '), rest.size()));
    for (const std::string& more : wrap_text(rest, room - 10)) lines.emplace_back(12, more);
  }
  const int note_lines = f.note.empty() ? 0 : static_cast<int>(std::min<size_t>(wrap_text(f.note, room).size(), 3));
  const int bottom = rows - 2 - note_lines;  // the first line the rows may not use
  const size_t shown = static_cast<size_t>(std::max(bottom - y, 0));
  scroll = lines.size() > shown ? std::min(scroll, lines.size() - shown) : 0;
  const bool more_below = lines.size() > scroll + shown;
  const size_t fit = more_below && shown ? shown - 1 : shown;
  for (size_t i = scroll; i < lines.size() && i < scroll + fit; ++i) t.text(y++, lines[i].first, lines[i].second);
  if (more_below && shown)
    t.text(y, 2, "(" + std::to_string(lines.size() - scroll - fit) + " more lines: PgDn)", A_DIM);
  if (!f.note.empty()) {
    const std::vector<std::string> note = wrap_text(f.note, room);
    int at = rows - 2 - note_lines;
    for (size_t i = 0; i < note.size() && i < 3; ++i) t.text(at++, 2, note[i], A_BOLD);
  }
  t.rule(rows - 2);
  int width = 0;
  for (const auto& b : f.buttons) width += static_cast<int>(strip_mnemonic(b.caption).size()) + 5;
  int x = std::max(cols - width, 0);
  for (size_t i = 0; i < f.buttons.size(); ++i) {
    const form_button& b = f.buttons[i];
    const bool on = focused(false, i);
    const unsigned a = !b.enabled ? A_DIM : on ? A_REVERSE : 0;
    t.text(rows - 1, x, on ? "[>" : "[ ", a);
    const int w = t.caption(rows - 1, x + 2, b.caption, a);
    t.text(rows - 1, x + 2 + w, on ? "<]" : " ]", a);
    x += w + 5;
  }
  t.refresh();
}

}  // namespace

int run_form(terminal& term, form& f, const std::function<void(form&)>& on_change) {
  size_t focus = 0, scroll = 0, text_scroll = 0;
  {
    const std::vector<focusable> order = focus_list(f);
    const bool field_first = !order.empty() && order.front().field;
    for (size_t i = 0; !field_first && f.focus && i < order.size(); ++i)
      if (f.buttons[order[i].index].id == f.focus) focus = i;
  }
  term.set_redraw([&] { draw(term, f, focus_list(f), focus, scroll, text_scroll); });
  for (;;) {
    std::vector<focusable> order = focus_list(f);
    if (!order.empty()) focus = std::min(focus, order.size() - 1);
    draw(term, f, order, focus, scroll, text_scroll);
    if (f.shown) std::exchange(f.shown, nullptr)();
    const key_event k = term.read_key();
    if (k.kind == key_kind::special && k.code == KEY_EXIT) {
      term.set_redraw(nullptr);
      return 0;
    }
    const bool on_field = focus < order.size() && order[focus].field;
    if (k.kind == key_kind::alt) {
      for (const auto& b : f.buttons)
        if (b.enabled && mnemonic_of(b.caption) == k.code) {
          term.set_redraw(nullptr);
          return b.id;
        }
      continue;
    }
    if (k.kind == key_kind::special) {
      if (k.code == KEY_F(1) && !f.help.empty()) {
        term.ask({f.help, f.caption, buttons::ok, icon::information, 0});
        continue;
      }
      if (k.code == KEY_NPAGE) {
        scroll += 8;
        text_scroll += 4;
        continue;
      }
      if (k.code == KEY_PPAGE) {
        scroll = scroll > 8 ? scroll - 8 : 0;
        text_scroll = text_scroll > 4 ? text_scroll - 4 : 0;
        continue;
      }
      if (k.code == KEY_BTAB || k.code == KEY_UP) focus = order.empty() ? 0 : (focus + order.size() - 1) % order.size();
      else if (k.code == KEY_DOWN) focus = order.empty() ? 0 : (focus + 1) % order.size();
      else if (on_field && (k.code == KEY_BACKSPACE || k.code == KEY_DC)) {
        std::string* v = f.fields[order[focus].index].value;
        if (v && !v->empty()) v->pop_back();
        if (on_change) on_change(f);
      }
      continue;
    }
    if (k.kind != key_kind::character) continue;
    if (k.code == key_tab) {
      focus = order.empty() ? 0 : (focus + 1) % order.size();
    } else if (k.code == key_escape) {
      for (const auto& b : f.buttons)
        if (strip_mnemonic(b.caption) == "Cancel") {
          term.set_redraw(nullptr);
          return b.id;
        }
      if (f.escape) {
        term.set_redraw(nullptr);
        return f.escape;
      }
    } else if (k.code == key_enter) {
      if (on_field) {
        focus = (focus + 1) % order.size();
      } else if (focus < order.size()) {
        term.set_redraw(nullptr);
        return f.buttons[order[focus].index].id;
      }
    } else if (on_field && (k.code == 127 || k.code == 8)) {
      std::string* v = f.fields[order[focus].index].value;
      if (v && !v->empty()) v->pop_back();
      if (on_change) on_change(f);
    } else if (on_field && k.code >= 32 && k.code < 256) {
      form_field& fd = f.fields[order[focus].index];
      if (fd.value && fd.value->size() < fd.max_length) fd.value->push_back(static_cast<char>(k.code));
      if (on_change) on_change(f);
    }
  }
}

}  // namespace tui
