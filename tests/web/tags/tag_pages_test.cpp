// The custom tags pages over a store in a temporary folder: the tags editor of one record of each of
// the ten areas (add, edit, up, down, del, clone, then the commit, with the tags read back from the
// record file in order and the page each save returns to), the edge cases of the moves, the rights
// (read-only list, 403 for another area's tag right), hostile tag names in the fragment; the tag
// names reply read by Python's json, and the renaming of a tag on the monitors that carry it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "platform/paths.h"
#include "tests/web/script_runner.h"
#include "tests/web/page_session_fixture.h"
#include "web/pages/devices/container_pages.h"
#include "web/pages/tags/mass_tags.h"
#include "web/pages/tags/tag_pages.h"
#include "tests/web/web_test_support.h"

namespace fs = std::filesystem;
namespace T = config_typeid;

namespace {

const std::string loc = "http://h/cfg/cgi?sid=77&area=";
const std::string abc = "<tags><tag><name>a</name><value>1</value></tag><tag><name>b</name><value>2</value></tag>"
                        "<tag><name>c</name><value>3</value></tag></tags>";

class TagPages : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages(false));
    device = group(T::device, 20, "D", nullptr);
    device->set_parent_id(4);
  }
  void TearDown() override {
    for (config_obj_collection* c : {&cfg_alerts(), &cfg_profiles(), &cfg_users(), &cfg_maints(), &cfg_reports(),
                                     &cfg_credentials(), &cfg_rtemplates()})
      c->clear();
    page_session_fixture::TearDown();
  }

  // A record of that kind with tags a, b, c (and `extra` in its tree), written to its file.
  config_obj* record(config_obj_collection* registry, uint32_t type, int64_t id, const std::string& extra = "") {
    config_ref r(config_create_object(type, id));
    const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" +
                             extra + "<nv><ui><name>rec" + std::to_string(id) + "</name></ui></nv>" + abc + "</r>";
    EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << type;
    EXPECT_TRUE(config_write_object_file(r->copy_for_save(), id)) << type;
    if (registry) registry->insert(r.get());
    else cfg_singleton_set(type, r.get());
    kept.push_back(config_ref_add(r.get()));
    return r.get();
  }

  using reply = webtest::page_reply;
  reply call(bool post, const cgi_fields& q, const cgi_fields& body = {}, kx6_user_obj* who = nullptr) {
    return webtest::call_page(cgi_tags, post ? "post" : "get", 5000, true, q, body, s, who ? who : admin);
  }
  // "name=value" of each tag of the tree's "tags", in order.
  static std::string tags_of(const xml_obj* tree) {
    std::string out;
    const xml_obj* tags = tree ? xml_find_child(tree, "tags") : nullptr;
    for (const xml_item* it = tags ? tags->first : nullptr; it; it = it->next)
      if (it->is_element())
        out += std::string(out.empty() ? "" : ",") + xml_get_text(it->child, "name", "?") + "=" +
               xml_get_text(it->child, "value", "?");
    return out;
  }
  std::string copy_tags() const { return tags_of(xml_find_child(s->tree(), "object")); }
  static std::string file_tags(uint32_t type, int64_t id) {
    int64_t rid = 0;
    uint32_t t = 0;
    const char* error = nullptr;
    xml_ptr tree = config_read_object_file(config_record_path(type, id), &rid, &t, &error);
    return tree ? tags_of(tree.get()) : std::string("(no file: ") + (error ? error : "") + ")";
  }

  kx6_group_obj* device = nullptr;
  std::vector<config_ref> kept;
};

