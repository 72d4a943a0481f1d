// A terminal program for the toolkit's tests: a worker thread asks a box while the window thread
// waits for keys; the answer is written to box_answer.txt in the current folder.
#include "configtool/tui/terminal.h"

#include <atomic>
#include <fstream>
#include <thread>

int main() {
  std::string why;
  auto term = tui::terminal::open(why);
  if (!term) return 2;
  std::atomic<int> answer{0};
  term->set_redraw([&] {
    term->clear();
    term->text(0, 0, "window thread waiting");
    term->refresh();
  });
  std::thread worker([&] {
    answer = term->ask({"Asked from a worker thread", "boxdemo", tui::buttons::yes_no, tui::icon::question, 1});
  });
  while (answer == 0) term->read_key(50);
  worker.join();
  term.reset();
  std::ofstream("box_answer.txt") << answer.load() << "\n";
  return 0;
}
