// The SNMP trap alert action against Net-SNMP's snmptrapd, started in the foreground on a loopback
// port (and on port 162 inside a network namespace the test makes), logging every trap it gets; the
// routine called directly and from a running service.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/xml.h"
#include "clients/mibdb_client.h"
#include "harness/daemon_fixture.h"
#include "harness/test_paths.h"
#include "harness/test_port.h"
#include "service/alert_actions/alert_routines.h"
#include "service/alert_actions/alert_snmp_trap.h"
#include "store_records.h"
#include "test_support.h"

namespace {

// Names the database would know; everything else is unknown.
class test_mib final : public mibdb_client {
 public:
  // Knows exactly two names and answers null for any other, and for a null name. One path is
  // written with a leading dot and the other without, so the "MIB names" row below runs both
  // spellings through the routine and expects the same dotted form in the station's log.
  xml_ptr describe(const char* name) override {
    const char* path = nullptr;
    if (name && !std::strcmp(name, "kxTestEnterprise")) path = ".1.3.6.1.4.1.99999.1";
    if (name && !std::strcmp(name, "kxTestVariable")) path = "1.3.6.1.4.1.99999.1.2.0";
    if (!path) return nullptr;
    xml_ptr t(xml_new());
    xml_set_value(t.get(), "named", name);
    xml_set_value(t.get(), "oid-path", path);
    return t;
  }
};

// Installs the test database for the life of a scope. The destructor clears the global client
// before the member it points to is destroyed, so no later test is left with a dangling pointer.
struct mib_installed {
  test_mib mib;
  mib_installed() { mibdb_set_service_client(&mib); }
  ~mib_installed() { mibdb_set_service_client(nullptr); }
};

// One logged trap, and also the expected side of a table row. Both uses fill it by position, so
// the order of the five strings must stay as it is. The two members with defaults come last, so a
// row can leave them out and check them separately.
struct trap_seen {
  std::string enterprise, agent, generic, specific, binding;
  long long uptime = -1;
  std::string security = "";  // the station's words for the message's version and community
};

using content_list = std::vector<std::pair<std::string, std::string>>;

// Calls the routine directly with an action and content built in memory, and returns the result
// record. The nv text is pasted in as markup and must be well formed, while content values are set
// one by one as plain values.
xml_ptr send_trap(const std::string& nv, const content_list& content) {
  xml_ptr action(xml_parse(("<a><nv>" + nv + "</nv></a>").c_str()));
  EXPECT_TRUE(action) << nv;
  xml_ptr c(xml_new());
  for (const auto& [name, value] : content) xml_set_value(c.get(), name.c_str(), value.c_str());
  xml_ptr result(xml_new());
  alert_snmp_trap(action.get(), c.get(), result.get());
  return result;
}

// Folds a result into one comparable string: the error code if there is one, otherwise the
// message. A refused trap thus reads "101" and a delivered one "sent", and a test can never
// mistake an error for success.
std::string outcome(const xml_ptr& r) {
  const char* code = xml_get_text(r.get(), "errorcode", nullptr);
  return code ? code : xml_get_text(r.get(), "msg", "");
}

// Seconds this process has run, as procps counts them; -1 without ps.
long long ps_elapsed_seconds() {
  // The "=" after etimes leaves its heading empty, so the output holds only the number, perhaps
  // after blanks that atoll skips.
  const std::string out = kx_test::run_capture({"ps", "-o", "etimes=", "-p", std::to_string(getpid())});
  return out.find_first_of("0123456789") == std::string::npos ? -1 : std::atoll(out.c_str());
}

// Gives each test a snmptrapd configuration of its own and reads the daemon's log back as traps. A
// test calls start_daemon first, then sends, then reads with traps() or parse().
class SnmpTrapAction : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    if (!kx_test::have_program("snmptrapd")) GTEST_SKIP() << "snmptrapd is not installed (scripts/setup.sh)";
    daemon_fixture::SetUp();
    // With authorization disabled the station logs a trap whatever its community is. The format1
    // text is the contract with parse(): its keys, their order and the brackets must change in
    // both places together. The doubled backslash leaves a \n for snmptrapd to expand at the end
    // of each trap, and the last newline ends the configuration line.
    conf_ = write_file("snmptrapd.conf",
                       "disableAuthorization yes\n"
                       "format1 TRAP enterprise=%N agent=%a generic=%w specific=%q uptime=%T security=[%P] binds=[%v]\\n\n");
  }

  // Starts the daemon on 127.0.0.1:port in the calling thread's network namespace.
  bool start_daemon(uint16_t port) {
    // -C with -c keeps the machine's own configuration out, and -On with no MIBs loaded keeps OIDs
    // numeric, so the expected strings hold on any host. The start waits for the version banner
    // because UDP gives the sender no sign that nobody was listening yet.
    return start({"snmptrapd", "-f", "-Lo", "-C", "-c", conf_, "-On", "-m", "", "-M", dir() + "/no-mibs",
                  "--persistentDir=" + dir(), "-n", "udp:127.0.0.1:" + std::to_string(port)},
                 [this] { return log().find("NET-SNMP version") != std::string::npos; });
  }

  // The traps logged so far, once at least `n` arrived (or after 5 s).
  std::vector<trap_seen> traps(size_t n) {
    // The whole log is parsed again on each of up to 250 rounds, 20 ms apart. The result can hold
    // fewer than n traps after the timeout, or more than n if extra ones came, so callers check
    // the exact size.
    std::vector<trap_seen> out;
    for (int i = 0; i < 250; ++i) {
      out = parse(log());
      if (out.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
  }

  // Lines of format1: "TRAP enterprise=... agent=... generic=... specific=... uptime=... security=[...] binds=[...]".
  static std::vector<trap_seen> parse(const std::string& text) {
    std::vector<trap_seen> out;
    std::istringstream lines(text);
    std::string line;
    // Returns the text between a key and its end mark in the current line, the rest of the line if
    // the end mark is missing, and an empty string if the key is. It reads the line by reference,
    // so it follows the loop below.
    auto field = [&](const char* key, const char* end) {
      const size_t at = line.find(key);
      if (at == std::string::npos) return std::string();
      const size_t from = at + std::strlen(key);
      const size_t to = line.find(end, from);
      return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
    };
    while (std::getline(lines, line)) {
      // The log also holds the banner and other daemon messages; only lines that begin with the
      // format's own prefix count.
      if (line.rfind("TRAP enterprise=", 0) != 0) continue;
      // A line from getline has no newline, so the end mark given for binds is never found and the
      // field runs to the end of the line. The closing bracket is then removed below: "... =
      // STRING: "up"]" becomes "... = STRING: "up"". A bracket inside the alert's text therefore
      // survives.
      trap_seen t{field(" enterprise=", " "), field(" agent=", " "), field(" generic=", " "),
                  field(" specific=", " "), field(" binds=[", "]\n")};
      if (!t.specific.empty() && t.specific[0] == '.') t.specific.erase(0, 1);  // snmptrapd writes ".17"
      if (!t.binding.empty() && t.binding.back() == ']') t.binding.pop_back();
      t.uptime = std::atoll(field(" uptime=", " ").c_str());
      // Ending at the start of the next key, not at a space, keeps a community such as "ops team
      // 2" whole.
      t.security = field(" security=[", "] binds=[");
      out.push_back(t);
    }
    return out;
  }

  std::string conf_;
};

// Holds no port on purpose of use: the refusal rows append their own, and the test of the default
// port sends it as it stands.
const std::string kSettings = "<addr>127.0.0.1</addr><community>kxpub</community><fromaddr>10.1.2.3</fromaddr>";

}  // namespace

