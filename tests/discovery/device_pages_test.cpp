// The device manager, the device sublist and the unmanaged devices page in this process over a
// store of its own, with the shipped templates: the redirect when a server scan is found finished
// (and the network scan record's file that says so), "clearnotice" while scanning and after, the
// decimal id in the redirect, the template the sublist picks, and the unmanaged list built from the
// scan entries whose device is gone.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/networkscan_obj.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/status_version.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/pages/device_pages.h"
#include "monrec_fixture.h"
#include "page_store_fixture.h"
#include "platform/event.h"
#include "platform/layer_root.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "tests/web/script_runner.h"
#include "web/web_test_support.h"

namespace {

// Drives the page handlers directly: call() builds a small request tree, gives a handler one end
// of a socket pair with the fixture's view state and user, and reads the reply from the other end.
// The network scan record found in SetUp() is shared between tests and handlers, so a test sets it
// before a request and checks it afterwards. What a page changes is looked for in the session
// tree, in the scan list's tree and in the record's file. Where a page answers a choice with a
// redirect, a plain get follows to see what it then shows.
class DevicePages : public kx_test::page_store_fixture {
 protected:
  // The sorting that the first test looks for in the session. session_text() starts with an empty
  // "ui", so finding it there proves that the page copied it from the user.
  std::string admin_extra() const override {
    return "<sorting><sort_field>nv/ui/name</sort_field><sort_order>desc</sort_order></sorting>";
  }
  std::string session_text() const override { return "<vs><ui/><wiz><discover><manual>true</manual></discover></wiz></vs>"; }
  void SetUp() override {
    kx_test::page_store_fixture::SetUp();
    // The reference returned here is a temporary, so the raw pointer is good only as long as the
    // singleton keeps this record.
    list = dynamic_cast<kx6_networkscan_obj*>(cfg_singleton_get(config_typeid::network_scan).get());
    ASSERT_TRUE(list);
  }

  // The handler runs to its end on this thread before anything is read. The defaults make a plain
  // get without posted fields.
  std::string call(cgi_handler handler, const cgi_fields& query, const char* verb = "get",
                   const cgi_fields& body = {}) {
    xml_ptr request(xml_parse((std::string("<r><verb>") + verb + "</verb><sid>77</sid><host>kx:1</host></r>").c_str()));
    webtest::socket_pair sp;
    handler(*sp.c, request.get(), false, query, body, vs(), user());
    return sp.read(3000);
  }
  // The status and the notice are each held twice, as a member and as text in the record's tree,
  // and both are set so that they agree. A status other than "scanning" makes the member "done",
  // while the tree takes the text as given.
  void set_scan(const char* status, bool notice) {
    list->scan_status = std::string(status) == "scanning" ? kx6_networkscan_obj::scanning : kx6_networkscan_obj::done;
    xml_set_value_at_path(list->tree(), "config2/scanstatus", status);
    list->want_notice = notice;
    xml_set_value_at_path(list->tree(), "config2/wantnotice", notice ? "true" : "false");
    // Gives "clearnotice" something to remove from the list's tree.
    xml_set_value_at_path(list->tree(), "wiz/discover/manual", "true");
  }
  // Reads the record back from disk, so a change made only in memory does not show. The id, type
  // and error are dropped; a caller has to check the returned tree before using it.
  xml_ptr stored_list() {
    int64_t id = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    return config_read_object_file(native("config/networkscan.x"), &id, &type, &error);
  }
  // The name is put into the XML as it stands, so markup in it must come escaped: "beta&lt;b&gt;"
  // makes a device named beta<b>. The returned id is the one a scan entry's "file" refers to.
  int64_t add_device(const char* name) {
    const int64_t id = config_new_object_id();
    config_ref d(new kx6_group_obj(id, config_typeid::device));
    EXPECT_TRUE(d->attach_tree(kx_test::parse("<device><id>" + std::to_string(id) + "</id><typeid>3899973</typeid><nv>"
                                              "<ui><name>" + name + "</name></ui></nv></device>").release(),
                               true));
    // The local reference ends with this method; from then on the device lives through the
    // container.
    cfg_containers().insert(d.get());
    return id;
  }
  kx6_networkscan_obj* list = nullptr;
};

}  // namespace

