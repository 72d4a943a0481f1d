// The discovery wizard, the scan list and the scan continuation wizard in this process over a store
// of their own, with the shipped templates; and the kick-off task's ranges and its session check.
// The engine is not involved: a topology is handed to the import, and runs end through the sink.
// The "Windows domains" way lists a real network: nmbd and smbd in namespaces the test makes.
#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/socket.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/networklist_obj.h"
#include "config/networkscan_obj.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "clients/net_browse.h"
#include "discovery/discovery_manager.h"
#include "discovery/manager/engine_client.h"
#include "discovery/netscan/netscan_actions.h"
#include "discovery/pages/discover_wizard.h"
#include "discovery/pages/discovery_kickoff.h"
#include "discovery/pages/scan_continue.h"
#include "discovery/pages/scan_list.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/tactics/tactic_pool.h"
#include "base/logger.h"
#include "harness/log_tap.h"
#include "harness/own_network.h"
#include "harness/small_fs.h"
#include "harness/smb_browse_lan.h"
#include "monrec_fixture.h"
#include "discovery/netscan/netscan_server_scan.h"
#include "platform/event.h"
#include "platform/layer_root.h"
#include "web/pages/discovery/discovery_device_types.h"
#include "tests/web/page_text.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "web/web_test_support.h"
#include "harness/test_paths.h"