TEST_F(TagPages, EveryAreaEditsItsRecordsTagsAndCommitsThemInOrder) {
  struct area_case {
    const char* area;
    config_obj_collection* registry;  // null: a singleton
    uint32_t type;
    int64_t id;
    std::string extra, back;  // tree values; the return page after a save
  };
  kx6_group_obj* group_rec = add(T::group, 30, device, "<nv><ui><name>G</name></ui></nv>" + abc);
  ASSERT_TRUE(config_write_object_file(group_rec->copy_for_save(), 30));
  kx6_group_obj* smart = add(T::smart_group, 31, nullptr, "<nv><ui><name>S</name></ui></nv>" + abc);
  ASSERT_TRUE(config_write_object_file(smart->copy_for_save(), 31));
  kx6_monitor_obj* mon = monitor(40, "m", MONITOR_UP, device, abc);
  ASSERT_TRUE(config_write_object_file(mon->copy_for_save(), 40));
  const std::vector<area_case> cases{
      {"monitors", nullptr, 1, 40, "", "devices&action=manage&#tab_listview_sel_20"},
      {"groups", nullptr, T::group, 30, "", "devices&action=manage&#tab_listview_sel_20"},
      {"filters", nullptr, T::smart_group, 31, "", "devices&action=manage&#tab_listview_sel_0"},
      {"alerts", &cfg_alerts(), 1000000, 50, "<parentid>0</parentid>", "alerts&action=edit&id=50"},
      {"users", &cfg_users(), T::user, 51, "<password>p</password>", "users&action=list&"},
      {"maints", nullptr, T::internal_maint, 52, "", "maints&action=list&"},
      {"reports", &cfg_reports(), T::email_report, 53, "", "reports&action=list&"},
      {"creds", &cfg_credentials(), T::credential, 54, "<parentid>5</parentid>", "creds&action=list&"},
      {"rtemplates", &cfg_rtemplates(), T::report_template, 55, "", "recent&action=manage&"},
      {"site", nullptr, T::server_settings, 56, "", "site&action=edit&"},
  };
  for (const area_case& k : cases) {
    SCOPED_TRACE(k.area);
    if (k.registry || k.type == T::server_settings || k.type == T::internal_maint)
      record(k.registry, k.type, k.id, k.extra);
    const std::string id = std::to_string(k.id);
    // Area "site" edits the server settings whatever "id" says.
    const std::string asked = k.type == T::server_settings ? "999" : id;
    const cgi_fields at{{"area", k.area}, {"id", asked}};
    auto with = [&](cgi_fields more) {
      cgi_fields q = at;
      q.insert(q.end(), more.begin(), more.end());
      return q;
    };
    const std::string list = loc + k.area + "&action=tags&id=" + id + "&";
    const std::string commit = loc + k.area + "&action=tags&apply=true&id=" + id + "&";

    reply r = call(false, at);
    ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.raw;
    EXPECT_EQ(r.body.find("<html"), std::string::npos);  // a fragment
    EXPECT_LT(r.body.find(">a<"), r.body.find(">c<"));
    EXPECT_EQ(copy_tags(), "a=1,b=2,c=3");
    EXPECT_EQ(call(false, with({{"cmd", "up"}, {"n", "2"}})).location, list);
    EXPECT_EQ(copy_tags(), "a=1,c=3,b=2");
    EXPECT_EQ(call(false, with({{"cmd", "down"}, {"n", "0"}})).location, list);
    EXPECT_EQ(copy_tags(), "c=3,a=1,b=2");
    EXPECT_EQ(call(true, with({{"cmd", "clone"}}), {{"n", "1"}}).location, list);
    EXPECT_EQ(copy_tags(), "c=3,a=1,b=2,a=1");
    EXPECT_EQ(file_tags(k.type, k.id), "a=1,b=2,c=3");  // nothing written before the commit
    EXPECT_EQ(call(true, with({{"cmd", "del"}, {"n", "0"}}), {{"n", "3"}, {"n", "x"}}).location, commit);
    EXPECT_EQ(copy_tags(), "a=1,b=2");
    EXPECT_EQ(call(true, with({{"cmd", "add"}, {"save", "true"}}),
                   {{"object/tags/name", "d"}, {"\\object\\\\tags\\value", "4"}})
                  .location,
              commit);
    EXPECT_EQ(copy_tags(), "a=1,b=2,d=4");
    r = call(false, with({{"cmd", "edit"}, {"n", "2"}}));
    EXPECT_NE(r.body.find("value=\"d\""), std::string::npos) << r.body;
    EXPECT_EQ(call(true, with({{"cmd", "edit"}, {"n", "0"}, {"save", "true"}}),
                   {{"OBJECT/Tags/Name", "A"}, {"object/tags/value", "x"}})
                  .location,
              commit);
    EXPECT_EQ(call(false, with({{"cmd", "view"}, {"apply", "true"}})).location, list);
    EXPECT_EQ(file_tags(k.type, k.id), "A=x,b=2,d=4");
    EXPECT_EQ(call(false, with({{"cmd", "view"}, {"save", "true"}})).location, loc + k.back);
    // Cancel of the list goes back without a copy.
    call(false, at);
    EXPECT_EQ(call(false, with({{"cancel", "true"}})).location, loc + k.back);
    EXPECT_EQ(xml_find_child(s->tree(), "object"), nullptr);
  }
}

