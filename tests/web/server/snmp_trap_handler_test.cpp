// Trap reception without the service: the trap log's value texts, hex dump and date text, and the
// datagram handler over traps made by Debian's snmptrap, with trap monitors in the store and a
// recording alert hook in place of the service's dispatchers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "harness/temp_folder.h"
#include "web/server/snmp_trap_handler.h"
#include "web/server/trap_log.h"
#include "web/server/web_listener.h"

namespace {

// Runs the value printer into a fresh queue and returns all it wrote, so a test can compare the
// whole text; prefix chooses between the form with a type word and quotes and the bare value.
std::string text_of(const typed_value& v, bool prefix) {
  MemQ q(4080);
  trap_value_text(q, v, prefix);
  return q.to_string();
}

// The length comes from the string's size, not from a terminator, so zero bytes inside the data
// reach the dump too.
std::string dump_of(const std::string& bytes) {
  MemQ q(4080);
  trap_hex_dump(q, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return q.to_string();
}

// The command's error output is merged into the result and its exit status is dropped, so a tool
// that is missing or refuses its arguments shows up as unexpected text in the caller's comparison.
// A shell that can't be started gives an empty string.
std::string sh(const std::string& cmd) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) ::pclose(p);
  return out;
}

// The datagram Debian's snmptrap sends with `args` (after the version options), caught on loopback.
std::string snmptrap_datagram(const std::string& args) {
  // Close-on-exec keeps this socket out of the shell that sh() starts below.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so bind takes any free one and getsockname reads back which it was; runs
  // side by side don't collide on a fixed port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  // The "@" in args marks where the destination goes, since snmptrap wants it between its options
  // and the trap's fields. It must be there: without it find gives npos and replace throws. The
  // tool has ended before the poll below starts, which is fine because the socket is already bound
  // and the kernel queues the datagram.
  const std::string out = sh("snmptrap -m '' " + std::string(args).replace(args.find("@"), 1, "127.0.0.1:" + port));
  std::string got;
  pollfd p{s, POLLIN, 0};
  // Five seconds at most: if nothing arrives the result stays empty, and the check below fails
  // with the tool's own output as the message.
  if (::poll(&p, 1, 5000) > 0) {
    char buf[65536];
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n > 0) got.assign(buf, size_t(n));
  }
  ::close(s);
  EXPECT_FALSE(got.empty()) << out;
  return got;
}

// A datagram block as the listener hands it over, from `sender`.
std::vector<char> block_of(const std::string& data, const char* sender) {
  // One contiguous buffer: the header first, the datagram's bytes directly behind it. The header
  // is filled as a local and copied in, so no struct is accessed through the char storage.
  std::vector<char> b(sizeof(web_datagram_block) + data.size());
  web_datagram_block head;
  head.data_length = uint32_t(data.size());
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(40001);
  ::inet_pton(AF_INET, sender, &from.sin_addr);
  std::memcpy(head.sender, &from, sizeof head.sender);
  std::memcpy(b.data(), &head, sizeof head);
  std::memcpy(b.data() + sizeof head, data.data(), data.size());
  return b;
}

// One call of the alert hook: which monitor it was for and the texts it was given.
struct alert_call {
  int64_t monitor;
  std::vector<std::string> messages;
};
// Guards the hook's push. The tests read calls straight after the handler returns, so they rely on
// the alerts having been made by then.
std::mutex calls_mutex;
std::vector<alert_call> calls;

// Stands in for the service's alert dispatcher. It keeps the text items at the document's top
// level and passes over elements; a null document is recorded as a call without messages.
bool recording_alert(kx6_monitor_obj& monitor, const xml_obj* document) {
  alert_call c{monitor.id(), {}};
  for (const xml_item* it = document ? document->first : nullptr; it; it = it->next)
    if (!it->is_element() && it->text) c.messages.push_back(it->text);
  std::lock_guard<std::mutex> lock(calls_mutex);
  calls.push_back(c);
  return true;
}

