// The engine program's socket against peers that misbehave: each row's peer connects over a raw
// socket and sends what the row says, and while it holds its connection a good client activates an
// engine and is answered. A peer the engine must wait for is still connected once the good client
// has its answer (the engine waited for nobody); a peer it must refuse is cut off.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "discoveryengine/engine_activation.h"
#include "discoveryengine/engine_wire.h"
#include "discoveryengine/info_logger.h"
#include "engine_root.h"
#include "harness/test_paths.h"

namespace {

using namespace vhd;

const std::string program = kx_test::program_file("VHDiscoveryEngine12");

int connect_engine(bool nonblocking = false) {
  const std::string path = rpc_socket_path(CLSID_VHDiscoveryEngine);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string le32(uint32_t v) {
  wire_out w;
  w.u32(v);
  return w.bytes;
}

std::string activation() { return frame_bytes('A', snmplib::guid_text(CLSID_VHDiscoveryEngine)); }

std::string call_frame(uint32_t dispid) {
  wire_out w;
  w.u32(dispid);
  w.u32(1);
  return frame_bytes('C', w.bytes);
}

bool send_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// Whether the engine has ended or shut the connection (waiting up to `ms` for it).
bool cut_off(int fd, int ms) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// The good client: a second engine object of its own connection, and a call on it.
HRESULT good_client_call() {
  HRESULT hr = 0;
  auto engine = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
  if (!engine) return hr;
  std::string os;
  return engine->GetOS(9, "IOS", &os);
}

enum class fate { held, cut };

struct hostile_row {
  const char* name;
  std::string bytes;  // sent once connected
  fate expected;
  bool activates;     // the row's peer becomes a client (held for good, as an idle one is)
};

// A registered engine with its trace on, running for a first client that holds it.
class EngineHostilePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system(("'" + program + "' -RegServer >/dev/null 2>&1").c_str()), 0);
    engine_test::set_dword(logger_settings_key, "Logging", 1);
    engine_test::set_text(logger_settings_key, "Filename", log);
    engine_test::set_dword(logger_settings_key, "LoggingMask", 8);
    HRESULT hr = 0;
    first = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
    ASSERT_EQ(hr, platform::S_OK);
  }

  engine_test::engine_root root;
  const std::string log = root.dir.path + "/engine.log";
  snmplib::ref_ptr<IVHDiscoveryEngine> first;  // released before the root goes
};

TEST_F(EngineHostilePeers, AGoodClientIsServedWhileAnotherPeerMisbehaves) {

  const std::string act = activation();
  const hostile_row rows[] = {
      {"a peer that never sends", "", fate::held, false},
      {"half a length", std::string("\x05\x00", 2), fate::held, false},
      {"half an activation frame", act.substr(0, act.size() - 7), fate::held, false},
      {"an activation far longer than a class name", le32(60u << 20) + "A{66A34E6B", fate::cut, false},
      {"a length beyond the frame limit", le32(0xFFFFFFFFu) + "A", fate::cut, false},
      {"a negative length", le32(0x80000000u) + "A", fate::cut, false},
      {"a length of zero", le32(0), fate::cut, false},
      {"text instead of frames", "GET / HTTP/1.0\r\n\r\n", fate::cut, false},
      {"control bytes", std::string("\x01\x00\x00\x00\x07\x1b\x00\x7f", 8), fate::cut, false},
      {"a call before activation", call_frame(DISPID_GetOS), fate::cut, false},
      {"an unknown class", frame_bytes('A', "{00000000-0000-0000-0000-000000000000}"), fate::cut, false},
      {"an activated peer that sends half a call", act + call_frame(DISPID_GetOS).substr(0, 9), fate::held, true},
      {"an activated peer's call of a length far beyond its data", act + le32(60u << 20) + "C\x17", fate::held, true},
  };
  std::vector<int> pending;  // held peers that never activated: they end on their own
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (pass ? ", again" : ""));
      const int fd = connect_engine();
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(send_all(fd, row.bytes));
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(good_client_call(), platform::S_OK);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
      std::printf("  %-58s good client answered after %lld ms\n", row.name, static_cast<long long>(ms.count()));
      if (row.expected == fate::held) {
        EXPECT_FALSE(cut_off(fd, 0)) << "the engine waited for this peer before it served the good client";
        if (row.activates)
          ::close(fd);
        else
          pending.push_back(fd);
      } else {
        EXPECT_TRUE(cut_off(fd, 60000));
        ::close(fd);
      }
    }
  }
  // Connections that never activate do not keep their slots.
  for (int fd : pending) {
    EXPECT_TRUE(cut_off(fd, 60000));
    ::close(fd);
  }
  // Each kind of refusal once, however often it came.
  const std::string said = engine_test::read_file(log);
  for (const char* kind : {"it sent bytes that are not a frame of the engine's",
                           "it asked for a class this engine does not serve", "it sent no activation within 10 s"}) {
    const std::string line = std::string("Engine connection refused: ") + kind;
    size_t n = 0;
    for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++n;
    EXPECT_EQ(n, 1u) << kind << "\n" << said;
  }
}

// More silent connections than the engine has slots, then a good client: the oldest silent ones
// make room, and the engine is not left waiting on any of them.
TEST_F(EngineHostilePeers, ACrowdOfSilentConnectionsDoesNotKeepAClientOut) {
  std::vector<int> crowd;
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_engine(true);  // a full queue answers at once rather than block
    if (fd >= 0) crowd.push_back(fd);
  }
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(good_client_call(), platform::S_OK);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  size_t held = 0;
  for (int fd : crowd) held += cut_off(fd, 0) ? 0 : 1;
  std::printf("  %zu silent connections opened, %zu still held once the good client was answered after %lld ms\n",
              crowd.size(), held, static_cast<long long>(ms.count()));
  EXPECT_GT(held, 0u) << "the engine waited out every silent connection before it served the good client";
  std::string os;
  EXPECT_EQ(first->GetOS(9, "IOS", &os), platform::S_OK);
  for (int fd : crowd) ::close(fd);
}

// More clients at once than the engine has slots: the ones beyond are refused with E_OUTOFMEMORY,
// and every client in a slot is served on.
TEST_F(EngineHostilePeers, ACrowdOfClientsBeyondTheSlotsIsRefusedAndTheRestServed) {
  std::vector<int> crowd;
  size_t taken = 0, refused = 0;
  for (int i = 0; i < 80; ++i) {
    const int fd = connect_engine();
    ASSERT_GE(fd, 0);
    crowd.push_back(fd);
    char kind = 0;
    std::string body;
    // A refused client may find the connection closed before its activation is sent.
    const bool answered = send_all(fd, activation()) && recv_frame(fd, kind, body);
    wire_in in{body};
    const HRESULT answer = answered ? in.i32() : platform::E_OUTOFMEMORY;
    taken += answer == platform::S_OK ? 1 : 0;
    refused += answer == platform::E_OUTOFMEMORY ? 1 : 0;
  }
  std::printf("  %zu clients taken, %zu refused\n", taken, refused);
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(taken + refused, crowd.size());
  // The engine would otherwise wait on more objects than it can and answer nobody.
  auto answered = std::async(std::launch::async, [&] {
    std::string os;
    return first->GetOS(9, "IOS", &os);
  });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(answered.get(), platform::S_OK);
  for (int fd : crowd) ::close(fd);
}

// A client that sends calls and reads none of the answers: the engine keeps its answers and serves
// others meanwhile, instead of waiting for the peer to read.
TEST_F(EngineHostilePeers, AClientThatNeverReadsDoesNotStallTheOthers) {
  const int fd = connect_engine();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, activation()));
  std::string calls;
  // Answers of about 11 bytes each: several times what a socket's buffers hold.
  for (int i = 0; i < 60000; ++i) calls += call_frame(DISPID_IsMyDiscoveryRunning);
  ASSERT_TRUE(send_all(fd, calls)) << "the engine gave up on the peer";
  EXPECT_EQ(good_client_call(), platform::S_OK);
  EXPECT_FALSE(cut_off(fd, 0));
  ::close(fd);
}

}  // namespace
