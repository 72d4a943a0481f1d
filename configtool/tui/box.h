// Message boxes of the terminal programs: what a box asks (text, caption, buttons, icon word) and
// who answers it. The terminal answers with a drawn modal box; tests answer from a script. Answers
// are the Windows button ids, so callers compare as they were designed to.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace tui {

enum class icon { none, error, warning, question, information };
enum class buttons { ok, ok_cancel, yes_no, yes_no_cancel };
// id_none: no button was pressed (the terminal went away while the box was open, or the program
// is stopping).
enum answer : int { id_none = 0, id_ok = 1, id_cancel = 2, id_yes = 6, id_no = 7 };

struct box_request {
  std::string text;     // lines end with "\r\n" or "\n"
  std::string caption;  // the program's name unless a page sets its own
  buttons kind = buttons::ok;
  icon mark = icon::none;
  int default_index = 0;  // which button (from the left) has the focus first
  int escape = 0;         // the answer Esc gives in a box without Cancel; 0: Esc answers nothing
};

// The word that stands for an icon ("" for none).
const char* icon_word(icon mark);
// The button ids of a kind, left to right.
std::vector<int> button_ids(buttons kind);

class box_answerer {
 public:
  virtual ~box_answerer() = default;
  // Shows the box and answers the pressed button's id. May be called from any thread when the
  // implementation says so (the terminal's does).
  virtual int ask(const box_request& request) = 0;
};

// Answers from a list (the first button of the box when the list runs out) and keeps every box.
class scripted_answerer final : public box_answerer {
 public:
  explicit scripted_answerer(std::deque<int> answers = {}) : answers_(std::move(answers)) {}
  int ask(const box_request& request) override;
  void push(int answer) { answers_.push_back(answer); }
  std::vector<box_request> asked;
  std::vector<std::string> texts() const;

 private:
  std::deque<int> answers_;
};

}  // namespace tui
