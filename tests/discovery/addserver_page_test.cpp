// The add-server wizard in this process over a store of its own, with the shipped templates: the
// check boxes a form posts, clearall, the scan values, a device opened from the scan list (stored
// scan and manual entry), the create command (the device with its address and scanned type made
// whether or not "Add now" was used, only recorded from the scan list; addnow, newalert and getid
// answers), the scan's state in words, and the device scan's own cases (no address, a name that does not resolve, a stored scan, a forced scan, the
// Microsoft vendor, what counts as results, and a topology-free scan of 127.0.0.1 on PING).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/networkscan_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/pages/addserver_page.h"
#include "discovery/pages/addserver_scan.h"
#include "discovery/tactics/tactic_pool.h"
#include "fake_engine.h"
#include "monrec_fixture.h"
#include "page_store_fixture.h"
#include "platform/layer_root.h"
#include "web/pages/page_job.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "web/web_test_support.h"
#include "harness/test_paths.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The recorded scan of the LAN's h1 as a scan's results.
xml_ptr h1_results() {
  std::string text = read_text(kx_test::data_path("lan_h1_scan.xml"));
  xml_ptr tree = kx_test::parse(text);
  xml_set_value(tree.get(), "scansuccess", "true");
  return tree;
}

std::vector<std::string> values(const xml_obj* node, const char* name) {
  std::vector<std::string> out;
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
    if (!it->is_element() && std::string(it->name) == name) out.emplace_back(it->text);
  return out;
}

// Only PING, so that a scan of 127.0.0.1 takes a moment; the options the pool had are kept.
std::mutex g_seen_lock;
std::vector<std::pair<std::string, std::string>> g_seen_options;
void ping_only(tactic_pool& pool) {
  pool.type_filter = ",16,";
  std::lock_guard<std::mutex> g(g_seen_lock);
  g_seen_options.clear();
  for (const char* k : {"dowmi", "dorpc", "fileid"})
    g_seen_options.emplace_back(k, pool.option(k) ? *pool.option(k) : "(none)");
}

class AddserverPage : public kx_test::page_store_fixture {
 protected:
  void SetUp() override {
    kx_test::page_store_fixture::SetUp();
    list = dynamic_cast<kx6_networkscan_obj*>(cfg_singleton_get(config_typeid::network_scan).get());
    ASSERT_TRUE(list);
    addserver_set_pool_preparer(ping_only);
  }
  void TearDown() override {
    EXPECT_TRUE(page_jobs_wait(60000));
    addserver_set_pool_preparer(nullptr);
    kx_test::page_store_fixture::TearDown();
  }

  webtest::page_reply page(const cgi_fields& query, const char* verb = "get", const cgi_fields& body = {}) {
    return webtest::call_page(cgi_monitors_addserver, verb, 5000, false, query, body, vs(),
                              static_cast<kx6_user_obj*>(admin.get()));
  }
  std::string self(const std::string& part = "") {
    return "http://h/cfg/cgi?sid=77&area=monitors&action=addserver&" + part;
  }
  template <class F>
  auto locked(F f) {
    config_lock_wait_write();
    auto r = f();
    config_lock_done_writing();
    return r;
  }
  // A finished scan of h1 in the session, as the scan job leaves it.
  void finished_scan(const char* addr = "10.80.0.11") {
    locked([&] {
      const int64_t id = vs()->begin_event(77, "addserver");
      xml_set_value_at_path(tree(), "addserver/addr", addr);
      return vs()->set_event_results(id, h1_results());
    });
  }
  // A network scan entry with a stored scan (`success`), answering its file id.
  std::string stored_entry(const char* ip, bool success, const char* action = nullptr) {
    return locked([&] {
      xml_obj* e = xml_add_new_child(xml_make_path(list->tree(), "entries"), "entry");
      xml_add_value(e, "ip", ip);
      xml_add_value(e, "name", ip);
      xml_add_value(xml_make_path(e, "names"), "name", ip);
      if (action) xml_add_value(e, "action", action);
      xml_ptr scan = h1_results();
      xml_set_value(scan.get(), "scansuccess", success ? "true" : "false");
      xml_set_value_at_path(scan.get(), "addserver/snmpver", "2");
      const int64_t id = netscan_set_entry_state(e, "scanned", scan.get(), 0);
      return std::to_string(id);
    });
  }
  std::vector<std::string> checked() {
    return locked([&] { return values(xml_find_path(tree(), "addserver/checkedmonitors", nullptr, nullptr, false), "checked"); });
  }
  bool wait_results() {
    EXPECT_TRUE(page_jobs_wait(60000));
    return get("event/results/scansuccess") != "(none)";
  }