TEST_F(SnmpTrapAction, TheStationLogsEachAlertsTrap) {
  const uint16_t port = kx_test::free_port();
  ASSERT_TRUE(start_daemon(port)) << log();
  mib_installed mib;
  struct row {
    const char* what;
    content_list content;
    trap_seen want;
    std::string community = "kxpub";
  };
  // The edges are in the rows: 2147483647 is the largest specific number taken, a missing text
  // travels as an empty string, and a missing kind goes out as generic 0, just like kind 9. The
  // variable's OID is given both with and without a leading dot.
  const row rows[] = {
      {"enterprise specific",
       {{"kind", "6"}, {"specific", "17"}, {"fromoid", "1.3.6.1.4.1.8072.9"}, {"varoid", ".1.3.6.1.4.1.8072.9.1"},
        {"text", "disk C: full"}},
       {".1.3.6.1.4.1.8072.9", "10.1.2.3", "6", "17", ".1.3.6.1.4.1.8072.9.1 = STRING: \"disk C: full\""}},
      {"kind 9 is generic 0",
       {{"kind", "9"}, {"specific", "2147483647"}, {"fromoid", "1.3.6.1.4.1.8072.9"}, {"varoid", "1.3.6.1.2.1.1.5.0"}},
       {".1.3.6.1.4.1.8072.9", "10.1.2.3", "0", "2147483647", ".1.3.6.1.2.1.1.5.0 = \"\""}},
      {"MIB names", {{"kind", "3"}, {"specific", "0"}, {"fromoid", "kxTestEnterprise"}, {"varoid", "kxTestVariable"},
                     {"text", "up"}},
       {".1.3.6.1.4.1.99999.1", "10.1.2.3", "3", "0", ".1.3.6.1.4.1.99999.1.2.0 = STRING: \"up\""}},
      {"a community of its own",
       {{"specific", "5"}, {"fromoid", "1.3.6.1.4.1.8072.9"}, {"varoid", "1.3.6.1.4.1.8072.9.1"}, {"text", "x"}},
       {".1.3.6.1.4.1.8072.9", "10.1.2.3", "0", "5", ".1.3.6.1.4.1.8072.9.1 = STRING: \"x\""},
       "ops team 2"},
  };
  std::vector<long long> elapsed;
  for (const row& r : rows) {
    const std::string nv = "<addr>127.0.0.1</addr><community>" + r.community +
                           "</community><fromaddr>10.1.2.3</fromaddr><port>" + std::to_string(port) + "</port>";
    EXPECT_EQ(outcome(send_trap(nv, r.content)), "sent") << r.what;
    // Read straight after each send, so that it can be compared with the uptime inside that trap.
    // One reading after the loop would drift from the earlier traps.
    elapsed.push_back(ps_elapsed_seconds());
  }
  const std::vector<trap_seen> got = traps(std::size(rows));
  ASSERT_EQ(got.size(), std::size(rows)) << log();
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(got[i].enterprise, rows[i].want.enterprise);
    EXPECT_EQ(got[i].agent, rows[i].want.agent);
    EXPECT_EQ(got[i].generic, rows[i].want.generic);
    EXPECT_EQ(got[i].specific, rows[i].want.specific);
    EXPECT_EQ(got[i].binding, rows[i].want.binding);
    EXPECT_EQ(got[i].security, "TRAP, SNMP v1, community " + rows[i].community);
    // Hundredths of a second since this process started; ps counts whole seconds.
    ASSERT_GE(elapsed[i], 0) << "ps (procps) is not installed (scripts/setup.sh)";
    // The second of slack on each side covers ps dropping fractions and the moment between the
    // send and the reading. If ps says 12, any uptime from 1100 to 1300 passes.
    EXPECT_GE(got[i].uptime, (elapsed[i] - 1) * 100);
    EXPECT_LE(got[i].uptime, (elapsed[i] + 1) * 100);
  }
}

