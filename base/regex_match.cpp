// Backtracking matcher for compiled programs (format in regex_internal.h).
//
// All state lives on one explicit stack of entries: call frames (a running group body, a repeat
// iteration, a look-around or atomic body) and choice points (where to resume after a failure).
// Going forward pushes and never pops; a failure pops back to the newest choice point, which
// restores the instruction, the position, the current call frame and the capture depth. Call frames
// stay on the stack after their body ended so a later failure can resume inside them. Look-around
// and atomic bodies cut the stack back to their frame when they succeed, which drops every choice
// made inside them. Nothing recurses on the machine stack; every step counts against a budget.
#include <cstring>
#include <vector>

#include "base/containers.h"
#include "base/memq.h"
#include "base/regex.h"
#include "base/regex_internal.h"
#include "platform/errors.h"

using namespace rxi;

namespace {

using uchar = unsigned char;

// Call frames (f_) are linked through parent and mark what is running; choice points (c_) say how
// to go on after a failure. The failure loop discards f_group and f_iter entries and gives f_look
// and c_memo a closing action.
enum Kind : uint8_t {
  f_group,      // group body; pc = the op 0 (or -1 for the whole pattern)
  f_iter,       // one iteration of a repeat; pc = the repeat, count = iteration number
  f_look,       // look-around or atomic body; pc = the op 0
  c_goto,       // resume at pc/pos with current frame `parent`
  c_alt,        // resume at the next alternative pc of the frame `parent`
  c_lazy,       // run one more iteration (count) of the lazy repeat at pc
  c_scan_back,  // greedy single-character repeat at pc: give back one character, down to aux
  c_scan_fwd,   // lazy single-character repeat at pc: take one more character (count taken)
  c_skip_back,  // greedy op 18 repeat at pc: previous stop position, down to aux
  c_memo,       // when popped: the repeat body `count` entered at pos failed for good
};

// parent and the matcher's cur are indexes into the stack, not pointers, because a push can
// reallocate the vector. For the same reason pc is an offset from the start of the code.
struct Entry {
  uint8_t kind;
  int32_t parent;  // enclosing call frame (call frames) / frame to resume in (choice points)
  int32_t pc;
  int32_t count;
  uint32_t capdepth;
  const uchar* pos;
  const uchar* aux;
};

// One finished group body. Captures are appended as bodies end and cut back to a recorded depth on
// failure, so a group inside a repeat can appear several times.
struct Cap {
  const uchar* start;
  int32_t length;
  // Zero-based: group 0 here is slot 1 in the caller's array, since slot 0 holds the whole match.
  int32_t group;
};

// Stacks kept per thread so a search does not allocate them anew; a matcher borrows them for its
// lifetime (a nested matcher on the same thread gets its own).
struct Scratch {
  std::vector<Entry> st;
  std::vector<Cap> caps;
  // Outer index is the sub-program of a repeat body; inside is a bitset with one bit per text
  // position, left empty until the first failure is recorded.
  std::vector<std::vector<uint64_t>> memo;
  bool busy = false;
};

// Bound to one program and one text. search has to succeed before fill is called, because fill
// reads the captures that the successful attempt left in caps_.
class Matcher {
 public:
  Matcher(const regex_program* program, const uchar* text, const uchar* end, uint64_t limit)
      : prog_(reinterpret_cast<const uint8_t*>(program)), text_(text), end_(end), anchor_(text),
        limit_(limit), scratch_(borrow()), st_(scratch_->st), caps_(scratch_->caps),
        memo_(scratch_->memo) {
    // The header stores offsets from the start of the program block. The sub-program table has one
    // int32 per entry, hence the division by 4 for its count.
    code_ = prog_ + rd32(prog_ + h_code_off);
    data_ = prog_ + rd32(prog_ + h_data_off);
    subtab_ = prog_ + rd32(prog_ + h_subprog_off);
    nsubs_ = rd32(prog_ + h_subprog_size) / 4;
    first_ = prog_ + h_first;
    anchored_ = prog_[h_anchored] != 0;
    st_.clear();
    caps_.clear();
    for (auto& m : memo_) m.clear();  // memo bits belong to one text
    // clear keeps capacity, so these reservations cost something on the first use of a Scratch and
    // are skipped after that.
    if (st_.capacity() < 64) st_.reserve(64);
    if (caps_.capacity() < 16) caps_.reserve(16);
    analyse_start();
  }
  // The thread's shared Scratch is handed back by dropping its busy flag; any other one came from
  // new in borrow and is owned by this matcher.
  ~Matcher() {
    if (scratch_ == &shared()) scratch_->busy = false;
    else delete scratch_;
  }
  // A copy would release the same Scratch a second time.
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // A recorded failure may depend on where \G holds, so moving the anchor makes the memo bits
  // stale. Clearing is skipped when no bit was set.
  void set_anchor(const uchar* a) {
    if (a != anchor_ && memo_dirty_) clear_memo();
    anchor_ = a;
  }
  // Without this call the count runs on across start positions and across successive searches of
  // the same matcher.
  void reset_steps() { steps_ = 0; }

