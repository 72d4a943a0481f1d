// The real kxrptsrv program in temporary installation folders: the command words, installation and
// removal through the local service back end, console runs with the report link on the configured
// port, the single-instance check and the palette pushes.
#include "harness/command_output.h"
#include "harness/daemon_fixture.h"
#include "harness/own_network.h"
#include "harness/page_kit.h"
#include "harness/program_installation.h"
#include "config/record_file.h"
#include "platform/errors.h"
#include "platform/layer_root.h"
#include "platform/services.h"
#include "reporting/kxsrv_peer.h"
#include "reporting/rptsrv_install.h"
#include "reporting/page_reader.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_definition.h"
#include "reporting/data/report_properties.h"
#include "reporting/rptsrv_service.h"
#include "tests/reporting/store_support.h"
#include "harness/test_paths.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>

using kx_test::read_all;
using kx_test::wait_for;

namespace {

// A month of tests of three monitors in the installation's statistics folder, written by the
// Python reference; the template renders the tables over them with monitor names and states
// from the property answer.
struct table_report {
  static constexpr uint32_t utcref = 1712052000;
  int64_t ids[3] = {0x0000000200000101, 0x0000000200000202, 0x0000000200000303};
  std::string tpl;
  report_data_context ctx;  // the same template parsed here: its property requests
  report_job job;
  explicit table_report(const std::string& cells) {
    std::string m;
    for (int64_t id : ids) m += "<m>" + std::to_string(id) + "</m>";
    tpl = "<template utcref=\"" + std::to_string(utcref) + "\"><datasources><d><subid>all</subid><monitors>" + m +
          "</monitors></d></datasources><timespans><t><subid>days</subid><anchor>day</anchor><rangestart>4"
          "</rangestart><forward>false</forward><rangelength>4</rangelength></t></timespans><cells>" + cells +
          "</cells></template>";
    xml_ptr tree(xml_parse(tpl.c_str()));
    EXPECT_TRUE(tree);
    job.cells.cell = [](report_job&, const xml_obj*, uint32_t) {};
    parse_report_spec(job, 0, tree.get(), &ctx, nullptr, utcref);
  }
  // Registers what the cells register, the way the render does.
  void register_like_cells() {
    for (const char* path : {"name", "mon.state.text", "typeid"}) request_property(ctx, register_property(ctx, path, "p"), job.default_source);
  }
  std::string answer() const {
    std::string a = "<r>";
    const char* states[3] = {"up", "down", "warn"};
    for (int k = 0; k < 3; ++k) {
      a += "<o n=\"" + std::to_string(ids[k]) + "\">";
      for (const report_property& p : ctx.properties)
        a += "<c>" + (p.path == "name" ? "mon &lt;" + std::to_string(k) + "&gt;" : std::string(states[k])) + "</c>";
      a += "</o>";
    }
    return a + "</r>";
  }
  // Python's results per monitor.
  nlohmann::json write(const std::string& dbtmp) const {
    const report_timespan& ts = *job.default_timespan;
    nlohmann::json doc = {{"ctime", ts.start - 1000}, {"first", ts.start - 587}, {"count", (ts.end - ts.start) / 600 + 8},
                          {"step", 600}, {"path", dbtmp + "/" + std::to_string(ts.start - 1000) + ".tlog"},
                          {"id", ids[0]}, {"slot", 0}};
    doc["requests"].push_back({{"metric", 1}, {"start", ts.start}, {"end", ts.end}, {"bucket", ts.end - ts.start},
                               {"accept", ts.start}, {"now", utcref}});
    for (int k = 0; k < 3; ++k) doc["monitors"].push_back({{"id", ids[k]}, {"slot", 1 + k}, {"shift", k * 5}});
    std::filesystem::create_directories(dbtmp);
    int rc = -1;
    const std::string out = store_test::run_python("grid_reference.py", doc.dump(), "", &rc);
    EXPECT_EQ(rc, 0) << out;
    return rc == 0 ? nlohmann::json::parse(out)["monitors"] : nlohmann::json();
  }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(KxRptSrv, RuntimeLogFlushIsFirstDueAtTheSecond120SecondBoundary) {
  EXPECT_EQ(rptfileflush_first_due(1000), 1200u);
  EXPECT_EQ(rptfileflush_first_due(1079), 1200u);
  EXPECT_EQ(rptfileflush_first_due(1080), 1320u);
  EXPECT_EQ(rptfileflush_first_due(1200), 1440u);
}

TEST(KxRptSrv, ServerSettingsIdComesFromTheRecordFileOr12345) {
  kx_test::temp_folder tmp;
  std::filesystem::create_directories(tmp.path + "/config");
  const std::string file = tmp.path + "/config/serversettings.x";
  EXPECT_EQ(read_server_settings_id(file), 12345);  // missing
  config_set_store_root(tmp.path);
  xml_ptr tree(xml_new());
  xml_add_value(tree.get(), "id", "777001");
  xml_add_value(tree.get(), "typeid", "3899999");
  const bool written = config_write_object_file(std::move(tree), 777001);
  config_set_store_root(".");
  ASSERT_TRUE(written);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(read_server_settings_id(file), 777001);
  std::ofstream(file, std::ios::trunc) << "damaged";
  EXPECT_EQ(read_server_settings_id(file), 12345);
}

TEST(KxRptSrv, InstallTwiceThenRemoveAStoppedService) {
  rptsrv inst;
  platform::set_layer_root(inst.root);
  ASSERT_EQ(inst.run({"/INSTALL"}, inst.out()), 0);
  EXPECT_TRUE(inst.log_has("Kestrix Reporting Services installed.")) << inst.log();
  auto mgr = platform::open_local_service_manager(inst.root + "/services");
  platform::service_config cfg;
  ASSERT_EQ(mgr->query_config("KestrixRpt", cfg), 0u);
  EXPECT_EQ(cfg.display_name, "Kestrix Reporting Services");
  EXPECT_EQ(cfg.start_type, uint32_t(platform::SERVICE_AUTO_START));
  ASSERT_EQ(cfg.argv.size(), 1u);
  EXPECT_EQ(std::filesystem::path(cfg.argv[0]).filename(), "kxrptsrv");
  ASSERT_EQ(cfg.failure_actions.size(), 3u);
  EXPECT_EQ(cfg.failure_actions[0].delay_ms, 60000u);
  EXPECT_EQ(cfg.failure_actions[1].delay_ms, 120000u);
  EXPECT_EQ(cfg.failure_actions[2].delay_ms, 300000u);
  for (const auto& a : cfg.failure_actions) EXPECT_EQ(a.type, uint32_t(platform::SC_ACTION_RESTART));
  EXPECT_EQ(cfg.failure_reset_seconds, 86400u);

  // -Install and install install too; the second one finds the service there and fails.
  ASSERT_EQ(inst.run({"-Install"}, inst.out()), 1);
  const std::string exists = platform::win32_error_message(1073);
  const std::string first_line = exists.substr(0, exists.find_first_of("\r\n"));
  EXPECT_TRUE(inst.log_has("CreateService failed - " + first_line + " (0x431)")) << inst.log();
  ASSERT_EQ(inst.run({"install"}, inst.out()), 1);
  EXPECT_EQ(count(inst.log(), "CreateService failed - "), 2u);

  // Removing an installed service that does not run: no stop messages.
  ASSERT_EQ(inst.run({"uninstall"}, inst.out()), 0);
  EXPECT_TRUE(inst.log_has("Service Kestrix Reporting Services removed.")) << inst.log();
  EXPECT_FALSE(inst.log_has("Stopping Kestrix Reporting Services"));
  platform::service_status st;
  EXPECT_EQ(mgr->query("KestrixRpt", st), uint32_t(platform::ERROR_SERVICE_DOES_NOT_EXIST));
  ASSERT_EQ(inst.run({"remove"}, inst.out()), 1);
  EXPECT_TRUE(inst.log_has("OpenService failed - ")) << inst.log();
}

TEST(KxRptSrv, RunsAsAServiceAndStopsOnTheStopControl) {
  rptsrv inst;
  platform::set_layer_root(inst.root);
  const uint16_t port = kx_test::free_port();
  inst.set_port(port);
  ASSERT_EQ(inst.run({"install"}, inst.out()), 0);
  auto mgr = platform::open_local_service_manager(inst.root + "/services");
  ASSERT_EQ(mgr->start("KestrixRpt"), 0u);
  platform::service_status st;
  ASSERT_TRUE(wait_for([&] { return mgr->query("KestrixRpt", st) == 0 && st.state == platform::SERVICE_RUNNING; }));
  EXPECT_EQ(st.controls_accepted, uint32_t(platform::SERVICE_ACCEPT_STOP));
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  ASSERT_TRUE(peer.wait_answer(peer.request("setdefcon.1")));
  // As a service, standard output is the runtime log.
  EXPECT_TRUE(wait_for([&] {
    return read_all(inst.dir + "/logs/rptsrv_runtime.log").find("Connected to Monitoring Services") != std::string::npos;
  }, 5000));
  ASSERT_EQ(mgr->control("KestrixRpt", platform::SERVICE_CONTROL_STOP, st), 0u);
  ASSERT_TRUE(wait_for([&] { return mgr->query("KestrixRpt", st) == 0 && st.state == platform::SERVICE_STOPPED; }));
  EXPECT_TRUE(peer.wait_event("closed", "", 5000));
  EXPECT_FALSE(inst.log_has("Service shutdown signal received"));  // the stop control, not a console event
  // Removing it now: stopped, so no stop messages.
  ASSERT_EQ(inst.run({"remove"}, inst.out()), 0);
  EXPECT_TRUE(inst.log_has("Service Kestrix Reporting Services removed.")) << inst.log();
  EXPECT_FALSE(inst.log_has("Stopping Kestrix Reporting Services"));
}

TEST(KxRptSrv, NoCommandWordStartsAsServiceAndEndsNonZeroWhenNoManagerStartedIt) {
  rptsrv inst;
  // Two hyphens prevent a match, and "register" is no word of this program: the usage, no start.
  ASSERT_EQ(inst.run({"--install", "register"}, inst.out()), 64);
  EXPECT_NE(read_all(inst.out()).find("usage: kxrptsrv [install | remove | debug]"), std::string::npos)
      << read_all(inst.out());
  ASSERT_EQ(inst.run({}, inst.out()), 1);  // nothing ran
  EXPECT_NE(read_all(inst.out()).find("\nStarting Service...\n"), std::string::npos) << read_all(inst.out());
  EXPECT_TRUE(inst.log_has("StartServiceCtrlDispatcher failed")) << inst.log();
  EXPECT_TRUE(inst.log_has("********** KestrixRpt process launch **********"));
  platform::set_layer_root(inst.root);
  auto mgr = platform::open_local_service_manager(inst.root + "/services");
  platform::service_config cfg;
  EXPECT_NE(mgr->query_config("KestrixRpt", cfg), 0u);
}

// A config.xml cut short: the console run says in its log and on the console that it cannot read it
// and listens on the default port, which the file may not have named. In a network of its own, as
// the default port is fixed.
TEST(KxRptSrv, ADamagedConfigXmlIsNamedWithTheDefaultPortItListensOn) {
  rptsrv inst;
  kx_test::write_bytes(inst.dir + "/config.xml", "<config><reportingsrv><port>1");
  const std::string why = kxtest::in_own_network([&] {
    const pid_t pid = inst.spawn({"debug"}, inst.out());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_for([&] { return inst.log_has("Launching service as debug console application..."); }));
    EXPECT_TRUE(wait_for([&] {
      return inst.log_has("config.xml (" + inst.dir +
                          "/config.xml) cannot be read (it is not well-formed XML: data node, expecting '</tag>' at line 1, "
                          "column 30): the report link listens on the default port 13789");
    })) << inst.log();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);
    EXPECT_NE(read_all(inst.out()).find("/config.xml) cannot be read (it is not well-formed XML"), std::string::npos)
        << read_all(inst.out());
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

TEST(KxRptSrv, ConsoleRunListensOnTheConfiguredPortAndStopsOnCtrlC) {
  rptsrv inst;
  uint16_t port = 0;
  port = kx_test::free_port();
  inst.set_port(port);
  const pid_t pid = inst.spawn({"debug"}, inst.out());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return inst.log_has("Launching service as debug console application..."); }));
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  EXPECT_EQ(peer.banner(), "200 Reporting Services Available");
  ASSERT_TRUE(peer.wait_answer(peer.request("setdefcon.1")));
  ASSERT_TRUE(peer.wait_event("request", "cinfo.1"));
  EXPECT_TRUE(wait_for([&] { return read_all(inst.out()).find("] Connected to Monitoring Services") != std::string::npos; }));

