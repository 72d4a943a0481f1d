#include "configtool/control_view.h"

#include "configtool/prop_sheet.h"

#define NCURSES_NOMACROS
#include <ncurses.h>

#include <algorithm>
#include <cctype>

namespace kxconfig {

namespace {

bool focusable(const page_control& c) { return c.visible && c.enabled && c.kind != control_kind::label; }

std::string padded(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// The four fields of an address text, each right-aligned in three columns.
std::string ip_shown(const std::string& text) {
  std::vector<std::string> f(1);
  for (char c : text) {
    if (c == '.') f.emplace_back();
    else f.back() += c;
  }
  f.resize(4);
  std::string out;
  for (size_t i = 0; i < 4; ++i) out += (i ? "." : "") + std::string(3 - std::min<size_t>(f[i].size(), 3), ' ') + f[i];
  return out;
}

}  // namespace

std::vector<size_t> list_column_widths(const page_control& list, size_t room) {
  const size_t n = std::max<size_t>(list.columns.size(), 1);
  // Each column as wide as its widest text and one blank, so neighbouring cells never run together.
  std::vector<size_t> widths(n, 2);
  for (size_t i = 0; i < list.columns.size(); ++i) widths[i] = std::max(widths[i], list.columns[i].size() + 1);
  for (const auto& row : list.rows)
    for (size_t i = 0; i < row.size() && i < n; ++i) widths[i] = std::max(widths[i], row[i].size() + 1);
  // Columns of equal width when every one fits in its share.
  const size_t share = std::max<size_t>(room / n, 2);
  if (std::all_of(widths.begin(), widths.end(), [&](size_t w) { return w <= share; }))
    return std::vector<size_t>(n, share);
  size_t total = 0;
  for (const size_t w : widths) total += w;
  // Too wide: the widest columns give way first, down to a few characters each.
  constexpr size_t kNarrowest = 5;
  while (total > room) {
    const auto widest = std::max_element(widths.begin(), widths.end());
    if (*widest <= kNarrowest) break;
    --*widest;
    --total;
  }
  // Room left over goes to the last column, so a selected row shows as one bar.
  if (total < room) widths.back() += room - total;
  return widths;
}

std::vector<control_view::target> control_view::targets(const std::vector<page_control>& controls,
                                                        const std::vector<button>& buttons) const {
  std::vector<target> out;
  for (size_t i = 0; i < controls.size(); ++i)
    if (focusable(controls[i])) out.push_back({false, i});
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i].enabled) out.push_back({true, i});
  return out;
}

void control_view::take_focus_request(control_host& host, const std::vector<button>& buttons, bool reset) {
  const std::vector<page_control> controls = host.controls();
  const std::vector<target> t = targets(controls, buttons);
  if (reset || host.requested_focus >= 0) {
    focus_ = std::max(host.requested_focus, 0);
    host.requested_focus = -1;
    selected_text_id_ = 0;
  }
  if (host.requested_focus_id) {
    for (size_t i = 0; i < t.size(); ++i)
      if (!t[i].is_button && controls[t[i].index].id == host.requested_focus_id) focus_ = static_cast<int>(i);
    selected_text_id_ = host.select_text ? host.requested_focus_id : 0;
    host.requested_focus_id = 0;
    host.select_text = false;
  }
  const int n = static_cast<int>(t.size());
  if (n > 0) focus_ = std::clamp(focus_, 0, n - 1);
}

void control_view::put_text(int y, int x, std::string_view text, unsigned attr) {
  if (paint_ && y - top_ >= clip_top_ && y - top_ <= clip_bottom_) term_.text(y - top_, x, text, attr);
}

int control_view::put_caption(int y, int x, std::string_view caption, unsigned attr) {
  if (paint_ && y - top_ >= clip_top_ && y - top_ <= clip_bottom_) term_.caption(y - top_, x, caption, attr);
  return static_cast<int>(tui::strip_mnemonic(caption).size());
}

void control_view::put_fill(int y, int x, int width, unsigned attr) {
  if (paint_ && y - top_ >= clip_top_ && y - top_ <= clip_bottom_) term_.fill(y - top_, x, width, attr);
}