TEST_F(SnmpTrapAction, RefusedSettingsAndNamesSendNothing) {
  const uint16_t port = kx_test::free_port();
  ASSERT_TRUE(start_daemon(port)) << log();
  const std::string p = "<port>" + std::to_string(port) + "</port>";
  // The smallest content that is accepted. Each refusal starts from it, so a row fails for the one
  // thing it changes.
  const content_list good = {{"specific", "1"}, {"fromoid", "1.3.6.1.4.1.8072"}, {"varoid", "1.3.6.1.4.1.8072.1"}};
  // Copies the good content, replaces a value whose name is already there and appends one that is
  // not, so no name occurs twice.
  auto with = [&](std::initializer_list<std::pair<std::string, std::string>> changes) {
    content_list c = good;
    for (const auto& [name, value] : changes) {
      bool replaced = false;
      for (auto& item : c)
        if (item.first == name) {
          item.second = value;
          replaced = true;
        }
      if (!replaced) c.emplace_back(name, value);
    }
    return c;
  };
  struct row {
    const char* what;
    std::string nv;
    content_list content;
    const char* code;
  };
  // In these rows 101 goes with a setting or content value that is missing or out of range, 141
  // with an OID that cannot be resolved, 103 with a receiver that has no address, and 301 with a
  // send the system refused. The limits are tried one step beyond: 2147483648 is 2^31 and the arc
  // 4294967296 is 2^32.
  const row rows[] = {
      {"port beyond 65535", kSettings + "<port>70000</port>", good, "101"},
      {"empty port", kSettings + "<port></port>", good, "101"},
      {"port 0", kSettings + "<port>0</port>", good, "101"},
      {"port with letters", kSettings + "<port>16x</port>", good, "101"},
      {"agent address as a host name", "<addr>127.0.0.1</addr><community>c</community><fromaddr>trapper.example</fromaddr>" + p,
       good, "101"},
      {"no agent address", "<addr>127.0.0.1</addr><community>c</community>" + p, good, "101"},
      {"no destination", "<community>c</community><fromaddr>10.1.2.3</fromaddr>" + p, good, "101"},
      {"no community", "<addr>127.0.0.1</addr><fromaddr>10.1.2.3</fromaddr>" + p, good, "101"},
      {"no specific", kSettings + p, {{"fromoid", "1.3.6.1.4.1.8072"}, {"varoid", "1.3.6.1.4.1.8072.1"}}, "101"},
      {"specific beyond INTEGER", kSettings + p, with({{"specific", "2147483648"}}), "101"},
      {"negative specific", kSettings + p, with({{"specific", "-1"}}), "101"},
      {"no variable", kSettings + p, {{"specific", "1"}, {"fromoid", "1.3.6.1.4.1.8072"}}, "101"},
      {"a name without a MIB database", kSettings + p, with({{"fromoid", "kxTestEnterprise"}}), "141"},
      {"an arc beyond 32 bits", kSettings + p, with({{"varoid", "1.3.6.1.4294967296"}}), "141"},
      {"an address that is none", "<addr>300.1.1.1</addr><community>c</community><fromaddr>10.1.2.3</fromaddr>" + p,
       good, "103"},
      // The kernel refuses a broadcast without SO_BROADCAST: not sent, whatever UDP would do.
      {"a send refused here", "<addr>255.255.255.255</addr><community>c</community><fromaddr>10.1.2.3</fromaddr>" + p,
       good, "301"},
  };
  // No MIB client is installed while these rows run, which the row with a name instead of an OID
  // depends on.
  for (const row& r : rows) EXPECT_EQ(outcome(send_trap(r.nv, r.content)), r.code) << r.what;
  // A receiver without an address is named: "the remote device" alone reads as the monitored one.
  xml_ptr unknown = send_trap("<addr>300.1.1.1</addr><community>c</community><fromaddr>10.1.2.3</fromaddr>" + p, good);
  EXPECT_STREQ(xml_get_text(unknown.get(), "errortext", ""),
               "Could not obtain an IP address for the remote device: the trap receiver 300.1.1.1");
  // A send the system refused names the receiver and the system's reason (which depends on the routes).
  xml_ptr refused =
      send_trap("<addr>255.255.255.255</addr><community>c</community><fromaddr>10.1.2.3</fromaddr>" + p, good);
  const std::string said = xml_get_text(refused.get(), "errortext", "");
  const std::string named = "The outbound alert message did not reach its destination: the trap to 255.255.255.255 "
                            "port " + std::to_string(port) + " could not be sent: ";
  // The reason itself is not fixed here, only that more than eight characters follow the prefix
  // and that the text ends in a parenthesis.
  EXPECT_TRUE(said.starts_with(named) && said.size() > named.size() + 8 && said.ends_with(")")) << said;
  {
    // Here a database is present but does not know the name, a different case from having none,
    // and the code must be the same. The client is removed again at the end of the block.
    mib_installed mib;
    EXPECT_EQ(outcome(send_trap(kSettings + p, with({{"varoid", "kxNoSuchObject"}}))), "141");
    xml_ptr r = send_trap(kSettings + p, with({{"varoid", "kxNoSuchObject"}}));
    EXPECT_STREQ(xml_get_text(r.get(), "errortext", ""),
                 "The supplied OID could not be resolved to a full OID for encoding");
  }
  // Only the closing trap reaches the station. The station logs traps in the order they come, and
  // a stray of a refused send would have come before it: the closing trap logged first and alone
  // shows there was none.
  EXPECT_EQ(outcome(send_trap(kSettings + p, with({{"specific", "99"}}))), "sent");
  const std::vector<trap_seen> got = traps(1);
  ASSERT_EQ(got.size(), 1u) << log();
  // The refused sends that carry a valid specific number use 1, so 99 identifies the closing trap.
  EXPECT_EQ(got[0].specific, "99");
}