  // A second instance leaves the first alone.
  ASSERT_EQ(inst.run({"desktop"}, inst.tmp.path + "/second.txt"), 1);  // refused: no success
  EXPECT_TRUE(inst.log_has("Kestrix 8 reporting service is already running. Process Load halted.")) << inst.log();
  auto a = peer.wait_answer(peer.request("getinfo.1"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->first);
  // A render whose template does not parse is answered fail with the reason word, and logged.
  const std::string render(12 + 3, '\0');
  auto r = peer.wait_answer(peer.request("render.1", render));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->first);
  EXPECT_EQ(r->second, "template");
  EXPECT_TRUE(wait_for([&] { return inst.log_has("could not be rendered: its template is damaged"); })) << inst.log();

  // Ctrl-C: the body stops, the link ends, the program ends with 0.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);
  EXPECT_TRUE(inst.log_has("Service shutdown signal received"));
  EXPECT_TRUE(peer.wait_event("closed", "", 5000));
  EXPECT_FALSE(inst.log_has("installed."));
  // The next start is not blocked by anything the first left.
  uint16_t port2 = 0;
  const pid_t again = inst.start_console(port2);
  ASSERT_GT(again, 0);
  kx_test::kxsrv_peer peer2;
  ASSERT_TRUE(peer2.start(port2));
  ::kill(again, SIGTERM);
  EXPECT_EQ(kx_test::program_installation::wait_exit(again), 0);
  EXPECT_EQ(count(inst.log(), "already running"), 1u);
}

