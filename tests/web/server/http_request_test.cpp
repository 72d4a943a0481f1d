// Request parsing over a real socket pair: request lines, header blocks with folding, the limits,
// the replies of refused input; URI normalisation, dates (against Python's email.utils), cookies,
// content types and the check that tells whether a whole request is queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/memq.h"
#include "platform/file.h"
#include "web/server/http_request.h"
#include "tests/web/web_test_support.h"

using webtest::socket_pair;
using webtest::status_line;

namespace {

std::vector<std::pair<std::string, std::string>> fields_of(const xml_obj* req) {
  std::vector<std::pair<std::string, std::string>> out;
  const xml_obj* fields = xml_find_child(req, "fields");
  for (unsigned i = 0; fields; ++i) {
    const xml_obj* f = xml_find_child(fields, "field", i);
    if (!f) break;
    out.emplace_back(xml_value_text(f, "name"), xml_value_text(f, "value"));
  }
  return out;
}

std::string run_python(const std::string& code) {
  const std::string cmd = "/usr/bin/python3 -c '" + code + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

TEST(HttpParse, RequestHeadsGiveTheirTree) {
  struct Case {
    const char* bytes;
    bool prev_post;
    const char* verb;
    const char* uri;
    const char* protocol;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n", false, "GET", "/index.htm", "HTTP/1.1", {{"Host", "a"}}},
      // Values are trimmed; a tab within one is kept.
      {"GET /index.htm HTTP/1.1\r\nX-Long:  one\ttwo \r\nHost: b \r\n\r\n", false, "GET", "/index.htm",
       "HTTP/1.1", {{"X-Long", "one\ttwo"}, {"Host", "b"}}},
      {"POST /p?x=1 HTTP/1.0\r\n\r\n", false, "POST", "/p?x=1", "HTTP/1.0", {}},
      // One empty line before the request line is ignored; after a POST two.
      {"\r\nGET / HTTP/1.0\r\n\r\n", false, "GET", "/", "HTTP/1.0", {}},
      {"\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", true, "GET", "/", "HTTP/1.1", {{"Host", "a"}}},
      // A target in absolute form stands for its path; its authority for the Host field.
      {"GET http://127.0.0.1:8080/a?b=1 HTTP/1.1\r\nHost: other\r\n\r\n", false, "GET", "/a?b=1", "HTTP/1.1",
       {{"Host", "127.0.0.1:8080"}}},
      {"GET HTTP://h.example HTTP/1.0\r\n\r\n", false, "GET", "/", "HTTP/1.0", {{"Host", "h.example"}}},
      {"GET https://h.example:4443?x HTTP/1.1\r\nHost: h.example:4443\r\n\r\n", false, "GET", "/?x", "HTTP/1.1",
       {{"Host", "h.example:4443"}}},
      // HTTP/1.0 needs no Host; an empty one is well formed.
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", false, "GET", "/", "HTTP/1.1", {{"Host", ""}}},
      // A value holding a colon: only the first one splits.
      {"GET / HTTP/1.0\r\nReferer: http://x:1/\r\n\r\n", false, "GET", "/", "HTTP/1.0", {{"Referer", "http://x:1/"}}},
  };
  // Each head parsed with its own copies, and into a connection's store reused from head to head
  // (the tree then points into the store; what the previous head left there must not show).
  http_request_store store;
  store.texts = std::string(5000, 'x');
  for (const bool stored : {false, true})
    for (const auto& c : cases) {
      socket_pair p;
      p.write(c.bytes);
      xml_ptr req = http_parse_request(*p.c, c.prev_post, stored ? &store : nullptr);
      ASSERT_TRUE(req) << c.bytes;
      EXPECT_STREQ(http_value(req.get(), "verb"), c.verb);
      EXPECT_STREQ(http_value(req.get(), "uri"), c.uri);
      EXPECT_STREQ(http_value(req.get(), "protocol"), c.protocol);
      EXPECT_STREQ(http_value(req.get(), "ip"), "127.0.0.1");
      EXPECT_STREQ(http_value(req.get(), "port"), "40000");
      EXPECT_EQ(fields_of(req.get()), c.fields) << c.bytes;
      EXPECT_EQ(p.c->recv_queue.count(), 0u) << c.bytes;
      if (stored) store.spare = std::move(req);  // answered: the next head may be made in it
    }
}

TEST(HttpParse, AStoredHeadOfManyLongFieldsReadsBackWholeAndTakesNewValues) {
  // Long values (a browser's Cookie passes 2 KB) make the store grow while the fields are read.
  std::string head = "GET /a?b HTTP/1.1\r\nHost: h.example\r\n";
  std::vector<std::pair<std::string, std::string>> expected{{"Host", "h.example"}};
  for (int i = 0; i < 40; ++i) {
    const std::string v = std::to_string(i) + std::string(size_t(100 + i * 97), char('a' + i % 26));
    head += "X-" + std::to_string(i) + ": " + v + "\r\n";
    expected.emplace_back("X-" + std::to_string(i), v);
  }
  head += "\r\n";
  http_request_store store;
  socket_pair p;
  p.write(head + head);
  for (int round = 0; round < 2; ++round) {
    xml_ptr req = http_parse_request(*p.c, false, &store);
    ASSERT_TRUE(req);
    EXPECT_EQ(fields_of(req.get()), expected);
    EXPECT_STREQ(http_value(req.get(), "uri"), "/a?b");
    // A value set later is the tree's own copy; the others still read from the store.
    xml_set_value(req.get(), "uri", "/changed");
    xml_set_value(xml_find_child(xml_find_child(req.get(), "fields"), "field", 3), "value", "new");
    EXPECT_STREQ(http_value(req.get(), "uri"), "/changed");
    EXPECT_STREQ(http_field(req.get(), "x-2"), "new");
    EXPECT_STREQ(http_field(req.get(), "x-39"), expected.back().second.c_str());
  }
}

TEST(HttpParse, TheTreeOfAnAnsweredRequestIsMadeAgainForTheNextOfItsShape) {
  struct Case {
    const char* bytes;
    bool reused;  // made in the previous request's tree
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"GET /a HTTP/1.1\r\nHost: h\r\nCookie: sid=1\r\n\r\n", false, {{"Host", "h"}, {"Cookie", "sid=1"}}},
      {"POST /bb?x HTTP/1.0\r\nHost: other:81\r\nUser-Agent: u\r\n\r\n", true,
       {{"Host", "other:81"}, {"User-Agent", "u"}}},
      // As many fields again, after a handler added values to the tree it was given.
      {"GET /c HTTP/1.1\r\nHost: h\r\nCookie: sid=2; KxToken=t\r\n\r\n", true,
       {{"Host", "h"}, {"Cookie", "sid=2; KxToken=t"}}},
      // Another count of fields: a tree of its own.
      {"GET /d HTTP/1.1\r\nHost: h\r\n\r\n", false, {{"Host", "h"}}},
      // A target in absolute form sets the Host field's value: that tree is not made again.
      {"GET http://z:9/e HTTP/1.1\r\nHost: h\r\n\r\n", true, {{"Host", "z:9"}}},
      {"GET /f HTTP/1.1\r\nHost: q\r\n\r\n", false, {{"Host", "q"}}},
  };
  http_request_store store;
  const xml_obj* previous = nullptr;
  for (const auto& c : cases) {
    socket_pair p;
    p.write(c.bytes);
    xml_ptr req = http_parse_request(*p.c, false, &store);
    ASSERT_TRUE(req) << c.bytes;
    EXPECT_EQ(req.get() == previous, c.reused) << c.bytes;
    EXPECT_EQ(fields_of(req.get()), c.fields) << c.bytes;
    const std::string line = std::string(c.bytes).substr(0, std::string(c.bytes).find('\r'));
    const std::string verb = line.substr(0, line.find(' '));
    EXPECT_EQ(http_value(req.get(), "verb"), verb);
    EXPECT_EQ(http_value(req.get(), "protocol"), line.substr(line.rfind(' ') + 1));
    EXPECT_STREQ(http_value(req.get(), "ip"), "127.0.0.1");
    EXPECT_STREQ(http_value(req.get(), "port"), "40000");
    EXPECT_EQ(http_value(req.get(), "secure")[0], '\0') << "what the previous handler added is gone";
    EXPECT_EQ(xml_value_text(req.get(), "sid"), nullptr);
    // What the request loop and a handler add to the tree they are given.
    xml_add_value_static(req.get(), "secure", "false");
    xml_set_value(req.get(), "sid", "42");
    previous = req.get();
    http_request_answered(store, std::move(req));
  }
  // A head past what a store keeps leaves nothing kept behind it.
  std::string big = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 60; ++i) big += "X-" + std::to_string(i) + ": v\r\n";
  for (const std::string& head : {big + "\r\n", "GET / HTTP/1.0\r\nX-Long: " + std::string(9000, 'v') + "\r\n\r\n"}) {
    socket_pair p;
    p.write(head);
    xml_ptr req = http_parse_request(*p.c, false, &store);
    ASSERT_TRUE(req);
    http_request_answered(store, std::move(req));
    EXPECT_FALSE(store.spare);
    EXPECT_EQ(store.texts.capacity(), std::string().capacity());
  }
}

