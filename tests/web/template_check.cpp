/*
 * Checks a template folder and the handler sources against the page rules, and collects broken
 * rules as lines of text instead of stopping at the first. tpl_check_folder tests the raw bytes of
 * the files, cuts them into parts with parse_file, then loads the folder into the template
 * registry. Handler table names are looked up there, and check_values takes the expressions out of
 * a part's text for checker::walk to follow down to the values they print. That walk asks the
 * registry for named parts, so it must run between the load and the closing reset.
 * tpl_check_sources needs no registry and scans only string literals.
 */
#include "tests/web/template_check.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "web/server/tpl_context.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the CR bytes that the line end check looks for. A file that can't be opened
// reads as an empty string.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F are where char is signed. The length stays the same, and check_values counts on
// that when it uses offsets of the original text in the lowered copy.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Offset of the first byte that is no part of a valid UTF-8 sequence, or npos.
size_t bad_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    // The high bits of the lead byte give the length: 0xE2 >> 4 is 14, so E2 82 AC is read as
    // three bytes. A stray continuation byte such as 0x82 fits no case and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text counts as bad too. The offset returned is the lead
    // byte's, also when a later byte of the sequence is the wrong one.
    if (n == 0 || i + n > s.size()) return i;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    i += n;
  }
  return std::string::npos;
}

struct part {
  std::string file, name, text;  // name as written; text without the CR LF before the end line
};

// The file's block parts, with a fault for everything else the rules refuse.
void parse_file(const std::string& file, const std::string& text, std::vector<part>& parts,
                std::vector<std::string>& faults) {
  std::vector<std::string> lines;
  // With <= a text that ends in a line feed gives one more, empty line: "a\n" becomes "a" and "".
  // The loop still ends, since at moves to one past the size after the last line.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  std::set<std::string> seen;
  // True only while the line just before is a comment. Blank lines, parts and stray text clear it,
  // so a comment followed by a blank line does not count for the part below.
  bool after_comment = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const std::string where = file + ": line " + std::to_string(i + 1);
    if (l.find_first_not_of(" \t") == std::string::npos) {
      after_comment = false;
      continue;
    }
    if (l[0] == ';') {
      after_comment = true;
      continue;
    }
    if (l[0] == '[') {
      size_t a = l.find_first_not_of(" \t", 1);
      if (a == std::string::npos) a = l.size();
      // Without a space or "]" the search gives npos, and substr then cuts the name at the end of
      // the line.
      const std::string name = l.substr(a, l.find_first_of(" ]", a) - a);
      if (!after_comment) faults.push_back(file + ": part " + name + " has no comment line before it");
      // Names are compared without case here, while the end line below has to repeat the name
      // exactly as written.
      if (!seen.insert(lower(name)).second) faults.push_back(file + ": part " + name + " is there twice");
      part p{file, name, ""};
      size_t k = i + 1;
      while (k < lines.size() && lines[k].rfind("[/" + name + "]", 0) != 0) ++k;
      // With no end line the rest of the file becomes this part's text. The outer loop then stops,
      // so parts further down are not reported one by one.
      if (k == lines.size()) faults.push_back(file + ": part " + name + " has no end line [/" + name + "]");
      // Lines are joined with CR LF whatever they ended with in the file, and none is added after
      // the last.
      for (size_t m = i + 1; m < k; ++m) p.text += (m > i + 1 ? "\r\n" : "") + lines[m];
      parts.push_back(std::move(p));
      // Moves on to the end line, so lines inside the block are never taken for comments, parts or
      // stray text.
      i = k;
      after_comment = false;
      continue;
    }
    if (l.find('=') != std::string::npos)
      faults.push_back(where + ": one-line part " + l.substr(0, l.find('=')) + " (block parts only)");
    else
      faults.push_back(where + ": text outside a part");
    after_comment = false;
  }
}