std::string trap_monitor(int64_t id, const std::string& name, const char* enabled, const std::string& enterprise,
                         const char* cgen) {
  return "<m><id>" + std::to_string(id) + "</id><typeid>34</typeid><enabled>" + enabled +
         "</enabled><notifyfailures>3</notifyfailures><maxalerts>3</maxalerts><maxtest>120</maxtest><testing><up>300"
         "</up><warn>300</warn><down>300</down><lost>300</lost></testing><nv><ui><name>" + name +
         "</name></ui><ipranges><r><start>10.0.0.0</start><end>10.0.0.255</end></r></ipranges><community>public"
         "</community><v1><oid>" + enterprise + "</oid><ipfromtrap>false</ipfromtrap><cgen>" + cgen +
         "</cgen></v1></nv></m>";
}

// The handler is reached through process-wide state: working folder, default logger, alert hook,
// event switches and config store. SetUp replaces all of these and TearDown must put them back, or
// later tests in the same process inherit them.
struct TrapHandler : ::testing::Test {
  kx_test::temp_folder tmp;
  std::string previous_dir = std::filesystem::current_path().string();
  std::ostringstream log_out;
  std::shared_ptr<spdlog::logger> previous_logger;

  void SetUp() override {
    std::filesystem::create_directories(tmp.path + "/logs");
    // The trap log is written to "logs" relative to the working folder, so moving here is what
    // sends it into this test's own folder.
    std::filesystem::current_path(tmp.path);
    switches(true);
    previous_logger = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_out));
    // Only the message itself is captured, without time or level.
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);
    snmp_trap_hooks_get().alert_info = recording_alert;
    calls.clear();
    // For a trap of enterprise 1.3.6.1.4.1.311, monitor 71 matches exactly and 72 through its
    // wildcard. 73 differs from 71 in being disabled, and 74 in its enterprise, so each shows one
    // reason for silence.
    add_monitor(trap_monitor(71, "first", "true", "1.3.6.1.4.1.311", "g1"));
    add_monitor(trap_monitor(72, "second", "true", "1.3.6.1.4.1.*", "g2"));
    add_monitor(trap_monitor(73, "off", "false", "1.3.6.1.4.1.311", "g1"));
    add_monitor(trap_monitor(74, "other", "true", "1.3.6.1.4.1.9", "g1"));
    // Monitors name their generator by id: 71 uses g1, 72 uses g2. The brackets around the
    // bindings make an empty value visible as "[]".
    config_ref g(config_create_object(config_typeid::content_generator, 75));
    ASSERT_TRUE(g->attach_tree(
        xml_parse("<r><id>75</id><typeid>3899986</typeid><generators>"
                  "<g><id>g1</id><value>one %monitor[ui/name]% %capture[generic-trap-text]% %capture[sender-addr]%"
                  "[%capture[bindings]%]"
                  "</value></g><g><id>g2</id><value>two %monitor[ui/name]% [%capture[bindings-raw]%]</value></g>"
                  "</generators></r>"),
        true));
    cfg_singleton_set(config_typeid::content_generator, g.get());
  }
  void TearDown() override {
    // The capturing sink writes into log_out, a member of this fixture, so the logger must be
    // replaced before the fixture is destroyed.
    spdlog::set_default_logger(previous_logger);
    std::filesystem::current_path(previous_dir);
    snmp_trap_hooks_get().alert_info = nullptr;
    cfg_monitors().clear();
    cfg_singletons_clear();
    runtime_event_switches_reset();
  }
  // Publishes the whole switch table: broken-trap reports stay on, trap contents follow the
  // argument and the rest are off.
  static void switches(bool contents) {
    uint8_t s[runtime_event_switch_count] = {};
    s[runtime_event_trapcontents] = contents;
    s[runtime_event_trapbroken] = 1;
    runtime_event_switches_publish(s, runtime_event_switch_count);
  }
  // The id is read from the parsed tree first because the record is created with it. A failed
  // ASSERT in here leaves this function only; SetUp carries on.
  static void add_monitor(const std::string& tree) {
    xml_obj* t = xml_parse(tree.c_str());
    const int64_t id = std::stoll(xml_get_text(t, "id", "0"));
    config_ref r(config_create_object(34, id));
    ASSERT_TRUE(r->attach_tree(t, true)) << tree;
    cfg_monitors().insert(r.get());
  }
  // Everything logged since the test began, as entries are appended; an empty string if the file
  // doesn't exist.
  std::string trap_log() const {
    std::ifstream f(tmp.path + "/logs/snmptrap.log", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The default sender lies inside the monitors' range. The block lives only until the handler
  // returns.
  static void handle(const std::string& data, const char* sender = "10.0.0.9") {
    std::vector<char> b = block_of(data, sender);
    snmp_trap_datagram_handler(b.data());
  }
};

// Generic trap 6, specific trap 7, uptime 1234, then two bindings: a string with quotes and a real
// newline, to show where the log escapes and the alert does not, and a negative integer.
const char* const k_v1 = "-v 1 -c public @ 1.3.6.1.4.1.311 10.0.0.5 6 7 1234 1.3.6.1.2.1.1.5.0 s 'say \"hi\"\n' "
                         "1.3.6.1.2.1.2.2.1.1.3 i -5";

}  // namespace

