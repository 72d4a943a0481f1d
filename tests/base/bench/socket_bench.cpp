// wsTcp echo over loopback against a plain blocking-socket client of the same echo server.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/socket.h"

namespace {

// A blocking echo server on 127.0.0.1 for one connection at a time, until the process ends.
class echo_server {
 public:
  // The port is left 0 in the address, so bind picks a free one and getsockname then tells which.
  // Clients read it through port().
  echo_server() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 5);
    // The detached thread reaches listen_ through this, so the object has to outlive it; server()
    // therefore keeps it in a static.
    std::thread([this] {
      static char buf[1 << 16];
      for (;;) {
        // A second client waits in the backlog until the first connection has ended, so a
        // benchmark has to close its socket before the next one can be echoed.
        int c = ::accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // recv gives 0 once the client closes, which leads back to accept. The inner loop repeats
        // because send may take only part of what was received.
        for (ssize_t n; (n = ::recv(c, buf, sizeof(buf), 0)) > 0;)
          for (ssize_t off = 0; off < n;) {
            ssize_t w = ::send(c, buf + off, size_t(n - off), MSG_NOSIGNAL);
            if (w <= 0) break;
            off += w;
          }
        ::close(c);
      }
    }).detach();
  }
  uint16_t port() const { return port_; }

 private:
  int listen_;
  uint16_t port_;
};

echo_server& server() {
  static echo_server s;
  return s;
}

void BM_wsTcpEcho(benchmark::State& state) {
  const auto size = uint32_t(state.range(0));
  std::string msg(size, 'x');
  wsTcpClientFactory f{"127.0.0.1", server().port()};
  auto t = f.Create(300, ws_no_deadline);
  if (!t) {
    state.SkipWithError("connect failed");
    return;
  }
  // Turns off Nagle's delay, as the server does on its side; otherwise small messages could wait
  // for an acknowledgement and the time would show that instead.
  int one = 1;
  ::setsockopt(t->socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  for (auto _ : state) {
    t->send_queue.append(msg.data(), size);
    // Send what the socket takes and read what comes back, so that neither side's buffers stall.
    while (t->send_queue.count() > 0 || t->recv_queue.count() < size) {
      // At most 64 KiB is offered per turn, so a 1 MiB message takes at least 16 turns with reads
      // between them.
      if (t->send_queue.count() > 0 && t->Send(int(std::min<uint32_t>(t->send_queue.count(), 1 << 16))) < 0) break;
      if (t->recv_queue.count() < size && t->Receive(-1) < 0) break;
    }
    // Empties the queue so that the next iteration counts its reply from 0.
    t->recv_queue.discard(t->recv_queue.count());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_PlainBlockingEcho(benchmark::State& state) {
  const auto size = size_t(state.range(0));
  std::string msg(size, 'x'), back(1 << 16, '\0');
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(server().port());
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  for (auto _ : state) {
    size_t sent = 0, got = 0;
    while (got < size) {
      if (sent < size) {
        ssize_t w = ::send(s, msg.data() + sent, std::min<size_t>(size - sent, 1 << 16), MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += size_t(w);
      }
      // This cannot wait for bytes that are not coming: got was at most sent before the send
      // above, so while got is below size at least one sent byte is still to be echoed.
      ssize_t r = ::recv(s, back.data(), back.size(), 0);
      if (r <= 0) break;
      got += size_t(r);
    }
  }
  // Counts the message once although it travels both ways, as BM_wsTcpEcho does, so the two rates
  // compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  ::close(s);
}

// The first three sizes fit into one 64 KiB chunk; the last needs many and so tests sending and
// receiving in turn.
BENCHMARK(BM_wsTcpEcho)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_PlainBlockingEcho)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace
