/*
 * Checks serial ports at three depths: the lookup of a COM number and the mapping of line settings
 * to termios, a port object talking over a pseudo-terminal, and the search for a modem's baud
 * rate. In the pseudo-terminal tests the port owns the opened slave while the test, often on a
 * second thread, plays the modem from the master side and splits its answers in time. The later
 * tests put a fake device behind the port and read the outcome from a state object shared with it,
 * which outlives the device. An opener installed for them stays in force until it is set back to
 * null, so each test that installs one also removes it.
 */
#include "clients/serial_port.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/serial.h"
#include "platform/waitable.h"
#include "pty_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <sys/eventfd.h>
#include <termios.h>

using kx_test::pty_peer;
using kx_test::read_transcript;
using kx_test::transcript_data;

namespace {

// The listing test compares with the literal "COM7", so the two have to change together.
constexpr unsigned kPort = 7;

std::unique_ptr<platform::serial_device> open_com() { return platform::serial_open(kPort); }

}  // namespace

TEST(SerialMap, ComPortIsTheDeviceListedInTheStore) {
  pty_peer peer(kPort);
  EXPECT_EQ(platform::serial_device_path(kPort), peer.slave());
  EXPECT_EQ(platform::serial_device_path(kPort + 1), "");
  EXPECT_EQ(platform::serial_open(kPort + 1), nullptr);
  // Read directly after the failed open, before another call can replace the error.
  EXPECT_EQ(platform::last_error(), platform::ERROR_FILE_NOT_FOUND);
  bool listed = false;
  // The peer lists its slave without the leading "/dev/", five characters: "/dev/pts/3" is stored
  // under the name "\Device\pts/3".
  for (auto& [name, data] : platform::serial_comm_values())
    if (data == "COM7") listed = name == "\\Device\\" + peer.slave().substr(5);
  EXPECT_TRUE(listed);
}

TEST(SerialLine, SettingsReadBackWithTcgetattr) {
  struct row {
    // The rows use parity codes 0 for none, 1 even, 2 space, 3 mark and 4 odd. Parity is expected
    // to be dropped at 8 bits, and a size of 9 to end up as 8.
    uint32_t baud, bits, parity_code;
    bool automatic;
    speed_t speed;
    tcflag_t size, parity_flags;
    bool xonxoff;
    // The expected values equal 19200 divided by the speed in whole numbers: 2 at 9600, 16 at
    // 1200, 64 at 300 and 0 at 57600. The unknown 14400 falls back to 2400 first and so gives 8,
    // not 1.
    uint32_t write_multiplier;
  };
  const row rows[] = {
      {14400, 8, 1, false, B2400, CS8, 0, true, 8},             // unknown speed, parity ignored at 8 bits
      {9600, 7, 1, false, B9600, CS7, PARENB, true, 2},         // even
      {115200, 7, 4, false, B115200, CS7, PARENB | PARODD, true, 0},
      {1200, 7, 3, true, B1200, CS7, PARENB | PARODD | CMSPAR, false, 16},  // mark
      {300, 7, 2, true, B300, CS7, PARENB | CMSPAR, false, 64},             // space
      {57600, 9, 0, true, B57600, CS8, 0, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.baud);
    // Made before the port so that the slave is listed when the device is opened, and destroyed
    // after it.
    pty_peer peer(kPort);
    std::unique_ptr<sioObj> port = r.automatic ? std::make_unique<sioAutoObj>(kPort, r.baud, r.bits, r.parity_code)
                                               : std::make_unique<sioObj>(r.baud, r.bits, r.parity_code);
    auto dev = open_com();
    ASSERT_TRUE(dev);
    ASSERT_TRUE(dev->set_state(port->line_settings()));
    ASSERT_TRUE(port->open_handle(std::move(dev)));
    termios t{};
    // On a pseudo-terminal the master reports the settings of the slave, so what the port's device
    // set can be read from this side.
    ASSERT_EQ(::tcgetattr(peer.master(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), r.speed);
    // A pty keeps CS8 without parity whatever it is told, so framing is checked on the mapping.
    termios made{};
    ASSERT_TRUE(platform::serial_make_termios(port->line_settings(), made));
    EXPECT_EQ(made.c_cflag & CSIZE, r.size);
    EXPECT_EQ(made.c_cflag & (PARENB | PARODD | CMSPAR), r.parity_flags);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, r.parity_flags != 0);
    // XON/XOFF is expected in both directions for the plain port and in neither for the automatic
    // one.
    EXPECT_EQ((t.c_iflag & IXON) != 0, r.xonxoff);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, r.xonxoff);
    if (r.xonxoff) {
      EXPECT_EQ(t.c_cc[VSTART], 0x11);
      EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    }
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw
    EXPECT_EQ(port->write_timeout_multiplier(), r.write_multiplier);
    EXPECT_EQ(port->state(), sioObj::state_open);
    EXPECT_TRUE(port->carrier());  // a pty has no modem lines
    port->close_port();
    EXPECT_EQ(port->state(), sioObj::state_closed);
  }
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dev = open_com();
    ASSERT_TRUE(dev);
    ASSERT_TRUE(dev->set_state(port.line_settings()));
    ASSERT_TRUE(port.open_handle(std::move(dev)));
  }
  // Declared before `port`: its constructor lists the slave that SetUp opens, and it is destroyed
  // after the port, so the far end is there as long as the port is.
  pty_peer peer{kPort};
  sioObj port{9600, 8, 0};
};