  // Finds the first match starting in [from, end_]. 1 match, 0 none, -1 step budget spent.
  int search(const uchar* from, const uchar** mstart, const uchar** mend);
  void fill(const uchar* mstart, const uchar* mend, regex_capture* out, uint32_t count) const;

 private:
  const uint8_t* prog_;
  const uint8_t* code_;
  const uint8_t* data_;
  const uint8_t* subtab_;
  int nsubs_;
  const uint8_t* first_;
  bool anchored_;
  const uchar* text_;
  const uchar* end_;
  const uchar* anchor_;
  uint64_t limit_;
  uint64_t steps_ = 0;
  // Must stay declared before st_, caps_ and memo_: members are initialised in declaration order
  // and those references bind to its vectors.
  Scratch* scratch_;
  std::vector<Entry>& st_;
  std::vector<Cap>& caps_;
  std::vector<std::vector<uint64_t>>& memo_;
  bool memo_dirty_ = false;

  static Scratch& shared() {
    thread_local Scratch s;
    return s;
  }
  static Scratch* borrow() {
    Scratch& s = shared();
    // A matcher is already alive on this thread and its stacks must not be disturbed, so this one
    // gets its own set, deleted by the destructor.
    if (s.busy) return new Scratch;
    s.busy = true;
    return &s;
  }

  // Start-position analysis, done once per call.
  int first_count_ = 256;
  // Meaningful when first_count_ is 1: the single byte value the first-character table admits.
  uchar first_only_ = 0;
  const uchar* prefix_ = nullptr;  // literal every match begins with
  size_t prefix_len_ = 0;
  int lead_dot_ = 0;  // 1: leading greedy .* across lines, 2: within a line

  void analyse_start();
  int attempt(const uchar* start, const uchar** mend);

  const uint8_t* body_start(int32_t sub) const { return code_ + rd32(subtab_ + 4 * sub); }
  int32_t pc_of(const uint8_t* p) const { return int32_t(p - code_); }

  // Records the current capture depth, so that resuming from the entry can drop captures made
  // later. May reallocate st_, so references to entries must not be used after a push.
  void push(uint8_t kind, int32_t parent, int32_t pc, int32_t count, const uchar* pos,
            const uchar* aux = nullptr) {
    st_.push_back(Entry{kind, parent, pc, count, uint32_t(caps_.size()), pos, aux});
  }

  // A sub-program without a bitset has no recorded failures. Position 70 is looked up in word 1
  // (70 >> 6), bit 6 (70 & 63).
  bool memo_has(int32_t sub, const uchar* pos) const {
    if (size_t(sub) >= memo_.size() || memo_[size_t(sub)].empty()) return false;
    size_t i = size_t(pos - text_);
    return memo_[size_t(sub)][i >> 6] & (uint64_t(1) << (i & 63));
  }
  void memo_set(int32_t sub, const uchar* pos) {
    if (memo_.size() < size_t(nsubs_)) memo_.resize(size_t(nsubs_));
    auto& m = memo_[size_t(sub)];
    // The extra word makes room for the position at the end of the text: 64 characters have 65
    // positions and need 64 / 64 + 1 = 2 words.
    if (m.empty()) m.assign(size_t(end_ - text_) / 64 + 1, 0);
    size_t i = size_t(pos - text_);
    m[i >> 6] |= uint64_t(1) << (i & 63);
    memo_dirty_ = true;
  }
  void clear_memo() {
    // Zeroes the bits but keeps the bitsets' size, which stays right because the text does not
    // change during a matcher's life.
    for (auto& m : memo_) std::fill(m.begin(), m.end(), 0);
    memo_dirty_ = false;
  }