bool is_builtin(const std::string& n) {
  // Entries must be lower case, since the name is lowered before the lookup. A function not listed
  // here is not opened by walk: its call as a whole ends up as a single value, even if its
  // arguments are encoded.
  static const std::set<std::string> names{"disabled", "selected", "checked", "getclass", "switch", "encode",
                                           "json_encode", "slash", "wildmat", "eval", "join", "null",
                                           "toupr", "trunc", "bit", "inc", "dec", "is", "islt", "isgt",
                                           "push", "pop", "get", "set", "exec", "rx", "replace"};
  return names.count(lower(n)) > 0;
}

// Provider expressions that write counts, flags or rendered parts, never a record's text.
bool is_structural(const std::string& name) {
  static const std::set<std::string> xml{"pos", "1pos", "last", "childs", "siblings", "exist", "nodes", "leafs",
                                         "foreach_node", "foreach_leaf"};
  static const std::set<std::string> sel{
      "load",       "load_crumbs", "load_fromvs", "load_parents", "foreach_items", "foreach_page", "sort",
      "filter_eq",  "filter_neq",  "page",        "pagemax",      "pagepos",       "pagesize",     "set_page",
      "set_pagebyid", "set_pagesize", "set_pos",  "pos",          "posadvance",    "length",       "odd",
      "push",       "pop",         "add",         "del",          "and",           "or",           "sub",
      "truncate",   "final",       "groupby",     "matches",      "find"};
  // Only the full rest of the name counts: ".Sel.PageSize" is lowered, loses its five-character
  // prefix and is found as "pagesize", while ".xml.title" is not in the set and is treated as a
  // value.
  const std::string n = lower(name);
  if (n == ".now" || n == ".today" || n.rfind(".now.", 0) == 0 || n.rfind(".today.", 0) == 0) return true;
  if (n.rfind(".xml.", 0) == 0) return xml.count(n.substr(5)) > 0;
  // The named XML stores some pages add beside the view state's.
  for (const char* store : {".qxml.", ".imglist.", ".vsrel.", ".ixml.", ".boxes.", ".pick."})
    if (n.rfind(store, 0) == 0) return xml.count(n.substr(std::char_traits<char>::length(store))) > 0;
  if (n.rfind(".sel.", 0) == 0) return sel.count(n.substr(5)) > 0;
  return false;
}

// Whether a word of `e` (letters, digits and "_" between other characters) is a digest or salt.
bool names_secret(const std::string& e) {
  std::string word;
  // Runs one step past the end, where a space stands in for the next character, so that a word at
  // the very end is compared too. ".rec.digest2" gives "rec" and "digest2" and matches;
  // "digest_old" is one word and does not.
  for (size_t i = 0; i <= e.size(); ++i) {
    const char c = i < e.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(e[i]))) : ' ';
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
      continue;
    }
    if (word == "digest" || word == "digest2" || word == "salt") return true;
    word.clear();
  }
  return false;
}

// Walks one expression at a time. The references must outlive the checker; check_values sets
// in_script and whole anew before a walk, while where and markup hold for the whole part.
struct checker {
  const std::set<std::string>& stems;  // lower case, without the dot
  std::vector<std::string>& faults;
  std::string where;   // "<file>: part <name>"
  std::string whole;   // the top expression
  bool in_script = false, markup = false;

  // Judges one value at the bottom of an expression. The digest and salt test comes before the
  // test of printed, so a value that is merely compared is still reported. Inside a script encode
  // does not make up for a missing json_encode, nor the other way round in markup.
  void leaf(const std::string& e, bool printed, bool enc, bool json) {
    if (names_secret(e)) faults.push_back(where + ": " + whole + " reads an account's digest or salt");
    if (!printed) return;
    if (in_script && !json) faults.push_back(where + ": " + whole + " prints " + e + " in a script without json_encode");
    else if (!in_script && markup && !enc)
      faults.push_back(where + ": " + whole + " prints " + e + " in markup without encode");
    else if (!in_script && !markup && !enc && !json)
      faults.push_back(where + ": " + whole + " prints " + e + " outside encode or json_encode");
  }