TEST_F(SerialPortTest, SplitAnswerIsCompletedBeforeTheLastLook) {
  std::thread modem([&] {
    peer.send("O");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.send("K\r");
  });
  // The return value is the index of the string found. "OK" arrives in two parts 100 ms apart, so
  // the wait has to search the collected bytes and not each piece alone.
  EXPECT_EQ(sio_wait_for_strings(port, 2000, {"ERROR", "OK\r"}), 1);
  modem.join();
  // Reading with no buffer and size 0 returns the number of queued bytes and removes none.
  EXPECT_EQ(port.read(nullptr, 0), 3u);  // the strings stay in the queue
  // Both "OK" and "K" are in the queue; the lower index wins. A time of 0 still examines what has
  // already arrived.
  EXPECT_EQ(sio_wait_for_strings(port, 0, {"NO", "OK", "K"}), 1);  // list order decides
  EXPECT_EQ(sio_wait_for_strings(port, 50, {"BUSY"}), -1);
}

TEST_F(SerialPortTest, WaitInputCountsWhatCameAfterTheFirstSlice) {
  EXPECT_EQ(port.wait_input(), 0);  // silence
  std::thread modem([&] {
    peer.send("abc");
    // The rest once the wait has counted the first bytes: it resets the data event as it counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // Count and event are looked at under one lock. Three bytes queued with the event no
        // longer set means that wait_input has counted them; sending "defg" earlier could put all
        // seven bytes into the first count and spoil the expected 4.
        std::lock_guard<std::mutex> l(port.port_mutex());
        if (port.receive_queue().count() >= 3 &&
            platform::wait_for_single(port.data_event(), 0) != platform::WAIT_OBJECT_0)
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    peer.send("defg");
  });
  // Four is the length of "defg" alone, while the read below still gets all seven bytes.
  EXPECT_EQ(port.wait_input(), 4);
  modem.join();
  char buf[16] = {};
  EXPECT_EQ(port.read(buf, sizeof buf), 7u);
  EXPECT_STREQ(buf, "abcdefg");
  port.close_port();
  EXPECT_EQ(port.wait_input(), -1);
  EXPECT_EQ(port.read_line(), -1);
}

TEST_F(SerialPortTest, CommandKeepsTheTextBeforeTheAnswerAndRemovesTheAnswer) {
  peer.send("stale\r\n");
  // Without this wait the stale line could arrive after the command had emptied the queue, and
  // would then turn up in `out`.
  ASSERT_EQ(sio_wait_for_strings(port, 30000, {"stale\r\n"}), 0);  // in the queue before the command
  std::thread modem([&] {
    // The modem stays silent until the whole command with its CR has arrived, so its answer cannot
    // be emptied along with the stale input.
    if (!peer.read_until("ATI\r", 2000)) return;
    peer.send("\r\nModem 1\r\nO");
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    peer.send("K\r\nrest");
  });
  MemQ out;
  EXPECT_EQ(sio_command(port, "ATI", 3000, &out, {"ERROR\r", "OK\r"}), 1);
  modem.join();
  EXPECT_EQ(out.to_string(), "\r\nModem 1\r\n");  // the stale line was emptied first
  char buf[16] = {};
  port.read(buf, sizeof buf);
  // The string waited for ends at the CR, so the LF behind it stays in the queue in front of
  // "rest".
  EXPECT_STREQ(buf, "\nrest");
  EXPECT_EQ(sio_command(port, nullptr, 100, nullptr, {"OK"}), -1);
  EXPECT_EQ(sio_command(port, "AT", 150, nullptr, {"OK"}), -1);  // silent modem: budget spent
}

TEST_F(SerialPortTest, ReadLineFindsCrLf) {
  std::thread modem([&] {
    peer.send("RING");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer.send("\r\n");
  });
  // The length of "RING" without its line end, which arrives 50 ms later.
  EXPECT_EQ(port.read_line(), 4);
  modem.join();
}

