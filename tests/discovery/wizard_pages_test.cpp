// The WMI wizard's browse steps and the WMI resources page driven through their handlers over the
// WBEM test back end (tests/clients/wbem_fake.h), the monitor edit page saving while a listing is
// held, and where the mail wizard puts its monitor for a user with and without the groups right.
// A small store whose record files go to a temporary folder; the shipped templates render.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/xml.h"
#include "clients/wbem_fake.h"  // tests/clients
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "config/wmirc_obj.h"
#include "discovery/wizards/gwmiwiz_page.h"
#include "discovery/wizards/mailwiz.h"
#include "discovery/wizards/wmirc_page.h"
#include "tests/web/page_session_fixture.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/pages/page_job.h"
#include "web/web_test_support.h"

namespace {

namespace T = config_typeid;
using kx_test::wbem_fake_install;
using kx_test::wbem_fake_state;
using kx_test::wbem_instance;
using platform::wbem_variant;

using handler = bool (*)(wsTcp&, xml_obj*, bool, const cgi_fields&, const cgi_fields&, kx6_viewstate_obj*,
                         kx6_user_obj*);

const std::string loc = "http://h/cfg/cgi?sid=77&area=";

wbem_instance named(const char* property, const std::string& value) {
  wbem_instance i;
  i.properties[property] = {wbem_variant::of_text(std::u16string(value.begin(), value.end())), platform::CIM_STRING};
  return i;
}

// A server "box" with one namespace, one class, two properties and two disks.
void fill_box(wbem_fake_state& s) {
  s.answers["\\\\box\\ROOT\nselect * from __NAMESPACE"] = {named("Name", "CIMV2")};
  s.answers["\\\\box\\ROOT\\CIMV2\nselect * from __NAMESPACE"] = {};
  wbem_instance disk_class = named("__CLASS", "Win32_LogicalDisk");
  disk_class.qualifiers["dynamic"] = wbem_variant::of_bool(true);
  s.answers["\\\\box\\ROOT\\CIMV2\nselect * from meta_class"] = {disk_class};
  wbem_instance disk = named("DeviceID", "C:");
  disk.properties["FreeSpace"] = {wbem_variant::of_int(platform::VT_I8, 4096), platform::CIM_UINT64};
  s.answers["\\\\box\\ROOT\\CIMV2\nSELECT * FROM Win32_LogicalDisk"] = {disk};
  s.answers["\\\\box\\ROOT\\CIMV2\nSELECT DeviceID FROM Win32_LogicalDisk"] = {named("DeviceID", "D:"),
                                                                              named("DeviceID", "C:")};
  s.answers["\\\\box\\ROOT\\CIMV2\nSELECT FreeSpace FROM Win32_LogicalDisk WHERE DeviceID='C:'"] = {disk};
}

// The listing of the resources record, held until the test opens it or 10 seconds have passed.
struct held_listing {
  std::mutex m;
  std::condition_variable cv;
  bool hold = false, open = false;
  int entered = 0;
  wmirc_job last;
};
held_listing& gate() {
  static held_listing g;
  return g;
}
void held_lister(const wmirc_job& job, xml_obj* tree) {
  held_listing& g = gate();
  {
    std::unique_lock<std::mutex> l(g.m);
    ++g.entered;
    g.last = job;
    g.cv.notify_all();
    // Until the test lets it go (at the latest in TearDown); the limit only against a test that hangs.
    if (g.hold) g.cv.wait_for(l, std::chrono::seconds(600), [&] { return g.open; });
  }
  wmirc_list_resources(job, tree);
}
void hold_listings(bool hold) {
  std::lock_guard<std::mutex> l(gate().m);
  gate().hold = hold;
  gate().open = !hold;
  gate().cv.notify_all();
}
bool wait_entered(int n) {
  std::unique_lock<std::mutex> l(gate().m);
  return gate().cv.wait_for(l, std::chrono::seconds(60), [&] { return gate().entered >= n; });
}

class WizardPages : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages());
    root = group(T::root_group, 1, "My Network", nullptr);
    root->set_parent_id(1);
    cfg_root_group_id() = 1;
    orphans = group(T::orphaned_group, 2, "Orphaned Objects", root);
    cfg_singleton_set(T::orphaned_group, orphans);
    device = add(T::device, 20, root, "<nv><ui><name>D</name></ui></nv>");
    wmirc_obj::set_lister(held_lister);
  }
  void TearDown() override {
    hold_listings(false);
    EXPECT_TRUE(wmirc_obj::wait_workers(60000));
    wmirc_obj::set_lister(nullptr);
    ASSERT_TRUE(page_jobs_wait(60000));
    page_session_fixture::TearDown();
  }

  struct reply {
    std::string status, location, body;
  };
  reply call(handler h, bool post, const cgi_fields& q, const cgi_fields& b = {}, kx6_user_obj* who = nullptr,
             kx6_viewstate_obj* in = nullptr) {
    const std::string verb = post ? "post" : "get";
    xml_ptr request(xml_parse(("<r><verb>" + verb + "</verb><sid>77</sid><fields><field><name>Host</name><value>h"
                               "</value></field></fields></r>").c_str()));
    webtest::socket_pair sp;
    h(*sp.c, request.get(), true, q, b, in ? in : s, who ? who : admin);
    const std::string raw = sp.read(5000);
    return {webtest::status_line(raw), webtest::head_field(raw, "Location"), webtest::body_of(raw)};
  }
  // A GET of `q` asked again while its page waits for a job (the wait page's reloads).
  reply settled(handler h, const cgi_fields& q, kx6_viewstate_obj* in = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    reply r;
    do {
      r = call(h, false, q, {}, nullptr, in);
      if (r.body.find("data-status=\"inprogress\"") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return r;
  }
  std::string vs(const char* path, kx6_viewstate_obj* in = nullptr) {
    return xml_get_text((in ? in : s)->tree(), path, "<none>");
  }

  kx6_group_obj *root = nullptr, *orphans = nullptr, *device = nullptr;
};

// The entry names a page lists, in order ("a;b;").
std::string entries(const std::string& body) {
  std::string out;
  const std::string key = "<span class=\"entry\">";
  for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1))
    out += body.substr(at + key.size(), body.find('<', at + key.size()) - at - key.size()) + ";";
  return out;
}