TEST_F(SnmpTrapAction, MissingPortSendsTo162) {
  std::string skip;
  std::vector<trap_seen> got;
  std::string result;
  // Skips and assertions return only from the function they stand in, so the thread just records
  // what happened and the test body judges it after join(), when the variables can be read without
  // a lock.
  std::thread inside([&] {
    // A network namespace of this thread alone, with its loopback up: port 162 is ours there.
    if (unshare(CLONE_NEWNET) != 0) {
      skip = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    // The socket has to be made after unshare, because a socket belongs to the namespace it was
    // created in. The daemon and the routine are started from this same thread for the same
    // reason.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the flags, adds IFF_UP and writes them back, so the other flags are kept. Each step
    // runs only if the one before it worked.
    const bool up =
        s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (s >= 0) close(s);
    if (!up) {
      skip = "loopback of the new namespace cannot be brought up";
      return;
    }
    if (!start_daemon(162)) {
      result = "daemon did not start: " + log();
      return;
    }
    result = outcome(send_trap(kSettings, {{"specific", "162"}, {"fromoid", "1.3.6.1.4.1.8072"}, {"varoid", "1.3.6.1.4.1.8072.1"}}));
    got = traps(1);
    stop();
  });
  inside.join();
  // Checked before the results, which are empty when the namespace could not be set up.
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(result, "sent");
  ASSERT_EQ(got.size(), 1u) << log();
  EXPECT_EQ(got[0].specific, "162");
}

// A running service traps its monitor's failure and recovery: the texts' tokens filled, the generic
// kinds of the two occasions, the action's community.
TEST_F(SnmpTrapAction, ARunningServiceTrapsTheFailureAndTheRecovery) {
  const uint16_t station = kx_test::free_port();
  ASSERT_TRUE(start_daemon(station)) << log();
  // The helper reports the port it bound through this variable, and the same port serves twice:
  // closed for the failure, listening for the recovery.
  uint16_t watched = 0;
  ::close(kx_test::loopback_tcp_socket(watched, false));  // bound and closed again: connecting is refused
  ASSERT_NE(watched, 0);
  kxtest::installation inst;
  std::filesystem::create_directories(inst.dir + "/internal/templates");
  std::filesystem::copy_file(kx_test::source_path("web/templates/tokens.t"),
                             inst.dir + "/internal/templates/tokens.t");
  // Each day gets the same string of 96 ones, so the outcome does not depend on the day or hour
  // the test runs.
  std::string week;
  for (const char* d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
    week += std::string("<") + d + ">" + std::string(96, '1') + "</" + d + ">";
  const std::string oids = "<specific>7</specific><fromoid>1.3.6.1.4.1.8072.9</fromoid><varoid>1.3.6.1.4.1.8072.9.1"
                           "</varoid>";
  // Set before the first record is written and put back to "." after the last. The ids tie the
  // records together: group 1 holds device 2, which holds monitor 10, and profile 30 lists device
  // 2 and holds alert 40.
  config_set_store_root(inst.dir);
  kxtest::write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                       "<col><u0>2</u0></col></group>");
  kxtest::write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>d2</name></ui><addr>127.0.0.1"
                       "</addr></nv><col><u0>10</u0></col></device>");
  kxtest::write_record(
      "<monitor><id>10</id><typeid>31</typeid><enabled>true</enabled><testing><up>1</up><warn>1</warn><down>1</down>"
      "<lost>1</lost></testing><notifyfailures>1</notifyfailures><maxalerts>100</maxalerts><maxtest>10</maxtest>"
      "<stats><enabled>false</enabled></stats><nv><ui><name>web door</name></ui><addr>127.0.0.1</addr><port>" +
      std::to_string(watched) + "</port></nv><parentid>2</parentid></monitor>");
  kxtest::write_record("<profile><id>30</id><typeid>3899990</typeid><nv><ui><name>ops</name><enabled>true</enabled>"
                       "</ui></nv><col><u0>40</u0></col><listing><u0>2</u0></listing></profile>");
  // The two occasions use different kinds, 2 for bad and 3 for good, so the generic number in the
  // log tells which one sent a trap.
  kxtest::write_record("<alert><id>40</id><typeid>1000007</typeid><parentid>30</parentid><nv><ui><name>trap</name>"
                       "</ui><addr>127.0.0.1</addr><port>" + std::to_string(station) + "</port><community>ops"
                       "</community><fromaddr>10.9.8.7</fromaddr></nv><content><bad><enabled>1</enabled><kind>2</kind>" +
                       oids + "<text>%monitor[ui/name]% is down</text></bad><good><enabled>1</enabled><kind>3</kind>" +
                       oids + "<text>%monitor[ui/name]% is up</text></good></content><availability>" + week +
                       "</availability><alertmap>1</alertmap></alert>");
  config_set_store_root(".");

  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  const bool down = kxtest::wait_for([&] { return parse(log()).size() >= 1; }, 60000);
  uint16_t reopened = watched;
  // The port is opened only after the failure trap has arrived; opened sooner, the monitor might
  // never fail and there would be no recovery to report. Without a first trap the descriptor stays
  // -1 and the second wait is skipped.
  const int listener = down ? kx_test::loopback_tcp_socket(reopened, true) : -1;
  const bool up = listener >= 0 && kxtest::wait_for([&] { return parse(log()).size() >= 2; }, 60000);
  // The service is stopped before the outcome of the waits is asserted, since a failed ASSERT
  // returns at once and would leave it running.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(kxtest::installation::wait_exit(pid), 0) << kxtest::read_all(out);
  if (listener >= 0) ::close(listener);
  ASSERT_TRUE(down && up) << log() << inst.log();
  const std::vector<trap_seen> got = parse(log());
  ASSERT_EQ(got.size(), 2u) << log();
  const struct {
    const char* generic;
    const char* text;
  } want[] = {{"2", "web door is down"}, {"3", "web door is up"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].enterprise, ".1.3.6.1.4.1.8072.9");
    EXPECT_EQ(got[i].agent, "10.9.8.7");
    EXPECT_EQ(got[i].generic, want[i].generic);
    EXPECT_EQ(got[i].specific, "7");
    EXPECT_EQ(got[i].binding, ".1.3.6.1.4.1.8072.9.1 = STRING: \"" + std::string(want[i].text) + "\"");
    EXPECT_EQ(got[i].security, "TRAP, SNMP v1, community ops");
  }
}

TEST(SnmpTrapRoutine, TableAndProcessAge) {
  // This is the type id the alert record in the service test carries, so it ties the table entry
  // to the routine called directly above.
  EXPECT_EQ(alert_routine_for_type(1000007), alert_snmp_trap);
  // The ticks follow the time that passed, however long the sleep really took.
  const auto t0 = std::chrono::steady_clock::now();
  const uint32_t a = alert_process_age_ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const uint32_t b = alert_process_age_ticks();
  // The clock starts before the first reading and stops after the second, so it spans at least the
  // time between them. For a sleep of exactly 120 ms that is 12 hundredths, and a difference from
  // 10 to 14 passes; the 2 allows for rounding to whole ticks.
  const auto hundredths =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count() / 10;
  EXPECT_GT(a, 0u);
  EXPECT_GE(b - a, 10u);
  EXPECT_LE(b - a, uint32_t(hundredths) + 2);
}