TEST_F(DevicePages, AFinishedServerScanRedirectsOnceAndIsStored) {
  // The record says "scanning" but no event named "serverscan" exists, which the page takes for a
  // scan that has ended. The notice starts as false, so the true found in the file below was set
  // by the page.
  set_scan("scanning", false);
  const std::string first = call(cgi_devices_manage, {});
  EXPECT_EQ(webtest::status_line(first), "HTTP/1.1 303 Data elsewhere") << first;
  EXPECT_NE(webtest::head_field(first, "Location").find("area=devices&action=manage&"), std::string::npos) << first;
  // The file, as the independent reader decodes it.
  EXPECT_EQ(kx_test::record_file_paths(native("config/networkscan.x"), {"config2/scanstatus", "config2/wantnotice"}),
            "config2/scanstatus=done\nconfig2/wantnotice=true\n");

  // The first request left the status at "done", so nothing is left to report and the same address
  // now gives the page.
  const std::string second = call(cgi_devices_manage, {});
  EXPECT_EQ(webtest::status_line(second), "HTTP/1.1 200 ok") << second;
  const std::string body = webtest::body_of(second);
  EXPECT_NE(body.find("<title>Device Manager</title>"), std::string::npos) << body;
  EXPECT_NE(body.find("data-help=\"devices0\""), std::string::npos);
  // The user's stored sorting came into the view state's "ui".
  EXPECT_STREQ(xml_get_text(session->tree(), "ui/sorting/sort_field", ""), "nv/ui/name");
  EXPECT_STREQ(xml_get_text(session->tree(), "ui/sorting/sort_order", ""), "desc");
}

TEST_F(DevicePages, ARunningServerScanKeepsThePage) {
  set_scan("scanning", false);
  // The name exists as long as this handle does, so it is held to the end of the test. Without it
  // the page would set the status to "done" and redirect.
  auto running = platform::event::create_named("serverscan", true, false);
  ASSERT_TRUE(running);
  EXPECT_EQ(webtest::status_line(call(cgi_devices_manage, {})), "HTTP/1.1 200 ok");
  EXPECT_EQ(list->scan_status, kx6_networkscan_obj::scanning);
}

TEST_F(DevicePages, ClearNoticeAndOtherChangesRedirect) {
  struct row {
    const char* what;
    const char* status;
    cgi_fields query;
    const char* verb;
    bool notice_after;
    const char* location_part;  // in the Location, or "" for none beyond the action
  };
  // Needed by the row that is still scanning: without the event the page would find that scan
  // finished and change the status before the command is looked at.
  auto running = platform::event::create_named("serverscan", true, false);
  const std::vector<row> rows = {
      {"clearnotice while scanning keeps the notice", "scanning", {{"cmd", "ClearNotice"}}, "get", true,
       "action=manage&"},
      {"clearnotice after the scan drops it", "done", {{"cmd", "clearnotice"}}, "get", false, "action=manage&"},
      {"another command only redirects, with a decimal id", "done", {{"cmd", "other"}, {"id", "123"}}, "get", true,
       "action=manage&id=123&"},
      {"an id that is no number stays out", "done", {{"cmd", "x"}, {"id", "1%0d%0aX: y"}}, "get", true, "action=manage&"},
      {"a POST redirects", "done", {}, "post", true, "action=manage&"},
  };
  for (const row& r : rows) {
    // Earlier rows remove the notice and "manual", so the list and the session are set up again
    // for each row.
    set_scan(r.status, true);
    xml_set_value_at_path(session->tree(), "wiz/discover/manual", "true");
    const std::string reply = call(cgi_devices_manage, r.query, r.verb);
    EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 303 Data elsewhere") << r.what;
    const std::string location = webtest::head_field(reply, "Location");
    // The end of the Location is compared, not just searched: ending in "action=manage&" proves
    // that no id follows, which a search would miss for the id that is no number. The size is
    // checked first because the subtraction would wrap on a shorter text.
    EXPECT_TRUE(location.size() >= std::string(r.location_part).size() &&
                location.compare(location.size() - std::string(r.location_part).size(), std::string::npos,
                                 r.location_part) == 0)
        << r.what << ": " << location;
    EXPECT_EQ(list->want_notice, r.notice_after) << r.what;
    // The command counts in either case, "ClearNotice" as well as "clearnotice". The size test
    // keeps the POST row, which has no query, from reading a first field.
    const bool cleared = r.query.size() && strcasecmp(r.query[0].second.c_str(), "clearnotice") == 0;
    // "manual" goes from both trees even while scanning, when the notice itself stays.
    EXPECT_EQ(xml_find_path(list->tree(), "wiz/discover", "manual", nullptr, false) == nullptr, cleared) << r.what;
    EXPECT_EQ(xml_find_path(session->tree(), "wiz/discover", "manual", nullptr, false) == nullptr, cleared) << r.what;
    // Of the two clearing rows, the one after the scan changes the notice, so that one is checked
    // in the file.
    if (cleared && !r.notice_after) {
      xml_ptr file = stored_list();
      ASSERT_TRUE(file);
      EXPECT_STREQ(xml_get_text(file.get(), "config2/wantnotice", ""), "false") << r.what;
    }
  }
}

