// json_escape_string: the fixed escapes, and Python's json.loads reading the output back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/json_escape.h"
#include "base/memq.h"
#include "harness/temp_folder.h"

namespace {

std::string escape(const std::string& text, ptrdiff_t length = -2) {
  MemQ out;
  json_escape_string(out, text.c_str(), length == -2 ? static_cast<ptrdiff_t>(text.size()) : length);
  return out.to_string();
}

TEST(JsonEscape, FixedEscapes) {
  struct row {
    std::string in, out;
  } rows[] = {
      {"plain text 123", "plain text 123"},
      {"\b\t\n\f\r", "\\u0008\\u0009\\u000A\\u000C\\u000D"},
      {"\"'/\\", "\\u0022\\u0027\\u002F\\u005C"},
      {"f(x){y}", "f\\u0028x\\u0029\\u007By\\u007D"},
      {"<!--<script>", "\\u003C!--\\u003Cscript>"},  // no tag or comment opens inside a script block
      {std::string("a\x01\x1f\x0b" "b"), "ab"},
      {"\xc3\xa9", "\\u00e9"},                     // two-byte sequence: its code point
      {"\xe2\x82\xac", "\\u20ac"},                 // three bytes
      {"\xf0\x9f\x98\x80", "\\ud83d\\ude00"},      // four bytes: a surrogate pair
      {"\xe9t\xc3", "\\u00e9t\\u00c3"},            // invalid bytes one by one, as Latin-1
      {"\xc0\xaf", "\\u00c0\\u00af"},              // overlong form
      {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},   // an encoded surrogate
      {"\x7f", "\x7f"},
  };
  for (const row& r : rows) EXPECT_EQ(escape(r.in), r.out) << r.in;
}

TEST(JsonEscape, LengthAndZero) {
  EXPECT_EQ(escape("abcdef", 3), "abc");
  EXPECT_EQ(escape(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(escape("abc", -1), "abc");
  EXPECT_EQ(escape("\xe2\x82\xac", 2), "\\u00e2\\u0082");  // a sequence cut by the length
  MemQ out;
  json_escape_string(out, nullptr, 5);
  EXPECT_TRUE(out.empty());
}

std::string hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) h += {d[c >> 4], d[c & 15]};
  return h;
}

TEST(JsonEscape, PythonJsonLoadsReadsItBack) {
  if (std::system("/usr/bin/python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  kx_test::temp_folder dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string inputs[] = {
      "ascii only <b>&amp;</b> 'q' \"dq\" / \\ \t\r\n\b\f (p){b}",
      "caf\xc3\xa9 \xc3\xbc\xc3\x9f \xd0\xbf\xd1\x80\xd0\xb8",
      "\xe2\x82\xac \xe4\xb8\xad\xe6\x96\x87 \xef\xbf\xbd \xe2\x80\xa8",
      "\xf0\x9f\x98\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
      "bad \xff \xc3 x \xe2\x82 \xf0\x9f\x98 \x80 end\xe9",
  };
  std::string lines;
  for (const std::string& in : inputs) lines += hex(in) + "\t" + escape(in) + "\n";
  const std::string data = dir.path + "/cases.txt", script = dir.path + "/check.py";
  std::ofstream(data, std::ios::binary) << lines;
  std::ofstream(script) << R"(import json, sys
def expect(raw):
    out, i = [], 0
    while i < len(raw):
        for n in (4, 3, 2, 1):
            try:
                ch = raw[i:i + n].decode('utf-8')
                if len(ch) == 1:
                    out.append(ch); i += n; break
            except UnicodeDecodeError:
                pass
        else:
            out.append(chr(raw[i])); i += 1
    return ''.join(out)
bad = 0
for line in open(sys.argv[1], encoding='ascii'):
    h, esc = line.rstrip('\n').split('\t')
    raw = bytes.fromhex(h)
    got = json.loads('"' + esc + '"')
    want = ''.join(c for c in expect(raw) if ord(c) >= 32 or c in '\b\t\n\f\r')
    if got != want:
        bad += 1
        print('mismatch', h, repr(got), repr(want))
print('ok' if bad == 0 else 'failed')
)";
  FILE* p = popen(("/usr/bin/python3 " + script + " " + data).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  EXPECT_EQ(out, "ok\n");
}

}  // namespace