namespace {

// Follows a discovery from the wizard's settings to the imported scan list. The kick-off turns the
// settings into "ranges" and either queues a run or ends the session's event with a reason; the
// page tests post into the session tree and follow the redirects; the import gets a topology and
// its entries are read back. A run's outcome travels through the session's event: begin_event()
// gives an id, results count only for that id, and event_status() tells what became of it. An
// import can leave a server scan working on threads of its own, which has to end before its store
// is torn down.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using kx_test::parse;

// A topology as the engine client gives it (its attributes become "@" values).
const char* lan_topology =
    "<topology><nodes>"
    "<node id='11' name='h1' flags='0' timestamp='500'><addresses primaryIP='10.80.0.11'><ipv4>10.80.0.11</ipv4>"
    "</addresses></node>"
    "<node id='12' name='h2' fqdname='h2.lan' flags='0' timestamp='500'><addresses primaryIP='10.80.0.12'/></node>"
    "<node id='13' name='h3' flags='%ROUTER%' timestamp='500'><addresses primaryIP='10.80.0.13'/></node>"
    "<node id='14' name='h4' flags='0' timestamp='100'><addresses primaryIP='10.80.0.14'/></node>"
    "<subnet id='20' hop='0' timestamp='500' start='10.80.0.0' end='10.80.0.255'/>"
    "<subnet id='21' hop='1' timestamp='500' start='10.81.0.0' end='10.81.0.255'/>"
    "<subnet id='22' timestamp='500' start='10.82.0.0' end='10.82.0.255'/>"
    "<other id='30'/>"
    "</nodes></topology>";

// Asks the page's own mapping which bit means a router, so the topology follows the mapping if it
// changes. With no such bit it gives 0, and h3 would be a node of unknown type.
uint32_t router_flags() {
  // Shifting the top bit out of the 32 leaves 0, which ends the loop.
  for (uint32_t bit = 1; bit; bit <<= 1)
    if (std::string(discovery_device_type_of(bit)) == "router") return bit;
  return 0;
}

// Gives a new tree at each call, because preparing a topology removes nodes from it. The 8 is the
// length of "%ROUTER%", which gives way to the decimal flags.
xml_ptr topology() {
  std::string text = lan_topology;
  text.replace(text.find("%ROUTER%"), 8, std::to_string(router_flags()));
  xml_ptr t = bstr_to_xml_tree(text);
  EXPECT_TRUE(t) << text;
  return t;
}

class DiscoveryPages : public kx_test::linked_store_fixture {
 protected:
  void SetUp() override {
    kx_test::linked_store_fixture::SetUp();
    // The layer root belongs to the whole process, so the old one is kept for TearDown() to put
    // back.
    saved_root = platform::layer_root();
    platform::set_layer_root(dir.path + "/layer");
    tpl_registry_reset();
    ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
    admin = make_user(5, KX6_ADMIN_TYPEID, "");
    session = config_ref(new kx6_viewstate_obj(77));
    ASSERT_TRUE(session->attach_tree(parse("<vs><ui/></vs>").release(), true));
    // The sessions are shared with worker threads, so the list is changed under the write lock,
    // here and in TearDown().
    config_lock_wait_write();
    cfg_sessions().insert(session.get());
    config_lock_done_writing();
    list = dynamic_cast<kx6_networkscan_obj*>(cfg_singleton_get(config_typeid::network_scan).get());
    ASSERT_TRUE(list);
  }
  void TearDown() override {
    // Comes first: a scan that is still running works on the store, the session and the layer root
    // that are taken away below.
    stop_server_scan();
    config_lock_wait_write();
    cfg_sessions().remove(session->id());
    config_lock_done_writing();
    tpl_registry_reset();
    platform::set_layer_root(saved_root);
    kx_test::linked_store_fixture::TearDown();
  }
  // "access" is XML put into the record as it stands: an access map for a limited user, or nothing
  // for the administrator.
  static config_ref make_user(int64_t id, uint32_t type, const std::string& access) {
    config_ref u(new kx6_user_obj(id, type));
    EXPECT_TRUE(u->attach_tree(parse("<user><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                                     "</typeid><password>p</password>" + access + "<nv><ui><name>u</name></ui></nv></user>")
                                   .release(),
                               true));
    return u;
  }
  // An import starts the server scan; it ends before the store goes.
  static void stop_server_scan() {
    // The cancel only asks the scan to end. The lock is given back before the wait, since a worker
    // that needs it to finish could otherwise never get there.
    config_lock_wait_write();
    netscan_cancel_scan();
    config_lock_done_writing();
    // The scan counts as running while its named event exists, so the loop waits for the name to
    // go, for up to 1200 times 50 ms, which is a minute. The handle from open_named() is a
    // temporary that is closed before the sleep, so the polling does not itself keep the name
    // alive.
    for (int i = 0; i < 1200 && platform::event::open_named("serverscan"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(platform::event::open_named("serverscan"));
    // Its device scans' probes outlive the worker; the process must not end under them.
    EXPECT_TRUE(tactic_items_settle(120000));
  }
  kx6_viewstate_obj* vs() { return static_cast<kx6_viewstate_obj*>(session.get()); }
  xml_obj* tree() { return session->tree(); }

  // A null "as" asks as the administrator. The request carries the sid 77, the id of the session
  // made in SetUp().
  std::string call(cgi_handler handler, const cgi_fields& query, const char* verb = "get", const cgi_fields& body = {},
                   config_obj* as = nullptr) {
    xml_ptr request(parse(std::string("<r><verb>") + verb + "</verb><sid>77</sid><host>kx:1</host><ip>10.9.9.9</ip></r>"));
    webtest::socket_pair sp;
    handler(*sp.c, request.get(), false, query, body, vs(),
            static_cast<kx6_user_obj*>(as ? as : admin.get()));
    return sp.read(3000);
  }
  static std::string location(const std::string& reply) { return webtest::head_field(reply, "Location"); }
  static bool redirects_to(const std::string& reply, const std::string& part) {
    return webtest::status_line(reply) == "HTTP/1.1 303 Data elsewhere" && location(reply).find(part) != std::string::npos;
  }
  std::string text(const char* path) { return xml_get_text(tree(), path, "<none>"); }

  config_ref admin, session;
  kx6_networkscan_obj* list = nullptr;
  std::string saved_root;
};

// ---- The kick-off task -----------------------------------------------------------------------------

TEST(DiscoveryKickoff, TheWizardsChoiceBecomesRanges) {
  // A null "hops" means that the row does not check it.
  struct row {
    const char* what;
    const char* wizard;
    std::vector<std::string> starts;  // the "ranges" afterwards, each a single address
    const char* hops;
  };
  const std::vector<row> rows = {
      {"a host list with names, comments and both delimiters",
       "<w><mode>host</mode><host><data>10.0.0.1, localhost # a comment, 10.9.9.9\nlocalhost;10.0.0.2\n#10.0.0.3</data></host></w>",
       {"10.0.0.1", "10.0.0.2", "127.0.0.1"}, nullptr},
      {"a router by name without hops", "<w><mode>router</mode><router>localhost</router></w>", {"127.0.0.1"}, "1"},
      {"a router's hops stay", "<w><mode>router</mode><router>10.1.1.1</router><hops>3</hops></w>", {"10.1.1.1"}, "3"},
      {"ranges stay as they are", "<w><mode>ranges</mode><ranges><range><start>10.0.0.0</start><end>10.0.0.9</end></range></ranges></w>",
       {"10.0.0.0"}, nullptr},
      {"a checked domain missing from the listing adds nothing",
       "<w><mode>domain</mode><domains><domain><name>NOWHERE</name><checked>true</checked></domain></domains></w>", {}, nullptr},
      {"a name that does not resolve adds no address", "<w><mode>host</mode><host><data>no-such-host.invalid</data></host></w>",
       {}, nullptr},
  };
  for (const row& r : rows) {
    discovery_kickoff_job job;
    job.wizard = parse(r.wizard);
    discovery_kickoff_build_ranges(job);
    std::vector<std::string> starts;
    const xml_obj* ranges = xml_find_child(job.wizard.get(), "ranges");
    // A wizard left without "ranges" gives a null list, and the row then compares an empty set.
    for (const xml_item* it = ranges ? ranges->first : nullptr; it; it = it->next) {
      if (std::string(r.what) != "ranges stay as they are") {
        EXPECT_STREQ(xml_get_text(it->child, "start", ""), xml_get_text(it->child, "end", "-")) << r.what;
      }
      starts.emplace_back(xml_get_text(it->child, "start", ""));
    }
    // The order of the ranges is not part of the check, so they are compared sorted as text.
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, r.starts) << r.what;
    if (r.hops) {
      EXPECT_STREQ(xml_get_text(job.wizard.get(), "hops", ""), r.hops) << r.what;
    }
  }
}

TEST(DiscoveryKickoff, SetsHoldEachTextOnce) {
  discovery_kickoff_job job;
  // True means that the text was new. A second add of the same text and a null both give false,
  // and the address set also turns down "server1", a name that the host set below takes.
  EXPECT_TRUE(discovery_kickoff_add_address(job, "10.0.0.1"));
  EXPECT_FALSE(discovery_kickoff_add_address(job, "10.0.0.1"));
  EXPECT_FALSE(discovery_kickoff_add_address(job, "server1"));
  EXPECT_FALSE(discovery_kickoff_add_address(job, nullptr));
  EXPECT_TRUE(discovery_kickoff_add_host(job, "server1"));
  EXPECT_FALSE(discovery_kickoff_add_host(job, "server1"));
  EXPECT_FALSE(discovery_kickoff_add_host(job, nullptr));
}

TEST_F(DiscoveryPages, AKickoffForAnEndedEventQueuesNothing) {
  discovery_manager manager(dir.path);  // never enabled: a queued run would be refused
  auto* job = new discovery_kickoff_job;
  job->session_id = 77;
  // An id other than that of the event begun below, as if the session had moved on while the job
  // waited.
  job->event_id = 12345;
  job->manager = &manager;
  job->wizard = parse("<w><mode>host</mode><host><data>10.0.0.1</data></host></w>");
  config_lock_wait_write();
  const int64_t event = vs()->begin_event(77, "vhdiscovery");
  config_lock_done_writing();
  std::filesystem::create_directories(dir.path + "/logs");
  // Captured to show that the refusal is not printed; it is looked for in the log file instead.
  testing::internal::CaptureStdout();
  discovery_kickoff_task(job);  // another event id: "not-valid", in the discovery's own log
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(file_text(dir.path + "/logs/VHDiscoveryEngine_log.txt").find("] not-valid\n"), std::string::npos);
  // 2 is the status of an event that still waits for its results, so the wrong job left it alone.
  EXPECT_EQ(vs()->event_status(), 2);
  // The task leaves the job with its caller, so the same one is run again with the right id and a
  // fresh wizard, and is freed once afterwards.
  job->event_id = uint64_t(event);
  job->wizard = parse("<w><mode>host</mode><host><data>10.0.0.1</data></host></w>");
  discovery_kickoff_task(job);  // the manager refuses: the session hears "cancelled"
  discovery_kickoff_free(job);
  // 1 is the status of an event whose results hold an error.
  EXPECT_EQ(vs()->event_status(), 1);
  EXPECT_EQ(text("event/results/errorcode"), "shutdown");
  EXPECT_NE(text("event/results/errortext").find("discovery support is not running"), std::string::npos)
      << text("event/results/errortext");
}

// The engine leaves out a range it cannot read and, with none left, would sweep every local subnet:
// such a run is not queued, and the page hears why instead of waiting or blaming a cancel.
TEST_F(DiscoveryPages, AKickoffWithNothingToSearchQueuesNothingAndSaysWhy) {
  struct {
    const char* wizard;
    const char* why;
  } cases[] = {
      {"<w><mode>ip</mode><ranges><u0><start>10.77.0.300</start><end>x</end></u0></ranges></w>",
       "No range has an IPv4 address as its start and its end"},
      {"<w><mode>ip</mode><ranges><u0><start>10.0.0.1</start></u0></ranges></w>",
       "No range has an IPv4 address as its start and its end"},
      {"<w><mode>host</mode><host><data># nothing but a comment</data></host></w>",
       "None of the names or addresses given is an IPv4 address or resolves to one"},
      // The engine would skip these or cut them short: searched, they would not be what was asked.
      {"<w><mode>ip</mode><ranges><u0><start>0.0.0.0</start><end>255.255.255.255</end></u0></ranges></w>",
       "Range 1 reaches 255.255.255.255, the broadcast address, and is not searched"},
      {"<w><mode>ip</mode><ranges><u0><start>10.0.0.1</start><end>10.0.0.9</end></u0>"
       "<u1><start>10.255.255.255</start><end>10.0.0.0</end></u1></ranges></w>",
       "Range 2 holds 16777216 addresses; one range is searched up to 65536 (a /16), so split it."},
  };
  discovery_manager manager(dir.path);
  // Enabled so that a refusal comes from the ranges: a manager that is not enabled refuses every
  // run, as the test before this one shows.
  manager.enable(nullptr);  // it would take a run; its loop never runs here
  std::filesystem::create_directories(dir.path + "/logs");
  // The session's kick-off of the wizard's settings, as the page hands it over.
  auto kick_off = [&](const std::string& wizard) {
    // The event has to exist before the job is made, since the job carries its id and the task
    // drops a job whose id is not the session's.
    config_lock_wait_write();
    const int64_t event = vs()->begin_event(77, "vhdiscovery");
    config_lock_done_writing();
    auto* job = new discovery_kickoff_job;
    job->session_id = 77;
    job->event_id = uint64_t(event);
    job->manager = &manager;
    job->wizard = parse(wizard);
    discovery_kickoff_task(job);
    discovery_kickoff_free(job);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wizard);
    // Asked before each case, so it also shows that the refused run of the case before has left
    // the manager free.
    ASSERT_TRUE(manager.begin_status()) << "a refused run holds no later one back";
    kick_off(c.wizard);
    EXPECT_EQ(vs()->event_status(), 1);
    EXPECT_EQ(text("event/results/errorcode"), "shutdown");
    EXPECT_NE(text("event/results/errortext").find(c.why), std::string::npos) << text("event/results/errortext");
    EXPECT_FALSE(manager.running());
  }
  // A sound range is queued and the session waits for its end.
  kick_off("<w><mode>ip</mode><ranges><u0><start>10.77.0.300</start><end>x</end></u0>"
           "<u1><start>10.0.0.1</start><end>10.0.0.9</end></u1>"
           "<u2><start>10.1.0.0</start><end>10.1.255.255</end></u2></ranges></w>");
  EXPECT_EQ(vs()->event_status(), 2);
}

TEST_F(DiscoveryPages, TheSinkStoresOnlyForItsEvent) {
  discovery_manager manager(dir.path);
  config_lock_wait_write();
  const int64_t event = vs()->begin_event(77, "vhdiscovery");
  config_lock_done_writing();
  // A sink for the next id, which the session does not have: even a completed run must not reach
  // the waiting event through it.
  auto* other = new vh_discovery_appnotify_vs(77, uint64_t(event) + 1);
  other->notify(manager, DISCOVERY_COMPLETE, nullptr);
  other->release();
  EXPECT_EQ(vs()->event_status(), 2);
  auto* sink = new vh_discovery_appnotify_vs(77, uint64_t(event));
  // The id is given in two halves, the low 32 bits first. It is made unsigned before the shift so
  // that no sign bits come in from the left.
  EXPECT_TRUE(sink->is_for(uint32_t(event), uint32_t(uint64_t(event) >> 32)));
  EXPECT_FALSE(sink->is_for(uint32_t(event) + 1, uint32_t(uint64_t(event) >> 32)));
  // Progress is no end, so the event goes on waiting.
  sink->notify(manager, DISCOVERY_PROGRESS, nullptr);
  EXPECT_EQ(vs()->event_status(), 2);
  sink->notify(manager, DISCOVERY_COMPLETE, nullptr);
  sink->release();
  // 0 is the status of an event whose run has completed, and its results then hold the start of
  // the scan.
  EXPECT_EQ(vs()->event_status(), 0);
  EXPECT_NE(text("event/results/results/scanstart_utc"), "<none>");
}

// ---- The discovery wizard ----------------------------------------------------------------------------

TEST(DiscoveryWizardWalk, PagesAlongTheWay) {
  // "requested" is the page asked for and "shown" the page the walk ends on.
  struct row {
    const char* what;
    const char* wizard;
    int requested;
    bool back;
    int shown;
  };
  // The walk goes from page to page and stops at the first whose answer is missing: the router
  // "gw" is no address, so a request for page 8 ends on 3. Page 3 has no part in the "ip" way, so
  // asking for it leads back to 2 or on to 4, depending on "back". The 100 stands for leaving the
  // wizard.
  const std::vector<row> rows = {
      {"express reaches page 12", "<w><manual>express</manual><ranges><range/></ranges></w>", 12, false, 12},
      {"express without ranges stays on 12", "<w><manual>express</manual></w>", 13, false, 12},
      {"page 14 without an address stays", "<w><manual>express</manual><ranges><range/></ranges></w>", 14, false, 14},
      {"the run is past the express pages", "<w><manual>express</manual><ranges><range/></ranges></w>", 8, false, 11},
      {"a router page with a host name stays on 3", "<w><manual>false</manual><mode>router</mode><router>gw</router></w>", 8,
       false, 3},
      {"a router address reaches the run", "<w><manual>false</manual><mode>router</mode><router>10.0.0.1</router></w>", 8,
       false, 8},
      {"stepping past with goto below page shows the page before",
       "<w><manual>false</manual><mode>ip</mode><ranges><range/></ranges></w>", 3, true, 2},
      {"stepping past without it shows the page stepped to",
       "<w><manual>false</manual><mode>ip</mode><ranges><range/></ranges></w>", 3, false, 4},
      {"no way chosen stays on 1", "<w><manual>false</manual></w>", 4, false, 1},
      {"an empty host list stays on 7", "<w><manual>false</manual><mode>host</mode><host><mode>paste</mode></host></w>", 8,
       false, 7},
      {"a blank DNS domain stays on 6", "<w><manual>false</manual><mode>dns</mode><domain> \t</domain></w>", 8, false, 6},
      {"the manual way leads out", "<w><manual>true</manual></w>", 1, false, 100},
      {"no choice stays on 0", "<w/>", 2, false, 0},
  };
  for (const row& r : rows) {
    xml_ptr w = parse(r.wizard);
    EXPECT_EQ(discovery_wizard_walk(w.get(), r.requested, r.back, nullptr, nullptr), r.shown) << r.what;
  }
}

TEST(DiscoveryPrepareTopology, KeepsNodesAndHopZeroSubnets) {
  xml_ptr t = topology();
  // Starts empty, which makes the call tick what it keeps and set "initd".
  xml_ptr limit(xml_new());
  discovery_prepare_topology(t.get(), 200, limit.get());
  std::vector<std::string> kept;
  // The kept items are read in their order in the tree. Ids 14, 21, 22 and 30 must be gone.
  for (const xml_item* it = xml_find_child(t.get(), "nodes")->first; it; it = it->next)
    kept.push_back(std::string(it->name) + ":" + xml_get_text(it->child, "@id", ""));
  // h4 is older than the minimum, subnet 21 is at hop 1, 22 has no hop, "other" is no node.
  EXPECT_EQ(kept, (std::vector<std::string>{"node:11", "node:12", "node:13", "subnet:20"}));
  EXPECT_STREQ(xml_get_text(t.get(), "types/router", ""), "true");
  EXPECT_STREQ(xml_get_text(t.get(), "nodes/node/typestring", ""), "unknown");
  EXPECT_STREQ(xml_get_text(limit.get(), "initd", ""), "true");
  EXPECT_STREQ(xml_get_text(limit.get(), "device/13", ""), "true");
  EXPECT_STREQ(xml_get_text(limit.get(), "subnet/20", ""), "true");
  // No node here is a printer, yet its type is ticked, so the choice of types does not hang on the
  // nodes found.
  EXPECT_STREQ(xml_get_text(limit.get(), "type/printer", ""), "true");
  // A filled limit keeps the user's choice.
  xml_set_value_at_path(limit.get(), "device/13", "false");
  // A new tree is needed because the first call has removed items from the other. Since "initd" is
  // set by now, the call must leave the unticked device 13 alone.
  xml_ptr again = topology();
  discovery_prepare_topology(again.get(), 0, limit.get());
  EXPECT_STREQ(xml_get_text(limit.get(), "device/13", ""), "false");
}

TEST_F(DiscoveryPages, AFreshWizardStartsOnPageZeroWithTheLocalRanges) {
  // Page 3 is asked for, but the session has no wizard yet, so one is made with its defaults and
  // page 0 is shown.
  const std::string reply = call(cgi_device_discover, {{"page", "3"}});
  EXPECT_NE(webtest::body_of(reply).find("data-page=\"0\""), std::string::npos) << reply;
  EXPECT_EQ(text("wiz/discover/manual"), "express");
  EXPECT_EQ(text("wiz/discover/mode"), "ip");
  ASSERT_NE(xml_find_path(tree(), "wiz/discover/ranges", nullptr, nullptr, false), nullptr);
  const std::string page = call(cgi_device_discover, {{"page", "0"}});
  EXPECT_EQ(webtest::status_line(page), "HTTP/1.1 200 ok") << page;
  EXPECT_NE(webtest::body_of(page).find("data-page=\"0\""), std::string::npos);
  EXPECT_NE(webtest::body_of(page).find("data-local=\"false\""), std::string::npos);
}

TEST_F(DiscoveryPages, PageFourteenMakesTheAlertOnceAndTheRunStarts) {
  // The first request makes the wizard's settings in the session, to which the next line adds.
  call(cgi_device_discover, {{"page", "0"}});
  // Gives the wizard a range whatever networks the machine has; without one the express way would
  // stop on page 12.
  xml_set_value_at_path(tree(), "wiz/discover/ranges/range/start", "10.80.0.1");
  const std::string fourteen = call(cgi_device_discover, {{"page", "13"}, {"goto", "14"}});
  EXPECT_NE(webtest::body_of(fourteen).find("data-page=\"14\""), std::string::npos) << fourteen;
  // Start without an address stays on page 14, which says what it waits for beside the field.
  const char* needed = "The express discovery mails its alert of a failing device to this address: type one, then Start.\n";
  EXPECT_EQ(webtest::texts_of(webtest::body_of(fourteen), "emailneeded"), needed);
  const std::string again = call(cgi_device_discover, {{"page", "14"}}, "post", {{"wiz/discover/emailto", ""}});
  // The post may answer with the page or with a redirect to it. In the second case the page is
  // fetched, so the checks below see it either way.
  const std::string shown = webtest::status_line(again) == "HTTP/1.1 200 ok"
                                ? again
                                : call(cgi_device_discover, {{"page", "14"}});
  EXPECT_NE(webtest::body_of(shown).find("data-page=\"14\""), std::string::npos) << shown;
  EXPECT_EQ(webtest::texts_of(webtest::body_of(shown), "emailneeded"), needed);
  // 0 means that no profile has this name: a start without an address has made none.
  EXPECT_EQ(config_find_id_by_name(&cfg_profiles(), "Express Discovery Alert"), 0);
  EXPECT_TRUE(redirects_to(call(cgi_device_discover, {{"page", "14"}}, "post", {{"wiz/discover/emailto", "ops@lan.test"}}),
                           "page=8&"));
  EXPECT_NE(config_find_id_by_name(&cfg_profiles(), "Express Discovery Alert"), 0);
  // Page 8 begins the run's event (the kick-off is scheduled; nothing runs it here).
  EXPECT_EQ(webtest::status_line(call(cgi_device_discover, {{"page", "8"}})), "HTTP/1.1 200 ok");
  // The event's description tells a discovery apart from the other waits a session can have.
  EXPECT_EQ(text("event/desc"), "vhdiscovery");
  // The run ends cancelled: page 8 says so.
  vs()->set_event_results(vs()->get_event_id(), vh_discovery_appnotify_vs::results_for(DISCOVERY_CANCELLED, 0));
  const std::string cancelled = call(cgi_device_discover, {{"page", "8"}});
  EXPECT_NE(webtest::body_of(cancelled).find("data-status=\"cancel\""), std::string::npos) << cancelled;
  EXPECT_NE(webtest::body_of(cancelled).find(">The discovery was cancelled.<"), std::string::npos) << cancelled;
  // A run whose engine went is not called cancelled: the page says what ended it.
  vs()->set_event_results(vs()->get_event_id(), vh_discovery_appnotify_vs::results_for(DISCOVERY_SHUTTING_DOWN, 0));
  const std::string lost = call(cgi_device_discover, {{"page", "8"}});
  EXPECT_NE(webtest::body_of(lost).find(">The discovery engine ended before the discovery completed; start it again.<"),
            std::string::npos)
      << lost;
  // Cancel returns to page 0 without a fresh start; a second express walk finds the alert.
  EXPECT_TRUE(redirects_to(call(cgi_device_discover, {{"page", "8"}, {"cancel", "true"}}), "page=0&"));
  // 3 is the status once the event is over and the session waits for nothing.
  EXPECT_EQ(vs()->event_status(), 3);
  // The alert exists by now, so the step after 13 leads straight to the run instead of asking for
  // an address on 14.
  EXPECT_TRUE(redirects_to(call(cgi_device_discover, {{"page", "13"}}), "page=8&"));
  int profiles = 0;
  // Counted over all profiles, because a lookup by name would not show a second one with the same
  // name.
  for (config_obj* p : cfg_profiles().get_all())
    profiles += strcasecmp(xml_get_text(p->tree(), "nv/ui/name", ""), "Express Discovery Alert") == 0;
  EXPECT_EQ(profiles, 1);
}

// The express alert whose profile's file cannot be written (the alerts' folder on a full file
// system) is not made, the next page says why, and the run's alerts go to no profile that is not
// there.
TEST_F(DiscoveryPages, AnExpressAlertNotWrittenIsSaid) {
  // This id is shared by the whole process and may still hold the profile of an earlier test, so
  // it is cleared for the check at the end.
  express_discovery_alert_profile_id().store(0);
  call(cgi_device_discover, {{"page", "0"}});
  xml_set_value_at_path(tree(), "wiz/discover/ranges/range/start", "10.80.0.1");
  call(cgi_device_discover, {{"page", "13"}, {"goto", "14"}});
  // The folder has to exist before another file system can be put over it.
  std::filesystem::create_directories(native("config/alerts"));
  std::string why, reply, page;
  // The mounts are seen only inside this call. What the pages answered is carried out in the
  // variables above and judged afterwards, when it is known whether the setup worked.
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs full(dir.path + "/fs", 1 << 20);
    // A step that this machine does not allow becomes a reason to skip the test, not a failure.
    if (!full.ok() || !full.bind_copy("alerts", native("config/alerts")) || !full.fill(0)) {
      why = full.ok() ? "the alerts' folder cannot be put on a full file system" : full.why();
      return;
    }
    reply = call(cgi_device_discover, {{"page", "14"}}, "post", {{"wiz/discover/emailto", "ops@lan.test"}});
    page = webtest::body_of(call(cgi_device_discover, {{"page", "8"}}));
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  // The alert that could not be written does not hold up the discovery: the wizard goes on to the
  // run.
  EXPECT_TRUE(redirects_to(reply, "page=8&")) << reply;
  EXPECT_EQ(webtest::texts_of(page, "once-item"),
            "The alert profile's file could not be written (There is not enough space on the disk), so the alert was "
            "not created\n")
      << page;
  EXPECT_EQ(config_find_id_by_name(&cfg_profiles(), "Express Discovery Alert"), 0);
  EXPECT_EQ(express_discovery_alert_profile_id().load(), 0);
}

TEST_F(DiscoveryPages, ACompletedExpressRunGoesToTheScanList) {
  call(cgi_device_discover, {{"page", "0"}});
  config_lock_wait_write();
  const int64_t event = vs()->begin_event(77, "vhdiscovery");
  config_lock_done_writing();
  // 1234 is the start of the run. The page copies it to "config/scanstart_utc", from which the
  // import takes the oldest timestamp it accepts.
  vs()->set_event_results(event, vh_discovery_appnotify_vs::results_for(DISCOVERY_COMPLETE, 1234));
  EXPECT_TRUE(redirects_to(call(cgi_device_discover, {{"page", "8"}}), "area=devices&action=scanlist&cmd=fromdiscov&"));
  EXPECT_EQ(text("config/scanstart_utc"), "1234");
  // Going on to the scan list has ended the event, so the result is not used a second time.
  EXPECT_EQ(vs()->event_status(), 3);
}

TEST_F(DiscoveryPages, CancelFromTheDeviceTabLeavesForTheDeviceManager) {
  // "devtab" is given once and kept in the session; the cancel below does not repeat it. Without
  // it a cancel goes back to page 0 instead.
  call(cgi_device_discover, {{"page", "0"}, {"devtab", "true"}});
  EXPECT_EQ(text("wiz/discover/devtab"), "true");
  EXPECT_TRUE(redirects_to(call(cgi_device_discover, {{"page", "8"}, {"cancel", "true"}}), "area=devices&action=manage"));
}

TEST_F(DiscoveryPages, APastedHostListIsKept) {
  call(cgi_device_discover, {{"page", "0"}});
  // The post does not name the host list's own mode: the field "=1:data" fills "host/data", and
  // "paste" is set along with it.
  call(cgi_device_discover, {{"page", "7"}}, "post", {{"=1:data", "10.0.0.1\n10.0.0.2"}, {"wiz/discover/manual", "false"},
                                                      {"wiz/discover/mode", "host"}});
  EXPECT_EQ(text("wiz/discover/host/mode"), "paste");
  EXPECT_EQ(text("wiz/discover/host/data"), "10.0.0.1\n10.0.0.2");
}

// ---- The scan list ------------------------------------------------------------------------------------

TEST_F(DiscoveryPages, TheImportFiltersAndSchedules) {
  // The import starts a server scan of the topology's hosts. In a network of the test's own their
  // probes fail at once; in the machine's they went out by its default route and waited there.
  if (const std::string why = kxtest::enter_own_network(); !why.empty())
    std::fprintf(stderr, "the scan's probes use the machine's network: %s\n", why.c_str());
  // "names" are the entries expected in the list and "status" is what the import leaves in the
  // scan record.
  struct row {
    const char* what;
    const char* limitby;  // null: no filter
    std::vector<std::pair<const char*, const char*>> limit;
    uint32_t min_time;
    std::vector<std::string> names;
    const char* status;
  };
  // A start of 200 drops h4, whose timestamp is 100; a start of 0 lets it in, and 1000 drops all
  // four. h2 is listed by its full name, h2.lan, because it has one. With no entry left there is
  // nothing to scan, so the status is "done" at once.
  const std::vector<row> rows = {
      {"everything new enough", nullptr, {}, 200, {"10.80.0.11", "h1", "h2.lan", "h3"}, "scanning"},
      {"by type router", "type", {{"wiz/discover/limit/type/router", "true"}}, 0, {"h3"}, "scanning"},
      {"by type unknown", "type", {{"wiz/discover/limit/type/unknown", "true"}}, 0, {"h1", "h2.lan", "h4"}, "scanning"},
      {"by device", "device", {{"wiz/discover/limit/device/12", "true"}, {"wiz/discover/limit/device/13", "false"}}, 0,
       {"h2.lan"}, "scanning"},
      {"nothing newer than the start", nullptr, {}, 1000, {}, "done"},
  };
  for (const row& r : rows) {
    // Held over the whole setup and the import, which change the list and the session tree that a
    // server scan and the pages share.
    config_lock_wait_write();
    netscan_clear_list();
    xml_obj* v = tree();
    // The limits of the row before would otherwise still be there and add to this row's.
    if (xml_obj* w = xml_find_child(v, "wiz")) xml_free(xml_remove_child(v, w));
    xml_set_value_at_path(v, "wiz/discover/manual", "false");
    xml_set_value_at_path(v, "config/scanstart_utc", std::to_string(r.min_time).c_str());
    if (r.limitby) {
      xml_set_value_at_path(v, "wiz/discover/dofilter", "true");
      xml_set_value_at_path(v, "wiz/discover/limitby", r.limitby);
    }
    for (const auto& l : r.limit) xml_set_value_at_path(v, l.first, l.second);
    list->scan_status = kx6_networkscan_obj::not_running;
    xml_ptr t = topology();
    const int counted = scan_list_import(list, v, t.get());
    // Read before the lock is given back, because the scan that the import has started could
    // change it soon after.
    const std::string status = xml_get_text(list->tree(), "config2/scanstatus", "");
    config_lock_done_writing();
    // Takes the lock itself, so it is called between the two locked parts. After it no worker adds
    // to the entries while they are read.
    stop_server_scan();
    config_lock_wait_write();
    std::vector<std::string> names;
    for (const xml_item* it = xml_find_child(list->tree(), "entries")->first; it; it = it->next)
      names.emplace_back(xml_get_text(it->child, "name", ""));
    config_lock_done_writing();
    std::sort(names.begin(), names.end());
    // h1 is named by its name; the first row's "10.80.0.11" is there only while h1 has no name.
    std::vector<std::string> want = r.names;
    want.erase(std::remove(want.begin(), want.end(), "10.80.0.11"), want.end());
    EXPECT_EQ(names, want) << r.what;
    // The import returns the number of entries, which is also the total that the record shows for
    // the scan.
    EXPECT_EQ(counted, int(want.size())) << r.what;
    EXPECT_EQ(status, r.status) << r.what;
    EXPECT_STREQ(xml_get_text(list->tree(), "config2/devicestotal", ""), std::to_string(want.size()).c_str()) << r.what;
    // The filter belongs to this session's import and must not be stored in the scan list.
    EXPECT_EQ(xml_find_path(list->tree(), "wiz/discover/limit", nullptr, nullptr, false), nullptr) << r.what;
  }
}

TEST_F(DiscoveryPages, RangesAreMarkedAndContained) {
  xml_ptr t = topology();
  const xml_obj* h1 = xml_find_child(xml_find_child(t.get(), "nodes"), "node");
  std::vector<scan_range_item> ranges{{nullptr, 0x0A500000, 0x0A5000FF, false}, {nullptr, 0x0A510000, 0x0A5100FF, false}};
  // The ranges not yet matched. Marking one takes it down from 2 to 1.
  int unmatched = 2;
  scan_ranges_mark_matching(ranges, h1, unmatched);
  EXPECT_TRUE(ranges[0].selected);
  EXPECT_FALSE(ranges[1].selected);
  EXPECT_EQ(unmatched, 1);
  EXPECT_TRUE(scan_ranges_contain_node(ranges, h1));
  // Given the second range alone, so that the first cannot answer for it.
  EXPECT_FALSE(scan_ranges_contain_node({ranges[1]}, h1));
}

TEST_F(DiscoveryPages, TheCommandsAnswer) {
  // "location" has two uses: for a redirect it is looked for in the Location, for a 200 in the
  // body.
  struct row {
    const char* what;
    cgi_fields query;
    const char* status;
    const char* location;  // part of the Location, or the body's part for 200
  };
  const std::string long_parent(33, '7');
  const std::vector<row> rows = {
      {"exclude answers an empty page", {{"cmd", "exclude"}}, "HTTP/1.1 200 ok", ""},
      {"include answers an empty page", {{"cmd", "Include"}}, "HTTP/1.1 200 ok", ""},
      {"start", {{"cmd", "start"}}, "HTTP/1.1 303 Data elsewhere", "action=scanlist"},
      {"stop", {{"cmd", "stop"}}, "HTTP/1.1 303 Data elsewhere", "action=scanlist"},
      {"clear", {{"cmd", "clear"}}, "HTTP/1.1 303 Data elsewhere", "action=scanlist"},
      {"previous", {{"cmd", "previous"}}, "HTTP/1.1 303 Data elsewhere", "action=scanlist"},
      {"exit", {{"cmd", "exit"}}, "HTTP/1.1 303 Data elsewhere", "action=manage"},
      {"close", {{"cmd", "close"}}, "HTTP/1.1 303 Data elsewhere", "action=manage"},
      {"iprangeconfirm shows the count", {{"cmd", "iprangeconfirm"}}, "HTTP/1.1 200 ok", "data-iprangecount=\"10\""},
      {"a plain get shows the list", {}, "HTTP/1.1 200 ok", "id=\"entries\""},
  };
  for (const row& r : rows) {
    xml_set_value_at_path(tree(), "config/iprange/r/and0/start", "10.0.0.1");
    xml_set_value_at_path(tree(), "config/iprange/r/and0/stop", "10.0.0.10");
    // With a parent id of 33 digits in the session, the redirect of "close" must name no
    // "tab_listview".
    xml_set_value_at_path(tree(), "addserver2/parentid", long_parent.c_str());
    const std::string reply = call(cgi_devices_scanlist, r.query);
    EXPECT_EQ(webtest::status_line(reply), r.status) << r.what << reply;
    if (std::string(r.status) == "HTTP/1.1 200 ok")
      EXPECT_NE(webtest::body_of(reply).find(r.location), std::string::npos) << r.what;
    else
      EXPECT_NE(location(reply).find(r.location), std::string::npos) << r.what << location(reply);
    if (std::string(r.what) == "close") {
      EXPECT_EQ(location(reply).find("tab_listview"), std::string::npos);
    }
  }
  // The empty text in the table is found in any body, so the rows prove the status of "exclude"
  // but not that its page is empty.
  EXPECT_TRUE(webtest::body_of(call(cgi_devices_scanlist, {{"cmd", "exclude"}})).empty());
  EXPECT_EQ(text("wiz/discover/devtab"), "true");
}

// A scan list whose file cannot be written (the store's folder on a full file system) keeps its
// settings for the session, and the list says so with the system's reason; the log says it once.
TEST_F(DiscoveryPages, TheListSaysItsFileWasNotWritten) {
  std::string file;
  // The record's path is written with backslashes; the streams and the mount below need slashes.
  for (char c : config_record_path(config_typeid::network_scan, list->id())) file += c == '\\' ? '/' : c;
  // Writes the file once while there is room, so that there is a good version which the failed
  // write could harm.
  ASSERT_TRUE(config_write_object_file(list->copy_for_save(), list->id()));
  const auto slurp = [&file] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // Read before the folder is covered, to compare with what is there after the failed write.
  const std::string before = slurp();
  std::string why, first, second, after;
  // Listens from before the first request, so the count below covers both views of the page.
  kx_test::log_tap log(service_logger());
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs full(dir.path + "/fs", 1 << 20);
    if (!full.ok() || !full.bind_copy("config", std::filesystem::path(file).parent_path().string()) || !full.fill(0)) {
      why = full.ok() ? "the store's folder cannot be put on a full file system" : full.why();
      return;
    }
    first = webtest::body_of(call(cgi_devices_scanlist, {}));
    second = webtest::body_of(call(cgi_devices_scanlist, {}));
    // Read inside the mounts: outside them the path leads to the real folder again, which the
    // failed write never touched.
    after = slurp();
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  const std::string said =
      "The scan list's file could not be written (There is not enough space on the disk), so the change was not "
      "saved\n";
  EXPECT_EQ(webtest::texts_of(first, "once-item"), said) << first;
  EXPECT_EQ(webtest::texts_of(second, "once-item"), said);
  // Two views have met the failure, but the log has it once, while each page says it.
  EXPECT_EQ(log.count("could not be written to " + config_record_path(config_typeid::network_scan, list->id())), 1u)
      << log.text.str();
  EXPECT_EQ(after, before);
}

TEST_F(DiscoveryPages, AScheduledScanMakesVisitorsWaitOnce) {
  // Makes the list look as if a scan were scheduled, without one, so the page has something to
  // wait for.
  list->scan_run_state = 1;
  const std::string first = call(cgi_devices_scanlist, {});
  EXPECT_EQ(webtest::status_line(first), "HTTP/1.1 200 ok");
  EXPECT_NE(webtest::body_of(first).find("data-state=\"waiting\""), std::string::npos) << first;
  // A second visit by the same session must not put it into the waiting list twice.
  call(cgi_devices_scanlist, {});
  const auto waiting = list->take_waiting_sessions();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].first, 77);
  // The list remembers the event together with the session, so that the one who ends the wait can
  // tell whether the session still waits for it.
  EXPECT_EQ(waiting[0].second, vs()->get_event_id());
  EXPECT_TRUE(redirects_to(call(cgi_devices_scanlist, {{"cancel", "true"}}), "action=scanlist"));
  EXPECT_EQ(vs()->event_status(), 3);
  // No scan stands behind this state, so nothing else would put it back.
  list->scan_run_state = 0;
}