// The scan notice is every user's: one who may only look at the devices neither is offered its
// dismissal nor takes it away by typing the address, and is told why.
TEST_F(DevicePages, OnlyWhoMayScanDismissesTheScanNotice) {
  // A second user beside the fixture's own, with an access map that does not let him scan. The
  // same requests made by user() at the end succeed, so the difference lies in the user.
  config_ref viewer(new kx6_user_obj(6, KX6_USER_TYPEID));
  ASSERT_TRUE(viewer->attach_tree(xml_parse("<user><id>6</id><typeid>3899995</typeid><password>p</password><nv><ui>"
                                            "<name>viewer</name></ui></nv><accessmap><devices>3</devices>"
                                            "<groups>3</groups><monitors>3</monitors></accessmap></user>"),
                                  true));
  auto* who = static_cast<kx6_user_obj*>(viewer.get());
  // call() passes the fixture's user, so this test needs a way to ask as somebody else.
  auto page = [&](kx6_user_obj* u, const cgi_fields& query) {
    xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid><host>kx:1</host></r>"));
    webtest::socket_pair sp;
    cgi_devices_manage(*sp.c, request.get(), false, query, {}, vs(), u);
    return sp.read(3000);
  };
  set_scan("done", true);
  const std::string shown = page(who, {});
  EXPECT_NE(shown.find("id=\"scannotice\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Dismiss the scan notice"), std::string::npos) << shown;
  // The refusal answers with the same 303 as a dismissal; that it was refused shows in the
  // unchanged flag and in the text of the next page.
  EXPECT_EQ(webtest::status_line(page(who, {{"cmd", "clearnotice"}})), "HTTP/1.1 303 Data elsewhere");
  EXPECT_TRUE(list->want_notice);
  const std::string told = page(who, {});
  EXPECT_NE(told.find("The scan notice stays: dismissing it needs the right to scan the network."), std::string::npos)
      << told;
  // The page is asked for before the dismissal, since the offer to dismiss goes with the notice.
  EXPECT_NE(page(user(), {}).find("Dismiss the scan notice"), std::string::npos);
  page(user(), {{"cmd", "clearnotice"}});
  EXPECT_FALSE(list->want_notice);
}

TEST_F(DevicePages, TheSublistPicksItsTemplate) {
  // A null name marks the row whose expected name is put together in the loop. The rows show that
  // "checks" counts from the query or the body, even when empty, while "input_type" counts from
  // the query alone.
  struct row {
    cgi_fields query, body;
    const char* name;
  };
  const std::vector<row> rows = {
      {{}, {}, "v8_grp.devices.sub"},
      {{{"checks", ""}}, {}, "v8_grp.devices.subchecks"},
      {{}, {{"checks", "true"}}, "v8_grp.devices.subchecks"},
      {{{"checks", "1"}, {"input_type", "radio"}}, {}, "v8_grp.devices.subchecks_radio"},
      {{{"input_type", "radio"}}, {}, "v8_grp.devices.sub_radio"},
      {{}, {{"input_type", "radio"}}, "v8_grp.devices.sub"},
      // 63 characters still make a name, 64 do not.
      {{{"checks", "1"}, {"input_type", std::string(39, 'x')}}, {}, ""},
      {{{"checks", "1"}, {"input_type", std::string(38, 'x')}}, {}, nullptr},
  };
  // "v8_grp.devices.subchecks_" has 25 characters: with 38 more the name has 63 and is kept, with
  // 39 more it has 64 and the result is empty.
  for (const row& r : rows)
    EXPECT_EQ(device_sublist_template(r.query, r.body),
              r.name ? std::string(r.name) : "v8_grp.devices.subchecks_" + std::string(38, 'x'));

  // Added in reverse, so alpha standing before beta in the page is not simply the order of adding.
  add_device("beta&lt;b&gt;");
  add_device("alpha");
  // The quote in "selected" would end the attribute it is written into, so it has to come back as
  // &quot;.
  const std::string reply = call(cgi_devices_sublist, {{"checks", "1"}, {"input_type", "radio"}, {"selected", "7\""}});
  EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 200 ok");
  const std::string body = webtest::body_of(reply);
  EXPECT_NE(body.find("data-input=\"radio\""), std::string::npos) << body;
  EXPECT_NE(body.find("data-selected=\"7&quot;\""), std::string::npos) << body;
  // The > and < around the names make them match as the whole text of an element, and beta's
  // markup must come out escaped again.
  const size_t alpha = body.find(">alpha<"), beta = body.find(">beta&lt;b&gt;<");
  EXPECT_TRUE(alpha != std::string::npos && beta != std::string::npos && alpha < beta) << body;
  EXPECT_EQ(body.find("Managed Devices"), std::string::npos) << "only devices are listed\n" << body;
  // 25 and 60 characters make a name of 85, past the limit of 63, so there is no template to show.
  const std::string refused = call(cgi_devices_sublist, {{"checks", "1"}, {"input_type", std::string(60, 'r')}});
  EXPECT_EQ(webtest::status_line(refused), "HTTP/1.1 404 Object not found");
}