  // Tests one character against a single-character instruction. The caller checks that there is a
  // character to read.
  bool one(const uint8_t* in, uchar c) const;
  size_t scan(const uint8_t* in, const uchar* pos, size_t n) const;
  bool assertion(unsigned kind, const uchar* p) const;
};

// Returns the instruction after the next op_alt, where the following alternative begins. Call it
// just for an alternative carrying alt_mark; in a final one there is no op_alt to stop the walk.
static const uint8_t* next_alt(const uint8_t* p) {
  for (;;) {
    if ((p[0] & op_mask) == op_alt) return p + 2;
    p += op_size(p[0]);
  }
}
// Walks by instruction size to the op_end that closes the body, stepping over the alternatives in
// between.
static const uint8_t* body_end(const uint8_t* p) {
  while ((p[0] & op_mask) != op_end) p += op_size(p[0]);
  return p;
}

bool Matcher::one(const uint8_t* in, uchar c) const {
  switch (in[0] & op_mask) {
    case op_char: return c == in[1];
    case op_char_i: return to_lower(c) == to_lower(in[1]);
    case op_charlist: {
      const uint8_t* d = data_ + rd32(in + 4);
      int32_t n = rd32(d);
      for (int32_t k = 0; k < n; ++k)
        if (d[4 + k] == c) return true;
      return false;
    }
    case op_any: return true;
    case op_any_nonl: return c != '\n';
    case op_range: return c >= rd16(in + 2) && c <= rd16(in + 4);
    // The map follows a four-byte count, with one bit per character: 'A' (65) is byte 8, bit 1.
    case op_charmap: return (data_ + rd32(in + 4))[4 + (c >> 3)] & (1u << (c & 7));
    case op_skip_to: return in[1] ? c != '\n' : true;
    default: return false;
  }
}

// How many of the next n characters (at most) the single-character instruction matches in a row.
size_t Matcher::scan(const uint8_t* in, const uchar* pos, size_t n) const {
  size_t k = 0;
  switch (in[0] & op_mask) {
    case op_char:
      while (k < n && pos[k] == in[1]) ++k;
      return k;
    case op_any: return n;
    case op_any_nonl:
    case op_skip_to:
      // The 256-byte table of op_skip_to describes what may follow the repeat, not what the item
      // accepts, so it plays no part in counting.
      if ((in[0] & op_mask) == op_skip_to && !in[1]) return n;
      {
        const void* nl = std::memchr(pos, '\n', n);
        return nl ? size_t(static_cast<const uchar*>(nl) - pos) : n;
      }
    case op_range: {
      unsigned lo = rd16(in + 2), hi = rd16(in + 4);
      while (k < n && pos[k] >= lo && pos[k] <= hi) ++k;
      return k;
    }
    case op_charmap: {
      const uint8_t* m = data_ + rd32(in + 4) + 4;
      while (k < n && (m[pos[k] >> 3] & (1u << (pos[k] & 7)))) ++k;
      return k;
    }
    default:
      while (k < n && one(in, pos[k])) ++k;
      return k;
  }
}

bool Matcher::assertion(unsigned kind, const uchar* p) const {
  bool at_start = p == text_;
  size_t r = size_t(end_ - p);
  // Looks at the character before p even when the search began later than the text, so word tests
  // see the real context. At the start of the text nothing is read and the answer is false.
  bool w_before = !at_start && is_word(p[-1]);
  bool w_here = r > 0 && is_word(p[0]);
  switch (kind) {
    case as_text_start: return at_start;
    // The order matters: p[-1] may be read just when p is not the start of the text.
    case as_line_start: return at_start || p[-1] == '\n';
    case as_anchor: return p == anchor_;
    case as_word_start: return w_here && !w_before;
    case as_end_or_nl: return r == 0 || (r == 1 && p[0] == '\n');
    case as_text_end: return r == 0;
    case as_line_end: return r == 0 || p[0] == '\n';
    case as_word_end: return w_before && !w_here;
    case as_boundary: return w_before != w_here;
    // Not the plain negation of \b at the start of the text: there a character must follow. On an
    // empty text both \b and \B fail.
    case as_not_boundary: return at_start ? (r > 0 && !w_here) : w_before == w_here;
    default: return false;
  }
}

// Derives from the first instruction which start positions search can skip. These fields speed up
// the search; when none applies, the first-character table alone filters the starts.
void Matcher::analyse_start() {
  first_count_ = 0;
  for (int c = 0; c < 256; ++c) first_count_ += first_[c] != 0;  // vectorises
  if (first_count_ == 1)
    for (int c = 0; c < 256; ++c)
      if (first_[c]) first_only_ = uchar(c);
  if (nsubs_ == 0) return;
  const uint8_t* in = body_start(0);
  // The first instruction then speaks for one alternative, and a prefix taken from it would skip
  // matches of the others.
  if (in[0] & alt_mark) return;  // several alternatives
  uint8_t op = in[0] & op_mask;
  if (op == op_string) {
    const uint8_t* d = data_ + rd32(in + 4);
    prefix_len_ = size_t(rd32(d));
    prefix_ = d + 4;
  } else if (op == op_repeat || op == op_rest || op == op_rest_of_line) {
    if (op == op_rest) {
      lead_dot_ = 1;
    } else if (op == op_rest_of_line) {
      lead_dot_ = 2;
    } else if (rd32(in + 12) == -1 && rd32(in + 8) <= 1) {
      const uint8_t* b = body_start(rd32(in + 4));
      uint8_t bop = b[0] & op_mask;
      // The character has to be the whole item. Requiring op_repeat_end right behind it also rules
      // out an item with alternatives, where op_alt would come next.
      if ((b[op_size(b[0])] & op_mask) == op_repeat_end) {
        if (bop == op_any || (bop == op_skip_to && !b[1])) lead_dot_ = 1;
        if (bop == op_any_nonl || (bop == op_skip_to && b[1])) lead_dot_ = 2;
      }
    }
  }
}

// Tries start positions from left to right and returns the first that matches, or stops at once if
// an attempt spends the budget. An anchored program is tried at from and nowhere else.
int Matcher::search(const uchar* from, const uchar** mstart, const uchar** mend) {
  if (rd32(prog_ + h_error) != 0 || nsubs_ == 0) return 0;
  const uchar* p = from;
  for (;;) {
    // Skip start positions that cannot begin a match.
    if (!anchored_ && p < end_) {
      if (prefix_) {
        // memchr on the first byte beats a general substring search on texts where it is rare
        for (;;) {
          const void* hit = std::memchr(p, prefix_[0], size_t(end_ - p));
          if (!hit) return 0;
          p = static_cast<const uchar*>(hit);
          if (size_t(end_ - p) < prefix_len_) return 0;
          // The first byte is known to match from memchr, so the comparison starts at the second.
          // This needs a prefix of at least one byte.
          if (std::memcmp(p + 1, prefix_ + 1, prefix_len_ - 1) == 0) break;
          ++p;
        }
      } else if (first_count_ == 1) {
        const void* hit = std::memchr(p, first_only_, size_t(end_ - p));
        // Without a hit the search still moves to the end of the text instead of giving up,
        // because an empty match may be possible there.
        p = hit ? static_cast<const uchar*>(hit) : end_;
      } else if (first_count_ < 256) {
        while (p < end_ && !first_[*p]) ++p;
      }
    }
    // At the end of the text there is no character, so table slot 0 decides whether an attempt is
    // made.
    bool tried = first_[p < end_ ? *p : 0] != 0;
    if (tried) {
      int r = attempt(p, mend);
      if (r != 0) {
        *mstart = p;
        return r;
      }
    }
    if (anchored_ || p >= end_) return 0;
    if (tried && lead_dot_ == 1) return 0;  // that attempt tried every later start already
    if (tried && lead_dot_ == 2) {
      // A leading .* stops at the newline, so the failed attempt covered the starts on the rest of
      // this line. With a failure at offset 2 of "abcd\nef" the next start is offset 5.
      const void* nl = std::memchr(p, '\n', size_t(end_ - p));
      if (!nl) return 0;
      p = static_cast<const uchar*>(nl) + 1;
      continue;
    }
    ++p;
  }
}

// One attempt at `start`: 1 match (end in *mend), 0 none, -1 step budget spent.
int Matcher::attempt(const uchar* start, const uchar** mend) {
  // The memo is deliberately not cleared here: failures recorded from an earlier start position
  // cut short later attempts over the same text.
  st_.clear();
  caps_.clear();
  const uchar* pos = start;
  int32_t cur = 0;
  // This frame gets index 0, which is the value cur already has. Its parent of -1 is what op_end
  // recognises as the end of the whole pattern.
  push(f_group, -1, -1, 0, pos);
  const uint8_t* pc = body_start(0);
  if (pc[0] & alt_mark) push(c_alt, cur, pc_of(next_alt(pc)), 0, pos);

  for (;;) {
    // Instructions count here, popped entries in the failure loop, and long scans add their
    // length, so the budget follows the real work and not just the number of instructions.
    if (++steps_ > limit_) return -1;
    const uint8_t* in = pc;
    switch (in[0] & op_mask) {
      case op_char:
        if (pos < end_ && *pos == in[1]) {
          ++pos;
          pc += 2;
          continue;
        }
        goto fail;
      case op_char_i:
        if (pos < end_ && to_lower(*pos) == to_lower(in[1])) {
          ++pos;
          pc += 2;
          continue;
        }
        goto fail;
      case op_string:
      case op_string_i: {
        const uint8_t* d = data_ + rd32(in + 4);
        size_t n = size_t(rd32(d));
        if (size_t(end_ - pos) < n) goto fail;
        if ((in[0] & op_mask) == op_string) {
          if (std::memcmp(pos, d + 4, n) != 0) goto fail;
        } else {
          for (size_t k = 0; k < n; ++k)
            if (to_lower(pos[k]) != to_lower(d[4 + k])) goto fail;
        }
        pos += n;
        pc += 8;
        continue;
      }
      case op_charlist:
      case op_any:
      case op_any_nonl:
      case op_skip_to:
      case op_charmap:
        if (pos < end_ && one(in, *pos)) {
          ++pos;
          pc += 8;
          continue;
        }
        goto fail;
      case op_range:
        if (pos < end_ && *pos >= rd16(in + 2) && *pos <= rd16(in + 4)) {
          ++pos;
          pc += 6;
          continue;
        }
        goto fail;
      case op_assert:
        if (!assertion(in[1], pos)) goto fail;
        pc += 2;
        continue;
      case op_backref: {
        // The operand is the number as written, while caps_ is zero-based: \1 looks for group 0.
        // The backward search finds the newest capture; a group that has not taken part makes the
        // reference fail.
        int32_t g = rd32(in + 4) - 1;
        if (g < 0) goto fail;
        const Cap* found = nullptr;
        for (size_t k = caps_.size(); k-- > 0;)
          if (caps_[k].group == g) {
            found = &caps_[k];
            break;
          }
        if (!found) goto fail;
        size_t n = size_t(found->length);
        if (size_t(end_ - pos) < n) goto fail;
        if (in[1]) {
          for (size_t k = 0; k < n; ++k)
            if (to_lower(pos[k]) != to_lower(found->start[k])) goto fail;
        } else if (n && std::memcmp(pos, found->start, n) != 0) {
          goto fail;
        }
        // The comparison is charged by length, since a long captured text can be compared many
        // times.
        steps_ += n;
        pos += n;
        pc += 8;
        continue;
      }
      case op_step_back: {
        int32_t n = rd32(in + 4);
        // Measured from the start of the text, not of the search, so a look-behind can see
        // characters before the search start. A step of 3 at offset 2 fails.
        if (pos - text_ < n) goto fail;
        pos -= n;
        pc += 8;
        continue;
      }
      // Takes the rest of the line in one step and pushes no choice point, so a later failure does
      // not retry with fewer characters.
      case op_rest_of_line: {
        if (!in[1] && (pos == end_ || *pos == '\n')) goto fail;
        const void* nl = std::memchr(pos, '\n', size_t(end_ - pos));
        pos = nl ? static_cast<const uchar*>(nl) : end_;
        pc += 20;
        continue;
      }
      case op_rest:
        if (!in[1] && pos == end_) goto fail;
        pos = end_;
        pc += 20;
        continue;

      case op_group: {
        uint16_t gf = rd16(in + 12);
        push((gf & (rxg_assert | rxg_atomic)) ? f_look : f_group, cur, pc_of(in), 0, pos);
        // The frame's index has to be taken before the c_alt push below, which would otherwise be
        // mistaken for the frame.
        cur = int32_t(st_.size()) - 1;
        pc = body_start(rd32(in + 4));
        if (pc[0] & alt_mark) push(c_alt, cur, pc_of(next_alt(pc)), 0, pos);
        continue;
      }
      case op_alt:
        // A finished alternative jumps over its successors to the closing op_end, whose operand
        // the code below reads through pc.
        pc = body_end(in);
        [[fallthrough]];
      case op_end: {
        Entry& f = st_[size_t(cur)];
        if (f.kind == f_group) {
          int32_t g = rd32(pc + 4);
          // The frame remembers where the body began, so start and length are known here. The
          // frame itself stays on the stack for choice points made inside the body.
          if (g >= 0) caps_.push_back(Cap{f.pos, int32_t(pos - f.pos), g});
          if (f.parent < 0) {
            *mend = pos;
            return 1;
          }
          pc = code_ + f.pc + 16;
          cur = f.parent;
          continue;
        }
        // look-around or atomic body matched
        const uint8_t* call = code_ + f.pc;
        uint16_t gf = rd16(call + 12);
        int32_t parent = f.parent;
        const uchar* fpos = f.pos;
        uint32_t depth = f.capdepth;
        // Removes the frame and everything above it. f dangles after this, which is why its fields
        // were copied first. Memo entries dropped here set no bit, as their repeats did not fail.
        st_.resize(size_t(cur));
        if (gf & rxg_assert) {
          if (gf & rxg_negative) {
            // A negative test whose body matched has failed: its captures go, and the failure loop
            // continues with the entries below the removed frame.
            caps_.resize(depth);
            goto fail;
          }
          // An assertion consumes nothing and returns to where it began; an atomic body keeps the
          // position it reached. Both keep their captures.
          pos = fpos;
        }
        cur = parent;
        pc = call + 16;
        continue;
      }
      case op_repeat_end: {
        Entry& it = st_[size_t(cur)];
        const uint8_t* rin = code_ + it.pc;
        int32_t mn = rd32(rin + 8), mx = rd32(rin + 12);
        // Copied out because the pushes below may move the stack and leave the reference it
        // dangling.
        int32_t cnt = it.count, parent = it.parent, rpc = it.pc;
        bool empty = pos == it.pos;
        bool again;
        if ((rin[0] & op_mask) == op_repeat) {
          // A maximum of -1 becomes the largest unsigned value and so means no limit. An empty
          // iteration ends the repeat even below the minimum, since more empty ones would change
          // nothing.
          if (uint32_t(cnt) >= uint32_t(mx) || empty) {
            again = false;
          } else {
            // The way out is saved before the next iteration starts. For (ab){1,3} on "ababab"
            // exits are saved at 2 and 4; the third iteration leaves at 6, and failures then
            // resume at 4 and 2.
            if (cnt >= mn) push(c_goto, parent, rpc + 20, 0, pos);
            again = true;
          }
        } else if (cnt < mn) {
          again = true;  // bounded by the minimum, so empty iterations cannot loop
        } else {
          // A lazy repeat leaves first and saves the further iteration for a later failure. After
          // an empty iteration nothing is saved, which keeps it from looping in place.
          if (!empty && uint32_t(cnt) < uint32_t(mx)) push(c_lazy, parent, rpc, cnt + 1, pos);
          again = false;
        }
        if (again) {
          push(f_iter, parent, rpc, cnt + 1, pos);
          cur = int32_t(st_.size()) - 1;
          pc = body_start(rd32(rin + 4));
          if (pc[0] & alt_mark) push(c_alt, cur, pc_of(next_alt(pc)), 0, pos);
        } else {
          cur = parent;
          pc = rin + 20;
        }
        continue;
      }
      case op_repeat:
      case op_repeat_lazy: {
        int32_t body = rd32(in + 4);
        int32_t mn = rd32(in + 8), mx = rd32(in + 12);
        bool greedy = (in[0] & op_mask) == op_repeat;
        if (greedy && in[16] == 1) {
          if (memo_has(body, pos)) goto fail;
          // Has to lie beneath the other entries of this repeat: it is popped only once they have
          // all failed, and just then may the position be recorded as hopeless.
          push(c_memo, cur, pc_of(in), body, pos);
        }
        if (mx == 0) {
          pc += 20;
          continue;
        }
        const uint8_t* b = body_start(body);
        uint8_t bop = b[0] & op_mask;
        // An item that is one single-character instruction needs no frame per iteration. It is
        // scanned in a tight loop, and one choice point stands for all its possible lengths.
        bool single = ((bop >= op_char && bop <= op_char_i) || (bop >= op_charlist && bop <= op_any_nonl) ||
                       bop == op_range || bop == op_charmap || bop == op_skip_to) &&
                      (b[op_size(b[0])] & op_mask) == op_repeat_end;
        if (single) {
          size_t rem = size_t(end_ - pos);
          size_t allowed = mx < 0 ? rem : std::min(rem, size_t(mx));
          if (greedy && bop == op_skip_to) {
            // .* before a known character set: stop only where the follower can begin
            const uchar* lo = pos;
            // This path tells apart just a minimum of zero or not, and does not look at mx, so it
            // fits * and + repeats. For + the first character is taken here and cannot be given
            // back.
            if (mn > 0) {
              if (pos == end_ || (b[1] && *pos == '\n')) goto fail;
              lo = pos + 1;
            }
            size_t n = scan(b, lo, size_t(end_ - lo));
            steps_ += n;
            const uchar* lim = lo + n;  // last possible stop
            const uint8_t* table = data_ + rd32(b + 4) + 4;
            // Walks back to the last stop whose next character is in the table. With a follower of
            // ',' .* on "aab,cd,e" scans to 8 and stops at 6. The lower bound lo is accepted
            // without the test.
            const uchar* q = lim;
            while (q > lo && !(q < end_ && table[*q])) --q;
            steps_ += size_t(lim - q);
            if (q > lo) push(c_skip_back, cur, pc_of(in), 0, q, lo);
            pos = q;
            pc += 20;
            continue;
          }
          if (greedy) {
            size_t n = scan(b, pos, allowed);
            steps_ += n;
            if (n < size_t(mn)) goto fail;
            // pos holds the current stop and aux the shortest allowed. [0-9]{2,} on "12345" stores
            // 5 and 2, so failures retry at 4, 3 and 2. With n equal to mn there is nothing to
            // give back.
            if (n > size_t(mn)) push(c_scan_back, cur, pc_of(in), 0, pos + n, pos + mn);
            pos += n;
            pc += 20;
            continue;
          }
          size_t need = size_t(mn);
          if (need > rem || scan(b, pos, need) < need) goto fail;
          steps_ += need;
          pos += need;
          // Only the minimum is taken now; the entry's count starts at mn and grows by one with
          // each failure that takes another character.
          if (mx < 0 || mx > mn) push(c_scan_fwd, cur, pc_of(in), mn, pos);
          pc += 20;
          continue;
        }
        if (greedy) {
          // With a minimum of zero, skipping the item is the last resort and therefore lies under
          // the first iteration.
          if (mn == 0) push(c_goto, cur, pc_of(in) + 20, 0, pos);
          push(f_iter, cur, pc_of(in), 1, pos);
        } else if (mn > 0) {
          push(f_iter, cur, pc_of(in), 1, pos);
        } else {
          // No iteration is required, so matching goes on behind the repeat and the first
          // iteration waits as a choice point.
          push(c_lazy, cur, pc_of(in), 1, pos);
          pc += 20;
          continue;
        }
        cur = int32_t(st_.size()) - 1;
        pc = b;
        if (pc[0] & alt_mark) push(c_alt, cur, pc_of(next_alt(pc)), 0, pos);
        continue;
      }
      default:
        return 0;  // not produced by the compiler
    }

  fail:
    for (;;) {
      if (++steps_ > limit_) return -1;
      // No choice is left, not even the frame of the whole pattern: this start position cannot
      // match.
      if (st_.empty()) return 0;
      Entry& e = st_.back();
      switch (e.kind) {
        // Alternatives and other choices inside the frame lay above it and have been used up, so
        // the failure passes on to whatever is older.
        case f_group:
        case f_iter:
          st_.pop_back();
          continue;
        case f_look: {
          uint16_t gf = rd16(code_ + e.pc + 12);
          if ((gf & rxg_assert) && (gf & rxg_negative)) {  // the body failed: the test holds
            caps_.resize(e.capdepth);
            pos = e.pos;
            cur = e.parent;
            pc = code_ + e.pc + 16;
            st_.pop_back();
            break;
          }
          // A positive look-around or atomic body that could not match fails as a whole.
          st_.pop_back();
          continue;
        }
        case c_goto:
        case c_alt: {
          caps_.resize(e.capdepth);
          pos = e.pos;
          cur = e.parent;
          pc = code_ + e.pc;
          bool alt = e.kind == c_alt;
          st_.pop_back();
          // One choice point per set of alternatives is enough: resuming at the second pushes the
          // third, so they are tried from left to right.
          if (alt && (pc[0] & alt_mark)) push(c_alt, cur, pc_of(next_alt(pc)), 0, pos);
          break;
        }
        case c_lazy: {
          caps_.resize(e.capdepth);
          // A copy is needed because the entry is popped and a push follows before its fields are
          // used.
          Entry x = e;
          st_.pop_back();
          const uint8_t* rin = code_ + x.pc;
          pos = x.pos;
          push(f_iter, x.parent, x.pc, x.count, pos);
          cur = int32_t(st_.size()) - 1;
          pc = body_start(rd32(rin + 4));
          if (pc[0] & alt_mark) push(c_alt, cur, pc_of(next_alt(pc)), 0, pos);
          break;
        }
        case c_scan_back: {
          caps_.resize(e.capdepth);
          // Steps back before resuming, as the stored stop has already been tried. The entry is
          // removed when it reaches aux, so the repeat does not fall below its minimum.
          pos = --e.pos;
          cur = e.parent;
          pc = code_ + e.pc + 20;
          if (e.pos == e.aux) st_.pop_back();
          break;
        }
        case c_skip_back: {
          caps_.resize(e.capdepth);
          const uint8_t* rin = code_ + e.pc;
          const uint8_t* b = body_start(rd32(rin + 4));
          const uint8_t* table = data_ + rd32(b + 4) + 4;
          // Continues from one before the failed stop. In "aab,cd,e" the stop at 6 gives way to 3,
          // then to the lower bound 0, where the entry is dropped.
          const uchar* q = e.pos - 1;
          while (q > e.aux && !table[*q]) --q;
          steps_ += size_t(e.pos - q);
          pos = q;
          cur = e.parent;
          pc = rin + 20;
          if (q == e.aux)
            st_.pop_back();
          else
            e.pos = q;
          break;
        }
        case c_scan_fwd: {
          const uint8_t* rin = code_ + e.pc;
          const uint8_t* b = body_start(rd32(rin + 4));
          int32_t mx = rd32(rin + 12);
          if (e.pos < end_ && one(b, *e.pos)) {
            caps_.resize(e.capdepth);
            pos = ++e.pos;
            ++e.count;
            cur = e.parent;
            pc = rin + 20;
            // For a lazy {1,3} the count starts at 1; two failures bring it to 3 and the entry is
            // removed. Without a maximum it stays until a character does not fit or the text ends.
            if (mx >= 0 && e.count >= mx) st_.pop_back();
            break;
          }
          st_.pop_back();
          continue;
        }
        case c_memo:
          // count holds the body's sub-program here, not a number of iterations, matching the key
          // used by memo_has.
          memo_set(e.count, e.pos);
          st_.pop_back();
          continue;
      }
      break;  // resumed
    }
  }
}

// Groups that took no part get a null start and length 0 but keep their own number; slots beyond
// the program's last group get number 0.
void Matcher::fill(const uchar* mstart, const uchar* mend, regex_capture* out,
                   uint32_t count) const {
  if (!count || !out) return;
  uint32_t groups = uint32_t(rd32(prog_ + h_groups));
  for (uint32_t k = 0; k < count; ++k)
    out[k] = regex_capture{nullptr, 0, k <= groups ? int32_t(k) : 0};
  out[0] = regex_capture{reinterpret_cast<const char*>(mstart), int32_t(mend - mstart), 0};
  std::vector<bool> filled(groups + 1, false);
  for (size_t k = caps_.size(); k-- > 0;) {  // the last capture on the path wins
    uint32_t slot = uint32_t(caps_[k].group) + 1;
    // Walking from newest to oldest, an older capture of the same group is passed over: (a|b)* on
    // "ab" reports "b".
    if (slot > groups || filled[slot]) continue;
    filled[slot] = true;
    if (slot < count)
      out[slot] = regex_capture{reinterpret_cast<const char*>(caps_[k].start), caps_[k].length,
                                int32_t(slot)};
  }
}

const uchar* u(const char* p) { return reinterpret_cast<const uchar*>(p); }

}  // namespace

