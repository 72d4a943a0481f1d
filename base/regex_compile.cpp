// Pattern compiler: parses the pattern language into sub-programs, links them into one block and
// runs the compile-time analyses (nested-repeat marks, first-character map, anchoring, dot-repeat
// rewrites). The block format is in regex_internal.h.
#include "base/regex.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/regex_internal.h"

using namespace rxi;

namespace {

// A set of byte values as 256 bits: byte c is bit c & 7 of bits[c >> 3], so 'A' (65) is bit 1 of
// bits[8]. The same 32 bytes are copied into the data section for op_charmap and read back from
// there by first_of_seq.
struct CharSet {
  uint8_t bits[32] = {};
  void set(unsigned c) { bits[c >> 3] |= uint8_t(1u << (c & 7)); }
  bool has(unsigned c) const { return bits[c >> 3] & (1u << (c & 7)); }
  // Both ends are included, and hi must not pass 255 or the write leaves the 32 bytes. A range
  // with lo above hi adds nothing.
  void set_range(unsigned lo, unsigned hi) {
    for (unsigned c = lo; c <= hi; ++c) set(c);
  }
  void set_all() { std::memset(bits, 0xff, sizeof bits); }
  void merge(const CharSet& o) {
    for (int i = 0; i < 32; ++i) bits[i] |= o.bits[i];
  }
};

// One item that a quantifier may still wrap.
struct Pending {
  // Finished instruction bytes, not yet in the sub-program. A quantifier can still move them into
  // a repeat body.
  std::vector<uint8_t> code;
  int len = 0;  // fixed length it matches, -1 variable
  bool present = false;
};

// Holds the state of one compilation, run once. Parsing fills subs_ and data_, link() joins the
// sub-programs into code_, and the analyses then patch code_ in place. Instructions name a
// sub-program by its index and literals by their offset in data_, so both containers can grow
// during parsing without any reference going stale.
class Compiler {
 public:
  // The pattern is neither copied nor checked for null: regex_compile turns null away first, and
  // the text must stay alive until run() returns.
  Compiler(const char* pattern, uint16_t flags)
      : pat_(reinterpret_cast<const unsigned char*>(pattern)), len_(std::strlen(pattern)),
        flags_(flags), lenient_(flags & rx_lenient) {}

  regex_program* run();

 private:
  const unsigned char* pat_;
  size_t len_;
  size_t i_ = 0;
  // The flags as given, which also go into the header. Inline changes such as (?i) act on copies
  // handed down through the parse methods, never on this field.
  uint16_t flags_;
  bool lenient_;
  int32_t error_ = 0;
  int32_t groups_ = 0;
  // Set by a back-reference anywhere in the pattern. It turns off the memo marks for the whole
  // program, not just for the repeat around it.
  bool has_backref_ = false;
  // Index 0 is the whole pattern. new_sub can move the inner vectors, so code is looked up again
  // as subs_[sub] after nested parsing instead of being held by reference across it.
  std::vector<std::vector<uint8_t>> subs_;
  // Entries written by add_data: a 4-byte header, the bytes, then zeros up to a multiple of 4.
  std::vector<uint8_t> data_;

  // Linked code and tables.
  std::vector<uint8_t> code_;
  // Start of each sub-program within code_, in ascending order. sub_end and sub_of depend on that
  // order.
  std::vector<int32_t> sub_off_;
  std::vector<int32_t> repmark_;
  CharSet first_;
  bool anchored_ = false;

  // Keeps the first error and ignores later ones. The constant false lets a parse method record
  // the error and give up in one return statement.
  bool fail(int32_t code) {
    if (error_ == 0) error_ = code;
    return false;
  }
  int new_sub() {
    subs_.emplace_back();
    return int(subs_.size()) - 1;
  }
  bool at_end() const { return i_ >= len_; }

  void skip_extended(uint16_t flags);
  unsigned read_escape();
  int32_t add_data(const void* bytes, int32_t n, int32_t header);
  int32_t add_map(const CharSet& set);

  bool parse_body(int sub, uint16_t flags, bool top, int32_t group, bool behind, int& fixed);
  bool parse_alt(int sub, uint16_t& flags, int& fixed);
  bool parse_group(uint16_t& flags, Pending& item, bool& produced);
  bool parse_set(uint16_t flags, Pending& item);
  void class_set(unsigned letter, CharSet& map, int& ranges, std::vector<uint8_t>& singles);

  void link();
  void analyse();
  void mark_repeats(int sub, bool in_greedy, bool chain_ok);
  bool first_of_body(int sub, CharSet& set, int depth);
  bool first_of_seq(size_t pc, CharSet& set, int depth);
  bool anchored_body(int sub, int depth);
  void rewrite_dots();

  // Valid only after link() has filled sub_off_.
  size_t sub_start(int sub) const { return size_t(sub_off_[sub]); }
  // A sub-program ends where the next one starts. The last one has no successor, so it ends with
  // the code.
  size_t sub_end(int sub) const {
    return sub + 1 < int(sub_off_.size()) ? size_t(sub_off_[sub + 1]) : code_.size();
  }
};

// Instruction builders.
std::vector<uint8_t> ins(uint8_t op) { return std::vector<uint8_t>(size_t(op_size(op)), 0); }
// ins() sizes the instruction but leaves it zeroed, so the opcode has to be stored here. Code that
// calls ins() directly must do the same.
std::vector<uint8_t> ins_char(uint8_t op, unsigned char c) {
  auto v = ins(op);
  v[0] = op;
  v[1] = c;
  return v;
}
// Layout shared by the instructions with one 32-bit operand: opcode, a small argument in byte 1,
// the operand at bytes 4 to 7.
std::vector<uint8_t> ins_i32(uint8_t op, int32_t a, uint8_t b1 = 0) {
  auto v = ins(op);
  v[0] = op;
  v[1] = b1;
  wr32(&v[4], a);
  return v;
}
void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& v) {
  to.insert(to.end(), v.begin(), v.end());
}

bool is_quant(unsigned char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }
bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hex_val(unsigned char c) {
  // Expects a character that is_hex accepts. Setting bit 0x20 folds upper case to lower: 'C'
  // (0x43) becomes 'c' (0x63), which gives 12.
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}
bool has_two_cases(unsigned char c) { return to_lower(c) != to_upper(c); }

