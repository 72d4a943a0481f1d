/*
 * Drives wsSSL as a TLS server over real loopback connections, with python and openssl processes
 * as the peers. One certificate and one SSL_CTX serve the whole suite, while each test opens its
 * own listener, starts a peer on its port and only then accepts. No test asks for a handshake: it
 * is complete by the time the first Receive returns data. Plain text passes through recv_queue and
 * send_queue, and what the peers print or how they exit confirms the other direction.
 */
#include "base/tls_socket.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "peer_process.h"

namespace {

// Takes what is queued at the moment of the call, so a later Receive starts again from an empty
// queue and its bytes can be appended to a running string.
std::string drain(MemQ& q) {
  std::string s(q.count(), '\0');
  q.read(s.data(), uint32_t(s.size()));
  return s;
}

// A temporary folder with a self-signed test certificate, and a server context over it.
class TlsSocket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/kx_tls_XXXXXX";
    // mkdtemp rewrites the X's in place, so the template has to be a writable array; dir_ keeps a
    // copy that outlives it.
    dir_ = mkdtemp(tmpl);
    peer_process gen({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", dir_ + "/key.pem", "-out", dir_ + "/cert.pem", "-days", "2", "-subj",
                      "/CN=localhost"},
                     true);
    gen.close_stdin();
    // openssl writes both PEM files while it runs, so its exit has to come before the context
    // loads them.
    ASSERT_EQ(gen.wait_exit(), 0);
    ctx_ = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, (dir_ + "/cert.pem").c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, (dir_ + "/key.pem").c_str(), SSL_FILETYPE_PEM), 1);
  }
  static void TearDownTestSuite() {
    SSL_CTX_free(ctx_);
    std::filesystem::remove_all(dir_);
  }
  // Port 0 lets the system choose a free port, which port() then reads back for the peer's command
  // line.
  void SetUp() override { ASSERT_TRUE(srv_.open(htonl(INADDR_LOOPBACK), 0)); }

  // The default argument is evaluated at each call, so it yields the context made by
  // SetUpTestSuite and not the initial null. The result is null when no connection was accepted,
  // so callers assert on it before use. The deadline is an absolute time, 30 seconds from now,
  // which keeps a silent peer from holding the test for ever.
  std::unique_ptr<wsSSL> accept(SSL_CTX* ctx = ctx_) {
    platform::socket_t s = srv_.AcceptSocket(10000);
    if (s == platform::invalid_socket) return nullptr;
    auto t = std::make_unique<wsSSL>(s, ctx);
    t->set_deadline(uint32_t(time(nullptr)) + 30);
    return t;
  }
  std::string port() const { return std::to_string(srv_.local_port()); }

  static std::string dir_;
  static SSL_CTX* ctx_;
  wsTcpServerFactory srv_;
};
std::string TlsSocket::dir_;
SSL_CTX* TlsSocket::ctx_ = nullptr;

// A python client on memory BIOs, one connection per (version, piece) argument pair: sends its
// handshake flights in pieces of `piece` bytes, then two records in one segment (together with its
// Finished under TLS 1.3), reads the reply, sends its close notification.
std::vector<std::string> py_client(const std::string& port, const std::vector<std::string>& runs) {
  auto a = python_args(
      "import socket,ssl,sys,time\n"
      "for version,piece in zip(sys.argv[1::2], sys.argv[2::2]):\n"
      "  piece=int(piece)\n"
      "  ctx=ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); ctx.check_hostname=False; ctx.verify_mode=ssl.CERT_NONE\n"
      "  ctx.minimum_version=ctx.maximum_version=getattr(ssl.TLSVersion, version)\n"
      "  inc=ssl.MemoryBIO(); out=ssl.MemoryBIO(); o=ctx.wrap_bio(inc,out,server_side=False)\n"
      "  s=socket.create_connection(('127.0.0.1'," + port + "))\n"
      "  s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)\n"
      "  def pump(piece):\n"
      "    d=out.read()\n"
      "    for i in range(0,len(d),piece):\n"
      "      s.sendall(d[i:i+piece]); time.sleep(0.002)\n"
      "  def fill():\n"
      "    d=s.recv(65536)\n"
      "    if not d: print('eof'); sys.exit(3)\n"
      "    inc.write(d)\n"
      "  while True:\n"
      "    try:\n"
      "      o.do_handshake(); break\n"
      "    except ssl.SSLWantReadError:\n"
      "      pump(piece); fill()\n"
      "  o.write(b'first'); o.write(b'second'); pump(1<<20)\n"
      "  got=b''\n"
      "  while len(got)<5:\n"
      "    try: got+=o.read(100)\n"
      "    except ssl.SSLWantReadError: fill()\n"
      "  print('reply', got.decode(), o.version())\n"
      "  try: o.unwrap()\n"
      "  except ssl.SSLWantReadError: pass\n"
      "  pump(1<<20)\n"
      "  print('done')\n"
      "  s.close()\n");
  // The script takes versions from argv[1::2] and pieces from argv[2::2], so the pairs must
  // directly follow the code; zip drops an unpaired last argument.
  a.insert(a.end(), runs.begin(), runs.end());
  return a;
}