// text is where look-behind, \b and \A see the beginning; search, which must not lie before it, is
// where matching starts, and len counts from there. \G holds at text, as the anchor is not moved
// here.
regex_status regex_match_status(const regex_program* program, const char* text, const char* search,
                                size_t len, regex_capture* out, uint32_t count,
                                uint64_t step_limit) {
  if (!program || !text || !search || rd32(reinterpret_cast<const uint8_t*>(program)) != 0)
    return regex_no_match;
  Matcher m(program, u(text), u(search) + len, step_limit);
  const uchar *ms = nullptr, *me = nullptr;
  int r = m.search(u(search), &ms, &me);
  if (r < 0) {
    platform::set_last_error(platform::ERROR_TIMEOUT);
    return regex_step_limit;
  }
  if (r == 0) return regex_no_match;
  m.fill(ms, me, out, count);
  return regex_matched;
}

// No match and a spent step budget both come back as false; in the second case the last error has
// been set to ERROR_TIMEOUT.
bool regex_search(const regex_program* program, const char* text, const char* search, size_t len,
                  regex_capture* out, uint32_t count) {
  if (!out) count = 0;
  return regex_match_status(program, text, search, len, out, count) == regex_matched;
}

// Pushes the whole match and then one element per group, in order. Without captures n stays 0 and
// fill returns at once.
bool regex_match_at(const regex_program* program, const char* text, const char* search, size_t len,
                    item_stack* captures) {
  if (!program || !text || !search) return false;
  uint32_t n = 0;
  if (captures) {
    if (captures->element_size != sizeof(regex_capture)) return false;
    n = uint32_t(rd32(reinterpret_cast<const uint8_t*>(program) + h_groups)) + 1;
  }
  std::vector<regex_capture> slots(n);
  if (regex_match_status(program, text, search, len, slots.data(), n) != regex_matched)
    return false;
  if (captures) {
    // Cleared only after a match, so a failed search leaves the caller's earlier contents in
    // place.
    item_stack_clear(captures);
    for (const auto& c : slots) {
      void* slot = item_stack_push(captures);
      if (!slot) return false;
      std::memcpy(slot, &c, sizeof c);
    }
  }
  return true;
}

