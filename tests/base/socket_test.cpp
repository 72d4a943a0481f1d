/*
 * Runs the TCP and UDP connection classes against real peers on this machine: python processes,
 * plain sockets and a socket pair. A test fills send_queue and calls Send, or calls Receive and
 * then drains recv_queue. Positive results count bytes, -1 means an ended or refused exchange and
 * -2 a passed deadline or used-up wait. A zero is no failure: Send had nothing queued, or an empty
 * datagram came. The last tests cover the parsing of host names and the check for local addresses.
 */
#include "base/socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "peer_process.h"

namespace {

// Deadlines are points in time in whole seconds, so now_s() + 20 leaves about 20 seconds for
// everything done on that connection, not for each call.
uint32_t now_s() { return uint32_t(::time(nullptr)); }

// Empties the queue, so that what the next Receive adds stands alone.
std::string drain(MemQ& q) {
  std::string s(q.count(), '\0');
  q.read(s.data(), uint32_t(s.size()));
  return s;
}

// A python TCP server on 127.0.0.1 that runs `body` with the accepted connection `c`, once.
std::vector<std::string> py_tcp_server(const std::string& body) {
  // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
  // number is printed only after listen(), and the body runs unindented at the top level of the
  // script.
  return python_args(
      "import socket,sys,time\n"
      "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(5)\n"
      "print(s.getsockname()[1])\n"
      "c,_=s.accept()\n" +
      body + "\n");
}

std::unique_ptr<wsTcp> connect_to(peer_process& p, uint32_t deadline = ws_no_deadline) {
  // Waits for the printed port. The server listens by then, so the connection cannot come too
  // early.
  std::string port = p.read_line();
  // The port in the text is the one used; the 0 beside it is a default for text without one.
  wsTcpClientFactory f{"127.0.0.1:" + port, 0};
  return f.Create(300, deadline);
}

TEST(SocketTcp, DataThenCloseIsReturnedAndTheNextCallFails) {
  peer_process p(py_tcp_server("c.sendall(b'hello world'); c.close()"));
  auto t = connect_to(p);
  ASSERT_TRUE(t);
  std::string got;
  int r;
  while ((r = t->Receive(-1)) > 0) got += drain(t->recv_queue);
  EXPECT_EQ(got, "hello world");
  // The end of the stream shows as -1 and not as 0, and it comes only after the data sent before
  // it was handed over.
  EXPECT_EQ(r, -1);
  EXPECT_EQ(t->Receive(-1), -1);
  EXPECT_EQ(t->Send(-1), -1);
  EXPECT_FALSE(t->IsConnected());
}

TEST(SocketTcp, DeadlineInThePast) {
  peer_process p(py_tcp_server("time.sleep(30)"));
  auto t = connect_to(p);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->IsConnected());
  t->set_deadline(now_s() - 5);
  EXPECT_EQ(t->Receive(-1), -2);
  // An empty queue is answered before the deadline matters.
  EXPECT_EQ(t->Send(-1), 0);  // nothing queued
  t->send_queue.append("x", 1);
  EXPECT_EQ(t->Send(-1), -2);
  // The byte that could not be sent stays queued and is not lost.
  EXPECT_EQ(t->send_queue.count(), 1u);
}