// Takes the flags as an argument because an inline x can switch the mode inside one body. A #
// comment stops at its newline, which the next round then skips as a blank.
void Compiler::skip_extended(uint16_t flags) {
  if (!(flags & rx_extended)) return;
  while (i_ < len_) {
    unsigned char c = pat_[i_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i_;
    } else if (c == '#') {
      while (i_ < len_ && pat_[i_] != '\n') ++i_;
    } else {
      break;
    }
  }
}

// At a backslash: decodes one escaped literal and steps over it.
unsigned Compiler::read_escape() {
  ++i_;
  // A backslash that ends the pattern stands for itself. Inside a set the missing ] is then found
  // by the caller's next end check.
  if (i_ >= len_) return '\\';
  unsigned char c = pat_[i_++];
  switch (c) {
    case 't': return 9;
    case 'n': return 10;
    case 'v': return 11;
    case 'f': return 12;
    case 'r': return 13;
    // Reached only from parse_set: outside a set, parse_alt takes a backslash followed by any
    // digit as a back-reference before it gets here.
    case '0': return 0;
    case 'x':
    case 'X':
      // Takes one or two hex digits, so the value stays within a byte: \x4 is 4, \x41 is 65, and
      // \x414 is 65 followed by a literal 4.
      if (i_ < len_ && is_hex(pat_[i_])) {
        unsigned v = hex_val(pat_[i_++]);
        if (i_ < len_ && is_hex(pat_[i_])) v = v * 16 + hex_val(pat_[i_++]);
        return v;
      }
      --i_;  // the x is read again as an ordinary character
      return '\\';
    default: return c;
  }
}

// Returns the entry's offset within data_, which the caller stores in its instruction. The two
// bytes of \s, for example, take 8 bytes: the header 2, space and tab, and two zeros of padding
// that keep the next header on a 4-byte boundary.
int32_t Compiler::add_data(const void* bytes, int32_t n, int32_t header) {
  int32_t off = int32_t(data_.size());
  data_.resize(data_.size() + 4);
  wr32(&data_[size_t(off)], header);
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  data_.insert(data_.end(), b, b + n);
  while (data_.size() % 4) data_.push_back(0);
  return off;
}

// A map entry has 64 bytes of content: the 32 bytes of the bitmap, then 32 zeros.
int32_t Compiler::add_map(const CharSet& set) {
  uint8_t buf[64] = {};
  std::memcpy(buf, set.bits, 32);
  return add_data(buf, 64, 64);
}

regex_program* Compiler::run() {
  // An overlong pattern is not parsed at all. The error alone leads to the bare header below.
  if (len_ > regex_max_pattern) {
    error_ = rx_err_too_long;
  } else {
    int top = new_sub();
    int fixed = 0;
    parse_body(top, flags_, true, -1, false, fixed);
  }
  // Success is judged by error_, not by parse_body's answer, since fail() records the reason
  // there. Linking needs complete sub-programs, so it is skipped after an error.
  if (error_ == 0) {
    link();
    if (!(flags_ & rx_no_analysis)) {
      analyse();
    } else {
      // Without the analysis the header must not rule out any start: every byte may begin a match,
      // and anchored_ stays false.
      first_.set_all();
    }
  }

  // Sections follow one another: header, code, sub-program table, repeat marks, data. With 10
  // bytes of code and one sub-program, code starts at 300, the tables at 312 and 316, and data at
  // 320.
  size_t code_off = size_t(header_size);
  size_t code_size = error_ ? 0 : code_.size();
  size_t nsubs = error_ ? 0 : sub_off_.size();
  // Code can have any length, so the offset is rounded up to 4 for the int32 tables. The data
  // section then starts aligned as well.
  size_t sub_off = (code_off + code_size + 3) & ~size_t(3);
  size_t rep_off = sub_off + 4 * nsubs;
  size_t data_off = rep_off + 4 * nsubs;
  size_t data_size = error_ ? 0 : data_.size();
  size_t total = data_off + data_size;
  if (error_) total = size_t(header_size);

  // Zeroed memory gives the padding and the unset fields a defined value, and it must come from
  // the malloc family because regex_free calls std::free.
  auto* block = static_cast<uint8_t*>(std::calloc(1, total));
  if (!block) throw std::bad_alloc();
  wr32(block + h_error, error_);
  // Everything but the error stays zero here, including the first-byte map, the group count and
  // the section sizes.
  if (error_) return reinterpret_cast<regex_program*>(block);

  wr32(block + h_groups, groups_);
  wr16(block + h_flags, flags_);
  for (unsigned c = 0; c < 256; ++c) block[h_first + c] = first_.has(c) ? 1 : 0;
  block[h_anchored] = anchored_ ? 1 : 0;
  wr32(block + h_subprog_off, int32_t(sub_off));
  wr32(block + h_subprog_size, int32_t(4 * nsubs));
  wr32(block + h_repmark_off, int32_t(rep_off));
  wr32(block + h_repmark_size, int32_t(4 * nsubs));
  wr32(block + h_code_off, int32_t(code_off));
  wr32(block + h_code_size, int32_t(code_size));
  wr32(block + h_data_off, int32_t(data_off));
  wr32(block + h_data_size, int32_t(data_size));
  std::memcpy(block + code_off, code_.data(), code_size);
  // Both tables are indexed by sub-program number. The offsets in the first are relative to the
  // start of the code, not of the block.
  for (size_t s = 0; s < nsubs; ++s) {
    wr32(block + sub_off + 4 * s, sub_off_[s]);
    wr32(block + rep_off + 4 * s, repmark_[s]);
  }
  // data_ is empty for a pattern without strings, lists or maps, and its data() pointer may then
  // be null.
  if (data_size) std::memcpy(block + data_off, data_.data(), data_size);
  return reinterpret_cast<regex_program*>(block);
}