TEST_F(SerialPortTest, CloseReturnsQuicklyAgainstASilentPeer) {
  // With two minutes to end in, past the bound below: only a close that sees the reader end, not
  // one that outwaits the time it gives it, comes back within the bound, however slow the machine.
  sio_set_close_grace(120000);
  // The grace time outlives this test, so a destructor puts it back however the test is left.
  struct restore {
    ~restore() { sio_set_close_grace(2500); }
  } restoring;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(port.close_port(), 1);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 60000) << "the close outwaited the time it gives the reader";
  EXPECT_EQ(port.state(), sioObj::state_closed);
  EXPECT_FALSE(port.carrier());
  // A closed port refuses to write at once with -1.
  EXPECT_EQ(port.write(), -1);
}

TEST_F(SerialPortTest, TranscriptRecordsTheDialogueWithSecretsMasked) {
  // Taken after SetUp has opened the port, so the start entry cannot be later than this, and the
  // check below allows it to be up to 60 seconds earlier.
  uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  port.queue_send("LOGIN ");
  port.queue_secret("pw123");
  port.queue_send("\r");
  EXPECT_EQ(port.drain(), 1);
  ASSERT_TRUE(peer.read_until("\r", 2000));
  EXPECT_EQ(peer.seen, "LOGIN pw123\r");  // the device gets the secret unchanged
  peer.send("hello");
  EXPECT_EQ(sio_wait_for_strings(port, 2000, {"hello"}), 0);
  port.close_port();
  // Twelve bytes sent ("LOGIN ", "pw123" and the CR) plus five received.
  EXPECT_EQ(port.byte_total(), 17u);

  bool ok = false;
  auto t = read_transcript(port.transcript().bytes(), &ok);
  ASSERT_TRUE(ok);
  // A lower bound, because one direction may be split over several entries; that is also why the
  // texts below are compared after joining them by kind.
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0].kind, COMM_LOG_START);
  EXPECT_TRUE(t[0].data.empty());
  EXPECT_LE(t[0].time, before);  // seconds of the calendar time
  EXPECT_GE(t[0].time + 60, before);
  for (size_t i = 1; i < t.size(); ++i) {
    EXPECT_EQ(t[i].zero, 0u);
    EXPECT_LT(t[i].time, 60000u);  // milliseconds since the start
  }
  // Each byte of the secret becomes one star, so the transcript still shows its length.
  EXPECT_EQ(transcript_data(t, COMM_SENT), "LOGIN *****\r");
  EXPECT_EQ(transcript_data(t, COMM_RECV), "hello");
  EXPECT_EQ(port.transcript().entries(), t.size());

  port.transcript().set_enabled(false);
  port.transcript().add(COMM_LOG_END, "ignored");
  // With the transcript switched off, add() leaves the bytes as they were.
  EXPECT_EQ(read_transcript(port.transcript().bytes()).size(), t.size());
}

TEST_F(SerialPortTest, ResetEmptiesTheQueuesAndCounters) {
  peer.send("x");
  EXPECT_EQ(sio_wait_for_strings(port, 2000, {"x"}), 0);
  port.queue_send("unsent");
  port.reset();
  EXPECT_EQ(port.state(), sioObj::state_new);
  EXPECT_EQ(port.read(nullptr, 0), 0u);
  EXPECT_EQ(port.byte_total(), 0u);
}

namespace {

// A modem behind the serial seam that answers "OK" only at 9600 baud, 7 data bits, even parity.
struct fake_modem_state {
  std::mutex m;
  // Each setting applied, in order, so that the tests can follow the search step by step.
  std::vector<platform::serial_dcb> states;
  int probes = 0;
  uint32_t answer_baud = 9600;  // 0: never answers
  std::atomic<bool> carrier{false};
};

class fake_modem final : public platform::serial_device {
 public:
  // The eventfd stands in for a readable line. It has to be non-blocking because read() also
  // drains it when no answer is queued, and would otherwise hang there while holding the lock.
  explicit fake_modem(std::shared_ptr<fake_modem_state> s) : s_(std::move(s)), fd_(::eventfd(0, EFD_NONBLOCK)) {}
  ~fake_modem() override { close(); }
  int wait_fd() const override { return fd_; }
  long read(void* buffer, size_t n) override {
    std::lock_guard<std::mutex> l(s_->m);
    size_t k = std::min(n, out_.size());
    std::memcpy(buffer, out_.data(), k);
    out_.erase(0, k);
    // The descriptor stays readable until the whole answer is taken, so a reader with a small
    // buffer is woken again for the rest.
    if (out_.empty()) {
      uint64_t v;
      (void)!::read(fd_, &v, sizeof v);
    }
    return static_cast<long>(k);
  }
  bool write(const void* bytes, size_t n, uint32_t) override {
    std::lock_guard<std::mutex> l(s_->m);
    // Written pieces are collected until "AT" and its CR are complete, so a command split over
    // several writes counts as one probe.
    in_.append(static_cast<const char*>(bytes), n);
    if (in_.find("AT\r") == std::string::npos) return true;
    in_.clear();
    // Counted before the framing is compared, so tries that get no answer are included.
    ++s_->probes;
    if (cur_.baud == s_->answer_baud && cur_.byte_size == 7 && cur_.parity == platform::EVENPARITY) {
      out_ += "\r\nOK\r\n";
      uint64_t one = 1;
      (void)!::write(fd_, &one, sizeof one);
    }
    return true;
  }
  bool set_state(const platform::serial_dcb& d) override {
    std::lock_guard<std::mutex> l(s_->m);
    cur_ = d;
    s_->states.push_back(d);
    return true;
  }
  bool get_state(platform::serial_dcb& d) const override { return d = cur_, true; }
  bool set_dtr(bool) override { return true; }
  bool set_rts(bool) override { return true; }
  bool carrier() const override { return s_->carrier.load(); }
  void purge() override {}
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless, as the destructor calls close() too.
    fd_ = -1;
  }