TEST(TrapLog, ValueTextsWithAndWithoutPrefix) {
  // Holds a zero byte before the final "g"; sizeof minus one drops the terminator alone. With the
  // prefix that byte is written as \0, without it as a space.
  const char text[] = "a\\b\"c\nd\re\tf\0g";
  const struct {
    typed_value value;
    const char* prefixed;
    std::string plain;
  } cases[] = {
      {tv_from_u32(4000000000u), "NUMERIC 4000000000", "4000000000"},
      {tv_from_u16(65535), "NUMERIC 65535", "65535"},
      {tv_from_u8(200), "NUMERIC 200", "200"},
      {tv_from_i64(-9000000000), "NUMERIC -9000000000", "-9000000000"},
      {tv_from_i32(-5), "NUMERIC -5", "-5"},
      {tv_from_i8(-128), "NUMERIC -128", "-128"},
      {tv_from_bytes(text, sizeof text - 1), "TEXT \"a\\\\b\\\"c\\nd\\re\\tf\\0g\"",
       std::string("a\\b\"c\nd\re\tf g")},
      {tv_from_bytes(nullptr, 0), "TEXT \"\"", ""},
      {tv_from_double(2.5), "NUMERIC 2.500000", "2.500000"},
      {tv_make_null(), "NULL", "NULL"},
      {typed_value_make(10), "NOTSUPPORTED", "NOTSUPPORTED"},
      {typed_value_make(12), "NOTSUPPORTED", "NOTSUPPORTED"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(c.value, true), c.prefixed);
    EXPECT_EQ(text_of(c.value, false), c.plain) << c.prefixed;
  }
}

TEST(TrapLog, GenericTrapNames) {
  const struct {
    const char* value;
    const char* text;
  } cases[] = {{"0", "coldStart (0)"},  {"1", "warnStart (1)"},  {"2", "linkDown (2)"},
               {"3", "linkUp (3)"},     {"4", "authenticationFailure (4)"},
               {"5", "egpNeighborLoss (5)"}, {"6", "enterpriseSpecific (6)"}, {"9", "unknown (9)"},
               {"-1", "unknown (-1)"},  {"06", "unknown (06)"}};
  // The names go by the exact text, not by the number: "06" is unknown although "6" is
  // enterpriseSpecific.
  for (const auto& c : cases) EXPECT_EQ(trap_generic_text(c.value), c.text);
}

TEST(TrapLog, HexDumpColumns) {
  std::string bytes;
  // Counts up from 0x10, with four bytes swapped in: 'A' and the space print as themselves, 0x7F
  // and 0xC3 as dots.
  for (int i = 0; i < 20; ++i) bytes += char(i == 3 ? 'A' : i == 4 ? 0x7F : i == 5 ? char(0xC3) : i == 6 ? ' ' : i + 0x10);
  const std::string dump = dump_of(bytes);
  EXPECT_EQ(dump,
            "0000 | 10 11 12 41 7F C3 20 17  18 19 1A 1B 1C 1D 1E 1F  |...A.. .........|\r\n"
            "0010 | 20 21 22 23                                       | !\"#            |\r\n");
  // 75 is 7 for the offset and bar, 23 + 2 + 23 for the two hex groups, 2 spaces, and 18 for the
  // text between its bars. The short last line must be padded to the same width.
  for (size_t at = 0; at < dump.size(); at = dump.find("\r\n", at) + 2) EXPECT_EQ(dump.find("\r\n", at) - at, 75u);
  EXPECT_EQ(dump_of(""), "");
  EXPECT_EQ(dump_of(std::string(16, 'x')), "0000 | 78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 78  |xxxxxxxxxxxxxxxx|\r\n");
}