// A group body (or the whole pattern): alternatives separated by op 4, closed by op 1.
bool Compiler::parse_body(int sub, uint16_t flags, bool top, int32_t group, bool behind,
                          int& fixed) {
  // `flags` is this body's own copy, handed to parse_alt by reference. An inline change therefore
  // carries over to later alternatives, as in (a(?i)b|c) where c also ignores case, and ends with
  // the group.
  bool first = true;
  fixed = -1;
  for (;;) {
    // Remembered because the step back of a look-behind belongs before the alternative, but its
    // length is known only once the alternative has been parsed.
    size_t alt_start = subs_[size_t(sub)].size();
    int alen = 0;
    if (!parse_alt(sub, flags, alen)) return false;
    // Each alternative of a look-behind gets its own step back: (?<=ab|c) goes back 2 for ab and 1
    // for c. Inserting bytes here disturbs nothing, because no instruction refers to a position
    // inside a sub-program.
    if (behind) {
      if (alen < 0) {
        if (!lenient_) return fail(rx_err_lookbehind);
        // In lenient mode a look-behind of variable length goes back 0 bytes instead of failing.
        alen = 0;
      }
      auto sb = ins_i32(op_step_back, alen);
      auto& code = subs_[size_t(sub)];
      code.insert(code.begin() + std::ptrdiff_t(alt_start), sb.begin(), sb.end());
    }
    // The body has a fixed length only when its alternatives agree: ab|cd gives 2, ab|c gives -1.
    // Once it is -1, no later alternative can make it fixed again.
    if (first) {
      fixed = alen;
      first = false;
    } else if (fixed != alen) {
      fixed = -1;
    }
    if (!at_end() && pat_[i_] == '|') {
      ++i_;
      append(subs_[size_t(sub)], ins_char(op_alt, 0));
      continue;
    }
    break;
  }
  // parse_alt stops only at '|', ')' or the end, and '|' was handled above. At the top level this
  // ')' closes nothing; in a group it is the closing one and is stepped over.
  if (!at_end()) {  // at ')'
    if (top) {
      if (!lenient_) return fail(rx_err_paren);
      i_ = len_;  // the rest is ignored
    } else {
      ++i_;
    }
  } else if (!top && !lenient_) {
    return fail(rx_err_paren);
  }
  // The closing instruction carries the capture number, -1 for the whole pattern and for groups
  // that do not capture.
  append(subs_[size_t(sub)], ins_i32(op_end, group));
  return true;
}

// Adds one class to `map` and also records how it was built, in `ranges` and `singles`, from which
// parse_set picks an instruction. Case folding is not needed, since these classes hold both cases
// of a letter or neither.
void Compiler::class_set(unsigned letter, CharSet& map, int& ranges,
                         std::vector<uint8_t>& singles) {
  auto range = [&](unsigned lo, unsigned hi) {
    map.set_range(lo, hi);
    ++ranges;
  };
  auto single = [&](unsigned c) {
    map.set(c);
    singles.push_back(uint8_t(c));
  };
  switch (letter) {
    case 'd': range('0', '9'); break;
    case 'D': range(0, '0' - 1); range('9' + 1, 255); break;
    case 's': single(' '); single('\t'); break;
    // Leaves out just 9 (tab) and 32 (space), so \S does match newline and carriage return.
    case 'S': range(0, 8); range(10, 31); range(33, 255); break;
    case 'w': range('0', '9'); range('A', 'Z'); range('a', 'z'); single('_'); break;
    // The gaps around the word characters. '`' (96) lies alone between '_' (95) and 'a' (97),
    // hence the single.
    case 'W':
      range(0, '0' - 1); range('9' + 1, 'A' - 1); range('Z' + 1, '_' - 1); single('`');
      range('z' + 1, 255);
      break;
  }
}

bool is_class_letter(unsigned char c) {
  return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W';
}

// Builds the smallest instruction for a set; `i_` is just after '['.
bool Compiler::parse_set(uint16_t flags, Pending& item) {
  bool neg = false;
  if (!at_end() && pat_[i_] == '^') {
    neg = true;
    ++i_;
  }
  CharSet map;
  // The counts of ranges and singles decide the instruction at the end, so every member has to
  // pass through add_single, add_range or class_set.
  int ranges = 0;
  bool icase_range = false;  // a range whose other-case letters were added
  std::vector<uint8_t> singles;
  std::vector<std::pair<unsigned, unsigned>> range_list;
  bool icase = flags & rx_icase;
  // When case is ignored, the other case becomes a member of its own: [ab] ends up with four
  // singles and still fits a list, while [abc] has six and needs a map.
  auto add_single = [&](unsigned c) {
    map.set(c);
    singles.push_back(uint8_t(c));
    if (icase && has_two_cases(uint8_t(c))) {
      unsigned o = to_lower(uint8_t(c)) == c ? to_upper(uint8_t(c)) : to_lower(uint8_t(c));
      map.set(o);
      singles.push_back(uint8_t(o));
    }
  };
  auto add_range = [&](unsigned lo, unsigned hi) {
    map.set_range(lo, hi);
    ++ranges;
    range_list.emplace_back(lo, hi);
    if (icase) {
      for (unsigned c = lo; c <= hi; ++c) {
        if (has_two_cases(uint8_t(c))) {
          unsigned o = to_lower(uint8_t(c)) == c ? to_upper(uint8_t(c)) : to_lower(uint8_t(c));
          // op_range holds two bounds and nothing else, so letters added outside them would be
          // lost. [a-z] ignoring case therefore needs a map, whereas [0-9] and [A-z] keep the
          // plain range.
          if (!map.has(o) || o < lo || o > hi) icase_range = true;
          map.set(o);
        }
      }
    }
  };
  // A ] directly after [ or [^ is a member, not the end: []a] holds ] and a.
  bool first = true;
  for (;;) {
    if (at_end()) {
      if (!lenient_) return fail(rx_err_set);
      break;
    }
    unsigned char c = pat_[i_];
    if (c == ']' && !first) {
      ++i_;
      break;
    }
    first = false;
    // Checked before read_escape, which would turn \d into a plain d.
    if (c == '\\' && i_ + 1 < len_ && is_class_letter(pat_[i_ + 1])) {
      class_set(pat_[i_ + 1], map, ranges, singles);
      i_ += 2;
      continue;
    }
    unsigned lo;
    if (c == '\\') {
      lo = read_escape();
    } else {
      lo = c;
      ++i_;
    }
    if (!at_end() && pat_[i_] == '-') {
      // Nothing follows the '-', so the set cannot be closed. Lenient mode takes both characters
      // as members and ends the set there.
      if (i_ + 1 >= len_) {
        if (!lenient_) return fail(rx_err_set);
        add_single(lo);
        add_single('-');
        i_ = len_;
        break;
      }
      unsigned char n = pat_[i_ + 1];
      // A '-' before ] or before a class cannot form a range, as in [a-] and [a-\d]. Only `lo` is
      // added, and i_ stays on the '-'.
      if (n == ']' || (n == '\\' && i_ + 2 < len_ && is_class_letter(pat_[i_ + 2]))) {
        add_single(lo);  // the '-' is read next as a member
        continue;
      }
      ++i_;
      unsigned hi;
      if (pat_[i_] == '\\') {
        hi = read_escape();
      } else {
        hi = pat_[i_++];
      }
      // The bounds are compared after escapes are decoded, so [\x41-Z] is the range 65 to 90.
      if (hi < lo) {
        if (!lenient_) return fail(rx_err_range);
        std::swap(lo, hi);
      }
      // A range cannot be extended: in [a-c-e] the second '-' starts a new member, giving a to c,
      // '-' and e.
      add_range(lo, hi);
      continue;
    }
    add_single(lo);
  }

  // Whatever instruction is chosen, a set consumes exactly one byte.
  item.present = true;
  item.len = 1;
  size_t nsingles = singles.size();
  // A map can express any set. The cheaper forms need a set that is not negated and is either one
  // plain range or one to four singles. An empty set arises only in lenient mode, from a pattern
  // that ends right after [ or [^.
  if (neg || (ranges == 0 && nsingles == 0) || (ranges && nsingles) || ranges > 1 ||
      nsingles > 4 || icase_range) {
    CharSet m = map;
    // Inverting comes last, after the other-case letters were added, so [^a] ignoring case refuses
    // both a and A.
    if (neg)
      for (auto& b : m.bits) b = uint8_t(~b);
    item.code = ins_i32(op_charmap, add_map(m));
  } else if (nsingles == 1) {
    item.code = ins_char(op_char, singles[0]);
  } else if (nsingles >= 2) {
    // The entry's header is the number of characters. Repeated members are kept, so [aa] is a list
    // of two.
    item.code = ins_i32(op_charlist, add_data(singles.data(), int32_t(nsingles), int32_t(nsingles)));
  } else {
    // one range (a class with one range, like \d, counts too)
    unsigned lo = 0, hi = 0;
    // class_set does not fill range_list, so for [\d] the bounds are found by scanning the map,
    // which gives 48 and 57.
    if (!range_list.empty()) {
      lo = range_list[0].first;
      hi = range_list[0].second;
    } else {
      for (lo = 0; lo < 256 && !map.has(lo); ++lo) {}
      for (hi = lo; hi + 1 < 256 && map.has(hi + 1); ++hi) {}
    }
    item.code = ins(op_range);
    item.code[0] = op_range;
    wr16(&item.code[2], uint16_t(lo));
    wr16(&item.code[4], uint16_t(hi));
  }
  return true;
}