  kx6_networkscan_obj* list = nullptr;
};

TEST_F(AddserverPage, PostedBoxesAddTheirTacticStringsOnce) {
  struct box_case {
    std::vector<std::string> keys;
    std::vector<std::string> expected;
  };
  const std::string b = "event/results/entry/";
  const box_case cases[] = {
      {{b + "PING", b + "PING"}, {"PING:16;"}},
      {{b + "memoryscan/u1/instances/u1"}, {"type:35;tactic:snmp_hostresources;port:161;handle:wired;"}},
      {{b + "u80"}, {"type:7;port:80;"}},
      {{b + "exchangescan/u0", b + "sqlserverscan/u0"}, {"type:209;", "type:210;"}},
      {{b + "memoryscan/u9/instances/u1", "nothing/at/all"}, {}},
  };
  for (const box_case& c : cases) {
    SCOPED_TRACE(c.keys.front());
    locked([&] { return tree() ? xml_free(xml_remove_child(tree(), xml_find_child(tree(), "addserver"))), 0 : 0; });
    finished_scan();
    ASSERT_EQ(page({}).status, "HTTP/1.1 200 ok");  // the results as the form shows them
    ASSERT_FALSE(checked().empty()) << "the defaults are ticked";
    cgi_fields body{{"clearvs", "addserver/checkedmonitors"}, {"clearvs", "addserver/checkboxes"}};
    for (const std::string& k : c.keys) body.emplace_back("addserver/checkboxes/" + k + "/ischecked", "true");
    const webtest::page_reply r = page({}, "post", body);
    EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
    EXPECT_EQ(r.location, self());
    EXPECT_EQ(checked(), c.expected);
  }
}