// ---- The scan continuation wizard ----------------------------------------------------------------------

TEST(ScanContinuePage, FromTheFieldAndTheCommand) {
  struct row {
    const char* n;  // null: no field
    const char* cmd;
    uint32_t page;
    // Whether the command is still there after the call: one that is not known is emptied.
    bool kept;
  };
  // A known command decides the page whatever "n" says: "createall" gives 2, "createconv" 4,
  // "clearnotice" and "close" 5, in either case. Otherwise "n" decides, and a missing field, a
  // word, "3x" or a number below 2 gives page 2.
  const std::vector<row> rows = {
      {"9", "", 3, false},   {"1", "", 2, false},        {"-4", "", 2, false},       {"word", "", 2, false},
      {nullptr, "", 2, false}, {"4", "", 4, false},      {"3x", "", 2, false},       {"4", "createall", 2, true},
      {"2", "createconv", 4, true}, {"2", "CLOSE", 5, true}, {"5", "clearnotice", 5, true}, {"3", "other", 3, false},
  };
  for (const row& r : rows) {
    // A copy that the call may empty; the table's text stays as it is.
    std::string cmd = r.cmd;
    const std::string n = r.n ? r.n : "";
    EXPECT_EQ(scan_continue_page(r.n ? &n : nullptr, cmd), r.page) << (r.n ? r.n : "none") << " " << r.cmd;
    EXPECT_EQ(!cmd.empty(), r.kept) << r.cmd;
  }
}