  // The flags describe what surrounds e: printed says its result reaches the page, enc and json
  // that an enclosing call encodes it. For encode(trunc(.rec.name,10)) the walk reaches .rec.name
  // with printed and enc set, and 10 with printed cleared.
  void walk(std::string e, bool printed, bool enc, bool json) {
    const size_t a = e.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return;
    e.erase(0, a);
    while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.pop_back();
    // A quoted literal is the template's own text, not a value, so it needs no encoding.
    if (e[0] == '"') return;
    const std::string name = e.substr(0, e.find_first_of(" ("));
    const size_t paren = e.find('(');
    std::vector<std::string> args;
    if (paren != std::string::npos) {
      // The parser takes a writable buffer, so it works on a copy, and the arguments are copied
      // into strings before that buffer goes away.
      std::string buf = e.substr(paren);
      char* argv[tpl_max_args];
      const int n = tpl_parse_args(buf.data(), argv);
      for (int i = 0; i < n; ++i) args.emplace_back(argv[i]);
    }
    if (paren != std::string::npos && is_builtin(name)) {
      const std::string b = lower(name);
      for (size_t i = 0; i < args.size(); ++i) {
        bool p = false;
        if (b == "encode") walk(args[i], printed, true, json);
        else if (b == "json_encode") walk(args[i], printed, enc, true);
        else if (b == "get") leaf(e, printed, enc, json);
        else {
          // p tells whether argument i can reach the output. For switch that starts with the third
          // argument, for replace with the second; functions not named here, such as is or rx,
          // leave it false.
          if (b == "switch") p = i >= 2;
          else if (b == "join" || b == "toupr" || b == "slash" || b == "eval" || b == "exec") p = true;
          else if (b == "trunc") p = i == 0;
          else if (b == "replace") p = i >= 1;
          // Printing needs both the outer call and this argument to pass the value on, so below an
          // argument that is not printed nothing counts as printed again. The walk goes on
          // regardless, for the digest and missing part tests.
          walk(args[i], printed && p, enc, json);
        }
        // The leaf above has already taken the whole get call, so a second argument would report
        // the same fault twice.
        if (b == "get") break;
      }
      return;
    }
    if (name[0] == '.') {
      if (is_structural(name)) {
        // The expression itself prints no record text, but its arguments may still read a digest
        // or name a missing part.
        for (const std::string& x : args) walk(x, false, enc, json);
        return;
      }
      leaf(e, printed, enc, json);
      return;
    }
    // The relations page's functions fill the list store and write nothing; the device manager's
    // fill it or write a count.
    if (lower(name) == "children" || lower(name) == "children_deep" || lower(name) == "within" ||
        lower(name).rfind("devmgr_", 0) == 0) {
      for (const std::string& x : args) walk(x, false, enc, json);
      return;
    }
    // A prefix that belongs to a template file makes this a call of another part, not a value.
    // Stems are kept in lower case, hence the lowered lookup.
    const size_t dot = name.find('.');
    if (dot != std::string::npos && stems.count(lower(name.substr(0, dot)))) {
      if (!tpl_find_part(name.c_str())) faults.push_back(where + ": " + whole + " names a missing part");
      return;
    }
    leaf(e, printed, enc, json);
  }
};

// Whether `text` (template text with its expressions taken out) holds a tag.
bool has_markup(const std::string& text) {
  // A "<" counts only before a letter, "/" or "!", so "a < b" is no tag. Writing i + 1 < size
  // avoids the wrap that size() - 1 would have on empty text.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '<' && (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '/' || text[i + 1] == '!'))
      return true;
  return false;
}