// A report link port another program holds: the console run says which port and why, on the
// console and in its log, and stops with 1 instead of running on unreachable.
TEST(KxRptSrv, AReportLinkPortThatIsTakenStopsTheServiceWithOne) {
  rptsrv inst;
  uint16_t port = 0;
  const int holder = kx_test::loopback_tcp_socket(port);
  ASSERT_GE(holder, 0);
  inst.set_port(port);
  EXPECT_EQ(inst.run({"debug"}, inst.out()), 1) << read_all(inst.out());
  ::close(holder);
  const std::string said = "the report link cannot listen on 127.0.0.1:" + std::to_string(port) +
                           " - Only one usage of each socket address";
  const std::string stops = "Kestrix Reporting Services stops: the monitoring service cannot reach it";
  EXPECT_EQ(count(inst.log(), said), 1u) << inst.log();
  EXPECT_EQ(count(inst.log(), stops), 1u) << inst.log();
  EXPECT_NE(read_all(inst.out()).find(said), std::string::npos) << read_all(inst.out());
  EXPECT_NE(read_all(inst.out()).find(stops), std::string::npos) << read_all(inst.out());
}

TEST(KxRptSrv, PaletteChangesReachTheMonitoringServiceWithinSeconds) {
  // The palettes are loaded again 1 s after a change instead of 3 s.
  struct short_delay {
    short_delay() { ::setenv("KX_PALETTE_LOAD_DELAY_SECONDS", "1", 1); }
    ~short_delay() { ::unsetenv("KX_PALETTE_LOAD_DELAY_SECONDS"); }
  } const delay;
  rptsrv inst;
  std::filesystem::create_directories(inst.dir + "/palettes");
  std::ofstream(inst.dir + "/palettes/blue.xml") << "<p><desc>Blue &amp; white</desc></p>";
  uint16_t port = 0;
  const pid_t pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  ASSERT_TRUE(peer.wait_answer(peer.request("setdefcon.1")));
  ASSERT_TRUE(peer.wait_event("request", "cinfo.1"));
  const std::string first = peer.request_bodies("cinfo.1").at(0);
  EXPECT_NE(first.find("<pals><pal><id></id><desc>No Description Available</desc></pal><pal><id>blue</id><desc>Blue "
                       "&amp; white</desc></pal></pals>"),
            std::string::npos)
      << first;
  // Only "pals" pushes from here on.
  auto pals_with = [&](const std::string& text, bool present) {
    return wait_for(
        [&] {
          const auto bodies = peer.request_bodies("cinfo.1");
          const std::string& b = bodies.back();
          return bodies.size() > 1 && b.starts_with("<info><pals>") && (b.find(text) != std::string::npos) == present;
        },
        15000);
  };
  std::ofstream(inst.dir + "/palettes/Green.XML") << "<p><desc>green</desc></p>";
  EXPECT_TRUE(pals_with("<id>green</id>", true)) << peer.request_bodies("cinfo.1").back();
  std::filesystem::rename(inst.dir + "/palettes/Green.XML", inst.dir + "/palettes/red.xml");
  EXPECT_TRUE(pals_with("<id>red</id>", true)) << peer.request_bodies("cinfo.1").back();
  EXPECT_TRUE(pals_with("<id>green</id>", false));
  std::filesystem::remove(inst.dir + "/palettes/red.xml");
  std::filesystem::remove(inst.dir + "/palettes/blue.xml");
  EXPECT_TRUE(pals_with("<id>blue</id>", false));
  EXPECT_EQ(peer.request_bodies("cinfo.1").back(),
            "<info><pals><pal><id></id><desc>No Description Available</desc></pal></pals></info>");
  // The log is written out every 3 s.
  EXPECT_TRUE(wait_for([&] { return inst.log_has("the palettes are loaded again after a change in 1 s"); }, 30000))
      << inst.log();
  ::kill(pid, SIGINT);
  EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);
}