// After '(' has been read. Produces the group item, or only changes `flags` for `(?flags)`, or
// nothing for a comment; `produced` tells whether `item` was set.
bool Compiler::parse_group(uint16_t& flags, Pending& item, bool& produced) {
  produced = false;
  uint8_t gflags = 0;
  // (?i:...) changes this copy and so affects the group alone, while (?i) changes the caller's
  // `flags`.
  uint16_t body_flags = flags;
  bool capture = true;
  if (!at_end() && pat_[i_] == '?') {
    // Here i_ is on the '?', and the switch below needs the character after it.
    if (i_ + 1 >= len_) {
      if (!lenient_) return fail(rx_err_paren);
      i_ = len_;
      return true;
    }
    unsigned char c = pat_[i_ + 1];
    capture = false;
    switch (c) {
      case ':': gflags = rxg_nocapture; i_ += 2; break;
      case '=': gflags = rxg_nocapture | rxg_assert; i_ += 2; break;
      case '!': gflags = rxg_nocapture | rxg_assert | rxg_negative; i_ += 2; break;
      case '>': gflags = rxg_nocapture | rxg_atomic; i_ += 2; break;
      case '#': {
        // The comment runs to the first ')', and a backslash does not protect one. No item is
        // produced, so a quantifier behind a comment has nothing to repeat, even in a(?#x)*.
        size_t close = i_ + 2;
        while (close < len_ && pat_[close] != ')') ++close;
        if (close >= len_) {
          if (!lenient_) return fail(rx_err_paren);
          i_ = len_;
        } else {
          i_ = close + 1;
        }
        return true;
      }
      case '<': {
        if (i_ + 2 >= len_) {
          if (!lenient_) return fail(rx_err_paren);
          i_ = len_;
          return true;
        }
        unsigned char d = pat_[i_ + 2];
        if (d == '=') {
          gflags = rxg_nocapture | rxg_assert | rxg_behind;
        } else if (d == '!') {
          gflags = rxg_nocapture | rxg_assert | rxg_behind | rxg_negative;
        } else {
          if (!lenient_) return fail(rx_err_group_syntax);
          i_ += 2;  // "(?<" dropped; the rest is ordinary pattern text
          return true;
        }
        i_ += 3;
        break;
      }
      case '(':
      case '{':
        if (!lenient_) return fail(rx_err_group_syntax);
        // i_ stays on the '?', which parse_alt then takes as a literal, as lenient mode does for
        // any quantifier without an item.
        capture = true;  // a capturing group whose body starts with '?'
        break;
      default: {
        // flag letters, optionally '-' and more; ')' changes the enclosing body, ':' opens a group
        uint16_t on = 0, off = 0;
        bool minus = false;
        i_ += 1;
        for (;;) {
          if (at_end()) {
            if (!lenient_) return fail(rx_err_paren);
            flags = uint16_t((flags | on) & ~off);
            return true;
          }
          unsigned char f = pat_[i_];
          uint16_t bit = f == 'i' ? rx_icase : f == 'm' ? rx_multiline : f == 's' ? rx_dotall
                       : f == 'x' ? rx_extended : 0;
          if (bit) {
            (minus ? off : on) |= bit;
            ++i_;
            continue;
          }
          if (f == '-') {
            if (minus && !lenient_) return fail(rx_err_group_syntax);
            minus = true;
            ++i_;
            continue;
          }
          if (f == ')') {
            ++i_;
            // The change reaches the rest of the enclosing body, because `flags` refers to the
            // caller's copy. Removal is applied last, so a letter on both sides of the '-', as in
            // (?i-i), ends up off.
            flags = uint16_t((flags | on) & ~off);
            return true;
          }
          if (f == ':') {
            ++i_;
          } else {
            if (!lenient_) return fail(rx_err_group_syntax);
            ++i_;  // dropped; a non-capturing group with the flags so far starts here
          }
          body_flags = uint16_t((flags | on) & ~off);
          gflags = rxg_nocapture;
          break;
        }
        break;
      }
    }
  }
  int32_t group = -1;
  // Numbered before the body is parsed, so groups count by their opening parenthesis: in ((a)b)
  // the outer one is 0 and the inner one 1.
  if (capture) group = groups_++;
  int sub = new_sub();
  int fixed = 0;
  if (!parse_body(sub, body_flags, false, group, gflags & rxg_behind, fixed)) return false;
  item.code = ins(op_group);
  item.code[0] = op_group;
  wr32(&item.code[4], sub);
  wr32(&item.code[8], group);
  // One 16-bit word holds both kinds of flags: the matching flags occupy the high byte and the
  // rxg_ bits the low byte, so they cannot collide.
  wr16(&item.code[12], uint16_t((body_flags & 0xff00) | gflags));
  // Look-around consumes nothing, whatever the length of its body, so it adds 0 to an enclosing
  // look-behind.
  item.len = (gflags & rxg_assert) ? 0 : fixed;
  item.present = true;
  produced = true;
  return true;
}