void control_view::add_hit(hit_box h) {
  h.y0 = std::max(h.y0 - top_, clip_top_);
  h.y1 = std::min(h.y1 - top_, clip_bottom_);
  if (paint_ && h.y0 <= h.y1) hits_.push_back(h);
}

void control_view::draw(const control_host& host, const std::vector<button>& buttons, int y) {
  hits_.clear();
  const int rows = term_.rows();
  // The controls get the rows between y and the rule above the buttons; when they need more, the
  // view scrolls so that the focused control shows whole.
  clip_top_ = y;
  clip_bottom_ = std::max(rows - 3, y);
  paint_ = false;
  const int saved_top = top_;
  top_ = 0;
  int focus_y0 = -1, focus_y1 = -1;
  const int end = lay_out(host, buttons, y, focus_y0, focus_y1);
  top_ = saved_top;
  const int room = clip_bottom_ - clip_top_ + 1;
  if (end - y <= room) {
    top_ = 0;
  } else {
    if (focus_y0 >= 0) {
      if (focus_y0 - top_ < clip_top_) top_ = focus_y0 - clip_top_;
      if (focus_y1 - top_ > clip_bottom_) top_ = focus_y1 - clip_bottom_;
    }
    top_ = std::clamp(top_, 0, end - y - room);
  }
  paint_ = true;
  lay_out(host, buttons, y, focus_y0, focus_y1);
  // What lies above or below the shown rows is marked at the right edge.
  const int cols = term_.cols();
  if (top_ > 0) term_.text(clip_top_, cols - 1, "^", A_BOLD);
  if (end - top_ > clip_bottom_ + 1) term_.text(clip_bottom_, cols - 1, "v", A_BOLD);
  draw_buttons(host.controls(), buttons);
}