// A report's "now" is when it was made, whatever reference time its template's spans use: a
// report of an older week mailed today says so in its title.
TEST(KxRptSrv, TitlesShowWhenTheReportWasMade) {
  rptsrv inst;
  uint16_t port = 0;
  const pid_t pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start_render_link(port));
  const std::string cells = "<template utcref=\"1000000000\"><cells><c><type>header</type>"
                            "<title>Made %now[yyyy-MM-dd]%</title></c></cells></template>";
  std::string head(12, '\0');
  const std::time_t before = std::time(nullptr);
  auto web = peer.wait_answer(peer.request("render.1", head + "/volatile/1/3/\r\nreport.htm\r\n" + cells), 120000);
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(web);
  ASSERT_TRUE(web->first);
  kx_test::page_facts z = kx_test::read_with_python("zip", web->second);
  // The renderer formats in the machine's zone; the test reads the date there too.
  auto day = [](std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return std::string("Made ") + text;
  };
  EXPECT_TRUE(z["page.title"] == day(before) || z["page.title"] == day(after)) << z["page.title"];
  EXPECT_NE(z["page.title"], "Made 2001-09-09");
}

TEST(KxRptSrv, RenderAnswersWithTheZipOrMimePackageOfThePage) {
  rptsrv inst;
  uint16_t port = 0;
  const pid_t pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start_render_link(port));
  const std::string cells =
      "<template><cells><c><type>header</type><title>Week &lt;1&gt; &amp; more</title></c>"
      "<c><type>footer</type><content>made here</content></c></cells></template>";
  auto render = [&](uint32_t flags, const std::string& folder) {
    std::string head(12, '\0');
    std::memcpy(head.data(), &flags, 4);
    return peer.wait_answer(peer.request("render.1", head + folder + "\r\nreport.htm\r\n" + cells), 120000);
  };
  auto web = render(0, "/volatile/1/2/");
  ASSERT_TRUE(web);
  ASSERT_TRUE(web->first);
  kx_test::page_facts z = kx_test::read_with_python("zip", web->second);
  EXPECT_EQ(z["bad"], "");
  EXPECT_EQ(z["dir_ok"], "true");
  EXPECT_EQ(z["names.0"], "report.htm");
  EXPECT_EQ(z["names.1"], "report.js");
  EXPECT_EQ(z["page.title"], "Week <1> & more");
  EXPECT_EQ(z["page.ids.copyright"], "made here");
  EXPECT_EQ(z["page.html5lib_errors.count"], "0");
  EXPECT_GE(peer.request_count("flush"), 1u);
  EXPECT_GE(peer.request_count("getgrp"), 1u);

  auto mail = render(1, "cid:");
  ASSERT_TRUE(mail);
  ASSERT_TRUE(mail->first);
  kx_test::page_facts m = kx_test::read_with_python("mime", mail->second);
  EXPECT_EQ(m["type"], "multipart/related");
  EXPECT_EQ(m["page.title"], "Week <1> & more");
  EXPECT_EQ(m["page.by_class.title.0"], z["page.by_class.title.0"]);

  // When the monitoring service refuses the group layouts the render fails and sends no package.
  peer.reply("getgrp", false);
  std::string head(12, '\0');
  const uint32_t seq = peer.request("render.1", head + "x\r\nreport.htm\r\n" + cells);
  auto failed = peer.wait_answer(seq, 120000);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->first);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);
}

TEST(KxRptSrv, RenderFetchesThePropertiesItsTablesNameAndCountsTheStatistics) {
  rptsrv inst;
  table_report rep(
      "<c><type>tblmany</type><hidetitlebar>0</hidetitlebar><title>Week of %name%</title><cols><a><type>p</type>"
      "<prop>name</prop></a><b><type>value</type></b><c><type>icon</type></c></cols></c>");
  rep.register_like_cells();
  const nlohmann::json want = rep.write(inst.dir + "/dbtmp");
  ASSERT_EQ(want.size(), 3u);
  uint16_t port = 0;
  const pid_t pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start_render_link(port, rep.answer()));
  auto web = peer.wait_answer(peer.request("render.1", render_body(0, 77, "/volatile/1/", rep.tpl)), 120000);
  ASSERT_TRUE(web);
  ASSERT_TRUE(web->first);
  // The service asked for exactly the properties the template needs.
  ASSERT_EQ(peer.request_count("getprops"), 1u);
  EXPECT_EQ(peer.request_bodies("getprops").at(0), property_request(rep.ctx));
  kx_test::page_facts z = kx_test::read_with_python("zip", web->second);
  EXPECT_EQ(z["bad"], "");
  EXPECT_EQ(z["page.html5lib_errors.count"], "0");
  EXPECT_EQ(z["page.tables.cell1.1.1"].rfind("Week of", 0), 0u) << z["page.tables.cell1.1.1"];
  char value[64];
  for (int k = 0; k < 3; ++k) {
    const std::string row = "page.tables.cell1." + std::to_string(3 + k) + ".";
    EXPECT_EQ(z[row + "1"], "mon <" + std::to_string(k) + ">");
    std::snprintf(value, sizeof value, "%.4f%%", 100 * want[k]["requests"][0]["summary"][0].get<double>());
    EXPECT_EQ(z[row + "2"], value);
  }
  EXPECT_EQ(z["page.tables.cell1.3.3"], "[img up]");
  EXPECT_EQ(z["page.tables.cell1.4.3"], "[img down]");
  // The MIME message carries the same table, its state pictures attached under the cids it names.
  for (const char* led : {"green", "red", "amber"}) {
    std::filesystem::create_directories(inst.dir + "/wwwroot/cfg/v8");
    kx_test::write_bytes(inst.dir + "/wwwroot/cfg/v8/icon_led_" + std::string(led) + ".png", led);
  }
  auto mail = peer.wait_answer(peer.request("render.1", render_body(1, 78, "cid:", rep.tpl)), 120000);
  ASSERT_TRUE(mail);
  ASSERT_TRUE(mail->first);
  kx_test::page_facts m = kx_test::read_with_python("mime", mail->second);
  EXPECT_EQ(m["type"], "multipart/related");
  EXPECT_EQ(m["defects.count"], "0");
  for (int row = 3; row <= 6; ++row)
    for (int col = 1; col <= 2; ++col) {
      const std::string key = "tables.cell1." + std::to_string(row) + "." + std::to_string(col);
      EXPECT_EQ(m["page." + key], z["page." + key]) << key;
    }
  const int cids = std::atoi(m["cids.count"].c_str()), parts = std::atoi(m["parts.count"].c_str());
  EXPECT_EQ(cids, 3);  // green, red and amber, each once
  for (int i = 0; i < cids; ++i) {
    bool attached = false;
    for (int j = 0; j < parts; ++j) attached |= m["parts." + std::to_string(j) + ".cid"] == m["cids." + std::to_string(i)];
    EXPECT_TRUE(attached) << m["cids." + std::to_string(i)];
  }
  ::kill(pid, SIGTERM);
  EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);
}

// A second installation run in the console beside a registered one (KestrixSrv runs the first
// folder's kxservice): its mailed report carries the state pictures of its own web root, not the
// first installation's.
TEST(KxRptSrv, ASecondInstallationsReportsCarryItsOwnPictures) {
  rptsrv inst;
  kx_test::temp_folder first;
  for (const auto& [folder, bytes] : {std::pair{first.path, std::string("1")}, std::pair{inst.dir, std::string("own png")}})
    for (const char* led : {"green", "red", "amber"}) {
      std::filesystem::create_directories(folder + "/wwwroot/cfg/v8");
      kx_test::write_bytes(folder + "/wwwroot/cfg/v8/icon_led_" + std::string(led) + ".png", bytes);
    }
  kx_test::write_bytes(first.path + "/kxservice", "");
  kx_test::write_bytes(inst.dir + "/kxservice", "");
  platform::service_config cfg;
  cfg.name = "KestrixSrv";
  cfg.display_name = "Kestrix";
  cfg.argv = {first.path + "/kxservice"};
  ASSERT_EQ(platform::open_local_service_manager(inst.root + "/services")->create(cfg), 0u);
  table_report rep("<c><type>tblmany</type><hidetitlebar>0</hidetitlebar><title>Week</title><cols><a><type>p</type>"
                   "<prop>name</prop></a><c><type>icon</type></c></cols></c>");
  rep.register_like_cells();
  ASSERT_EQ(rep.write(inst.dir + "/dbtmp").size(), 3u);
  uint16_t port = 0;
  const pid_t pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start_render_link(port, rep.answer()));
  auto mail = peer.wait_answer(peer.request("render.1", render_body(1, 79, "cid:", rep.tpl)), 120000);
  ASSERT_TRUE(mail);
  ASSERT_TRUE(mail->first);
  kx_test::page_facts m = kx_test::read_with_python("mime", mail->second);
  int pictures = 0;
  for (int j = 0; j < std::atoi(m["parts.count"].c_str()); ++j) {
    const std::string part = "parts." + std::to_string(j) + ".";
    if (m[part + "type"] != "image/png") continue;
    ++pictures;
    EXPECT_EQ(m[part + "length"], "7") << m[part + "name"];
  }
  EXPECT_EQ(pictures, 3);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);
}

// The monitoring service opens its statistics file after this service has started (and a new one
// at every roll): the next render reads it.
TEST(KxRptSrv, ARenderReadsAStatisticsFileThatAppearedAfterTheStart) {
  rptsrv inst;
  table_report rep("<c><type>tblmany</type><hidetitlebar>0</hidetitlebar><title>Week</title><cols><a><type>p</type>"
                   "<prop>name</prop></a><b><type>value</type></b><c><type>icon</type></c></cols></c>");
  rep.register_like_cells();
  std::filesystem::create_directories(inst.dir + "/dbtmp");
  uint16_t port = 0;
  const pid_t pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start_render_link(port, rep.answer()));
  auto value_of_first_row = [&](uint64_t report) {
    auto web = peer.wait_answer(peer.request("render.1", render_body(0, report, "/volatile/1/", rep.tpl)), 120000);
    if (!web || !web->first) return std::string("no page");
    kx_test::page_facts z = kx_test::read_with_python("zip", web->second);
    return z["page.tables.cell1.3.2"];
  };
  EXPECT_EQ(value_of_first_row(80), "--");
  const nlohmann::json want = rep.write(inst.dir + "/dbtmp");
  ASSERT_EQ(want.size(), 3u);
  char value[64];
  std::snprintf(value, sizeof value, "%.4f%%", 100 * want[0]["requests"][0]["summary"][0].get<double>());
  EXPECT_EQ(value_of_first_row(81), value);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);
}

TEST(KxRptSrv, CancelDuringARenderAnswersFailWithoutAPackage) {
  rptsrv inst;
  table_report rep("<c><type>tblevents</type></c><c><type>tblmany</type><cols><a><type>p</type><prop>name</prop>"
                   "</a><b><type>value</type></b></cols></c>");
  rep.register_like_cells();
  rep.write(inst.dir + "/dbtmp");
  uint16_t port = 0;
  const pid_t pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start_render_link(port));
  // The properties come late, so the cancel finds the render running.
  peer.reply("getprops", true, rep.answer(), 1500);
  const uint32_t seq = peer.request("render.1", render_body(0, 0x1234567890ull, "/volatile/1/", rep.tpl));
  ASSERT_TRUE(peer.wait_event("request", "getprops", 60000));
  std::string id(8, '\0');
  const uint64_t report = 0x1234567890ull;
  std::memcpy(id.data(), &report, 8);
  ASSERT_TRUE(peer.wait_answer(peer.request("cancel.1", id)));
  auto r = peer.wait_answer(seq, 120000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->first);
  EXPECT_EQ(r->second, "");
  // The next render of the same report runs to its end.
  peer.reply("getprops", true, rep.answer());
  auto again = peer.wait_answer(peer.request("render.1", render_body(1, report, "cid:", rep.tpl)), 120000);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->first);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);
}

namespace {

// Unpacks the zip, shows its page in Chromium and reads the screenshot with Pillow: the colour in
// the middle of the right end of the table's title bar and of its last header cell.
const std::string palette_browser = kx_test::chromium_path() + R"PY(
import chromium, sys, zipfile
from PIL import Image
package, folder, profile, shot = sys.argv[1:5]
zipfile.ZipFile(package).extractall(folder)
d = chromium.start(profile)
try:
    d.set_page_load_timeout(120)
    d.get('file://' + folder + '/report.htm')
    def rect(selector):
        return d.execute_script("var r = document.querySelector(arguments[0]).getBoundingClientRect();"
                                " return [r.left, r.top, r.right, r.bottom];", selector)
    spots = {'title': rect('#cell1 div.title'), 'header': rect('#cell1 tr.hdr th:last-child'),
             'page': rect('body')}
    d.save_screenshot(shot)
    img = Image.open(shot).convert('RGB')
    for name, (l, t, r, b) in spots.items():
        x, y = int(r) - 4, int((t + b) / 2)
        if name == 'page':
            x, y = 3, 3
        print('%s=%02x%02x%02x' % ((name,) + img.getpixel((x, y))))
finally:
    d.quit()
)PY";

}  // namespace

TEST(KxRptSrv, ChromiumShowsThePaletteColoursOfTheTitleBarAndHeaderRow) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  rptsrv inst;
  std::filesystem::create_directories(inst.dir + "/palettes");
  std::ofstream(inst.dir + "/palettes/sea.xml")
      << "<palette><desc>sea</desc><background-color>#f4f8fc</background-color><title><background-color>#1a5276"
         "</background-color><font-color>#ffffff</font-color></title><headerrow><background-color>#d35400"
         "</background-color></headerrow></palette>";
  table_report rep("<c><type>tblmany</type><hidetitlebar>0</hidetitlebar><title>Sea</title><cols><a><type>p</type>"
                   "<prop>name</prop><name>Monitor</name></a><b><type>value</type><name>Up</name></b></cols></c>");
  rep.tpl.insert(rep.tpl.find("<datasources>"), "<palette>sea</palette>");
  rep.register_like_cells();
  rep.write(inst.dir + "/dbtmp");
  uint16_t port = 0;
  const pid_t pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start_render_link(port, rep.answer()));
  auto web = peer.wait_answer(peer.request("render.1", render_body(0, 5, "", rep.tpl)), 120000);
  ASSERT_TRUE(web);
  ASSERT_TRUE(web->first);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);

  const std::string got =
      inst.show_in_browser(web->second, palette_browser, kx_test::artefacts() + "/report_palette.png");
  EXPECT_NE(got.find("title=1a5276"), std::string::npos) << got;
  EXPECT_NE(got.find("header=d35400"), std::string::npos) << got;
  EXPECT_NE(got.find("page=f4f8fc"), std::string::npos) << got;
}

namespace {

// Unpacks a web report and shows it in Chromium: every chart picture, with its loaded size.
const std::string charts_browser = kx_test::chromium_path() + R"PY(
import chromium, sys, zipfile
package, folder, profile, shot = sys.argv[1:5]
zipfile.ZipFile(package).extractall(folder)
d = chromium.start(profile)
try:
    d.set_page_load_timeout(120)
    d.set_window_size(1024, 1400)
    d.get('file://' + folder + '/report.htm')
    for cell, w, h in d.execute_script(
            "return Array.from(document.querySelectorAll('img[alt=graph]')).map(function (i) {"
            " var c = i.closest('[id^=cell]'); return [c ? c.id : '', i.naturalWidth, i.naturalHeight]; });"):
        print('img=%s %dx%d' % (cell, w, h))
    d.save_screenshot(shot)
finally:
    d.quit()
)PY";

}  // namespace

TEST(KxRptSrv, ChromiumShowsEveryChartKindInOneWebReport) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  rptsrv inst;
  table_report rep("<c><type>graphone</type><title>One</title><linemode>area</linemode></c>"
                   "<c><type>graphtwo</type><dataspec2>rtt</dataspec2></c>"
                   "<c><type>graphbw</type><dataspec>bw_in</dataspec></c>"
                   "<c><type>graphmany</type><top>3</top><height>80</height></c>");
  rep.register_like_cells();
  rep.write(inst.dir + "/dbtmp");
  uint16_t port = 0;
  const pid_t pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  kx_test::kxsrv_peer peer;
  ASSERT_TRUE(peer.start_render_link(port, rep.answer()));
  auto web = peer.wait_answer(peer.request("render.1", render_body(0, 6, "", rep.tpl)), 120000);
  ASSERT_TRUE(web);
  ASSERT_TRUE(web->first);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);

  const std::string got =
      inst.show_in_browser(web->second, charts_browser, kx_test::artefacts() + "/report_charts.png");
  // The browser decoded every picture: one per single and bandwidth chart, two for the pair, one
  // per monitor of the many-monitor table.
  EXPECT_NE(got.find("img=cell1 798x200\n"), std::string::npos) << got;
  EXPECT_NE(got.find("img=cell2 391x200\nimg=cell2 407x200\n"), std::string::npos) << got;
  EXPECT_NE(got.find("img=cell3 798x200\n"), std::string::npos) << got;
  EXPECT_NE(got.find("img=cell4 738x80\nimg=cell4 738x80\nimg=cell4 738x80\n"), std::string::npos) << got;
}

