// The terminal view of the property sheet: title bar, banner (bold title, subtitle, rule), the
// active page's controls and the sheet's buttons; keys, Alt+mnemonics and mouse clicks become the
// sheet's commands. Runs until the sheet closes (or the terminal goes away).
#pragma once

namespace tui {
class terminal;
}

namespace kxconfig {

class CKxConfigPropertySheet;
class CKxDialog;

void run_sheet_view(tui::terminal& term, CKxConfigPropertySheet& sheet);
// A modal dialog over the sheet: its title, controls and OK/Cancel; Esc cancels.
void run_dialog_view(tui::terminal& term, CKxDialog& dialog);

}  // namespace kxconfig