void check_values(const part& p, const std::string& stem, const std::set<std::string>& stems,
                  std::span<const tpl_markup_allowed> allowed, std::vector<std::string>& faults) {
  // at is the offset in the literal text, which has the expressions removed, not in the part's own
  // text.
  struct expr {
    size_t at;
    std::string text;
  };
  std::vector<expr> exprs;
  std::string literal;
  for (size_t at = 0; at < p.text.size();) {
    size_t open = std::string::npos;
    char d = 0;
    for (size_t i = at; i + 1 < p.text.size(); ++i)
      if (p.text[i] == '<' && (p.text[i + 1] == '%' || p.text[i + 1] == '$')) {
        open = i;
        d = p.text[i + 1];
        break;
      }
    if (open == std::string::npos) {
      literal += p.text.substr(at);
      break;
    }
    literal += p.text.substr(at, open - at);
    // The closing marker has to match the opening one: "<%" ends at "%>" and "<$" at "$>". Without
    // it the expression takes the rest of the part.
    const size_t close = p.text.find(std::string(1, d) + ">", open + 2);
    const size_t end = close == std::string::npos ? p.text.size() : close;
    exprs.push_back({literal.size(), p.text.substr(open + 2, end - open - 2)});
    at = close == std::string::npos ? p.text.size() : close + 2;
  }
  const std::string dotted = stem + "." + p.name;
  // Markup is decided once from all the literal text of the part, so a tag after an expression
  // counts for it as well.
  checker c{stems, faults, p.file + ": part " + p.name, "", false, has_markup(literal)};
  const std::string low = lower(literal);
  for (const expr& x : exprs) {
    std::string whole = x.text;
    // For an expression of blanks only the search gives npos, and the min turns that into erasing
    // everything.
    whole.erase(0, std::min(whole.size(), whole.find_first_not_of(" \t\r\n")));
    while (!whole.empty() && std::strchr(" \t\r\n", whole.back())) whole.pop_back();
    const bool excused = std::any_of(allowed.begin(), allowed.end(), [&](const tpl_markup_allowed& a) {
      // A part name ending in "*" stands for every part it begins, an expression "*" for any.
      const size_t n = std::strlen(a.part);
      // For "tokens.%*" n is 9, and the first 8 characters are compared without case. The
      // expression, by contrast, must match exactly.
      const bool part = n && a.part[n - 1] == '*' ? ::strncasecmp(a.part, dotted.c_str(), n - 1) == 0
                                                   : ::strcasecmp(a.part, dotted.c_str()) == 0;
      return part && (std::strcmp(a.expression, "*") == 0 || whole == a.expression);
    });
    if (excused) continue;
    const size_t open_tag = low.rfind("<script", x.at);
    const size_t close_tag = low.rfind("</script", x.at);
    // An expression is in a script if the last "<script" before it has no "</script" after it yet.
    // In "<script>var a=<%x%>;</script>" the expression sits at literal offset 14, the opening tag
    // at 0 and the closing one at 15, so the backward search finds no close.
    c.in_script = open_tag != std::string::npos && (close_tag == std::string::npos || close_tag < open_tag);
    c.whole = whole;
    c.walk(x.text, true, false, false);
  }
}

}  // namespace

