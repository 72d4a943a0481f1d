// A simple full-screen form of the terminal toolkit: banner (bold title, subtitle, rule), text
// lines, one-line edit fields (secret ones drawn as "*"), a list of rows and a row of buttons.
// run_form shows it until a button is pressed and answers the button's id; Esc answers the id of a
// button captioned "Cancel" when there is one, else `escape`. Tab moves over the enabled fields and
// buttons (starting on the first field, else on the button `focus`); an edit calls on_change, which
// may enable or disable buttons. Rows, and text that leaves no room for the fields, scroll with
// PgUp and PgDn; nothing is drawn over the buttons. F1 shows `help`. `shown` is called once, as
// soon as the form is first on the screen.
// Window thread only.
#pragma once

#include "configtool/tui/terminal.h"

#include <functional>
#include <string>
#include <vector>

namespace tui {

struct form_field {
  std::string label;
  std::string* value = nullptr;
  bool secret = false;
  bool enabled = true;
  size_t max_length = 1023;
};

struct form_button {
  int id = 0;
  std::string caption;  // "&" marks the mnemonic
  bool enabled = true;
};

struct form {
  int focus = 0;        // the id of the button focused at first when no field is enabled (0: the first)
  int escape = 0;       // what Esc answers when the form has no "Cancel" button (0: nothing)
  std::string note;     // a line above the buttons, e.g. why a button is disabled
  std::string help;     // shown in a box on F1 ("" : none)
  std::string caption;  // the window title line
  std::string title;
  std::string subtitle;
  std::vector<std::string> text;
  std::vector<form_field> fields;
  std::vector<std::string> rows;
  std::vector<form_button> buttons;
  std::function<void()> shown;
};

int run_form(terminal& term, form& f, const std::function<void(form&)>& on_change = {});

}  // namespace tui