// One alternative: items with their quantifiers, up to '|', ')' or the end.
bool Compiler::parse_alt(int sub, uint16_t& flags, int& fixed) {
  // `pending` is the last item, still open to a quantifier, and `lit` collects plain characters
  // that go out as one string. The helpers below never leave both filled, which keeps the
  // instructions in pattern order.
  Pending pending;
  std::string lit;
  fixed = 0;
  // One part of variable length makes the whole alternative variable, and -1 then sticks.
  auto add_len = [&](int n) {
    if (fixed < 0 || n < 0)
      fixed = -1;
    else
      fixed += n;
  };
  auto write_pending = [&] {
    if (!pending.present) return;
    append(subs_[size_t(sub)], pending.code);
    add_len(pending.len);
    pending = Pending();
  };
  // Reads the flags at the time of writing, not when the characters were collected. Anything that
  // changes `flags` must therefore flush first, or earlier text would take on the new case rule.
  auto flush_lit = [&] {
    if (lit.empty()) return;
    bool icase = flags & rx_icase;
    // A single character travels inside the instruction and needs no data entry.
    if (lit.size() == 1) {
      unsigned char c = uint8_t(lit[0]);
      append(subs_[size_t(sub)], ins_char(icase && has_two_cases(c) ? op_char_i : op_char, c));
    } else {
      bool letters = false;
      // The case-blind form is used only when some character has two cases, so "123" stays a plain
      // string even with rx_icase.
      for (char ch : lit) letters |= has_two_cases(uint8_t(ch));
      int32_t off = add_data(lit.data(), int32_t(lit.size()), int32_t(lit.size()));
      append(subs_[size_t(sub)], ins_i32(icase && letters ? op_string_i : op_string, off));
    }
    add_len(int(lit.size()));
    lit.clear();
  };
  auto set_item = [&](Pending&& p) {
    write_pending();
    flush_lit();
    pending = std::move(p);
  };
  // Called with i_ already past the character, so it can look ahead for a quantifier. In abc* the
  // quantifier takes only the c: ab is written as a string and c becomes the pending item.
  auto literal = [&](unsigned c) {
    write_pending();
    // In extended mode blanks may stand between an item and its quantifier, so they are skipped
    // before the test.
    skip_extended(flags);
    if (!at_end() && is_quant(pat_[i_])) {
      flush_lit();
      Pending p;
      p.present = true;
      p.len = 1;
      bool two = (flags & rx_icase) && has_two_cases(uint8_t(c));
      p.code = ins_char(two ? op_char_i : op_char, uint8_t(c));
      pending = std::move(p);
    } else {
      lit.push_back(char(c));
    }
  };
  auto simple = [&](std::vector<uint8_t> code, int len) {
    Pending p;
    p.present = true;
    p.len = len;
    p.code = std::move(code);
    set_item(std::move(p));
  };

  for (;;) {
    skip_extended(flags);
    if (at_end()) break;
    unsigned char c = pat_[i_];
    // Left unread: parse_body decides what '|' and ')' mean.
    if (c == '|' || c == ')') break;

    if (is_quant(c)) {
      if (!pending.present) {
        if (!lenient_) return fail(rx_err_nothing_to_repeat);
        ++i_;
        literal(c);
        continue;
      }
      // These are the bounds of '*', with -1 for no upper limit. The other quantifiers change one
      // or both of them.
      int32_t mn = 0, mx = -1;
      ++i_;
      if (c == '+') {
        mn = 1;
      } else if (c == '?') {
        mx = 1;
      } else if (c == '{') {
        // Leaves `v` alone when there are no digits: {,5} keeps the minimum 0, {3,} has no upper
        // limit, and {3} copies its minimum to the maximum below.
        auto number = [&](int32_t& v) {
          bool any = false;
          int64_t n = 0;
          while (!at_end() && pat_[i_] >= '0' && pat_[i_] <= '9') {
            n = n * 10 + (pat_[i_++] - '0');
            // Capping after each digit keeps the next multiplication far inside 64 bits, however
            // long the number is.
            if (n > 0x7fffffff) n = 0x7fffffff;
            any = true;
          }
          if (any) v = int32_t(n);
          return any;
        };
        bool has_min = number(mn);
        bool has_max = false;
        if (!at_end() && pat_[i_] == ',') {
          ++i_;
          has_max = number(mx);
          if (!has_max) mx = -1;
        } else {
          mx = mn;
          has_max = has_min;
        }
        // A malformed brace fails in lenient mode too. {} and {,} count as malformed because they
        // hold no number.
        if (at_end() || pat_[i_] != '}' || (!has_min && !has_max)) return fail(rx_err_brace);
        ++i_;
      }
      bool lazy = false;
      if (!at_end() && pat_[i_] == '?') {
        lazy = true;
        ++i_;
      }
      // The pending item stays as it is, fixed length included, so a further quantifier still
      // applies to it.
      if (mn == 1 && mx == 1) continue;  // {1} changes nothing
      // The item moves into a sub-program of its own and the repeat instruction takes its place as
      // the pending item. Another quantifier then wraps the repeat, so a+* is a repeat of a
      // repeat.
      int body = new_sub();
      append(subs_[size_t(body)], pending.code);
      append(subs_[size_t(body)], ins_char(op_repeat_end, 0));
      auto rep = ins(op_repeat);
      rep[0] = lazy ? op_repeat_lazy : op_repeat;
      // Operands: body index at 4, minimum at 8, maximum at 12. Byte 16 stays 0 until mark_repeats
      // sets the memo mark there.
      wr32(&rep[4], body);
      wr32(&rep[8], mn);
      wr32(&rep[12], mx);
      pending.code = std::move(rep);
      // A repeat counts as variable even when its bounds are equal, so (?<=a{3}) is refused
      // outside lenient mode.
      pending.len = -1;
      continue;
    }

    switch (c) {
      case '.':
        ++i_;
        simple(ins_i32((flags & rx_dotall) ? op_any : op_any_nonl, 0), 1);
        break;
      case '[': {
        ++i_;
        Pending p;
        if (!parse_set(flags, p)) return false;
        set_item(std::move(p));
        break;
      }
      case '(': {
        ++i_;
        // Written out before the group is parsed, because (?i) may change `flags` and flush_lit
        // would apply the new value to the text before it.
        write_pending();
        flush_lit();
        Pending p;
        bool produced = false;
        if (!parse_group(flags, p, produced)) return false;
        if (produced) pending = std::move(p);
        break;
      }
      case '^':
        ++i_;
        // Goes through simple(), so a quantifier after ^ or $ finds an item. The escaped
        // assertions further down are written directly and leave nothing to repeat.
        simple(ins_char(op_assert, (flags & rx_multiline) ? as_line_start : as_text_start), 0);
        break;
      case '$':
        ++i_;
        simple(ins_char(op_assert, (flags & rx_multiline) ? as_line_end : as_end_or_nl), 0);
        break;
      case '\\': {
        if (i_ + 1 >= len_) {
          if (!lenient_) return fail(rx_err_trailing_backslash);
          ++i_;
          literal('\\');
          break;
        }
        unsigned char e = pat_[i_ + 1];
        int kind = -1;
        switch (e) {
          case 'A': kind = as_text_start; break;
          case 'Z': kind = as_end_or_nl; break;
          case 'z': kind = as_text_end; break;
          case 'G': kind = as_anchor; break;
          case 'b': kind = as_boundary; break;
          case 'B': kind = as_not_boundary; break;
          case '<': kind = as_word_start; break;
          case '>': kind = as_word_end; break;
          default: break;
        }
        if (kind >= 0) {
          i_ += 2;
          write_pending();
          flush_lit();
          append(subs_[size_t(sub)], ins_char(op_assert, uint8_t(kind)));
          break;
        }
        if (is_class_letter(e)) {
          i_ += 2;
          CharSet map;
          int ranges = 0;
          std::vector<uint8_t> singles;
          // Only `map` is used from here on; \d and \s have shorter forms of their own and ignore
          // it.
          class_set(e, map, ranges, singles);
          std::vector<uint8_t> code;
          if (e == 'd') {
            code = ins(op_range);
            code[0] = op_range;
            wr16(&code[2], '0');
            wr16(&code[4], '9');
          } else if (e == 's') {
            code = ins_i32(op_charlist, add_data(" \t", 2, 2));
          } else {
            code = ins_i32(op_charmap, add_map(map));
          }
          simple(std::move(code), 1);
          break;
        }
        if (e >= '0' && e <= '9') {
          i_ += 1;
          int64_t n = 0;
          // Takes as many digits as there are: \12 refers to group 12, never to group 1 followed
          // by a 2.
          while (!at_end() && pat_[i_] >= '0' && pat_[i_] <= '9') {
            n = n * 10 + (pat_[i_++] - '0');
            if (n > 0x7fffffff) n = 0x7fffffff;
          }
          has_backref_ = true;
          // Byte 1 tells the matcher to compare without regard to case. The length depends on what
          // the group captured, hence -1.
          simple(ins_i32(op_backref, int32_t(n), (flags & rx_icase) ? 1 : 0), -1);
          break;
        }
        if (e == 'i' || e == 'I') {
          i_ += 2;
          // Text collected so far must go out under the old case rule before the flag changes. The
          // change lasts to the end of the enclosing body, like (?i).
          write_pending();
          flush_lit();
          if (e == 'i')
            flags |= rx_icase;
          else
            flags &= uint16_t(~rx_icase);
          break;
        }
        literal(read_escape());
        break;
      }
      default:
        ++i_;
        literal(c);
        break;
    }
  }
  write_pending();
  flush_lit();
  return true;
}

