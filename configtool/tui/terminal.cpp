#include "configtool/tui/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#define NCURSES_NOMACROS
#include <ncurses.h>

namespace tui {

namespace {

// Set by request_stop (a signal handler may call it); lock-free, so safe there.
std::atomic<bool> stop_flag{false};
std::atomic<int> stop_wake_fd{-1};  // the open terminal's wake pipe

// The base colour of the owner-drawn buttons (the hover cache's first base).
constexpr rgb button_face{214, 207, 169};
constexpr short hover_pair = 1;

const char* button_label(int id) {
  switch (id) {
    case id_yes: return "&Yes";
    case id_no: return "&No";
    case id_cancel: return "Cancel";
    default: return "OK";
  }
}

}  // namespace

std::string strip_mnemonic(std::string_view caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    else if (caption[i] == '&') continue;
    out += caption[i];
  }
  return out;
}

char mnemonic_of(std::string_view caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    const char c = caption[i + 1];
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return 0;
}

std::vector<std::string> wrap_text(std::string_view text, size_t width) {
  std::vector<std::string> out;
  if (width == 0) width = 1;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    do {
      if (line.size() <= width) {
        out.emplace_back(line);
        break;
      }
      size_t cut = line.rfind(' ', width);
      if (cut == std::string_view::npos || cut == 0) cut = width;
      out.emplace_back(line.substr(0, cut));
      line.remove_prefix(cut);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    } while (!line.empty());
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::unique_ptr<terminal> terminal::open(std::string& why) {
  if (!::isatty(0) || !::isatty(1)) {
    why = ::isatty(1) ? "standard input is not a terminal"
          : ::isatty(0) ? "standard output is not a terminal"
                        : "standard input and output are not a terminal";
    return nullptr;
  }
  std::setlocale(LC_ALL, "");
  SCREEN* screen = ::newterm(nullptr, stdout, stdin);
  if (!screen) {
    why = "the terminal type is unknown";
    return nullptr;
  }
  ::set_term(screen);
  // A terminal that cannot place the cursor (TERM=dumb, a printer-like one) would draw every form
  // as one line and leave the user working blind: refused as an unknown one is.
  const char* place = ::tigetstr(const_cast<char*>("cup"));
  if (!place || place == reinterpret_cast<const char*>(-1)) {
    ::endwin();
    ::delscreen(screen);
    const char* type = std::getenv("TERM");
    why = std::string("the terminal type \"") + (type ? type : "") + "\" cannot place the cursor";
    return nullptr;
  }
  std::unique_ptr<terminal> t(new terminal());
  // Without an alternate screen the last frame would stay on the terminal after the program.
  const char* alternate = ::tigetstr(const_cast<char*>("smcup"));
  t->clear_on_exit_ = !alternate || alternate == reinterpret_cast<const char*>(-1);
  t->owner_ = std::this_thread::get_id();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    t->wake_read_ = fds[0];
    t->wake_write_ = fds[1];
    stop_wake_fd.store(fds[1]);
  }
  ::cbreak();
  ::noecho();
  ::nonl();
  ::keypad(stdscr, TRUE);
  ::curs_set(0);
  ::set_escdelay(25);
  ::mousemask(BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED | BUTTON1_TRIPLE_CLICKED | BUTTON1_PRESSED | BUTTON1_RELEASED,
              nullptr);
  ::mouseinterval(0);
  if (::has_colors()) {
    ::start_color();
    ::use_default_colors();
    if (COLORS >= 256 && COLOR_PAIRS > hover_pair) {
      const rgb h = t->hover_.get(button_face);
      ::init_pair(hover_pair, COLOR_BLACK, static_cast<short>(nearest_xterm256(h)));
      t->colours256_ = true;
    }
  }
  return t;
}