std::vector<std::string> tpl_check_folder(const std::string& folder, std::span<const tpl_handler_table> tables,
                                          std::span<const tpl_markup_allowed> allowed) {
  std::vector<std::string> faults;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".t") files.push_back(e.path().filename().string());
  // Directory order is unspecified. Sorting makes the fault order repeatable and settles which of
  // two files with the same prefix is named as the first.
  std::sort(files.begin(), files.end());
  if (files.empty()) faults.push_back(folder + ": no template files");

  std::map<std::string, std::string> prefix_file;
  std::set<std::string> stems;
  std::vector<std::pair<std::string, part>> parts;  // stem, part
  for (const std::string& f : files) {
    const std::string text = read_bytes(folder + "/" + f);
    const std::string stem = lower(f.substr(0, f.find('.')));
    if (auto [it, fresh] = prefix_file.emplace(stem, f); !fresh)
      faults.push_back(f + ": same prefix \"" + stem + ".\" as " + it->second + " (only the first file loads)");
    // Entered before the protected form is skipped, so expressions naming a part of such a file
    // are still seen as part calls.
    stems.insert(stem);
    if (text.size() > 23 && std::memcmp(text.data(), tpl_file_signature, sizeof tpl_file_signature) == 0) {
      faults.push_back(f + ": protected form (ship plain UTF-8 text)");
      continue;
    }
    if (const size_t bad = bad_utf8(text); bad != std::string::npos)
      faults.push_back(f + ": not UTF-8 at byte " + std::to_string(bad));
    size_t line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
      const bool lf_alone = text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
      const bool cr_alone = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
      if (lf_alone || cr_alone) {
        faults.push_back(f + ": line " + std::to_string(line) + " does not end with CR LF");
        // One line end fault per file is enough; a file saved with bare line feeds would otherwise
        // give one for each line.
        break;
      }
      line += text[i] == '\n';
    }
    std::vector<part> in_file;
    parse_file(f, text, in_file, faults);
    for (part& p : in_file) parts.emplace_back(stem, std::move(p));
  }

  // Parts left from an earlier load could answer a lookup and hide that this folder lacks them.
  tpl_registry_reset();
  tpl_startup_load((folder + "\\*.t").c_str());
  for (const tpl_handler_table& t : tables)
    for (const char* name : t.names) {
      if (tpl_find_part(name)) continue;
      const std::string n = name;
      const std::string stem = lower(n.substr(0, n.find('.')));
      const auto file = prefix_file.find(stem);
      faults.push_back(std::string(t.source) + ": " + n + ": " +
                       (file == prefix_file.end() ? "no file " + stem + ".t"
                                                  : file->second + " has no part " + n.substr(n.find('.') + 1)));
    }
  for (const auto& [stem, p] : parts) check_values(p, stem, stems, allowed, faults);
  tpl_registry_reset();
  return faults;
}

std::vector<std::string> tpl_check_sources(const std::string& source_root, const std::string& folder,
                                           std::span<const tpl_handler_table> tables) {
  std::vector<std::string> faults;
  std::vector<std::string> stems;
  // The dot is kept on the stem, so that "v8." does not match a literal such as "v80.x".
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".t") stems.push_back(lower(e.path().stem().string()) + ".");
  for (const auto& e : fs::recursive_directory_iterator(source_root + "/web")) {
    if (e.path().extension() != ".cpp") continue;
    const std::string rel = fs::relative(e.path(), source_root).string();
    const tpl_handler_table* table = nullptr;
    for (const tpl_handler_table& t : tables)
      if (rel == t.source) table = &t;
    // The text without its line comments.
    std::string text;
    {
      const std::string raw = read_bytes(e.path().string());
      bool quoted = false;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '"' && (i == 0 || raw[i - 1] != '\\')) quoted = !quoted;
        if (!quoted && raw.compare(i, 2, "//") == 0) {
          // Jumps to the line feed, which is then appended below, so the lines around a comment
          // stay apart.
          i = raw.find('\n', i);
          if (i == std::string::npos) break;
        }
        text += raw[i];
      }
    }
    for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
      const size_t end = text.find('"', at + 1);
      if (end == std::string::npos) break;
      const std::string name = text.substr(at + 1, end - at - 1);
      // Set before any continue: the next search must start after the closing quote, or the code
      // between two literals would be read as a literal itself.
      at = end;
      const std::string low = lower(name);
      // A literal counts as a part name if it has more than the stem and dot, holds none but these
      // characters, and does not end in ".t", which would make it a file name. Text with a space
      // or slash is passed over.
      const bool template_name =
          std::any_of(stems.begin(), stems.end(), [&](const std::string& s) {
            return low.size() > s.size() && low.rfind(s, 0) == 0;
          }) &&
          name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.%") == std::string::npos &&
          !low.ends_with(".t");
      if (!template_name) continue;
      if (!table) {
        faults.push_back(rel + ": evaluates " + name + " but has no template table");
        continue;
      }
      // Compared with case, unlike the stem test above: a literal whose case differs from the
      // table entry is reported.
      if (std::none_of(table->names.begin(), table->names.end(), [&](const char* n) { return name == n; }))
        faults.push_back(rel + ": evaluates " + name + " but its table does not list it");
    }
  }
  return faults;
}
