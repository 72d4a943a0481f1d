// The web server against hostile and crowding clients, each case in a network namespace of its own
// with the server's listener pass (plain port, an HTTPS one where a case asks, the real resource
// chain over a copy of the shipped files): readers that never read their pipelined replies (of
// files an accepting thread answers, and of files a worker compresses), many downloads of a large
// file that read nothing, many addresses holding idle or trickling connections, large bodies that
// arrive slowly, kept-alive clients beside slow large posts, and bodies refused while still being
// sent. Bounds are generous and every wait is for an event, so a loaded machine passes; the
// figures are printed.
#include "tests/web/server/hostile_fixture.h"

namespace {

// Clients that send thousands of pipelined requests of path through a 1 KB receive window and read
// none of the replies.
struct slow_readers {
  std::vector<int> sockets;
  std::vector<size_t> sent;
  std::string requests;

  slow_readers(size_t n, size_t addresses, const char* path = "/index.htm") {
    for (int i = 0; i < 3000; ++i) requests += std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
    for (size_t i = 0; i < n; ++i) {
      const std::string from = "127.0.1." + std::to_string(1 + i % addresses);
      const int s = connect_from(from.c_str(), 1024, true);
      if (s < 0) continue;
      sockets.push_back(s);
      sent.push_back(0);
    }
    push();
  }
  ~slow_readers() {
    for (int s : sockets) ::close(s);
  }
  // Sends what each socket takes now.
  void push() {
    for (size_t i = 0; i < sockets.size(); ++i) {
      while (sent[i] < requests.size()) {
        const ssize_t n = ::send(sockets[i], requests.data() + sent[i], requests.size() - sent[i],
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent[i] += size_t(n);
      }
    }
  }
};

}  // namespace

// The replies the readers do not take are held for ten minutes while another address asks: one
// held up by them would get no reply within served_in's wait. Times are only shown.
TEST_F(HostileClients, ReadersThatNeverReadHoldUpNoOtherAddress) {
  serve([] {
    struct Case {
      size_t readers, addresses;
    } cases[] = {{4, 1}, {8, 1}, {64, 1}, {4, 8}, {8, 8}, {64, 8}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.readers) + " readers from " + std::to_string(c.addresses) + " addresses");
      web_connections_set_send_limit(600);
      slow_readers attack(c.readers, c.addresses);
      ASSERT_EQ(attack.sockets.size(), c.readers);
      // Until every reader's window is full and the server holds replies it cannot send.
      std::vector<double> took;
      size_t refused = 0;
      for (int i = 0; i < 20; ++i) {
        attack.push();
        const double ms = served_in("127.0.2.1");
        if (ms < 0) ++refused;
        else took.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::printf("%zu readers of %zu addresses: another address served %zu of 20, median %.2f ms, 90th "
                  "percentile %.2f ms, slowest %.2f ms\n",
                  c.readers, c.addresses, took.size(), percentile(took, 0.5), percentile(took, 0.9),
                  percentile(took, 1.0));
      EXPECT_EQ(refused, 0u);
      // Replies of which no byte leaves for the send limit (2 s now) end their connections, while
      // the readers keep them open.
      web_connections_set_send_limit(2);
      const auto t0 = clock_type::now();
      while (web_connections_open() > 0 && ms_since(t0) < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::printf("  the readers' connections ended after %.1f s\n", ms_since(t0) / 1000);
      EXPECT_EQ(web_connections_open(), 0u);
    }
    web_connections_set_send_limit(60);
  });
}

// The stylesheets are compressed on the fly, so a pool worker answers them, not an accepting
// thread: readers that never read must not keep the workers waiting for them either, or every
// page of every other client waits behind them (here for the send limit of ten minutes, far beyond
// served_in's wait). Times are only shown.
TEST_F(HostileClients, ReadersThatNeverReadHoldNoWorker) {
  serve([] {
    web_connections_set_send_limit(600);
    // More readers than the pool has threads, each of their replies left for the full send limit.
    slow_readers attack(64, 8, "/cfg/css/main.css");
    ASSERT_EQ(attack.sockets.size(), 64u);
    std::vector<double> took;
    size_t refused = 0;
    for (int i = 0; i < 20; ++i) {
      attack.push();
      const double ms = served_in("127.0.2.1", "/cfg/css/weekgrid.css");
      if (ms < 0) ++refused;
      else took.push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("64 readers of a worker's resource: another address served %zu of 20, median %.2f ms, 90th "
                "percentile %.2f ms, slowest %.2f ms\n",
                took.size(), percentile(took, 0.5), percentile(took, 0.9), percentile(took, 1.0));
    EXPECT_EQ(refused, 0u);
    web_connections_set_send_limit(60);
  });
}

// The bounds count only what passes each connection's free share: a request within it always finds
// room, however full the whole bound is.
TEST_F(HostileClients, ARequestWithinItsFreeShareFindsRoomInAFullBound) {
  web_connections_set_arriving_limits(1000, 1000);
  web_admission crowd(0x7F030101), other(0x7F020101);
  EXPECT_TRUE(crowd.hold_arriving(web_arriving_free + 1000));
  EXPECT_FALSE(crowd.hold_arriving(web_arriving_free + 1001));
  EXPECT_TRUE(other.hold_arriving(web_arriving_free));
  EXPECT_FALSE(other.hold_arriving(web_arriving_free + 1));
  // What the crowd gives back is room again.
  EXPECT_TRUE(crowd.hold_arriving(web_arriving_free + 400));
  EXPECT_TRUE(other.hold_arriving(web_arriving_free + 600));
  EXPECT_FALSE(other.hold_arriving(web_arriving_free + 601));
  web_connections_set_arriving_limits(0, 0);
}

// Large bodies that come slowly are held while they arrive: within a bound for each address and
// for all together. A connection whose input would pass either is answered 503 and closed; the
// others go on, and other clients are served.
TEST_F(HostileClients, BodiesStillArrivingHoldABoundedShareOfMemory) {
  serve([] {
    web_connections_set_arriving_limits(2 << 20, 1 << 20);
    // Each 300,000 bytes past what a connection holds freely.
    const std::string start = "POST /page.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 5000000\r\n\r\n" +
                              std::string(300000 + web_arriving_free, 'a');
    // Sockets answered 503 and then closed, waiting up to 10 s for at least `least` of them and then
    // a moment for any more.
    const auto refused = [](const std::vector<int>& sockets, size_t least) {
      std::vector<bool> done(sockets.size());
      size_t n = 0;
      auto until = clock_type::now() + std::chrono::seconds(10);
      bool settling = false;
      while (clock_type::now() < until) {
        std::vector<pollfd> p;
        for (int s : sockets) p.push_back({s, POLLIN, 0});
        if (::poll(p.data(), p.size(), 50) < 0) break;
        for (size_t i = 0; i < p.size(); ++i) {
          if (done[i] || !(p[i].revents & (POLLIN | POLLHUP))) continue;
          done[i] = true;
          const std::string reply = read_reply(sockets[i], 2000);
          char b;
          if (reply.starts_with("HTTP/1.0 503 Service Unavailable\r\n") && ::recv(sockets[i], &b, 1, 0) == 0) ++n;
          else std::printf("  not the refusal: %s\n", reply.substr(0, reply.find('\r')).c_str());
        }
        if (n >= least && !settling) {
          settling = true;
          until = clock_type::now() + std::chrono::milliseconds(300);
        }
      }
      return n;
    };
    const auto open = [&](const char* from, size_t count) {
      std::vector<int> sockets;
      for (size_t i = 0; i < count; ++i) {
        const int s = connect_from(from);
        if (s >= 0 && send_all(s, start)) sockets.push_back(s);
      }
      return sockets;
    };
    // One address: room for three of its eight bodies (fewer when a refusal met a body half read).
    const std::vector<int> one = open("127.0.3.1", 8);
    ASSERT_EQ(one.size(), 8u);
    const size_t one_refused = refused(one, 5);
    EXPECT_GE(one_refused, 5u);
    EXPECT_LE(one_refused, 6u) << "connections within the bound go on";
    // Two more addresses within their own bounds, but not all of them within the whole one: room for
    // six bodies in all.
    std::vector<int> two = open("127.0.3.2", 3), three = open("127.0.3.3", 3);
    ASSERT_EQ(two.size() + three.size(), 6u);
    two.insert(two.end(), three.begin(), three.end());
    const size_t kept_before = 8 - one_refused;
    const size_t two_refused = refused(two, kept_before);
    EXPECT_GE(two_refused, kept_before);
    EXPECT_LT(two_refused, 6u) << "connections within the bound go on";
    std::printf("bodies still arriving: %zu of 8 of one address refused, %zu of 6 of two more\n", one_refused,
                two_refused);
    // Another client is served beside them.
    EXPECT_GE(served_in("127.0.2.1"), 0.0);
    for (int s : one) ::close(s);
    for (int s : two) ::close(s);
  });
}

namespace {

uint64_t resident_bytes() {
  std::ifstream f("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Descriptors of this process open on path.
size_t open_on(const std::filesystem::path& path) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code failed;
    if (std::filesystem::read_symlink(e.path(), failed) == path) ++n;
  }
  return n;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

// 64 downloads of a 32 MB file from 8 addresses that read nothing, over HTTP and over HTTPS: the
// accepting threads answer them without holding the file (the process grows by far less than one
// copy of it, let alone 64), another address is served meanwhile, a client that reads gets the file
// byte for byte and its next request on the same connection, and once the downloads end so do
// their connections and the file's descriptors.
TEST_F(HostileClients, StalledDownloadsOfALargeFileHoldNeitherMemoryNorThreads) {
  const std::string file = tmp_->path + "/wwwroot/big.bin";
  const std::string bytes = write_random_file(file, 32u << 20, 176);
  ASSERT_EQ(webtest::install_tls_pair(tmp_->path), "");
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(client, nullptr);
  struct Case {
    const char* scheme;
    bool tls;
  } cases[] = {{"http", false}, {"https", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    g_serve_tls = c.tls;
    serve([&] {
      // The stalled replies may wait ten minutes: one that held a thread would hold up another
      // address beyond served_in's wait.
      web_connections_set_send_limit(600);
      const uint64_t before = resident_bytes(), heap_before = heap_bytes();
      std::vector<std::unique_ptr<stalled_download>> downloads;
      for (int i = 0; i < 64; ++i) {
        const std::string from = "127.0.8." + std::to_string(1 + i % 8);
        downloads.push_back(std::make_unique<stalled_download>(from.c_str(), c.tls ? client : nullptr,
                                                               "GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
        ASSERT_TRUE(downloads.back()->open());
      }
      for (const auto& d : downloads) ASSERT_TRUE(d->answered(10000));
      std::vector<double> took;
      size_t refused = 0;
      for (int i = 0; i < 20; ++i) {
        const double ms = served_in("127.0.9.1");
        if (ms < 0) ++refused;
        else took.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const uint64_t after = resident_bytes(), heap_after = heap_bytes();
      constexpr double mb = 1048576;
      std::printf("%s: 64 stalled downloads of 32 MB: heap %.1f MB before, %.1f MB after (%+.1f MB), resident %.1f "
                  "MB before, %.1f MB after (%+.1f MB); another address served %zu of 20, median %.2f ms, 90th "
                  "percentile %.2f ms, slowest %.2f ms\n",
                  c.scheme, double(heap_before) / mb, double(heap_after) / mb,
                  (double(heap_after) - double(heap_before)) / mb, double(before) / mb, double(after) / mb,
                  (double(after) - double(before)) / mb, took.size(), percentile(took, 0.5), percentile(took, 0.9),
                  percentile(took, 1.0));
      // One copy of the file held per connection would be 2 GB.
      EXPECT_LT(heap_after, heap_before + (64u << 20));
      EXPECT_EQ(refused, 0u);

      // A client that reads, beside them: the file whole, then a page on the same connection.
      const std::string base = std::string(c.scheme) + "://127.0.0.1:" +
                               std::to_string(c.tls ? g_tls_port.load() : g_port.load());
      const std::string out = tmp_->path + "/got";
      const std::string cmd = "curl -sS --max-time 120 --cacert " + tmp_->path + "/cert.pem -D " + out +
                              ".head -w '%{http_code} %{size_download} %{num_connects}\\n' " + base + "/big.bin -o " +
                              out + ".big " + base + "/page.htm -o " + out + ".page >" + out + ".w 2>&1";
      const auto t0 = clock_type::now();
      EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(out + ".w");
      std::printf("  a client that reads took the file in %.0f ms\n", ms_since(t0));
      EXPECT_EQ(slurp(out + ".w"), "200 33554432 1\n200 12 0\n");
      EXPECT_TRUE(slurp(out + ".big") == bytes) << "the file came altered";
      EXPECT_EQ(slurp(out + ".page"), "<p>page</p>\n");
      EXPECT_NE(slurp(out + ".head").find("\r\nConnection: Keep-Alive\r\nContent-Length: 33554432\r\n\r\n"), std::string::npos)
          << slurp(out + ".head");

      downloads.clear();
      const auto t1 = clock_type::now();
      while ((web_connections_open() > 0 || open_on(file) > 0) && ms_since(t1) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(web_connections_open(), 0u);
      EXPECT_EQ(open_on(file), 0u) << "a connection's file outlived it";
      web_connections_set_send_limit(60);
    });
  }
  g_serve_tls = false;
  SSL_CTX_free(client);
  tls_server_credentials().release();
  std::filesystem::remove(file);
}

// Connections that stall in the download of a large file each hold two descriptors, the socket and
// the file: however many addresses send them, the server's places leave descriptors for the rest
// of the service (here this process: a third of a limit of 1536, with 200 addresses asking six
// times each from a Python client, which holds its ends of them in a process of its own).
TEST_F(HostileClients, StalledDownloadsLeaveDescriptorsForTheRestOfTheService) {
  const std::string file = tmp_->path + "/wwwroot/big.bin";
  std::ofstream(file, std::ios::binary) << std::string(1u << 20, 'b');
  std::ofstream(tmp_->path + "/stall.py") << R"(import os, resource, select, socket, sys, time
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
port, addresses, each, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
left = {}
for a in range(addresses):
    for k in range(each):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind(("127.0.%d.%d" % (20 + a // 250, 1 + a % 250), 0))
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n")
        except OSError:
            s.close()
            continue
        left[s.fileno()] = s
p = select.poll()
for fd in left: p.register(fd, select.POLLIN)
held = []
answered = refused = 0
until = time.monotonic() + 120
while left and time.monotonic() < until:
    for fd, ev in p.poll(1000):
        s = left.pop(fd)
        p.unregister(fd)
        try: got = s.recv(1, socket.MSG_PEEK)
        except OSError: got = b""
        if got: answered += 1
        else: refused += 1
        held.append(s)
open(out + ".tmp", "w").write("%d %d\n" % (answered, refused))
os.rename(out + ".tmp", out)
sys.stdin.read()
)";
  // Counted while few may be left: a listing that cannot be opened counts as all of them.
  const auto open_descriptors = [](size_t all) {
    std::error_code ec;
    std::filesystem::directory_iterator listing("/proc/self/fd", ec);
    return ec ? all : size_t(std::distance(listing, {}));
  };
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  constexpr rlim_t limit = 1536;
  if (was.rlim_cur < limit || open_descriptors(limit) > limit / 4)
    GTEST_SKIP() << "needs a descriptor limit of " << limit << " and fewer than " << limit / 4 << " open";
  serve([&] {
    rlimit low = was;
    low.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    web_connections_set_limits(0, 0);  // the default, from the limit now
    web_connections_set_send_limit(600);
    const std::string out = tmp_->path + "/stall.out";
    std::filesystem::remove(out);
    const std::string cmd = "/usr/bin/python3 " + tmp_->path + "/stall.py " + std::to_string(g_port.load()) +
                            " 200 6 " + out;
    FILE* client = ::popen(cmd.c_str(), "w");
    ASSERT_NE(client, nullptr);
    const auto t0 = clock_type::now();
    while (!std::filesystem::exists(out) && ms_since(t0) < 180000)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool seen = std::filesystem::exists(out);
    const size_t open = web_connections_open(), held = open_descriptors(limit);
    // What the service still finds: a sixth of the limit at the least.
    std::vector<int> spare;
    for (size_t i = 0; i < limit / 6; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      spare.push_back(fd);
    }
    for (int fd : spare) ::close(fd);
    ::pclose(client);
    connections_left_after_close();
    std::printf("  answered and refused: %s  connections %zu, descriptors %zu of %zu\n", slurp(out).c_str(), open,
                held, size_t(limit));
    EXPECT_TRUE(seen) << "the client did not see each connection answered or refused";
    EXPECT_EQ(spare.size(), size_t(limit / 6)) << "the stalled downloads took the descriptors";
    web_connections_set_send_limit(60);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    web_connections_set_limits(0, 0);
  });
  std::filesystem::remove(file);
}

// Stalled downloads from as many addresses as a quarter of the places, four each (as many as an
// address may hold in the reserve), on the far side of a veth pair, fill every place beside a
// download that reads, slowly. Their clients read nothing, so they count as idle once places run
// short and are shed, the oldest first, with their send limit ten minutes away: a new address is
// served (asking again, as a person would, should the crowd's own new addresses have taken the
// places past the top), and again each time it asks after, also while an attacker opens another
// stalled download the moment a place is free; the slow download is never cut and comes whole,
// byte for byte. The crowd asks over HTTP, then over HTTPS after a handshake.
TEST_F(HostileClients, StalledDownloadsFromManyAddressesLeaveRoomForANewClient) {
  const std::string file = tmp_->path + "/wwwroot/big.bin";
  const std::string bytes = write_random_file(file, 4u << 20, 211);
  ASSERT_EQ(webtest::install_tls_pair(tmp_->path), "");
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(client, nullptr);
  struct Case {
    const char* scheme;
    bool tls;
  } cases[] = {{"http", false}, {"https", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    g_serve_tls = c.tls;
    serve([&] {
      // Over a veth pair, the far side's addresses 10.92.0.10 on; else loopback addresses.
      const auto at = [](int n, const std::string& loopback) {
        return g_far_ns >= 0 ? "10.92.0." + std::to_string(10 + n) : loopback;
      };
      const std::string slow_from = at(0, "127.0.49.1"), newcomer = at(1, "127.0.51.1");
      constexpr uint32_t places = 400;
      web_connections_set_limits(places, 0);
      web_connections_set_send_limit(600);
      // The slow download: 4 KB each 40 ms through a 4 KB window while the crowd holds its places,
      // then as fast as it comes.
      slow_download slow(slow_from, "/big.bin");
      EXPECT_TRUE(slow.begun()) << "the slow download was not answered";

      std::vector<std::unique_ptr<stalled_download>> crowd;
      for (int a = 0; a < 110; ++a)
        for (int k = 0; k < 4; ++k) {
          const std::string from = at(2 + a, "127.0.50." + std::to_string(1 + a));
          crowd.push_back(std::make_unique<stalled_download>(from.c_str(), c.tls ? client : nullptr,
                                                             "GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
        }
      // Each answered, or closed unanswered once every place was taken.
      size_t filled = 0;
      for (const auto& d : crowd) filled += d->open() && d->answered(10000);
      const size_t open_after_fill = web_connections_open();

      // Given 20 s: at its pace the slow download holds its place for 40 s at the least, so a place
      // free within that was shed.
      const auto t0 = clock_type::now();
      size_t refused = 0;
      double served_after = -1;
      while (served_after < 0 && ms_since(t0) < 20000) {
        if (served_in(newcomer.c_str()) >= 0) {
          served_after = ms_since(t0);
          break;
        }
        ++refused;
        while (web_connections_open() >= places && ms_since(t0) < 20000)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      size_t later_refused = 0;
      for (int i = 0; served_after >= 0 && i < 5; ++i) later_refused += served_in(newcomer.c_str()) < 0;
      const size_t open_then = web_connections_open();
      std::printf("%s: %zu stalled downloads answered or closed, %zu of %u places taken; the new address served "
                  "after %.0f ms and %zu refusals, %zu of 5 refused after; %zu places taken then\n",
                  c.scheme, filled, open_after_fill, places, served_after, refused, later_refused, open_then);
      EXPECT_GE(served_after, 0) << "the stalled downloads kept every place";
      EXPECT_EQ(later_refused, 0u);
      // No more are shed than the table wants: down to two reserves below its top.
      EXPECT_GE(open_then, places - 2 * (places / 16));

      // An attacker that opens another stalled download from its addresses in turn the moment a
      // place is free, faster than any client could see one: the new address is served at its
      // first ask each time all the same.
      std::atomic<bool> attacking{true};
      size_t reopened = 0;
      std::thread attacker([&] {
        std::vector<std::unique_ptr<stalled_download>> more;
        for (int a = 0; attacking; a = (a + 1) % 110) {
          if (web_connections_open() >= places) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
          }
          const std::string from = at(2 + a, "127.0.50." + std::to_string(1 + a));
          auto d = std::make_unique<stalled_download>(from.c_str(), c.tls ? client : nullptr,
                                                      "GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n");
          if (d->open() && d->replying(1000)) {
            more.push_back(std::move(d));
            ++reopened;
          }
        }
      });
      std::vector<double> took;
      size_t reopen_refused = 0;
      for (int i = 0; i < 20; ++i) {
        const double ms = served_in(newcomer.c_str());
        if (ms < 0) ++reopen_refused;
        else took.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a person's pace
      }
      attacking = false;
      attacker.join();
      std::printf("%s: beside an attacker that reopened %zu stalled downloads the new address was served %zu of 20, "
                  "median %.1f ms, 95th percentile %.1f ms\n",
                  c.scheme, reopened, took.size(), percentile(took, 0.5), percentile(took, 0.95));
      EXPECT_EQ(reopen_refused, 0u);
      EXPECT_GT(reopened, 0u) << "the attacker found no place shed";

      expect_whole_file(slow.finish(), bytes);

      crowd.clear();
      EXPECT_EQ(connections_left_after_close(), 0u);
      web_connections_set_send_limit(60);
    }, true);
  }
  g_serve_tls = false;
  SSL_CTX_free(client);
  tls_server_credentials().release();
  std::filesystem::remove(file);
}

namespace {

// Connections of many addresses: n_each of each of the addresses 127.0.<10+i/250>.<1+i%250>, each
// either idle after one answered GET (kept alive) or having sent one byte of its head. Opened in
// rounds; one the server ends (shed or timed out) is opened again in the next round.
class crowd {
 public:
  crowd(size_t addresses, size_t n_each, bool idle) : idle_(idle) {
    for (size_t a = 0; a < addresses; ++a)
      for (size_t k = 0; k < n_each; ++k) {
        slots_.push_back({"127.0." + std::to_string(10 + a / 250) + "." + std::to_string(1 + a % 250), -1, 0});
      }
  }
  ~crowd() {
    for (auto& s : slots_)
      if (s.fd >= 0) ::close(s.fd);
  }
  // One round: ended connections are seen and closed, free slots opened again (in slot order, so the
  // earliest opened are the oldest).
  void round() {
    for (auto& s : slots_) {
      if (s.fd >= 0) {
        pollfd p{s.fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) == 1) {
          char buf[256];
          const ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0 && std::string(buf, size_t(n)).find(" 408 ") != std::string::npos) ++timed_out_;
          ::close(s.fd);
          s.fd = -1;
          ++ended_;
          if (s.opened_in_round == 0) ++first_ended_;
        }
        continue;
      }
      const int fd = connect_from(s.from.c_str());
      if (fd < 0) continue;
      if (idle_) {
        if (!send_all(fd, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n") || !ok_reply(read_reply(fd, 3000))) {
          ::close(fd);  // given no place (closed unanswered)
          ++refused_;
          continue;
        }
      } else if (!send_all(fd, "G")) {
        ::close(fd);
        continue;
      }
      s.fd = fd;
      s.opened_in_round = rounds_;
    }
    ++rounds_;
  }
  size_t open() const {
    return size_t(std::count_if(slots_.begin(), slots_.end(), [](const slot& s) { return s.fd >= 0; }));
  }
  size_t ended() const { return ended_; }
  size_t refused() const { return refused_; }
  size_t timed_out() const { return timed_out_; }  // ended by the server with a 408
  // Of the connections opened in the first round, how many the server has ended.
  size_t first_round_ended() const { return first_ended_; }
  size_t first_round_open() const {
    return size_t(std::count_if(slots_.begin(), slots_.end(),
                                [](const slot& s) { return s.fd >= 0 && s.opened_in_round == 0; }));
  }

 private:
  struct slot {
    std::string from;
    int fd;
    size_t opened_in_round;
  };
  bool idle_;
  std::vector<slot> slots_;
  size_t rounds_ = 0, ended_ = 0, refused_ = 0, first_ended_ = 0, timed_out_ = 0;
};

}  // namespace

// A table of 2,000 places (an installation's figures scaled down by five): 240 addresses holding 8
// idle keep-alive connections each, or 260 holding 8 that sent one byte, want more places than
// their caps leave them; a new address is served all the same, and the idle ones are shed oldest
// first. Heads are given ten minutes until the crowd holds all it can and the new address has been
// served beside it, so no place it got came free by a time-out; then 2 s, so the one-byte heads run
// out of time and the crowd takes their places again, and the new address is still served.
TEST_F(HostileClients, ManyAddressesHoldingConnectionsLeaveRoomForANewOne) {
  serve([] {
    web_connections_set_limits(2000, 250);
    struct Case {
      const char* what;
      size_t addresses, each;
      bool idle;
    } cases[] = {{"240 addresses x 8 idle kept-alive", 240, 8, true},
                 {"260 addresses x 8 one-byte heads", 260, 8, false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Nothing but the caps and the shedding ends a connection meanwhile, however slowly this
      // thread gets round the crowd.
      web_connections_set_head_limit(600);
      web_connections_set_idle_limit(3600);
      // A request of the new address, given a minute: one kept waiting for a place to come free would
      // not be answered within that while heads have ten minutes.
      size_t served = 0, refused = 0, most_open = 0, ended_while_held = 0;
      auto ask = [&] {
        if (served_in("127.0.5.1", "/page.htm", 60000) < 0) ++refused;
        else ++served;
      };
      {
        crowd attack(c.addresses, c.each, c.idle);
        const auto hang_limit = clock_type::now() + std::chrono::minutes(3);
        // Held: rounds until the crowd has reached into the reserve (where its addresses are refused)
        // and, when idle, its oldest have been shed; the new address asks in each.
        for (int round = 0; clock_type::now() < hang_limit; ++round) {
          attack.round();
          most_open = std::max(most_open, web_connections_open());
          for (int i = 0; i < 3; ++i) ask();
          const bool reserve_reached = most_open >= 2000 - 2000 / 16;
          if (round >= 3 && reserve_reached && (!c.idle || attack.first_round_ended() > 100)) break;
        }
        ended_while_held = attack.timed_out();
        const size_t served_while_held = served, refused_while_held = refused;
        if (!c.idle) {
          // The one-byte heads now have 2 s: the first round's run out of time, and the crowd takes
          // their places again.
          web_connections_set_head_limit(2);
          while (attack.timed_out() <= 1000 && clock_type::now() < hang_limit) {
            attack.round();
            most_open = std::max(most_open, web_connections_open());
            for (int i = 0; i < 3; ++i) ask();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a pace, not a wait
          }
        }
        std::printf("%s: at most %zu admitted, %zu ended by the server (%zu with a 408), %zu refused; of the first "
                    "round %zu ended, %zu open; the new address served %zu of %zu beside the crowd holding its "
                    "places, %zu of %zu in all\n",
                    c.what, most_open, attack.ended(), attack.timed_out(), attack.refused(), attack.first_round_ended(),
                    attack.first_round_open(), served_while_held, served_while_held + refused_while_held,
                    served, served + refused);
        EXPECT_GE(most_open, size_t(2000 - 2000 / 16)) << "the crowd did not reach into the reserve";
        if (c.idle) {
          EXPECT_GT(attack.ended(), 0u) << "idle connections are shed";
          EXPECT_GT(attack.first_round_ended(), 0u) << "the oldest first";
        } else {
          EXPECT_GT(attack.timed_out(), 1000u) << "heads that trickle run out of time";
        }
      }
      EXPECT_EQ(ended_while_held, 0u) << "a one-byte head timed out while heads had ten minutes";
      EXPECT_EQ(refused, 0u);
      EXPECT_GT(served, 0u);
      EXPECT_LE(most_open, 2000u);
      for (int i = 0; i < 6000 && web_connections_open() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    web_connections_set_head_limit(20);
    web_connections_set_idle_limit(300);
  });
}

// Kept-alive clients of a quick page and of a page a worker serves (the connection goes to a worker
// and back to its accepting thread every time) beside clients posting 2 MB bodies in 16 KB pieces:
// every request is answered on its own connection, and afterwards no thread spins. Run under
// ThreadSanitizer too (scripts/tsan_stress.sh).
TEST_F(HostileClients, KeptAliveClientsBesideSlowLargePostsAreAllAnswered) {
  serve([] {
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      std::atomic<bool> done{false};
      std::atomic<size_t> answered{0}, posts_answered{0}, lost{0};
      std::vector<std::thread> clients;
      for (int i = 0; i < 16; ++i)
        clients.emplace_back([&, i] {
          const std::string from = "127.0.6." + std::to_string(1 + i);
          const char* request = i % 2 ? "GET /js/kx.js HTTP/1.1\r\nHost: a\r\n\r\n" : "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n";
          int s = -1;
          while (!done) {
            if (s < 0 && (s = connect_from(from.c_str())) < 0) {
              ++lost;
              break;
            }
            if (!send_all(s, request) || !ok_reply(read_reply(s, 30000))) {
              ++lost;
              ::close(s);
              s = -1;
              continue;
            }
            ++answered;
          }
          if (s >= 0) ::close(s);
        });
      for (int i = 0; i < 6; ++i)
        clients.emplace_back([&, i] {
          const std::string from = "127.0.7." + std::to_string(1 + i);
          const std::string piece(16384, 'p');
          constexpr size_t length = 2 * 1024 * 1024;
          while (!done) {
            const int s = connect_from(from.c_str());
            if (s < 0) {
              ++lost;
              break;
            }
            bool sent = send_all(s, "POST /login_form.htm HTTP/1.1\r\nHost: a\r\nContent-Type: "
                                    "application/x-www-form-urlencoded\r\nContent-Length: " +
                                        std::to_string(length) + "\r\n\r\n");
            for (size_t off = 0; sent && off < length; off += piece.size()) {
              sent = send_all(s, piece);
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // Whatever the page makes of it, it answers.
            const std::string reply = sent ? read_reply(s, 30000) : std::string();
            if (reply.starts_with("HTTP/1.")) ++posts_answered;
            else ++lost;
            ::close(s);
          }
        });
      std::this_thread::sleep_for(std::chrono::seconds(8));
      done = true;
      for (auto& t : clients) t.join();
      std::printf("pass %d: %zu kept-alive requests and %zu posts answered, %zu lost\n", pass, answered.load(),
                  posts_answered.load(), lost.load());
      EXPECT_EQ(lost, 0u);
      EXPECT_GT(answered, 100u);
      EXPECT_GT(posts_answered, 0u);
      // Every connection ends, and nothing spins once they have.
      for (int i = 0; i < 1000 && web_connections_open() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(web_connections_open(), 0u);
      const double before = cpu_seconds();
      // A spin shows only as processor time over a while: one quiet second is measured.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double spent = cpu_seconds() - before;
      std::printf("  processor time in the quiet second after: %.3f s\n", spent);
      EXPECT_LT(spent, 0.5) << "a thread spins";
    }
  });
}

// Bodies of 800,000 one-byte chunks (nearly 5 MB each, the most a request may carry) from a few
// addresses: each is read whole and answered, and meanwhile kept-alive clients of other addresses
// have every request answered. A scan that walked the receive queue from its front for each chunk
// kept the threads that read them busy for minutes, and the other clients waited behind them.
TEST_F(HostileClients, BodiesOfOneByteChunksHoldUpNoOtherClient) {
  serve([] {
    std::string bomb = "POST /login_form.htm HTTP/1.1\r\nHost: a\r\nContent-Type: "
                       "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
    bomb.reserve(bomb.size() + 800000 * 6 + 5);
    for (int i = 0; i < 800000; ++i) bomb += "1\r\na\r\n";
    bomb += "0\r\n\r\n";
    std::atomic<int> bombs_left{4};
    std::atomic<size_t> answered{0}, bombs_answered{0}, lost{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
      clients.emplace_back([&, i] {
        const std::string from = "127.0.9." + std::to_string(1 + i);
        const int s = connect_from(from.c_str());
        const std::string reply = s >= 0 && send_all(s, bomb) ? read_reply(s, 120000) : std::string();
        if (reply.starts_with("HTTP/1.1 200 ")) ++bombs_answered;
        else std::printf("  a body of chunks from %s: %s\n", from.c_str(), reply.substr(0, reply.find('\r')).c_str());
        if (s >= 0) ::close(s);
        --bombs_left;
      });
    for (int i = 0; i < 8; ++i)
      clients.emplace_back([&, i] {
        const std::string from = "127.0.8." + std::to_string(1 + i);
        int s = -1;
        while (bombs_left > 0) {
          if (s < 0 && (s = connect_from(from.c_str())) < 0) {
            ++lost;
            break;
          }
          if (!send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n") || !ok_reply(read_reply(s, 30000))) {
            ++lost;
            ::close(s);
            s = -1;
            continue;
          }
          ++answered;
        }
        if (s >= 0) ::close(s);
      });
    for (auto& t : clients) t.join();
    std::printf("%zu of 4 bodies of chunks answered; beside them %zu kept-alive requests answered, %zu lost\n",
                bombs_answered.load(), answered.load(), lost.load());
    EXPECT_EQ(bombs_answered, 4u);
    EXPECT_EQ(lost, 0u);
    EXPECT_GT(answered, 0u);
  });
}

namespace {

// A client that sends its whole request before it reads, as most libraries do (Python's http.client,
// a browser's form post): its head, then body bytes of `length` in 64 KB writes, over TLS when tls is
// given. What came back (the reply and its end) and whether every byte could be sent.
struct sent_first {
  bool all_sent = false;
  std::string reply;
  bool ended = false;  // the server's end came after the reply, not a reset
};

sent_first send_then_read(SSL_CTX* tls, const std::string& head, size_t length) {
  sent_first r;
  const int fd = connect_from("127.0.5.1", 0, false, tls ? g_tls_port.load() : g_port.load());
  if (fd < 0) return r;
  SSL* ssl = nullptr;
  if (tls && ((ssl = SSL_new(tls)) == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1)) {
    SSL_free(ssl);
    ::close(fd);
    return r;
  }
  const auto put = [&](const char* data, size_t n) {
    if (ssl) return SSL_write(ssl, data, int(n)) == int(n);
    return send_all(fd, std::string(data, n));
  };
  const std::string piece(65536, 'b');
  r.all_sent = put(head.data(), head.size());
  for (size_t off = 0; r.all_sent && off < length; off += piece.size())
    r.all_sent = put(piece.data(), std::min(piece.size(), length - off));
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (!(ssl && SSL_pending(ssl) > 0) && ::poll(&p, 1, 10000) <= 0) break;
    const int n = ssl ? SSL_read(ssl, buf, sizeof buf) : int(::recv(fd, buf, sizeof buf, 0));
    if (n > 0) {
      r.reply.append(buf, size_t(n));
      continue;
    }
    r.ended = ssl ? SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN : n == 0;
    break;
  }
  SSL_free(ssl);
  ::close(fd);
  return r;
}

}  // namespace

// Requests refused as soon as their head is whole while their bodies are still being sent: a client
// that sends the whole body before it reads gets every byte out and then reads the refusal and the
// connection's end, over HTTP and HTTPS, instead of a reset that loses the reply. The server meanwhile
// drops what comes (it holds none of it), and a connection whose client sends on past the refusal is
// ended after the lingering time.
TEST_F(HostileClients, ARefusedBodyStillBeingSentIsAnsweredNotReset) {
  ASSERT_EQ(webtest::install_tls_pair(tmp_->path), "");
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(client, nullptr);
  constexpr size_t over = 8u << 20;  // more than the largest body taken
  const std::string post = "POST /login_form.htm HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  struct Case {
    const char* what;
    bool tls;
    std::string head;
    const char* status;
  } cases[] = {
      {"a length over the limit", false, post + "Content-Length: " + std::to_string(over) + "\r\n\r\n",
       "HTTP/1.0 413 Too much data"},
      {"a length over the limit, HTTPS", true, post + "Content-Length: " + std::to_string(over) + "\r\n\r\n",
       "HTTP/1.0 413 Too much data"},
      {"a chunk over the limit", false, post + "Transfer-Encoding: chunked\r\n\r\n800000\r\n",
       "HTTP/1.0 413 Too much data"},
      {"an unknown transfer coding", false, post + "Transfer-Encoding: gzip\r\n\r\n", "HTTP/1.0 501 Not Implemented"},
      {"a post to a file, answered by the accepting thread", false,
       "POST /page.htm HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(over) + "\r\n\r\n",
       "HTTP/1.0 404 Object not found"},
      {"another method with a large body", false,
       "PUT /page.htm HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(over) + "\r\n\r\n",
       "HTTP/1.0 405 Method Not Allowed"},
  };
  g_serve_tls = true;
  serve([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const sent_first r = send_then_read(c.tls ? client : nullptr, c.head, over);
      EXPECT_TRUE(r.all_sent) << "the server reset the connection while the body was being sent";
      EXPECT_EQ(r.reply.substr(0, r.reply.find("\r\n")), c.status) << r.reply;
      EXPECT_TRUE(r.ended) << "the reply did not end with the connection's end";
    }
    for (int i = 0; i < 1000 && web_connections_open() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(web_connections_open(), 0u) << "a connection outlived its client";

    // A client that never stops sending is ended once it has lingered for the time allowed; a
    // silent one sooner.
    web_connections_set_linger_limits(2, 1);
    for (const bool silent : {false, true}) {
      SCOPED_TRACE(silent ? "silent after its head" : "sends without end");
      const int fd = connect_from("127.0.5.2");
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(send_all(fd, post + "Content-Length: " + std::to_string(over) + "\r\n\r\n"));
      const auto t0 = clock_type::now();
      const std::string piece(16384, 'b');
      std::string got;
      char buf[4096];
      bool ended = false;
      while (!ended && ms_since(t0) < 20000) {
        if (!silent && !send_all(fd, piece)) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, silent ? 1000 : 20) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) got.append(buf, size_t(n));
        ended = n == 0;
      }
      // Its sends go on after the reply's end until the lingering stops them.
      while (!silent && ms_since(t0) < 20000 && send_all(fd, piece)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const double took = ms_since(t0);
      std::printf("  %s: ended after %.0f ms\n", silent ? "silent" : "sending", took);
      EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.0 413 Too much data");
      EXPECT_LT(took, 15000.0);
      for (int i = 0; i < 1000 && web_connections_open() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(web_connections_open(), 0u);
      ::close(fd);
    }
    web_connections_set_linger_limits(0, 0);
  });
  g_serve_tls = false;
  SSL_CTX_free(client);
  tls_server_credentials().release();
}

// Plain HTTP sent to the HTTPS port (an address typed with http://) is told in plain text to use
// https://, as curl shows it, and the port still takes HTTPS.
TEST_F(HostileClients, PlainHttpToTheHttpsPortIsToldToUseHttps) {
  ASSERT_EQ(webtest::install_tls_pair(tmp_->path), "");
  g_serve_tls = true;
  serve([&] {
    const std::string out = tmp_->path + "/plain";
    const std::string port = std::to_string(g_tls_port.load());
    const std::string cmd = "curl -sS --max-time 20 -w '%{http_code}' -o " + out + ".body http://127.0.0.1:" + port +
                            "/page.htm >" + out + ".w 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(out + ".w");
    EXPECT_EQ(slurp(out + ".w"), "400");
    EXPECT_EQ(slurp(out + ".body"), "This port takes HTTPS only: open the same address with https:// instead of http://.\r\n");
    const std::string tls = "curl -sS --max-time 20 --cacert " + tmp_->path + "/cert.pem -o " + out +
                            ".page https://127.0.0.1:" + port + "/page.htm >" + out + ".w 2>&1";
    EXPECT_EQ(std::system(tls.c_str()), 0) << slurp(out + ".w");
    EXPECT_EQ(slurp(out + ".page"), "<p>page</p>\n");
  });
  g_serve_tls = false;
  tls_server_credentials().release();
}