terminal::~terminal() {
  if (clear_on_exit_) {
    ::erase();
    ::refresh();
  }
  ::endwin();
  stop_wake_fd.store(-1);
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

int terminal::rows() const { return LINES; }
int terminal::cols() const { return COLS; }

unsigned terminal::hover_attr() { return colours256_ ? COLOR_PAIR(hover_pair) : A_REVERSE; }

void terminal::clear() { ::erase(); }

void terminal::text(int y, int x, std::string_view s, unsigned attr) {
  if (y < 0 || y >= LINES || x >= COLS) return;
  const int room = COLS - x;
  ::attrset(attr);
  ::mvaddnstr(y, x, s.data(), std::min(static_cast<int>(s.size()), room));
  ::attrset(A_NORMAL);
}

int terminal::caption(int y, int x, std::string_view cap, unsigned attr) {
  int col = x;
  bool next_marked = false;
  for (size_t i = 0; i < cap.size(); ++i) {
    if (cap[i] == '&' && !next_marked && i + 1 < cap.size() && cap[i + 1] != '&') {
      next_marked = true;
      continue;
    }
    if (cap[i] == '&' && i + 1 < cap.size() && cap[i + 1] == '&') ++i;
    if (col < COLS && y >= 0 && y < LINES) {
      ::attrset(attr | (next_marked ? A_UNDERLINE : 0));
      ::mvaddch(y, col, static_cast<unsigned char>(cap[i]));
    }
    next_marked = false;
    ++col;
  }
  ::attrset(A_NORMAL);
  return col - x;
}

void terminal::fill(int y, int x, int width, unsigned attr) {
  if (y < 0 || y >= LINES) return;
  ::attrset(attr);
  for (int i = 0; i < width && x + i < COLS; ++i) ::mvaddch(y, x + i, ' ');
  ::attrset(A_NORMAL);
}

void terminal::rule(int y) {
  for (int x = 0; x < COLS; ++x) ::mvaddch(y, x, '-');
}

void terminal::refresh() { ::refresh(); }

key_event terminal::read_key(int timeout_ms) {
  for (;;) {
    if (stop_requested()) return {key_kind::special, KEY_EXIT};
    show_pending_boxes();
    ::timeout(0);
    int c = ::getch();
    const bool waiting_already = c != ERR;
    if (c == ERR) {
      pollfd fds[2] = {{0, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      const int n = ::poll(fds, wake_read_ >= 0 ? 2 : 1, timeout_ms);
      if (n <= 0) return {};
      if (wake_read_ >= 0 && (fds[1].revents & POLLIN)) {
        char buf[64];
        while (::read(wake_read_, buf, sizeof buf) > 0) {
        }
        show_pending_boxes();
        if (wake_asked_.exchange(false)) return {key_kind::wake};
        continue;
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) return {key_kind::special, KEY_EXIT};
      ::timeout(50);
      c = ::getch();
      if (c == ERR) continue;
    }
    if (c == key_escape) {
      ::timeout(30);
      const int next = ::getch();
      if (next != ERR && next < 256) return {key_kind::alt, next >= 'A' && next <= 'Z' ? next - 'A' + 'a' : next};
      if (next != ERR) ::ungetch(next);
      return {key_kind::character, key_escape};
    }
    if (c == KEY_RESIZE) return {key_kind::resize, c};
    if (c == KEY_MOUSE) {
      MEVENT ev{};
      if (::getmouse(&ev) != OK) continue;
      if (ev.bstate & BUTTON1_PRESSED) press_waiting_ = waiting_already;
      // ncurses itself folds clicks that arrive together into one double click.
      if (ev.bstate & BUTTON1_DOUBLE_CLICKED) {
        last_click_ = false;
        press_waiting_ = false;
        return {key_kind::mouse, 2, ev.x, ev.y};
      }
      if (!(ev.bstate & (BUTTON1_CLICKED | BUTTON1_RELEASED | BUTTON1_TRIPLE_CLICKED))) continue;
      // A second click on the same cell soon after the first, or pressed while the first was still
      // being handled (already waiting in the input), makes a double click; a third starts over.
      const auto now = std::chrono::steady_clock::now();
      const bool twice = last_click_ && last_click_x_ == ev.x && last_click_y_ == ev.y &&
                         (press_waiting_ || now - last_click_at_ <= std::chrono::milliseconds(500));
      last_click_ = !twice;
      last_click_x_ = ev.x;
      last_click_y_ = ev.y;
      last_click_at_ = now;
      press_waiting_ = false;
      return {key_kind::mouse, twice ? 2 : 1, ev.x, ev.y};
    }
    if (c == '\n' || c == KEY_ENTER) c = key_enter;
    if (c >= 256) return {key_kind::special, c};
    return {key_kind::character, c};
  }
}

void terminal::wake() {
  wake_asked_ = true;
  if (wake_write_ >= 0) {
    const char one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wake_write_, &one, 1);
  }
}

void terminal::request_stop() {
  stop_flag.store(true);
  if (const int fd = stop_wake_fd.load(); fd >= 0) {
    const char one = 1;
    [[maybe_unused]] const ssize_t w = ::write(fd, &one, 1);
  }
}

bool terminal::stop_requested() { return stop_flag.load(); }

void terminal::show_pending_boxes() {
  for (;;) {
    pending* p = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return;
      p = queue_.front();
      queue_.pop_front();
    }
    const int a = run_box(*p->request);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      p->answer = a;
      p->done = true;
    }
    answered_.notify_all();
  }
}

int terminal::ask(const box_request& request) {
  if (std::this_thread::get_id() == owner_) return run_box(request);
  pending p{&request};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(&p);
  }
  if (wake_write_ >= 0) {
    const char one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wake_write_, &one, 1);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return p.done; });
  return p.answer;
}