int control_view::lay_out(const control_host& host, const std::vector<button>& buttons, int y, int& focus_y0,
                          int& focus_y1) {
  const int cols = term_.cols();
  const std::vector<page_control> controls = host.controls();
  const std::vector<target> t = targets(controls, buttons);
  auto focus_of = [&](bool is_button, size_t index) {
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i].is_button == is_button && t[i].index == index) return static_cast<int>(i);
    return -1;
  };
  int x = 3;
  bool first = true;
  for (size_t i = 0; i < controls.size(); ++i) {
    const page_control& c = controls[i];
    if (!c.visible && c.kind != control_kind::label) continue;  // a hidden label keeps its line
    const int fi = focus_of(false, i);
    const bool on = fi >= 0 && fi == focus_;
    const unsigned dim = c.enabled ? 0 : A_DIM;
    if (!(c.same_line && !first)) {
      if (!first) y += 1;
      x = 3;
      if (on) put_text(y, 1, ">");
    }
    first = false;
    const int control_y = y;
    switch (c.kind) {
      case control_kind::hover_button: {
        const size_t br = c.caption.find("\r\n");
        const unsigned base = on ? term_.hover_attr() : 0;
        put_fill(y, 2, cols - 2, base);
        put_fill(y + 1, 2, cols - 2, base);
        put_caption(y, 3, c.caption.substr(0, br), base | A_BOLD);
        if (br != std::string::npos) put_text(y + 1, 3, c.caption.substr(br + 2), base);
        add_hit({y, y + 1, 2, cols - 1, fi, 0, 0});
        y += 2;
        break;
      }
      case control_kind::button: {
        const unsigned a = dim | (on ? A_REVERSE : 0);
        put_text(y, x, on ? "[>" : "[ ", a);
        const int w = put_caption(y, x + 2, c.caption, a);
        put_text(y, x + 2 + w, on ? "<]" : " ]", a);
        add_hit({y, y, x, x + w + 3, fi, 0, 0});
        x += w + 6;
        break;
      }
      case control_kind::label: {
        if (!c.visible) break;
        const auto lines = tui::wrap_text(c.caption, static_cast<size_t>(std::max(cols - x - 1, 10)));
        for (size_t l = 0; l < lines.size(); ++l) put_caption(y + static_cast<int>(l), x, lines[l], dim);
        if (!lines.empty()) y += static_cast<int>(lines.size()) - 1;
        break;
      }
      case control_kind::radio:
      case control_kind::check: {
        const bool radio = c.kind == control_kind::radio;
        const std::string mark = radio ? (c.checked ? "(*) " : "( ) ") : (c.checked ? "[x] " : "[ ] ");
        put_text(y, x, mark, dim);
        const int w = put_caption(y, x + 4, c.caption, dim | (on ? A_BOLD : 0));
        add_hit({y, y, x, x + 4 + w, fi, 0, 0});
        x += w + 8;
        break;
      }
      case control_kind::edit:
        if (c.multiline) {
          // The caption on its line, the field below it showing its last lines.
          put_caption(y, x, c.caption, dim);
          std::vector<std::string> lines(1);
          for (char ch : c.text) {
            if (ch == '\n') lines.emplace_back();
            else lines.back() += ch;
          }
          const int h = std::max(c.height, 1);
          const size_t first_line = lines.size() > static_cast<size_t>(h) ? lines.size() - static_cast<size_t>(h) : 0;
          const size_t width = static_cast<size_t>(std::max(cols - x - 3, 10));
          const unsigned a = dim | (on ? A_BOLD : 0) | A_UNDERLINE;
          for (int l = 0; l < h; ++l) {
            const size_t line = first_line + static_cast<size_t>(l);
            std::string shown = line < lines.size() ? lines[line] : std::string();
            if (shown.size() > width) shown = shown.substr(shown.size() - width);
            put_text(y + 1 + l, x + 1, padded(shown, width), a);
          }
          add_hit({y, y + h, x, x + static_cast<int>(width) + 1, fi, 0, 0});
          y += h;
          break;
        }
        [[fallthrough]];
      case control_kind::combo:
      case control_kind::ip_address: {
        const int w = put_caption(y, x, c.caption, dim);
        const int fx = std::max(x + w + 1, 24);
        std::string shown;
        if (c.kind == control_kind::combo) {
          // As wide as its longest entry, so no choice is cut short.
          size_t width = 15;
          for (const std::string& o : c.options) width = std::max(width, o.size());
          width = std::min(width, static_cast<size_t>(std::max(cols - fx - 5, 8)));
          shown = "< " + padded(c.selected >= 0 && c.selected < static_cast<int>(c.options.size())
                                    ? c.options[static_cast<size_t>(c.selected)]
                                    : "",
                                width) + " >";
        }
        else if (c.kind == control_kind::ip_address)
          shown = "[" + ip_shown(c.text) + "]";
        else {
          // As wide as its length allows on the screen; a longer text shows its end, where typing
          // goes, behind a "<".
          const std::string text = c.secret ? std::string(c.text.size(), '*') : c.text;
          const size_t width =
              std::min<size_t>(c.max_length ? c.max_length : 40, static_cast<size_t>(std::max(cols - fx - 3, 4)));
          shown = "[" + padded(text.size() > width ? "<" + text.substr(text.size() - (width - 2)) : text, width) + "]";
        }
        const unsigned a = dim | (on ? A_BOLD : 0) | (on && selected_text_id_ == c.id ? A_REVERSE : 0);
        put_text(y, fx, shown, a);
        add_hit({y, y, x, fx + static_cast<int>(shown.size()), fi, 0, 0});
        x = fx + static_cast<int>(shown.size()) + 3;
        break;
      }
      case control_kind::list: {
        const std::vector<size_t> widths = list_column_widths(c, static_cast<size_t>(std::max(cols - 6, 8)));
        size_t total = 0;
        for (const size_t w : widths) total += w;
        auto line_of = [&](const std::vector<std::string>& cells) {
          std::string line;
          for (size_t i = 0; i < widths.size(); ++i)
            line += padded(i < cells.size() ? cells[i] : std::string(), widths[i] - 1) + " ";
          return line;
        };
        put_text(y, 3, line_of(c.columns), A_BOLD | A_UNDERLINE | dim);
        int& top = scroll_[c.id];
        if (c.selected >= 0) {
          if (c.selected < top) top = c.selected;
          if (c.selected >= top + c.height) top = c.selected - c.height + 1;
        }
        top = std::clamp(top, 0, std::max(static_cast<int>(c.rows.size()) - c.height, 0));
        for (int r = 0; r < c.height; ++r) {
          const int row = top + r;
          const int ly = y + 1 + r;
          if (row < static_cast<int>(c.rows.size())) {
            put_text(ly, 3, padded(line_of(c.rows[static_cast<size_t>(row)]), total),
                     row == c.selected ? A_REVERSE : 0);
            add_hit({ly, ly, 2, cols - 1, fi, c.id, row});
          } else {
            add_hit({ly, ly, 2, cols - 1, fi, c.id, -1});
          }
        }
        y += c.height;
        break;
      }
    }
    if (on) {
      focus_y0 = control_y;
      focus_y1 = y;
    }
  }
  return y + 1;
}