namespace {

// Every file below `dir` (relative paths), for what a run left there.
std::vector<std::string> files_below(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Whether Python's zipfile finds the same entries, in the same order, with the same bytes in both.
std::string zip_difference(const std::string& a, const std::string& b) {
  return kx_test::run_command("python3 -c 'import sys, zipfile\n"
                        "x, y = (zipfile.ZipFile(p) for p in sys.argv[1:3])\n"
                        "if x.namelist() != y.namelist(): print(\"names\", x.namelist(), y.namelist())\n"
                        "for n in x.namelist():\n"
                        "    if n in y.namelist() and x.read(n) != y.read(n): print(\"bytes of\", n)\n"
                        "' " + a + " " + b + " 2>&1");
}

}  // namespace

// A kill in the middle of a render leaves no file: its pictures and package are made in memory. What
// killed runs leave elsewhere (the roll's scratch and day files, a half-written link key) goes at
// the next start, and only that: another installation's day file, a key replacement whose writer
// still runs and files of other names stay. The report rendered after the kill is the report of a
// render nothing interrupted, entry for entry and byte for byte.
TEST(KxRptSrv, AKillMidRenderLeavesNothingAndTheNextStartRemovesOnlyWhatKilledRunsLeft) {
  rptsrv inst;
  table_report rep("<c><type>graphone</type><title>One</title><linemode>area</linemode></c>"
                   "<c><type>tblmany</type><hidetitlebar>0</hidetitlebar><title>Week</title><cols><a><type>p</type>"
                   "<prop>name</prop></a><b><type>value</type></b></cols></c>");
  rep.register_like_cells();
  ASSERT_EQ(rep.write(inst.dir + "/dbtmp").size(), 3u);
  // What killed runs leave, and files beside them that are not leftovers of this service.
  const std::string dead_pid = "999999999";  // above any pid the kernel gives
  const std::vector<std::string> leftovers = {"virtual.temp", "dbstore/roll_12345_day_19800.tmp",
                                              "keys/~kxrptlink-" + dead_pid + "-1"};
  const std::vector<std::string> kept = {"dbstore/roll_777_day_19800.tmp", "dbstore/roll_12345_day_19800.plog.txt",
                                         "keys/~kxrptlink-" + std::to_string(::getpid()) + "-1", "notes.tmp",
                                         "virtual.temp.keep"};
  const auto plant = [&] {
    for (const std::vector<std::string>* list : {&leftovers, &kept})
      for (const std::string& f : *list) kx_test::write_bytes(inst.dir + "/" + f, "left " + f);
  };
  plant();

  // An unkilled render, in a run started over the leftovers.
  uint16_t port = 0;
  pid_t pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  std::string first;
  {
    kx_test::kxsrv_peer peer;
    ASSERT_TRUE(peer.start_render_link(port, rep.answer()));
    auto web = peer.wait_answer(peer.request("render.1", render_body(0, 6, "", rep.tpl)), 120000);
    ASSERT_TRUE(web && web->first);
    first = web->second;
  }
  for (const std::string& f : leftovers) EXPECT_FALSE(std::filesystem::exists(inst.dir + "/" + f)) << f;
  for (const std::string& f : kept) EXPECT_TRUE(std::filesystem::exists(inst.dir + "/" + f)) << f;
  ASSERT_TRUE(wait_for([&] { return inst.log_has("removed 3 temporary files left by earlier runs"); })) << inst.log();

  // The same render again, killed while it waits for the monitors' properties.
  const std::vector<std::string> serving = files_below(inst.dir);
  {
    kx_test::kxsrv_peer peer;
    ASSERT_TRUE(peer.start_render_link(port, rep.answer()));
    peer.reply("getprops", true, rep.answer(), 600000);
    peer.request("render.1", render_body(0, 6, "", rep.tpl));
    ASSERT_TRUE(peer.wait_event("request", "getprops", 60000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(kx_test::program_installation::wait_exit(pid), -1);  // killed
  }
  EXPECT_EQ(files_below(inst.dir), serving);  // the kill left nothing of the render

  // The next start, over what a kill during a roll and a key write would have left.
  plant();
  pid = inst.start_console(port);
  ASSERT_GT(pid, 0);
  {
    kx_test::kxsrv_peer peer;
    ASSERT_TRUE(peer.start_render_link(port, rep.answer()));
    auto again = peer.wait_answer(peer.request("render.1", render_body(0, 6, "", rep.tpl)), 120000);
    ASSERT_TRUE(again && again->first);
    EXPECT_EQ(files_below(inst.dir), serving);
    const std::string a = inst.tmp.path + "/first.zip", b = inst.tmp.path + "/again.zip";
    kx_test::write_bytes(a, first);
    kx_test::write_bytes(b, again->second);
    EXPECT_EQ(zip_difference(a, b), "");
    EXPECT_NE(first.find("1.png"), std::string::npos);  // the chart's picture is in the package
  }
  ::kill(pid, SIGTERM);
  EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);
}

// How each way of failing or being stopped ends: the exit code is 0 only when the run did what was
// asked (ran until told to stop), and the reason is said once, in the log for a run and on standard
// error for a word it does not know. A stop in the middle of a render answers the render as failed
// and still ends with 0: the stop was what was asked.
TEST(KxRptSrv, EveryEndHasATrueExitCodeAndSaysItsReasonOnce) {
  enum class end { by_itself, term_when_serving, term_mid_render };
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;  // below the installation
    end how;
    int rc;
    std::string said;  // once in the log, or on standard error when `on_console`
    bool on_console;
  } rows[] = {
      {"an unknown word", {"bogus"}, {}, end::by_itself, 64, "kxrptsrv: unknown argument \"bogus\"", true},
      {"a word beside the command", {"debug", "now"}, {}, end::by_itself, 64, "kxrptsrv: unknown argument \"now\"",
       true},
      {"a damaged server settings record", {"debug"}, {{"config/serversettings.x", "<misc><id>51"}},
       end::term_when_serving, 0,
       "the server settings record .\\config\\serversettings.x cannot be read (", false},
      {"a damaged catalogue", {"debug"}, {{"catalog.xml", "<catalog><sources>"}}, end::term_when_serving, 0,
       "catalog.xml cannot be read (it is not an XML file of at most 8 MB): reports read only .\\dbtmp and "
       ".\\dbstore", false},
      {"no configuration at all", {"debug"}, {}, end::term_when_serving, 0, "Service shutdown signal received",
       false},
      {"a stop during a render", {"debug"}, {}, end::term_mid_render, 0, "Service shutdown signal received", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    rptsrv inst;
    uint16_t port = kx_test::free_port();
    inst.set_port(port);
    for (const auto& [path, bytes] : r.files) kx_test::write_bytes(inst.dir + "/" + path, bytes);
    int rc = -2;
    if (r.how == end::by_itself) {
      rc = inst.run(r.args, inst.out());
    } else {
      const pid_t pid = inst.spawn(r.args, inst.out());
      ASSERT_GT(pid, 0);
      kx_test::kxsrv_peer peer;
      ASSERT_TRUE(wait_for([&] { return kx_test::port_listening(port); })) << inst.log();
      ASSERT_TRUE(peer.start_render_link(port));
      uint32_t render = 0;
      if (r.how == end::term_mid_render) {
        table_report rep("<c><type>tblmany</type><cols><a><type>p</type><prop>name</prop></a></cols></c>");
        peer.reply("getprops", true, rep.answer(), 600000);  // held: the render waits for them
        render = peer.request("render.1", render_body(0, 9, "", rep.tpl));
        ASSERT_TRUE(peer.wait_event("request", "getprops", 60000));
      }
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
      rc = kx_test::program_installation::wait_exit(pid);
      if (render) {
        auto answer = peer.wait_answer(render, 5000);
        EXPECT_TRUE(!answer || !answer->first);  // never a package of a render cut short
      }
    }
    EXPECT_EQ(rc, r.rc) << read_all(inst.out());
    const std::string where = r.on_console ? read_all(inst.out()) : inst.log();
    EXPECT_EQ(count(where, r.said), 1u) << where;
  }
}
