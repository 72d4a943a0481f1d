// The container pages (groups/add, groups/edit, groups/sublist), the hierarchy actions (groups/del,
// hierarchy/del, groups/link, groups/clone) and the map pages with their pictures and map files,
// driven through their handlers over a small store whose record files go to a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "platform/paths.h"
#include "tests/harness/log_tap.h"
#include "tests/harness/program_installation.h"
#include "tests/harness/temp_folder.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/rejected_reason.h"
#include "tests/web/smartgroup_members.h"
#include "tests/web/web_test_support.h"
#include "web/pages/devices/container_pages.h"
#include "web/pages/devices/hierarchy_actions.h"
#include "web/pages/devices/map_files.h"
#include "web/pages/devices/map_pages.h"
#include "web/soap/soap_appliers.h"
#include "tests/web/page_look.h"
#include "tests/web/page_text.h"

namespace fs = std::filesystem;
namespace T = config_typeid;

namespace {

// Begins each redirect address the tests expect. The area name follows directly, so loc +
// "devices&action=manage&" ends in "area=devices&action=manage&", and a change of host,
// configuration name or session number needs an edit only here.
const std::string loc = "http://h/cfg/cgi?sid=77&area=";

using handler = bool (*)(wsTcp&, xml_obj*, bool, const cgi_fields&, const cgi_fields&, kx6_viewstate_obj*,
                         kx6_user_obj*);

// Reads in binary mode, so line ends and picture bytes come back unchanged. A file that cannot be
// opened reads as an empty string, the same as an empty file; where the difference matters, ask
// fs::exists as well.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Makes the parent folders first, since ofstream creates a file but no folder, and replaces what
// the file held. The stream is a temporary that closes at the end of the statement, so the bytes
// are on disk before a handler is called.
void write_bytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Pictures made by Python's own encoder (PIL): the bytes a browser would upload.
std::string python_picture(const std::string& dir, const std::string& format, int width, int height) {
  // The format serves twice, as the file's ending and as the encoder's format name. It therefore
  // has to be a name PIL knows: "jpeg" works where "jpg" would not.
  const std::string out = dir + "/picture." + format;
  // The shell sees the script in single quotes, so the Python strings inside use double quotes.
  // Path, width, height and format follow as sys.argv[1] to sys.argv[4] without quotes, so dir
  // must not contain a blank.
  const std::string cmd = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                          "Image.new(\"RGB\", (int(sys.argv[2]), int(sys.argv[3])), (200, 30, 40)).save(sys.argv[1], "
                          "sys.argv[4])' " + out + " " + std::to_string(width) + " " + std::to_string(height) + " " +
                          format;
  // A failed encoder run is reported with its whole command but does not stop the caller, which
  // then gets whatever the file holds, an empty string if there is none.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string bytes = read_bytes(out);
  fs::remove(out);
  return bytes;
}

// A small tree of containers and monitors, built anew for each test. Handlers are run through
// call(); a test then looks at the reply, the session tree (vs), the objects in memory and the
// record files (stored, stored_list). Names used but not declared here, such as s, admin and
// folder, come from the base fixture.
class ContainerPages : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    // A failed ASSERT inside a helper leaves only that helper. The macro passes the failure on, so
    // SetUp stops here instead of building containers on a session that was not opened.
    ASSERT_NO_FATAL_FAILURE(open_pages());
    // My Network (1) holds the orphaned-objects group (2), group A (10) > B (11), the SmartGroup (12)
    // and the subnet (30); device D (20) under A holds "127.0.0.1 web" (100) and Mail (101); device
    // E (21) under the root holds Ping (102).
    root = group(T::root_group, 1, "My Network", nullptr);
    // The root was made without a parent and is given its own id as parent id, so a walk upwards
    // by parent id stays at 1 when it reaches the top.
    root->set_parent_id(1);
    cfg_root_group_id() = 1;
    orphans = group(T::orphaned_group, 2, "Orphaned Objects", root);
    // Registered as the singleton of its type as well as placed in the tree. AddPageEdgeCases
    // expects a new group to land here when its chosen parent cannot take it.
    cfg_singleton_set(T::orphaned_group, orphans);
    a = group(T::group, 10, "A", root);
    b = group(T::group, 11, "B", a);
    smart = group(T::smart_group, 12, "Smart", nullptr);
    d = add(T::device, 20, a, "<nv><ui><name>D</name></ui></nv>");
    e = add(T::device, 21, root, "<nv><ui><name>E</name></ui></nv>");
    subnet = add(T::subnet, 30, root, "<nv><ui><name>Net</name></ui></nv><start>10.0.0.1</start><end>10.0.0.9</end>");
    // The name starts with the monitor's own address, while Mail has the same address but a name
    // without it. LinkMovesLinksAndUnlinks needs this pair: a move rewrites the first name and
    // leaves the second.
    web = monitor(100, "127.0.0.1 web", MONITOR_UP, d, "<nv><addr>127.0.0.1</addr></nv>");
    mail = monitor(101, "Mail", MONITOR_UP, d, "<nv><addr>127.0.0.1</addr></nv>");
    // Ping lives under E and has another address than the monitors of D, so the tests can link it
    // to D, A or B as a member from elsewhere and check that E still holds it.
    ping = monitor(102, "Ping", MONITOR_UP, e, "<nv><addr>192.0.2.7</addr></nv>");
  }

  using reply = webtest::page_reply;
  // Sends one request within the session s, with q as the query and body as the posted fields.
  // Without an account it runs as admin, so a test of missing rights has to pass who.
  reply call(handler h, bool post, const cgi_fields& q, const cgi_fields& body = {}, kx6_user_obj* who = nullptr) {
    return webtest::call_page(h, post ? "post" : "get", 5000, true, q, body, s, who ? who : admin);
  }
  std::string vs(const char* path) { return xml_get_text(s->tree(), path, "<none>"); }
  // A value of a record's file, "<no file>" when there is none.
  std::string stored(uint32_t type, int64_t id, const char* path) {
    // The file is parsed again on each call, so the result shows what was written to disk and not
    // what the object in memory holds. The reader fills in id, type and error; only the tree is
    // used here.
    int64_t rid = 0;
    uint32_t t = 0;
    const char* error = nullptr;
    xml_ptr tree = config_read_object_file(config_record_path(type, id), &rid, &t, &error);
    return tree ? xml_get_text(tree.get(), path, "<none>") : "<no file>";
  }
  // The ids of the values of a file's list ("col" or "depends"), each followed by a blank.
  std::string stored_list(uint32_t type, int64_t id, const char* list) {
    int64_t rid = 0;
    uint32_t t = 0;
    const char* error = nullptr;
    xml_ptr tree = config_read_object_file(config_record_path(type, id), &rid, &t, &error);
    // A missing file is told apart from a record whose list is empty or absent, which gives "".
    // Tests of a removed member expect "", tests of a deleted record expect "<no file>".
    if (!tree) return "<no file>";
    std::string out;
    const xml_obj* node = xml_find_child(tree.get(), list);
    xml_iter it{node};
    const char* name = nullptr;
    xml_obj* child = nullptr;
    xml_value* v = nullptr;
    // A record without the list leaves node null, and the test of node comes first, so the
    // iterator is not advanced then. The blank after each id ends it: a search for "10 " does not
    // match inside "102 ".
    while (node && xml_iter_next(it, &name, &child, &v))
      if (v) out += std::string(v->text) + " ";
    return out;
  }
  // Gives null when the id is not in the store, which is how the tests see that a container was
  // not created or was deleted. The pointer does not keep the object alive; look it up again after
  // a request that may delete it.
  kx6_group_obj* container(int64_t id) { return config_as_group(cfg_containers().find(id).get()); }
  // Ends in a slash, so a file name is appended directly, as in maps() + "20.png".
  std::string maps() { return folder.path + "/config/maps/"; }

  // Shortcuts to the objects SetUp made. After a request that deletes some of them the tests ask
  // the store by id and use only the pointers of objects that remain, as DeleteActions does with
  // e.
  kx6_group_obj *root = nullptr, *orphans = nullptr, *a = nullptr, *b = nullptr, *smart = nullptr, *d = nullptr,
                *e = nullptr, *subnet = nullptr;
  kx6_monitor_obj *web = nullptr, *mail = nullptr, *ping = nullptr;
};

}  // namespace

