// The data requests ajax/export, ajax/gauge, ajax/grouplist and ajax/vs over the tree store: the
// export read by Python's json (a member twice is an error), the gauge pictures opened by Pillow,
// and the view-state commands with the saved "ui" read back from the user's record file by a
// reader of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/http_digest.h"
#include "base/xml.h"
#include "clients/gauge/gauge_definitions.h"
#include "config/collection.h"
#include "config/record_file.h"
#include "config/record_factory.h"
#include "harness/temp_folder.h"
#include "tests/web/script_runner.h"
#include "tests/web/tree_fixture.h"
#include "web/pages/devices/ajax_export.h"
#include "web/pages/dashboard/ajax_gauge.h"
#include "web/pages/devices/ajax_grouplist.h"
#include "web/pages/status/ajax_vs.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "tests/web/web_test_support.h"
#include "harness/test_paths.h"

namespace {

// The export document through Python's json: "host-ok" when the host is this computer's, then
// the "hs" members (key:[children]) and the "rs" rows (id/name/typeid/severity), or the error.
const char* const export_shape = R"PY(
import json, socket, sys
def once(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)): raise ValueError('member twice: ' + repr(keys))
    return dict(pairs)
d = json.loads(open(sys.argv[1]).read(), object_pairs_hook=once)
h = d['header']
out = ['host-ok' if h['host'] == socket.gethostname() else 'host=' + h['host']]
if not h['utc'].isdigit(): out.append('utc=' + h['utc'])
out.append(' '.join(k + ':[' + ' '.join(v) + ']' for k, v in d['hs'].items()))
out.append(' '.join('/'.join(r[k] for k in ('id', 'name', 'typeid', 'severity')) for r in d['rs']))
assert all(list(r.keys()) == ['id', 'name', 'typeid', 'type', 'status', 'severity'] for r in d['rs'])
assert all(isinstance(v, str) for r in d['rs'] for v in r.values())
print(' | '.join(out), end='')
)PY";

// A picture through Pillow: format, size and mode.
const char* const picture_shape = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1]); im.load()
print(im.format, im.size[0], im.size[1], im.mode, end='')
)PY";

// The styles and the canvas library's caches (cairo, fontconfig) go at the end of the run, so the
// leak checker sees only ours.
class gauge_caches : public ::testing::Environment {
 public:
  void TearDown() override { gauges_free_definitions(); }
};
[[maybe_unused]] ::testing::Environment* const gauge_caches_env = ::testing::AddGlobalTestEnvironment(new gauge_caches);

class AjaxRequests : public kx_test::tree_fixture {
 protected:
  static void SetUpTestSuite() {
    gauge_process_definitions().load(kx_test::source_path("web/files/internal/gauges/gauges.xml"));
  }
  void SetUp() override {
    ASSERT_FALSE(folder.path.empty());
    config_set_store_root(folder.path);
    tree_fixture::SetUp();
    s = session(77, "<vs><object><id>5</id><nv/></object><ui><cols><detail><c1/><c2/><c3/><c4/></detail>"
                    "<noc><n1><dirty>1</dirty></n1></noc></cols></ui></vs>");
    tpl_registry_reset();
    ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
  }
  void TearDown() override {
    tpl_registry_reset();
    tree_fixture::TearDown();
    config_set_store_root(".");
  }
  struct reply {
    std::string status, body, raw;
    std::string head(const char* name) const { return webtest::head_field(raw, name); }
  };
  reply call(cgi_handler h, const cgi_fields& q, const cgi_fields& body = {}, kx6_user_obj* who = nullptr) {
    xml_ptr request(xml_parse("<r><verb>post</verb><sid>77</sid></r>"));
    webtest::socket_pair sp;
    h(*sp.c, request.get(), true, q, body, s, who ? who : admin);
    const std::string raw = sp.read(5000);
    return {webtest::status_line(raw), webtest::body_of(raw), raw};
  }
  std::string vs(const char* path) { return xml_get_text(s->tree(), path, "<none>"); }
  // The names of the child elements of a view-state element, each followed by a blank.
  std::string children(const char* path) {
    std::string out;
    const xml_obj* e = xml_find_path(s->tree(), path, nullptr, nullptr, false);
    for (const xml_item* it = e ? e->first : nullptr; it; it = it->next)
      if (it->is_element()) out += std::string(it->name) + " ";
    return e ? out : "<none>";
  }