// Python's time module, in this process's zone, is the reference of the local date text.
TEST(TrapLog, DateTextIsTheLocalTimeOfTheZoneTable) {
  // Winter and summer moments, so a zone with daylight saving is tried on both sides; the first
  // also has a one-digit day, and the last is the final second of a UTC year, where the local year
  // may differ.
  for (uint32_t t : {1136214245u, 1751284800u, 1767225599u}) {
    std::string py = sh("/usr/bin/python3 -c 'import time; print(time.strftime(\"%a %b %d %H:%M:%S %Y\", "
                        "time.localtime(" + std::to_string(t) + ")), end=\"\")'");
    EXPECT_EQ(trap_time_text(t), py) << t;
  }
}

TEST_F(TrapHandler, IntactTrapsAreLoggedAndMatchingMonitorsAlert) {
  const std::string v1 = snmptrap_datagram(k_v1);
  handle(v1);
  const std::string log = trap_log();
  const std::string head = std::string(trap_log_separator) + "Intact SNMP Trap Accepted: time(";
  // rfind from position 0 asks whether the log starts with this head. The text stops at "time("
  // because the time varies.
  ASSERT_EQ(log.rfind(head, 0), 0u) << log;
  // One unbroken run from the sender to the dump's first byte, so no other line may slip in
  // between. That byte is 0x30, the sequence tag an SNMP message begins with.
  EXPECT_NE(log.find(") src_ip(10.0.0.9)\r\nversion: 1\r\ncommunity: public\r\nenterprise: 1.3.6.1.4.1.311\r\n"
                     "agent-addr: 10.0.0.5\r\ngeneric-trap: enterpriseSpecific (6)\r\nspecific-trap: 7\r\n"
                     "time-stamp: 1234\r\nVariable Bindings:\r\n"
                     "1.3.6.1.2.1.1.5.0: TYPE[7] TEXT \"say \\\"hi\\\"\\n\"\r\n"
                     "1.3.6.1.2.1.2.2.1.1.3: TYPE[6] NUMERIC -5\r\n0000 | 30 "),
            std::string::npos)
      << log;
  const size_t dump = log.find("0000 | ");
  // Rounded up to whole lines of 16 bytes: 100 bytes would give 7 lines and 7 * 77 = 539
  // characters, 77 being the 75 columns plus CR LF.
  const size_t lines = (v1.size() + 15) / 16;
  EXPECT_EQ(log.size() - dump, lines * 77) << "the whole datagram, 75 characters a line";

  // The two matching monitors alert, each with its own generator and fields; the disabled one and
  // the other enterprise's do not. Without a MIB database only the raw bindings are there.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].monitor, 71);
  EXPECT_EQ(calls[0].messages, std::vector<std::string>{"one first enterpriseSpecific 10.0.0.9[]"});
  EXPECT_EQ(calls[1].monitor, 72);
  // Raw bindings keep the string unescaped: the "\n" is the trap's own, and the "\r\n" after it
  // separates the two bindings.
  EXPECT_EQ(calls[1].messages,
            std::vector<std::string>{"two second [1.3.6.1.2.1.1.5.0: say \"hi\"\n\r\n1.3.6.1.2.1.2.2.1.1.3: -5]"});

  // A sender outside every monitor's range: rejected, logged, no alert.
  calls.clear();
  handle(v1, "192.168.7.7");
  EXPECT_NE(trap_log().find("Intact SNMP Trap Rejected: time("), std::string::npos);
  EXPECT_NE(trap_log().find(") src_ip(192.168.7.7)\r\n"), std::string::npos);
  EXPECT_TRUE(calls.empty());
}