TEST_F(AddserverPage, DefaultBoxesAreMarkedOnceAndClearallKeepsThemCleared) {
  finished_scan();
  locked([&] {
    // The scan job's own choice: the PING box of the results.
    return xml_set_value_at_path(tree(), "event/results/addserver/checkboxes/event/results/entry/PING/ischecked", "true");
  });
  webtest::page_reply r = page({});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("data-status=\"completed\""), std::string::npos);
  std::vector<std::string> marked = checked();
  EXPECT_NE(std::find(marked.begin(), marked.end(), "PING:16;"), marked.end());
  // The box is rendered ticked under its field name.
  EXPECT_NE(r.body.find("name=\"addserver/checkboxes/event/results/entry/PING/ischecked\" value=\"true\" checked"),
            std::string::npos)
      << r.body;

  // The browser posts the boxes still ticked along with the command: they go too.
  r = page({}, "post",
           {{"clearvs", "addserver/checkedmonitors"},
            {"clearvs", "addserver/checkboxes"},
            {"addserver/checkboxes/event/results/entry/PING/ischecked", "true"},
            {"cmd", "clearall"}});
  EXPECT_EQ(r.location, self("cmd=list&"));
  EXPECT_EQ(get("event/clearedsummary"), "true");
  r = page({{"cmd", "list"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_TRUE(checked().empty());
  EXPECT_EQ(r.body.find("value=\"true\" checked"), std::string::npos) << "no box is shown ticked\n" << r.body;
  r = page({});
  EXPECT_TRUE(checked().empty()) << "a later view does not mark the defaults again";
}

TEST_F(AddserverPage, ScanTrueKeepsAFinishedScanAndForceStartsAnother) {
  finished_scan("127.0.0.1");
  const std::string before = get("event/id");
  webtest::page_reply r = page({{"scan", "true"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(get("event/id"), before);
  EXPECT_EQ(get("event/results/scansuccess"), "true");

  r = page({{"scan", "force"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(get("event/id"), before);
  ASSERT_TRUE(wait_results());
  EXPECT_EQ(get("event/results/scansuccess"), "true") << "127.0.0.1 answers PING without any engine";
}

TEST_F(AddserverPage, AnEntryOfTheScanListShowsItsStoredScanOrGoesManual) {
  const std::string file = stored_entry("10.80.0.11", true);
  webtest::page_reply r = page({{"fromscan", "true"}, {"scanid", file}});
  EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(r.location, self("cmd=list&"));
  EXPECT_EQ(page_jobs_running(), 0) << "no scan runs for a stored scan";
  EXPECT_EQ(get("event/results/scanexists"), "true");
  EXPECT_EQ(get("addserver/snmpver"), "2") << "the stored scan's settings";
  EXPECT_EQ(get("addserver/id"), file);
  r = page({{"cmd", "list"}});
  EXPECT_NE(r.body.find("scanexists"), std::string::npos);

  struct manual_case {
    const char* ip;
    bool success;
    const char* action;
    std::string expected_ip;
  };
  const manual_case cases[] = {
      {"10.80.0.12", true, "manual", "10.80.0.12"},
      {"10.80.0.13", false, nullptr, "10.80.0.13"},
  };
  for (const manual_case& c : cases) {
    SCOPED_TRACE(c.ip);
    const std::string id = stored_entry(c.ip, c.success, c.action);
    // A device record holds the address the redirect names.
    locked([&] {
      config_ref d(config_create_object(config_typeid::device, std::stoll(id)));
      const bool ok = d && d->attach_tree(kx_test::parse("<device><id>" + id + "</id><typeid>3899973</typeid><props><ip>" +
                                                         c.ip + "</ip></props><nv><ui><name>d</name></ui></nv></device>")
                                              .release(),
                                          true);
      if (ok) cfg_containers().insert(d.get());
      return ok;
    });
    r = page({{"fromscan", "true"}, {"scanid", id}});
    EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
    EXPECT_EQ(r.location, self("parentid=" + id + "&ip=" + c.expected_ip + "&"));
    EXPECT_EQ(get("addserver/fromscan"), "false");
  }
}

TEST_F(AddserverPage, CreateMakesTheDeviceUnlessTheScanListRecordsTheChoice) {
  struct create_case {
    bool addnow, fromscan, newalert, getid;
    const char* name;
    const char* scanned_type;  // the device class the scan list entry holds (null: no entry)
    const char* devicetype;    // the device's type afterwards
  };
  const create_case cases[] = {
      {true, false, false, false, "dev-a", "server", "server"},
      {true, false, true, false, "dev-b", "unknown", "(none)"},
      {false, false, true, false, "dev-c", nullptr, "(none)"},
      {true, false, true, true, "dev-d", "router", "router"},
      {false, false, false, false, "dev-e", "printer", "printer"},  // "Next", then "Create"
      {false, true, false, false, "dev-f", nullptr, ""},            // from the scan list: recorded only
      {false, true, true, false, "dev-g", nullptr, ""},
  };
  int n = 0;
  for (const create_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string addr = "192.0.2." + std::to_string(++n);
    const std::string file = std::to_string(4200 + n);
    finished_scan(addr.c_str());
    locked([&] {
      xml_obj* a = xml_make_path(tree(), "addserver");
      xml_set_value(a, "newgroupname", c.name);
      xml_set_value(a, "addnow", c.addnow ? "true" : "false");
      xml_set_value(a, "fromscan", c.fromscan ? "true" : "false");
      xml_set_value(a, "newalert", c.newalert ? "true" : "false");
      xml_set_value(a, "parentid", "42");
      if (c.scanned_type) {
        xml_set_value(a, "file", file.c_str());
        xml_obj* e = xml_add_new_child(xml_make_path(list->tree(), "entries"), "entry");
        xml_add_value(e, "file", file.c_str());
        xml_add_value(e, "ip", addr.c_str());
        xml_set_value_at_path(e, "props/type", c.scanned_type);
      }
      xml_obj* checked = xml_make_path(a, "checkedmonitors");
      xml_add_value(checked, "checked", "PING:16;");
      return true;
    });
    cgi_fields query{{"cmd", "create"}};
    if (c.getid) query.emplace_back("event", "getid");
    const webtest::page_reply r = page(query);
    const bool made = !c.fromscan;
    const int64_t device = locked([&] { return config_find_id_by_name(&cfg_containers(), c.name); });
    EXPECT_EQ(device != 0, made);
    if (c.getid) {
      EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
      EXPECT_EQ(r.body, "{\"ID\": " + std::to_string(device) + "}");
    } else if (c.newalert) {
      EXPECT_EQ(r.location, "http://h/cfg/cgi?sid=77&area=alerts&action=newwiz&cmd=new&adddevid=" +
                                std::to_string(made ? device : 0) + "&");
    } else if (c.fromscan) {
      EXPECT_EQ(r.location, "http://h/cfg/cgi?sid=77&area=devices&action=scanlist&");
    } else {
      EXPECT_EQ(r.location, "http://h/cfg/cgi?sid=77&area=devices&action=manage&#tab_listview_sel_42");
    }
    if (c.newalert) {
      EXPECT_EQ(get("wiz/newalert/fromaddserver"), "true");
    }
    EXPECT_EQ(get("addserver/addr"), "(none)") << "the wizard's settings go";
    EXPECT_EQ(get("event/id"), "(none)") << "the wizard is over";
    if (!made) {
      EXPECT_EQ(get("pending/deviceadded"), "(none)");
      continue;
    }
    EXPECT_EQ(get("pending/deviceadded"), c.name) << "the device manager says so";
    locked([&] { return xml_free_children(tree(), "pending"), 0; });
    // The device holds its address, its type and its PING monitor, which is both its child and its
    // member; the host that had no entry has one now.
    const std::string seen = locked([&] {
      config_ref d = cfg_containers().find(device);
      return std::string(xml_get_text(d->tree(), "nv/addr", "(none)")) + " " +
             xml_get_text(d->tree(), "nv/devicetype", "(none)");
    });
    EXPECT_EQ(seen, addr + " " + c.devicetype);
    const std::string monitors = locked([&] {
      std::string found;
      for (config_obj* m : cfg_monitors().get_all())
        if (m && m->type_id() == 16 && std::string(xml_get_text(m->tree(), "nv/addr", "")) == addr)
          found += xml_get_text(m->tree(), "parentid", "");
      return found;
    });
    EXPECT_EQ(monitors, std::to_string(device));
    const std::string entry_file = locked([&] {
      const xml_obj* e = xml_find_child_with_value(xml_find_child(list->tree(), "entries"), "entry", "ip", addr.c_str(), false);
      return std::string(xml_get_text(e, "state", "")) + " " + xml_get_text(e, "file", "");
    });
    EXPECT_EQ(entry_file, (c.scanned_type ? "added " : "manual ") + std::to_string(device));
  }
}

TEST_F(AddserverPage, ACreateThatMakesNoDeviceSaysSo) {
  finished_scan("192.0.2.99");
  const config_ref kept = locked([&] {
    xml_obj* a = xml_make_path(tree(), "addserver");
    xml_set_value(a, "newgroupname", "dev-x");
    xml_add_value(xml_make_path(a, "checkedmonitors"), "checked", "PING:16;");
    config_ref list_record = cfg_singleton_get(config_typeid::network_scan);
    cfg_singleton_set(config_typeid::network_scan, nullptr);  // without it no device can be made
    return list_record;
  });
  const webtest::page_reply r = page({{"cmd", "create"}});
  locked([&] { return cfg_singleton_set(config_typeid::network_scan, kept.get()), 0; });
  EXPECT_EQ(r.location, "http://h/cfg/cgi?sid=77&area=devices&action=manage&");
  EXPECT_EQ(get("pending/devicenotadded"), "192.0.2.99");
  EXPECT_EQ(get("pending/deviceadded"), "(none)");
  EXPECT_EQ(locked([&] { return config_find_id_by_name(&cfg_containers(), "dev-x"); }), 0);
}

TEST_F(AddserverPage, TheScanSaysInWordsWhatItDoes) {
  const auto words = [](const std::string& html) {  // the text a person reads: markup dropped, blanks squeezed
    std::string text;
    bool in_tag = false;
    for (char ch : html) {
      if (ch == '<' || ch == '>') in_tag = ch == '<';
      else if (in_tag) continue;
      else if (ch != ' ' && ch != '\n') text += ch;
      else if (!text.empty() && text.back() != ' ') text += ' ';
    }
    return text;
  };
  locked([&] {
    vs()->begin_event(77, "addserver");
    return xml_set_value_at_path(tree(), "addserver/addr", "127.0.0.1");
  });
  webtest::page_reply r = page({});
  EXPECT_NE(words(r.body).find("Scanning 127.0.0.1..."), std::string::npos) << r.body;

  finished_scan("127.0.0.1");
  r = page({});
  size_t boxes = 0;
  for (size_t at = r.body.find("<li class=\"box\""); at != std::string::npos; at = r.body.find("<li class=\"box\"", at + 1))
    ++boxes;
  ASSERT_GT(boxes, 1u);
  const std::string text = words(r.body);
  // The proposals and, of them, the ticked ones: the count the scan list gives.
  size_t ticked = 0;
  for (size_t at = r.body.find(" checked>"); at != std::string::npos; at = r.body.find(" checked>", at + 1)) ++ticked;
  EXPECT_NE(text.find("Scan finished: " + std::to_string(boxes) + " monitors proposed for 127.0.0.1. " +
                      std::to_string(ticked) + " of them " + (ticked == 1 ? "is" : "are") + " ticked: the device gets the ticked ones."),
            std::string::npos)
      << text;
  for (const char* key : {"inprogress", "completed", "scanexists", "bandwidth:", "cpu:", "snmp_"})
    EXPECT_EQ(text.find(key), std::string::npos) << key << "\n" << text;
  // Each proposal by its kind's name and what it watches (h1's recorded scan).
  for (const char* label : {"Ping", "SNMP on UDP port 161", "HTTP on TCP port 80", "Bandwidth: eth0 (if:2) 10000.00 Mbps (over SNMP)",
                            "CPU: Processor Total (over SNMP)", "Memory: Physical memory (over SNMP)",
                            "Drive Space: /dev/shm (over SNMP)"})
    EXPECT_NE(text.find(std::string(" ") + label + " "), std::string::npos) << label << "\n" << text;

  locked([&] {
    const int64_t id = vs()->begin_event(77, "addserver");
    return vs()->set_event_results(id, kx_test::parse("<r><errorcode>5</errorcode><errortext>no engine</errortext></r>"));
  });
  r = page({});
  EXPECT_NE(words(r.body).find("The scan could not run: no engine"), std::string::npos) << r.body;
}

TEST_F(AddserverPage, TheScanStoresWhatItFindsOrWhyNot) {
  struct run_case {
    const char* addr;
    bool forced;
    const char* expected;
  };
  const run_case cases[] = {
      {"", false, "already_in_progress"},
      {"no-such-host.invalid", false, "false"},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.addr);
    xml_ptr settings(xml_new());
    xml_set_value(settings.get(), "addr", c.addr);
    xml_ptr r = addserver_scan_run(vs(), std::move(settings), c.forced);
    ASSERT_TRUE(r);
    EXPECT_STREQ(xml_get_text(r.get(), "scansuccess", ""), c.expected);
  }

  // Through the page: the name that does not resolve ends the scan at once.
  locked([&] { return xml_set_value_at_path(tree(), "addserver/addr", "no-such-host.invalid"); });
  page({{"scan", "true"}});
  ASSERT_TRUE(wait_results());
  EXPECT_EQ(get("event/results/scansuccess"), "false");

  // 127.0.0.1 without any engine: PING answers, and the list entry is "scanned" with its count.
  locked([&] { return xml_set_value_at_path(tree(), "addserver/addr", "127.0.0.1"); });
  page({{"scan", "force"}});
  ASSERT_TRUE(wait_results());
  EXPECT_EQ(get("event/results/scansuccess"), "true");
  const std::string entry = locked([&] {
    const xml_obj* e = xml_find_child_with_value(xml_find_child(list->tree(), "entries"), "entry", "ip", "127.0.0.1", false);
    return std::string(xml_get_text(e, "state", "")) + " " + xml_get_text(e, "checkcount", "");
  });
  EXPECT_EQ(entry, "scanned " + get("event/results/checkcount"));
  EXPECT_NE(get("event/results/addserver/file"), "(none)");
}

TEST_F(AddserverPage, AStoredScanIsPresentedUnlessForced) {
  const std::string file = stored_entry("127.0.0.1", true);
  xml_ptr settings(xml_new());
  xml_set_value(settings.get(), "addr", "127.0.0.1");
  EXPECT_FALSE(addserver_scan_run(vs(), xml_ptr(xml_clone(settings.get())), false)) << "presented in an event of its own";
  EXPECT_EQ(get("event/results/scanexists"), "true");
  EXPECT_EQ(get("existingaddserver/addr"), "127.0.0.1");
  EXPECT_EQ(get("existingaddserver/file"), file);
  EXPECT_EQ(get("existingaddserver/snmpver"), "2");

  xml_ptr forced = addserver_scan_run(vs(), std::move(settings), true);
  ASSERT_TRUE(forced);
  EXPECT_STREQ(xml_get_text(forced.get(), "scanexists", "(none)"), "(none)");
  EXPECT_STREQ(xml_get_text(forced.get(), "scansuccess", ""), "true");
}

TEST_F(AddserverPage, AMicrosoftNodeTurnsOnTheWindowsTactics) {
  auto engine = snmplib::ref_ptr<kx_test::fake_engine>::adopt(new kx_test::fake_engine);
  engine->on_start = [](vhd::IVHDiscoveryNotify* sink, int32_t id) {
    sink->Complete("C:\\d\\kestrix{1}.dat", "<topology><nodes><node name='win' vendorString='Microsoft' timestamp='5'>"
                                  "<addresses primaryIP='127.0.0.1'/></node></nodes></topology>",
                   id);
  };
  kx_test::fake_engine_scope scope(engine);
  xml_ptr settings(xml_new());
  xml_set_value(settings.get(), "addr", "127.0.0.1");
  xml_ptr r = addserver_scan_run(vs(), std::move(settings), true);
  ASSERT_TRUE(r);
  std::lock_guard<std::mutex> g(g_seen_lock);
  const std::vector<std::pair<std::string, std::string>> expected{{"dowmi", "true"}, {"dorpc", "true"}, {"fileid", "(none)"}};
  EXPECT_EQ(g_seen_options, expected);
  EXPECT_STREQ(xml_get_text(r.get(), "addserver/newgroupname", ""), "win");
}

TEST(AddserverScan, WhatCountsAsResults) {
  struct results_case {
    const char* xml;
    bool expected;
  };
  const results_case cases[] = {
      {"<r><entry><type>PING</type></entry></r>", true},
      {"<r><entry><type>TCP</type><u80><port>80</port></u80></entry></r>", true},
      {"<r><entry><type>memory</type><memoryscan><successful_tactics>0</successful_tactics></memoryscan></entry></r>", false},
      {"<r><entry><type>memory</type><memoryscan><successful_tactics>1</successful_tactics></memoryscan></entry></r>", true},
      {"<r><entry><type>cpu</type><cpuscan><u0><successful_tactics>2</successful_tactics></u0></cpuscan></entry></r>", true},
      {"<r/>", false},
  };
  for (const results_case& c : cases) {
    SCOPED_TRACE(c.xml);
    xml_ptr t = kx_test::parse(c.xml);
    EXPECT_EQ(addserver_scan_has_results(t.get()), c.expected);
  }
}

}  // namespace