TEST_F(WizardPages, WmiWizardStepsListWhatTheServerHas) {
  wbem_fake_state fake;
  fill_box(fake);
  wbem_fake_install installed(fake);
  EXPECT_EQ(call(cgi_monitors_gwmiwiz, false, {{"deviceip", "box"}, {"step", "1"}}).status, "HTTP/1.1 200 ok");
  const struct {
    const char* step;
    cgi_fields answer;  // posted on the step before
    const char* list;   // the page's listing element
    const char* shown;  // what the page lists
  } steps[] = {
      {"2", {}, "id=\"namespaces\"", "ROOT\\CIMV2;"},
      {"3", {{"wiz/gwmiwiz/nv/namespace", "ROOT\\CIMV2"}}, "id=\"classes\"", "Win32_LogicalDisk;"},
      {"4", {{"wiz/gwmiwiz/nv/class", "Win32_LogicalDisk"}}, "id=\"properties\"", "DeviceID;FreeSpace;"},
      {"5", {{"wiz/gwmiwiz/nv/property", "FreeSpace"}}, "id=\"instances\"", "C:;D:;"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.step);
    if (!st.answer.empty()) {
      EXPECT_EQ(call(cgi_monitors_gwmiwiz, true, {{"step", st.step}}, st.answer).location,
                loc + "monitors&action=gwmiwiz&step=" + st.step + "&");
    }
    // The first GET starts the step's job and shows the wait page; the reloads show the listing.
    const reply first = call(cgi_monitors_gwmiwiz, false, {{"step", st.step}});
    EXPECT_NE(first.body.find("id=\"event\""), std::string::npos) << first.body;
    const reply r = settled(cgi_monitors_gwmiwiz, {{"step", st.step}});
    EXPECT_NE(r.body.find(st.list), std::string::npos) << r.body;
    EXPECT_EQ(entries(r.body), st.shown);
    EXPECT_NE(r.body.find(std::string("data-step=\"") + st.step + "\""), std::string::npos);
  }
  // Step 6 reads the one value of the chosen instance.
  call(cgi_monitors_gwmiwiz, true, {{"step", "6"}},
       {{"wiz/gwmiwiz/nv/instance", "C:"}, {"wiz/gwmiwiz/nv/instance_extra", "DeviceID"}});
  call(cgi_monitors_gwmiwiz, false, {{"step", "6"}});
  const reply r = settled(cgi_monitors_gwmiwiz, {{"step", "6"}});
  EXPECT_NE(r.body.find("<p id=\"result\">Value 4096</p>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("SELECT FreeSpace FROM Win32_LogicalDisk WHERE DeviceID='C:'"), std::string::npos)
      << r.body;

  // A server that refuses: the step's failure on the event page.
  fake.refused = {"\\\\box\\ROOT\\CIMV2"};
  call(cgi_monitors_gwmiwiz, false, {{"step", "3"}});
  const reply failed = settled(cgi_monitors_gwmiwiz, {{"step", "3"}});
  EXPECT_NE(failed.body.find("<p id=\"failure\" class=\"error\">Could not get classes.</p>"), std::string::npos)
      << failed.body;
}

TEST_F(WizardPages, ResourcesPageListsOnceForEverySessionThatAsked) {
  wbem_fake_state fake;
  fill_box(fake);
  wbem_fake_install installed(fake);
  const cgi_fields box = {{"server", "box"}, {"dns", "ROOT\\CIMV2"}, {"dclass", "Win32_LogicalDisk"}};
  // The server's fields, `extra`, and area "monitors" unless `extra` names one.
  auto with = [&](cgi_fields extra) {
    cgi_fields q = extra;
    q.insert(q.end(), box.begin(), box.end());
    q.push_back({"area", "monitors"});
    return q;
  };
  // Without "area" nothing is looked at; without right 2 on the area the page is refused.
  EXPECT_EQ(call(cgi_monitors_wmirc, false, {{"event", "new"}}).status, "HTTP/1.1 403 Access Forbidden");
  kx6_user_obj* viewer = user(6, "<monitors>7</monitors>");
  EXPECT_EQ(call(cgi_monitors_wmirc, false, with({{"area", "alerts"}, {"event", "new"}}), {}, viewer).status,
            "HTTP/1.1 401 Access Denied");
  EXPECT_EQ(vs("event/desc"), "<none>");

  // The selection flags choose the listing: classes win over namespaces, and none lists properties.
  const struct {
    cgi_fields flags;
    const char* type;
    const char* shown;
  } kinds[] = {
      {{{"sel_ns", "true"}}, "namespace", "ROOT\\CIMV2"},
      {{{"sel_ns", "true"}, {"sel_class", "true"}}, "class", "Win32_LogicalDisk"},
      {{}, "property", "FreeSpace"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.type);
    cgi_fields q = with({{"event", "new"}});
    q.insert(q.end(), k.flags.begin(), k.flags.end());
    EXPECT_EQ(call(cgi_monitors_wmirc, false, q).location, loc + "monitors&action=wmirc&");
    const reply r = settled(cgi_monitors_wmirc, {{"area", "monitors"}});
    EXPECT_NE(r.body.find(std::string("data-type=\"") + k.type + "\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(std::string(">") + k.shown + "</li>"), std::string::npos) << r.body;
    EXPECT_EQ(vs("event/desc"), "<none>") << "the listing ended the session's event";
  }

  // A held listing: a plain request of the waiting session starts nothing; a second session gets
  // its own event; one listing ends both.
  kx6_viewstate_obj* other = session(78);
  cfg_sessions().insert(other);
  hold_listings(true);
  const int before = gate().entered;
  call(cgi_monitors_wmirc, false, with({{"event", "new"}, {"sel_ns", "true"}}));
  ASSERT_TRUE(wait_entered(before + 1));
  reply r = call(cgi_monitors_wmirc, false, {{"area", "monitors"}});
  EXPECT_NE(r.body.find("data-status=\"inprogress\""), std::string::npos) << r.body;
  r = call(cgi_monitors_wmirc, false, with({{"sel_class", "true"}}), {}, nullptr, other);
  EXPECT_EQ(vs("event/desc", other), "refreshing the list of wmi resources");
  EXPECT_NE(vs("event/id", other), vs("event/id"));
  EXPECT_NE(call(cgi_monitors_wmirc, false, {{"area", "monitors"}}, {}, nullptr, other).body.find("inprogress"),
            std::string::npos);
  EXPECT_EQ(gate().entered, before + 1) << "one worker";
  EXPECT_EQ(wmirc_obj::instance()->waiters().entries().size(), 2u);
  hold_listings(false);
  ASSERT_TRUE(wmirc_obj::wait_workers(60000));
  EXPECT_EQ(gate().last.kind, 0);
  for (kx6_viewstate_obj* who : {s, other}) {
    EXPECT_EQ(vs("event/desc", who), "<none>");
    r = call(cgi_monitors_wmirc, false, {{"area", "monitors"}}, {}, nullptr, who);
    EXPECT_NE(r.body.find("data-type=\"namespace\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(">ROOT\\CIMV2</li>"), std::string::npos);
  }
  EXPECT_EQ(gate().entered, before + 1) << "a stored listing is shown without listing again";
  EXPECT_NE(call(cgi_monitors_wmirc, false, {{"area", "monitors"}, {"cancel", "true"}}).body.find("id=\"closed\""),
            std::string::npos);
}

TEST_F(WizardPages, EditPageSavesAtOnceWhileAListingIsHeld) {
  config_ref r(config_create_object(16, 901));
  auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->attach_tree(xml_parse("<monitor><id>901</id><typeid>16</typeid><enabled>true</enabled><testing>"
                                       "<up>60</up><warn>60</warn><down>60</down><lost>60</lost></testing>"
                                       "<notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest>"
                                       "<nv><ui><name>before</name></ui><addr>127.0.0.1</addr></nv></monitor>"),
                             true));
  cfg_monitors().insert(m);
  kx6_viewstate_obj* lister_session = session(79);
  cfg_sessions().insert(lister_session);
  hold_listings(true);
  const int before = gate().entered;
  call(cgi_monitors_wmirc, false, {{"area", "monitors"}, {"event", "new"}, {"server", "box"}}, {}, nullptr,
       lister_session);
  ASSERT_TRUE(wait_entered(before + 1));

  // The listing is held until the test lets it go: a page or a save that waited for it would never
  // end before the test gives up on it, and would find the listing ended.
  auto saving = std::async(std::launch::async, [&] {
    EXPECT_EQ(call(cgi_monitors_edit, false, {{"id", "901"}}).status, "HTTP/1.1 200 ok");
    return call(cgi_monitors_edit, true, {{"id", "901"}, {"save", "true"}}, {{"object/nv/ui/name", "after"}});
  });
  const bool at_once = saving.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(at_once) << "the save waited for the listing";
  if (!at_once) hold_listings(false);
  const reply saved = saving.get();
  EXPECT_EQ(saved.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_STREQ(xml_get_text(m->tree(), "nv/ui/name", ""), "after");
  config_lock_wait_read();
  EXPECT_TRUE(wmirc_obj::instance()->running()) << "the listing was still held";
  config_lock_done_reading();
  hold_listings(false);
}

TEST_F(WizardPages, MailWizardLinksItsMonitorOnlyWithTheGroupsRight) {
  // Groups share the monitors' rights: view and add, without right 2. (The route asks right 6 of
  // the wizard's users, which holds 2; the handler still checks it itself.)
  kx6_user_obj* no_groups = user(6, "<monitors>5</monitors>");
  const struct {
    const char* parentid;  // nullptr: none posted
    kx6_user_obj** who;
    int64_t parent;
    bool linked;
  } cases[] = {
      {"20", &admin, 20, true},
      {nullptr, &admin, 2, false},  // the orphaned-objects group by its parent id alone
      {"20", &no_groups, 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.parentid ? c.parentid : "no parent") + (*c.who == admin ? " admin" : " user"));
    s->attach_tree(xml_parse("<vs></vs>"), true);
    cgi_fields answers = {{"wiz/emailtrip/connecttype", "IMAP4"}, {"wiz/emailtrip/nv/addr", "127.0.0.1"},
                          {"wiz/emailtrip/enabled", "false"}};
    if (c.parentid) answers.push_back({"object/parentid", c.parentid});
    EXPECT_EQ(call(cgi_monitors_emailtrip, true, {{"page", "4"}, {"cmd", "create"}}, answers, *c.who).location,
              loc + "monitors&action=emailtrip&cmd=create&page=4&");
    const reply made = call(cgi_monitors_emailtrip, false, {{"page", "4"}, {"cmd", "create"}}, {}, *c.who);
    const std::string key = loc + "monitors&action=edit&id=";
    ASSERT_EQ(made.location.rfind(key, 0), 0u) << made.location;
    const int64_t id = std::atoll(made.location.c_str() + key.size());
    const config_ref monitor = cfg_monitors().find(id);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->type_id(), 21u);
    EXPECT_EQ(static_cast<kx6_monitor_obj*>(monitor.get())->parentid, c.parent);
    EXPECT_EQ(device->find_child(id) != nullptr, c.linked);
    EXPECT_EQ(orphans->find_child(id), nullptr);
    EXPECT_EQ(vs("wiz/emailtrip"), "<none>") << "the answers end with the create";
  }
}

TEST_F(WizardPages, WmiWizardLeavesTheParentUnsetWithoutTheGroupsRight) {
  kx6_user_obj* no_groups = user(6, "<monitors>5</monitors>");
  const struct {
    kx6_user_obj** who;
    int64_t parent;  // 0: unset
    bool linked;
  } cases[] = {{&admin, 20, true}, {&no_groups, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.who == admin ? "admin" : "user");
    s->attach_tree(xml_parse("<vs><object><parentid>20</parentid></object></vs>"), true);
    std::set<int64_t> before;
    for (config_obj* m : cfg_monitors().get_all()) before.insert(m->id());
    EXPECT_EQ(call(cgi_monitors_gwmiwiz, true, {{"step", "7"}, {"create", "true"}},
                   {{"wiz/gwmiwiz/nv/ui/name", "wmi"}, {"wiz/gwmiwiz/nv/server", "box"}}, *c.who)
                  .location,
              loc + "monitors&action=gwmiwiz&step=7&create=true&");
    const reply made = call(cgi_monitors_gwmiwiz, false, {{"step", "7"}, {"create", "true"}}, {}, *c.who);
    EXPECT_NE(made.location.find("&area=devices&action=manage"), std::string::npos) << made.location;
    config_obj* monitor = nullptr;
    for (config_obj* m : cfg_monitors().get_all())
      if (!before.count(m->id())) monitor = m;
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->type_id(), 216u);
    EXPECT_EQ(static_cast<kx6_monitor_obj*>(monitor)->parentid, c.parent);
    xml_ptr stored = config_read_object_file(config_record_path(216, monitor->id()), nullptr, nullptr, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_STREQ(xml_get_text(stored.get(), "parentid", ""), c.parent ? "20" : "0");  // 0: no parent
    EXPECT_EQ(device->find_child(monitor->id()) != nullptr, c.linked);
    EXPECT_EQ(orphans->find_child(monitor->id()), nullptr);
  }
}

}  // namespace