TEST_F(TagPages, MovesAtTheEndsAndPastTheListChangeNothing) {
  monitor(40, "m", MONITOR_UP, device, abc);
  const cgi_fields at{{"area", "monitors"}, {"id", "40"}};
  call(false, at);
  for (const char* n : {"0", "7", "x"}) {
    call(false, {{"area", "monitors"}, {"id", "40"}, {"cmd", "up"}, {"n", n}});
    EXPECT_EQ(copy_tags(), "a=1,b=2,c=3") << n;
  }
  call(false, {{"area", "monitors"}, {"id", "40"}, {"cmd", "down"}, {"n", "2"}});
  EXPECT_EQ(copy_tags(), "a=1,b=2,c=3");
  // An empty position counts as 0; non-tag items of "tags" keep their place and are not counted.
  xml_obj* tags = xml_find_path(s->tree(), "object/tags", nullptr, nullptr, false);
  xml_set_value(tags, "note", "kept");
  call(false, {{"area", "monitors"}, {"id", "40"}, {"cmd", "down"}, {"n", ""}});
  EXPECT_EQ(copy_tags(), "b=2,a=1,c=3");
  EXPECT_STREQ(xml_get_text(tags, "note", ""), "kept");
  // Unknown records answer 404.
  EXPECT_EQ(call(false, {{"area", "monitors"}, {"id", "41"}}).status, "HTTP/1.1 404 Object not found");
  EXPECT_EQ(call(false, {{"area", "nosuch"}, {"id", "40"}}).status, "HTTP/1.1 404 Object not found");
}

// A record form's copy with a change staged and not saved outlives the tags editor opened from the
// form: after the editor's commit (or cancel) it is the form's copy again, with the tags the record
// now has and still current, so the form's save stores the staged change beside the new tag.
TEST_F(TagPages, TheFormsStagedChangeOutlivesTheTagsEditor) {
  kx6_group_obj* g = add(T::group, 30, device, "<nv><ui><name>G</name></ui></nv>" + abc);
  ASSERT_TRUE(config_write_object_file(g->copy_for_save(), 30));
  auto form = [&](const cgi_fields& q, const cgi_fields& body) {
    return webtest::call_page(cgi_groups_edit, "post", 5000, true, q, body, s, admin);
  };
  form({{"id", "30"}}, {{"object/nv/ui/name", "staged"}});
  const cgi_fields at{{"area", "groups"}, {"id", "30"}};
  call(false, at);
  EXPECT_EQ(xml_get_text(s->tree(), "object/id", ""), std::string(".30")) << "the editor works on its own copy";
  call(true, {{"area", "groups"}, {"id", "30"}, {"cmd", "add"}, {"save", "true"}},
       {{"object/tags/name", "owner"}, {"object/tags/value", "ops"}});
  EXPECT_EQ(call(false, {{"area", "groups"}, {"id", "30"}, {"apply", "true"}}).location,
            loc + "groups&action=tags&id=30&");
  EXPECT_EQ(file_tags(T::group, 30), "a=1,b=2,c=3,owner=ops");
  EXPECT_STREQ(xml_get_text(s->tree(), "object/id", ""), "30");
  EXPECT_STREQ(xml_get_text(s->tree(), "object/nv/ui/name", ""), "staged");
  EXPECT_EQ(copy_tags(), "a=1,b=2,c=3,owner=ops");
  // Opened again and left with the list's cancel: the same.
  call(false, at);
  call(false, {{"area", "groups"}, {"id", "30"}, {"cancel", "true"}});
  EXPECT_STREQ(xml_get_text(s->tree(), "object/nv/ui/name", ""), "staged");
  // The form's save: the staged name and the tag are both stored.
  const webtest::page_reply saved = form({{"id", "30"}, {"save", "true"}}, {});
  EXPECT_EQ(saved.location.find("editrejected"), std::string::npos) << saved.location;
  EXPECT_STREQ(xml_get_text(g->tree(), "nv/ui/name", ""), "staged");
  EXPECT_EQ(tags_of(g->tree()), "a=1,b=2,c=3,owner=ops");
  EXPECT_EQ(xml_find_path(s->tree(), "pending/changed", nullptr, nullptr, false), nullptr)
      << "the save was not refused as coming from an outdated copy";
}