// Joins the sub-programs in index order, which makes sub_off_ ascending and puts the whole pattern
// at offset 0.
void Compiler::link() {
  sub_off_.resize(subs_.size());
  repmark_.assign(subs_.size(), 0);
  for (size_t s = 0; s < subs_.size(); ++s) {
    auto& code = subs_[s];
    // instructions up to and including the last op 4 belong to non-final alternatives
    size_t last_alt = 0;
    bool any = false;
    for (size_t pc = 0; pc < code.size(); pc += size_t(op_size(code[pc]))) {
      if ((code[pc] & op_mask) == op_alt) {
        last_alt = pc;
        any = true;
      }
    }
    if (any) {
      // In a|b|c this marks a, b and both op_alt, but not c or the closing op_end. From here on an
      // opcode must be masked with op_mask before it is compared, and a rewrite has to carry the
      // mark over.
      for (size_t pc = 0; pc <= last_alt; pc += size_t(op_size(code[pc]))) code[pc] |= alt_mark;
    }
    sub_off_[s] = int32_t(code_.size());
    code_.insert(code_.end(), code.begin(), code.end());
  }
}

// Greedy repeats nested in greedy repeats get the memo mark. The memo (a failed entry position is
// never tried again) is only sound when what follows the inner repeat does not depend on how it was
// reached: no back-references, and every enclosing repeat greedy, unbounded and with minimum <= 1.
// Look-around and atomic bodies end their own attempt, so they start a fresh context.
void Compiler::mark_repeats(int sub, bool in_greedy, bool chain_ok) {
  // Follows body indexes from one sub-program into the next. `in_greedy` tells whether a greedy
  // repeat encloses this code, `chain_ok` whether the enclosing repeats allow the memo.
  for (size_t pc = sub_start(sub); pc < sub_end(sub); pc += size_t(op_size(code_[pc]))) {
    uint8_t op = code_[pc] & op_mask;
    if (op == op_group) {
      uint16_t gf = rd16(&code_[pc + 12]);
      int body = rd32(&code_[pc + 4]);
      if (gf & (rxg_assert | rxg_atomic))
        mark_repeats(body, false, true);
      else
        mark_repeats(body, in_greedy, chain_ok);
    } else if (op == op_repeat || op == op_repeat_lazy) {
      int body = rd32(&code_[pc + 4]);
      int32_t mn = rd32(&code_[pc + 8]), mx = rd32(&code_[pc + 12]);
      if (op == op_repeat) {
        if (in_greedy && chain_ok && !has_backref_) {
          // In (a+)* the inner repeat is marked and the outer one is not, as nothing greedy
          // encloses it. The mark is kept twice: in the instruction and in the table entry of its
          // body.
          code_[pc + 16] = 1;
          repmark_[size_t(body)] = 1;
        }
        // The bounds of this repeat matter for those inside it, not for itself: in (a+){2,} or
        // (a+)? the a+ gets no mark.
        mark_repeats(body, true, chain_ok && mn <= 1 && mx == -1);
      } else {
        mark_repeats(body, in_greedy, false);
      }
    }
  }
}

