#include "clients/tap_pager.h"
#include "pty_peer.h"

#include <gtest/gtest.h>

#include <cstdio>

using kx_test::line_device;
using kx_test::pty_peer;
using kx_test::read_transcript;
using kx_test::transcript_data;

namespace {

constexpr unsigned kPort = 5;

std::string hex(std::string_view s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// The checksum as Python computes it from the TAP rule (7-bit sum, three nibbles plus '0').
std::string python_checksum(std::string_view block) {
  std::string cmd = "/usr/bin/python3 -c \"import sys; b=bytes.fromhex(sys.argv[1]); s=sum(c & 0x7f for c in b); "
                    "print(''.join(chr(((s >> k) & 15) + 48) for k in (8, 4, 0)))\" " + hex(block);
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct tap_session {
  explicit tap_session(line_device::responder r) : dev(peer, std::move(r)) {
    auto d = platform::serial_open(kPort);
    if (d && d->set_state(port.line_settings())) port.open_handle(std::move(d));
  }
  pty_peer peer{kPort};
  line_device dev;
  sioObj port{9600, 7, 1};
};

// A terminal that lets the logon in and answers each block with `block_answer`.
line_device::responder terminal(std::string block_answer, int* eots) {
  return [block_answer, eots](const std::string& line) -> std::string {
    if (line.rfind("\x1bPG1", 0) == 0) return "\r\x06\r\x1b[p\r";
    if (line[0] == '\x03') return block_answer;
    if (line == "\x04") {
      ++*eots;
      return "\x1e\r";
    }
    return "";
  };
}

}  // namespace

TEST(TapBlock, ChecksumsAgreeWithPython) {
  EXPECT_EQ(tap_message_block("123", "Hi"), "\x02" "123\rHi\r\x03" "166\r");
  const std::pair<std::string, std::string> cases[] = {
      {"123", "Hi"},
      {"5551234", "Server DOWN: disk C: 99% full ~{}|"},
      {"9", std::string(300, '~')},  // cut at 250, the sum carries into the high nibble
      {"77", "tab\there, caf\xc3\xa9 and \x7f"},
  };
  for (auto& [id, msg] : cases) {
    SCOPED_TRACE(msg);
    std::string block = tap_message_block(id, msg);
    size_t etx = block.find('\x03');
    ASSERT_NE(etx, std::string::npos);
    EXPECT_EQ(block.substr(etx + 1), python_checksum(block.substr(0, etx + 1)) + "\r");
    for (size_t i = block.find('\r') + 1; i < etx - 1; ++i) {
      EXPECT_GE(static_cast<unsigned char>(block[i]), 0x20);
      EXPECT_LE(static_cast<unsigned char>(block[i]), 0x7F);
    }
  }
  EXPECT_EQ(tap_message_block("9", std::string(300, 'x')).size(), 1 + 1 + 1 + 250 + 1 + 1 + 3 + 1u);
  EXPECT_EQ(tap_message_block("1", "caf\xc3\xa9"), std::string("\x02") + "1\rcaf\r\x03" + tap_checksum("\x02" "1\rcaf\r\x03") + "\r");
}

TEST(TapPage, CompletesWithTheLogonCutAndEndsWithEot) {
  int eots = 0;
  tap_session s(terminal("\r\x06\r", &eots));
  s.peer.send("ID=");
  // The page ends once the terminal has answered its EOT: every line is read by then.
  EXPECT_TRUE(tap_page_send(s.port, "123", "Hi", "secret99"));
  EXPECT_EQ(s.dev.lines(), (std::vector<std::string>{"\x1bPG1secret", "\x02" "123", "Hi", "\x03" "166", "\x04"}));
  EXPECT_EQ(eots, 1);
  s.port.close_port();
  auto t = read_transcript(s.port.transcript().bytes());
  std::string sent = transcript_data(t, COMM_SENT);
  EXPECT_NE(sent.find("\x1bPG1******\r"), std::string::npos);
  EXPECT_EQ(sent.find("secret"), std::string::npos);
}

TEST(TapPage, RefusalsEndThePage) {
  struct row {
    const char* name;
    std::string logon_answer, block_answer;
    size_t blocks, logons;
  };
  const row rows[] = {
      {"block NAK", "\r\x06\r\x1b[p\r", "\r\x15\r", 4, 1},
      {"block EOT", "\r\x06\r\x1b[p\r", "\x04\r", 1, 1},
      {"logon NAK", "\n\x15\r", "", 0, 4},
      {"forced disconnect", "\r\x1b\x04\r", "", 0, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string logon = r.logon_answer, block = r.block_answer;
    tap_session s([logon, block](const std::string& line) -> std::string {
      if (line.rfind("\x1bPG1", 0) == 0) return logon;
      if (line[0] == '\x03') return block;
      return "";
    });
    s.peer.send("ID=");
    EXPECT_FALSE(tap_page_send(s.port, "123", "Hi", nullptr));
    std::vector<std::string> sent;
    ASSERT_TRUE(kx_test::lines_so_far(s.peer, s.dev, sent));
    size_t blocks = 0, logons = 0;
    for (const std::string& l : sent) {
      blocks += l[0] == '\x03';
      logons += l == "\x1bPG1";
      EXPECT_NE(l, "\x04");  // no EOT without an ACK
    }
    EXPECT_EQ(blocks, r.blocks);
    EXPECT_EQ(logons, r.logons);
  }
}
