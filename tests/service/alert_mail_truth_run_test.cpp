// What an alert mail says against what the pages say, against `kxservice debug` on loopback with a
// real mail relay (aiosmtpd): three monitors of one device fail at once (one warns first and is lost
// before it recovers, one is a drive short of space) and a door behind a failing dependency fails
// too; the service mails each failure and recovery, and mail_truth.py reads each mail with Python's
// email package and,
// at that moment, the monitor's detail data, the status data and the SOAP status service. Every fact
// the mail states (names, state word, the last test's time, counts, down time, the Date line) is
// the one the pages state, and every time is the same instant in the zone of the service process.
// The zones: one far from UTC with a quarter hour, one in its summer time now, one with summer time
// at UTC now.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alert_availability.h"
#include "harness/smtp_recorder.h"
#include "harness/test_paths.h"
#include "web_run_support.h"

namespace {

// A monitor tested every 30 s while up, every second while warn and every 20 s while down or lost: a
// failure's or a recovery's last test stands still long enough to read every view of it.
std::string monitor(int64_t id, int type, const std::string& name, int notify, int maxalerts, int64_t parent,
                    const std::string& nv) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid><enabled>true"
         "</enabled><testing><up>30</up><warn>1</warn><down>20</down><lost>20</lost></testing><notifyfailures>" +
         std::to_string(notify) + "</notifyfailures><maxalerts>" + std::to_string(maxalerts) + "</maxalerts><maxtest>"
         "5</maxtest><stats><enabled>false</enabled></stats><nv><ui><name>" + name + "</name></ui>" + nv +
         "</nv><parentid>" + std::to_string(parent) + "</parentid></monitor>";
}
std::string door(int64_t id, const std::string& name, uint16_t port, int notify, int maxalerts, int64_t parent) {
  return monitor(id, 31, name, notify, maxalerts, parent,
                 "<addr>127.0.0.1</addr><port>" + std::to_string(port) + "</port>");
}

// The facts of a mail as "key: value" lines, one token each, so that the walk can read them back.
constexpr const char* kFacts =
    "monitor: %monitorname%\r\nmonitorid: %monitorid%\r\ndevice: %devicename%\r\ntype: %monitortype%\r\n"
    "state: %monitorstate%\r\nstatus: %monitorstatus%\r\nlastrun: %monitorlastrun%\r\n"
    "sent: %monitoralertssent%\r\nfailures: %monitorfailures%\r\ncriticals: %monitorcriticals%\r\n"
    "avail: %monitoravail%\r\ndownlength: %monitordownlength%\r\nnow: %date% %time%\r\n"
    "nowbracket: %now[yyyy-MM-dd HH:mm:ss]%\r\nrfc822: %rfc822date%\r\nrecover: %recover%";

// Device 2 holds a door that warns before it is down and is lost after its one alert (10), one down
// at its first failure (11) and the root drive with more free space asked than any drive has (12),
// failing together. Group 5 depends on door 11 and holds device 6 with door 13: its failures count
// only once door 11 is up again.
void write_store(const kxtest::web_service_run& svc, uint16_t relay, const uint16_t (&ports)[3]) {
  const std::string c = svc.inst.dir + "/config/";
  kxtest::write_file(c + "users/6001.x", "<user><id>6001</id><typeid>3899996</typeid><password>pw-Ada</password>"
                                         "<nv><ui><name>Ada</name></ui></nv></user>");
  kxtest::write_file(c + "serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><mail><smtp>"
                     "<addr>127.0.0.1</addr><port>" + std::to_string(relay) + "</port></smtp></mail></misc>");
  kxtest::write_file(c + "groups/1.x", "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name>"
                                       "</ui></nv><col><u0>3</u0><u1>5</u1></col></group>");
  kxtest::write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Branch</name></ui>"
                                       "</nv><parentid>1</parentid><col><u0>2</u0></col></group>");
  kxtest::write_file(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>Zweigstelle Süd</name>"
                                       "</ui><addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0>"
                                       "<u1>11</u1><u2>12</u2></col></device>");
  kxtest::write_file(c + "groups/5.x", "<group><id>5</id><typeid>3899997</typeid><nv><ui><name>Annex</name></ui>"
                                       "</nv><parentid>1</parentid><col><u0>6</u0></col><depends><u0>11</u0></depends>"
                                       "</group>");
  kxtest::write_file(c + "groups/6.x", "<device><id>6</id><typeid>3899973</typeid><nv><ui><name>annex box</name>"
                                       "</ui><addr>127.0.0.1</addr></nv><parentid>5</parentid><col><u0>13</u0></col>"
                                       "</device>");
  kxtest::write_file(c + "monitors/10.x", door(10, "front door", ports[0], 2, 1, 2));
  kxtest::write_file(c + "monitors/11.x", door(11, "back door", ports[1], 1, 100, 2));
  kxtest::write_file(c + "monitors/12.x", monitor(12, 200, "root drive", 1, 100, 2,
                                                  "<tactic>local</tactic><instance><handle>/</handle><desc>/</desc>"
                                                  "</instance><thold><metric>mb</metric><avgmin>1000000000000</avgmin>"
                                                  "</thold>"));
  kxtest::write_file(c + "monitors/13.x", door(13, "side door", ports[2], 1, 100, 6));
  kxtest::write_file(c + "alerts/30.x",
                     "<profile><id>30</id><typeid>3899990</typeid><nv><ui><name>ops</name><enabled>true</enabled></ui>"
                     "</nv><col><u0>40</u0></col><listing><u0>2</u0><u1>6</u1></listing></profile>");
  const std::string facts = kFacts;
  kxtest::write_file(c + "alerts/40.x",
                     "<alert><id>40</id><typeid>1000000</typeid><parentid>30</parentid><nv><ui><name>mail ops</name>"
                     "</ui><sendmail><u0>ops@example.test</u0></sendmail><emailfrom>kx@example.test</emailfrom></nv>"
                     "<content><bad><enabled>1</enabled><subject>%monitorname% on %devicename% is down</subject><text>" +
                         facts + "</text></bad><good><enabled>1</enabled><subject>%monitorname% on %devicename% is back "
                         "up</subject><text>" + facts + "</text></good></content>" + kxtest::availability_always() +
                         "<alertmap>1</alertmap></alert>");
}

}  // namespace