  kx_test::temp_folder folder;
  kx6_viewstate_obj* s = nullptr;
};

}  // namespace

TEST_F(AjaxRequests, ExportWritesEachContainerOnceToTheDepthAsked) {
  const struct {
    cgi_fields body;
    const char* hs;
    const char* rs;
  } cases[] = {
      // depth 0: the group's own children only
      {{{"id", "902"}, {"depth", "0"}}, "902:[904 903 17]", "904/Alpha 'Sub'/3899997/7 903/Box/3899973/1 17/Loose/1/6 902/Servers/3899997/1"},
      // the default depth 1: also the children of the containers below, the device's monitors too
      {{{"id", "902"}},
       "902:[904 903 17] 904:[905 908] 903:[11 12 13]",
       "904/Alpha 'Sub'/3899997/7 903/Box/3899973/1 17/Loose/1/6 905/Beta Sub/3899997/7 908/Web/3899973/7 "
       "11/Alpha/1/6 12/Beta/1/1 13/Gamma (db) \"x\"/1/2 902/Servers/3899997/1"},
      // lean: no monitors, and devices are not descended into
      {{{"id", "902"}, {"lean", "true"}, {"depth", "3"}},
       "902:[904 903] 904:[905 908] 905:[]",
       "904/Alpha 'Sub'/3899997/7 903/Box/3899973/1 905/Beta Sub/3899997/7 908/Web/3899973/7 902/Servers/3899997/1"},
      // "All Managed Devices": every device of the store and nothing else, judged by them (Box is down);
      // the id posted twice is one row
      {{{"id", "901"}, {"depth", "0"}, {"id", "901"}, {"id", "12"}, {"id", "999"}},
       "901:[908 903]", "908/Web/3899973/7 903/Box/3899973/1 901/All Managed Devices/3899968/1 12/Beta/1/1"},
  };
  for (const auto& c : cases) {
    reply r = call(ajax_export_request, {}, c.body);
    ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
    EXPECT_EQ(r.head("Content-Type"), "text/plain");
    EXPECT_EQ(r.head("Expires"), "-1");
    EXPECT_EQ(kx_test::run_script("/usr/bin/python3", export_shape, r.body),
              std::string("host-ok | ") + c.hs + " | " + c.rs);
  }
  // The whole tree without end: Box, a child of both Servers and Annex, is one member (the reader
  // refuses a member twice), and the walk ends although the depth is the largest there is.
  reply r = call(ajax_export_request, {}, {{"id", "900"}, {"depth", "4294967295"}});
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", export_shape, r.body).substr(0, 164),
            "host-ok | 900:[902 912 909 901 906 907] 902:[904 903 17] 904:[905 908] 905:[] 908:[] 903:[11 12 13] 912:[903] "
            "909:[910 911 31] 910:[32 33] 911:[34 35] 901:[908 903]");
}