// The form's requests while the editor's list is still open (its working copy holds the form's):
// the dispatcher's step before every page gives the form its copy back, so its save stores what it
// staged; a request of another record, or the editor's own, leaves the editor's copy alone.
TEST_F(TagPages, TheFormsSaveWhileTheEditorsListIsOpenStoresWhatItStaged) {
  kx6_group_obj* g = add(T::group, 30, device, "<nv><ui><name>G</name></ui></nv>" + abc);
  ASSERT_TRUE(config_write_object_file(g->copy_for_save(), 30));
  const cgi_route form_route{"groups", "edit", 0, cgi_groups_edit, false};
  const cgi_route tags_route{"groups", "tags", 0, cgi_tags, false};
  // As the dispatcher runs a route: the step before every page, then the page.
  auto form = [&](const cgi_fields& q, const cgi_fields& body) {
    tags_form_request(form_route, q, body, s);
    return webtest::call_page(cgi_groups_edit, "post", 5000, true, q, body, s, admin);
  };
  form({{"id", "30"}}, {{"object/nv/ui/name", "staged"}});
  const cgi_fields at{{"area", "groups"}, {"id", "30"}};
  tags_form_request(tags_route, at, {}, s);
  call(false, at);
  ASSERT_EQ(xml_get_text(s->tree(), "object/id", ""), std::string(".30"));
  tags_form_request(form_route, {{"id", "31"}}, {}, s);
  tags_form_request(tags_route, at, {}, s);
  EXPECT_EQ(xml_get_text(s->tree(), "object/id", ""), std::string(".30")) << "another record's page changes nothing";
  const webtest::page_reply saved = form({{"id", "30"}, {"save", "true"}}, {});
  EXPECT_EQ(saved.location.find("editrejected"), std::string::npos) << saved.location;
  EXPECT_STREQ(xml_get_text(g->tree(), "nv/ui/name", ""), "staged");
  EXPECT_EQ(tags_of(g->tree()), "a=1,b=2,c=3");
}