TEST_F(DevicePages, TheUnmanagedListHoldsOnlyEntriesWhoseDeviceIsGone) {
  const int64_t kept = add_device("kept");
  xml_obj* tree = list->tree();
  // Removing a child hands it to the caller, who frees it. The old entries must go first, or the
  // tree would hold two lists of that name.
  if (xml_obj* old = xml_find_child(tree, "entries")) xml_free(xml_remove_child(tree, old));
  // One entry has the file 0, one has none, one names the device just added and one names 987654,
  // which no device has. Only the last had a device that is now gone.
  xml_add_child(tree, "entries",
                kx_test::parse("<entries><entry><file>0</file><ip>10.0.0.1</ip></entry><entry><ip>10.0.0.2</ip>"
                               "</entry><entry><file>" + std::to_string(kept) + "</file><ip>10.0.0.3</ip></entry>"
                               "<entry><file>987654</file><ip>10.0.0.4</ip><names><name>gone&lt;i&gt;</name></names>"
                               "</entry></entries>").release());
  // A leftover list, so that the test can tell a list that was left alone from one that was built
  // anew.
  xml_add_child(xml_make_path(session->tree(), "lists/groups"), "unmanaged", kx_test::parse("<u><device><ip>old</ip></device></u>").release());

  // Another filter is stored and redirects, leaving the list as it was.
  std::string reply = call(cgi_devices_unmanaged, {}, "post", {{"filter", "managed"}});
  EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 303 Data elsewhere");
  EXPECT_STREQ(xml_get_text(session->tree(), "lists/groups/filter", ""), "managed");
  EXPECT_STREQ(xml_get_text(session->tree(), "lists/groups/unmanaged/device/ip", ""), "old");

  reply = call(cgi_devices_unmanaged, {{"filter", "Unmanaged"}});
  EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 303 Data elsewhere");
  const std::string location = webtest::head_field(reply, "Location");
  EXPECT_NE(location.find("&area=devices&action=unmanaged&unmanaged=true&"), std::string::npos) << location;
  // Looked up after the request, since the request replaces the list and a pointer taken earlier
  // would be to the old one.
  const xml_obj* unmanaged = xml_find_path(session->tree(), "lists/groups/unmanaged", nullptr, nullptr, false);
  ASSERT_TRUE(unmanaged);
  EXPECT_EQ(xml_count_elements(unmanaged), 1u);
  EXPECT_STREQ(xml_get_text(unmanaged, "device/file", ""), "987654");

  // This address shows the list as the filter request stored it, so the two are asked in this
  // order.
  reply = call(cgi_devices_unmanaged, {{"unmanaged", "true"}});
  EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 200 ok");
  const std::string body = webtest::body_of(reply);
  EXPECT_NE(body.find("data-unmanaged=\"true\""), std::string::npos) << body;
  EXPECT_NE(body.find("gone&lt;i&gt;"), std::string::npos) << body;
  EXPECT_EQ(body.find("10.0.0.3"), std::string::npos) << body;
  EXPECT_EQ(body.find("id=\"nounmanaged\""), std::string::npos) << body;
  EXPECT_EQ(webtest::status_line(call(cgi_devices_unmanaged, {}, "post")), "HTTP/1.1 303 Data elsewhere");

  // With no entry left the page says so and leads to the scan.
  xml_free(xml_remove_child(tree, xml_find_child(tree, "entries")));
  xml_add_child(tree, "entries", kx_test::parse("<entries></entries>").release());
  // The filter is asked for again because the stored list still holds the entry for 987654; the
  // page alone would go on showing it.
  call(cgi_devices_unmanaged, {{"filter", "Unmanaged"}});
  const std::string empty = webtest::body_of(call(cgi_devices_unmanaged, {{"unmanaged", "true"}}));
  EXPECT_NE(empty.find("id=\"nounmanaged\">No unmanaged devices: the network scan has found no address that is not "
                       "monitored yet."),
            std::string::npos)
      << empty;
  EXPECT_NE(empty.find("area=devices&amp;action=scanlist\">Scan network</a>"), std::string::npos) << empty;
}