TEST_F(TrapHandler, SnmpV2TrapsWithAnUnknownGenericTrap) {
  // The trap OID ends in 10, outside the standard traps 1 to 6 that stand for generic 0 to 5; one
  // less than the last number gives the 9 expected below. The extra binding, snmpTrapEnterprise,
  // supplies the enterprise the monitors match.
  handle(snmptrap_datagram("-v 2c -c public @ 99 1.3.6.1.6.3.1.1.5.10 1.3.6.1.6.3.1.1.4.3.0 o 1.3.6.1.4.1.311"));
  const std::string log = trap_log();
  EXPECT_NE(log.find("version: 2c\r\ncommunity: public\r\nrequest-id: "), std::string::npos) << log;
  EXPECT_NE(log.find("generic-trap: unknown (9)\r\nspecific-trap: 0\r\n"), std::string::npos) << log;
  // snmptrap sends the uptime argument, 99, as an ordinary first binding in version 2c.
  EXPECT_NE(log.find("1.3.6.1.2.1.1.3.0: TYPE[1] NUMERIC 99\r\n"), std::string::npos) << log;
  ASSERT_EQ(calls.size(), 2u) << log;
  // The alert's text has the bare name, without the "(9)" the log adds.
  EXPECT_EQ(calls[0].messages, std::vector<std::string>{"one first unknown 10.0.0.9[]"});
}

TEST_F(TrapHandler, WithTrapContentsOffNothingIsLoggedAndMonitorsStillAlert) {
  // Replaces the table SetUp published, before any trap is handled, so the log file is never
  // created.
  switches(false);
  handle(snmptrap_datagram(k_v1));
  EXPECT_FALSE(std::filesystem::exists(tmp.path + "/logs/snmptrap.log"));
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(TrapHandler, BrokenDatagramsAreReportedOnly) {
  const std::string v1 = snmptrap_datagram(k_v1);
  // Nothing at all, a sequence tag without a length, plain text, a real trap cut 3 bytes short so
  // that its stated length runs past the end, and a run of 0xFF.
  const std::string broken[] = {"", std::string("\x30", 1), "not a trap at all", v1.substr(0, v1.size() - 3),
                                std::string(300, '\xff')};
  // This sender is within the monitors' range, so the absence of alerts comes from the datagrams
  // and not from the address.
  for (const std::string& b : broken) handle(b, "10.0.0.8");
  EXPECT_TRUE(calls.empty());
  const std::string log = trap_log();
  const std::string entry = std::string(trap_log_separator) + "Invalid SNMP Trap Received: time(";
  size_t count = 0;
  for (size_t at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) ++count;
  EXPECT_EQ(count, std::size(broken)) << log;
  EXPECT_NE(log.find(") src_ip(10.0.0.8)\r\n"), std::string::npos);
  EXPECT_EQ(log.find("0000 |"), std::string::npos) << "an invalid trap has its head line only";
  spdlog::default_logger()->flush();
  EXPECT_NE(log_out.str().find("snmp trap broken | ip(10.0.0.8)"), std::string::npos) << log_out.str();

  // A log folder that is missing: the trap still reaches the monitors.
  std::filesystem::remove_all(tmp.path + "/logs");
  // No alert was recorded before this, so the two counted next are this trap's.
  handle(v1);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(TrapHandler, HeaderTextsFromTheSenderCannotStartALine) {
  // The community holds a real CR and LF followed by dashes. Written as it came, it would put a
  // line of the sender's choosing into the log.
  handle(snmptrap_datagram("-v 1 -c 'pub\r\n------' @ 1.3.6.1.4.1.311 10.0.0.5 6 7 1234"));
  const std::string log = trap_log();
  EXPECT_NE(log.find("community: pub\\r\\n------\r\n"), std::string::npos) << log;
  // Sender and enterprise match as before; the community isn't "public", and that alone turns the
  // trap away.
  EXPECT_NE(log.find("Intact SNMP Trap Rejected"), std::string::npos);
  // This trap has no bindings, and then the heading is left out too.
  EXPECT_EQ(log.find("Variable Bindings"), std::string::npos);
}
