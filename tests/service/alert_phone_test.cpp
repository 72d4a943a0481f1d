// The telephone alert actions against a scripted modem or GSM phone on a pseudo-terminal that the
// serial layer lists as a COM port: dial lines, line settings, attempts, the TAP and UCP dialogues,
// the GSM check and send, the test's "log" tree, and the modem lock between concurrent alerts.
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/xml.h"
#include "clients/comm_transcript.h"
#include "clients/gsm_phone.h"
#include "clients/pty_peer.h"
#include "config/alert_obj.h"
#include "config/quirks.h"
#include "platform/layer_root.h"
#include "platform/serial.h"
#include "service/alert_actions/alert_phone_actions.h"
#include "service/alert_actions/alert_routines.h"
#include "service/alert_actions/comm_transcript_tree.h"

namespace {

// The settings strings below spell this port out as COM7, so a change here has to be made there
// too.
constexpr unsigned kPort = 7;

// pty_peer roots the layer in its own folder; the rest of the binary gets its root back.
struct root_keeper {
  // The root is read when the object is built, so a root_keeper has to be constructed before the
  // pty_peer that changes it, and destroyed after it.
  std::string saved = platform::layer_root();
  ~root_keeper() { platform::set_layer_root(saved); }
};

// Runs one action routine as an alert would: settings under an "nv" element, content as name and
// value pairs. A "test" entry in the content asks for the single attempt and the "log" tree. The
// result starts with a "stale" value to prove that the routine clears what an earlier use left in
// it.
xml_ptr run(alert_action_routine routine, const std::string& nv,
            std::initializer_list<std::pair<const char*, std::string>> content) {
  xml_ptr action(xml_parse(("<a>" + nv + "</a>").c_str()));
  EXPECT_TRUE(action) << nv;
  xml_ptr c(xml_new());
  for (const auto& [name, value] : content) xml_set_value(c.get(), name, value.c_str());
  xml_ptr result(xml_new());
  xml_set_value(result.get(), "stale", "x");
  routine(action.get(), c.get(), result.get());
  EXPECT_FALSE(xml_find_value(result.get(), "stale"));
  return result;
}

// Gives an empty string when the result has no error code, which is what a sent message looks
// like.
std::string code_of(const xml_ptr& r) { return xml_get_text(r.get(), "errorcode", ""); }
bool sent(const xml_ptr& r) { return std::string(xml_get_text(r.get(), "msg", "")) == "sent"; }

// The "log" lines as reason and bytes (read back from "right").
struct log_line {
  std::string reason, bytes;
};
// Walks the "line" children by index until none is found. A result without a "log" child gives an
// empty list, so callers assert that it is not empty before they take back().
std::vector<log_line> log_lines(const xml_ptr& result) {
  std::vector<log_line> out;
  const xml_obj* log = xml_find_child(result.get(), "log");
  if (!log) return out;
  for (unsigned i = 0; const xml_obj* line = xml_find_child(log, "line", i); ++i) {
    std::string right = xml_get_text(line, "right", ""), bytes;
    // Each byte is two hex digits and a space, so "4F 4B " is read at 0 and 3. The +1 stands on
    // the right side of the comparison so that a last pair without a space still counts, and so
    // that an empty string does not make an unsigned size wrap.
    for (size_t at = 0; at + 2 < right.size() + 1; at += 3) bytes += char(std::stoi(right.substr(at, 2), nullptr, 16));
    out.push_back({xml_get_text(line, "reason", ""), bytes});
  }
  return out;
}

// Joins the bytes of all lines, in both directions, so a search also finds text that the log has
// split over two lines.
std::string all_log_text(const xml_ptr& result) {
  std::string s;
  for (const log_line& l : log_lines(result)) s += l.bytes;
  return s;
}

// What the scripted exchange does once a call is dialled.
struct exchange_script {
  // The defaults describe a call that connects at once to a service that stays silent. Tests
  // change only the fields they are about: another dial_answer for a failed call, or "after" for a
  // service that talks.
  std::string dial_answer = "\r\nCONNECT 2400\r\n";
  int answer_delay_ms = 0;
  enum { none, tap, ucp } after = none;
  // The 0x06 between the carriage returns is ACK: the terminal accepts the block.
  std::string tap_block_answer = "\r\x06\r";
  std::string ucp_answer;
};

// An AT modem and the service behind it on the master side: AT lines are answered "OK", the dial
// line with the script's answer (after its delay, while further lines are still recorded); then
// the TAP terminal or UCP centre talks. A closed slave (hang-up) brings the next call back to AT
// commands. At the dial line the slave's line settings are read.
class exchange {
 public:
  // The peer is held by reference and used by the thread until the destructor joins it, so an
  // exchange must be declared after the line it works on.
  exchange(kx_test::pty_peer& peer, exchange_script s) : peer_(peer), s_(std::move(s)), thread_([this] { loop(); }) {}
  ~exchange() {
    // The loop looks at the flag at least after each poll of 5 ms, so the join does not wait for
    // more traffic.
    stop_ = true;
    thread_.join();
  }
  // Hands out a copy made under the lock, because the thread may still be adding lines while a
  // test reads them.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> l(m_);
    return lines_;
  }
  std::vector<std::string> dials() {
    std::vector<std::string> out;
    // Goes through lines() and takes no lock itself; the mutex is not recursive.
    for (const std::string& l : lines())
      if (l.find("DT") != std::string::npos) out.push_back(l);
    return out;
  }
  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> l(m_);
    return frames_;
  }

 private:
  void record(const std::string& line) {
    std::lock_guard<std::mutex> l(m_);
    lines_.push_back(line);
  }

  // A call's hang-up is seen as EIO on the master only while no slave is open; when the next call
  // opens the port before this thread ran, its first AT line is what shows the hang-up (a modem
  // drops back to command mode with DTR).
  void back_to_commands() {
    mode_ = at;
    // Also drops a dial answer that is still due, or the next call would receive the answer meant
    // for the one before.
    answering_ = false;
  }

  void on_line(const std::string& line) {
    // Recorded before the mode is looked at, so lines that get no answer, such as the pager id and
    // the message text, are seen by the tests too.
    record(line);
    if (mode_ != at && line.rfind("AT", 0) == 0) back_to_commands();
    if (mode_ == at) {
      if (line.find("DT") == std::string::npos) return peer_.send("\r\nOK\r\n");
      // The answer is only scheduled here and is sent by loop(). Sleeping in this place would stop
      // the reading, and commands sent by a second alert during the delay would not show up as
      // interleaved.
      answer_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_.answer_delay_ms);
      answering_ = true;
      return;
    }
    if (mode_ == tap) {
      // The logon line gets an ACK and the go-ahead ESC [p, after which the sender may transmit
      // its block.
      if (line.rfind("\x1bPG1", 0) == 0) return peer_.send("\r\x06\r\x1b[p\r");
      // ETX opens the checksum line that closes a block. The id and text lines before it fall
      // through unanswered. Reading line[0] needs a line that is not empty, which loop() ensures.
      if (line[0] == '\x03') return peer_.send(s_.tap_block_answer);
      // EOT on a line of its own is the sender's sign-off.
      if (line == "\x04") return peer_.send("\x1e\r");
    }
  }

  void answer_dial() {
    // Cleared first, so one dial line is answered once.
    answering_ = false;
    peer_.send(s_.dial_answer);
    // BUSY or NO CARRIER leaves the modem in command mode, so the next attempt finds it answering
    // AT lines again.
    if (s_.dial_answer.find("CONNECT") == std::string::npos) return;
    mode_ = s_.after == exchange_script::tap ? tap : s_.after == exchange_script::ucp ? ucp : connected;
    if (mode_ == tap) peer_.send("ID=");
  }

  // Reads what the slave side sends, cuts it into lines or UCP frames and answers them. The state
  // of the call (mode_, answering_, answer_at_) is touched by this thread alone and needs no lock;
  // lines_ and frames_ are shared with the test.
  void loop() {
    std::string pending;
    bool open = false;
    while (!stop_) {
      // Checked on each pass. The short poll timeout below keeps an answer from being more than a
      // few milliseconds late when nothing arrives.
      if (answering_ && std::chrono::steady_clock::now() >= answer_at_) answer_dial();
      pollfd pf{peer_.master(), POLLIN, 0};
      if (::poll(&pf, 1, 5) <= 0) continue;
      char buf[512];
      const ssize_t r = ::read(peer_.master(), buf, sizeof buf);
      if (r <= 0) {
        // Before the first call no slave is open either, and the read fails in the same way. Only
        // a port that was in use counts as a hang-up, and it counts once.
        if (r < 0 && errno == EIO && open) {  // the call's port was closed
          open = false;
          back_to_commands();
          // Half a line left over from the ended call would otherwise be put in front of the next
          // call's first command.
          pending.clear();
        }
        // With no slave open, poll reports the hang-up at once instead of waiting, so without this
        // pause the loop would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      open = true;
      // A read can end in the middle of a line or hold several, so the bytes are collected and the
      // inner loop takes out complete units until none is left.
      pending.append(buf, static_cast<size_t>(r));
      for (;;) {
        if (mode_ == ucp) {
          // In UCP mode data is cut at ETX, which an AT command does not contain. Without this
          // check the first command of a new call would stay in the buffer unanswered. The
          // complete line is waited for, so that the cut at CR below finds it.
          const size_t first = pending.find_first_not_of("\r\n");
          if (first != std::string::npos && pending.compare(first, 2, "AT") == 0 &&
              pending.find('\r', first) != std::string::npos)
            back_to_commands();
        }
        // Tested again because the block above may just have left UCP mode; the pending AT line
        // then takes the path for lines.
        if (mode_ == ucp) {
          const size_t etx = pending.find('\x03');
          if (etx == std::string::npos) break;
          {
            std::lock_guard<std::mutex> l(m_);
            // The frame is kept up to and including its ETX, with whatever came before its start.
            frames_.push_back(pending.substr(0, etx + 1));
          }
          pending.erase(0, etx + 1);
          peer_.send(s_.ucp_answer);
          continue;
        }
        const size_t cr = pending.find('\r');
        // An unfinished line waits for the next read.
        if (cr == std::string::npos) break;
        const std::string line = pending.substr(0, cr);
        pending.erase(0, cr + 1);
        if (!line.empty())
          on_line(line);
        else if (mode_ == tap)
          peer_.send("ID=");  // a terminal asks for the id on every CR
      }
    }
  }

  enum { at, tap, ucp, connected };
  kx_test::pty_peer& peer_;
  exchange_script s_;
  // Starts in command mode, the state of a modem with no call.
  int mode_ = at;
  bool answering_ = false;
  std::chrono::steady_clock::time_point answer_at_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> lines_, frames_;
  // Declared last on purpose: members are initialised in order of declaration, and the thread
  // starts using the others as soon as it is constructed.
  std::thread thread_;
};

// The line settings the actions hand the serial layer (a pty keeps only 8 bits without parity
// itself): the layer's termios device behind a wrapper that records every set_state.
class recording_device final : public platform::serial_device {
 public:
  // Takes ownership of the real device. Apart from set_state, calls are passed straight on, so the
  // actions behave as they do without the wrapper.
  explicit recording_device(std::unique_ptr<platform::serial_device> d) : d_(std::move(d)) {}
  int wait_fd() const override { return d_->wait_fd(); }
  long read(void* b, size_t n) override { return d_->read(b, n); }
  bool write(const void* b, size_t n, uint32_t ms) override { return d_->write(b, n, ms); }
  bool set_state(const platform::serial_dcb& dcb) override {
    {
      std::lock_guard<std::mutex> l(mutex());
      // Noted before the device is asked, so a setting is recorded even if the device refuses it.
      // The lock is released before the call goes on.
      states().push_back(dcb);
    }
    return d_->set_state(dcb);
  }
  bool get_state(platform::serial_dcb& dcb) const override { return d_->get_state(dcb); }
  bool set_dtr(bool on) override { return d_->set_dtr(on); }
  bool set_rts(bool on) override { return d_->set_rts(on); }
  bool carrier() const override { return d_->carrier(); }
  void purge() override { d_->purge(); }
  void close() override { d_->close(); }

  // The mutex and the list are static because the code under test owns the devices, and a test has
  // no instance to ask.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // Returns the list itself, so the caller must hold mutex() while using it.
  static std::vector<platform::serial_dcb>& states() {
    static std::vector<platform::serial_dcb> s;
    return s;
  }
  // The most recent setting is the one in force when the message went out. If none was made, a
  // default-constructed one comes back.
  static platform::serial_dcb last() {
    std::lock_guard<std::mutex> l(mutex());
    return states().empty() ? platform::serial_dcb{} : states().back();
  }

 private:
  std::unique_ptr<platform::serial_device> d_;
};

struct recording_opener {
  recording_opener() {
    {
      std::lock_guard<std::mutex> l(recording_device::mutex());
      // The list outlives a test, so it is emptied here; otherwise last() could return the
      // settings of an earlier test.
      recording_device::states().clear();
    }
    // Takes the usual way from port number to path to device and adds only the wrapper. A port
    // that is not listed or cannot be opened gives null.
    platform::set_serial_opener([](unsigned port) -> std::unique_ptr<platform::serial_device> {
      const std::string path = platform::serial_device_path(port);
      if (path.empty()) return nullptr;
      auto d = platform::serial_open_path(path);
      if (!d) return nullptr;
      return std::make_unique<recording_device>(std::move(d));
    });
  }
  // Removes the lambda again, so devices opened by later tests are not recorded.
  ~recording_opener() { platform::set_serial_opener({}); }
};

// A pty listed as COM kPort with its spare slave closed, so a hang-up reaches the exchange.
struct line_under_test {
  // The first member, so it is constructed before the peer changes the root and destroyed after
  // the peer is gone.
  root_keeper keep;
  kx_test::pty_peer peer{kPort};
  line_under_test() { peer.release_hold(); }
};

// "ATZ" is sent as a command of its own, and "9," goes between AT and DT of the dial line:
// AT9,DT5551234.
const std::string kComm = "<comm><port>COM7</port><initstring>ATZ</initstring><dialstring>9,</dialstring></comm>";

// Complete settings that lead to a sent message; "extra" goes in before the comm element. Several
// tests edit the result by searching for elements such as <dialtries>1</dialtries>, so their exact
// spelling and order matter.
std::string tap_settings(const std::string& extra = "") {
  return "<nv><carriernum>5551234</carriernum><pagerid>4711</pagerid><pagerpass>s3cret</pagerpass>"
         "<dialtries>1</dialtries><dialdelay>0</dialdelay><baud>9600</baud><bits>8</bits><parity>None</parity>" +
         extra + kComm + "</nv>";
}

std::string ucp_settings(const std::string& extra = "") {
  return "<nv><carriernum>5551234</carriernum><pagerid>0612345678</pagerid><pagerpass>pa55word</pagerpass>"
         "<pagerfrom>555</pagerfrom><ucpop>01</ucpop><dialtries>1</dialtries><dialdelay>0</dialdelay>"
         "<baud>9600</baud><bits>8</bits><parity>None</parity>" +
         extra + kComm + "</nv>";
}

// A UCP answer text with its LEN field right.
std::string ucp_answer(const std::string& rest) {
  char len[6];
  // LEN counts everything between STX and ETX: "01/" is 3, the field itself 5 and its slash 1,
  // which makes 9 plus the rest. For "R/01/N/24//XX", 13 characters, it is 22, written as 00022.
  std::snprintf(len, sizeof len, "%05zu", 9 + rest.size());
  return "\x02" + std::string("01/") + len + "/" + rest + "\x03";
}

}  // namespace

TEST(PhoneSettings, PortsLinesAttemptsAndTexts) {
  // The COM prefix may be in either case or absent. Zero stands for no port, and it is the result
  // for a missing number, for null, and for 256, the first number past the range.
  const std::pair<const char*, unsigned> ports[] = {
      {"COM3", 3}, {"com12", 12}, {"7", 7}, {"COM", 0}, {"", 0}, {nullptr, 0}, {"COM256", 0}, {"COM0", 0}};
  for (auto& [text, port] : ports) EXPECT_EQ(alert_phone_port(text), port) << (text ? text : "(null)");

  struct line_row {
    const char *bits, *parity;
    uint32_t want_bits, want_parity;
  };
  // A parity text like 8N1 carries its own bit count, which wins over the bits setting: "7" with
  // "8N1" gives 8. Bits that are not understood become 8, and an unknown parity name becomes 0,
  // the same as none.
  const line_row lines[] = {
      {"7", "8N1", 8, 0}, {"8", "7E1", 7, 1}, {"7", "even", 7, 1}, {"7", "SPACE", 7, 2}, {"7", "Mark", 7, 3},
      {"7", "Odd", 7, 4}, {"7", "Bogus", 7, 0}, {"77", "None", 8, 0}, {"x", "None", 8, 0},
  };
  for (const line_row& r : lines) {
    const alert_phone_line l = alert_phone_line_of("4800", r.bits, r.parity);
    EXPECT_EQ(l.bits, r.want_bits) << r.bits << " " << r.parity;
    EXPECT_EQ(l.parity, r.want_parity) << r.bits << " " << r.parity;
    EXPECT_EQ(l.baud, 4800u);
  }

  // The result stays between 1 and 15: zero or unreadable text still makes one attempt, and 40 is
  // cut to 15.
  const std::pair<const char*, unsigned> tries[] = {{"0", 1}, {"3", 3}, {"15", 15}, {"40", 15}, {"x", 1}, {"", 1}};
  for (auto& [text, n] : tries) EXPECT_EQ(alert_phone_attempts(text), n) << text;

  // Digits and hyphens stay, and each run of other characters becomes one space: "Disk C: " turns
  // into " " and "% full, call " into " ". The spaces at both ends are kept.
  EXPECT_EQ(alert_pager_numeric_text("Disk C: 95% full, call 555-1234 now"), " 95 555-1234 ");
  EXPECT_EQ(alert_pager_numeric_text("a1 \t b2--c"), " 1 2-- ");
  // A beeper takes digits, * and #, so the hyphen of "3-4" is dropped here, unlike in the pager
  // text above. The pauses become commas between number and digits.
  EXPECT_EQ(alert_beeper_dial_string(false, "5551234", 3, "Server 12 down * code 3-4 #9"), "5551234,,,12*34#9");
  // 500 pauses are cut to 120, and the first argument puts a T in front of the number.
  EXPECT_EQ(alert_beeper_dial_string(true, "5551234", 500, "1"), "T5551234" + std::string(120, ',') + "1");
}

TEST(PhoneActions, RoutineTableHoldsThem) {
  const std::pair<uint32_t, alert_action_routine> cases[] = {
      {1000004, alert_beeper},   {1000003, alert_tap_text},    {1000002, alert_tap_numeric},
      {1000008, alert_ucp_text}, {1000009, alert_ucp_numeric}, {1000013, alert_gsm_text},
  };
  for (auto& [type, routine] : cases) EXPECT_EQ(alert_routine_for_type(type), routine) << type;
}

TEST(PhoneActions, MissingSettingsTouchNoEquipment) {
  // The port exists and a modem would answer on it, so a routine that went ahead despite the
  // missing setting would leave lines behind.
  line_under_test line;
  exchange ex(line.peer, {});
  const std::string gsm = "<nv><pagerid>4915112345678</pagerid><dialtries>1</dialtries><dialdelay>0</dialdelay>"
                          "<baud>9600</baud><bits>8</bits><parity>None</parity><comm><port>COM7</port></comm></nv>";
  struct row {
    const char* what;
    alert_action_routine routine;
    std::string nv;
    bool with_text;
  };
  // Each row leaves out one thing its routine needs. The row with an empty tapi element has a
  // usable COM line as well: the element alone selects TAPI, where the modem is then missing.
  const row rows[] = {
      {"beeper without text", alert_beeper, "<nv><carriernum>1</carriernum><inputdelay>2</inputdelay>" + kComm + "</nv>",
       false},
      {"beeper without pauses", alert_beeper, "<nv><carriernum>1</carriernum>" + kComm + "</nv>", true},
      {"beeper on COM without digits", alert_beeper,
       "<nv><carriernum>1</carriernum><inputdelay>2</inputdelay><comm><port>COM</port></comm></nv>", true},
      {"beeper on TAPI without modem", alert_beeper,
       "<nv><carriernum>1</carriernum><inputdelay>2</inputdelay><usetapi>true</usetapi></nv>", true},
      {"TAP without pager id", alert_tap_text,
       "<nv><carriernum>1</carriernum><dialtries>1</dialtries><dialdelay>0</dialdelay><baud>9600</baud><bits>8</bits>"
       "<parity>None</parity>" + kComm + "</nv>", true},
      {"TAP without dial string", alert_tap_numeric,
       "<nv><carriernum>1</carriernum><pagerid>2</pagerid><dialtries>1</dialtries><dialdelay>0</dialdelay>"
       "<baud>9600</baud><bits>8</bits><parity>None</parity><comm><port>COM7</port><initstring/></comm></nv>", true},
      {"TAP with a tapi element but no modem", alert_tap_text, tap_settings("<tapi/>"), true},
      {"UCP without parity", alert_ucp_text,
       "<nv><carriernum>1</carriernum><pagerid>2</pagerid><dialtries>1</dialtries><dialdelay>0</dialdelay>"
       "<baud>9600</baud><bits>8</bits>" + kComm + "</nv>", true},
      {"GSM without port", alert_gsm_text,
       "<nv><pagerid>4915112345678</pagerid><dialtries>1</dialtries><dialdelay>0</dialdelay><baud>9600</baud>"
       "<bits>8</bits><parity>None</parity></nv>", true},
      {"GSM without text", alert_gsm_text, gsm, false},
  };
  for (const row& r : rows) {
    // The text has a digit in it, so the rows for numeric messages fail for their missing setting
    // and not for want of digits.
    xml_ptr result = r.with_text ? run(r.routine, r.nv, {{"text", "hello 1"}}) : run(r.routine, r.nv, {});
    EXPECT_EQ(code_of(result), "101") << r.what;
  }
  std::vector<std::string> sent;
  ASSERT_TRUE(kx_test::lines_so_far(line.peer, ex, sent));
  // Code 101 alone would not show that the check came before the port was used; the empty list
  // does.
  EXPECT_TRUE(sent.empty()) << testing::PrintToString(sent);
}

TEST(Beeper, DialsTheDigitsBehindTheNumberAndPauses) {
  line_under_test line;
  recording_opener record;
  exchange ex(line.peer, {});
  const std::string nv = "<nv><carriernum>5551234</carriernum><inputdelay>3</inputdelay>" + kComm + "</nv>";
  xml_ptr r = run(alert_beeper, nv, {{"text", "Disk 9 at 95% - call 4*7#"}});
  EXPECT_TRUE(sent(r)) << code_of(r);
  // The text leaves 9, 95 and 4*7#, dialled as 9954*7# behind three commas. The set-up command
  // goes out three times. Neither ATZ nor the "9," of the settings appears: the beeper does not
  // use them.
  EXPECT_EQ(ex.lines(), (std::vector<std::string>{"ATE0Q0V1X3", "ATE0Q0V1X3", "ATE0Q0V1X3", "ATX3DT5551234,,,9954*7#"
                                                                                            }));
  // The content had no "test" entry, so no log is made.
  EXPECT_FALSE(xml_find_child(r.get(), "log"));
  const platform::serial_dcb dcb = recording_device::last();
  // The settings name no baud, bits or parity; the beeper brings its own line of 2400 baud with 8
  // bits and no parity.
  EXPECT_EQ(dcb.baud, 2400u);
  EXPECT_EQ(dcb.byte_size, 8);
  EXPECT_EQ(dcb.parity, platform::NOPARITY);
}

TEST(Beeper, NoCarrierAndTapiAreNotSent) {
  {
    line_under_test line;
    exchange_script s;
    s.dial_answer = "\r\nNO CARRIER\r\n";
    exchange ex(line.peer, s);
    const std::string nv = "<nv><carriernum>5551234</carriernum><inputdelay>0</inputdelay>" + kComm + "</nv>";
    xml_ptr r = run(alert_beeper, nv, {{"text", "1"}, {"test", "1"}});
    EXPECT_EQ(code_of(r), "301");
    EXPECT_STREQ(xml_get_text(r.get(), "errortext", ""),
                 "The outbound alert message did not reach its destination (Connect Fail: NO CARRIER)");
    EXPECT_EQ(ex.dials().size(), 1u);
  }
  // There is no telephony service: the line fails with "no tapi available", which is not a page.
  const std::string tapi = "<nv><carriernum>5551234</carriernum><inputdelay>0</inputdelay><usetapi>1</usetapi>"
                           "<tapi><modem>Some Modem</modem></tapi></nv>";
  // The pseudo-terminal of the block above is gone by now. The TAPI way fails without needing a
  // port.
  xml_ptr r = run(alert_beeper, tapi, {{"text", "1"}});
  EXPECT_EQ(code_of(r), "301");
  EXPECT_STREQ(xml_get_text(r.get(), "errortext", ""),
               "The outbound alert message did not reach its destination (Connect Fail: tapi init failure)");
}

TEST(Beeper, TwoAlertsAtOnceDialOneAfterTheOther) {
  line_under_test line;
  exchange_script s;
  s.answer_delay_ms = 300;  // long enough for a second call to interleave its commands
  exchange ex(line.peer, s);
  const std::string nv = "<nv><carriernum>5551234</carriernum><inputdelay>0</inputdelay>" + kComm + "</nv>";
  std::string a, b;
  // Each thread writes a string of its own, and the test reads both only after the joins.
  std::thread first([&] { a = sent(run(alert_beeper, nv, {{"text", "111"}})) ? "sent" : "not sent"; });
  std::thread second([&] { b = sent(run(alert_beeper, nv, {{"text", "222"}})) ? "sent" : "not sent"; });
  first.join();
  second.join();
  EXPECT_EQ(a, "sent");
  EXPECT_EQ(b, "sent");
  const std::vector<std::string> got = ex.lines();
  // Two calls of four lines: three set-up commands and the dial line. Either alert may be first,
  // so the loop accepts both numbers at each place, but a set-up command of one call inside the
  // other would break the pattern.
  ASSERT_EQ(got.size(), 8u);
  for (size_t call = 0; call < 2; ++call) {
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got[call * 4 + i], "ATE0Q0V1X3") << call;
    EXPECT_TRUE(got[call * 4 + 3] == "ATX3DT5551234111" || got[call * 4 + 3] == "ATX3DT5551234222") << got[call * 4 + 3];
  }
  // Different dial lines mean that both alerts were dialled, not one of them twice.
  EXPECT_NE(got[3], got[7]);
}

TEST(TapPaging, ThroughTheModemWithItsStringsAndLineSettings) {
  struct row {
    const char* what;
    alert_action_routine routine;
    std::vector<std::pair<std::string, std::string>> edits;  // setting text replaced
    const char* text;
    const char* block_text;
    std::vector<std::string> commands;
    uint8_t size, parity;
  };
  // The second AT line with the & settings is left out when highspeed is false. In the numeric row
  // the message is reduced to its digits and hyphens, and the trailing text after the phone number
  // is absent, so no space ends it.
  const row rows[] = {
      {"text, 8N1 overrides 7 bits", alert_tap_text,
       {{"<bits>8</bits>", "<bits>7</bits>"}, {"<parity>None</parity>", "<parity>8N1</parity>"}}, "Disk C: 95% full",
       "Disk C: 95% full", {"ATE0Q0V1X3", "ATZ", "AT&B1&M0&K0", "ATE0Q0V1X3", "AT9,DT5551234"}, 8, platform::NOPARITY},
      {"numeric, 7E1, no second init string", alert_tap_numeric,
       {{"<parity>None</parity>", "<parity>7E1</parity>"},
        {"</initstring>", "</initstring><highspeed>false</highspeed>"}},
       "Disk C: 95% full, call 555-1234", " 95 555-1234",
       {"ATE0Q0V1X3", "ATZ", "ATE0Q0V1X3", "AT9,DT5551234"}, 7, platform::EVENPARITY},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    line_under_test line;
    recording_opener record;
    exchange_script s;
    s.after = exchange_script::tap;
    exchange ex(line.peer, s);
    std::string nv = tap_settings();
    // The text to replace has to occur in the settings: if find() fails, replace() throws.
    for (const auto& [from, to] : r.edits) nv.replace(nv.find(from), from.size(), to);
    // The routines report their progress on standard output, which is captured both to check it
    // and to keep it out of the test's own output.
    testing::internal::CaptureStdout();
    xml_ptr result = run(r.routine, nv, {{"text", r.text}, {"test", "1"}});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sent(result)) << code_of(result);
    EXPECT_NE(out.find("] pager conected\n"), std::string::npos) << out;
    std::vector<std::string> got = ex.lines();
    // Behind the commands come at least three lines: logon, pager id and message. The ASSERT
    // guards the indexing below.
    ASSERT_GE(got.size(), r.commands.size() + 3);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(r.commands.size())), r.commands);
    EXPECT_EQ(got[r.commands.size()], "\x1bPG1s3cret");
    // The literal is split because a hex escape takes all hex digits that follow, and "\x024711"
    // would be one escape.
    EXPECT_EQ(got[r.commands.size() + 1], "\x02" "4711");
    EXPECT_EQ(got[r.commands.size() + 2], r.block_text);
    const platform::serial_dcb dcb = recording_device::last();
    EXPECT_EQ(dcb.baud, 9600u);
    EXPECT_EQ(dcb.byte_size, r.size);
    EXPECT_EQ(dcb.parity, r.parity);
    // The test's log shows the dialogue, with the password as '*'.
    const std::string shown = all_log_text(result);
    // Six asterisks for the six characters of the password. The modem side got the real one, as
    // checked above, so only the log hides it.
    EXPECT_NE(shown.find("\x1bPG1******\r"), std::string::npos);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
    EXPECT_NE(shown.find(r.block_text), std::string::npos);
  }
}

TEST(TapPaging, AttemptsDelaysAndTheTestsSingleAttempt) {
  struct row {
    const char* tries;
    bool test;
    size_t dials;
  };
  // The expected dials follow the limits of 1 and 15. In the last row the test's single attempt
  // wins over the five in the settings.
  const row rows[] = {{"0", false, 1}, {"3", false, 3}, {"40", false, 15}, {"5", true, 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.tries + std::string(r.test ? " test" : ""));
    line_under_test line;
    exchange_script s;
    s.dial_answer = "\r\nBUSY\r\n";
    exchange ex(line.peer, s);
    std::string nv = tap_settings();
    // 24 is the length of the element that is replaced.
    nv.replace(nv.find("<dialtries>1</dialtries>"), 24, std::string("<dialtries>") + r.tries + "</dialtries>");
    testing::internal::CaptureStdout();
    xml_ptr result = r.test ? run(alert_tap_text, nv, {{"text", "x"}, {"test", "1"}}) : run(alert_tap_text, nv, {{"text", "x"}});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code_of(result), "301");
    // The line's answer reaches the alert's result, with or without a test's log.
    EXPECT_STREQ(xml_get_text(result.get(), "errortext", ""),
                 "The outbound alert message did not reach its destination (Connect Fail: BUSY)");
    EXPECT_EQ(ex.dials().size(), r.dials);
    size_t failures = 0;
    // Moving on by one after each hit is enough to count the messages without finding the same one
    // twice.
    for (size_t at = 0; (at = out.find("] tapi connect failure\n", at)) != std::string::npos; ++at) ++failures;
    EXPECT_EQ(failures, r.dials);
    EXPECT_EQ(xml_find_child(result.get(), "log") != nullptr, r.test);
    if (r.test) {
      const std::vector<log_line> lines = log_lines(result);
      ASSERT_FALSE(lines.empty());
      // The failed connection is the last thing logged, with the modem's answer as its bytes.
      EXPECT_EQ(lines.back().reason, "Connect Fail");
      EXPECT_EQ(lines.back().bytes, "BUSY");
    }
  }
  // "dialdelay" waits between attempts, not after the last: two attempts a second apart take that
  // second at least; one attempt with a delay of 90 s ends at once (well within the bound of a
  // minute, which one that waited after it would pass).
  const struct {
    const char* tries;
    const char* delay;
    int64_t at_least_ms, below_ms;
  } delays[] = {{"2", "1", 1000, 60000}, {"1", "90", 0, 60000}};
  for (const auto& d : delays) {
    SCOPED_TRACE(std::string(d.tries) + " attempts, " + d.delay + " s apart");
    line_under_test line;
    exchange_script s;
    s.dial_answer = "\r\nBUSY\r\n";
    exchange ex(line.peer, s);
    std::string nv = tap_settings();
    // 48 covers both elements, 24 characters each, which therefore have to stay next to each other
    // in tap_settings().
    nv.replace(nv.find("<dialtries>1</dialtries><dialdelay>0</dialdelay>"), 48,
               std::string("<dialtries>") + d.tries + "</dialtries><dialdelay>" + d.delay + "</dialdelay>");
    // A steady clock, so a change of the system time during the wait cannot distort the measured
    // time.
    const auto t0 = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_EQ(code_of(run(alert_tap_text, nv, {{"text", "x"}})), "301");
    testing::internal::GetCapturedStdout();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, d.at_least_ms);
    EXPECT_LT(ms, d.below_ms);
    EXPECT_EQ(ex.dials().size(), size_t(std::stoi(d.tries)));
  }
}

TEST(TapPaging, TapiLineFailsEveryAttempt) {
  testing::internal::CaptureStdout();
  // There is no comm element and no usetapi, so the tapi element alone selects the line. The pager
  // password is missing too, and the routine still gets as far as connecting: it is not among the
  // required settings.
  xml_ptr result = run(alert_tap_text,
                       "<nv><carriernum>5551234</carriernum><pagerid>4711</pagerid><dialtries>2</dialtries>"
                       "<dialdelay>0</dialdelay><baud>9600</baud><bits>8</bits><parity>None</parity>"
                       "<tapi><modem>Modem 1</modem></tapi></nv>",
                       {{"text", "x"}, {"test", "1"}});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code_of(result), "301");
  EXPECT_NE(out.find("] tapi connect failure\n"), std::string::npos);
  const std::vector<log_line> lines = log_lines(result);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().reason, "Connect Fail");
  EXPECT_EQ(lines.back().bytes, "tapi init failure");
}

TEST(UcpMessages, CentreAnswersAndTheErrorEndsTheTranscript) {
  struct row {
    const char* what;
    alert_action_routine routine;
    std::string answer;
    const char* code;
    const char* error;
    const char* message;  // the message field the centre gets
  };
  // The text message goes out as type 3 with each character in hex, "Hi" as 4869. The numeric one
  // goes as type 2 with the bare digits: "555-1234" loses its hyphen, which TAP keeps. The refusal
  // ends in XX, which is no hex number, and its code 24 still decides the error text.
  const row rows[] = {
      {"accepted", alert_ucp_text, ucp_answer("R/01/A/0612345678:090996101010/4D"), "", nullptr, "/3/486920746865726521/"},
      {"refused", alert_ucp_numeric, ucp_answer("R/01/N/24//XX"), "301", "message too long", "/2/5551234/"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    line_under_test line;
    exchange_script s;
    s.after = exchange_script::ucp;
    s.ucp_answer = r.answer;
    exchange ex(line.peer, s);
    testing::internal::CaptureStdout();
    xml_ptr result = run(r.routine, ucp_settings(), {{"text", r.routine == alert_ucp_text ? "Hi there!" : "call 555-1234 now"}, {"test", "1"}});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code_of(result), r.code);
    const std::vector<std::string> frames = ex.frames();
    // An ASSERT, because the checks below read frames[0].
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].find("/pa55word/"), std::string::npos);  // the centre gets the password
    EXPECT_NE(frames[0].find(r.message), std::string::npos) << frames[0];
    const std::string shown = all_log_text(result);
    EXPECT_EQ(shown.find("pa55word"), std::string::npos);
    // One asterisk for each of the eight characters of the password.
    EXPECT_NE(shown.find("/********/"), std::string::npos);
    if (r.error) {
      EXPECT_STREQ(xml_get_text(result.get(), "errortext", ""), r.error);
      // The centre's error has to arrive in three places: the result, standard output and the end
      // of the log.
      EXPECT_NE(out.find(std::string("] ucp error: ") + r.error + "\n"), std::string::npos) << out;
      const std::vector<log_line> lines = log_lines(result);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().reason, "Log End");
      EXPECT_EQ(lines.back().bytes, r.error);
    } else {
      EXPECT_TRUE(sent(result));
    }
  }
}

TEST(UcpMessages, TapiElementChoosesTheLineUnlessUsetapiSaysOtherwise) {
  const std::string tapi = "<tapi><modem>Modem 1</modem></tapi>";
  {
    // No answer from a centre: the text of 301, with why the line failed.
    testing::internal::CaptureStdout();
    // The settings also hold a working COM line. The tapi element takes precedence over it, so no
    // port is needed in this block.
    xml_ptr result = run(alert_ucp_text, ucp_settings(tapi), {{"text", "x"}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(code_of(result), "301");
    EXPECT_STREQ(xml_get_text(result.get(), "errortext", ""),
                 "The outbound alert message did not reach its destination (Connect Fail: tapi init failure)");
  }
  line_under_test line;
  exchange_script s;
  s.dial_answer = "\r\nNO CARRIER\r\n";
  exchange ex(line.peer, s);
  testing::internal::CaptureStdout();
  // With usetapi set to false the same tapi element is ignored. The error now comes from the modem
  // on COM7, and the dial line proves that it was used.
  xml_ptr result = run(alert_ucp_text, ucp_settings("<usetapi>false</usetapi>" + tapi), {{"text", "x"}});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(code_of(result), "301");
  EXPECT_STREQ(xml_get_text(result.get(), "errortext", ""),
               "The outbound alert message did not reach its destination (Connect Fail: NO CARRIER)");
  EXPECT_EQ(ex.dials(), std::vector<std::string>{"AT9,DT5551234"});
}

namespace {

// A GSM phone needs no init string or dial string, only the port. Three attempts are set, so a
// failed alert and a failed test can be told apart by their counts.
std::string gsm_settings(const char* recipient, const char* pin = "1234") {
  return std::string("<nv><pagerid>") + recipient + "</pagerid><pagerpin>" + pin +
         "</pagerpin><dialtries>3</dialtries><dialdelay>0</dialdelay><baud>9600</baud><bits>8</bits>"
         "<parity>None</parity><comm><port>COM7</port></comm></nv>";
}

}  // namespace

TEST(GsmAlert, CheckAndSendFailuresEndTheTranscript) {
  struct row {
    const char* what;
    kx_test::phone_script script;
    const char* recipient;
    const char* last_text;  // null: sent
    size_t cpin_queries;
  };
  // This phone asks for a PIN, refuses the one it gets, and on the second query still reports that
  // it wants one. That makes two queries in the row below.
  kx_test::phone_script wants_pin;
  wants_pin.cpin = "\r\n+CPIN: SIM PIN\r\n" + kx_test::OK;
  wants_pin.cpin_after_pin = wants_pin.cpin;
  wants_pin.pin_answer = kx_test::ERROR;
  // The third recipient has nine digits, one fewer than the smallest length allowed.
  const row rows[] = {
      {"sent as a PDU", {}, "+4915112345678", nullptr, 1},
      {"the PIN is refused", wants_pin, "4915112345678", "Modem doesn't have / receive the correct PIN", 2},
      {"nine digits", {}, "491511234",
       "The recipient's phone number must be a numeric number between 10 and 15 digits in length", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    for (bool test : {true, false}) {
      line_under_test line;
      kx_test::gsm_phone phone(line.peer, r.script);
      testing::internal::CaptureStdout();
      xml_ptr result = test ? run(alert_gsm_text, gsm_settings(r.recipient), {{"text", "Disk full"}, {"test", "1"}})
                            : run(alert_gsm_text, gsm_settings(r.recipient), {{"text", "Disk full"}});
      const std::string out = testing::internal::GetCapturedStdout();
      // A test makes one attempt, an alert "dialtries".
      const size_t attempts = r.last_text && !test ? 3 : 1;
      // The command is sent once per attempt, so its count is the number of attempts.
      EXPECT_EQ(phone.count("AT+GCAP"), attempts);
      if (!r.last_text) {
        EXPECT_TRUE(sent(result)) << code_of(result);
        EXPECT_EQ(phone.bodies().size(), 1u);
        // A sent message has no error text and no error at the end of the log, so the remaining
        // checks do not apply.
        continue;
      }
      EXPECT_EQ(code_of(result), "301");
      // What went wrong reaches the alert's result, not only standard output.
      EXPECT_STREQ(xml_get_text(result.get(), "errortext", ""), r.last_text);
      EXPECT_NE(out.find(std::string("] sms error: ") + r.last_text + "\n"), std::string::npos) << out;
      if (!test) continue;
      const std::vector<log_line> lines = log_lines(result);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().reason, "Log End");
      EXPECT_EQ(lines.back().bytes, r.last_text);
      const std::string shown = all_log_text(result);
      EXPECT_EQ(shown.find("1234\r"), std::string::npos);
      if (r.cpin_queries == 2) {
        // The PIN is shown as one asterisk for each of its four digits, inside the command that
        // carried it.
        EXPECT_NE(shown.find("AT+CPIN=\"****\""), std::string::npos) << shown;
      }
    }
  }
}

TEST(GsmAlert, TextModeByTheBehaviourModifier) {
  // The modifier is a global of the whole test binary, so it has to be reset at the end, or later
  // GSM tests would send in text mode. No ASSERT stands in between that could leave the test
  // early.
  quirk(QUIRK_ALERTING_GSM_TEXTMODE_ENABLE).value = 1;
  quirk(QUIRK_ALERTING_GSM_TEXTMODE_ENABLE).set = true;
  {
    line_under_test line;
    kx_test::gsm_phone phone(line.peer, {});
    testing::internal::CaptureStdout();
    xml_ptr result = run(alert_gsm_text, gsm_settings("+4915112345678"), {{"text", "Disk full"}});
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sent(result)) << code_of(result);
    EXPECT_EQ(phone.count("AT+CMGF=1"), 1u);
    // The number goes out without the plus sign of the setting.
    EXPECT_EQ(phone.count("AT+CMGS=\"4915112345678\""), 1u);
    // In text mode the message is sent as it is, closed by Ctrl-Z (0x1a), which tells the phone
    // that the text is complete.
    EXPECT_EQ(phone.bodies(), std::vector<std::string>{"Disk full\x1a"});
  }
  quirks_reset_for_tests();
}

TEST(GsmAlert, NoPhoneOnThePortIsNotLogged) {
  // The port is listed and can be opened, so the failure comes from the silence on it and not from
  // a missing device.
  line_under_test line;  // nothing answers
  testing::internal::CaptureStdout();
  xml_ptr result = run(alert_gsm_text, gsm_settings("4915112345678"), {{"text", "x"}, {"test", "1"}});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code_of(result), "301");
  EXPECT_NE(out.find("] sms error: Unable to initialize modem\n"), std::string::npos);
  EXPECT_STREQ(xml_get_text(result.get(), "errortext", ""), "Unable to initialize modem");
  // Here the error shows in the result and on standard output only. This differs from a phone that
  // answers and then fails, where "Log End" carries the text.
  for (const log_line& l : log_lines(result)) EXPECT_NE(l.reason, "Log End");
}