TEST_F(AjaxRequests, ExportRefusalsAndMissingIds) {
  kx6_user_obj* viewer = user(62, "<monitors>1</monitors><groups>0</groups><stats>0</stats>");
  kx6_user_obj* lister = user(63, "<monitors>8</monitors><stats>0</stats>");
  kx6_user_obj* stats = user(66, "<monitors>0</monitors><stats>8</stats>");
  for (kx6_user_obj* u : {viewer, lister, stats})
    EXPECT_EQ(call(ajax_export_request, {}, {{"id", "902"}}, u).status, "HTTP/1.1 200 ok") << u->id();
  for (const cgi_fields& body : {cgi_fields{{"id", "902"}}, cgi_fields{}}) {
    reply r = call(ajax_export_request, {}, body, nobody);
    EXPECT_EQ(r.status, "HTTP/1.1 403 Access Forbidden");
    EXPECT_EQ(r.head("Content-Length"), "0");
    EXPECT_EQ(r.body, "");
  }
  for (const cgi_fields& body : {cgi_fields{}, cgi_fields{{"id", "0"}}, cgi_fields{{"id", "x"}}}) {
    reply r = call(ajax_export_request, {}, body);
    EXPECT_EQ(r.status, "HTTP/1.1 404 Object not found");
    EXPECT_EQ(r.body, "");
  }
  // An id that names no container: no members, the record alone when it is one.
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", export_shape, call(ajax_export_request, {}, {{"id", "12"}}).body),
            "host-ok |  | 12/Beta/1/1");
}

TEST_F(AjaxRequests, GaugePicturesKeepTheNeedleOnTheScale) {
  auto picture = [&](const cgi_fields& q) {
    reply r = call(ajax_gauge_request, q);
    EXPECT_EQ(r.status, "HTTP/1.1 200 ok") << (q.empty() ? "" : q.back().second);
    EXPECT_EQ(r.head("Content-Type"), "image/bmp");
    EXPECT_EQ(r.head("Cache-Control"), "(none)");
    return r.body;
  };
  auto q = [](const char* min, const char* max, const char* value) {
    return cgi_fields{{"statkind", "cpuload"}, {"min", min}, {"max", max}, {"value", value}};
  };
  const std::string at100 = picture(q("0", "100", "100")), at0 = picture(q("0", "100", "0"));
  ASSERT_FALSE(at100.empty());
  EXPECT_NE(at100, at0);
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", picture_shape, at100).substr(0, 4), "BMP ");
  const struct {
    cgi_fields query;
    const std::string* same_as;
  } cases[] = {
      {q("0", "100", "150"), &at100}, {q("0", "100", "-5"), &at0}, {q("0", "100", "nan"), &at0},
      {q("0", "100", "inf"), &at100}, {q("0", "100", "1e300"), &at100}, {q("0", "100", ""), &at0},
      {{{"statkind", "x"}, {"max", "100"}}, &at0},
  };
  for (const auto& c : cases) EXPECT_TRUE(picture(c.query) == *c.same_as) << c.query.back().second;
  EXPECT_TRUE(picture(q("50", "50", "70")) == picture(q("50", "50", "50")));
  EXPECT_TRUE(picture(q("50", "80", "20")) == picture(q("50", "80", "50")));
  EXPECT_FALSE(picture(q("50", "80", "20")) == picture(q("50", "80", "60")));

  // Labels and legends change the picture; the dashboards' default style draws too.
  cgi_fields labelled = q("0", "100", "40");
  labelled.push_back({"label0", "40.00 %"});
  labelled.push_back({"label1", "CPU Usage: 40.00 %"});
  EXPECT_NE(picture(labelled), picture(q("0", "100", "40")));
  cgi_fields legends = q("0", "1200", "40");
  legends.push_back({"legendcnt", "5"});
  EXPECT_NE(picture(legends), picture(q("0", "1200", "40")));
  cgi_fields other = q("0", "100", "40");
  other.push_back({"gaugeid", "3518940621"});
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", picture_shape, picture(other)).substr(0, 4), "BMP ");
  other.back().second = "classic silver";
  EXPECT_NE(picture(other), picture(q("0", "100", "40")));

  const cgi_fields refused[] = {
      {{"min", "0"}, {"max", "100"}, {"value", "5"}},
      {{"statkind", "cpuload"}, {"gaugeid", "No Such Style"}},
      {{"statkind", "cpuload"}, {"label0", ""}},
      {{"statkind", "cpuload"}, {"label1", ""}},
      {{"statkind", "cpuload"}, {"legendcnt", "40000"}},
      {{"statkind", "cpuload"}, {"legendcnt", "-40000"}},
      {{"statkind", "cpuload"}, {"legendcnt", "99999999999999999999"}},
  };
  for (const auto& f : refused) {
    reply r = call(ajax_gauge_request, f);
    EXPECT_EQ(r.status, "HTTP/1.1 404 Object not found") << f.back().first << "=" << f.back().second;
    EXPECT_EQ(r.head("Content-Type") == "image/bmp", false);
  }
}