int terminal::run_box(const box_request& request) {
  const std::vector<int> ids = button_ids(request.kind);
  size_t focus = std::min<size_t>(static_cast<size_t>(std::max(request.default_index, 0)), ids.size() - 1);
  const size_t max_text = static_cast<size_t>(std::max(COLS - 8, 10));
  const std::vector<std::string> lines = wrap_text(request.text, std::min<size_t>(max_text, 70));
  const std::string word = icon_word(request.mark);
  size_t inner = std::max<size_t>(request.caption.size() + 6, 20);
  for (const auto& l : lines) inner = std::max(inner, l.size() + 4);
  inner = std::min<size_t>(inner, static_cast<size_t>(std::max(COLS - 2, 10)));
  const int width = static_cast<int>(inner) + 2;
  // A text taller than the screen shows a window of its lines that Up, Down, PgUp and PgDn move.
  const int fixed = (word.empty() ? 0 : 2) + 5;
  const size_t shown = std::min(lines.size(), static_cast<size_t>(std::max(LINES - fixed - 1, 3)));
  const bool scrolls = shown < lines.size();
  size_t first = 0;
  const int height = static_cast<int>(shown) + fixed + (scrolls ? 1 : 0);
  const int top = std::max((LINES - height) / 2, 0), left = std::max((COLS - width) / 2, 0);

  for (;;) {
    // Without a page beneath, a box answered before would still show behind this one.
    if (redraw_) redraw_();
    else ::erase();
    for (int y = 0; y < height; ++y) {
      const bool edge = y == 0 || y == height - 1;
      std::string row(static_cast<size_t>(width), edge ? '-' : ' ');
      row.front() = row.back() = edge ? '+' : '|';
      text(top + y, left, row);
    }
    const std::string cap = " " + request.caption + " ";
    text(top, left + (width - static_cast<int>(cap.size())) / 2, cap, A_BOLD);
    int y = top + 2;
    if (!word.empty()) {
      text(y, left + 3, word, A_BOLD);
      y += 2;
    }
    for (size_t i = first; i < first + shown; ++i) text(y++, left + 3, lines[i]);
    if (scrolls) {
      const std::string more = "-- lines " + std::to_string(first + 1) + "-" + std::to_string(first + shown) + " of " +
                               std::to_string(lines.size()) + "; Up/Down, PgUp/PgDn scroll --";
      text(y++, left + 3, more, A_DIM);
    }
    int total = 0;
    for (int id : ids) total += static_cast<int>(strip_mnemonic(button_label(id)).size()) + 5;
    int x = left + (width - total) / 2;
    const int by = top + height - 2;
    std::vector<std::pair<int, int>> spans;
    for (size_t i = 0; i < ids.size(); ++i) {
      const bool f = i == focus;
      const unsigned a = f ? A_REVERSE : 0;
      text(by, x, f ? "[>" : "[ ", a);
      const int w = caption(by, x + 2, button_label(ids[i]), a);
      text(by, x + 2 + w, f ? "<]" : " ]", a);
      spans.emplace_back(x, x + w + 4);
      x += w + 5;
    }
    ::refresh();

    // Boxes handed over meanwhile wait until this one is answered. No key will ever come once the
    // terminal hung up (its hang-up signal ignored), and none is waited for after a stop request.
    int c = ERR;
    while (c == ERR) {
      if (stop_requested()) return id_none;
      ::timeout(0);
      c = ::getch();
      if (c != ERR) break;
      pollfd in{0, POLLIN, 0};
      const int n = ::poll(&in, 1, 100);  // a signal ends the wait early
      if (n == 1 && (in.revents & (POLLHUP | POLLERR | POLLNVAL))) return id_none;
      if (n == 1) {
        ::timeout(50);
        c = ::getch();
      }
    }
    if (c == key_escape) {
      ::timeout(30);
      const int next = ::getch();
      if (next != ERR) c = next;
    }
    if (c == KEY_MOUSE) {
      MEVENT ev{};
      if (::getmouse(&ev) == OK && ev.y == by)
        for (size_t i = 0; i < spans.size(); ++i)
          if (ev.x >= spans[i].first && ev.x < spans[i].second) return ids[i];
      continue;
    }
    const size_t last_first = lines.size() - shown;
    if (scrolls && (c == KEY_DOWN || c == KEY_UP || c == KEY_NPAGE || c == KEY_PPAGE)) {
      const size_t step = c == KEY_NPAGE || c == KEY_PPAGE ? shown : 1;
      first = c == KEY_DOWN || c == KEY_NPAGE ? std::min(first + step, last_first) : first - std::min(first, step);
      continue;
    }
    if (c == '\t' || c == KEY_RIGHT) focus = (focus + 1) % ids.size();
    else if (c == KEY_BTAB || c == KEY_LEFT) focus = (focus + ids.size() - 1) % ids.size();
    else if (c == '\r' || c == '\n' || c == KEY_ENTER || c == ' ') return ids[focus];
    else if (c == key_escape) {
      for (int id : ids)
        if (id == id_cancel) return id;
      if (ids.size() == 1) return ids.front();
      if (request.escape) return request.escape;
    } else if (c > 0 && c < 256) {
      const char lc = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      for (int id : ids)
        if (mnemonic_of(button_label(id)) == lc) return id;
    }
  }
}

}  // namespace tui