TEST(HttpParse, FieldValueBytesAreCheckedWhereverTheyStand) {
  // The check reads eight bytes at a time: every refused byte at every place of values around
  // that width is refused, and the allowed ones beside it (tab, blank, '~', 0x80, 0xFF) are not.
  const auto by_bytes = [](std::string_view line, size_t colon) {
    for (size_t i = colon + 1; i < line.size(); ++i) {
      const auto b = static_cast<unsigned char>(line[i]);
      if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
    }
    return true;
  };
  std::string bytes;
  for (int b = 0; b < 0x20; ++b) bytes += char(b);
  bytes += "\x7f \t~\x80\xff";
  for (size_t length = 0; length <= 26; ++length)
    for (size_t at = 0; at < length; ++at)
      for (char b : bytes) {
        std::string line = "X-A:" + std::string(length, 'v');
        line[4 + at] = b;
        EXPECT_EQ(http_field_line_valid(line, 3), by_bytes(line, 3)) << length << " " << at << " " << int(b);
      }
}

TEST(HttpParse, RefusedHeadsGetTheShortReplyAndTheConnectionCloses) {
  const std::string long_line = "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n\r\n";
  std::string many_fields = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 10000; ++i) many_fields += "X-" + std::to_string(i) + ": v\r\n";
  many_fields += "\r\n";
  std::string big_block = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 200; ++i) big_block += "X-" + std::to_string(i) + ": " + std::string(700, 'v') + "\r\n";
  big_block += "\r\n";
  std::string fields_256 = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 256; ++i) fields_256 += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    std::string bytes;
    bool prev_post;
    const char* status;  // null: parsed
  } cases[] = {
      {"\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},  // after a GET one empty line
      {"\r\n\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", true, "HTTP/1.0 400 Protocol format error"},
      {"GET /\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {"GET  HTTP/1.1\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {" / HTTP/1.1\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {"GET / \r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {"GET / HTTP/1.1\r\nNoColonHere\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      // The colon of a later line does not count for this one.
      {"GET / HTTP/1.1\r\nNoColon\r\nHost: a\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {long_line, false, "HTTP/1.0 400 Protocol format error"},
      {many_fields, false, "HTTP/1.0 400 Invalid header field"},
      {big_block, false, "HTTP/1.0 400 Invalid header field"},
      {fields_256 + "\r\n", false, nullptr},
      {fields_256 + "X-last: v\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      // Field lines that another reader could frame otherwise.
      {"GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET / HTTP/1.1\r\nHost\t: a\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET / HTTP/1.1\r\nX-Long: one\r\n two\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET / HTTP/1.1\r\n Host: a\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET / HTTP/1.1\r\nX-A: a\rb\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET / HTTP/1.1\r\nX-A: a\nb\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {std::string("GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n", 28), false, "HTTP/1.0 400 Invalid header field"},
      {"GET / HTTP/1.1\r\n: a\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      // Versions: 1.0 and 1.1 are served, another is not supported, anything else is no version.
      {"GET / HTTP/9.9\r\n\r\n", false, "HTTP/1.0 505 HTTP Version Not Supported"},
      {"GET / HTTP/2.0\r\n\r\n", false, "HTTP/1.0 505 HTTP Version Not Supported"},
      {"GET / HTTP/1.2\r\n\r\n", false, "HTTP/1.0 505 HTTP Version Not Supported"},
      {"GET / http/1.1\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {"GET / HTTP/1.1 extra\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {"GET / HTTP/1.10\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      // A bare LF does not end a line: it is part of the version.
      {"GET / HTTP/1.1\nHost: x\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      // A target holds no blank and no control character: nothing of it may reach a reply's head.
      {"GET /cfg/kx7?x\nSet-Cookie:kxinj=1 HTTP/1.1\r\nHost: a\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {"GET /cfg/kx7?x\rSet-Cookie:kxinj=1 HTTP/1.1\r\nHost: a\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {"GET /a\tb HTTP/1.1\r\nHost: a\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {"GET /a\vb HTTP/1.1\r\nHost: a\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {"GET /a\x7f HTTP/1.1\r\nHost: a\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {std::string("GET /a\0b HTTP/1.1\r\nHost: a\r\n\r\n", 30), false, "HTTP/1.0 400 Protocol format error"},
      {"GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      // The method is a token, case-sensitive: one HTTP does not define is not implemented.
      {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", false, "HTTP/1.0 400 Protocol format error"},
      {"get / HTTP/1.1\r\nHost: a\r\n\r\n", false, "HTTP/1.0 501 Not Implemented"},
      {"Post / HTTP/1.0\r\n\r\n", false, "HTTP/1.0 501 Not Implemented"},
      {"BREW / HTTP/1.1\r\nHost: a\r\n\r\n", false, "HTTP/1.0 501 Not Implemented"},
      // HTTP/1.1 needs exactly one Host, any version at most one, and a well-formed one.
      {"GET / HTTP/1.1\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET / HTTP/1.1\r\nHost: a:1:2\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET http://user@h.example/ HTTP/1.1\r\nHost: h.example\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
      {"GET http:///x HTTP/1.1\r\nHost: h.example\r\n\r\n", false, "HTTP/1.0 400 Invalid header field"},
  };
  for (const auto& c : cases) {
    socket_pair p;
    p.write(c.bytes);
    xml_ptr req = http_parse_request(*p.c, c.prev_post);
    if (!c.status) {
      EXPECT_TRUE(req) << c.bytes.substr(0, 60);
      continue;
    }
    EXPECT_FALSE(req) << c.bytes.substr(0, 60);
    const std::string reply = p.read();
    EXPECT_EQ(status_line(reply), c.status) << c.bytes.substr(0, 60);
    EXPECT_EQ(webtest::head_field(reply, "Connection"), "close");
    EXPECT_EQ(webtest::head_field(reply, "Content-Length"), "0");
    EXPECT_EQ(p.c->socket(), platform::invalid_socket) << "the connection is reset";
  }
}

TEST(HttpParse, SilenceAndBrokenConnectionsEndWithoutReply) {
  const char* partial[] = {"", "GET / HTTP/1.1", "GET / HTTP/1.1\r\nHost: a\r\n", "GET / HTTP/1.1\r\nX: a\r\n"};
  for (const char* bytes : partial) {
    socket_pair p;
    p.write(bytes);
    p.close_peer_writes();
    EXPECT_FALSE(http_parse_request(*p.c, false)) << bytes;
    EXPECT_EQ(p.read(100), "") << bytes;
  }
}

TEST(HttpUri, Normalises) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  } cases[] = {
      {"\\a\\.\\b\\..\\c?x=%41", "/a/c?x=%41"},
      {"/", "/"},
      {"/js/", "/js/"},
      {"/a//b", "/a//b"},
      {"/a/./b/", "/a/b/"},
      {"/a/b/../../c", "/c"},
      {"/../x", nullptr},
      {"/%2e%2e/x", nullptr},
      {"/%2E%2e%5cx", nullptr},
      {"/a/%2e%2e/%2e%2e/x", nullptr},
      {"/a/..", "/"},
      {"/a%20b+c", "/a b+c"},
      {"/a%4", "/a\x04"},       // one hex digit decodes as the system's URL decoding does
      {"/a%zz", "/a%zz"},
      {"/x%00.htm", nullptr},   // a NUL never reaches a file name
      {"/a?../../b", "/a?../../b"},
      {"/a?q=%2e%2e", "/a?q=%2e%2e"},
      {"x/a", nullptr},
      {"", nullptr},
      {"http://host/a", nullptr},
      {"/.", "/"},
      {"/a/.?x", "/a?x"},
      {"/a/..?x", "/?x"},
      {"/a/.b", "/a/.b"},
      {"/a/..b/", "/a/..b/"},
      {"/.hidden/x", "/.hidden/x"},
      {"/a\\b", "/a/b"},
      {"/a/./", "/a/"},
  };
  for (const auto& c : cases) {
    std::string u = c.in;
    const bool ok = http_normalise_uri(u);
    EXPECT_EQ(ok, c.out != nullptr) << c.in;
    if (ok && c.out) {
      EXPECT_EQ(u, c.out) << c.in;
    }
    // The quick look says "as it is" only when the whole normalisation keeps the URI unchanged.
    if (http_uri_normal(c.in)) {
      EXPECT_TRUE(ok && u == c.in) << c.in;
    }
  }
  for (const char* plain : {"/", "/js/", "/a//b", "/a?../../b", "/a?q=%2e%2e", "/a/.b", "/a/..b/", "/.hidden/x"})
    EXPECT_TRUE(http_uri_normal(plain)) << plain;
  std::string deep;
  for (int i = 0; i < 256; ++i) deep += "/a";
  std::string u = deep;
  EXPECT_TRUE(http_normalise_uri(u));
  EXPECT_TRUE(http_uri_normal(deep.c_str()));
  u = deep + "/a";
  EXPECT_FALSE(http_normalise_uri(u)) << "more than 256 segments";
  EXPECT_FALSE(http_uri_normal((deep + "/a").c_str()));
}

TEST(HttpDate, ParsesOnlyRfc1123AndFormatsAsPythonDoes) {
  struct Case {
    const char* text;
    int64_t unix_time;  // -1: refused
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"sun, 06 nov 1994 08:49:37 gmt", 784111777},
      {" \tSun,\t6 Nov 1994  08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", -1},
      {"Sun Nov  6 08:49:37 1994", -1},
      {"Sun, 06 Nov 1994 08:49:37 UTC", -1},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", -1},
      {"Sun, 06 Foo 1994 08:49:37 GMT", -1},
      {"Sun, 06 Nov 1994 08:49 GMT", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    uint64_t ft = 0;
    const bool ok = http_parse_date(c.text, ft);
    EXPECT_EQ(ok, c.unix_time >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(ft, uint64_t(c.unix_time) * 10000000 + platform::filetime_unix_epoch) << c.text;
    }
  }
  uint64_t unused = 0;
  EXPECT_FALSE(http_parse_date(nullptr, unused));
  for (int64_t t : {int64_t(0), int64_t(784111777), int64_t(951782400), int64_t(4102444799)}) {
    const std::string py = run_python("import email.utils; print(email.utils.formatdate(" + std::to_string(t) +
                                      ", usegmt=True))");
    EXPECT_EQ(http_format_date(uint64_t(t) * 10000000 + platform::filetime_unix_epoch), py);
  }
  // Across the calendar: the first second of file time (1601), before 1970, leap days of century
  // years and not, the last second of a year, far ahead; every value against Python.
  const int64_t times[] = {-11644473600, -2208988800, -1, 68169599, 951868799, 951868800, 1078012800,
                           4107542399, 4107542400, 7258118400, 253402300799, 1766016000, 1767225599};
  std::string list;
  for (int64_t t : times) list += (list.empty() ? "" : ",") + std::to_string(t);
  const std::string py = run_python("import email.utils\nfor t in [" + list +
                                    "]: print(email.utils.formatdate(t, usegmt=True))");
  std::string mine;
  for (int64_t t : times) {
    const uint64_t ft = uint64_t(t * 10000000 + int64_t(platform::filetime_unix_epoch));
    char buf[http_date_max];
    const size_t n = http_format_date(ft + 9999999, buf);  // the fraction of a second is cut
    EXPECT_EQ(std::string(buf, n), http_format_date(ft));
    EXPECT_EQ(std::strlen(buf), n);
    mine += (mine.empty() ? "" : "\n") + http_format_date(ft);
  }
  EXPECT_EQ(mine, py);
}

TEST(HttpCookie, FindsTheSessionId) {
  struct Case {
    const char* cookie;
    const char* sid;  // null: none
  } cases[] = {
      {"a=1; sid=42; b=2", "42"},
      {"sid=\"42\"", "42"},
      {"SID=7", "7"},
      {"xsid=1; sidx=2", nullptr},
      {"a=1;\r\n\tsid=9", "9"},
      {"", nullptr},
      {"sid=", ""},
  };
  for (const auto& c : cases) {
    char out[64] = "unchanged";
    EXPECT_EQ(http_cookie_sid(c.cookie, out), c.sid != nullptr) << c.cookie;
    if (c.sid) {
      EXPECT_STREQ(out, c.sid) << c.cookie;
    }
  }
  const std::string long_cookie = "sid=" + std::string(100, '9');
  char out[64];
  ASSERT_TRUE(http_cookie_sid(long_cookie.c_str(), out));
  EXPECT_EQ(std::strlen(out), 63u);
}

TEST(HttpContentType, ByExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"a.htm", "text/html"},      {"a.HTML", "text/html"},  {"report.JPG", "image/jpeg"},
      {"x.jpeg", "image/jpeg"},    {"x.png", "image/png"},   {"x.gif", "image/gif"},
      {"kx.js", "application/x-javascript"}, {"t.csv", "application/text"}, {"a.class", "application/java"},
      {"a.xml", "text/xml"},       {"a.htc", "text/x-component"}, {"a.wav", "audio/wav"},
      {"s.css", "text/css"},       {"dir.old/readme", nullptr}, {"dir.old\\readme", nullptr},
      {"noext", nullptr},          {"a.exe", nullptr},       {"a.tar.gz", nullptr},
  };
  for (const auto& c : cases) {
    const char* t = http_content_type(c.name);
    if (c.type)
      EXPECT_STREQ(t, c.type) << c.name;
    else
      EXPECT_EQ(t, nullptr) << c.name;
  }
}

namespace {
std::string field_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "X-F" + std::to_string(i) + ": v\r\n";
  return s;
}
}  // namespace

TEST(HttpReady, TellsWhenAWholeRequestIsQueued) {
  struct Case {
    std::string bytes;
    bool prev_post;
    bool ready;
  } cases[] = {
      {"", false, false},
      {"GET / HTTP/1.1", false, false},
      {"GET / HTTP/1.1\r\n", false, false},
      {"GET / HTTP/1.1\r\nHost: a\r\n", false, false},
      {"GET / HTTP/1.1\r\n\r\n", false, true},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", false, true},
      {"\r\n", false, false},  // one empty line is ignored
      {"\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", false, true},
      {"\r\n\r\n", false, true},  // refused at once
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", true, true},
      {"\r\n\r\nGET / HT", true, false},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", false, false},
      {"POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\nabcde", false, true},
      {"POST / HTTP/1.1\r\n\r\n", false, true},
      {"POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", false, true},
      {"POST / HTTP/1.1\r\nContent-Length: 5242881\r\n\r\n", false, true},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", false, true},
      {"POST / HTTP/1.1\r\nContent-Length: 0005\r\n\r\nabcd", false, false},
      // Any method's body is waited for, so that it is never read as the next request.
      {"PUT / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false, false},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false, false},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, true},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", false, true},
      {"GET /" + std::string(8300, 'a'), false, true},
      {"GET / HTTP/1.1\r\n" + std::string(140000, 'a'), false, true},
      {"GET / HTTP/1.1\n\n", false, false},  // bare LFs: the line never ends
      // A request line the parser refuses is refused once whole, before any head.
      {"GET /\r\n", false, true},
      {"\r\nGARBAGE\r\n", false, true},
      {"GET / HTTP/2.0\r\n", false, true},
      {"GET / HTTP/1.0\r\n", false, false},
      // Heads the parser refuses are refused at once, whatever length they seem to announce.
      {"POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", false, true},
      {"POST / HTTP/1.1\r\nX-A: 1\r\n Content-Length: 5\r\n\r\n", false, true},
      {"POST / HTTP/1.1\r\nX-A: a\rContent-Length: 5\r\n\r\n", false, true},
      // Transfer-Encoding is faulty framing in an HTTP/1.0 request.
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false, true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false, false},
      // As many fields as the parser takes wait for their body; one more is refused at once.
      {"POST / HTTP/1.1\r\n" + field_lines(255) + "Content-Length: 5\r\n\r\n", false, false},
      {"POST / HTTP/1.1\r\n" + field_lines(256) + "Content-Length: 5\r\n\r\n", false, true},
  };
  for (const auto& c : cases) {
    MemQ q;
    q.append(c.bytes);
    EXPECT_EQ(http_request_ready(q, c.prev_post), c.ready) << c.bytes.substr(0, 80);
  }
  // A POST whose body is missing tells how long the whole request is.
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  MemQ q;
  q.append(head + "ab");
  uint32_t need = 0;
  EXPECT_FALSE(http_request_ready(q, false, &need));
  EXPECT_EQ(need, head.size() + 5);
}

TEST(HttpQueueFind, AgreesWithTheQueuesOwnSearchAcrossBlocks) {
  const std::string text = "GET / HTTP/1.1\r\nHost: a\r\n\r\nx\r\r\n\r\n\r";
  for (uint32_t block : {3u, 7u, 16u, 4080u}) {
    MemQ q(block);
    q.append(text);
    for (const char* what : {"\r\n", "\r\n\r\n", ":", "x", "zz", "\r"}) {
      for (uint32_t from = 0; from <= q.count() + 1; ++from) {
        EXPECT_EQ(http_queue_find(q, from, what), q.find_from(from, what, uint32_t(std::strlen(what))))
            << "block " << block << " from " << from << " what " << std::string_view(what).size();
      }
    }
    q.discard(5);  // a front block partly read
    EXPECT_EQ(http_queue_find(q, 0, "\r\n"), q.find_from(0, "\r\n", 2));
    EXPECT_EQ(http_queue_find(q, 0, ""), -1);
  }
}

namespace {

// Python's own HTTP client decoding a chunked reply whose body is `encoded` (hex on both sides).
std::string python_unchunked(const std::string& encoded) {
  std::string hex;
  char b[3];
  for (unsigned char ch : encoded) std::snprintf(b, sizeof b, "%02x", ch), hex += b;
  return run_python(
      "import http.client, io\n"
      "class S:\n"
      "    def makefile(self, *a, **k): return io.BytesIO(b\"HTTP/1.1 200 ok\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n\" + "
      "bytes.fromhex(\"" + hex + "\"))\n"
      "r = http.client.HTTPResponse(S()); r.begin(); print(r.read().hex())\n");
}

std::string hex_of(const std::string& s) {
  std::string hex;
  char b[3];
  for (unsigned char ch : s) std::snprintf(b, sizeof b, "%02x", ch), hex += b;
  return hex;
}

}  // namespace

// Chunked bodies decode as Python's client decodes them, wherever the queue's blocks end: in a size
// line, between its CR and LF, inside a chunk's data, in a trailer; and a scan resumed byte by
// byte as the body arrives finds the same end.
TEST(HttpChunked, DecodesAsPythonDoesAcrossBlocks) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += "1\r\n" + std::string(1, char('a' + i % 26)) + "\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"one chunk", "5\r\nabcde\r\n0\r\n\r\n"},
      {"chunks of many sizes, data of CRs and LFs",
       std::string("1\r\nx\r\n10\r\n0123456789abcdef\r\nA\r\n") + "\r\n\r\n\r\r\n\n\r\r" + "\r\n0\r\n\r\n"},
      {"leading zeros past sixteen digits", "000000000000000000003\r\nabc\r\n0\r\n\r\n"},
      {"extensions and a trailer", "3;x=1\r\nabc\r\n2 ; y\r\nde\r\n0\r\nT: 1\r\n\r\n"},
      {"three hundred one-byte chunks", many + "0\r\n\r\n"},
  };
  for (const auto& [what, encoded] : cases) {
    const std::string expected = python_unchunked(encoded);
    ASSERT_FALSE(expected.empty()) << what;
    for (uint32_t block : {1u, 2u, 3u, 5u, 64u, 4080u}) {
      MemQ q(block);
      q.append("xy");
      q.append(encoded);
      q.discard(1);  // a front block partly read
      uint32_t size = 0;
      MemQ out;
      ASSERT_EQ(http_chunked_body(q, 1, size, &out), http_chunked::complete) << what << ", blocks of " << block;
      EXPECT_EQ(size, encoded.size()) << what << ", blocks of " << block;
      EXPECT_EQ(hex_of(out.to_string()), expected) << what << ", blocks of " << block;
    }
    MemQ arriving(3);
    http_chunk_scan scan;
    uint32_t size = 0;
    for (size_t i = 0; i + 1 < encoded.size(); ++i) {
      arriving.append(encoded.data() + i, 1);
      ASSERT_EQ(http_chunked_body(arriving, 0, size, nullptr, &scan), http_chunked::incomplete) << what << " at " << i;
    }
    arriving.append(encoded.data() + encoded.size() - 1, 1);
    EXPECT_EQ(http_chunked_body(arriving, 0, size, nullptr, &scan), http_chunked::complete) << what;
    EXPECT_EQ(size, encoded.size()) << what;
  }
}

// A client without a password may send 5 MB of one-byte chunks. Scanning and decoding them must cost
// in proportion to the body, not to the body times its blocks. Here every byte is a block of its own:
// 200,000 chunks in 1.2 M blocks. One pass over them takes well under a second even under the
// sanitizers; a scan that walks the queue's chain from its front for every chunk makes some 10^11
// steps here and runs past the test's time limit by hours (the same scan held a worker for minutes on
// such a request). The time per chunk at two sizes is in bench_web's BM_ChunkedBodyOfOneByteChunks.
TEST(HttpChunked, ABodyOfManySmallChunksInManyBlocksIsDecodedInOnePass) {
  constexpr int chunks = 200000;
  MemQ q(1);
  std::string piece;
  for (int i = 0; i < 1000; ++i) piece += "1\r\n" + std::string(1, char('a' + i % 26)) + "\r\n";
  for (int i = 0; i < chunks / 1000; ++i) q.append(piece);
  q.append("0\r\n\r\n");
  http_chunk_scan scan;
  uint32_t size = 0;
  MemQ out;
  ASSERT_EQ(http_chunked_body(q, 0, size, &out, &scan), http_chunked::complete);
  EXPECT_EQ(size, q.count());
  EXPECT_EQ(scan.decoded, uint64_t(chunks));
  ASSERT_EQ(out.count(), uint32_t(chunks));
  const std::string data = out.to_string();
  for (int i = 0; i < chunks; i += 997) ASSERT_EQ(data[size_t(i)], char('a' + (i % 1000) % 26)) << "byte " << i;
}