// An add takes several requests. A GET puts a new object in the session and redirects to its id, a
// POST fills in its fields, and only save or apply creates the container. The test goes through
// this for a group and then for a device below that group.
TEST_F(ContainerPages, AddAGroupAndADeviceBelowItWithALinkedMonitor) {
  // The parent in the query is a change: the page comes back with the new id.
  reply r = call(cgi_groups_add, false, {{"type", "3899997"}, {"parentid", "10"}});
  const int64_t group_id = xml_get_int64(s->tree(), "object/id", 0);
  ASSERT_NE(group_id, 0);
  // Status and location are compared as one string, so a failure shows both: a wrong address is
  // easier to understand next to the status that came with it.
  EXPECT_EQ(r.status + " " + r.location,
            "HTTP/1.1 303 Data elsewhere " + loc + "groups&action=add&id=" + std::to_string(group_id) + "&");
  const std::string q = std::to_string(group_id);
  // The posted "object/id" of 5 must not replace the id the session gave the new object. The next
  // two checks, on the redirect and on the session, still expect the old id.
  r = call(cgi_groups_add, true, {{"id", q}}, {{"object/nv/ui/name", "New <group>"}, {"object/id", "5"}});
  EXPECT_EQ(r.location, loc + "groups&action=add&id=" + q + "&");
  EXPECT_EQ(vs("object/id"), q);
  r = call(cgi_groups_add, false, {{"id", q}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.body;
  // The name contains angle brackets to show that the form escapes it, while the record file read
  // further down gives back the plain "New <group>".
  EXPECT_NE(r.body.find("value=\"New &lt;group&gt;\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("data-kind=\"Group\""), std::string::npos);
  EXPECT_NE(r.body.find("<title>Group Add</title>"), std::string::npos);
  EXPECT_EQ(container(group_id), nullptr) << "nothing is stored before the save";

  // The save posts no fields. The name it stores was put into the session by the earlier POST.
  r = call(cgi_groups_add, true, {{"id", q}, {"save", "true"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&");
  kx6_group_obj* g = container(group_id);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->parent_id(), 10);
  EXPECT_TRUE(a->children().contains(group_id));
  EXPECT_EQ(stored(T::group, group_id, "parentid"), "10");
  EXPECT_EQ(stored(T::group, group_id, "nv/ui/name"), "New <group>");
  // Group A also lists B and D, so the new id is searched for in its "col" list. The new group
  // further down has one child, and there the whole list is compared.
  EXPECT_NE(stored_list(T::group, 10, "col").find(q + " "), std::string::npos);

  // A device below it that links Ping of another device as a member; repeated ids count once.
  r = call(cgi_groups_add, false, {{"type", "3899973"}, {"parentid", q}});
  const std::string dq = std::to_string(xml_get_int64(s->tree(), "object/id", 0));
  EXPECT_EQ(r.location, loc + "groups&action=add&id=" + dq + "&");
  r = call(cgi_groups_add, true, {{"id", dq}},
           {{"object/nv/ui/name", "Dev"}, {"object/depends/item", "102"}, {"object/depends/item", "102"}});
  r = call(cgi_groups_add, false, {{"id", dq}});
  EXPECT_NE(r.body.find("<title>Device Add</title>"), std::string::npos);
  ASSERT_NE(r.body.find("data-id=\"102\""), std::string::npos) << "the member is listed: " << r.body;
  // The session's crumbs name device 20 while another device is being applied. The checks below
  // show that this has no influence: the redirect carries the new device's id, and the device is
  // placed under the new group.
  xml_set_value_at_path(s->tree(), "ui2/crumbs/device", "20");
  // Apply creates the object just as save does but leads on to its edit page, where save leads to
  // the device list.
  r = call(cgi_groups_add, true, {{"id", dq}, {"apply", "true"}});
  EXPECT_EQ(r.location, loc + "groups&action=edit&id=" + dq + "&");
  kx6_group_obj* dev = container(std::stoll(dq));
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->type_id(), T::device);
  EXPECT_TRUE(g->children().contains(dev->id()));
  EXPECT_TRUE(dev->dependencies().contains(102));
  // The form posted 102 twice and the file lists it once.
  EXPECT_EQ(stored_list(T::device, dev->id(), "depends"), "102 ");
  EXPECT_EQ(stored_list(T::group, group_id, "col"), dq + " ");
  EXPECT_TRUE(e->children().contains(102)) << "a member stays where it lives";
}

// The add form gets its device types from the site settings and offers parents and members through
// a picker, so the page lists none of the possible ones. The test checks the empty form, then the
// parents kept or dropped by kind, then a full add with values chosen in the form.
TEST_F(ContainerPages, TheDeviceAddFormChoosesTypeParentAndMembersFromLists) {
  config_ref site(config_create_object(KX6_SITESETTINGS_TYPEID, 5100));
  ASSERT_TRUE(site && site->attach_tree(xml_parse("<misc><id>5100</id><typeid>3899999</typeid><devicetypes><t0>"
                                                  "<caption>Router</caption><value>router</value></t0><t1><caption>"
                                                  "Server</caption><value>server</value></t1></devicetypes></misc>"),
                                        true));
  // The page finds the device types through this singleton. Without the registration the two
  // options checked below would have no source.
  cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
  reply r = call(cgi_groups_add, false, {{"type", "3899973"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.location;
  EXPECT_NE(r.body.find("<option value=\"router\" >Router</option>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<option value=\"server\" >Server</option>"), std::string::npos) << r.body;
  // The parents are the containers that hold what is put in them: no device, SmartGroup or subnet
  // (computed members), not the subnets group; "All Managed Devices" (3) holds devices only. The
  // form lists none of them: the walk of the containers offers those kinds, the select holds the
  // parent chosen so far (none: the orphaned objects), named with its own parent as the walk names
  // it, and one of another kind is not kept.
  group(T::managed_devices, 3, "All Managed Devices", root);
  group(T::subnets_group, 4, "Subnets", root);
  // Each row gives the new object's type, the parent asked for, the kinds the picker must offer
  // and the option the select must hold after "(none: Orphaned Objects)". Parent 3 shows the rule
  // by kind: it is kept for type 3899973 and dropped for 3899997, whose kinds also lack 3899968.
  const struct {
    const char* type;
    const char* parent;
    std::string kinds, options;
  } cases[] = {
      {"3899973", "", "3899998 3899997 3899972 3899968", ""},
      {"3899973", "3", "3899998 3899997 3899972 3899968", "<option value=\"3\" selected>All Managed Devices (My Network)</option>"},
      {"3899997", "3", "3899998 3899997 3899972", ""},
      {"3899997", "11", "3899998 3899997 3899972", "<option value=\"11\" selected>B (A)</option>"},
      {"3899997", "12", "3899998 3899997 3899972", ""},
  };
  for (const auto& k : cases) {
    reply form = call(cgi_groups_add, false, {{"type", k.type}, {"parentid", k.parent}});
    // A parent in the query changes the new object and is answered with a redirect instead of the
    // form, as in the first test. The form is then fetched by the id the session now holds.
    if (form.status != "HTTP/1.1 200 ok") form = call(cgi_groups_add, false, {{"id", vs("object/id")}});
    // The search for the closing tag starts at from, so an earlier select on the page cannot end
    // the range. The ASSERT has to come before substr, which throws when from is npos.
    const size_t from = form.body.find("id=\"parentid\">"), to = form.body.find("</select>", from);
    ASSERT_NE(from, std::string::npos) << form.body;
    // The text between the select's opening and closing tags is compared whole, so one option too
    // many fails as surely as a missing one.
    EXPECT_EQ(form.body.substr(from, to - from),
              "id=\"parentid\"><option value=\"0\">(none: Orphaned Objects)</option>" + k.options)
        << k.type << " " << k.parent;
    EXPECT_NE(form.body.find("<div class=\"monpick\" data-for=\"parentid\" data-pick=\"containers\" data-choose-types=\"" +
                             k.kinds + "\""),
              std::string::npos)
        << k.type << "\n" << form.body;
  }
  // Starts another add without a parent, so the choices posted next do not build on the last row
  // of the table, and its id can be read from the session.
  r = call(cgi_groups_add, false, {{"type", "3899973"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.location;
  const std::string id = vs("object/id");
  // A monitor to link is picked in the walk of the containers, none listed in the page.
  EXPECT_EQ(r.body.find("<option value=\"102\">"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<div class=\"monpick\" data-for=\"linkmember\""), std::string::npos) << r.body;

  // An empty member item is what a form sends when nothing was picked. It must not become a
  // member, and the "depends" list in the file is expected to be empty at the end.
  r = call(cgi_groups_add, true, {{"id", id}},
           {{"object/nv/ui/name", "Web"}, {"object/nv/devicetype", "server"}, {"object/parentid", "11"},
            {"object/depends/item", ""}});
  r = call(cgi_groups_add, false, {{"id", id}});
  EXPECT_NE(r.body.find("<option value=\"11\" selected>B (A)</option>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<option value=\"server\" selected>Server</option>"), std::string::npos) << r.body;
  r = call(cgi_groups_add, true, {{"id", id}, {"save", "true"}});
  // The parent came from the posted field this time and not from the query, and the device still
  // ends up under B.
  EXPECT_TRUE(b->children().contains(std::stoll(id)));
  EXPECT_EQ(stored(T::device, std::stoll(id), "nv/devicetype"), "server");
  EXPECT_EQ(stored_list(T::device, std::stoll(id), "depends"), "");
}

// The device form says beside the address what it is for.
TEST_F(ContainerPages, TheDeviceFormSaysWhatItsAddressIs) {
  const reply r = call(cgi_groups_add, false, {{"type", "3899973"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.location;
  EXPECT_EQ(webtest::texts_of(r.body, "field-hint"), "Host name or IPv4 address of the device, which its monitors test.\n")
      << r.body;
  // The layout check needs the page to be drawn. Where page_look returns null it is skipped, and
  // the test rests on the text compared above.
  const nlohmann::json seen = webtest::page_look({{"device-form", r.body, "", {".field-hint"}}});
  if (!seen.is_null()) {
    EXPECT_TRUE(webtest::within_screen(seen, "device-form", ".field-hint")) << seen.dump();
  }
}

// Covers kinds and parents that cannot be used as asked, ids that belong to no pending add, and
// cancel. In each case the page falls back to something usable instead of answering with an error.
TEST_F(ContainerPages, AddPageEdgeCases) {
  // A system kind in the query makes a group.
  call(cgi_groups_add, false, {{"type", "3899968"}});
  EXPECT_EQ(vs("object/typeid"), "3899997");
  // The form's kind counts when the query has none.
  call(cgi_groups_add, true, {}, {{"type", "3899971"}});
  EXPECT_EQ(vs("object/typeid"), "3899971");

  // Below a SmartGroup means below the orphaned-objects group.
  reply r = call(cgi_groups_add, false, {{"parentid", "12"}});
  const std::string q = vs("object/id");
  r = call(cgi_groups_add, true, {{"id", q}, {"save", "true"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&");
  ASSERT_NE(container(std::stoll(q)), nullptr);
  // Both sides are checked: the new group is a child of the orphaned-objects group and the
  // SmartGroup has not gained it.
  EXPECT_TRUE(orphans->children().contains(std::stoll(q)));
  EXPECT_FALSE(smart->children().contains(std::stoll(q)));

  // The id of an existing container, or of no pending add, starts afresh.
  for (const char* id : {"10", "999"}) {
    // The redirect carries no id, so the request that follows it begins a new add. Container 10
    // exists and 999 does not, and both are answered alike.
    r = call(cgi_groups_add, false, {{"id", id}});
    EXPECT_EQ(r.status + " " + r.location, "HTTP/1.1 303 Data elsewhere " + loc + "groups&action=add&") << id;
  }

  // Cancel keeps the edit object and stores nothing.
  call(cgi_groups_add, false, {});
  const std::string pending = vs("object/id");
  r = call(cgi_groups_add, false, {{"id", pending}, {"cancel", "true"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&");
  EXPECT_EQ(vs("object/id"), pending);
  EXPECT_EQ(container(std::stoll(pending)), nullptr);
}

// A device created without monitors says on its page that none watches it yet; one with monitors
// does not.
TEST_F(ContainerPages, ADeviceWithoutMonitorsSaysSoOnItsPage) {
  add(T::device, 22, root, "<nv><ui><name>Bare</name></ui></nv>");
  reply r = call(cgi_groups_edit, false, {{"id", "20"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(r.body.find("id=\"nomonitors\""), std::string::npos) << r.body;
  // The edit of device 20 is cancelled before device 22 is opened, so the second page is not asked
  // for while the first edit is still open in the session.
  call(cgi_groups_edit, false, {{"id", "20"}, {"cancel", "true"}});
  r = call(cgi_groups_edit, false, {{"id", "22"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("id=\"nomonitors\">No monitors here yet"), std::string::npos) << r.body;
}

// The edit page works on a copy of the record in the session. Member commands (cmd) are stored at
// once, while fields wait for save or apply. The test also covers the offers that depend on
// rights, a store that cannot write, and ids the page does not serve.
TEST_F(ContainerPages, EditSavesCopiesAndRunsItsCommandsAtOnce) {
  config_ref site(config_create_object(KX6_SITESETTINGS_TYPEID, 5100));
  ASSERT_TRUE(site && site->attach_tree(xml_parse("<misc><id>5100</id><typeid>3899999</typeid><devicetypes><t0>"
                                                  "<caption>Router</caption><value>router</value></t0></devicetypes>"
                                                  "</misc>"),
                                        true));
  cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
  // Written to the record itself, not to the session's copy. Further down the copy gets the tag
  // "stale", and the save must still write "site", because tags are taken from the record.
  xml_set_value_at_path(d->tree(), "tags/tag/name", "site");
  reply r = call(cgi_groups_edit, false, {{"id", "20"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("<title>Device Edit</title>"), std::string::npos);
  EXPECT_NE(r.body.find("id=\"linkform\""), std::string::npos);
  EXPECT_EQ(vs("object/id"), "20");
  EXPECT_EQ(vs("devicetypes/t0/value"), "router");
  EXPECT_NE(r.body.find("<option value=\"router\" >Router</option>"), std::string::npos) << r.body;
  // The clone and the map editor are offered with the rights their routes ask (add on groups, change
  // on maps); the commands of the edit right are offered with it.
  EXPECT_NE(r.body.find("id=\"clone\""), std::string::npos);
  EXPECT_NE(r.body.find("id=\"mapedit\""), std::string::npos);
  kx6_user_obj* editor = user(9, "<monitors>11</monitors><stats>9</stats>");
  const std::string limited = call(cgi_groups_edit, false, {{"id", "20"}}, {}, editor).body;
  EXPECT_NE(limited.find("id=\"linkform\""), std::string::npos) << limited;
  EXPECT_EQ(limited.find("id=\"clone\""), std::string::npos) << limited;
  EXPECT_EQ(limited.find("id=\"mapedit\""), std::string::npos) << limited;

  // Link Ping as a member, then unlink it and take Mail out: stored at once.
  r = call(cgi_groups_edit, true, {{"id", "20"}, {"cmd", "link"}}, {{"object/depends/item", "102"}});
  EXPECT_EQ(r.location, loc + "groups&action=edit&id=20&");
  EXPECT_TRUE(d->dependencies().contains(102));
  EXPECT_EQ(stored_list(T::device, 20, "depends"), "102 ");
  r = call(cgi_groups_edit, true, {{"id", "20"}, {"cmd", "del"}}, {{"depend", "102"}, {"id", "x1"}});
  EXPECT_FALSE(d->dependencies().contains(102));
  // The unlink is checked in the file as well as in memory, because a command is stored without
  // waiting for a save.
  EXPECT_EQ(stored_list(T::device, 20, "depends"), "");
  // Without the view right the commands do nothing.
  kx6_user_obj* lister = user(6, "<monitors>8</monitors>");
  call(cgi_groups_edit, true, {{"id", "20"}, {"cmd", "link"}}, {{"object/depends/item", "102"}}, lister);
  EXPECT_FALSE(d->dependencies().contains(102));

  // Save: the posted name, the record's own tags.
  xml_set_value_at_path(s->tree(), "object/tags/tag/name", "stale");
  r = call(cgi_groups_edit, true, {{"id", "20"}, {"save", "true"}}, {{"object/nv/ui/name", "D2"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&");
  EXPECT_EQ(stored(T::device, 20, "nv/ui/name"), "D2");
  EXPECT_EQ(stored(T::device, 20, "tags/tag/name"), "site");
  // A save ends the edit and takes the object out of the session, so the next edit page starts
  // from the record again.
  EXPECT_EQ(vs("object/id"), "<none>");
  r = call(cgi_groups_edit, false, {{"id", "10"}, {"apply", "true"}});
  EXPECT_EQ(r.location, loc + "groups&action=edit&id=10&");
  r = call(cgi_groups_edit, false, {{"id", "10"}, {"cancel", "true"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&");

  // A record the store cannot write: rejected, record as it was.
  fs::remove_all(folder.path + "/config");
  // With a plain file in place of the config folder, no record path below it can be reached, so
  // the write fails with the "path" error expected below. The file is removed again before the
  // last requests.
  write_bytes(folder.path + "/config", "not a folder");
  r = call(cgi_groups_edit, true, {{"id", "10"}, {"save", "true"}}, {{"object/nv/ui/name", "lost"}});
  EXPECT_EQ(webtest::rejected_reason(r.location),
            "The group's file could not be written (The system cannot find the path specified), so the change was not "
            "saved");
  // The refused save must leave no trace in memory either. Otherwise the page would show "lost"
  // until the next start, while the file never held it.
  EXPECT_STREQ(xml_get_text(a->tree(), "nv/ui/name", ""), "A");
  fs::remove(folder.path + "/config");

  // 100 is a monitor's id. The page looks for a container, so an id that exists as another kind of
  // object is answered as not found.
  EXPECT_EQ(call(cgi_groups_edit, false, {{"id", "100"}}).status, "HTTP/1.1 404 Object not found");
  // A subnet's page is the subnet pages' own.
  r = call(cgi_groups_edit, false, {{"id", "30"}});
  EXPECT_EQ(r.status + " " + r.location, "HTTP/1.1 303 Data elsewhere " + loc + "subnets&action=edit&id=30&");
}

// A device's settings page is a write the edit journal names: a SmartGroup of devices on their type
// shows a device's new type at once, after its member commands too, as the selection with nothing
// kept does, in the same order.
TEST_F(ContainerPages, ASaveShowsAtOnceAmongTheMembersOfASmartGroupOnTheDevicesType) {
  kx6_filter_obj* servers = webtest::add_smartgroup(40, webtest::server_devices_rules);
  ASSERT_NE(servers, nullptr);
  // Neither device has a type yet, so the SmartGroup starts empty, and each member seen later
  // comes from a save made in the loop.
  ASSERT_EQ(webtest::smartgroup_members(servers, true), "");
  // The rows build on each other. Device 20 becomes "server" and joins; 21 joins as "Server", so
  // case does not matter; linking a monitor changes no type and no member; 20 leaves as "router";
  // 21 leaves as "hub", and the group is empty again.
  struct {
    const char* id;
    cgi_fields query, body;
    const char* members;
  } cases[] = {
      {"20", {{"save", "true"}}, {{"object/props/type", "server"}}, "20 "},
      {"21", {{"save", "true"}}, {{"object/props/type", "Server"}}, "21 20 "},
      {"21", {{"cmd", "link"}}, {{"object/depends/item", "101"}}, "21 20 "},
      {"20", {{"apply", "true"}}, {{"object/props/type", "router"}}, "21 "},
      {"21", {{"save", "true"}}, {{"object/props/type", "hub"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.body.front().second);
    cgi_fields query = c.query;
    query.emplace_back("id", c.id);
    // The journal's position is taken before the request, so journal_knows(at) answers for the
    // writes made after it. Taken later, it would miss the save it is meant to judge.
    const uint64_t at = config_journal_now();
    call(cgi_groups_edit, true, query, c.body);
    // A command row posts a member and not a type, so its first body value cannot be compared with
    // the stored type.
    if (c.query.front().first != "cmd") {
      EXPECT_EQ(stored(T::device, std::stoll(c.id), "props/type"), c.body.front().second);
    }
    EXPECT_TRUE(webtest::journal_knows(at));
    webtest::expect_members(servers, c.members);
  }
  EXPECT_TRUE(e->dependencies().contains(101));
  cfg_containers().remove(40);
}

// A group renamed through SOAP while its page is open keeps that name: the page's save is refused,
// says why and shows the group as it is now; a save from there is taken.
TEST_F(ContainerPages, ASaveFromACopyOlderThanTheGroupIsRefusedWithANotice) {
  ASSERT_EQ(call(cgi_groups_edit, false, {{"id", "10"}}).status, "HTTP/1.1 200 ok");
  // The SOAP edit gets a copy of the record's tree. Changing a->tree() directly would alter the
  // record before the edit, and there would be no change left for it to make.
  xml_ptr def(xml_clone(a->tree()));
  xml_set_value_at_path(def.get(), "nv/ui/name", "by soap");
  ASSERT_TRUE(soap_edit_group(def.get()));
  // The session's copy was taken before the SOAP edit, so this save is refused. It leads back to
  // the edit page, where a save that was taken leads to the device list.
  reply r = call(cgi_groups_edit, true, {{"id", "10"}, {"save", "true"}}, {{"object/nv/ui/name", "by page"}});
  EXPECT_EQ(r.location, loc + "groups&action=edit&id=10&");
  EXPECT_EQ(stored(T::group, 10, "nv/ui/name"), "by soap");
  EXPECT_STREQ(xml_get_text(a->tree(), "nv/ui/name", ""), "by soap");
  r = call(cgi_groups_edit, false, {{"id", "10"}});
  EXPECT_NE(r.body.find("Not saved: the group was changed elsewhere (on another page or through the SOAP API)"),
            std::string::npos) << r.body;
  EXPECT_NE(r.body.find("value=\"by soap\""), std::string::npos);
  // The same save is posted again. The page shown in between gave the session a copy of the group
  // as it is now, so this time it is taken.
  call(cgi_groups_edit, true, {{"id", "10"}, {"save", "true"}}, {{"object/nv/ui/name", "by page"}});
  EXPECT_EQ(stored(T::group, 10, "nv/ui/name"), "by page");
}

// One address does two things. With list settings such as page or sort it stores them under
// "lists/groups" and redirects; without them it answers with the picker. The selected id counts
// only together with moveto: without that, "data-selected" is empty.
TEST_F(ContainerPages, SublistStoresItsSettingsOrRendersThePicker) {
  reply r = call(cgi_groups_sublist, false, {{"moveto", "true"}, {"selected", "11"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("data-moveto=\"true\" data-selected=\"11\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("value=\"11\" checked"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("<html"), std::string::npos) << "a fragment";
  r = call(cgi_groups_sublist, false, {{"selected", "11"}});
  EXPECT_NE(r.body.find("data-moveto=\"false\" data-selected=\"\""), std::string::npos);
  r = call(cgi_groups_sublist, false, {{"page", "2"}}, {{"sort", "name"}});
  EXPECT_EQ(r.status + " " + r.location, "HTTP/1.1 303 Data elsewhere " + loc + "groups&action=sublist&");
  EXPECT_EQ(vs("lists/groups/page"), "2");
  EXPECT_EQ(vs("lists/groups/sort"), "name");
  // A setting that was not sent is not created, so later readers can tell "no filter chosen" from
  // an empty filter.
  EXPECT_EQ(vs("lists/groups/filter"), "<none>");
  for (handler h : {cgi_list_redirect})
    EXPECT_EQ(call(h, false, {}).location, loc + "devices&action=manage&");
}

// Two ways to delete. groups/del takes a plain list of ids; hierarchy/del works inside a context
// container and spares devices unless forcedel is given. The steps share one store, so each builds
// on what the earlier ones left.
TEST_F(ContainerPages, DeleteActions) {
  // groups/del: a parentless device goes, a parentless group stays, a system container stays.
  kx6_group_obj* lone = group(T::group, 40, "Lone", nullptr);
  kx6_group_obj* stray = add(T::device, 41, nullptr, "<nv><ui><name>Stray</name></ui></nv>");
  ASSERT_TRUE(lone && stray);
  reply r = call(cgi_groups_del, true, {}, {{"id", "41"}, {"id", "40"}, {"id", "2"}, {"id", "1x"}});
  EXPECT_EQ(r.status + " " + r.location, "HTTP/1.1 303 Data elsewhere " + loc + "groups&action=list&");
  EXPECT_EQ(container(41), nullptr);
  EXPECT_NE(container(40), nullptr);
  EXPECT_NE(container(2), nullptr);

  // hierarchy/del: a depend before any context changes nothing; without forcedel B leaves A.
  a->dependencies().insert(ping);
  // Builds B > C > F > "F ping" below A. Deleting B takes the group C with it, while the device F
  // and its monitor survive.
  kx6_group_obj* c = group(T::group, 13, "C", b);
  kx6_group_obj* f = add(T::device, 22, c, "<nv><ui><name>F</name></ui></nv>");
  kx6_monitor_obj* fm = monitor(103, "F ping", MONITOR_UP, f);
  ASSERT_TRUE(c && f && fm);
  // The order of the posted fields matters: each context applies to the ids after it. The depend
  // on 102 comes before a context and is ignored, so A keeps that member; 11 comes after context
  // 10 and is deleted.
  r = call(cgi_hierarchy_del, true, {}, {{"depend", "102"}, {"context", "10"}, {"id", "11"}});
  EXPECT_EQ(r.location, loc + "monitors&action=list&");
  EXPECT_TRUE(a->dependencies().contains(102));
  EXPECT_EQ(container(11), nullptr);
  EXPECT_EQ(container(13), nullptr);
  EXPECT_NE(container(22), nullptr) << "devices stay without forcedel";
  EXPECT_NE(cfg_monitors().find(103), nullptr);

  // With forcedel the devices and their monitors go, with their files.
  config_changeset cs;
  // Device and monitor are written to files first, and the ASSERT proves that the monitor's file
  // exists. Without it the later "<no file>" would also pass for a record that was never written.
  cs.queue_for_save(d);
  cs.queue_for_save(web);
  cs.commit();
  ASSERT_EQ(stored(1, 100, "id"), "100");
  // Here 102 follows a context, but a depend only ends a link. Ping lives under E, outside group
  // A, so it is still in the store when A, D and the monitors of D are gone.
  r = call(cgi_hierarchy_del, true, {{"forcedel", "true"}}, {{"context", "1"}, {"id", "10"}, {"depend", "102"}});
  EXPECT_EQ(container(10), nullptr);
  EXPECT_EQ(container(20), nullptr);
  EXPECT_EQ(cfg_monitors().find(100), nullptr);
  EXPECT_EQ(cfg_monitors().find(101), nullptr);
  EXPECT_EQ(stored(1, 100, "id"), "<no file>");
  EXPECT_EQ(stored(T::device, 20, "id"), "<no file>");
  EXPECT_NE(cfg_monitors().find(102), nullptr);

  // A monitor id is removed from its own device.
  r = call(cgi_hierarchy_del, true, {}, {{"member", "102"}});
  EXPECT_EQ(cfg_monitors().find(102), nullptr);
  EXPECT_FALSE(e->children().contains(102));
}

// One action serves moves, links and unlinks, told apart by the query: move=true with a parent
// moves, a target id alone links, add=false unlinks. The group flag decides whether it leads on to
// the group list or the monitor list.
TEST_F(ContainerPages, LinkMovesLinksAndUnlinks) {
  // A move onto a device renames the monitors that carry their address in front.
  reply r = call(cgi_groups_link, true, {{"move", "true"}, {"parent", "20"}, {"id", "21"}},
                 {{"member", "100"}, {"member", "101"}});
  EXPECT_EQ(r.location, loc + "monitors&action=list&");
  EXPECT_TRUE(e->children().contains(100));
  EXPECT_FALSE(d->children().contains(100));
  EXPECT_STREQ(xml_get_text(web->tree(), "nv/ui/name", ""), "E web");
  EXPECT_STREQ(xml_get_text(web->tree(), "nv/addr", ""), "E");
  EXPECT_STREQ(xml_get_text(mail->tree(), "nv/ui/name", ""), "Mail");
  EXPECT_STREQ(xml_get_text(mail->tree(), "nv/addr", ""), "E");
  EXPECT_EQ(stored(1, 100, "nv/ui/name"), "E web");
  // The monitor's own parent id has to follow the move. The children lists of D and E alone would
  // leave it pointing at 20.
  EXPECT_EQ(web->parentid, 21);

  // Links into a group, then "add" false and "move" false take them out again.
  r = call(cgi_groups_link, true, {{"id", "11"}, {"group", "true"}}, {{"member", "21"}, {"depend", "102"}});
  EXPECT_EQ(r.location, loc + "groups&action=list&");
  // Linking device 21 into B does not move it: after the unlink below, the root still holds it.
  EXPECT_TRUE(b->children().contains(21));
  EXPECT_TRUE(b->dependencies().contains(102));
  r = call(cgi_groups_link, true, {{"id", "11"}, {"add", "false"}}, {{"member", "21"}, {"depend", "102"}});
  EXPECT_FALSE(b->children().contains(21));
  EXPECT_FALSE(b->dependencies().contains(102));
  EXPECT_EQ(stored_list(T::group, 11, "depends"), "");
  // A target that names nothing changes nothing.
  r = call(cgi_groups_link, true, {{"id", "999"}}, {{"member", "21"}});
  EXPECT_EQ(r.location, loc + "monitors&action=list&");
  EXPECT_TRUE(root->children().contains(21));
}

// A change whose file cannot be written (a folder in place of group A's) would be undone at the next
// start: the link and member removal pages say it failed instead of leading on to the list.
TEST_F(ContainerPages, AChangeAFileDidNotTakeIsRefused) {
  const std::string a_file = platform::native_path(config_record_path(T::group, 10));
  fs::remove(a_file);
  // A folder bearing the record file's name makes just this one write fail, with "Access is
  // denied", while the other records can still be written. That reaches the cases where a change
  // is half done and has to be undone.
  fs::create_directories(a_file);
  EXPECT_EQ(
      webtest::rejected_reason(
          call(cgi_groups_link, true, {{"id", "10"}, {"group", "true"}}, {{"depend", "102"}}).location),
      "A file that places the members could not be written (Access is denied), so the change was not saved");
  EXPECT_FALSE(a->dependencies().contains(102)) << "undone";
  a->dependencies().insert(ping);  // a member held in memory, for the removal below
  EXPECT_EQ(
      webtest::rejected_reason(call(cgi_hierarchy_del, true, {}, {{"context", "10"}, {"depend", "102"}}).location),
      "The group's file could not be written (Access is denied), so the members were not taken out of it");
  EXPECT_TRUE(a->dependencies().contains(102)) << "kept";
  // A new device the group's file cannot list is taken out again; a command of the edit page the
  // group's file cannot take is refused.
  call(cgi_groups_add, false, {{"type", "3899973"}, {"parentid", "10"}});
  const std::string dq = std::to_string(xml_get_int64(s->tree(), "object/id", 0));
  EXPECT_EQ(webtest::rejected_reason(
                call(cgi_groups_add, true, {{"id", dq}, {"save", "true"}}, {{"object/nv/ui/name", "Dev"}}).location),
            "A file that places the new device or lists its members could not be written (Access is denied), so the "
            "device was not added");
  // The new device's own file could be written and only its parent's could not. All of it is taken
  // back: the object in the store, the entry in A and the device's file.
  EXPECT_EQ(container(std::stoll(dq)), nullptr);
  EXPECT_FALSE(a->children().contains(std::stoll(dq)));
  EXPECT_EQ(stored(T::device, std::stoll(dq), "id"), "<no file>");
  EXPECT_EQ(
      webtest::rejected_reason(
          call(cgi_groups_edit, true, {{"id", "10"}, {"cmd", "link"}}, {{"object/depends/item", "101"}}).location),
      "A file that places the members could not be written (Access is denied), so the change was not saved");
  EXPECT_FALSE(a->dependencies().contains(101)) << "undone";
  fs::remove(a_file);
  // With the obstacle gone the link refused at the start is accepted and reaches the file, so the
  // refusals came from the file and left nothing behind that blocks a later try.
  EXPECT_EQ(call(cgi_groups_link, true, {{"id", "10"}, {"group", "true"}}, {{"depend", "102"}}).location,
            loc + "groups&action=list&");
  EXPECT_NE(stored_list(T::group, 10, "depends").find("102 "), std::string::npos);
}

// The reply is a script object and not a page. sysg is true when the member is a system container,
// which is not copied, and why carries the reason for a refusal. The store's counts show whether a
// copy was really made.
TEST_F(ContainerPages, CloneAnswersItsScriptText) {
  const uint32_t before = cfg_containers().count();
  reply r = call(cgi_groups_clone, true, {}, {{"member", "1"}});
  EXPECT_EQ(r.body, "{ pass: true, sysg: true }");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "text/html");
  EXPECT_EQ(cfg_containers().count(), before);

  r = call(cgi_groups_clone, true, {}, {{"member", "11"}, {"parent", "10"}});
  EXPECT_EQ(r.body, "{ pass: true, sysg: false }");
  EXPECT_EQ(cfg_containers().count(), before + 1);
  // The three are B, device D and the copy of B.
  EXPECT_EQ(a->children().count(), 3u) << "the clone of B is under A";

  // Onto devices: every id followed by "|" counts.
  struct onto {
    const char* list;
    bool on_d, on_e;
  };
  // In "20|21|" both ids end in "|" and both devices get a copy. In "21|20" the last id has no "|"
  // after it, so only device 21 does.
  for (const onto& o : {onto{"20|21|", true, true}, onto{"21|20", false, true}}) {
    // Counted again in each round, because the round before has already added copies.
    const uint32_t d_before = d->children().count(), e_before = e->children().count();
    r = call(cgi_groups_clone, true, {}, {{"member", "102"}, {"target_devices", o.list}});
    EXPECT_EQ(r.body, "{ pass: true, sysg: false }");
    EXPECT_EQ(d->children().count(), d_before + (o.on_d ? 1 : 0)) << o.list;
    EXPECT_EQ(e->children().count(), e_before + (o.on_e ? 1 : 0)) << o.list;
  }
  // The clone on D is aimed at D and named after it.
  bool found = false;
  for (config_obj* m : d->list_child_monitors(false))
    if (std::string(xml_get_text(m->tree(), "nv/ui/name", "")) == "Ping [cloned]") {
      found = true;
      EXPECT_STREQ(xml_get_text(m->tree(), "nv/addr", ""), "D");
    }
  EXPECT_TRUE(found);

  // An external process is cloned for an administrator only.
  config_ref process_ref(config_create_object(202, 104));
  auto* process = dynamic_cast<kx6_monitor_obj*>(process_ref.get());
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(process->attach_tree(
      xml_parse("<monitor><id>104</id><typeid>202</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn>"
                "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts>"
                "<maxtest>10</maxtest><nv><ui><name>run</name></ui><file>/bin/true</file></nv></monitor>"),
      true));
  // This monitor is built by hand, so its three ties are set by hand as well: the store's entry,
  // the device's child and the monitor's parent id.
  cfg_monitors().insert(process);
  e->adopt(process);
  process->parentid = 21;
  // The account has 255 as its monitors right and is still refused. Being an administrator is a
  // separate condition that the access map does not replace.
  kx6_user_obj* cloner = user(7, "<monitors>255</monitors>");
  const uint32_t monitors_before = cfg_monitors().count();
  r = call(cgi_groups_clone, true, {}, {{"member", "104"}}, cloner);
  EXPECT_EQ(r.body, "{ pass: true, sysg: false, why: \"The account u7 may not copy an external process monitor: it runs "
                    "a program on the server, which only administrators may set up.\" }");
  // The refusal still says pass: true, so the count is what proves that nothing was copied.
  EXPECT_EQ(cfg_monitors().count(), monitors_before);
  r = call(cgi_groups_clone, true, {}, {{"member", "104"}}, admin);
  EXPECT_EQ(cfg_monitors().count(), monitors_before + 1);
}

// A picture is stored as the container's id plus the ending of its kind, and a container keeps one
// uploaded picture at a time. The test follows uploads of each kind, refused uploads, the choice
// among several files, clearing and the default picture.
TEST_F(ContainerPages, PicturesStoredByKindAndServedWithTheirTypes) {
  kx_test::temp_folder pictures;
  // The sources are made in a folder of their own, so they do not show up when the maps folder is
  // listed. Each has its own size, which helps to tell the pictures apart.
  const std::string png = python_picture(pictures.path, "png", 30, 20),
                    gif = python_picture(pictures.path, "gif", 31, 21),
                    jpeg = python_picture(pictures.path, "jpeg", 32, 22);
  // Characters 1 to 3 of a PNG file are the letters "PNG". The check stops the test early if the
  // encoder gave nothing usable.
  ASSERT_EQ(png.substr(1, 3), "PNG");
  struct upload {
    const char* name;
    const std::string* bytes;
    const char* stored;
    const char* type;
  };
  for (const upload& u : {upload{"a.png", &png, "20.png", "image/png"}, upload{"b.gif", &gif, "20.gif", "image/gif"},
                          upload{"x.JPG", &jpeg, "20.jpg", "image/jpeg"}}) {
    // An uploaded file arrives as several fields with the same "=1:" prefix: name, path, length
    // and data. Of the client's file name only the ending reaches the store: "x.JPG" becomes
    // "20.jpg".
    reply r = call(cgi_maps_setbg, true, {{"id", "20"}},
                   {{"=1:name", "bg"}, {"=1:path", u.name}, {"=1:length", std::to_string(u.bytes->size())},
                    {"=1:data", *u.bytes}});
    EXPECT_EQ(r.status + " " + r.location, "HTTP/1.1 303 Data elsewhere " + loc + "maps&action=edit&&id=20") << u.name;
    EXPECT_EQ(vs("pending/mapbgchange"), "saved");
    std::vector<std::string> files;
    for (const auto& f : fs::directory_iterator(maps())) files.push_back(f.path().filename().string());
    // The whole folder is compared, so the check also shows that the picture of the earlier kind
    // is gone: after "b.gif" there is "20.gif" and no "20.png".
    EXPECT_EQ(files, std::vector<std::string>{u.stored}) << u.name;
    r = call(cgi_maps_getbg, false, {{"id", "20"}});
    EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
    EXPECT_TRUE(r.body == *u.bytes) << u.name;
    EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), u.type);
    // The sandbox policy keeps a browser from running scripts should the file be opened as a page,
    // and nosniff holds it to the type sent.
    EXPECT_EQ(webtest::head_field(r.raw, "Content-Security-Policy"), "sandbox");
    EXPECT_EQ(webtest::head_field(r.raw, "X-Content-Type-Options"), "nosniff");
  }

  // Refused uploads keep the stored picture; the editor says why, the client's name shown whole but
  // without its folders or control characters, a very long one cut.
  const std::string kept = read_bytes(maps() + "20.jpg");
  // A name of 304 characters. The refusal is expected to show 77 of them and "...", which makes
  // 80.
  const std::string long_name = std::string(300, 'n') + ".bmp";
  struct refusal {
    cgi_fields body;
    std::string said;
  };
  // The ending and the content must agree: PNG bytes without an ending are refused, and so are GIF
  // bytes named ".png". In the third row both "/" and "\" count as folder separators, which leaves
  // "g<b>.png" once the control characters are dropped. A missing length counts as no picture
  // sent.
  for (const refusal& u : std::vector<refusal>{
           {{{"=1:path", "p.bmp"}, {"=1:length", "4"}, {"=1:data", "BM.."}},
            "&quot;p.bmp&quot; was not stored: a map's background is a PNG, GIF or JPEG picture (a name ending in "
            ".png, .gif, .jpg or .jpeg)."},
           {{{"=1:path", "noext"}, {"=1:length", std::to_string(png.size())}, {"=1:data", png}},
            "&quot;noext&quot; was not stored: a map's background is a PNG"},
           {{{"=1:path", "../../up\\g\x01\x7f<b>.png"}, {"=1:length", std::to_string(gif.size())}, {"=1:data", gif}},
            "&quot;g&lt;b&gt;.png&quot; was not stored: its content is not a PNG picture, as its name says."},
           {{{"=1:path", "x.JPEG"}, {"=1:length", "3"}, {"=1:data", "abc"}},
            "&quot;x.JPEG&quot; was not stored: its content is not a JPEG picture"},
           {{{"=1:path", long_name}, {"=1:length", "4"}, {"=1:data", "BM.."}},
            "&quot;" + std::string(77, 'n') + "...&quot; was not stored"},
           {{{"=1:path", "g.png"}, {"=1:data", png}}, "No picture was sent: choose a PNG, GIF or JPEG file, then Upload."},
           {{}, "No picture was sent"}}) {
    const std::string name = u.body.empty() ? "" : u.body[0].second.substr(0, 40);
    reply r = call(cgi_maps_setbg, true, {{"id", "20"}}, u.body);
    EXPECT_EQ(r.status, "HTTP/1.1 400 Client caused server error") << name;
    EXPECT_EQ(webtest::head_field(r.raw, "Content-Type").rfind("text/html", 0), 0u) << name;
    // The message is searched for from the notice onwards, so the same words elsewhere in the
    // editor cannot satisfy the check.
    const size_t at = r.body.find("id=\"bgrefused\"");
    ASSERT_NE(at, std::string::npos) << r.body;
    EXPECT_NE(r.body.find(u.said, at), std::string::npos) << name << "\n" << r.body.substr(at, 400);
    EXPECT_NE(r.body.find("id=\"bgform\""), std::string::npos) << "the editor, to try again";
    EXPECT_EQ(read_bytes(maps() + "20.jpg"), kept);
    std::vector<std::string> files;
    for (const auto& f : fs::directory_iterator(maps())) files.push_back(f.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"20.jpg"}) << name;
  }
  EXPECT_EQ(call(cgi_maps_setbg, true, {{"id", "100"}},
                 {{"=1:path", "a.png"}, {"=1:length", std::to_string(png.size())}, {"=1:data", png}})
                .status,
            "HTTP/1.1 404 Object not found");

  // With a png and a jpg the png is sent; after clearbg the default picture.
  write_bytes(maps() + "20.png", png);
  EXPECT_TRUE(call(cgi_maps_getbg, false, {{"id", "20"}}).body == png);
  reply r = call(cgi_maps_clearbg, false, {{"id", "20"}});
  EXPECT_EQ(r.location, loc + "maps&action=edit&&id=20");
  EXPECT_EQ(vs("pending/mapbgchange"), "cleared");
  EXPECT_FALSE(fs::exists(maps() + "20.png") || fs::exists(maps() + "20.jpg"));
  // Without a picture of its own and without a default file there is nothing to send. Once
  // default.gif exists, the same request gets that.
  EXPECT_EQ(call(cgi_maps_getbg, false, {{"id", "20"}}).status, "HTTP/1.1 404 Object not found");
  write_bytes(maps() + "default.gif", gif);
  r = call(cgi_maps_getbg, false, {{"id", "20"}});
  EXPECT_TRUE(r.body == gif);
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "image/gif");
  // A container without pictures still clears.
  xml_set_value_at_path(s->tree(), "pending/mapbgchange", "x");
  EXPECT_EQ(call(cgi_maps_clearbg, false, {{"id", "21"}}).location, loc + "maps&action=edit&&id=21");
  // The session already said "cleared" from the request before, so the value was set to "x" first.
  // Only a new write can bring it back.
  EXPECT_EQ(vs("pending/mapbgchange"), "cleared");
  EXPECT_EQ(call(cgi_maps_getbg, false, {{"id", "100"}}).status, "HTTP/1.1 404 Object not found");
}

// Covers the editor and the viewer as full pages, and then the picker's text reply for assigning
// monitors between two groups, with its filter and its need for rights.
TEST_F(ContainerPages, MapPagesAndThePicker) {
  // The dock flag is answered with a redirect to the same page without it, so the address that
  // remains in the browser has only the id.
  reply r = call(cgi_maps_edit, false, {{"id", "20"}, {"dock", "true"}});
  EXPECT_EQ(r.status + " " + r.location, "HTTP/1.1 303 Data elsewhere " + loc + "maps&action=edit&id=20&");
  r = call(cgi_maps_edit, false, {{"id", "20"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(r.body.rfind("<!DOCTYPE html>", 0), 0u) << "a page of its own";
  EXPECT_NE(r.body.find("<title>Map Editor</title>"), std::string::npos);
  EXPECT_NE(r.body.find("action=getbg&amp;id=20\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("data-id=\"100\""), std::string::npos) << "the device's monitors are drawn";
  r = call(cgi_maps_view, false, {{"id", "10"}});
  EXPECT_NE(r.body.find("<title>Map Viewer</title>"), std::string::npos);
  EXPECT_EQ(vs("ui2/crumbs/group"), "10");
  EXPECT_EQ(call(cgi_maps_view, false, {{"id", "100"}}).status, "HTTP/1.1 404 Object not found");

  // The picker: the search ignores case and keeps Web, drops Mail; a missing group shows ids.
  d->dependencies().insert(ping);
  // Each row is a posted form and a piece of the reply it must produce. Device 20 offers its own
  // monitors 100 and 101 and the linked 102. Groups 10 and 11 do not offer 100, which lives one
  // level deeper, in D. With group 999 unknown, both groups are shown by id, not just the missing
  // one.
  struct pick {
    cgi_fields body;
    std::string has;
  };
  for (const pick& p : {
           pick{{{"groupa", "20"}, {"groupb", "21"}, {"id", "100"}, {"search", "WEB"}}, "selected=100\r\n"},
           pick{{{"groupa", "20"}, {"groupb", "21"}, {"id", "101"}, {"search", "web"}}, "selected=\r\n"},
           pick{{{"groupa", "20"}, {"groupb", "21"}, {"id", "102"}}, "selected=102\r\n"},
           pick{{{"groupa", "10"}, {"groupb", "11"}, {"id", "100"}}, "selected=\r\n"},
           pick{{{"groupa", "20"}, {"groupb", "21"}, {"show", "true"}, {"monitor", "true"}},
                "groupa=D\r\ngroupb=E\r\nassign=true\r\nfilter=true\r\nusename=true\r\n"},
           pick{{{"groupa", "20"}, {"groupb", "999"}, {"id", "100"}},
                "groupa_id=20\r\ngroupb_id=999\r\ngroupa=20\r\ngroupb=999\r\nassign=false\r\nfilter=false\r\n"},
       }) {
    r = call(cgi_maps_assign, true, {}, p.body);
    EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
    EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "text/plain");
    // A line end is added before the search, so an expected line is also found when it is the
    // reply's last and has none of its own.
    EXPECT_NE((r.body + "\r\n").find(p.has), std::string::npos) << p.has << "\n" << r.body;
  }
  kx6_user_obj* viewer = user(8, "<monitors>9</monitors><stats>10</stats>");
  r = call(cgi_maps_assign, true, {}, {{"groupa", "20"}}, viewer);
  EXPECT_EQ(r.status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(r.body, "");
}

// Map files go to disk byte for byte. The result is told by the errorcode in the reply's text: 404
// stands for a missing map, an id that is no container and a post without the map field.
TEST_F(ContainerPages, MapFilesAreStoredAsPosted) {
  reply r = call(ajax_getmap_request, false, {{"id", "12"}});
  EXPECT_EQ(r.body, "({id:'12',errorcode:'404'})");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "text/plain");
  const std::string doc = "<map><item id=\"100\" x=\"5\" y=\"6\"/></map>\r\n";
  // The field is sent as "XML" here and as "xml" below; its case does not matter.
  r = call(ajax_setmap_request, true, {}, {{"id", "20"}, {"XML", doc}});
  EXPECT_EQ(r.body, "({id:'20',errorcode:'200'})");
  EXPECT_EQ(read_bytes(maps() + "20.xml"), doc);
  r = call(ajax_getmap_request, true, {}, {{"id", "20"}});
  EXPECT_EQ(r.body, doc) << "the id in the posted body finds it too";
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "text/xml");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Security-Policy"), "sandbox");
  // An empty map is a valid one and is stored as an empty file with code 200, whereas leaving the
  // field out gives 404, as the request for device 21 shows.
  r = call(ajax_setmap_request, true, {{"id", "20"}}, {{"xml", ""}});
  EXPECT_EQ(r.body, "({id:'20',errorcode:'200'})");
  EXPECT_EQ(read_bytes(maps() + "20.xml"), "");
  r = call(ajax_setmap_request, true, {{"id", "100"}}, {{"xml", doc}});
  EXPECT_EQ(r.body, "({id:'100',errorcode:'404'})");
  EXPECT_FALSE(fs::exists(maps() + "100.xml"));
  EXPECT_EQ(call(ajax_setmap_request, true, {{"id", "21"}}, {}).body, "({id:'21',errorcode:'404'})");

  // The guest has 255 as its stats right and is still refused, so the guest flag counts before the
  // access map. The reference beside it holds the object while the requests use it.
  auto* guest = new kx6_user_obj(9, KX6_USER_TYPEID);
  config_ref guest_ref(guest);
  ASSERT_TRUE(guest->attach_tree(xml_parse("<user><id>9</id><typeid>3899995</typeid><password>p</password>"
                                           "<isguest>true</isguest><nv><ui><name>g</name></ui></nv><accessmap><stats>255</stats></accessmap></user>"),
                                 true));
  r = call(ajax_setmap_request, true, {{"id", "20"}}, {{"xml", doc}}, guest);
  EXPECT_EQ(r.status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Length"), "0");
  // The file was emptied above, so finding it empty shows that the guest's document was not
  // written.
  EXPECT_EQ(read_bytes(maps() + "20.xml"), "");

  // A deleted container takes its map and pictures along.
  write_bytes(maps() + "21.png", "x");
  call(ajax_setmap_request, true, {{"id", "21"}}, {{"xml", doc}});
  call(cgi_groups_del, true, {}, {{"id", "21"}});
  EXPECT_FALSE(fs::exists(maps() + "21.xml") || fs::exists(maps() + "21.png"));
}

// A map the file does not take answers 404 and is said in the log once while that lasts, and once
// when a map is written again.
TEST_F(ContainerPages, AMapThatCannotBeWrittenIsSaidOnceAndWhenOneIsWrittenAgain) {
  // The tap has to be in place before the first write, because the lines are counted from the
  // start and never reset.
  kx_test::log_tap log(service_logger());
  // A plain file where the maps folder belongs: no map file can be made.
  fs::remove_all(maps());
  write_bytes(folder.path + "/config/maps", "in the way");
  const std::string failed = "the map of container 20 could not be written to ";
  const std::string again = "the map of container 20 is written again: ";
  // The counts are totals so far. The first failure brings failed to 1 and the second adds
  // nothing; the first success brings again to 1 and the next adds nothing.
  struct step {
    const char* what;
    bool folder;
    const char* code;
    size_t failed, again;  // the lines said so far
  } steps[] = {
      {"the folder blocked", false, "404", 1, 0},
      {"still blocked", false, "404", 1, 0},
      {"the folder back", true, "200", 1, 1},
      {"written as usual", true, "200", 1, 1},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.what);
    // Only the plain file in the way is removed. The handler makes the folder itself on the next
    // write, and in the last step the folder is there and is left alone.
    if (st.folder && !fs::is_directory(folder.path + "/config/maps")) fs::remove(folder.path + "/config/maps");
    const reply r = call(ajax_setmap_request, true, {{"id", "20"}}, {{"xml", "<map/>"}});
    EXPECT_EQ(r.body, std::string("({id:'20',errorcode:'") + st.code + "'})");
    EXPECT_EQ(log.count(failed), st.failed) << log.text.str();
    EXPECT_EQ(log.count(again), st.again) << log.text.str();
  }
  EXPECT_NE(log.text.str().find("\\config\\maps\\20.xml - The system cannot find the path specified."),
            std::string::npos)
      << log.text.str();
  EXPECT_EQ(read_bytes(maps() + "20.xml"), "<map/>");
}
