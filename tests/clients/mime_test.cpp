// MIME reading: header blocks, transfer decoding, multipart trees and form fields, the last against
// bodies made by curl -F (captured by a small loopback HTTP listener).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "clients/mime.h"
#include "harness/daemon_fixture.h"

namespace {

MemQ queue_of(const std::string& s) {
  MemQ q(64);  // small blocks: parts cross block borders
  q.append(s);
  return q;
}

std::string part_data(const xml_obj* part) {
  xml_value* d = xml_find_value(part, "data");
  if (!d) return "<none>";
  return std::string(d->text, size_t(xml_get_int64(part, "length", 0)));
}

TEST(mime, headers_unfold_and_lower_case) {
  MemQ q = queue_of("Content-Type:  text/plain;\r\n\tcharset=x\r\nX-A: one   two \r\nno colon here\r\n\r\nbody");
  xml_ptr h = mime_parse_headers(q);
  EXPECT_STREQ(xml_get_text(h.get(), "content-type", ""), "text/plain; charset=x");
  EXPECT_STREQ(xml_get_text(h.get(), "x-a", ""), "one two");
  xml_value* unnamed = xml_find_value(h.get(), "");
  ASSERT_NE(unnamed, nullptr);
  EXPECT_STREQ(unnamed->text, "no colon here");
  EXPECT_EQ(q.to_string(), "body");
}

TEST(mime, transfer_decoding) {
  struct {
    const char* cte;
    std::string in, out;
  } cases[] = {
      {"quoted-printable", "a=3Db=\r\nc", "a=bc\r\n"},
      {"Quoted-Printable", "=4x and =\t \r\nx  \r\n", "=4x and x\r\n"},
      {"quoted-printable", "caf=C3=A9 =\r\n", "caf\xC3\xA9 "},
      {"base64", "aGVsbG8g\r\nd29y\r\nbGQ=\r\n", "hello world"},
      {"base64", "aGVsbG8gd29ybGQ=", "hello world"},
      {"BASE64", "AAE=ignored", std::string("\0\1", 2)},
      {"7bit", "a=3D", "a=3D"},
  };
  for (auto& c : cases) {
    xml_ptr h(xml_new());
    xml_add_value(h.get(), "content-transfer-encoding", c.cte);
    MemQ q = queue_of(c.in + "rest");
    sz_ptr out;
    uint32_t n = 0;
    mime_decode_part(q, uint32_t(c.in.size()), h.get(), out, n);
    EXPECT_EQ(std::string(out.get(), n), c.out) << c.cte << " " << c.in;
    EXPECT_EQ(out.get()[n], '\0');
    EXPECT_EQ(q.to_string(), "rest");
  }
}

TEST(mime, header_params) {
  const char* v = "form-data; name=\"a;b\"; filename = x.txt ;other=1";
  const char* s = nullptr;
  size_t n = 0;
  ASSERT_TRUE(mime_header_param(v, "NAME", s, n));
  EXPECT_EQ(std::string(s, n), "a;b");
  ASSERT_TRUE(mime_header_param(v, "filename", s, n));
  EXPECT_EQ(std::string(s, n), "x.txt");
  EXPECT_FALSE(mime_header_param(v, "missing", s, n));
  EXPECT_FALSE(mime_header_param("form-data", "name", s, n));
}

TEST(mime, multipart_trees) {
  std::string mixed = "preamble text\r\n--b;1\r\nContent-Type: text/plain\r\n\r\none\r\n--b;1\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\ndHdv\r\n--b;1--\r\nepilogue";
  MemQ q = queue_of(mixed);
  xml_ptr t(xml_new());
  mime_parse_body(q, t.get(), "Multipart/Mixed; boundary=\"b;1\"");
  EXPECT_EQ(q.count(), 0u);
  EXPECT_STREQ(xml_get_text(t.get(), "multipart", ""), "mixed");
  EXPECT_EQ(part_data(xml_find_child(t.get(), "preamble")), "preamble text");
  EXPECT_EQ(xml_count_elements(t.get(), "body"), 1u);
  xml_obj* body = xml_find_child(t.get(), "body");
  ASSERT_EQ(xml_count_elements(body, "part"), 2u);
  EXPECT_EQ(part_data(xml_find_child(body, "part", 0)), "one");
  EXPECT_EQ(part_data(xml_find_child(body, "part", 1)), "two");
  EXPECT_STREQ(xml_get_text(xml_find_child(body, "part", 0), "headers/content-type", ""), "text/plain");
  EXPECT_EQ(part_data(xml_find_child(t.get(), "epilogue")), "--\r\nepilogue");

  std::string alt = "--B\r\n\r\nplain\r\n--B\r\n\r\n<b>html</b>\r\n--B--";
  MemQ a = queue_of(alt);
  xml_ptr ta(xml_new());
  mime_parse_body(a, ta.get(), "multipart/alternative; boundary=B");
  EXPECT_STREQ(xml_get_text(ta.get(), "multipart", ""), "alternative");
  EXPECT_EQ(part_data(xml_find_child(ta.get(), "preamble")), "<none>");  // body opens with the boundary
  ASSERT_EQ(xml_count_elements(ta.get(), "body"), 2u);
  EXPECT_EQ(part_data(xml_find_child(xml_find_child(ta.get(), "body", 1), "part")), "<b>html</b>");

  // No boundary (or a quote left open): one undecoded part.
  for (const char* ct : {"text/plain", "multipart/mixed", "multipart/mixed; boundary=\"open"}) {
    MemQ p = queue_of(mixed);
    xml_ptr tp(xml_new());
    mime_parse_body(p, tp.get(), ct);
    EXPECT_EQ(xml_find_value(tp.get(), "multipart"), nullptr) << ct;
    xml_obj* part = xml_find_child(xml_find_child(tp.get(), "body"), "part");
    EXPECT_EQ(part_data(part), mixed) << ct;
    EXPECT_EQ(xml_find_child(part, "headers"), nullptr);
  }

  // No closing delimiter: the last part runs to the end.
  MemQ open = queue_of("--B\r\n\r\nlast");
  xml_ptr to(xml_new());
  mime_parse_body(open, to.get(), "multipart/mixed; boundary=B");
  EXPECT_EQ(part_data(xml_find_child(xml_find_child(to.get(), "body"), "part")), "last");
}

TEST(mime, form_fields) {
  std::string body =
      "--X\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nHello\r\n"
      "--X\r\nContent-Disposition: form-data; name=\"f\"; filename=\"C:\\dir\\a.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" + std::string("a\0b\r\nc", 6) + "\r\n"
      "--X\r\nContent-Disposition: attachment; name=\"skip\"\r\n\r\nno\r\n"
      "--X\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nno\r\n"
      "--X\r\nContent-Disposition: form-data; name=g; filename=b.txt\r\n\r\nbee\r\n--X--\r\n";
  MemQ q = queue_of(body);
  mime_form_block f = mime_parse_form_data(q, "multipart/form-data; boundary=X");
  ASSERT_EQ(f.count(), 9u);
  const char* keys[] = {"title", "=1:name", "=1:path", "=1:length", "=1:data",
                        "=1:name", "=1:path", "=1:length", "=1:data"};
  for (size_t i = 0; i < 9; ++i) EXPECT_STREQ(f.pairs()[i].name, keys[i]);
  EXPECT_EQ(f.pairs()[9].name, nullptr);
  EXPECT_STREQ(f.find("title")->value, "Hello");
  EXPECT_STREQ(f.find("=1:name")->value, "f");
  EXPECT_STREQ(f.find("=1:path")->value, "C:\\dir\\a.bin");
  EXPECT_STREQ(mime_upload_base_name(f.find("=1:path")->value), "a.bin");
  EXPECT_STREQ(f.find("=1:length")->value, "6");
  EXPECT_EQ(std::string(f.find("=1:data")->value, f.find("=1:data")->length), std::string("a\0b\r\nc", 6));
  EXPECT_STREQ(f.find("=1:name", 1)->value, "g");
  EXPECT_STREQ(f.find("=1:data", 1)->value, "bee");
  EXPECT_EQ(f.find("skip"), nullptr);

  MemQ empty = queue_of("");
  mime_form_block none = mime_parse_form_data(empty, "multipart/form-data; boundary=X");
  EXPECT_EQ(none.count(), 0u);
  EXPECT_EQ(none.pairs()->name, nullptr);
  EXPECT_STREQ(mime_upload_base_name("../../etc/passwd"), "passwd");
}

// curl -F against a listener that stores the request's Content-Type and body.
class curl_form_test : public kx_test::daemon_fixture {};

TEST_F(curl_form_test, body_made_by_curl) {
  if (!kx_test::have_program("curl") || !kx_test::have_program("python3")) GTEST_SKIP() << "curl/python3 missing";
  std::string server = write_file("capture.py", R"(import socket, sys
port, d = int(sys.argv[1]), sys.argv[2]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port))
s.listen(5)
while True:
    c, _ = s.accept()
    data = b''
    while b'\r\n\r\n' not in data:
        b = c.recv(65536)
        if not b: break
        data += b
    if b'\r\n\r\n' not in data:
        c.close(); continue
    head, _, body = data.partition(b'\r\n\r\n')
    hs = {}
    for l in head.split(b'\r\n')[1:]:
        k, _, v = l.partition(b':'); hs[k.strip().lower()] = v.strip()
    if hs.get(b'expect'): c.sendall(b'HTTP/1.1 100 Continue\r\n\r\n')
    n = int(hs.get(b'content-length', b'0'))
    while len(body) < n:
        b = c.recv(65536)
        if not b: break
        body += b
    open(d + '/ctype', 'wb').write(hs.get(b'content-type', b''))
    open(d + '/body', 'wb').write(body)
    c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
    c.close()
)");
  std::string file(3000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = char(i * 7 + i / 251);
  std::string upload = write_file("up load.bin", file);
  uint16_t port = kx_test::free_port();
  ASSERT_TRUE(start({"python3", server, std::to_string(port), dir()}, [port] { return kx_test::tcp_answers(port); }))
      << log();
  int status = -1;
  kx_test::run_capture({"curl", "-s", "-o", "/dev/null", "-F", "comment=two words", "-F", "file=@" + upload,
                        "-F", "second=@" + upload + ";filename=other.txt", "http://127.0.0.1:" + std::to_string(port) + "/"},
                       &status);
  ASSERT_EQ(status, 0);
  std::ifstream bin(dir() + "/body", std::ios::binary), cin(dir() + "/ctype");
  std::string body((std::istreambuf_iterator<char>(bin)), {}), ctype((std::istreambuf_iterator<char>(cin)), {});
  ASSERT_FALSE(body.empty());
  MemQ q = queue_of(body);
  mime_form_block f = mime_parse_form_data(q, ctype.c_str());
  ASSERT_EQ(f.count(), 9u);
  EXPECT_STREQ(f.find("comment")->value, "two words");
  EXPECT_STREQ(f.find("=1:name")->value, "file");
  EXPECT_STREQ(f.find("=1:path")->value, "up load.bin");
  EXPECT_STREQ(f.find("=1:length")->value, "3000");
  EXPECT_EQ(std::string(f.find("=1:data")->value, f.find("=1:data")->length), file);
  EXPECT_STREQ(f.find("=1:path", 1)->value, "other.txt");
  EXPECT_EQ(f.find("=1:data", 1)->length, 3000u);
}

}  // namespace