// Writes the expansion of `rep` for one match.
static void expand(MemQ& out, const char* rep, const regex_capture* slots, uint32_t nslots) {
  // run marks the start of ordinary text not yet written. It goes out in one piece when a
  // backslash or the end is reached, and each escape sets run behind itself.
  const char* run = rep;
  auto flush = [&](const char* to) {
    if (to > run) out.append(run, size_t(to - run));
  };
  const char* p = rep;
  while (*p) {
    if (*p != '\\') {
      ++p;
      continue;
    }
    flush(p);
    ++p;
    if (*p == '&') {
      if (slots[0].start) out.append(slots[0].start, size_t(slots[0].length));
      run = ++p;
      continue;
    }
    if (*p >= '1' && *p <= '9') {
      uint64_t d = 0;
      while (*p >= '0' && *p <= '9') {
        // Stops growing past 32 bits so that d cannot overflow, while the loop still consumes the
        // remaining digits.
        if (d < 0xffffffffu) d = d * 10 + uint64_t(*p - '0');
        ++p;
      }
      // The whole digit run is one number: "\12" with three slots writes nothing, rather than
      // group 1 and a '2'. A group that took no part also writes nothing.
      if (d < nslots && slots[d].start) out.append(slots[d].start, size_t(slots[d].length));
      run = p;
      continue;
    }
    // the escape reader of the pattern language
    uint8_t c;
    if (!*p) {
      c = '\\';
    } else {
      char e = *p++;
      switch (e) {
        case 't': c = 9; break;
        case 'n': c = 10; break;
        case 'v': c = 11; break;
        case 'f': c = 12; break;
        case 'r': c = 13; break;
        case '0': c = 0; break;
        case 'x':
        case 'X': {
          auto hex = [](char h) {
            return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
          };
          auto val = [](char h) { return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10; };
          if (hex(*p)) {
            unsigned v = unsigned(val(*p++));
            // Takes at most two hex digits: "\x4g" gives byte 4 and an ordinary 'g'.
            if (hex(*p)) v = v * 16 + unsigned(val(*p++));
            c = uint8_t(v);
          } else {
            c = '\\';
            --p;  // the x is written as it is
          }
          break;
        }
        default: c = uint8_t(e); break;
      }
    }
    out.append_byte(c);
    run = p;
  }
  flush(p);
}