TEST_F(AjaxRequests, GroupListMarksTheSelectedGroup) {
  reply r = call(ajax_grouplist_request, {{"selected", "909"}, {"mode", "<m>"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(r.head("Content-Type"), "text/plain");
  EXPECT_NE(r.body.find("data-mode=\"&lt;m&gt;\""), std::string::npos) << r.raw;
  EXPECT_NE(r.body.find("<option value=\"909\" selected>Lab</option>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<option value=\"902\">Servers</option>"), std::string::npos) << r.body;
  r = call(ajax_grouplist_request, {}, {}, nobody);
  EXPECT_EQ(r.status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(r.body, "");
}

TEST_F(AjaxRequests, ViewStateCommandLists) {
  const struct {
    cgi_fields commands;
    const char* path;  // a value, or an element whose child elements are listed ("path/")
    const char* expect;
  } cases[] = {
      {{{"ensure", "$c, ui/cols"}, {"set", "$c/detail/width,40"}}, "ui/cols/detail/width", "40"},
      {{{"set", "a/b, c,d"}}, "a/b", " c,d"},
      {{{"SET", "x/y,1"}, {"other", "x"}, {"Set", "x/z,2"}}, "x/z", "2"},
      {{{"set", "object/id,6"}, {"set", "x/after,1"}}, "object/id", "5"},
      {{{"set", "object/id,6"}, {"set", "x/after,1"}}, "x/after", "<none>"},
      {{{"set", "event/results/x,1"}}, "event/results/x", "1"},
      {{{"set", "event/id,1"}}, "event/id", "<none>"},
      {{{"set", "\\\\ui//cols\\w,3"}}, "ui/cols/w", "3"},
      {{{"append", "ui/tags,a"}, {"append", "ui/tags, b "}, {"append", "ui/tags,"}, {"append", "ui/tags,c"}},
       "ui/tags#", "a b"},
      {{{"add", "ui/cols, c9"}, {"add", "ui/cols, c9"}}, "ui/cols/", "detail noc c9 c9"},
      {{{"add", "$n, ui/new/deep"}, {"set", "$n/v,1"}}, "ui/new/deep/v", "1"},
      {{{"move", "ui/cols/detail/c3, -1"}}, "ui/cols/detail/", "c1 c3 c2 c4"},
      {{{"move", "ui/cols/detail/c3, 1"}}, "ui/cols/detail/", "c1 c2 c4 c3"},
      {{{"move", "ui/cols/detail/c3, 0, abs"}}, "ui/cols/detail/", "c3 c1 c2 c4"},
      {{{"move", "ui/cols/detail/c1, -1, ABS"}}, "ui/cols/detail/", "c2 c3 c4 c1"},
      {{{"move", "ui/cols/detail/c1, 2, abs"}}, "ui/cols/detail/", "c2 c3 c1 c4"},
      {{{"move", "$m,ui/cols/detail/c4, -9"}, {"set", "$m/w,1"}}, "ui/cols/detail/c4/w", "1"},
      {{{"nth", "$k,ui/cols/detail,2"}, {"set", "$k/w,7"}}, "ui/cols/detail/c3/w", "7"},
      {{{"nth", "$k,ui/cols/detail,9"}, {"set", "$k/w,7"}, {"set", "after/x,1"}}, "after/x", "<none>"},
      {{{"find", "$f,ui/cols/noc/n1,dirty,1"}, {"set", "$f/ok,1"}}, "ui/cols/noc/n1/ok", "1"},
      {{{"find", "$f,ui/cols/nothing"}, {"set", "$f/w,1"}, {"set", "after/x,1"}}, "after/x", "<none>"},
      {{{"del", "object"}, {"set", "after/x,1"}}, "object/id", "5"},
      {{{"del", "object"}, {"set", "after/x,1"}}, "after/x", "<none>"},
      {{{"del", "ui/cols/noc"}}, "ui/cols/", "detail"},
      {{{"empty", "$e,ui/cols/detail"}, {"add", "$e/z"}}, "ui/cols/detail/", "z"},
      {{{"empty", "object"}}, "object/id", "5"},
      {{{"ensure", "$c,"}, {"set", "after/x,1"}}, "after/x", "<none>"},
  };
  kx6_user_obj* u = user(64, "<monitors>1</monitors>");
  cfg_users().insert(u);
  ASSERT_TRUE(config_write_object_file(u->copy_for_save().get(), false, u->id()));
  const std::string original = "<vs><object><id>5</id><nv/></object><ui><cols><detail><c1/><c2/><c3/><c4/></detail>"
                               "<noc><n1><dirty>1</dirty></n1></noc></cols></ui></vs>";
  for (const auto& c : cases) {
    ASSERT_TRUE(s->attach_tree(xml_parse(original.c_str()), true));
    reply r = call(ajax_vs_request, {{"save", "TRUE"}}, c.commands, u);
    ASSERT_EQ(r.body, "{done:true}");
    EXPECT_EQ(r.head("Content-Type"), "text/html");
    std::string got;
    const std::string path = c.path;
    if (path.back() == '/') {
      got = children(path.substr(0, path.size() - 1).c_str());
      if (!got.empty() && got.back() == ' ') got.pop_back();
    } else if (path.back() == '#') {
      xml_obj* e = xml_find_path(s->tree(), "ui", nullptr, nullptr, false);
      for (unsigned i = 0; const xml_value* v = xml_find_value(e, "tags", i); ++i) got += (i ? " " : "") + std::string(v->text);
    } else {
      got = vs(c.path);
    }
    EXPECT_EQ(got, c.expect) << c.commands.front().first << " " << c.commands.front().second;

    // The saved "ui" as a reader of its own finds it in the user's record file.
    const std::string file = config_record_path(u->type_id(), u->id());
    std::string native = file;
    for (char& ch : native)
      if (ch == '\\') ch = '/';
    const std::string py = R"PY(
import subprocess, sys, xml.etree.ElementTree as ET
path = open(sys.argv[1]).read().strip()
text = subprocess.run(['/usr/bin/python3', ')PY" + std::string(kx_test::source_dir()) + R"PY(/tests/harness/record_file_reader.py', '--xml', path],
                      stdout=subprocess.PIPE, check=True).stdout
ui = ET.fromstring(text).find('ui')
print(ET.tostring(ui).decode() if ui is not None else '<none>', end='')
)PY";
    const std::string stored = kx_test::run_script("/usr/bin/python3", py, native);
    EXPECT_NE(stored.find("<ui>"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("<dirty>"), std::string::npos) << stored;
    if (path.rfind("ui/", 0) == 0 && path.back() != '/' && path.back() != '#' && std::string(c.expect) != "<none>") {
      EXPECT_NE(stored.find(std::string(">") + c.expect + "<"), std::string::npos) << stored;
    }
  }
  // The record read back from its file still signs in with its password.
  int64_t id = 0;
  uint32_t type = 0;
  const char* error = nullptr;
  xml_ptr tree = config_read_object_file(config_record_path(u->type_id(), u->id()), &id, &type, &error);
  ASSERT_TRUE(tree) << error;
  kx6_user_obj again(id, type);
  ASSERT_TRUE(again.attach_tree(tree.release(), true));
  ASSERT_TRUE(again.digest());
  EXPECT_EQ(std::string(again.digest()).substr(0, 40), http_digest_ha1("u64", "p").substr(0, 40));
}