// One zone's installation, relay and walk; the three zones run side by side.
struct zone_run {
  const char* zone;
  kx_test::smtp_recorder relay;
  kxtest::web_service_run svc;
  uint16_t ports[3] = {kxtest::free_port(), kxtest::free_port(), kxtest::free_port()};
  std::string ready = svc.inst.tmp.path + "/ready";
  std::future<std::string> walk;
  bool started = false;
  explicit zone_run(const char* z) : zone(z) {}
};

TEST(AlertMailTruthRun, EachMailTellsWhatThePagesTellInTheZoneOfTheService) {
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  std::vector<std::unique_ptr<zone_run>> runs;
  for (const char* zone : {"Asia/Kathmandu", "Australia/Sydney", "Europe/London"}) {
    runs.push_back(std::make_unique<zone_run>(zone));
    zone_run& z = *runs.back();
    ASSERT_TRUE(z.relay.start()) << z.relay.output();
    write_store(z.svc, z.relay.port(), z.ports);
    const nlohmann::json job{{"base", z.svc.base()},  {"user", "Ada"},      {"password", "pw-Ada"},
                             {"zone", zone},          {"mails", z.relay.mail_dir()}, {"ready", z.ready},
                             {"monitors", {{{"id", 10}, {"port", z.ports[0]}, {"device", 2}},
                                           {{"id", 11}, {"port", z.ports[1]}, {"device", 2}},
                                           {{"id", 12}, {"device", 2}},
                                           {{"id", 13}, {"port", z.ports[2]}, {"device", 6}}}}};
    const std::string file = z.svc.inst.tmp.path + "/job.json";
    kxtest::write_file(file, job.dump());
    // The walk holds door 13 open before the service's first test of it.
    z.walk = std::async(std::launch::async, [file] {
      return kxtest::sh("PYTHONPATH=" + kx_test::source_path("tests/harness") + ":" +
                        kx_test::source_path("tests/service") + " timeout 400 /usr/bin/python3 " +
                        kx_test::source_path("tests/service/mail_truth.py") + " " + file + " 2>&1");
    });
  }
  // Every walk has started its program before TZ changes, so no thread starts one meanwhile.
  for (auto& z : runs) z->started = kxtest::wait_for([&] { return std::filesystem::exists(z->ready); }, 60000);
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  for (auto& z : runs) {
    if (!z->started) continue;
    ::setenv("TZ", z->zone, 1);  // the service takes it from its environment
    z->started = z->svc.start();
  }
  if (saved) ::setenv("TZ", before.c_str(), 1);
  else ::unsetenv("TZ");

  for (auto& zr : runs) {
    zone_run& z = *zr;
    SCOPED_TRACE(z.zone);
    const std::string out = z.walk.get();
    ASSERT_TRUE(z.started) << z.svc.condition() << "\n" << out;
    kxtest::web_service_run& svc = z.svc;
    kx_test::smtp_recorder& relay = z.relay;

    const size_t line = out.rfind("\n{");
    const nlohmann::json r = nlohmann::json::parse(out.substr(line == std::string::npos ? 0 : line + 1), nullptr, false);
    ASSERT_FALSE(r.is_discarded() || r.contains("error")) << out.substr(0, 6000) << "\n" << svc.condition();
    // Four failures and the three recoveries of the doors, each fact compared.
    ASSERT_EQ(r["mails"].size(), 7u) << r.dump(1) << "\n" << svc.condition() << "\n" << relay.output();
    for (const nlohmann::json& m : r["mails"]) {
      SCOPED_TRACE(m.value("subject", ""));
      EXPECT_TRUE(m["defects"].empty()) << m.dump(1);
      // The door behind the dependency failed uncounted while the dependency was down.
      if (m.value("subject", "") == "side door on annex box is down") {
        EXPECT_GT(m["facts"]["failures"]["mail"], m["facts"]["critical failures"]["mail"]) << m.dump(1);
      }
      for (const auto& [fact, views] : m["facts"].items()) {
        const std::string told = views["mail"].dump();
        for (const auto& [view, value] : views.items())
          EXPECT_EQ(value.dump(), told) << fact << ": the mail says " << told << ", " << view << " says "
                                        << value.dump();
      }
    }
  }
}
