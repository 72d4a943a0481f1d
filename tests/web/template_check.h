// The rules of a page template set, checked over a template folder (the shipped set in the build's
// installation folder, or broken copies of it):
//   - every ".t" file is plain UTF-8 (never the protected form) with CR LF line ends, and no two
//     files share a prefix (the text up to the first ".", without case: the first file would win);
//   - block parts only, each right after a ";" comment line, each name once per file;
//   - every name of the handler tables (web/server/tpl_tables.h) finds its part, and a part that
//     names another part of a shipped file finds it;
//   - a value a part prints (record, view-state, request or provider value; `get` of a variable)
//     goes out through encode() in markup and json_encode() inside <script>, either in a part
//     without markup; never a "digest", "digest2" or "salt" value, encoded or not. Parts that print
//     markup by design are allowed by part name and expression.
// Each fault is one line that names the file or handler source and the part.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "web/server/tpl_tables.h"

struct tpl_markup_allowed {
  const char* part;        // "v8.html.header"; "tokens.%*": every part whose name begins so
  const char* expression;  // the whole expression between the markers, trimmed; "*": any
};

std::vector<std::string> tpl_check_folder(const std::string& folder, std::span<const tpl_handler_table> tables,
                                          std::span<const tpl_markup_allowed> allowed);

// Literals of the form "<stem>.<part>" (a stem of a file in `folder`) that a handler source file
// holds outside comments and its table does not list.
std::vector<std::string> tpl_check_sources(const std::string& source_root, const std::string& folder,
                                           std::span<const tpl_handler_table> tables);
