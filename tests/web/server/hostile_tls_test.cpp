// Each kind of client that could stall the HTTPS port, from addresses of its own on the far side of
// a veth pair, beside an honest HTTPS client; OpenSSL's client is the peer.
#include <openssl/bio.h>
#include <openssl/err.h>

#include <memory>

#include "tests/web/server/hostile_fixture.h"

namespace {

class HostileTls : public HostileClients {};

// The first flight an OpenSSL client sends: its ClientHello record.
std::string client_hello(SSL_CTX* ctx) {
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_connect(ssl);  // wants the server's answer
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string hello(data, size_t(n > 0 ? n : 0));
  SSL_free(ssl);
  return hello;
}

// Gives up a blocking read or write after ms, so that a server that stalls fails the test instead
// of hanging it.
void bound_waits(int s, int ms) {
  const timeval t{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// A connection of `from` to the HTTPS port, with its handshake done when ctx is given (ok() false
// when that failed).
struct tls_client {
  int fd = -1;
  SSL* ssl = nullptr;
  tls_client(const char* from, SSL_CTX* ctx, int rcvbuf = 0) {
    fd = connect_from(from, rcvbuf, false, g_tls_port.load());
    if (fd < 0 || !ctx) return;
    bound_waits(fd, 10000);
    ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1) end();
  }
  ~tls_client() { end(); }
  tls_client(const tls_client&) = delete;
  tls_client& operator=(const tls_client&) = delete;
  bool ok() const { return ssl != nullptr; }
  void end() {
    if (ssl) SSL_free(ssl);
    ssl = nullptr;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // One whole reply (head and Content-Length body), empty when none came whole.
  std::string reply() {
    std::string got;
    char buf[16384];
    for (;;) {
      if (const size_t whole = whole_reply(got)) return got.substr(0, whole);
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return {};
      got.append(buf, size_t(n));
    }
  }
};

// A new HTTPS connection of `from`: the milliseconds from its connect to its GET's whole reply, -1
// when it was not served.
double served_tls_in(const char* from, SSL_CTX* ctx) {
  const auto t0 = clock_type::now();
  tls_client c(from, ctx);
  const std::string request = "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n";
  const bool sent = c.ok() && SSL_write(c.ssl, request.data(), int(request.size())) == int(request.size());
  const std::string reply = sent ? c.reply() : std::string();
  if (!ok_reply(reply))
    std::printf("  %s not served over TLS after %.1f ms (open %zu): %s\n", from, ms_since(t0), web_connections_open(),
                reply.substr(0, reply.find('\r')).c_str());
  return ok_reply(reply) ? ms_since(t0) : -1;
}

}  // namespace

// Each kind of hostile TLS client, 64 connections of it from 8 addresses on the far side of a veth
// pair: a connection that never sends its ClientHello, one that sends half of it, one that sends it
// a byte at a time, a finished handshake left idle, a finished handshake and then thousands of
// pipelined requests never read, a renegotiation, plain HTTP. An honest HTTPS client of another
// address is served every time beside them; a plain-HTTP client is told to use HTTPS; the server
// ends the connections that outstay its limits (set short here) on its own; once they go, the
// service holds nothing of theirs and falls idle. Times are only shown.
TEST_F(HostileTls, EachKindOfHostileTlsClientLeavesAnHonestOneServed) {
  ASSERT_EQ(webtest::install_tls_pair(tmp_->path), "");
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_NE(ctx, nullptr);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Renegotiation belongs to TLS 1.2.
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx12(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_NE(ctx12, nullptr);
  SSL_CTX_set_max_proto_version(ctx12.get(), TLS1_2_VERSION);
  const std::string hello = client_hello(ctx.get());
  ASSERT_GT(hello.size(), 100u);
  std::string pipelined;
  for (int i = 0; i < 2000; ++i) pipelined += "GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n";
  enum class kind { none, silent, half_hello, trickled_hello, idle_after_handshake, never_read, renegotiate, plain_http };
  struct Case {
    const char* what;
    kind k;
    const char* status;  // the start of the status line the attacker is to get ("": none is due)
  } cases[] = {
      {"nobody else (for comparison)", kind::none, ""},
      {"no ClientHello", kind::silent, ""},
      {"half a ClientHello", kind::half_hello, ""},
      {"a ClientHello a byte at a time", kind::trickled_hello, ""},
      {"a finished handshake left idle", kind::idle_after_handshake, ""},
      {"pipelined requests never read", kind::never_read, ""},
      {"a renegotiation", kind::renegotiate, ""},
      {"plain HTTP to the TLS port", kind::plain_http, "HTTP/1.0 400 "},
  };
  g_serve_tls = true;
  serve([&] {
    const bool veth = g_far_ns >= 0;
    const std::string honest = veth ? "10.92.0.240" : "127.0.69.1";
    std::printf("the clients connect %s\n", veth ? "over a veth pair" : "over the loopback");
    // Short limits, so that the connections that outstay them are seen to go.
    web_connections_set_first_byte_limit(2);
    web_connections_set_head_limit(2);
    web_connections_set_send_limit(2);
    for (size_t k = 0; k < std::size(cases); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE(c.what);
      const uint64_t heap_before = heap_bytes();
      std::vector<std::unique_ptr<tls_client>> attackers;
      std::vector<size_t> sent;
      size_t renegotiated = 0;
      for (int i = 0; i < (c.k == kind::none ? 0 : 64); ++i) {
        const std::string from = veth ? "10.92.0." + std::to_string(10 + 8 * k + i % 8)
                                      : "127.0." + std::to_string(80 + k) + "." + std::to_string(1 + i % 8);
        const bool handshake =
            c.k == kind::idle_after_handshake || c.k == kind::never_read || c.k == kind::renegotiate;
        auto a = std::make_unique<tls_client>(
            from.c_str(), !handshake ? nullptr : c.k == kind::renegotiate ? ctx12.get() : ctx.get(), 4096);
        ASSERT_GE(a->fd, 0) << "connection " << i;
        if (handshake) {
          ASSERT_TRUE(a->ok()) << "handshake " << i;
        }
        ::fcntl(a->fd, F_SETFL, ::fcntl(a->fd, F_GETFL) | O_NONBLOCK);
        // The server is asked for a new handshake (it may refuse, but must not stall), and the
        // client's side of it goes on as the server's answers come.
        if (c.k == kind::renegotiate && SSL_renegotiate(a->ssl) == 1) SSL_do_handshake(a->ssl);
        ERR_clear_error();
        attackers.push_back(std::move(a));
        sent.push_back(0);
      }
      const std::string plain = "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n";
      // Sends what each attacker's kind sends by now (round: how many rounds have passed).
      const auto push = [&](int round) {
        for (size_t i = 0; i < attackers.size(); ++i) {
          tls_client& a = *attackers[i];
          const std::string* bytes = nullptr;
          size_t upto = 0;
          switch (c.k) {
            case kind::half_hello: bytes = &hello, upto = hello.size() / 2; break;
            case kind::trickled_hello: bytes = &hello, upto = std::min<size_t>(size_t(round) + 1, hello.size()); break;
            case kind::plain_http: bytes = &plain, upto = plain.size(); break;
            case kind::never_read:
              while (sent[i] < pipelined.size()) {
                const int n = SSL_write(a.ssl, pipelined.data() + sent[i], int(pipelined.size() - sent[i]));
                if (n <= 0) break;
                sent[i] += size_t(n);
              }
              ERR_clear_error();
              break;
            case kind::renegotiate:
              if (a.ssl && SSL_renegotiate_pending(a.ssl) && SSL_do_handshake(a.ssl) == 1) ++renegotiated;
              ERR_clear_error();
              break;
            default: break;
          }
          while (bytes && sent[i] < upto) {
            const ssize_t n = ::send(a.fd, bytes->data() + sent[i], upto - sent[i], MSG_NOSIGNAL);
            if (n <= 0) break;
            sent[i] += size_t(n);
          }
        }
      };
      push(0);
      std::vector<double> took;
      size_t refused = 0;
      for (int i = 0; i < 20; ++i) {
        push(i);
        const double ms = served_tls_in(honest.c_str(), ctx.get());
        if (ms < 0) ++refused;
        else took.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a pace, not a wait
      }
      size_t replied = 0;
      for (auto& a : attackers) {
        if (!*c.status) continue;
        char buf[256] = {};
        pollfd p{a->fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) == 1) {
          const ssize_t n = ::recv(a->fd, buf, sizeof buf - 1, 0);
          replied += n > 0 && std::string(buf, size_t(n)).starts_with(c.status);
        }
      }
      // Every attacker outstays a limit: the server ends them all while they still hold their end.
      const auto t0 = clock_type::now();
      while (web_connections_open() > 0 && ms_since(t0) < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const size_t left = web_connections_open();
      std::printf("%s: another address served over TLS %zu of 20, median %.2f ms, 95th percentile %.2f ms; %zu of "
                  "%zu attackers got \"%s\", %zu renegotiated; %zu connections left open after %.0f ms\n",
                  c.what, took.size(), percentile(took, 0.5), percentile(took, 0.95), replied, attackers.size(), c.status, renegotiated,
                  left, ms_since(t0));
      EXPECT_EQ(refused, 0u);
      if (*c.status) {
        EXPECT_EQ(replied, attackers.size());
      }
      EXPECT_EQ(left, 0u) << "the server ends the connections that outstay its limits";
      attackers.clear();
      expect_nothing_held(heap_before);
    }
    web_connections_set_first_byte_limit(20);
    web_connections_set_head_limit(20);
    web_connections_set_send_limit(60);
  }, true);
  g_serve_tls = false;
  tls_server_credentials().release();
}