TEST_F(TlsSocket, PythonClientsInPiecesAndTwoRecordsAtOnce) {
  // Pieces of 7 bytes cut a flight just after a 5-byte TLS record header and 2 bytes of its body,
  // so the handshake has to go on across partial records; 1048576 sends each flight whole.
  const std::vector<std::string> runs = {"TLSv1_2", "7", "TLSv1_2", "1048576", "TLSv1_3", "7", "TLSv1_3", "1048576"};
  peer_process p(py_client(port(), runs));
  for (size_t i = 0; i < runs.size(); i += 2) {
    const std::string& version = runs[i];
    auto t = accept();
    ASSERT_TRUE(t) << version;
    // Both records have to come out of one call, 5 + 6 = 11 bytes; stopping after the first would
    // return 5 and leave "second" behind.
    int r = t->Receive(-1);
    ASSERT_EQ(r, 11) << version << " " << runs[i + 1];
    EXPECT_TRUE(t->handshake_done());
    EXPECT_EQ(drain(t->recv_queue), "firstsecond");
    t->send_queue.append_str("reply");
    EXPECT_GT(t->Send(-1), 5);  // cipher-text bytes
    // The first "reply" is the script's own label, the second the payload. Index 6 is the last
    // digit of the name: '2' in "TLSv1_2".
    EXPECT_EQ(p.read_line(), "reply reply " + std::string(version[6] == '2' ? "TLSv1.2" : "TLSv1.3"));
    EXPECT_EQ(t->Receive(-1), 0);   // the close notification
    EXPECT_EQ(t->Receive(-1), -1);  // and then nothing more
    EXPECT_FALSE(t->IsConnected());
    EXPECT_EQ(p.read_line(), "done");
  }
}

// A reply of many queue blocks, sent in two parts of which the first ends inside a block, reaches
// a python client byte for byte under both versions.
TEST_F(TlsSocket, LongRepliesSentInPartsArriveWhole) {
  const uint32_t total = 70001, first = 30001;
  auto a = python_args(
      "import socket,ssl,sys\n"
      "for version in ('TLSv1_2','TLSv1_3'):\n"
      "  ctx=ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); ctx.check_hostname=False; ctx.verify_mode=ssl.CERT_NONE\n"
      "  ctx.minimum_version=ctx.maximum_version=getattr(ssl.TLSVersion, version)\n"
      "  s=ctx.wrap_socket(socket.create_connection(('127.0.0.1'," + port() + ")))\n"
      "  s.sendall(b'go'); got=b''\n"
      "  while len(got)<" + std::to_string(total) + ":\n"
      "    d=s.recv(65536)\n"
      "    if not d: break\n"
      "    got+=d\n"
      "  want=bytes((i*7+i//4080)%251 for i in range(len(got)))\n"
      "  print(version, len(got), 'same' if got==want else 'differs')\n"
      "  s.close()\n");
  peer_process p(a);
  for (const char* version : {"TLSv1_2", "TLSv1_3"}) {
    auto t = accept();
    ASSERT_TRUE(t) << version;
    ASSERT_EQ(t->Receive(-1), 2) << version;
    drain(t->recv_queue);
    // The i / 4080 term makes the pattern jump at each multiple of 4080, so that lost or misplaced
    // stretches show up: byte 4079 is 190 and byte 4080 is 198, a step of 8 where neighbours
    // otherwise differ by 7 modulo 251.
    for (uint32_t i = 0; i < total; ++i) t->send_queue.append_byte(uint8_t((i * 7 + i / 4080) % 251));
    // The argument limits the plain text taken from the queue, while the result counts cipher
    // text. Hence the exact check is on the queue, 70001 - 30001 = 40000 bytes left, and the
    // result is only tested for being positive.
    EXPECT_GT(t->Send(int(first)), 0);
    EXPECT_EQ(t->send_queue.count(), total - first);
    EXPECT_GT(t->Send(-1), 0);
    EXPECT_TRUE(t->send_queue.empty());
    EXPECT_EQ(p.read_line(), std::string(version) + " " + std::to_string(total) + " same");
  }
}