TEST_F(DiscoveryPages, TheContinuationWizard) {
  // Without the add right on devices: 403, nothing changed.
  config_ref lister = make_user(6, KX6_USER_TYPEID, "<accessmap><devices>8</devices></accessmap>");
  // The refusal comes before the command is carried out. The access map is what differs from the
  // administrator, who makes the same request further down.
  EXPECT_EQ(webtest::status_line(call(cgi_devices_scancontinue, {{"cmd", "createall"}}, "get", {}, lister.get())),
            "HTTP/1.1 403 Access Forbidden");
  // An unknown command shows the page from "n".
  const std::string shown = call(cgi_devices_scancontinue, {{"n", "3"}, {"cmd", "other"}});
  EXPECT_EQ(webtest::status_line(shown), "HTTP/1.1 200 ok");
  EXPECT_NE(webtest::body_of(shown).find("data-page=\"3\""), std::string::npos);
  // "createconv" without a parent keeps the stored ids.
  xml_set_value_at_path(tree(), "addserver2/parentid", "41");
  EXPECT_TRUE(redirects_to(call(cgi_devices_scancontinue, {{"cmd", "createconv"}}), "action=scancontinue&n=4&"));
  EXPECT_EQ(text("addserver2/parentid"), "41");
  // A POST answers 303 too; the scan list's ticks it carries (Continue) stay for the later pages,
  // which their links reach without them, and a post without ticks keeps them.
  EXPECT_TRUE(redirects_to(call(cgi_devices_scancontinue, {{"n", "2"}}, "post", {{"item", "17"}, {"/item", "18"}}), "n=2&"));
  EXPECT_EQ(text("addserver2/ticked/item"), "17");
  EXPECT_TRUE(redirects_to(call(cgi_devices_scancontinue, {{"n", "2"}}, "post"), "n=2&"));
  EXPECT_EQ(text("addserver2/ticked/item"), "17");
  // "createall" with the start wizard off leaves "hidetabs" unset.
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  xml_set_value(site->tree(), "startwizard", "false");
  // One value under "items" and one beside it: "createall" starts the alert wizard afresh but must
  // keep the items that were put in for it.
  xml_set_value_at_path(tree(), "wiz/newalert/items/x", "1");
  xml_set_value_at_path(tree(), "wiz/newalert/stale", "1");
  EXPECT_TRUE(redirects_to(call(cgi_devices_scancontinue, {{"cmd", "createall"}}), "area=alerts&action=newwiz&cmd=new&fromscan=true&"));
  // The page that follows says what was added: here none of the ticks named a scanned entry.
  EXPECT_EQ(text("pending/scanadded").rfind("No device was added", 0), 0u) << text("pending/scanadded");
  EXPECT_EQ(text("addserver2/ticked/item"), "<none>") << "the ticks were used";
  EXPECT_EQ(text("wiz/newalert/hidetabs"), "<none>");
  EXPECT_EQ(text("wiz/newalert/stale"), "<none>");
  EXPECT_EQ(text("wiz/newalert/items/x"), "1");
  EXPECT_EQ(text("wiz/newalert/oncomplete/area"), "dashboard");
  // With it on, the alert wizard hides its tabs and the start wizard goes off.
  xml_set_value(site->tree(), "startwizard", "true");
  // The same command again, now with the start wizard on. It also turns it off, so the tabs are
  // hidden for this one passage.
  call(cgi_devices_scancontinue, {{"cmd", "createall"}});
  EXPECT_EQ(text("wiz/newalert/hidetabs"), "true");
  EXPECT_STREQ(xml_get_text(site->tree(), "startwizard", ""), "false");
}

}  // namespace