// The device manager shows its devices a page at a time, however many there are; another page is
// posted into the view state. Read as a browser would, by Python's html.parser.
TEST_F(DevicePages, TheDeviceManagerShowsItsDevicesAPageAtATime) {
  if (!kx_test::have_program("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
  // Per table its rows and the name of its first, and the page fields: value/max.
  const char* reader = R"PY(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    table, rows, first, pages, none, hint = None, {}, {}, {}, {}, None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'table':
            self.table = a.get('id')
        elif tag == 'tr' and self.table and a.get('data-id'):
            self.rows[self.table] = self.rows.get(self.table, 0) + 1
        elif tag == 'input' and a.get('name', '').startswith('ui/lists/devmgr/'):
            self.pages[a['name'][16:]] = a.get('value') + '/' + a.get('max')
        elif tag == 'p' and a.get('id', '').endswith('-none'):
            self.hint = a['id'][:-5]
    def handle_data(self, data):
        if self.hint and data.strip():
            self.none[self.hint] = data.strip()
            self.hint = None
        if self.table and self.rows.get(self.table) == 1 and data.strip():
            self.first.setdefault(self.table, data.strip())
    def handle_endtag(self, tag):
        if tag == 'table':
            self.table = None
p = P()
p.feed(open(sys.argv[1], encoding='utf-8').read())
print('devices', p.rows.get('devices', 0), p.pages.get('devices'), p.first.get('devices'))
print('monitors', p.pages.get('monitors'), p.none.get('monitors'))
)PY";
  // With 100 rows to a page, 130 devices make two pages of 100 and 30. The three digits keep the
  // order of the names the same as that of the numbers, so page 2 begins with dev100.
  for (int i = 0; i < 130; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "dev%03d", i);
    add_device(name);
  }
  auto page = [&] {
    const std::string reply = call(cgi_devices_manage, {});
    EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 200 ok") << reply;
    return kx_test::run_script("/usr/bin/python3", reader, webtest::body_of(reply));
  };
  const char* no_monitors = "monitors None No monitors yet: open a device to add its monitors.\n";
  EXPECT_EQ(page(), std::string("devices 100 1/2 dev000\n") + no_monitors);
  struct choice {
    const char* posted;
    const char* shown;
  };
  // A number past the end, 9, shows the last page, and a text that is no number shows the first.
  // "x" comes after a choice that showed page 2, so its return to page 1 is visible.
  for (const choice& c : {choice{"2", "devices 30 2/2 dev100\n"}, choice{"9", "devices 30 2/2 dev100\n"},
                          choice{"x", "devices 100 1/2 dev000\n"}, choice{"1", "devices 100 1/2 dev000\n"}}) {
    SCOPED_TRACE(c.posted);
    const std::string posted = call(cgi_devices_manage, {}, "post", {{"ui/lists/devmgr/devices", c.posted}});
    EXPECT_EQ(webtest::status_line(posted), "HTTP/1.1 303 Data elsewhere") << posted;
    EXPECT_EQ(page(), std::string(c.shown) + no_monitors);
  }
}

// Showing the page or another of its pages changes only the session: the texts kept under the
// store's version (the page's own lists among them) stay valid. Keeping the list settings writes
// the user's record, which is a change of the store.
TEST_F(DevicePages, OnlyAChangeOfTheStoreMovesItsVersion) {
  for (int i = 0; i < 3; ++i) add_device(("dev" + std::to_string(i)).c_str());
  struct request {
    const char* name;
    const char* verb;
    cgi_fields query, body;
    bool moves;
  };
  const std::vector<request> requests = {
      {"the page", "get", {}, {}, false},
      {"another page posted", "post", {}, {{"ui/lists/devmgr/devices", "2"}}, false},
      {"the page again", "get", {}, {}, false},
      {"the list settings kept", "get", {{"save", "true"}}, {}, true},
  };
  // The requests share one session and run in this order, so the third shows the page with the
  // choice the second has posted.
  for (const request& r : requests) {
    SCOPED_TRACE(r.name);
    // Taken anew for each request, so that a change made by one does not count for the next.
    const uint64_t before = config_status_version();
    const std::string reply = call(cgi_devices_manage, r.query, r.verb, r.body);
    // The requests answer with different statuses, and here it matters only that there was an
    // answer.
    EXPECT_NE(webtest::status_line(reply).find("HTTP/1.1"), std::string::npos) << reply;
    EXPECT_EQ(config_status_version() != before, r.moves);
  }
}