TEST_F(TagPages, RightsDecideBetweenTheListAReadOnlyListAndNothing) {
  monitor(40, "m", MONITOR_UP, device, abc);
  record(&cfg_credentials(), T::credential, 54, "<parentid>5</parentid>");
  kx6_user_obj* viewer = user(6, "<monitors>33</monitors>");
  kx6_user_obj* tagger = user(7, "<monitors>35</monitors>");
  const cgi_fields at{{"area", "monitors"}, {"id", "40"}};
  // View rights only: every command is a view, a commit changes nothing.
  reply r = call(false, {{"area", "monitors"}, {"id", "40"}, {"cmd", "del"}, {"n", "0"}}, {}, viewer);
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(copy_tags(), "a=1,b=2,c=3");
  r = call(false, {{"area", "monitors"}, {"id", "40"}, {"cmd", "view"}, {"save", "true"}}, {}, viewer);
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(file_tags(1, 40), "(no file: failed to load)");
  // A tag right on monitors shows nothing of the credentials.
  EXPECT_EQ(call(false, {{"area", "creds"}, {"id", "54"}}, {}, tagger).status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(call(false, at, {}, user(8, "<monitors>3</monitors>")).status, "HTTP/1.1 403 Access Forbidden");
  // With the change rights the commit is written.
  call(false, at, {}, tagger);
  call(true, {{"area", "monitors"}, {"id", "40"}, {"cmd", "del"}, {"n", "1"}}, {}, tagger);
  EXPECT_EQ(call(false, {{"area", "monitors"}, {"id", "40"}, {"apply", "true"}}, {}, tagger).location,
            loc + "monitors&action=tags&id=40&");
  EXPECT_EQ(file_tags(1, 40), "a=1,c=3");
}

// Another account's private report template has no tags to this account: not shown, not changed.
TEST_F(TagPages, AnotherAccountsPrivateTemplateHasNoTagsToSee) {
  record(&cfg_rtemplates(), T::report_template, 60, "<acmode>private</acmode><acl><item>5</item></acl>");
  record(&cfg_rtemplates(), T::report_template, 61, "<acmode>private</acmode><acl><item>7</item></acl>");
  kx6_user_obj* tagger = user(7, "<recent>43</recent>");
  cfg_users().insert(tagger);
  const struct {
    int64_t id;
    const char* status;
  } cases[] = {{60, "HTTP/1.1 404 Object not found"}, {61, "HTTP/1.1 200 ok"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string id = std::to_string(c.id);
    xml_free_children(s->tree(), "object");
    EXPECT_EQ(call(false, {{"area", "rtemplates"}, {"id", id}}, {}, tagger).status, c.status);
    call(true, {{"area", "rtemplates"}, {"id", id}, {"cmd", "del"}, {"n", "0"}}, {}, tagger);
    call(false, {{"area", "rtemplates"}, {"id", id}, {"save", "true"}}, {}, tagger);
    EXPECT_EQ(file_tags(T::report_template, c.id), c.id == 60 ? "a=1,b=2,c=3" : "b=2,c=3");
  }
}

TEST_F(TagPages, HostileTagTextsAreShownAsText) {
  monitor(40, "m", MONITOR_UP, device,
          "<tags><tag><name>a\"b&lt;/script&gt;</name><value>&lt;img src=x onerror=alert(1)&gt;</value></tag></tags>");
  reply r = call(false, {{"area", "monitors"}, {"id", "40"}});
  EXPECT_EQ(r.body.find("</script>"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("<img"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("a&quot;b&lt;/script&gt;"), std::string::npos) << r.body;
  // An area of the monitors that is no plain word never reaches a redirect or a page.
  for (const char* area : {"monitors\" onload=\"x", "monitors\r\nSet-Cookie: a=b", "monitors&area=users"})
    EXPECT_EQ(call(true, {{"area", area}, {"id", "40"}, {"cmd", "up"}, {"n", "0"}}).status,
              "HTTP/1.1 404 Object not found") << area;
}

TEST_F(TagPages, ReturnPagesFollowTheRecordsKind) {
  struct kind_case {
    uint32_t type;
    int64_t parent;
    std::string area, action, query;
    bool stats;
  };
  const std::vector<kind_case> cases{{T::user, 0, "users", "list", "", false},
                                     {T::administrator, 0, "users", "list", "", false},
                                     {T::alert_profile, 0, "alerts", "list", "", false},
                                     {T::default_report, 0, "recent", "manage", "", false},
                                     {T::internal_maint, 0, "maints", "list", "", false},
                                     {T::dashboard, 0, "self", "welcome", "", true}};
  for (const kind_case& k : cases) {
    config_ref r(config_create_object(k.type, 70));
    ASSERT_TRUE(r) << k.type;
    const tags_return back = tags_return_page(*r);
    EXPECT_EQ(back.area + "/" + back.action + "?" + back.query, k.area + "/" + k.action + "?" + k.query) << k.type;
    EXPECT_EQ(back.stats, k.stats) << k.type;
  }
  // A container without a parent goes to the managed devices group's tab.
  kx6_group_obj* managed = group(T::managed_devices, 3, "All", nullptr);
  cfg_singleton_set(T::managed_devices, managed);
  kx6_group_obj* orphan = add(T::group, 32, nullptr, "<nv><ui><name>O</name></ui></nv>");
  EXPECT_EQ(tags_return_page(*orphan).query, "#tab_listview_sel_3");
}

// ---- The tag names and the rename ----

// The "v" texts of a tag names reply as Python's json reads it, after its shape was checked.
std::vector<std::string> python_names(const std::string& reply) {
  const std::string out = kx_test::run_script(
      "/usr/bin/python3",
      "import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "assert list(d)==['AJAXHeader','Disp','rs'] and d['Disp']=={'Columns':[]}\n"
      "assert d['AJAXHeader']['Type']=='text/json' and d['AJAXHeader']['Version']=='1.0'\n"
      "assert all(list(e)==['r','v'] and e['r']=={'id':None} for e in d['rs'])\n"
      "sys.stdout.buffer.write(b''.join(e['v'].encode()+b'\\n' for e in d['rs']))\n",
      reply);
  std::vector<std::string> lines;
  for (size_t from = 0; from < out.size();) {
    const size_t nl = out.find('\n', from);
    lines.push_back(out.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return lines;
}

TEST_F(TagPages, TagNamesParseAsJsonWithTheirTextsAsGiven) {
  MemQ out(4080);
  tag_names_reply(out, {"a\"b</script>", "x", "\xc3\xa9t\xc3\xa9 (1)"}, 1700000000);
  const std::string text = out.to_string();
  EXPECT_EQ(text.find("</script>"), std::string::npos);
  EXPECT_EQ(text.rfind("{\"AJAXHeader\":{\"Type\":\"text/json\",\"Version\":\"1.0\",\"UTC\":1700000000},"
                       "\"Disp\":{\"Columns\":[]},\"rs\":[{\"r\":{\"id\":null}, \"v\":\"a",
                       0),
            0u)
      << text;
  EXPECT_EQ(python_names(text), (std::vector<std::string>{"a\"b</script>", "x", "\xc3\xa9t\xc3\xa9 (1)"}));
}

TEST_F(TagPages, TagNamesListEachNameOnceFromMonitorsOrGroups) {
  monitor(40, "m", MONITOR_UP, device, "<tags><tag><name>x</name></tag><tag><value>no name</value></tag></tags>");
  monitor(41, "n", MONITOR_UP, device, "<tags><tag><name>x</name></tag><tag><name>X</name></tag></tags>");
  add(T::group, 33, device, "<tags><tag><name>owner</name></tag></tags>");
  auto names = [&](const cgi_fields& body, kx6_user_obj* who) {
    webtest::socket_pair sp;
    tag_names_json(*sp.c, nullptr, false, {}, body, who);
    sp.c.reset();
    const std::string raw = sp.read(5000);
    return webtest::status_line(raw) == "HTTP/1.1 200 ok" ? python_names(webtest::body_of(raw))
                                                          : std::vector<std::string>{webtest::status_line(raw)};
  };
  EXPECT_EQ(names({}, admin), (std::vector<std::string>{"X", "x"}));
  EXPECT_EQ(names({{"grouptags", "true"}}, admin), (std::vector<std::string>{"owner"}));
  EXPECT_EQ(names({}, user(6, "<monitors>3</monitors>")), (std::vector<std::string>{"HTTP/1.1 403 Access Forbidden"}));
}

TEST_F(TagPages, RenameRewritesOnlyTheMonitorsCarryingTheTagAndKeepsTheirCurrentTrees) {
  const std::string two_x = "<tags><tag><name>x</name><value>1</value></tag><tag><name>X</name><value>2</value>"
                            "</tag><tag><name>x</name><value>3</value></tag></tags>";
  kx6_monitor_obj* a = monitor(40, "a", MONITOR_UP, device, two_x);
  monitor(41, "b", MONITOR_UP, device, "<tags><tag><name>x</name><value>4</value></tag></tags>");
  monitor(42, "c", MONITOR_UP, device, "<tags><tag><name>y</name><value>5</value></tag></tags>");
  // An edit made to one of them before the rename stays.
  xml_ptr edited = a->copy_for_save();
  xml_set_value_at_path(edited.get(), "nv/ui/name", "edited");
  ASSERT_TRUE(a->attach_tree(edited.release(), true));
  auto rename = [&](const cgi_fields& query, const cgi_fields& body, kx6_user_obj* who) {
    webtest::socket_pair sp;
    monitor_tags_update(*sp.c, nullptr, false, query, body, who);
    sp.c.reset();
    return sp.read(5000);
  };
  std::string raw = rename({{"tag", "q"}}, {{"tag", "x"}, {"renameto", "y"}}, admin);
  EXPECT_EQ(webtest::status_line(raw), "HTTP/1.1 200 ok");
  EXPECT_EQ(webtest::head_field(raw, "Cache-Control"), "no-cache");
  EXPECT_EQ(webtest::head_field(raw, "Expires"), "-1");
  EXPECT_EQ(file_tags(1, 40), "y=1,X=2,y=3");
  EXPECT_EQ(file_tags(1, 41), "y=4");
  EXPECT_FALSE(fs::exists(platform::native_path(config_record_path(1, 42)))) << "a monitor without the tag is not rewritten";
  EXPECT_STREQ(xml_get_text(a->tree(), "nv/ui/name", ""), "edited");
  // Renaming a tag to its own name writes nothing.
  fs::remove(platform::native_path(config_record_path(1, 41)));
  raw = rename({{"tag", "y"}, {"renameto", "y"}}, {}, admin);
  EXPECT_EQ(webtest::status_line(raw), "HTTP/1.1 200 ok");
  EXPECT_FALSE(fs::exists(platform::native_path(config_record_path(1, 41))));
  EXPECT_EQ(webtest::status_line(rename({{"tag", "y"}}, {}, user(6, "<monitors>34</monitors>"))),
            "HTTP/1.1 403 Access Forbidden");
  // A file that cannot be written answers 500 and leaves that monitor's tags as they were.
  fs::remove_all(folder.path + "/config");
  std::ofstream(folder.path + "/config") << "a file where the folder should be";
  raw = rename({{"tag", "y"}, {"renameto", "z"}}, {}, admin);
  EXPECT_EQ(webtest::status_line(raw), "HTTP/1.1 500 Err");
  EXPECT_EQ(tags_of(cfg_monitors().find(41)->tree()), "y=4");
}

}  // namespace