 private:
  std::shared_ptr<fake_modem_state> s_;
  int fd_;
  platform::serial_dcb cur_;
  std::string in_, out_;
};

}  // namespace

TEST(SerialAutoBaud, FindsTheModemOnTheFourteenthTry) {
  auto s = std::make_shared<fake_modem_state>();
  platform::set_serial_opener([s](unsigned port) -> std::unique_ptr<platform::serial_device> {
    if (port != 3) return nullptr;
    return std::make_unique<fake_modem>(s);
  });
  sioAutoObj port(3, 2400, 8, 0);
  port.set_wait_slice(20);
  EXPECT_EQ(port.connect(), 9600);
  // Removed before the checks, since a failed assertion below would leave the test with the opener
  // still installed.
  platform::set_serial_opener(nullptr);
  EXPECT_EQ(s->probes, 15);  // the first probe at 2400/8/none, then 14 tries
  // Must hold before the lines below index up to entry 14.
  ASSERT_EQ(s->states.size(), 15u);
  EXPECT_FALSE(s->states[0].out_x);  // no XON/XOFF for the automatic port
  EXPECT_EQ(s->states[1].baud, 115200u);
  EXPECT_EQ(s->states[14].baud, 9600u);
  EXPECT_EQ(s->states[14].byte_size, 7);
  EXPECT_TRUE(port.carrier());
  auto t = read_transcript(port.transcript().bytes());
  EXPECT_EQ(transcript_data(t, COMM_CONNECT), "Baud Rate: 9600");
  port.close_port();
}

TEST(SerialAutoBaud, FramingsOutsideTheTableAndSilentModems) {
  struct row {
    // The expected probes include the first one at the configured framing: 16 is that one and 15
    // tries, 18 is that one and 17 tries.
    uint32_t baud, bits, parity_code, answer_baud;
    int result, probes;
  };
  const row rows[] = {
      {1200, 7, 4, 9600, 9600, 16},  // 1200/7/odd is not in the table: searched from its start
      {2400, 8, 0, 0, -1, 18},       // the first probe and the 17 others, then failure
      {9600, 7, 1, 9600, 9600, 1},   // the configured framing answers at once
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.baud);
    auto s = std::make_shared<fake_modem_state>();
    s->answer_baud = r.answer_baud;
    platform::set_serial_opener([s](unsigned) -> std::unique_ptr<platform::serial_device> {
      return std::make_unique<fake_modem>(s);
    });
    sioAutoObj port(3, r.baud, r.bits, r.parity_code);
    port.set_wait_slice(20);
    EXPECT_EQ(port.connect(), r.result);
    EXPECT_EQ(s->probes, r.probes);
    // A failed connect closes the port itself; the close_port below then meets a port that is
    // already closed.
    EXPECT_EQ(port.state(), r.result < 0 ? sioObj::state_closed : sioObj::state_open);
    port.close_port();
    platform::set_serial_opener(nullptr);
  }
}

TEST(SerialCarrier, LosingTheCarrierIsADisconnectAndEndsTheReader) {
  auto s = std::make_shared<fake_modem_state>();
  // Set before the port opens, so that the port has a carrier to lose.
  s->carrier = true;
  sioObj port(9600, 8, 0);
  ASSERT_TRUE(port.open_handle(std::make_unique<fake_modem>(s)));
  EXPECT_TRUE(port.online());
  s->carrier = false;
  // The port notices the loss on its own, so the test looks every 10 ms for about a second at
  // most.
  for (int i = 0; i < 100 && port.carrier(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(port.online());
  port.close_port();
  auto t = read_transcript(port.transcript().bytes());
  // Just the start entry and the disconnect: closing the port after the loss adds nothing further.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].kind, COMM_DISCONNECT);
}
