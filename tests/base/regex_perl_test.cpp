// Differential test: generated patterns and texts, matched by this engine and by Perl 5, must
// agree on whether they match, the match span and every group span. The generator keeps to the
// language both share (Perl runs with /aa so classes and \b are ASCII; \s is written [ \t] for it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/regex.h"

namespace {

struct Gen {
  std::mt19937 rng;
  int groups = 0;
  bool has_not_boundary = false;
  int negative = 0;
  std::vector<int> closed;
  explicit Gen(uint32_t seed) : rng(seed) {}

  int pick(int n) { return int(rng() % uint32_t(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  // Each piece is rendered twice: ours and Perl's.
  struct P {
    std::string ours, perl;
    void add(const std::string& o, const std::string& p) {
      ours += o;
      perl += p;
    }
    void add(const std::string& both) { add(both, both); }
    void add(const P& o) {
      ours += o.ours;
      perl += o.perl;
    }
  };

  P literal() {
    static const char* lits[] = {"a", "b", "c", "a", "b", "A", "1", " ", "-", "\\.", "_"};
    P p;
    p.add(lits[pick(11)]);
    return p;
  }

  P set() {
    P p;
    p.add("[");
    if (chance(30)) p.add("^");
    int n = 1 + pick(3);
    for (int k = 0; k < n; ++k) {
      switch (pick(7)) {
        case 0: p.add("a-b"); break;
        case 1: p.add("\\d"); break;
        case 2: p.add("\\s", " \\t"); break;
        case 3: p.add("\\w"); break;
        default: p.add(std::string(1, "abcA1 _"[pick(7)])); break;
      }
    }
    p.add("]");
    return p;
  }

  P atom(int depth, bool fixed_only) {
    P p;
    int r = pick(depth > 2 ? 6 : 10);
    switch (r) {
      case 0:
      case 1:
      case 2: return literal();
      case 3: p.add("."); return p;
      case 4: {
        const char* cls[][2] = {{"\\d", "\\d"},   {"\\w", "\\w"},       {"\\W", "\\W"},
                                {"\\s", "[ \\t]"}, {"\\S", "[^ \\t]"}, {"\\D", "\\D"}};
        int k = pick(6);
        p.add(cls[k][0], cls[k][1]);
        return p;
      }
      case 5: return set();
      default: {
        // group
        int kind = pick(fixed_only ? 2 : 8);
        std::string open;
        bool capture = false, behind = false, ahead = false;
        switch (kind) {
          case 0: open = "(?:"; break;
          case 1:
          case 2:
          case 3: open = "("; capture = true; break;
          case 4: open = "(?="; ahead = true; break;
          case 5: open = "(?!"; break;
          case 6: open = pick(2) ? "(?<=" : "(?<!"; behind = true; break;
          default: open = "(?>"; break;
        }
        // Perl keeps captures made inside a negative look-around that failed; this engine (like
        // the design) drops them, so the generator captures nothing there.
        if (capture && (fixed_only || negative > 0)) open = "(?:", capture = false;
        bool neg = open == "(?!" || open == "(?<!";
        negative += neg;
        int number = capture ? ++groups : 0;
        p.add(open);
        if (ahead) {
          // Perl's optimiser misses matches after a look-ahead that can match empty, as in
          // "(?=_?).b": such bodies begin with a character here.
          p.add(literal());
          p.add("(?:");
          p.add(alternation(depth + 1, fixed_only, !fixed_only));
          p.add(")");
        } else {
          p.add(alternation(depth + 1, fixed_only || behind, !fixed_only && !behind));
        }
        p.add(")");
        negative -= neg;
        if (number) closed.push_back(number);
        return p;
      }
    }
  }

  P quantified(int depth, bool fixed_only) {
    int before = groups;
    P p = atom(depth, fixed_only);
    if (fixed_only || !chance(35)) return p;
    // An empty iteration ends a repeat here even below its minimum (Perl goes on counting), so
    // minimums of 2 go only on single characters.
    bool single = groups == before && p.ours[0] != '(';
    const char* q[] = {"*", "+", "?", "{1,2}", "{,2}", "{0,1}", "{2}", "{2,}"};
    p.add(q[pick(single ? 8 : 6)]);
    if (chance(30)) p.add("?");
    return p;
  }

  P item(int depth, bool fixed_only) {
    int r = pick(14);
    P p;
    if (r == 0) {
      const char* a[] = {"^", "$", "\\A", "\\z", "\\Z", "\\b", "\\B"};
      int k = pick(7);
      if (k == 6) has_not_boundary = true;
      p.add(a[k]);
      return p;
    }
    // only groups already closed: Perl reads a group being matched again half-updated
    if (r == 1 && !closed.empty() && !fixed_only) {
      p.add("\\" + std::to_string(closed[size_t(pick(int(closed.size())))]));
      return p;
    }
    return quantified(depth, fixed_only);
  }

  P sequence(int depth, bool fixed_only) {
    P p;
    int n = 1 + pick(depth == 0 ? 4 : 3);
    for (int k = 0; k < n; ++k) p.add(item(depth, fixed_only));
    return p;
  }

  P alternation(int depth, bool fixed_only, bool allow_alt = true) {
    P p = sequence(depth, fixed_only);
    while (allow_alt && chance(25)) {
      p.add("|");
      // (look-behind bodies get no alternatives: Perl reads alternatives of different lengths as an
      // experimental variable-length look-behind)
      p.add(sequence(depth, fixed_only));
    }
    return p;
  }

  std::string text() {
    static const char alpha[] = "aaabbbcA1 -_.\n";
    int n = pick(12);
    std::string t;
    for (int k = 0; k < n; ++k) t += alpha[pick(int(sizeof alpha) - 1)];
    return t;
  }
};

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

std::string ours(const regex_program* p, const std::string& text) {
  std::vector<regex_capture> caps(size_t(p->groups) + 1);
  regex_status st = regex_match_status(p, text.data(), text.data(), text.size(), caps.data(),
                                       uint32_t(caps.size()), 200000);
  if (st == regex_step_limit) return "limit";  // exponential backtracking: not compared
  if (st != regex_matched) return "none";
  std::string r;
  for (size_t k = 0; k < caps.size(); ++k) {
    if (k) r += ' ';
    if (!caps[k].start)
      r += '-';
    else
      r += std::to_string(caps[k].start - text.data()) + "," + std::to_string(caps[k].length);
  }
  return r;
}

const char* kPerlScript = R"PERL(
use strict; use warnings; no warnings;
$| = 0;
while (my $line = <STDIN>) {
  chomp $line;
  my ($p, $t) = split / /, $line, -1;
  $p = pack("H*", $p); $t = pack("H*", defined $t ? $t : "");
  my $re = eval { qr/$p/aa };
  if (!defined $re) { print "error\n"; next; }
  if ($t =~ $re) {
    my @s;
    for my $i (0 .. $#+) {
      if (defined $-[$i]) { push @s, $-[$i] . "," . ($+[$i] - $-[$i]); } else { push @s, "-"; }
    }
    print join(" ", @s), "\n";
  } else {
    print "none\n";
  }
}
)PERL";

TEST(RegexPerl, AgreesOnGeneratedPatterns) {
  if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "no perl";

  struct Item {
    std::string ours_pat, perl_pat, text, result;
    uint16_t flags;
  };
  std::vector<Item> items;
  Gen gen(20261215);
  const int kPatterns = 2500, kTexts = 8;
  for (int n = 0; n < kPatterns; ++n) {
    gen.groups = 0;
    gen.closed.clear();
    gen.has_not_boundary = false;
    Gen::P p = gen.alternation(0, false);
    uint16_t flags = 0;
    std::string prefix;
    int f = gen.pick(10);
    if (f == 0) prefix = "(?i)";
    if (f == 1) prefix = "(?s)";
    if (p.ours.size() + prefix.size() > 255) continue;
    std::string op = prefix + p.ours, pp = prefix + p.perl;
    regex_ptr prog(regex_compile(op.c_str(), flags));
    ASSERT_EQ(prog->error, 0) << op;
    for (int t = 0; t < kTexts; ++t) {
      std::string text = gen.text();
      if (text.empty() && gen.has_not_boundary) text = "a";  // \B at an empty text differs
      items.push_back(Item{op, pp, text, ours(prog.get(), text), flags});
    }
  }
  // A few hand-written patterns that exercise the rewrites and the memo.
  for (const char* hp : {".*b", "a.*b", ".*\\z", "(.*)c", "(a*)*b", "(a*)+$", "(?:a|b)*?c\\b",
                         ".+?(b)", "^.*$", "(.*)(.*)", "(a.*)*b", "x*.*\\d"}) {
    regex_ptr prog(regex_compile(hp, 0));
    for (int t = 0; t < 20; ++t) {
      std::string text = gen.text();
      items.push_back(Item{hp, hp, text, ours(prog.get(), text), 0});
    }
  }

  char dir[] = "/tmp/kx_regex_perl_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string script = std::string(dir) + "/m.pl", input = std::string(dir) + "/in.txt";
  {
    std::ofstream(script) << kPerlScript;
    std::ofstream in(input);
    for (const auto& it : items) in << hex(it.perl_pat) << ' ' << hex(it.text) << '\n';
  }
  std::string cmd = "/usr/bin/perl " + script + " < " + input;
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> perl;
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    perl.push_back(s);
  }
  pclose(pipe);
  std::remove(script.c_str());
  std::remove(input.c_str());
  rmdir(dir);
  ASSERT_EQ(perl.size(), items.size());

  // Perl sometimes keeps a capture made on a path that later failed inside a repeated group
  // (group 1 of "(?:(.)x|\\B)+" after "x" failed, even past the end of the match), and unsets a
  // group repeated zero times in a later iteration of an enclosing repeat, where here the last
  // capture on the path wins. Such a case shows as the same match with one side's group not
  // taking part, or Perl's lying outside the match; a handful is tolerated.
  auto outside = [](const std::string& match, const std::string& group) {
    long ms = 0, ml = 0, gs = 0, gl = 0;
    std::sscanf(match.c_str(), "%ld,%ld", &ms, &ml);
    std::sscanf(group.c_str(), "%ld,%ld", &gs, &gl);
    return gs < ms || gs + gl > ms + ml;
  };
  auto perl_leak = [&](const std::string& a, const std::string& b) {
    std::vector<std::string> x, y;
    auto split = [](const std::string& s, std::vector<std::string>& v) {
      size_t i = 0;
      for (size_t j; (j = s.find(' ', i)) != std::string::npos; i = j + 1) v.push_back(s.substr(i, j - i));
      v.push_back(s.substr(i));
    };
    split(a, x);
    split(b, y);
    if (x.size() != y.size() || x[0] != y[0]) return false;
    for (size_t k = 1; k < x.size(); ++k)
      if (x[k] != y[k] && x[k] != "-" && y[k] != "-" && !outside(y[0], y[k])) return false;
    return true;
  };
  int mismatches = 0, matched = 0, leaks = 0, limited = 0;
  for (size_t k = 0; k < items.size(); ++k) {
    if (perl[k] != "none") ++matched;
    if (perl[k] == items[k].result) continue;
    if (items[k].result == "limit") {
      ++limited;
      continue;
    }
    if (perl_leak(items[k].result, perl[k])) {
      ++leaks;
      continue;
    }
    if (++mismatches <= 20) {
      ADD_FAILURE() << "pattern " << items[k].ours_pat << "  (perl " << items[k].perl_pat
                    << ")  text \"" << items[k].text << "\"\n  ours: " << items[k].result
                    << "\n  perl: " << perl[k];
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << items.size() << " cases";
  EXPECT_LE(leaks, int(items.size()) / 200) << "Perl capture quirks";
  EXPECT_LE(limited, int(items.size()) / 500) << "cases over the step budget";
  std::printf("%zu cases, %d matched, %d Perl capture quirks, %d over the step budget\n",
              items.size(), matched, leaks, limited);
  EXPECT_GT(matched, int(items.size()) / 5);  // the generator produces enough matches to compare
}

}  // namespace
