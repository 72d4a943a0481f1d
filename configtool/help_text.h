// The configuration program's help pages as terminal text, for a session without a desktop that
// could open them (an SSH session): the page's body up to its list of other pages, with paragraphs
// and list items on lines of their own and the markup and its character references gone.
#pragma once

#include <string>
#include <string_view>

namespace kxconfig {

// The plain text of a help page's HTML ("" when it has no body).
std::string help_page_text(std::string_view html);

// The text of the help file at `path`; "" with the reason in `why` when it cannot be read.
std::string help_file_text(const std::string& path, std::string& why);

}  // namespace kxconfig
