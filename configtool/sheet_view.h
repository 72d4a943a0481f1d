// The terminal view of the property sheet: title bar, banner (bold title, subtitle, rule), the
// active page's controls and the sheet's buttons; keys, Alt+mnemonics and mouse clicks become the
// sheet's commands. Runs until the sheet closes (or the terminal goes away).
#pragma once

namespace tui {
class terminal;
}

namespace kxconfig {

class CKxConfigPropertySheet;

void run_sheet_view(tui::terminal& term, CKxConfigPropertySheet& sheet);

}  // namespace kxconfig
