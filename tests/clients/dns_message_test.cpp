// DNS message encoding and parsing without a server, plus the answer checks against a fake server
// (a loopback UDP socket of the test) and a seeded fuzz run of the parsers.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <random>
#include <string>
#include <thread>

#include "clients/dns.h"
#include "harness/daemon_fixture.h"

namespace {

using bytes = std::span<const uint8_t>;
// The returned view does not own the bytes, so the string must outlive its use. A temporary, as in
// as_bytes(reply(...)), is enough for one call because it lives until the full expression ends.
bytes as_bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Builds messages by hand.
struct msg_builder {
  std::string m;
  // Writes the 12-byte header first. The counts are taken as given and are not compared with the
  // records added later, which lets a test announce more records than it appends.
  msg_builder(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns = 0, uint16_t ar = 0) {
    for (uint16_t v : {id, flags, qd, an, ns, ar}) u16(v);
  }
  // DNS numbers are big-endian, high byte first: 0x8180 is appended as 81 80.
  msg_builder& u16(uint16_t v) {
    m.push_back(char(v >> 8));
    m.push_back(char(v));
    return *this;
  }
  msg_builder& raw(const std::string& s) {
    m += s;
    return *this;
  }
  // Uses the encoder under test and cuts off the last four bytes, the type and class that follow
  // the name, so "a.b" leaves 1 a 1 b 0. question_encoding checks that encoder against literal
  // bytes, so the other tests can build on it.
  msg_builder& name(const std::string& dotted) {
    MemQ q(300);
    EXPECT_TRUE(dns_write_question(q, dotted.c_str(), 0));
    std::string s = q.to_string();
    m += s.substr(0, s.size() - 4);
    return *this;
  }
  msg_builder& question(const std::string& n, uint16_t type) { return name(n).u16(type).u16(1); }
  // Writes everything after the owner name, so name() or a raw pointer has to come first. The two
  // values 0 and 300 are the halves of the 32-bit time to live. The length field is taken from
  // rdata and therefore matches it, even when the content is wrong for the type.
  msg_builder& rr(uint16_t type, const std::string& rdata, uint16_t cls = 1) {
    u16(type).u16(cls).u16(0).u16(300).u16(uint16_t(rdata.size()));
    m += rdata;
    return *this;
  }
};

std::string wire_name(const std::string& n) {
  msg_builder b(0, 0, 0, 0);
  // The constructor has already put 12 header bytes into the string; they must go so that the
  // encoded name stands alone.
  b.m.clear();
  b.name(n);
  return b.m;
}

TEST(dns_message, header_round_trip) {
  dns_header h;
  h.id = 0xBEEF;
  h.qr = 1;
  h.opcode = 2;
  h.tc = 1;
  h.rd = 1;
  h.rcode = 5;
  h.qdcount = 1;
  h.arcount = 0x1234;
  MemQ q(64);
  dns_write_header(h, q);
  ASSERT_EQ(q.count(), 12u);
  // The third byte packs four fields: qr gives 0x80, opcode 2 shifted by three gives 0x10, tc
  // gives 0x02 and rd gives 0x01, together 0x93. The fourth byte holds rcode 5.
  EXPECT_EQ(q.to_string().substr(0, 4), std::string("\xBE\xEF\x93\x05", 4));
  dns_header r;
  ASSERT_TRUE(dns_read_header(q, r));
  EXPECT_EQ(q.count(), 12u);  // not consumed
  EXPECT_EQ(r.id, 0xBEEF);
  EXPECT_EQ(r.qr, 1);
  EXPECT_EQ(r.opcode, 2);
  EXPECT_EQ(r.tc, 1);
  EXPECT_EQ(r.aa, 0);
  EXPECT_EQ(r.rcode, 5);
  EXPECT_EQ(r.arcount, 0x1234);
  MemQ short_q(64);
  // Eleven bytes, one short of a header, must be refused.
  short_q.append("12345678901");
  EXPECT_FALSE(dns_read_header(short_q, r));
}

TEST(dns_message, question_encoding) {
  // 63 is the longest label a length byte can describe, because its two top bits are reserved for
  // marking compression pointers. The 64-byte label below must fail.
  std::string label63(63, 'x');
  struct {
    const char* name;
    bool ok;
    std::string wire;
  } cases[] = {
      {"a.b", true, std::string("\1a\1b\0", 5)},
      {"a.b.", true, std::string("\1a\1b\0", 5)},
      {"", true, std::string("\0", 1)},
      {"a..b", false, ""},
      {".a", false, ""},
      {label63.c_str(), true, ""},
  };
  for (auto& c : cases) {
    MemQ q(300);
    EXPECT_EQ(dns_write_question(q, c.name, 1), c.ok) << c.name;
    // A refused name must not leave a half-written question in the queue.
    if (!c.ok) { EXPECT_EQ(q.count(), 0u); }
    // The expected bytes end with type 1 and class 1. An empty wire, as for the 63-byte label,
    // means that just the result is checked.
    if (!c.wire.empty()) { EXPECT_EQ(q.to_string(), c.wire + std::string("\0\1\0\1", 4)) << c.name; }
  }
  std::string long_label(64, 'x');
  MemQ q(300);
  EXPECT_FALSE(dns_write_question(q, long_label.c_str(), 1));
}

TEST(dns_message, name_decoding) {
  // "www.example.com" at 12, "mail" + pointer to "example.com" after it.
  std::string m(12, '\0');
  // The 12 zero bytes stand in for the header, since pointers count from the start of the message.
  // "www" with its length byte fills offsets 12 to 15, so "example" begins at 16.
  m += wire_name("www.example.com");
  uint32_t second = uint32_t(m.size());
  m += std::string("\4mail\xC0\x10", 7);  // 0x10 = 16: "example.com" inside the first name
  char out[256];
  // The result is the encoded length: 4 for "www", 8 for "example", 4 for "com" and 1 for the
  // closing zero, 17 in all.
  EXPECT_EQ(dns_read_name(12, as_bytes(m), out, sizeof(out)), 17);
  EXPECT_STREQ(out, "www.example.com");
  // Bytes reached through the pointer are not counted, so a caller can add the result to its
  // offset and land on the field after the name.
  EXPECT_EQ(dns_read_name(second, as_bytes(m), out, sizeof(out)), 7);  // 5 label bytes + 2 pointer bytes
  EXPECT_STREQ(out, "mail.example.com");

  // A pointer to itself: 128 levels, then the empty name, counted as decoded.
  std::string self(12, '\0');
  self += std::string("\xC0\x0C", 2);
  EXPECT_EQ(dns_read_name(12, as_bytes(self), out, sizeof(out)), 2);
  EXPECT_STREQ(out, "");

  // A label followed by a pointer back to it: the labels read before the limit, without trailing dot.
  std::string loop(12, '\0');
  loop += std::string("\1a\xC0\x0C", 4);
  int n = dns_read_name(12, as_bytes(loop), out, sizeof(out));
  EXPECT_EQ(n, -1);  // 129 labels "a" do not fit 256 bytes
  char big[1024];
  // The result is again the length at the starting place, two label bytes and two pointer bytes,
  // however often the pointer was followed.
  ASSERT_EQ(dns_read_name(12, as_bytes(loop), big, sizeof(big)), 4);
  std::string want = "a";
  // One label from the first pass and 128 more from the jumps make 129 letters and 128 dots, 257
  // characters. That is too long for out but fits big.
  for (int i = 0; i < 128; ++i) want += ".a";
  EXPECT_EQ(std::string(big), want);

  // Truncations and overflow fail.
  std::string trunc(12, '\0');
  // The length byte promises five bytes and two follow.
  trunc += std::string("\5ab", 3);
  EXPECT_EQ(dns_read_name(12, as_bytes(trunc), out, sizeof(out)), -1);
  std::string half_ptr(12, '\0');
  // The second byte of the pointer is missing.
  half_ptr += "\xC0";
  EXPECT_EQ(dns_read_name(12, as_bytes(half_ptr), out, sizeof(out)), -1);
  // The message is 12 + 17 + 7 = 36 bytes long, so offset 40 lies behind its end.
  EXPECT_EQ(dns_read_name(40, as_bytes(m), out, sizeof(out)), -1);
  char tiny[8];
  EXPECT_EQ(dns_read_name(12, as_bytes(m), tiny, sizeof(tiny)), -1);

  // The MemQ form reads the same.
  MemQ q(16);
  q.append(m);
  EXPECT_EQ(dns_read_name(second, q, out, sizeof(out)), 7);
  EXPECT_STREQ(out, "mail.example.com");
}

TEST(dns_message, a_answer) {
  auto ip = [](const char* d) {
    in_addr a{};
    inet_pton(AF_INET, d, &a);
    // inet_pton stores the address in network order, so its four bytes can be used as record data
    // unchanged.
    return std::string(reinterpret_cast<const char*>(&a.s_addr), 4);
  };
  msg_builder b(1, 0x8180, 1, 4);
  b.question("h.test", 1);
  // The owner is in upper case on purpose: names are compared without regard to case, so this
  // record belongs to the answer.
  b.name("H.TEST").rr(1, ip("10.0.0.1"));
  b.name("other.test").rr(1, ip("10.0.0.9"));
  b.name("h.test").rr(1, ip("10.0.0.8"), 3);  // class CH
  b.name("h.test").rr(1, ip("10.0.0.2"));
  MemQ answer(64);
  ASSERT_TRUE(dns_parse_a_answer(as_bytes(b.m), "h.test", answer));
  // The records of another name and of class 3 are passed over without failing the parse; the two
  // matching addresses keep their order in the message.
  EXPECT_EQ(answer.to_string(), ip("10.0.0.1") + ip("10.0.0.2"));

  msg_builder bad(1, 0x8180, 1, 1);
  // An A record needs four bytes of data. Three make the whole parse fail, unlike a record that
  // merely belongs to someone else.
  bad.question("h.test", 1).name("h.test").rr(1, "abc");
  EXPECT_FALSE(dns_parse_a_answer(as_bytes(bad.m), "h.test", answer));
  msg_builder empty(1, 0x8180, 1, 0);
  empty.question("h.test", 1);
  MemQ none(64);
  // A reply without records is a success with an empty answer, so callers have to look at the
  // queue as well as the result.
  EXPECT_TRUE(dns_parse_a_answer(as_bytes(empty.m), "h.test", none));
  EXPECT_EQ(none.count(), 0u);
  msg_builder missing(1, 0x8180, 1, 2);  // counts more records than are there
  missing.question("h.test", 1).name("h.test").rr(1, ip("10.0.0.1"));
  EXPECT_FALSE(dns_parse_a_answer(as_bytes(missing.m), "h.test", none));
}

TEST(dns_message, mx_answer_order_and_empty) {
  auto mx = [](uint16_t pref, const std::string& n) {
    // MX data is a 16-bit preference, high byte first, followed by the exchange name.
    return std::string{char(pref >> 8), char(pref)} + wire_name(n);
  };
  msg_builder b(1, 0x8180, 1, 3);
  b.question("z.test", 15);
  b.name("z.test").rr(15, mx(20, "b.z.test"));
  b.name("z.test").rr(15, mx(10, "a.z.test"));
  b.name("z.test").rr(15, mx(30, "c.z.test"));
  MemQ answer(64);
  ASSERT_TRUE(dns_parse_mx_answer(as_bytes(b.m), "z.test", answer));
  // The records arrive with preferences 20, 10 and 30 and come out as 10, 20, 30. Each name takes
  // 8 characters and a zero byte, and one more zero closes the list: 3 * 9 + 1 = 28.
  EXPECT_EQ(answer.to_string(), std::string("a.z.test\0b.z.test\0c.z.test\0\0", 28));

  msg_builder empty(1, 0x8180, 1, 0);
  empty.question("z.test", 15);
  MemQ e(64);
  ASSERT_TRUE(dns_parse_mx_answer(as_bytes(empty.m), "z.test", e));
  // An empty list still has its closing zero, so a reader walking the list finds an end.
  EXPECT_EQ(e.to_string(), std::string(1, '\0'));

  // The exchange must lie inside the record's data.
  msg_builder over(1, 0x8180, 1, 1);
  // The record's data is four bytes: the preference 5 and the label "a". The zero byte that would
  // end the name comes from raw() and lies just behind the data, so the name is complete in the
  // message but runs out of its record.
  over.question("z.test", 15).name("z.test").rr(15, std::string("\0\5\1a", 4)).raw(std::string(1, '\0'));
  MemQ o(64);
  EXPECT_FALSE(dns_parse_mx_answer(as_bytes(over.m), "z.test", o));
}

TEST(dns_message, zone_messages) {
  // SOA data is two names followed by five 32-bit numbers, here 20 zero bytes.
  std::string soa = wire_name("ns.z.test") + wire_name("admin.z.test") + std::string(20, '\0');
  msg_builder first(9, 0x8400, 1, 3);
  first.question("z.test", 252);
  first.name("z.test").rr(6, soa);
  first.name("z.test").rr(2, wire_name("ns.z.test"));
  first.name("ns.z.test").rr(1, std::string("\x0A\0\0\x01", 4));
  // A later message of a transfer may come without a question. Its closing SOA is the third of
  // four records, so the address behind it must not reach the output.
  msg_builder second(9, 0x8400, 0, 4);
  second.name("www.z.test").rr(5, wire_name("ns.z.test"));
  second.name("z.test").rr(15, std::string("\0\x0A", 2) + wire_name("mail.z.test"));
  second.name("z.test").rr(6, soa);
  second.name("late.z.test").rr(1, std::string("\x0A\0\0\x02", 4));
  MemQ out(256);
  int counter = 0;
  // The counter holds the number of zone SOAs seen and is carried by the caller from one message
  // to the next: 1 after the opening SOA, 2 once the closing one ends the transfer.
  ASSERT_TRUE(dns_parse_zone_message(as_bytes(first.m), out, "z.test", counter));
  EXPECT_EQ(counter, 1);
  // The trailing dot makes no difference to which zone the SOA belongs to.
  ASSERT_TRUE(dns_parse_zone_message(as_bytes(second.m), out, "z.test.", counter));
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(out.to_string(),
            "NS ns.z.test z.test\r\nA 10.0.0.1 ns.z.test\r\nCNAME ns.z.test www.z.test\r\nMX mail.z.test z.test\r\n");

  // Not starting with the zone's SOA, or without any record, fails.
  MemQ o(64);
  // With the counter back at 0 the first record has to be the zone's SOA, but this message starts
  // with a CNAME.
  counter = 0;
  EXPECT_FALSE(dns_parse_zone_message(as_bytes(second.m), o, "z.test", counter));
  msg_builder none(9, 0x8405, 1, 0);
  none.question("z.test", 252);
  EXPECT_FALSE(dns_parse_zone_message(as_bytes(none.m), o, "z.test", counter));
}

TEST(dns_message, response_checks) {
  auto reply = [](uint16_t id, uint16_t flags, const char* n, uint16_t type) {
    msg_builder b(id, flags, 1, 0);
    b.question(n, type);
    return b.m;
  };
  // The result is 0 for a usable reply, 1 for one that does not belong to the query, 2 for an
  // error code and 3 for a truncated one. The match ignores case and a trailing dot.
  EXPECT_EQ(dns_check_response(as_bytes(reply(5, 0x8180, "a.test", 1)), 5, "A.test.", 1), 0);
  EXPECT_EQ(dns_check_response(as_bytes(reply(6, 0x8180, "a.test", 1)), 5, "a.test", 1), 1);   // id
  EXPECT_EQ(dns_check_response(as_bytes(reply(5, 0x0100, "a.test", 1)), 5, "a.test", 1), 1);   // QR 0
  EXPECT_EQ(dns_check_response(as_bytes(reply(5, 0x8180, "b.test", 1)), 5, "a.test", 1), 1);   // name
  EXPECT_EQ(dns_check_response(as_bytes(reply(5, 0x8180, "a.test", 15)), 5, "a.test", 1), 1);  // type
  EXPECT_EQ(dns_check_response(as_bytes(reply(5, 0x8183, "a.test", 1)), 5, "a.test", 1), 2);   // NXDOMAIN
  EXPECT_EQ(dns_check_response(as_bytes(reply(5, 0x8380, "a.test", 1)), 5, "a.test", 1), 3);   // TC
}

TEST(dns_message, server_lists) {
  MemQ list(64);
  dns_parse_server_list(list, "10.0.0.1, 10.0.0.2 x 10.0.0.3");
  EXPECT_EQ(list.to_string(), std::string("\x0A\0\0\x01\x0A\0\0\x02", 8));

  std::string tmpl = (std::filesystem::temp_directory_path() / "kx-dns-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so from here on tmpl is the name of the created
  // folder.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::string path = tmpl + "/resolv.conf";
  std::ofstream(path) << "# comment\nsearch lan\nnameserver 192.0.2.1\n  nameserver\t192.0.2.2 # second\n"
                         "nameserver ::1\nnameservers 1.2.3.4\nnameserver 999.1.1.1\n";
  MemQ sys(64);
  dns_system_name_servers(sys, path.c_str());
  EXPECT_EQ(sys.to_string(), std::string("\xC0\0\x02\x01\xC0\0\x02\x02", 8));
  MemQ missing(64);
  dns_system_name_servers(missing, (tmpl + "/none").c_str());
  EXPECT_EQ(missing.count(), 0u);
  std::filesystem::remove_all(tmpl);
}

// A UDP socket of the test standing in for a name server.
struct fake_server {
  int fd = -1;
  uint16_t port = 0;
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reports. The
  // five-second timeout keeps a test from hanging when no query arrives.
  fake_server() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~fake_server() { close(fd); }
  // The next query (empty on timeout) and its sender.
  std::string receive(sockaddr_in& from) {
    char b[2048];
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fd, b, sizeof(b), 0, reinterpret_cast<sockaddr*>(&from), &len);
    return n > 0 ? std::string(b, size_t(n)) : std::string();
  }
  void send(const std::string& m, const sockaddr_in& to) {
    sendto(fd, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }
};

MemQ loopback_servers(int n) {
  MemQ q(64);
  for (int i = 1; i <= n; ++i) {
    uint32_t a = htonl(0x7F000000u | uint32_t(i));
    q.append(&a, 4);
  }
  return q;
}

TEST(dns_fake_server, foreign_answers_are_ignored) {
  fake_server srv;
  // dns_query blocks until it has an answer, so the server side needs its own thread.
  std::thread t([&] {
    sockaddr_in from{};
    std::string q = srv.receive(from);
    if (q.size() < 12) return;
    uint16_t id = uint16_t(uint8_t(q[0]) << 8 | uint8_t(q[1]));
    // Everything behind the header is the question as the client wrote it; echoing it makes a
    // reply match.
    std::string question = q.substr(12);
    auto answer = [&](uint16_t aid, uint16_t flags, const std::string& quest, const std::string& addr) {
      msg_builder b(aid, flags, 1, 1);
      b.raw(quest).name("h.test").rr(1, addr);
      srv.send(b.m, from);
    };
    // The false replies are sent before the right one, so a client that trusted the first datagram
    // would return a wrong address. Each carries a different address, which tells from a failure
    // which check let it through.
    answer(uint16_t(id + 1), 0x8180, question, "\1\1\1\1");              // wrong id
    answer(id, 0x0100, question, "\2\2\2\2");                           // not a response
    answer(id, 0x8180, wire_name("x.test") + std::string("\0\1\0\1", 4), "\3\3\3\3");  // other question
    answer(id, 0x8180, question, std::string("\x0A\0\0\x07", 4));
  });
  MemQ servers = loopback_servers(1);
  MemQ answer(64);
  int r = dns_query("h.test", answer, &servers, srv.port, uint32_t(time(nullptr)) + 20);
  // The join comes before the assertion, because ASSERT_EQ may return from the test and destroying
  // a joinable thread ends the process.
  t.join();
  ASSERT_EQ(r, dns_ok);
  EXPECT_EQ(answer.to_string(), std::string("\x0A\0\0\x07", 4));
}

TEST(dns_fake_server, ids_are_random) {
  fake_server srv;
  MemQ servers = loopback_servers(1);
  std::set<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    std::thread t([&] {
      sockaddr_in from{};
      std::string q = srv.receive(from);
      if (q.size() < 12) return;
      // The set is shared without a lock: the main thread reads it after join().
      ids.insert(q.substr(0, 2));
      msg_builder b(0, 0x8180, 1, 0);
      // The id is copied as raw bytes from the query, which spares a conversion; without the right
      // id the client would ignore the reply.
      b.m.replace(0, 2, q.substr(0, 2));
      b.raw(q.substr(12));
      srv.send(b.m, from);
    });
    MemQ answer(64);
    EXPECT_EQ(dns_query("h.test", answer, &servers, srv.port, uint32_t(time(nullptr)) + 20), dns_ok);
    t.join();
  }
  // Four random 16-bit ids may repeat by chance, so one duplicate is tolerated.
  EXPECT_GE(ids.size(), 3u);
}

TEST(dns_fake_server, past_deadline_sends_once_and_stops) {
  fake_server srv;
  MemQ servers = loopback_servers(2);  // the second (127.0.0.2) must not be tried
  MemQ answer(64);
  EXPECT_EQ(dns_query("h.test", answer, &servers, srv.port, uint32_t(time(nullptr)) - 5), dns_deadline_passed);
  sockaddr_in from{};
  // The query has been sent by the time dns_query returns. The second receive is expected to time
  // out, so the wait is cut from 5 seconds to 200 ms.
  timeval tv{0, 200000};
  setsockopt(srv.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  EXPECT_GE(srv.receive(from).size(), 12u);
  EXPECT_TRUE(srv.receive(from).empty());
}

TEST(dns_fake_server, refused_names_send_nothing) {
  MemQ servers = loopback_servers(1);
  MemQ answer(64);
  std::string long_name;
  while (long_name.size() < 257) long_name += "abcdefg.";
  // The labels are seven characters long and valid by themselves, so the total length is what gets
  // the name refused.
  long_name.resize(257);
  for (const char* n : {long_name.c_str(), "a..b", ".a"}) {
    // The result must be dns_bad_name and not a timeout or server failure, although a server is
    // listed and 20 seconds remain.
    EXPECT_EQ(dns_query(n, answer, &servers, 9, uint32_t(time(nullptr)) + 20), dns_bad_name) << n;
    EXPECT_FALSE(dns_query_mx(n, answer, &servers, 9, "/nonexistent"));
  }
  // The deadline 0 is long past as well, so this also fixes the order: missing servers are
  // reported first.
  EXPECT_EQ(dns_query("a.b", answer, nullptr, 9, 0), dns_no_servers);
}

// Seeded random and mutated messages through every parser: no crash, no read outside the message
// (AddressSanitizer checks the reads; each message sits in its own exact-size allocation).
TEST(dns_fuzz, parsers_survive_random_and_mutated_messages) {
  // The fixed seed repeats the same messages in every run, so a failure can be reproduced.
  std::mt19937 rng(20261215);
  std::string soa = wire_name("ns.z.test") + wire_name("admin.z.test") + std::string(20, '\0');
  msg_builder seed(1, 0x8180, 1, 4);
  seed.question("z.test", 15);
  seed.name("z.test").rr(6, soa);
  // Preference 10, then a pointer to offset 12, the name in the question. The seed needs pointers
  // so that mutations reach the code that follows them.
  seed.name("z.test").rr(15, std::string("\0\x0A\xC0\x0C", 4));
  seed.name("a.z.test").rr(1, "\1\2\3\4");
  seed.raw("\xC0\x0C").rr(5, "\xC0\x1E");
  for (int i = 0; i < 4000; ++i) {
    std::string m;
    if (i % 4 == 0) {
      m.resize(rng() % 300);
      for (auto& c : m) c = char(rng());
      // Offsets 4 and 6 are the high bytes of the question and answer counts; clearing them keeps
      // both counts below 256.
      if (m.size() >= 12 && (i & 8)) m[4] = m[6] = 0;  // small counts reach the records more often
    } else {
      m = seed.m;
      int edits = 1 + int(rng() % 6);
      for (int e = 0; e < edits; ++e) {
        size_t at = rng() % m.size();
        switch (rng() % 4) {
          case 0: m[at] = char(rng()); break;
          // Setting the two top bits turns the byte into the start of a compression pointer if it
          // is read as a label length.
          case 1: m[at] = char(0xC0 | (rng() & 0x3F)); break;
          case 2: m.resize(at); break;
          default: m.insert(at, 1, char(rng())); break;
        }
        // Cutting at position 0 empties the message, and the next edit would then compute rng() %
        // 0.
        if (m.empty()) m = "x";
      }
    }
    auto copy = std::make_unique<uint8_t[]>(m.size());
    std::memcpy(copy.get(), m.data(), m.size());
    bytes b(copy.get(), m.size());
    MemQ out(512);
    // The results are ignored, since a damaged message may be accepted or refused.
    dns_parse_a_answer(b, "z.test", out);
    dns_parse_mx_answer(b, "z.test", out);
    // Starting at 1 simulates a later message of a transfer, so records are parsed without an
    // opening SOA in front.
    int counter = int(rng() % 2);
    dns_parse_zone_message(b, out, "z.test", counter);
    dns_check_response(b, 1, "z.test", 15);
    char name[256];
    // Steps of 7 start the decoder at places that need not be the beginning of a name.
    for (uint32_t off = 0; off < m.size() && off < 64; off += 7) dns_read_name(off, b, name, sizeof(name));
  }
}

}  // namespace
