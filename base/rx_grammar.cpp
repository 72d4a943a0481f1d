// Markup grammar scanner: dialect compiler, linker and runner.
//
// Code layout (all int32/uint32 operands unaligned, read with memcpy). Byte 0 the opcode, int32 at 1
// the failure offset (to the first instruction of the next alternative of the enclosing body, -1 in
// the last alternative; for op 5 the offset to the body's op 3):
//   0 group   10 + body: int32@5 body length (op 3 included), byte@9 flags (1 look-ahead, 2 negative)
//   1 repeat  18 + item: int32@5 item length, uint32@9 min, uint32@13 max, byte@17 1 greedy
//             (op 1 never gives back; op 2 is a greedy repeat that gives back)
//   3 end 9: int32@5 0 at a rule's end, -1 at a group's   4 any 5   5 alternative end 5
//   6/7 string (either case / exact) 9 + n: int32@5 n    10 assertion 6: byte@5 kind
//   11 rule call 10: int32@5 link id, then code offset; byte@9 capturing
//   13 set 38: byte@5 negate, 32-byte map               14 rest of line/text 6: byte@5 empty ok
#include "base/rx_grammar.h"

#include <cstring>
#include <functional>
#include <strings.h>

namespace {

using uchar = unsigned char;

enum : uint8_t {
  g_group = 0, g_repeat = 1, g_repeat_back = 2, g_end = 3, g_any = 4, g_alt = 5, g_string_i = 6,
  g_string = 7, g_assert = 10, g_call = 11, g_set = 13, g_rest = 14,
};

enum : uint8_t {
  k_eol = 1, k_bol = 2, k_boundary = 3, k_not_boundary = 4, k_word_start = 5, k_word_end = 6,
  k_text_end = 8, k_text_start = 9, k_end_or_nl = 10,
};

constexpr uint64_t kStepLimit = 20'000'000;
constexpr int kMaxDepth = 400;

int32_t rd32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint32_t rdu32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void wr32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

bool is_word(uchar c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
uchar lower(uchar c) { return (c >= 'A' && c <= 'Z') ? uchar(c + 32) : c; }
uchar upper(uchar c) { return (c >= 'a' && c <= 'z') ? uchar(c - 32) : c; }

// Size of the instruction head (a linear walk steps into group bodies and repeat items).
int head_size(const uint8_t* ip) {
  switch (ip[0]) {
    case g_group: return 10;
    case g_repeat:
    case g_repeat_back: return 18;
    case g_end: return 9;
    case g_any:
    case g_alt: return 5;
    case g_string_i:
    case g_string: return 9 + rd32(ip + 5);
    case g_assert:
    case g_rest: return 6;
    case g_call: return 10;
    case g_set: return 38;
    default: return 5;
  }
}
// Size including the body or item.
int full_size(const uint8_t* ip) {
  if (ip[0] == g_group) return 10 + rd32(ip + 5);
  if (ip[0] == g_repeat || ip[0] == g_repeat_back) return 18 + rd32(ip + 5);
  return head_size(ip);
}

using Code = std::vector<uint8_t>;

struct Set {
  uint8_t bits[32] = {};
  void set(unsigned c) { bits[c >> 3] |= uint8_t(1u << (c & 7)); }
  bool has(unsigned c) const { return bits[c >> 3] & (1u << (c & 7)); }
};

Code head(uint8_t op, int size) {
  Code c(size_t(size), 0);
  c[0] = op;
  wr32(&c[1], -1);
  return c;
}

// Sets the failure offset of a unit (and of the item of a repeat) placed at `at` in `body`.
void set_fail(Code& body, size_t at, int64_t target) {
  wr32(&body[at + 1], target < 0 ? -1 : int32_t(target - int64_t(at)));
  if (body[at] == g_repeat || body[at] == g_repeat_back) set_fail(body, at + 18, target);
}

struct Parser {
  const uchar* pat;
  size_t len;
  size_t i = 0;
  std::function<int32_t(const std::string&)>* link;  // name -> link id

  bool end() const { return i >= len; }
  bool only_parens_follow(size_t from) const {
    for (size_t k = from; k < len; ++k)
      if (pat[k] != ')') return false;
    return true;
  }

  unsigned escape() {  // at a backslash
    ++i;
    if (end()) return '\\';
    uchar c = pat[i++];
    switch (c) {
      case 'n': return 10;
      case 'r': return 13;
      case 't': return 9;
      case 'f': return 12;
      case 'v': return 11;
      case 'x':
      case 'X': {
        auto hex = [](uchar h) {
          return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
        };
        auto val = [](uchar h) { return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10; };
        if (!end() && hex(pat[i])) {
          unsigned v = unsigned(val(pat[i++]));
          if (!end() && hex(pat[i])) v = v * 16 + unsigned(val(pat[i++]));
          return v;
        }
        return 'x';
      }
      default: return c;
    }
  }

  static void add_class(uchar letter, Set& s) {
    Set c;
    bool neg = letter == 'D' || letter == 'S' || letter == 'W';
    switch (lower(letter)) {
      case 'd':
        for (unsigned k = '0'; k <= '9'; ++k) c.set(k);
        break;
      case 's':
        c.set(' ');
        c.set('\t');
        break;
      case 'w':
        for (unsigned k = 0; k < 256; ++k)
          if (is_word(uchar(k))) c.set(k);
        break;
    }
    for (unsigned k = 0; k < 256; ++k)
      if (c.has(k) != neg) s.set(k);
  }
  static bool is_class(uchar c) {
    return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W';
  }

  Code set_unit(const Set& s, bool neg) {
    Code c = head(g_set, 38);
    c[5] = neg ? 1 : 0;
    std::memcpy(&c[6], s.bits, 32);
    return c;
  }

  Code parse_set(bool icase) {  // after '['
    bool neg = false;
    if (!end() && pat[i] == '^') {
      neg = true;
      ++i;
    }
    Set s;
    auto single = [&](unsigned c) {
      s.set(c);
      if (icase) {
        s.set(lower(uchar(c)));
        s.set(upper(uchar(c)));
      }
    };
    bool first = true;
    while (!end()) {
      uchar c = pat[i];
      if (c == ']' && !first) {
        ++i;
        break;
      }
      first = false;
      if (c == '\\' && i + 1 < len && is_class(pat[i + 1])) {
        add_class(pat[i + 1], s);
        i += 2;
        continue;
      }
      unsigned lo = c == '\\' ? escape() : pat[i++];
      if (i + 1 < len && pat[i] == '-' && pat[i + 1] != ']') {
        ++i;
        unsigned hi = pat[i] == '\\' ? escape() : pat[i++];
        if (hi < lo) std::swap(lo, hi);
        for (unsigned k = lo; k <= hi; ++k) single(k);
        continue;
      }
      single(lo);
    }
    s.bits[0] &= uint8_t(~1u);  // the text end never matches
    return set_unit(s, neg);
  }

  // A body up to the ')' that closes it (consumed) or the end of the pattern. The result holds
  // the units and alternative ends but not the closing op 3.
  Code parse_body(bool icase, bool in_group) {
    if (i + 1 < len && pat[i] == '\\' && (pat[i + 1] == 'i' || pat[i + 1] == 'I')) {
      icase = pat[i + 1] == 'i';
      i += 2;
    }
    std::vector<std::vector<Code>> alts(1);
    std::string lit;
    auto flush = [&] {
      if (lit.empty()) return;
      Code c = head(icase ? g_string_i : g_string, 9 + int(lit.size()));
      wr32(&c[5], int32_t(lit.size()));
      std::memcpy(&c[9], lit.data(), lit.size());
      alts.back().push_back(std::move(c));
      lit.clear();
    };
    auto unit = [&](Code c) {
      flush();
      alts.back().push_back(std::move(c));
    };
    for (;;) {
      if (end()) break;
      uchar c = pat[i];
      if (c == ')' && in_group) {
        ++i;
        break;
      }
      bool quant = c == '*' || c == '+' || c == '?' || c == '{';
      if (quant && (!lit.empty() || !alts.back().empty())) {
        if (!lit.empty()) {  // the quantifier takes the last character only
          char last = lit.back();
          lit.pop_back();
          flush();
          lit.push_back(last);
          flush();
        }
        uint32_t mn = 0, mx = 0xffffffffu;
        ++i;
        if (c == '+') {
          mn = 1;
        } else if (c == '?') {
          mx = 1;
        } else if (c == '{') {
          auto blanks = [&] {
            while (!end() && (pat[i] == ' ' || pat[i] == '\t')) ++i;
          };
          auto num = [&](uint32_t& v) {
            bool any = false;
            uint64_t n = 0;
            while (!end() && pat[i] >= '0' && pat[i] <= '9') {
              n = n * 10 + (pat[i++] - '0');
              if (n > 0xfffffffe) n = 0xfffffffe;
              any = true;
            }
            if (any) v = uint32_t(n);
            return any;
          };
          blanks();
          num(mn);
          blanks();
          if (!end() && pat[i] == ',') {
            ++i;
            blanks();
            if (!num(mx)) mx = 0xffffffffu;
            blanks();
          } else {
            mx = mn;
          }
          if (end() || pat[i] != '}') {  // an unclosed brace ends the pattern
            i = len;
            break;
          }
          ++i;
        }
        bool lazy = !end() && pat[i] == '?';
        if (lazy) ++i;
        Code item = std::move(alts.back().back());
        alts.back().pop_back();
        bool at_end = only_parens_follow(i);
        Code r = head(lazy || at_end ? g_repeat : g_repeat_back, 18);
        wr32(&r[5], int32_t(item.size()));
        std::memcpy(&r[9], &mn, 4);
        std::memcpy(&r[13], &mx, 4);
        r[17] = (!lazy && at_end) ? 1 : 0;
        r.insert(r.end(), item.begin(), item.end());
        alts.back().push_back(std::move(r));
        continue;
      }
      switch (c) {
        case '.': {
          if (i + 1 < len && (pat[i + 1] == '*' || pat[i + 1] == '+') && only_parens_follow(i + 2)) {
            Code r = head(g_rest, 6);
            r[5] = pat[i + 1] == '*' ? 1 : 0;
            i += 2;
            unit(std::move(r));
          } else {
            ++i;
            unit(head(g_any, 5));
          }
          continue;
        }
        case '[':
          ++i;
          unit(parse_set(icase));
          continue;
        case '^':
        case '$': {
          ++i;
          Code a = head(g_assert, 6);
          a[5] = c == '^' ? k_bol : k_eol;
          unit(std::move(a));
          continue;
        }
        case '|':
          ++i;
          flush();
          alts.emplace_back();
          continue;
        case '(': {
          ++i;
          if (i + 1 < len && pat[i] == '?' && pat[i + 1] == '#') {
            i += 2;
            flush();
            parse_body(icase, true);  // read and dropped
            continue;
          }
          if (!end() && pat[i] == ':') {
            ++i;
            bool capture = !end() && pat[i] == '$';
            if (capture) ++i;
            std::string name;
            while (!end() && pat[i] != ')' && pat[i] != ':') {
              unsigned ch = pat[i] == '\\' ? escape() : pat[i++];
              if (name.size() < size_t(rx_grammar::max_name)) name.push_back(char(ch));
            }
            if (!end() && pat[i] == ':') ++i;
            if (!end() && pat[i] == ')') ++i;
            Code call = head(g_call, 10);
            wr32(&call[5], (*link)(name));
            call[9] = capture ? 1 : 0;
            unit(std::move(call));
            continue;
          }
          uint8_t flags = 0;
          if (i + 1 < len && pat[i] == '?' && (pat[i + 1] == '=' || pat[i + 1] == '!')) {
            flags = pat[i + 1] == '=' ? 1 : 3;
            i += 2;
          }
          flush();
          Code body = parse_body(icase, true);
          Code g = head(g_group, 10);
          Code endop = head(g_end, 9);
          wr32(&endop[5], -1);
          wr32(&g[5], int32_t(body.size() + endop.size()));
          g[9] = flags;
          g.insert(g.end(), body.begin(), body.end());
          g.insert(g.end(), endop.begin(), endop.end());
          unit(std::move(g));
          continue;
        }
        case '\\': {
          if (i + 1 < len) {
            uchar e = pat[i + 1];
            int kind = 0;
            switch (e) {
              case 'b': kind = k_boundary; break;
              case 'B': kind = k_not_boundary; break;
              case 'A': kind = k_text_start; break;
              case 'z': kind = k_text_end; break;
              case 'Z': kind = k_end_or_nl; break;
              case '<': kind = k_word_start; break;
              case '>': kind = k_word_end; break;
              case 'G': i += 2; continue;  // skipped
              default: break;
            }
            if (kind) {
              i += 2;
              Code a = head(g_assert, 6);
              a[5] = uint8_t(kind);
              unit(std::move(a));
              continue;
            }
            if (is_class(e)) {
              i += 2;
              Set s;
              add_class(e, s);
              s.bits[0] &= uint8_t(~1u);
              unit(set_unit(s, false));
              continue;
            }
          }
          lit.push_back(char(escape()));
          continue;
        }
        default:
          ++i;
          lit.push_back(char(c));
          continue;
      }
    }
    flush();

    // Lay out the alternatives and set the failure offsets.
    Code body;
    std::vector<std::vector<size_t>> at(alts.size());
    std::vector<size_t> alt_end(alts.size());
    for (size_t a = 0; a < alts.size(); ++a) {
      for (auto& u : alts[a]) {
        at[a].push_back(body.size());
        body.insert(body.end(), u.begin(), u.end());
      }
      alt_end[a] = body.size();
      if (a + 1 < alts.size()) {
        Code sep = head(g_alt, 5);
        body.insert(body.end(), sep.begin(), sep.end());
      }
    }
    size_t end_at = body.size();  // where the closing op 3 goes
    for (size_t a = 0; a < alts.size(); ++a) {
      int64_t target = a + 1 < alts.size() ? int64_t(alt_end[a] + 5) : -1;
      for (size_t u : at[a]) set_fail(body, u, target);
      if (a + 1 < alts.size()) wr32(&body[alt_end[a] + 1], int32_t(end_at - alt_end[a]));
    }
    return body;
  }
};

}  // namespace

rx_grammar::rx_grammar() = default;
rx_grammar::~rx_grammar() = default;

rx_grammar::rule_entry* rx_grammar::rule_by_name(const char* name, int32_t length) {
  size_t n = length < 0 ? std::strlen(name) : size_t(length);
  for (auto& r : rules_)
    if (size_t(r.name_length) == n && strncasecmp(r.name, name, n) == 0) return &r;
  return nullptr;
}

const rx_grammar::rule_entry* rx_grammar::find_rule(const char* name, int32_t length) const {
  if (!name) return nullptr;
  return const_cast<rx_grammar*>(this)->rule_by_name(name, length);
}

int32_t rx_grammar::link_id_for(const std::string& name) {
  if (rule_entry* r = rule_by_name(name.c_str(), int32_t(name.size()))) return r->link_id;
  rule_entry e{};
  std::memcpy(e.name, name.data(), name.size());
  e.name_length = int32_t(name.size());
  e.link_id = next_link_--;
  e.code_offset = -1;
  rules_.push_back(e);
  return e.link_id;
}

bool rx_grammar::define(const char* pattern, const char* name) {
  if (compiled_ || !name || !pattern) return false;
  size_t n = std::strlen(name);
  if (n > size_t(max_name)) return false;
  std::function<int32_t(const std::string&)> link = [this](const std::string& s) {
    return link_id_for(s);
  };
  Parser p{reinterpret_cast<const uchar*>(pattern), std::strlen(pattern), 0, &link};
  Code body = p.parse_body(false, false);
  Code g = head(g_group, 10);
  Code endop = head(g_end, 9);
  wr32(&endop[5], 0);
  wr32(&g[5], int32_t(body.size() + endop.size()));
  int32_t id = link_id_for(name);
  int32_t offset = int32_t(text_.size());
  text_.insert(text_.end(), g.begin(), g.end());
  text_.insert(text_.end(), body.begin(), body.end());
  text_.insert(text_.end(), endop.begin(), endop.end());
  for (auto& r : rules_)
    if (r.link_id == id) r.code_offset = offset;
  return true;
}

bool rx_grammar::compile() {
  if (compiled_) return false;
  // Link every call to its rule's code.
  for (size_t pc = 0; pc < text_.size(); pc += size_t(head_size(&text_[pc]))) {
    if (text_[pc] != g_call) continue;
    int32_t id = rd32(&text_[pc + 5]);
    const rule_entry* target = nullptr;
    for (const auto& r : rules_)
      if (r.link_id == id) target = &r;
    if (!target || target->code_offset < 0) return false;
    wr32(&text_[pc + 5], target->code_offset);
  }
  code_ = std::move(text_);
  text_.clear();
  compiled_ = true;
  optimise_repeats();
  return true;
}

namespace {

// First characters an instruction can begin with; false when it may begin with anything.
bool first_chars(const uint8_t* ip, Set& s) {
  switch (ip[0]) {
    case g_string:
      s.set(ip[9]);
      return true;
    case g_string_i:
      s.set(lower(ip[9]));
      s.set(upper(ip[9]));
      return true;
    case g_set:
      for (unsigned c = 1; c < 256; ++c) {
        bool in = (ip[6 + (c >> 3)] >> (c & 7)) & 1;
        if (in != (ip[5] != 0)) s.set(c);
      }
      return true;
    default: return false;
  }
}

}  // namespace

// A repeat whose item cannot begin what follows it never gains by giving characters back: it
// becomes a repeat that takes all it can.
void rx_grammar::optimise_repeats() {
  for (size_t pc = 0; pc < code_.size(); pc += size_t(head_size(&code_[pc]))) {
    uint8_t* ip = &code_[pc];
    if (ip[0] != g_repeat && ip[0] != g_repeat_back) continue;
    if (ip[0] == g_repeat) continue;  // never gives back already, or lazy
    const uint8_t* item = ip + 18;
    if (item[0] == g_group) continue;
    Set first;
    if (!first_chars(item, first)) continue;
    Set follow;
    bool known = true;
    const uint8_t* x = ip + full_size(ip);
    for (int guard = 0; guard < 100000 && known; ++guard) {
      if (x[0] == g_assert) {
        x += 6;
        continue;
      }
      if (x[0] == g_alt) {
        x += rd32(x + 1);
        continue;
      }
      if (x[0] == g_end) {
        if (rd32(x + 5) == 0) break;  // the rule ends: nothing follows
        x += 9;
        continue;
      }
      if (x[0] == g_repeat || x[0] == g_repeat_back) {
        const uint8_t* it = x + 18;
        if (it[0] == g_group || !first_chars(it, follow)) {
          known = false;
          break;
        }
        if (rdu32(x + 9) == 0) {  // optional: what comes after it may follow too
          x += full_size(x);
          continue;
        }
        break;
      }
      if (x[0] == g_group) {
        // step into a group without alternatives; any other group may begin with anything
        const uint8_t* body = x + 10;
        bool alts = false;
        for (const uint8_t* y = body; y < x + full_size(x) - 9; y += full_size(y))
          if (y[0] == g_alt) alts = true;
        if (alts || x[9] != 0) {
          known = false;
          break;
        }
        x = body;
        continue;
      }
      if (!first_chars(x, follow)) known = false;
      break;
    }
    if (!known) continue;
    bool disjoint = true;
    for (int k = 0; k < 32; ++k)
      if (first.bits[k] & follow.bits[k]) disjoint = false;
    if (disjoint) {
      ip[0] = g_repeat;
      ip[17] = 1;
    }
  }
}

bool rx_grammar::assertion(unsigned kind, const uchar* p) const {
  uchar c = *p;
  bool at_start = p == start_;
  bool w_before = !at_start && is_word(p[-1]);
  switch (kind) {
    case k_eol: return c == 0 || (c == '\n' && p[1] == 0) || (multiline && c == '\n');
    case k_bol: return at_start || (multiline && p[-1] == '\n');
    case k_boundary: return is_word(c) != w_before;
    case k_not_boundary: return is_word(c) == w_before;
    case k_word_start: return is_word(c) && !w_before;
    case k_word_end: return !is_word(c) && w_before;  // never at the start: no word ends there
    case k_text_end: return c == 0;
    case k_text_start: return at_start;
    case k_end_or_nl: return c == 0 || (c == '\n' && p[1] == 0);
    default: return false;
  }
}

bool rx_grammar::run(const uint8_t* ip, const uchar* p, int32_t& len, bool& stop, int depth) {
  len = 0;
  if (++steps_ > kStepLimit || depth > kMaxDepth) return false;
  switch (ip[0]) {
    case g_group: return run_group(ip, p, len, depth + 1);
    case g_repeat:
    case g_repeat_back: return run_repeat(ip, p, len, depth + 1);
    case g_end:
      if (rd32(ip + 5) == 0) stop = true;
      return true;
    case g_any: {
      uchar c = *p;
      if (c == 0) return false;
      if (!dotall && (c == '\r' || (c == '\n' && p > start_ && p[-1] == '\r'))) return false;
      len = 1;
      return true;
    }
    case g_string:
    case g_string_i: {
      int32_t n = rd32(ip + 5);
      const uint8_t* s = ip + 9;
      for (int32_t k = 0; k < n; ++k) {
        uchar c = p[k];
        if (c == 0) return false;
        if (ip[0] == g_string ? c != s[k] : lower(c) != lower(s[k])) return false;
      }
      len = n;
      return true;
    }
    case g_set: {
      uchar c = *p;
      if (c == 0) return false;
      bool in = (ip[6 + (c >> 3)] >> (c & 7)) & 1;
      if (in == (ip[5] != 0)) return false;
      len = 1;
      return true;
    }
    case g_assert: return assertion(ip[5], p);
    case g_call: {
      const uint8_t* rule = code_.data() + rd32(ip + 5);
      if (!run_group(rule, p, len, depth + 1)) return false;
      if (ip[9]) captures_.push_back(capture{reinterpret_cast<const char*>(p), len, rd32(ip + 5)});
      return true;
    }
    case g_rest: {
      const uchar* q = p;
      if (dotall) {
        q += std::strlen(reinterpret_cast<const char*>(p));
      } else {
        while (*q && *q != '\n') ++q;
        if (*q == '\n' && q > p && q[-1] == '\r') --q;
      }
      len = int32_t(q - p);
      return len > 0 || ip[5];
    }
    default: return false;
  }
}

bool rx_grammar::run_group(const uint8_t* ip, const uchar* p, int32_t& len, int depth) {
  uint8_t flags = ip[9];
  const uint8_t* body = ip + 10;
  const uint8_t* end_op = ip + full_size(ip) - 9;
  size_t caps0 = captures_.size();
  const uint8_t* alt = body;
  bool matched = false;
  const uchar* q = p;
  while (alt) {
    q = p;
    const uint8_t* x = alt;
    alt = nullptr;
    for (;;) {
      if (x[0] == g_end) {
        matched = true;
        break;
      }
      if (x[0] == g_alt) {  // this alternative matched and another follows
        if (continues(end_op, q, depth + 1)) {
          matched = true;
          break;
        }
        captures_.resize(caps0);
        alt = x + 5;
        break;
      }
      int32_t l = 0;
      bool stop = false;
      if (run(x, q, l, stop, depth)) {
        q += l;
        if (stop) {
          matched = true;
          break;
        }
        x += full_size(x);
        continue;
      }
      captures_.resize(caps0);
      int32_t f = rd32(x + 1);
      if (f >= 0) alt = x + f;
      break;
    }
    if (matched) break;
  }
  if (!matched) {
    len = 0;
    return flags == 3;  // a negative look-ahead holds when its body fails
  }
  if (flags & 1) {
    len = 0;
    captures_.resize(caps0);
    return !(flags & 2);
  }
  len = int32_t(q - p);
  return true;
}

// Runs the rest of the rule from `ip` at `p`: whether it can reach the rule's end. Captures made
// on the way are dropped.
bool rx_grammar::continues(const uint8_t* ip, const uchar* p, int depth) {
  size_t caps0 = captures_.size();
  bool ok = false;
  const uint8_t* x = ip;
  for (;;) {
    if (steps_ > kStepLimit || depth > kMaxDepth) break;
    if (x[0] == g_group) {
      x += 10;
      continue;
    }
    if (x[0] == g_alt) {
      x += rd32(x + 1);
      continue;
    }
    if (x[0] == g_end) {
      if (rd32(x + 5) == 0) {
        ok = true;
        break;
      }
      x += 9;
      continue;
    }
    int32_t l = 0;
    bool stop = false;
    if (run(x, p, l, stop, depth)) {
      p += l;
      if (stop) {
        ok = true;
        break;
      }
      x += full_size(x);
      continue;
    }
    int32_t f = rd32(x + 1);
    if (f < 0) break;
    x += f;
  }
  captures_.resize(caps0);
  return ok;
}

bool rx_grammar::run_repeat(const uint8_t* ip, const uchar* p, int32_t& len, int depth) {
  const uint8_t* item = ip + 18;
  const uint8_t* after = ip + full_size(ip);
  uint32_t mn = rdu32(ip + 9), mx = rdu32(ip + 13);
  const uchar* q = p;
  uint32_t count = 0;
  auto once = [&](int32_t& l) {
    bool stop = false;
    return run(item, q, l, stop, depth);
  };
  while (count < mn) {
    int32_t l = 0;
    if (!once(l)) return false;
    if (l == 0) {
      count = mn;  // an empty match counts as reaching the minimum
      break;
    }
    q += l;
    ++count;
  }
  if (ip[0] == g_repeat && ip[17] == 1) {
    while (count < mx) {
      int32_t l = 0;
      if (!once(l) || l == 0) break;
      q += l;
      ++count;
    }
    if (!continues(after, q, depth)) return false;
    len = int32_t(q - p);
    return true;
  }
  if (ip[0] == g_repeat) {  // lazy
    for (;;) {
      if (continues(after, q, depth)) {
        len = int32_t(q - p);
        return true;
      }
      int32_t l = 0;
      if (count >= mx || !once(l) || l == 0) break;
      q += l;
      ++count;
    }
    len = 0;
    return mn == 0;
  }
  // greedy with giving back: try the continuation from the longest count down
  struct rec {
    const uchar* pos;
    size_t caps;
  };
  std::vector<rec> recs;
  recs.push_back(rec{q, captures_.size()});
  while (count < mx) {
    int32_t l = 0;
    if (!once(l) || l == 0) break;
    q += l;
    ++count;
    recs.push_back(rec{q, captures_.size()});
  }
  for (size_t k = recs.size(); k-- > 0;) {
    captures_.resize(recs[k].caps);
    if (continues(after, recs[k].pos, depth)) {
      len = int32_t(recs[k].pos - p);
      return true;
    }
  }
  len = 0;
  return mn == 0;
}

bool rx_grammar::match_rule(int32_t rule, const char* pos, int32_t* length) {
  int32_t len = 0;
  bool ok = false;
  if (compiled_ && pos && rule >= 0 && size_t(rule) + 10 <= code_.size() && code_[size_t(rule)] == g_group) {
    start_ = reinterpret_cast<const uchar*>(pos);
    steps_ = 0;
    ok = run_group(code_.data() + rule, start_, len, 0);
    if (!ok) len = 0;
  }
  if (length) *length = len;
  return ok;
}

const char* rx_grammar::get_capture(int32_t rule, int32_t* length) {
  for (size_t k = 0; k < captures_.size(); ++k) {
    if (captures_[k].rule != rule) continue;
    const char* p = captures_[k].pos;
    if (length) *length = captures_[k].length;
    captures_.erase(captures_.begin() + std::ptrdiff_t(k));
    return p;
  }
  if (length) *length = 0;
  return nullptr;
}

void rx_grammar::truncate_captures(uint32_t n) {
  if (n < captures_.size()) captures_.resize(n);
}