void control_view::draw_buttons(const std::vector<page_control>& controls, const std::vector<button>& buttons) {
  const int cols = term_.cols(), rows = term_.rows();
  const std::vector<target> t = targets(controls, buttons);
  auto focus_of = [&](bool is_button, size_t index) {
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i].is_button == is_button && t[i].index == index) return static_cast<int>(i);
    return -1;
  };
  term_.rule(rows - 2);
  int width = 0;
  for (const auto& b : buttons) width += static_cast<int>(tui::strip_mnemonic(b.caption).size()) + 5;
  int bx = std::max(cols - width, 0);
  for (size_t i = 0; i < buttons.size(); ++i) {
    const button& b = buttons[i];
    const int fi = focus_of(true, i);
    const bool on = fi >= 0 && fi == focus_;
    const unsigned a = !b.enabled ? A_DIM : on ? A_REVERSE : 0;
    term_.text(rows - 1, bx, on ? "[>" : "[ ", a);
    const int w = term_.caption(rows - 1, bx + 2, b.caption, a);
    term_.text(rows - 1, bx + 2 + w, on ? "<]" : " ]", a);
    if (b.enabled) hits_.push_back({rows - 1, rows - 1, bx, bx + w + 3, fi, 0, 0});
    bx += w + 5;
  }
}

int control_view::press(control_host& host, const std::vector<page_control>& controls,
                        const std::vector<button>& buttons, size_t focus_index) {
  const std::vector<target> t = targets(controls, buttons);
  if (focus_index >= t.size()) return 0;
  focus_ = static_cast<int>(focus_index);
  selected_text_id_ = 0;
  if (t[focus_index].is_button) return buttons[t[focus_index].index].id;
  const page_control& c = controls[t[focus_index].index];
  switch (c.kind) {
    case control_kind::hover_button:
    case control_kind::button:
    case control_kind::radio:
    case control_kind::check: host.on_control(c.id); return 0;
    case control_kind::combo:
      if (!c.options.empty()) host.on_choose(c.id, (c.selected + 1) % static_cast<int>(c.options.size()));
      return 0;
    default: return 0;
  }
}

void control_view::type_into(control_host& host, const page_control& c, int key) {
  const bool replace = selected_text_id_ == c.id;
  const std::string text = replace ? std::string() : c.text;
  if (c.kind == control_kind::ip_address) {
    selected_text_id_ = 0;
    host.on_text(c.id, ip_field_type(text, static_cast<char>(key)));
    return;
  }
  if (c.digits_only && (key < '0' || key > '9')) return;
  if (c.max_length && text.size() >= c.max_length) {
    host.on_overflow(c.id);
    return;
  }
  selected_text_id_ = 0;
  host.on_text(c.id, text + static_cast<char>(key));
}