namespace {

// Builds one entry by hand: four 32-bit little-endian numbers (time, kind, data length and a
// zero), then the data. The bytes do not depend on the byte order of the machine or on the code
// that writes transcripts.
void put_entry(std::string& b, uint32_t time, uint32_t kind, const std::string& data) {
  auto le = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
  };
  le(time);
  le(kind);
  le(uint32_t(data.size()));
  le(0);
  b += data;
}

}  // namespace

TEST(TranscriptTree, LinesReasonsJoinsAndViews) {
  std::string b;
  // The first entry holds the start as an absolute time and becomes "start", not a line. The times
  // after it are small offsets.
  put_entry(b, 1700000000, COMM_LOG_START, "");
  put_entry(b, 5, COMM_SENT, "AT&B1 <x>\r");
  put_entry(b, 100, COMM_RECV, "OK");
  put_entry(b, 110, COMM_RECV, "\r\n");   // 10 ms later: joined
  put_entry(b, 150, COMM_RECV, "again");  // 40 ms later: a line of its own
  put_entry(b, 160, COMM_CONNECT, "");
  put_entry(b, 161, 9, "?");
  // 17 bytes are one more than a row of the text view holds, so the view needs a second row.
  put_entry(b, 170, COMM_LOG_END, std::string(17, 'a'));
  xml_ptr log(xml_new());
  comm_transcript_bytes_to_tree(b, log.get());
  EXPECT_STREQ(xml_get_text(log.get(), "start", ""), "1700000000");
  struct want {
    const char *time, *reason, *left, *right;
  };
  // "left" is HTML: & and < are escaped, a space becomes &nbsp;, control characters become dots,
  // and each row of up to 16 bytes ends in <br>. "right" has the same bytes in hex. The joined
  // line keeps the time of its first piece, 100. A null "left" means the field must be absent; a
  // null "right" is not checked.
  const want rows[] = {
      {"5", "Sent", "AT&amp;B1&nbsp;&lt;x&gt;.<br>\r\n", "41 54 26 42 31 20 3C 78 3E 0D "},
      {"100", "Recv", "OK..<br>\r\n", "4F 4B 0D 0A "},
      {"150", "Recv", "again<br>\r\n", "61 67 61 69 6E "},
      {"160", "Connect", nullptr, nullptr},
      {"161", "??", "?<br>\r\n", "3F "},
      {"170", "Log End", "aaaaaaaaaaaaaaaa<br>\r\na<br>\r\n", nullptr},
  };
  ASSERT_EQ(xml_count_elements(log.get(), "line"), std::size(rows));
  for (unsigned i = 0; i < std::size(rows); ++i) {
    const xml_obj* line = xml_find_child(log.get(), "line", i);
    EXPECT_STREQ(xml_get_text(line, "time", ""), rows[i].time);
    EXPECT_STREQ(xml_get_text(line, "reason", ""), rows[i].reason);
    if (rows[i].left) {
      EXPECT_STREQ(xml_get_text(line, "left", ""), rows[i].left) << i;
    } else {
      EXPECT_FALSE(xml_find_value(line, "left")) << i;
    }
    if (rows[i].right) {
      EXPECT_STREQ(xml_get_text(line, "right", ""), rows[i].right) << i;
    }
  }
  // A truncated last entry is left out, never read past.
  xml_ptr cut(xml_new());
  // The last entry still announces 17 bytes but only 14 are left, so it is dropped whole and the
  // lines before it stay.
  comm_transcript_bytes_to_tree(b.substr(0, b.size() - 3), cut.get());
  EXPECT_EQ(xml_count_elements(cut.get(), "line"), std::size(rows) - 1);

  // A null on either side is refused with false. An empty transcript is valid: it gives a start
  // time and no lines.
  EXPECT_FALSE(comm_transcript_to_tree(nullptr, log.get()));
  comm_transcript t;
  EXPECT_FALSE(comm_transcript_to_tree(&t, nullptr));
  xml_ptr fresh(xml_new());
  EXPECT_TRUE(comm_transcript_to_tree(&t, fresh.get()));
  EXPECT_NE(std::string(xml_get_text(fresh.get(), "start", "")), "0");
  EXPECT_EQ(xml_count_elements(fresh.get(), "line"), 0u);
}