TEST(SocketTcp, IdleLimitEndsAWaitForASilentPeer) {
  // The peer sends nothing and the connection has no deadline, so the idle limit is what can end
  // this wait early.
  peer_process p(py_tcp_server("time.sleep(300)"));
  auto t = connect_to(p);
  ASSERT_TRUE(t);
  t->set_idle_limit(1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(t->Receive(-1), -2);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LE(ms, 30000) << "the idle limit of a second, not the peer's end after five minutes";
}

TEST(SocketTcp, LargeEchoKeepsEveryByte) {
  peer_process p(py_tcp_server(
      "while True:\n"
      "  d=c.recv(65536)\n"
      "  if not d: break\n"
      "  c.sendall(d)\n"));
  auto t = connect_to(p, now_s() + 60);
  ASSERT_TRUE(t);
  // Twelve pieces of 256 KiB and a last one of 17 bytes, so the end does not fall on a piece
  // boundary.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 131) >> 3);
  std::string got;
  // Interleave so neither side's buffers fill while the other waits.
  size_t off = 0;
  while (got.size() < data.size()) {
    if (off < data.size()) {
      size_t n = std::min<size_t>(256 * 1024, data.size() - off);
      t->send_queue.append(data.data() + off, uint32_t(n));
      ASSERT_EQ(t->Send(-1), int(n));
      off += n;
    }
    // Receive may bring less than was sent. Once everything is sent the loop only reads, until the
    // sizes match.
    ASSERT_GT(t->Receive(-1), 0);
    got += drain(t->recv_queue);
  }
  // Compared as a truth value, so a failure does not print megabytes of data.
  EXPECT_TRUE(got == data);
}

// A queued file behind a head, sent to a peer that reads only now and then: memory holds at most a
// window of it while the socket is full, the peer gets the head and the file's bytes from the offset
// exactly, and the descriptor is closed once they are queued. A file shorter than its announced
// length ends the connection, so the peer sees the body cut short (a part of it, then the end).
TEST(SocketTcp, AQueuedFileIsReadAsTheSocketDrains) {
  char path[] = "/tmp/kx_queued_file_XXXXXX";
  // The name is removed as soon as the file is open; the descriptor alone keeps it, so nothing
  // stays behind however the test ends.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  std::string bytes(3 << 20, '\0');
  std::mt19937 random(7);
  for (char& ch : bytes) ch = char(random());
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  for (const bool short_file : {false, true}) {
    SCOPED_TRACE(short_file ? "file shorter than announced" : "whole file");
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // A small send buffer fills early, so flush_output has to leave off many times with output
    // still pending.
    const int small = 16384;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // The connection takes over sv[0]; the test itself closes only sv[1].
    wsTcp t(sv[0], 300, ws_no_deadline);
    t.set_send_buffered(true);
    t.send_queue.append("head", 4);
    // queue_file closes the descriptor it is given, so each round hands over a duplicate and keeps
    // fd for the next. Duplicates share one file position, which stands at the end after the
    // write, so the offset 10 has to count from the start of the file.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // From offset 10 the file holds 3145728 - 10 = 3145718 bytes. The short case announces 100
    // more than that, which can never be read.
    const uint64_t length = bytes.size() - 10 + (short_file ? 100 : 0);
    t.queue_file(copy, 10, length);
    // The announced length counts as pending from the start, before any of the file is read.
    EXPECT_EQ(t.pending_output(), 4 + length);
    std::string got;
    int64_t left = 0;
    size_t most_queued = 0;
    char buf[65536];
    // The result is what is still to go: positive asks for another call, 0 means all is out, and a
    // negative one that the connection ended. The bound on turns keeps a stalled stream from
    // looping for ever.
    for (int turns = 0; (left = t.flush_output()) > 0 && turns < 100000; ++turns) {
      most_queued = std::max<size_t>(most_queued, t.send_queue.count());
      // Each turn the peer takes at most one buffer, which makes room for the next flush; if
      // nothing comes within 5 seconds the test fails instead of hanging.
      pollfd p{sv[1], POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      const ssize_t n = ::read(sv[1], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, size_t(n));
    }
    // The last bytes may still lie in the socket after the final flush. In the whole-file case the
    // other end stays open, so a waiting read would hang here.
    for (ssize_t n; (n = ::recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, size_t(n));
    EXPECT_EQ(left, short_file ? -1 : 0);
    EXPECT_EQ(t.socket() == platform::invalid_socket, short_file);
    const std::string sent = "head" + bytes.substr(10);
    // What came must be a true beginning of the data: the missing bytes are not made up by
    // filling.
    if (short_file)
      EXPECT_TRUE(got.size() < sent.size() && sent.starts_with(got)) << got.size() << " bytes came";
    else
      EXPECT_TRUE(got == sent) << got.size() << " bytes came";
    EXPECT_LE(most_queued, wsTcp::file_window);
    // fcntl answers -1 for a number that is no longer open.
    EXPECT_EQ(::fcntl(copy, F_GETFD), -1) << "the file's descriptor is still open";
    ::close(sv[1]);
  }
  ::close(fd);
}

TEST(SocketTcp, ClientFactoryFailures) {
  bool resolved = true;
  // Names under .invalid are reserved and never resolve.
  wsTcpClientFactory bad{"no-such-host.invalid", 80};
  EXPECT_FALSE(bad.Create(300, ws_no_deadline, &resolved));
  EXPECT_FALSE(resolved);

  // A port where nothing listens: take a free one and close it.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  wsTcpClientFactory none{"127.0.0.1", ntohs(a.sin_port)};
  EXPECT_FALSE(none.Create(300, now_s() + 10, &resolved));
  // The flag tells the two failures apart: here the address was found and only the connection
  // failed.
  EXPECT_TRUE(resolved);
}

TEST(SocketTcp, ServerFactoryAcceptsAPythonClient) {
  wsTcpServerFactory srv;
  ASSERT_TRUE(srv.open(htonl(INADDR_LOOPBACK), 0));
  // A wait that runs out gives null and leaves the factory usable, as the second Accept shows.
  EXPECT_EQ(srv.Accept(ws_no_deadline, 10), nullptr);  // nobody yet
  peer_process p(python_args(
      "import socket,sys\n"
      "c=socket.create_connection(('127.0.0.1'," + std::to_string(srv.local_port()) + "))\n"
      "c.sendall(b'ping\\n'); print(c.recv(100).decode()); c.close()\n"));
  auto t = srv.Accept(now_s() + 30, 10000);
  ASSERT_TRUE(t);
  EXPECT_EQ(ntohl(t->peer().sin_addr.s_addr), INADDR_LOOPBACK);
  // The count leaves out the line feed, which stays in the queue: 4 is returned and 5 bytes are
  // drained.
  ASSERT_EQ(t->wait_for_line(false), 4);
  EXPECT_EQ(drain(t->recv_queue), "ping\n");
  t->send_queue.append_str("pong");
  EXPECT_EQ(t->Send(-1), 4);
  EXPECT_EQ(p.read_line(), "pong");
}

TEST(SocketTcp, ServerFactoryQueuesAClientThatConnectsBeforeTheFirstAccept) {
  wsTcpServerFactory srv;
  ASSERT_TRUE(srv.open(htonl(INADDR_LOOPBACK), 0));
  wsTcpClientFactory f{"127.0.0.1:" + std::to_string(srv.local_port()), 0};
  // The system completes the connection while it waits in the listen queue, so the client exists
  // before anybody accepts it.
  auto client = f.Create(300, now_s() + 30);
  ASSERT_TRUE(client);
  auto t = srv.Accept(now_s() + 30, 10000);
  ASSERT_TRUE(t);
  client->send_queue.append_str("x");
  EXPECT_EQ(client->Send(-1), 1);
  EXPECT_EQ(t->Receive(-1), 1);
}

TEST(SocketLines, ReplyCodesPassOverContinuationLines) {
  // The result is the length of the final line without its line end: 9 for "220 final", 10 for
  // "550 denied". A line is final when three digits are followed by no hyphen, so "220-" and "2x0"
  // are passed over. If the peer closes first the code is 1000, which no three-digit reply can be.
  struct Case {
    const char* sent;
    int result;
    int code;
    const char* transcript;
  } cases[] = {
      {"220-first line\r\n220 final\r\n", 9, 220, "220-first line\r\n220 final\r\n"},
      {"250\r\n", 3, 250, "250\r\n"},
      {"hello\r\n2x0 no\r\n550 denied\r\n", 10, 550, "hello\r\n2x0 no\r\n550 denied\r\n"},
      {"220-only continuation\r\n", -1, 1000, nullptr},  // peer closes before the final line
  };
  // One server for all cases, one connection each; every reply is sent in two pieces so that lines
  // straddle reads.
  auto args = python_args(
      "import socket,sys,time\n"
      "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(5)\n"
      "print(s.getsockname()[1])\n"
      "for h in sys.argv[1:]:\n"
      "  d=bytes.fromhex(h); c,_=s.accept()\n"
      "  c.sendall(d[:5]); time.sleep(0.05); c.sendall(d[5:]); c.close()\n");
  for (const auto& c : cases) {
    // The replies travel as hex arguments, so their line ends arrive unchanged. The high half of a
    // byte comes first: '2' is 0x32 and becomes "32".
    std::string hex;
    for (const char* q = c.sent; *q; ++q) {
      hex += "0123456789abcdef"[(unsigned char)*q >> 4];
      hex += "0123456789abcdef"[*q & 15];
    }
    args.push_back(hex);
  }
  peer_process p(args);
  std::string port = p.read_line();
  for (const auto& c : cases) {
    // The server answers its connections in the order of its arguments, so the cases must connect
    // in the order in which they were added.
    auto t = wsTcpClientFactory{"127.0.0.1:" + port, 0}.Create(300, now_s() + 20);
    ASSERT_TRUE(t);
    int code = 0;
    MemQ tr;
    // The old content must be gone afterwards: the transcript replaces what was in the queue.
    tr.append_str("old");
    EXPECT_EQ(ws_read_reply_code(*t, code, &tr), c.result) << c.sent;
    EXPECT_EQ(code, c.code) << c.sent;
    if (c.transcript) {
      EXPECT_EQ(drain(tr), c.transcript);
    }
  }
}

TEST(SocketLines, OverlongLinesAreRefused) {
  peer_process p(py_tcp_server("c.sendall(b'x'*70000); time.sleep(30)"));
  auto t = connect_to(p, now_s() + 20);
  ASSERT_TRUE(t);
  // The peer stays connected and the deadline is far off, so -1 can only come from the length of
  // the unfinished line.
  EXPECT_EQ(t->wait_for_line(true), -1);

  // Each line has 1006 bytes and is short enough by itself, but 1101 of them without a final one
  // make over 1.1 million bytes, so the reply as a whole is limited too.
  peer_process q(py_tcp_server("c.sendall(b'250-' + b'y'*1000 + b'\\r\\n'); c.sendall((b'250-' + b'y'*1000 + b'\\r\\n')*1100); time.sleep(30)"));
  auto u = connect_to(q, now_s() + 20);
  ASSERT_TRUE(u);
  int code = 0;
  EXPECT_EQ(ws_read_reply_code(*u, code), -1);
  EXPECT_EQ(code, 1000);
}

TEST(SocketUdp, ThreeDatagramsThenTimeout) {
  // The peer: a plain socket that counts what arrives and never answers.
  int r = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(r, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  ::getsockname(r, reinterpret_cast<sockaddr*>(&a), &len);

  // The zero ends the list. Two waits give three datagrams, and 1000 + 2000 ms pass before Receive
  // gives up.
  const uint32_t waits[] = {1000, 2000, 0};
  wsUdpServerFactory f(ntohs(a.sin_port), "127.0.0.1", waits);
  auto u = f.Create(ws_no_deadline);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->IsDatagram());
  u->send_queue.append_str("query");
  EXPECT_EQ(u->Send(-1), 5);
  // The queue is empty although the same bytes go out twice more, so the connection keeps its own
  // copy for repeating.
  EXPECT_EQ(u->send_queue.count(), 0u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(u->Receive(0), -2);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Slightly under the 3000 ms of the two waits, to leave room for timer rounding.
  EXPECT_GE(ms, 2900);
  EXPECT_LE(ms, 30000);  // a bound against a wait without end only
  EXPECT_FALSE(u->IsConnected());
  // The datagrams have been waiting in the peer's socket; one of any length other than 5 would end
  // the count.
  int n = 0;
  char b[100];
  while (::recv(r, b, sizeof(b), MSG_DONTWAIT) == 5) ++n;
  EXPECT_EQ(n, 3);
  ::close(r);
}

TEST(SocketUdp, AnswersAreQueuedAsRecords) {
  peer_process p(python_args(
      "import socket\n"
      "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])\n"
      "d,a=s.recvfrom(70000); s.sendto(b'A'*60000+d,a)\n"
      "d,a=s.recvfrom(70000); s.sendto(b'',a)\n"));
  uint16_t port = uint16_t(std::stoi(p.read_line()));
  const uint32_t waits[] = {5000, 0};
  auto u = wsUdpServerFactory(port, "127.0.0.1", waits).Create(now_s() + 20);
  ASSERT_TRUE(u);
  u->send_queue.append_str("abc");
  ASSERT_EQ(u->Send(-1), 3);
  // Counts the payload alone, 60000 + 3; the record in the queue is 24 bytes longer.
  ASSERT_EQ(u->Receive(0), 60003);
  // A record starts with two 32-bit lengths, of the address and of the payload. The 16-byte
  // address follows, then the payload, so a reader must take them in this order to find the next
  // record.
  uint32_t head[2];
  sockaddr_in from{};
  u->recv_queue.read(head, 8);
  u->recv_queue.read(&from, 16);
  EXPECT_EQ(head[0], 16u);
  EXPECT_EQ(head[1], 60003u);
  EXPECT_EQ(ntohs(from.sin_port), port);
  std::string d = drain(u->recv_queue);
  EXPECT_EQ(d, std::string(60000, 'A') + "abc");
  u->send_queue.append_str("again");
  ASSERT_EQ(u->Send(-1), 5);
  EXPECT_EQ(u->Receive(0), 0);  // an empty datagram is still an answer
  // The record's head and address are there with no payload behind them: 8 + 16 bytes.
  EXPECT_EQ(u->recv_queue.count(), 24u);
  EXPECT_TRUE(u->IsConnected());
  EXPECT_TRUE(u->Reset(0));
  // After Reset a Receive without a new Send is refused at once and does not count as a timeout,
  // which would be -2.
  EXPECT_EQ(u->Receive(0), -1);
}

TEST(SocketUdp, DeadlineCutsTheIntervals) {
  int r = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(r, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  ::getsockname(r, reinterpret_cast<sockaddr*>(&a), &len);
  const uint32_t waits[] = {60000, 0};
  // The deadline is already past, so Receive must not begin the wait of 60 seconds.
  auto u = wsUdpServerFactory(ntohs(a.sin_port), "127.0.0.1", waits).Create(now_s() - 1);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Receive(0), -2);
  // A list with nothing but its end mark allows no wait at all, so the connection counts as ended
  // from the start.
  const uint32_t none[] = {0};
  auto v = wsUdpServerFactory(ntohs(a.sin_port), "127.0.0.1", none).Create(ws_no_deadline);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->IsConnected());
  EXPECT_EQ(v->Receive(0), -2);
  ::close(r);
}

TEST(SocketNames, ResolveHost) {
  // A count of -1 stands for at least one address, since a name may have several. The port starts
  // as 25 and must still be 25 where the text gives none or is refused, as with ":99999" and
  // ":80x".
  struct Case {
    const char* host;
    int count;
    uint16_t port;
    const char* first;
  } cases[] = {
      {"10.1.2.3:8080", 1, 8080, "10.1.2.3"},
      {"10.1.2.3", 1, 25, "10.1.2.3"},
      {"10.1.2.3/path:x", 1, 25, "10.1.2.3"},
      {"127.0.0.1:443/index.html", 1, 443, "127.0.0.1"},
      {"300.1.1.1", 0, 25, nullptr},  // not the broadcast address
      {"1.2.3", 0, 25, nullptr},       // the old short numeric forms are refused too
      {"0x7f.0.0.1", 0, 25, nullptr},
      {"10.1.2.3:99999", 0, 25, nullptr},
      {"10.1.2.3:80x", 0, 25, nullptr},
      {"", 0, 25, nullptr},
      {"localhost", -1, 25, nullptr},
  };
  for (const auto& c : cases) {
    MemQ addrs(200);
    uint16_t port = 25;
    int n = resolve_host(c.host, addrs, port);
    if (c.count < 0) {
      EXPECT_GE(n, 1) << c.host;
    } else {
      EXPECT_EQ(n, c.count) << c.host;
    }
    EXPECT_EQ(port, c.port) << c.host;
    // Each address takes 4 bytes in the queue; the maximum keeps a negative result from turning
    // into a huge unsigned size.
    EXPECT_EQ(addrs.count(), uint32_t(std::max(n, 0)) * 4) << c.host;
    if (c.first && n > 0) {
      in_addr a{};
      addrs.read(&a, 4);
      EXPECT_STREQ(inet_ntoa(a), c.first);
    }
  }
}

TEST(SocketNames, LocalAddresses) {
  EXPECT_TRUE(is_local_address("127.0.0.1"));
  EXPECT_FALSE(is_local_address("192.0.2.77"));  // documentation range, never assigned here
  // Only a dotted address is taken, and no name is looked up.
  EXPECT_FALSE(is_local_address("localhost"));
  EXPECT_FALSE(is_local_address("127.0.0.256"));
  EXPECT_FALSE(is_local_address(nullptr));
  ifaddrs* ifs = nullptr;
  ASSERT_EQ(getifaddrs(&ifs), 0);
  // An interface may have no address, so the pointer is tested before its family is read.
  for (ifaddrs* i = ifs; i; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
      EXPECT_TRUE(is_local_address(inet_ntoa(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)));
    }
  freeifaddrs(ifs);
}

}  // namespace