// First characters of a sub-program's alternatives; answers whether it can match empty.
bool Compiler::first_of_body(int sub, CharSet& set, int depth) {
  bool empty = false;
  size_t pc = sub_start(sub);
  empty |= first_of_seq(pc, set, depth);
  for (; pc < sub_end(sub); pc += size_t(op_size(code_[pc]))) {
    // The next alternative starts right behind the 2-byte op_alt. All of them are visited even
    // when one can be empty, since the set has to cover every way to begin.
    if ((code_[pc] & op_mask) == op_alt) empty |= first_of_seq(pc + 2, set, depth);
  }
  return empty;
}

bool Compiler::first_of_seq(size_t pc, CharSet& set, int depth) {
  // Gives up on very deep nesting with the widest answer. Too large a set costs time, but too
  // small a one would lose matches.
  if (depth > 200) {
    set.set_all();
    return true;
  }
  for (;; pc += size_t(op_size(code_[pc]))) {
    const uint8_t* in = &code_[pc];
    switch (in[0] & op_mask) {
      case op_end:
      case op_repeat_end:
      // The end was reached without an instruction that must consume, so the sequence can match
      // empty and the caller has to add what follows.
      case op_alt: return true;
      case op_assert:
      // Assertions consume nothing, so the next instruction supplies the first byte. Ignoring
      // their condition can only make the set too large.
      case op_step_back: continue;
      case op_group: {
        if (rd16(in + 12) & rxg_assert) continue;
        // For (a|)b the group adds a and can be empty, so the walk goes on and adds b.
        if (!first_of_body(rd32(in + 4), set, depth + 1)) return false;
        continue;
      }
      case op_repeat:
      case op_repeat_lazy: {
        bool e = first_of_body(rd32(in + 4), set, depth + 1);
        // A minimum of 0 lets the repeat be skipped altogether: a*b may begin with a or b.
        if (e || rd32(in + 8) == 0) continue;
        return false;
      }
      case op_char: set.set(in[1]); return false;
      case op_char_i: set.set(to_lower(in[1])); set.set(to_upper(in[1])); return false;
      case op_string:
      case op_string_i: {
        // The 4-byte length header comes before the text. flush_lit never stores an empty string,
        // so a first byte exists.
        unsigned char c = data_[size_t(rd32(in + 4)) + 4];
        set.set(c);
        if ((in[0] & op_mask) == op_string_i) {
          set.set(to_lower(c));
          set.set(to_upper(c));
        }
        return false;
      }
      case op_charlist: {
        size_t off = size_t(rd32(in + 4));
        int32_t n = rd32(&data_[off]);
        for (int32_t k = 0; k < n; ++k) set.set(data_[off + 4 + size_t(k)]);
        return false;
      }
      case op_any: set.set_all(); return false;
      case op_any_nonl:
        for (unsigned c = 0; c < 256; ++c)
          if (c != '\n') set.set(c);
        return false;
      case op_range: set.set_range(rd16(in + 2), rd16(in + 4)); return false;
      case op_charmap: {
        CharSet m;
        std::memcpy(m.bits, &data_[size_t(rd32(in + 4)) + 4], 32);
        set.merge(m);
        return false;
      }
      // Covers the instructions whose first byte cannot be known here, such as a back-reference,
      // which may also be empty.
      default: set.set_all(); return true;
    }
  }
}

// True when every alternative meets as_text_start, directly or inside a group, before anything
// that consumes: ^a|^b qualifies, ^a|b does not. Nesting that is too deep answers false, which
// merely gives up the shortcut.
bool Compiler::anchored_body(int sub, int depth) {
  if (depth > 200) return false;
  size_t pc = sub_start(sub);
  size_t end = sub_end(sub);
  bool at_alt_start = true;
  bool ok = true;
  for (; pc < end; pc += size_t(op_size(code_[pc]))) {
    const uint8_t* in = &code_[pc];
    uint8_t op = in[0] & op_mask;
    if (op == op_alt) {
      if (at_alt_start) return false;  // an alternative that is not anchored
      at_alt_start = true;
      continue;
    }
    // This alternative has its anchor already, so the rest of it does not matter.
    if (!at_alt_start) continue;
    if (op == op_assert) {
      // With rx_multiline ^ compiles to as_line_start, which can hold later in the text and so is
      // no anchor here.
      if (in[1] == as_text_start) at_alt_start = false;
      continue;
    }
    if (op == op_group) {
      uint16_t gf = rd16(in + 12);
      if (gf & rxg_assert) continue;
      if (anchored_body(rd32(in + 4), depth + 1)) {
        at_alt_start = false;
        continue;
      }
      return false;
    }
    return false;  // op 1 or any other instruction before an anchor
  }
  return ok && !at_alt_start;
}

void Compiler::analyse() {
  // rewrite_dots has to come last: first_of_seq has no case for the opcodes it puts in, so a set
  // computed afterwards would widen to every byte.
  mark_repeats(0, false, true);
  CharSet set;
  // A pattern that can match empty can match in front of any byte, so the collected set must not
  // be used to rule out starts.
  if (first_of_body(0, set, 0))
    first_.set_all();
  else
    first_ = set;
  anchored_ = anchored_body(0, 0);
  rewrite_dots();
}