int control_view::handle(control_host& host, const std::vector<button>& buttons, const tui::key_event& k) {
  const std::vector<page_control> controls = host.controls();
  const std::vector<target> t = targets(controls, buttons);
  const int n = static_cast<int>(t.size());
  const size_t at = static_cast<size_t>(std::max(focus_, 0));
  const page_control* on = focus_ < n && !t[at].is_button ? &controls[t[at].index] : nullptr;
  auto move = [&](int delta) {
    if (n) focus_ = (focus_ + delta + n) % n;
    selected_text_id_ = 0;
    return 0;
  };
  auto erase = [&](const page_control& c) {
    std::string text = selected_text_id_ == c.id ? std::string() : c.text;
    if (!text.empty()) text.pop_back();
    selected_text_id_ = 0;
    host.on_text(c.id, text);
    return 0;
  };
  // Enter outside a button moves on: Next, Finish or OK, never Back or Cancel; nothing when none
  // of them is enabled.
  auto default_button = [&]() -> int {
    for (const int id : {kIdNext, kIdFinish, kIdOk})
      for (const button& b : buttons)
        if (b.enabled && b.id == id) return b.id;
    return 0;
  };
  // Arrows on a radio button choose the next (or previous) one of its group, the run of radio
  // buttons around it, wrapping at the ends; the focus goes with the choice.
  auto choose_in_group = [&](int delta) {
    const size_t here = t[at].index;
    size_t lo = here, hi = here;
    while (lo > 0 && controls[lo - 1].kind == control_kind::radio) --lo;
    while (hi + 1 < controls.size() && controls[hi + 1].kind == control_kind::radio) ++hi;
    std::vector<size_t> group;
    for (size_t i = lo; i <= hi; ++i)
      if (focusable(controls[i])) group.push_back(i);
    size_t pos = 0;
    while (pos < group.size() && group[pos] != here) ++pos;
    if (group.size() < 2 || pos == group.size()) return 0;
    const size_t n = group.size();
    const size_t next = group[delta > 0 ? (pos + 1) % n : (pos + n - 1) % n];
    for (size_t i = 0; i < t.size(); ++i)
      if (!t[i].is_button && t[i].index == next) focus_ = static_cast<int>(i);
    selected_text_id_ = 0;
    host.on_control(controls[next].id);
    return 0;
  };
  const bool multiline = on && on->kind == control_kind::edit && on->multiline;
  const bool after_cr = last_was_cr_;
  last_was_cr_ = false;

  if (k.kind == tui::key_kind::mouse) {
    for (const hit_box& h : hits_) {
      if (k.y < h.y0 || k.y > h.y1 || k.x < h.x0 || k.x > h.x1) continue;
      if (h.list_id) {
        if (h.focus_index >= 0) focus_ = h.focus_index;
        host.on_list_click(h.list_id, h.row, k.code == 2);
        return 0;
      }
      return h.focus_index >= 0 ? press(host, controls, buttons, static_cast<size_t>(h.focus_index)) : 0;
    }
    return 0;
  }
  if (k.kind == tui::key_kind::alt) {
    for (size_t i = 0; i < t.size(); ++i) {
      const std::string& cap = t[i].is_button ? buttons[t[i].index].caption : controls[t[i].index].caption;
      if (tui::mnemonic_of(cap) != k.code) continue;
      const bool field = !t[i].is_button && (controls[t[i].index].kind == control_kind::edit ||
                                             controls[t[i].index].kind == control_kind::ip_address ||
                                             controls[t[i].index].kind == control_kind::list);
      if (field) {
        focus_ = static_cast<int>(i);
        return 0;
      }
      return press(host, controls, buttons, i);
    }
    return -1;
  }
  if (k.kind == tui::key_kind::special) {
    const bool is_list = on && on->kind == control_kind::list;
    const bool is_combo = on && on->kind == control_kind::combo;
    if (is_list && (k.code == KEY_UP || k.code == KEY_DOWN)) {
      const int count = static_cast<int>(on->rows.size());
      if (count == 0) return 0;
      int row = on->selected < 0 ? 0 : on->selected + (k.code == KEY_DOWN ? 1 : -1);
      row = std::clamp(row, 0, count - 1);
      host.on_list_click(on->id, row, false);
      return 0;
    }
    if (on && on->kind == control_kind::radio &&
        (k.code == KEY_UP || k.code == KEY_DOWN || k.code == KEY_LEFT || k.code == KEY_RIGHT))
      return choose_in_group(k.code == KEY_DOWN || k.code == KEY_RIGHT ? 1 : -1);
    // Page Up and Down, Home and End move a long list or combo box by a page or to its ends.
    if ((is_list || is_combo) && (k.code == KEY_PPAGE || k.code == KEY_NPAGE || k.code == KEY_HOME ||
                                  k.code == KEY_END)) {
      const int count = static_cast<int>(is_list ? on->rows.size() : on->options.size());
      if (count == 0) return 0;
      const int page = is_list ? std::max(on->height - 1, 1) : 10;
      int next = on->selected < 0 ? 0 : on->selected;
      if (k.code == KEY_PPAGE) next -= page;
      else if (k.code == KEY_NPAGE) next += page;
      else next = k.code == KEY_HOME ? 0 : count - 1;
      next = std::clamp(next, 0, count - 1);
      if (next == on->selected) return 0;
      if (is_list) host.on_list_click(on->id, next, false);
      else host.on_choose(on->id, next);
      return 0;
    }
    if (is_combo && (k.code == KEY_LEFT || k.code == KEY_RIGHT)) {
      const int count = static_cast<int>(on->options.size());
      if (count == 0) return 0;
      const int next = std::clamp(on->selected + (k.code == KEY_RIGHT ? 1 : -1), 0, count - 1);
      if (next != on->selected) host.on_choose(on->id, next);
      return 0;
    }
    if (on && (on->kind == control_kind::edit || on->kind == control_kind::ip_address) &&
        (k.code == KEY_BACKSPACE || k.code == KEY_DC))
      return erase(*on);
    if (k.code == KEY_BTAB || k.code == KEY_UP || k.code == KEY_LEFT) return move(-1);
    if (k.code == KEY_DOWN || k.code == KEY_RIGHT) return move(1);
    return -1;
  }
  if (k.kind != tui::key_kind::character) return -1;
  if (k.code == tui::key_tab) return move(1);
  const bool text_field = on && (on->kind == control_kind::edit || on->kind == control_kind::ip_address);
  if (text_field && (k.code == 127 || k.code == 8)) return erase(*on);
  if (multiline && (k.code == tui::key_enter || k.code == '\n')) {
    // A pasted text's line ends come as CR, LF or CR LF: each end is one line break.
    last_was_cr_ = k.code == tui::key_enter;
    if (k.code == '\n' && after_cr) return 0;
    type_into(host, *on, '\n');
    return 0;
  }
  if (text_field && k.code == tui::key_enter) return default_button();
  if (text_field && k.code >= 32 && k.code < 127) {
    type_into(host, *on, k.code);
    return 0;
  }
  if (on && on->kind == control_kind::combo && k.code == tui::key_enter) return default_button();
  // Typing a letter in a combo box or list jumps to the next entry starting with it.
  if (on && (on->kind == control_kind::combo || on->kind == control_kind::list) && k.code > 32 && k.code < 127) {
    const bool is_list = on->kind == control_kind::list;
    const int count = static_cast<int>(is_list ? on->rows.size() : on->options.size());
    auto first_letter = [&](int i) {
      const std::string& text = is_list ? (on->rows[static_cast<size_t>(i)].empty() ? std::string()
                                                                                   : on->rows[static_cast<size_t>(i)][0])
                                        : on->options[static_cast<size_t>(i)];
      return text.empty() ? 0 : std::tolower(static_cast<unsigned char>(text[0]));
    };
    const int want = std::tolower(k.code);
    for (int step = 1; step <= count; ++step) {
      const int i = ((on->selected < 0 ? -1 : on->selected) + step + count) % count;
      if (first_letter(i) != want) continue;
      if (i != on->selected) {
        if (is_list) host.on_list_click(on->id, i, false);
        else host.on_choose(on->id, i);
      }
      return 0;
    }
    return 0;
  }
  if (on && on->kind == control_kind::list) {
    if (k.code == tui::key_enter) host.on_list_click(on->id, on->selected, true);
    return k.code == tui::key_enter || k.code == ' ' ? 0 : -1;
  }
  // Space ticks a box or chooses a radio button; Enter there presses the default button.
  if (on && (on->kind == control_kind::check || on->kind == control_kind::radio) && k.code == tui::key_enter)
    return default_button();
  if (k.code == tui::key_enter || k.code == ' ') return press(host, controls, buttons, static_cast<size_t>(focus_));
  return -1;
}

}  // namespace kxconfig