// ---- The "Windows domains" way over a real network listing --------------------------------------------

namespace {

// The listing is handed over as a plain function, which cannot carry the test's network with it,
// so the function finds it here. The pointer is set before the listing can start and cleared after
// its workers have ended.
kx_test::smb_browse_lan* browse_lan = nullptr;

// The real walk, run inside the test network's client namespace.
xml_ptr walk_in_lan(void* buffer, size_t size) {
  // Filled inside the namespace and returned outside it; it stays empty if the walk did not run.
  xml_ptr tree;
  browse_lan->in_client([&] { tree = net_browse_tree(buffer, size); });
  return tree;
}

}  // namespace

// Page 5 starts the listing of the network, lists the domain the walk found and checks it; the run
// page hands the kick-off a wizard whose checked domain gives the domain's server.
TEST_F(DiscoveryPages, TheWindowsDomainsWayListsTheNetworksDomainAndItsServers) {
  if (const std::string why = kx_test::smb_browse_lan::missing(); !why.empty()) GTEST_SKIP() << why;
  kx_test::smb_browse_lan lan;
  ASSERT_TRUE(lan.ok());
  lan.start_server();
  ASSERT_TRUE(lan.wait_master()) << lan.log("nmbd");
  // Set before walk_in_lan() is installed, since the walk uses the pointer without checking it.
  browse_lan = &lan;
  kx6_networklist_obj::set_browse(walk_in_lan);
  // Kept so that the process gets its own network list back after the test has put in a new one.
  config_ref previous = cfg_singleton_get(config_typeid::network_list);
  config_ref record(new kx6_networklist_obj(config_typeid::network_list));
  ASSERT_TRUE(record->attach_tree(parse("<misc><id>3899984</id><typeid>3899984</typeid></misc>").release(), true));
  cfg_singleton_set(config_typeid::network_list, record.get());
  // A destructor does this because a failed ASSERT leaves the test early. The workers are waited
  // for first: they may still be in the walk, which uses the pointer cleared last. It is declared
  // after the network, so it runs before the network goes.
  struct restore {
    config_ref previous;
    ~restore() {
      kx6_networklist_obj::wait_workers(120000);
      kx6_networklist_obj::set_browse(nullptr);
      cfg_singleton_set(config_typeid::network_list, previous.get());
      browse_lan = nullptr;
    }
  } restore_after{std::move(previous)};

  call(cgi_device_discover, {{"page", "0"}});
  // Page 8 is asked for, but no domain has been checked, so the walk stops on page 5, and the
  // answer has already begun the listing.
  EXPECT_TRUE(redirects_to(call(cgi_device_discover, {{"page", "2"}, {"goto", "8"}}, "post",
                                {{"wiz/discover/manual", "false"}, {"wiz/discover/mode", "domain"}}),
                           "page=5&"));
  EXPECT_EQ(text("event/desc"), "refreshing the list of servers on the network");
  // The listing works on a thread of its own; the page can show the domain only after that has
  // ended.
  ASSERT_TRUE(kx6_networklist_obj::wait_workers(120000));
  EXPECT_EQ(vs()->event_status(), 3) << "the listing ended the wait";

  const std::string five = webtest::body_of(call(cgi_device_discover, {{"page", "5"}}));
  EXPECT_NE(five.find("data-netavail=\"true\""), std::string::npos) << five;
  EXPECT_NE(five.find("<li class=\"domain\">KXBROWSE true</li>"), std::string::npos) << five;
  EXPECT_EQ(text("wiz/discover/domains/domain/name"), "KXBROWSE");

  // Start: the checked domain lets the walk reach the run page, which begins the run.
  const std::string start = webtest::body_of(call(cgi_device_discover, {{"page", "5"}, {"goto", "8"}}));
  EXPECT_NE(start.find("<main id=\"page\" data-page=\"8\">"), std::string::npos) << start;
  EXPECT_EQ(text("event/desc"), "vhdiscovery");
  discovery_kickoff_job job;
  // A copy, as the kick-off gets one: the job owns its wizard, and the session keeps its own.
  job.wizard.reset(xml_clone(xml_find_path(tree(), "wiz/discover", nullptr, nullptr, false)));
  discovery_kickoff_collect_domain_hosts(job);
  // The server's name comes from the listing and not from the wizard, which names just the domain.
  EXPECT_EQ(job.hosts, std::vector<std::string>{"KXBSERVER"});
  // The kick-off's ranges, built inside the network: DNS does not know the server's NetBIOS name,
  // the name query answers with its address, which becomes the run's only range.
  discovery_kickoff_job resolved;
  resolved.wizard.reset(xml_clone(job.wizard.get()));
  std::vector<std::pair<std::string, std::string>> ranges;
  // -1 is no result of the lookup checked below, so a 0 there was really returned.
  int unknown = -1;
  // Run in the client's namespace because the name query is answered only by machines on that
  // network.
  ASSERT_TRUE(lan.in_client([&] {
    discovery_kickoff_build_ranges(resolved);
    MemQ none(200);
    uint16_t port = 0;
    unknown = resolve_host("KXNOBODY", none, port);
  }));
  for (const xml_item* it = xml_find_child(resolved.wizard.get(), "ranges")->first; it; it = it->next)
    ranges.emplace_back(xml_get_text(it->child, "start", ""), xml_get_text(it->child, "end", ""));
  // The run searches one address, so the server's is both start and end of the range.
  EXPECT_EQ(ranges, (std::vector<std::pair<std::string, std::string>>{{kx_test::smb_browse_lan::server_ip,
                                                                        kx_test::smb_browse_lan::server_ip}}))
      << lan.log("nmbd");
  EXPECT_EQ(unknown, 0) << "a name no machine of the network holds";
  // An unchecked domain gives nothing.
  xml_set_value_at_path(job.wizard.get(), "domains/domain/checked", "false");
  // A new job, because the first already holds the server's name and would show it whatever the
  // domain's tick says.
  discovery_kickoff_job unchecked;
  unchecked.wizard = std::move(job.wizard);
  discovery_kickoff_collect_domain_hosts(unchecked);
  EXPECT_TRUE(unchecked.hosts.empty());
  config_lock_wait_write();
  // Page 8 began an event for a run that nobody carries out, so it is ended here and not left
  // waiting.
  vs()->end_event();
  config_lock_done_writing();
}
