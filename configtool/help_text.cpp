/*
 * Turns an HTML help page into terminal text in one pass over its markup. help_file_text reads the
 * file and hands it to help_page_text, which sends the text between tags through add_text and
 * breaks lines with end_line. Both helpers look at the end of the shared output string to decide
 * what to append, so the order of their calls shapes the layout.
 */
#include "configtool/help_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kxconfig {

namespace {

// Collapses a run of blanks to one space, even across two calls, and drops it at the start of the
// text or of a line.
void add_text(std::string& out, std::string_view text) {
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank) {
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
}

void end_line(std::string& out, bool blank_line) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.empty()) return;
  if (out.back() != '\n') out.push_back('\n');
  // "a\n" gets its empty line here; a text already ending in two newlines gets no third, so a
  // closing p followed by an opening p leaves a single gap.
  if (blank_line && (out.size() < 2 || out[out.size() - 2] != '\n')) out.push_back('\n');
}

std::string decoded(std::string text) {
  static constexpr std::pair<std::string_view, std::string_view> kRefs[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
  // The ampersand's own reference comes last, so an escaped reference is decoded by one level and
  // not by two.
  for (const auto& [ref, ch] : kRefs)
    for (size_t at = text.find(ref); at != std::string::npos; at = text.find(ref, at + ch.size()))
      text.replace(at, ref.size(), ch);
  return text;
}

}  // namespace

std::string help_page_text(std::string_view html) {
  size_t begin = html.find("<body>");
  if (begin == std::string_view::npos) return "";
  begin += 6;
  size_t end = html.find("<nav>", begin);
  if (end == std::string_view::npos) end = html.find("</body>", begin);
  const std::string_view body = html.substr(begin, end == std::string_view::npos ? end : end - begin);

  std::string out;
  size_t at = 0;
  while (at < body.size()) {
    const size_t open = body.find('<', at);
    add_text(out, body.substr(at, open == std::string_view::npos ? open : open - at));
    if (open == std::string_view::npos) break;
    const size_t close = body.find('>', open);
    if (close == std::string_view::npos) break;
    std::string_view tag = body.substr(open + 1, close - open - 1);
    const bool closing = !tag.empty() && tag.front() == '/';
    if (closing) tag.remove_prefix(1);
    tag = tag.substr(0, tag.find(' '));
    if (tag == "h1" || tag == "p" || tag == "ul") end_line(out, true);
    if (tag == "li" && !closing) {
      end_line(out, false);
      // The trailing space makes add_text swallow blanks at the start of the item.
      out += "- ";
    }
    at = close + 1;
  }
  end_line(out, false);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Decoding waits until the layout is done: a decoded "<" cannot be taken for a tag, and
  // non-breaking spaces are not collapsed.
  return decoded(out);
}

std::string help_file_text(const std::string& path, std::string& why) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    why = path + " could not be opened (" + std::strerror(errno) + ")";
    return "";
  }
  const std::string html((std::istreambuf_iterator<char>(f)), {});
  std::string text = help_page_text(html);
  if (text.empty()) why = path + " holds no help text";
  return text;
}

}  // namespace kxconfig