// Copies text to out with each match replaced. Returns false only when the step budget runs out;
// null arguments write nothing and a program with an error copies the text unchanged, both
// returning true.
bool regex_replace(const regex_program* program, MemQ& out, const char* text, size_t len,
                   const char* replacement, uint8_t, uint64_t step_limit) {
  if (!program || !text || !replacement) return true;
  const uchar* t = u(text);
  const uchar* end = t + len;
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(program);
  if (rd32(pb + h_error) != 0) {
    out.append(text, len);
    return true;
  }
  Matcher m(program, t, end, step_limit);
  uint32_t nslots = uint32_t(rd32(pb + h_groups)) + 1;
  std::vector<regex_capture> slots(nslots);
  const uchar* p = t;  // next start
  const uchar* from = t;  // first byte not yet copied
  for (;;) {
    // \G holds where the previous match ended, or one further after an empty match. The budget is
    // renewed as well, so step_limit applies to each search and not to the whole text.
    m.set_anchor(from);
    m.reset_steps();
    const uchar *ms = nullptr, *me = nullptr;
    int r = m.search(p, &ms, &me);
    if (r <= 0) {
      // Whether there are no more matches or the budget is spent, the rest is copied, so out keeps
      // the replacements made so far and loses no text.
      out.append(from, size_t(end - from));
      if (r < 0) platform::set_last_error(platform::ERROR_TIMEOUT);
      return r == 0;
    }
    out.append(from, size_t(ms - from));
    m.fill(ms, me, slots.data(), nslots);
    expand(out, replacement, slots.data(), nslots);
    p = me;
    if (me == end) return true;  // a match that reaches the end ends the replacement
    if (me == ms) {
      // An empty match would be found again at the same place, so one character is copied and
      // passed. In "ab" an empty match at 0 writes the replacement, then 'a', and the search goes
      // on at 1.
      out.append_byte(*p);
      ++p;
    }
    from = p;
  }
}
