// The terminal session of a terminal program (ncurses): keys, mouse clicks, drawing helpers and
// modal message boxes.
//
// One window thread owns the session: it alone draws and reads keys. Another thread that needs a
// box hands it over with ask() and waits; the window thread shows it the next time it waits for a
// key. Alt+letter arrives as ESC followed by the letter; a lone ESC is the Esc key.
//
// Captions with "&" mark their mnemonic letter: the letter is drawn underlined and the "&" left out.
#pragma once

#include "configtool/tui/box.h"
#include "configtool/tui/hover_colour.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tui {

enum class key_kind { none, character, alt, special, mouse, resize, wake };

struct key_event {
  key_kind kind = key_kind::none;
  int code = 0;      // character (alt: the letter), ncurses KEY_* for special keys; mouse: 1 click, 2 double click
  int x = 0, y = 0;  // mouse: the clicked cell
};

// Keys the programs name (the ncurses numbers of the special keys stay as they are).
inline constexpr int key_tab = '\t';
inline constexpr int key_enter = '\r';
inline constexpr int key_escape = 27;

// Caption without its "&" marks ("&&" stands for one "&").
std::string strip_mnemonic(std::string_view caption);
// The lower-case mnemonic letter of a caption, or 0.
char mnemonic_of(std::string_view caption);
// Splits a text into lines at "\r\n" or "\n" and wraps each at `width` columns (at blanks when it can).
std::vector<std::string> wrap_text(std::string_view text, size_t width);

class terminal final : public box_answerer {
 public:
  // Opens the session on standard input and output; null with a reason when they are not a
  // terminal, ncurses cannot start there or the terminal cannot place the cursor (TERM=dumb).
  static std::unique_ptr<terminal> open(std::string& why);
  ~terminal() override;
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;

  int rows() const;
  int cols() const;
  // Waits for the next key (timeout < 0: for ever). Boxes other threads handed over are shown
  // meanwhile; then the redraw function repaints what lay below them.
  key_event read_key(int timeout_ms = -1);
  void set_redraw(std::function<void()> redraw) { redraw_ = std::move(redraw); }
  // From any thread: the window thread's read_key returns a key_kind::wake event.
  void wake();
  // From a signal handler (async-signal-safe) or any thread: the program is to end. From then on
  // read_key answers KEY_EXIT, as for a terminal that hung up, and boxes answer id_none.
  static void request_stop();
  static bool stop_requested();

  // Drawing (the window thread only). Attributes are ncurses A_* bits.
  void clear();
  void text(int y, int x, std::string_view s, unsigned attr = 0);
  // Draws a caption with its mnemonic underlined; answers the columns used.
  int caption(int y, int x, std::string_view caption, unsigned attr = 0);
  void fill(int y, int x, int width, unsigned attr = 0);
  void rule(int y);
  void refresh();
  // Attribute of the hover colour of the button face (reverse video without 256 colours).
  unsigned hover_attr();

  // box_answerer: on the window thread the box runs here and now; from another thread it is
  // handed to the window thread and the caller waits for the answer. id_none when the terminal
  // went away while the box was open, or a stop was requested.
  int ask(const box_request& request) override;

 private:
  terminal() = default;
  int run_box(const box_request& request);
  void show_pending_boxes();

  std::function<void()> redraw_;
  bool clear_on_exit_ = false;  // no alternate screen: the last frame is wiped at the end
  std::thread::id owner_;
  int wake_read_ = -1, wake_write_ = -1;
  std::atomic<bool> wake_asked_{false};
  bool colours256_ = false;
  struct pending {
    const box_request* request;
    int answer = 0;
    bool done = false;
  };
  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<pending*> queue_;
  hover_colour_cache hover_;
  bool last_click_ = false, press_waiting_ = false;
  int last_click_x_ = 0, last_click_y_ = 0;
  std::chrono::steady_clock::time_point last_click_at_;
};

}  // namespace tui
