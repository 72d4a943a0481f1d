// Bulletin-board markup of users' notes and descriptions: "[b]", "[url link=...]", "[font color=..]",
// "[code]", "[email]", "[image]", comments "[!-- ... --]", rendered as HTML or as plain text.
//
// Unbalanced markup never fails: end tags that match no open element are text, open elements are
// closed at the end and elements close in nesting order, so the HTML is always properly nested.
// Text and attribute values are escaped. Links are users' input shown to other users: an "url"
// link or "image" source with a scheme other than http:, https:, ftp: or mailto: is written as "#".
// Tag and attribute names are compared without case; the first of two equal attributes wins.
//
// Pure; any thread.
#pragma once

#include <string_view>

class MemQ;

// HTML with links that stop the click from bubbling and open in a new window without a popup.
void ubb_to_html(std::string_view text, MemQ& out);
// Plain text: content only, "url" adds "(link) ", "image" writes " IMAGE ". The switches are
// accepted for callers of the HTML form and have no effect here.
void ubb_to_text(std::string_view text, MemQ& out, bool link_switch = true, bool target_switch = true);