// Greedy `.*` / `.+` repeats: at the end of the pattern (only end assertions follow) they become a
// single scan (op 19/20); before an item with a definite set of first characters their body becomes
// op 18, which only stops where that item can begin.
void Compiler::rewrite_dots() {
  size_t nsubs = sub_off_.size();
  // caller of each sub-program: pc of the op 0/2/3 that runs it
  std::vector<int64_t> caller(nsubs, -1);
  // Each body is run by exactly one instruction, so a single entry is enough to find the way back
  // out. Sub-program 0 has no caller and keeps -1.
  for (size_t pc = 0; pc < code_.size(); pc += size_t(op_size(code_[pc]))) {
    uint8_t op = code_[pc] & op_mask;
    if (op == op_group || op == op_repeat || op == op_repeat_lazy)
      caller[size_t(rd32(&code_[pc + 4]))] = int64_t(pc);
  }
  auto sub_of = [&](size_t pc) {
    size_t s = 0;
    while (s + 1 < nsubs && size_t(sub_off_[s + 1]) <= pc) ++s;
    return s;
  };

  for (size_t pc = 0; pc < code_.size(); pc += size_t(op_size(code_[pc]))) {
    uint8_t* in = &code_[pc];
    if ((in[0] & op_mask) != op_repeat) continue;
    int32_t mn = rd32(in + 8), mx = rd32(in + 12);
    // The single-scan form can only record whether zero characters are enough, so it cannot
    // express a larger minimum or an upper limit.
    if (mx != -1 || mn > 1) continue;
    size_t body = size_t(rd32(in + 4));
    size_t bpc = sub_start(int(body));
    uint8_t bop = code_[bpc] & op_mask;
    // The body must be the dot and nothing else: the 8-byte dot instruction followed directly by
    // the end of the repeat.
    if ((bop != op_any && bop != op_any_nonl) || (code_[bpc + 8] & op_mask) != op_repeat_end)
      continue;

    // Walk what follows, through the ends of plain groups.
    bool only_end_asserts = true;
    bool reaches_end = false;
    int first_kind = -1;  // 0 none found, 1 definite set found, 2 unknown
    CharSet follow;
    // A repeat instruction is 20 bytes long, so this is the first instruction after it.
    size_t q = pc + 20;
    for (int guard = 0; guard < 10000; ++guard) {
      uint8_t* f = &code_[q];
      uint8_t op = f[0] & op_mask;
      if (op == op_alt) {  // the alternative is done: go to the body's end
        while ((code_[q] & op_mask) != op_end) q += size_t(op_size(code_[q]));
        continue;
      }
      if (op == op_end) {
        size_t s = sub_of(q);
        if (s == 0) {
          reaches_end = true;
          break;
        }
        int64_t c = caller[s];
        if (c < 0) break;
        const uint8_t* ci = &code_[size_t(c)];
        // After the end of a repeated item comes either another round or whatever is behind the
        // repeat, so there is no single continuation to examine.
        if ((ci[0] & op_mask) != op_group) {  // the end of a repeated item: give up
          only_end_asserts = false;
          first_kind = 2;
          break;
        }
        if (rd16(ci + 12) & (rxg_assert | rxg_atomic)) {  // the nested attempt ends here
          reaches_end = true;
          break;
        }
        // Goes on behind the 16-byte group instruction in the enclosing sub-program: in (.*)x the
        // item that follows the dots is x.
        q = size_t(c) + 16;
        continue;
      }
      if (op == op_assert) {
        unsigned k = f[1];
        bool ok = bop == op_any ? (k == as_end_or_nl || k == as_text_end)
                                : (k == as_end_or_nl || k == as_line_end);
        // Any other assertion rules out the single scan, but the walk continues, since the item
        // behind it can still supply a set of first bytes.
        if (!ok) only_end_asserts = false;
        q += 2;
        continue;
      }
      only_end_asserts = false;
      // Look-around consumes nothing, so the item after it is the one to examine: .*(?=x)y is
      // judged by y.
      if (op == op_group && (rd16(f + 12) & rxg_assert)) {
        q += 16;
        continue;
      }
      if (first_kind < 0) {
        if (op == op_group) {
          CharSet s;
          // A group that can match empty may begin with whatever comes after it, so its own set
          // would not be complete.
          first_kind = first_of_body(rd32(f + 4), s, 0) ? 2 : 1;
          follow = s;
        } else if ((op >= op_char && op <= op_any_nonl) || op == op_range || op == op_charmap) {
          // a single instruction that always consumes: its set
          size_t save = q;
          CharSet s;
          first_of_seq(save, s, 0);
          follow = s;
          first_kind = 1;
        } else {
          // Repeats and back-references may match empty and therefore give no definite set, so the
          // .* in .*a* stays an ordinary repeat.
          first_kind = 2;
        }
      }
      break;
    }
    if (reaches_end && only_end_asserts) {
      // Replaced in place with the alternative mark kept. The outer loop steps on by the size of
      // the new opcode, so that size must equal the repeat's.
      in[0] = uint8_t((in[0] & alt_mark) | (bop == op_any ? op_rest : op_rest_of_line));
      // 1 lets the scan match nothing, as for .*, while 0 demands at least one character, as for
      // .+.
      in[1] = mn == 0 ? 1 : 0;
      continue;
    }
    // Anything else, such as .*\b at the end of the pattern, where no consuming item was found,
    // keeps the ordinary repeat.
    if (first_kind == 1) {
      uint8_t table[256];
      for (unsigned c = 0; c < 256; ++c) table[c] = follow.has(c) ? 1 : 0;
      // One byte per character value: for .*; only entry 59 is 1. This grows data_ and not code_,
      // so pointers into the code stay valid.
      int32_t off = add_data(table, 256, 256);
      uint8_t* b = &code_[bpc];
      b[0] = uint8_t((b[0] & alt_mark) | op_skip_to);
      // Keeps the difference between the two dots: 1 when the replaced one did not match newline.
      b[1] = bop == op_any_nonl ? 1 : 0;
      wr32(b + 4, off);
    }
  }
}

}  // namespace

regex_program* regex_compile(const char* pattern, uint16_t flags) {
  // Handled before a Compiler exists, because its constructor measures the pattern with strlen.
  if (!pattern) {
    auto* block = static_cast<uint8_t*>(std::calloc(1, size_t(header_size)));
    if (!block) throw std::bad_alloc();
    wr32(block + h_error, rx_err_no_pattern);
    return reinterpret_cast<regex_program*>(block);
  }
  Compiler c(pattern, flags);
  return c.run();
}

// Pairs with the calloc in regex_compile and Compiler::run; free accepts null.
void regex_free(regex_program* program) { std::free(program); }

uint32_t regex_program_size(const regex_program* program) {
  if (!program) return 0;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(program);
  int64_t size = header_size;
  // Relies on the header keeping four offset and size pairs in a row, 8 bytes apart, beginning
  // with the sub-program table. The sums are 64-bit so that two large fields cannot overflow. For
  // a failed program all pairs are zero and the header size remains.
  for (int k = 0; k < 4; ++k) {
    int64_t end = int64_t(rd32(b + h_subprog_off + 8 * k)) + rd32(b + h_subprog_off + 8 * k + 4);
    if (end > size) size = end;
  }
  return uint32_t(size);
}

// False only for a null program, since any other size is at least that of the header. `size` may
// be null when the caller wants just the answer.
bool regex_program_size(const regex_program* program, uint32_t* size) {
  uint32_t s = regex_program_size(program);
  if (size) *size = s;
  return s != 0;
}