TEST_F(TlsSocket, OpensslClientTalksAndSeesOurCloseNotify) {
  peer_process p({"openssl", "s_client", "-connect", "127.0.0.1:" + port(), "-quiet", "-verify_quiet"}, true);
  auto t = accept();
  ASSERT_TRUE(t);
  p.write("hello from s_client\n");
  std::string got;
  // TCP may deliver the line in several parts, so reading goes on up to the newline; the assertion
  // ends the loop on a close (0) or a failure (-1).
  while (got.find('\n') == std::string::npos) {
    ASSERT_GT(t->Receive(-1), 0);
    got += drain(t->recv_queue);
  }
  EXPECT_EQ(got, "hello from s_client\n");
  t->send_queue.append_str("hello from wsSSL\n");
  ASSERT_GT(t->Send(-1), 0);
  EXPECT_TRUE(p.wait_for("hello from wsSSL"));
  // Reset sends the close notification that lets s_client end with status 0 below, and from then
  // on Send answers -1.
  EXPECT_TRUE(t->Reset(0));
  EXPECT_EQ(t->Send(-1), -1);
  EXPECT_EQ(p.wait_exit(), 0);  // s_client ends on the close notification
}

TEST_F(TlsSocket, OldProtocolsAndPlainTextAreRefused) {
  {
    // The client's security level is lowered so that it is willing to offer TLS 1.1 at all;
    // otherwise it could give up by itself and the server's refusal would go untested.
    peer_process p({"openssl", "s_client", "-connect", "127.0.0.1:" + port(), "-tls1_1", "-cipher",
                    "DEFAULT@SECLEVEL=0", "-quiet"},
                   true);
    auto t = accept();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Receive(-1), -1);
    EXPECT_FALSE(t->handshake_done());
    p.close_stdin();
    EXPECT_NE(p.wait_exit(), 0);
  }
  {
    // An HTTP request is no TLS record, so the very first Receive has to fail instead of handing
    // the bytes on as data.
    peer_process p(python_args("import socket\ns=socket.create_connection(('127.0.0.1'," + port() +
                               "))\ns.sendall(b'GET / HTTP/1.0\\r\\n\\r\\n'); print(len(s.recv(100)))\n"));
    auto t = accept();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Receive(-1), -1);
    EXPECT_FALSE(t->handshake_done());
  }
}

TEST_F(TlsSocket, DataThenAnAbruptCloseIsStillReturned) {
  peer_process p(python_args(
      "import socket,ssl,os\n"
      "ctx=ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); ctx.check_hostname=False; ctx.verify_mode=ssl.CERT_NONE\n"
      // TLS 1.2: the server writes nothing after the handshake, so the end is a clean FIN.
      "ctx.maximum_version=ssl.TLSVersion.TLSv1_2\n"
      "s=ctx.wrap_socket(socket.create_connection(('127.0.0.1'," + port() + ")))\n"
      "s.sendall(b'bye'); os._exit(0)\n"));  // no close notification, just the end of the connection
  auto t = accept();
  ASSERT_TRUE(t);
  std::string got;
  int r;
  while ((r = t->Receive(-1)) > 0) got += drain(t->recv_queue);
  EXPECT_EQ(got, "bye");
  // The loop ends with -1 and not 0, since 0 is the answer to a close notification and this peer
  // sent none. The bytes that came before the end are still delivered first.
  EXPECT_EQ(r, -1);
  EXPECT_EQ(t->Receive(-1), -1);
}

TEST_F(TlsSocket, NoCredentialsFailsAtOnce) {
  peer_process p(python_args("import socket,time\ns=socket.create_connection(('127.0.0.1'," + port() +
                             "))\ntime.sleep(5)\n"));
  // With a null context both directions fail. The peer stays connected and silent for 5 seconds,
  // so the -1 comes neither from its data nor from its closing.
  auto t = accept(nullptr);
  ASSERT_TRUE(t);
  t->send_queue.append_str("x");
  EXPECT_EQ(t->Send(-1), -1);
  EXPECT_EQ(t->Receive(-1), -1);
}

}  // namespace
