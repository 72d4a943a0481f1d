// The group trees of the browser: the gettree program run in nodejs against a stub tree control,
// its node array read by Python's json, the ancestry of objects, and the treeinfo array with its
// control entry, device map and children digests checked against Python's hashlib.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "tests/web/script_runner.h"
#include "tests/web/tree_fixture.h"
#include "web/pages/devices/group_tree.h"
#include "web/pages/devices/tree_js.h"
#include "harness/test_paths.h"

namespace {

// Runs a gettree program with a stub KX that logs every render and select.
const char* const gettree_stub = R"JS(
const vm = require('vm');
const program = require('fs').readFileSync(process.argv[2], 'utf8');
const log = [];
const tree = {
  render(o) { log.push('render ' + o.node.id + (o.root && o.open ? '' : ' !root')); },
  select(div, name) { log.push('select ' + div + ' ' + name); },
  search(id) { return id === null ? null : { obj: 'div:' + id }; },
  expand() { log.push('expand'); },
};
const ctx = {
  KX: {
    caches: { TREE: { item: () => null }, EXPANDED: { item: () => ({ cache: { each(f) { f('x'); } } }) } },
    ui: { tree: { create: (o) => { log.push('create ' + o.id + ' ' + o.tree); return tree; } } },
    $: (id) => '$' + id,
    dom: { up: (e, tag) => 'up(' + e + ',' + tag + ')' },
  },
  group_icons() {}, group_onexpand() {}, group_onclick() {},
};
vm.createContext(ctx);
vm.runInContext('Array.prototype.each = function(f) { this.forEach(f); };', ctx);
vm.runInContext(program, ctx);
console.log(log.join('\n'));
)JS";

// The node array between "var _tree_data = [" and "];" through Python's json: one line per node,
// children indented.
const char* const node_reader = R"PY(
import json, sys
t = open(sys.argv[1]).read()
a = t.index('var _tree_data = [') + len('var _tree_data = ')
b = t.index('];', a) + 1
def show(n, depth):
    keys = ','.join(k for k in n.keys() if k not in ('nodes', 'more'))
    print('  ' * depth + '%s %s %s %s %s%s' % (n['id'], n['ico'], n['lbl'], n['type'], keys, ' more' if n.get('more') == 'true' else ''))
    for c in n.get('nodes', []):
        show(c, depth + 1)
for n in json.loads(t[a:b]):
    show(n, 0)
)PY";

// Evaluates a treeinfo reply: one line per array entry.
const char* const treeinfo_reader = R"JS(
const vm = require('vm');
const a = vm.runInNewContext(require('fs').readFileSync(process.argv[2], 'utf8'));
for (const n of a) console.log(Object.keys(n).map(k => k + '=' + n[k]).join(' '));
)JS";

class GroupTrees : public kx_test::tree_fixture {
 protected:
  std::string gettree(const cgi_fields& q, const cgi_fields& b, kx6_viewstate_obj* s = nullptr) {
    std::string out;
    if (!ajax_gettree_text(q, b, s, admin, out)) return "refused";
    return out;
  }
  std::string treeinfo(const cgi_fields& q, const cgi_fields& b = {}) {
    std::string out;
    if (!ajax_treeinfo_text(q, b, admin, out)) return "refused";
    return out;
  }
  static std::string path(int64_t id, int64_t hint) {
    std::vector<int64_t> stack;
    if (!group_tree_path(stack, id, hint)) return "none";
    std::string s;
    for (int64_t i : stack) s += std::to_string(i) + " ";
    return s;
  }
  static std::string key(kx6_group_obj* g) {
    group_visit_set v;
    MemQ q;
    kx6_group_obj::write_status_key(g, &v, &q);
    return q.to_string();
  }
};

TEST_F(GroupTrees, AncestryOfContainersMonitorsAndDevices) {
  EXPECT_EQ(path(905, 0), "905 904 902 900 ");
  // A monitor starts from its container; a device from its first parent or the hint.
  EXPECT_EQ(path(17, 0), "902 900 ");
  EXPECT_EQ(path(11, 0), "903 902 900 ");
  EXPECT_EQ(path(903, 0), "903 902 900 ");
  EXPECT_EQ(path(903, 912), "903 912 900 ");
  EXPECT_EQ(path(903, 4242), "none");
  EXPECT_EQ(path(0, 0), "none");
  EXPECT_EQ(path(4242, 0), "none");
  EXPECT_EQ(group_tree_find_parent(903), 902);
  EXPECT_EQ(group_tree_find_parent(0), 0);
  // A parent cycle of a damaged store ends the walk.
  sub_b->set_parent_id(905);
  EXPECT_EQ(path(905, 0), "905 ");
  sub_a->set_parent_id(905);
  sub_b->set_parent_id(904);
  EXPECT_EQ(path(905, 0), "905 904 ");
}

TEST_F(GroupTrees, GetTreeProgramRendersThePathAndSelectsIt) {
  if (!kx_test::have_program("/usr/bin/node") || !kx_test::have_program("/usr/bin/python3"))
    GTEST_SKIP() << "needs nodejs and python3";
  // A monitor's id gives its parent's path; the last node is selected.
  std::string p = gettree({{"q", "17"}}, {});
  EXPECT_EQ(kx_test::run_script("/usr/bin/node", gettree_stub, p),
            "create grouptree $tree-data\nrender 900\nrender 900.902\nexpand\nselect div:900.902 grouptree\n")
      << p;
  const std::string servers_children = "  904 " + key(sub_a) + " Alpha 'Sub' g id,ico,lbl,type more\n  903 " +
                                       key(box) + " Box o id,ico,lbl,type\n";
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", node_reader, p),
            "900 " + key(root) + " My Network g id,ico,lbl,type\n"
            "  901 " + key(managed) + " All Managed Devices g id,ico,lbl,type\n"
            "  912 " + key(annex) + " Annex g id,ico,lbl,type more\n"
            "  909 " + key(lab) + " Lab g id,ico,lbl,type more\n"
            "  902 " + key(servers) + " Servers g id,ico,lbl,type more\n"
            "  907 " + key(net) + " 10.0.0.0 g id,ico,lbl,type\n"
            "  906 " + key(smart) + " Failing g id,ico,lbl,type\n"
            "900.902 " + key(servers) + " Servers g id,ico,lbl,type\n" + servers_children)
      << p;

  // A device without qid takes its first parent, with qid that container; "tid" stands in for q.
  p = gettree({{"tid", "903"}}, {});
  EXPECT_NE(kx_test::run_script("/usr/bin/node", gettree_stub, p).find("render 900.902.903\nexpand\nselect div:900.902.903"),
            std::string::npos)
      << p;
  p = gettree({}, {{"q", "903"}, {"qid", "912"}});
  EXPECT_EQ(kx_test::run_script("/usr/bin/node", gettree_stub, p),
            "create grouptree $tree-data\nrender 900\nrender 900.912\nrender 900.912.903\nexpand\n"
            "select div:900.912.903 grouptree\n");
  // qid naming "All Managed Devices" is no hint.
  p = gettree({{"q", "903"}, {"qid", "901"}}, {});
  EXPECT_NE(kx_test::run_script("/usr/bin/node", gettree_stub, p).find("render 900.902.903\n"), std::string::npos) << p;

  // Requested nodes: "u" fields name a container by the id after the last "."; the id is written
  // as posted (escaped); other fields and unknown ids are left out.
  p = gettree({{"q", "900"}}, {{"u1", "900.904"}, {"u", "904"}, {"ux", "902"}, {"u2", "x'\".902"}, {"u3", "4242"}});
  EXPECT_EQ(kx_test::run_script("/usr/bin/node", gettree_stub, p),
            "create grouptree $tree-data\nrender 900.904\nrender 904\nrender x'\".902\nrender 900\nexpand\n"
            "select div:900 grouptree\n")
      << p;
  const std::string read = kx_test::run_script("/usr/bin/python3", node_reader, p);
  EXPECT_EQ(read.substr(0, read.find("\n900 ") + 1),
            "900.904 " + key(sub_a) + " Alpha 'Sub' g id,ico,lbl,type\n  905 " + key(sub_b) +
                " Beta Sub g id,ico,lbl,type\n  908 " + key(web) + " Web o id,ico,lbl,type\n"
                "904 " + key(sub_a) + " Alpha 'Sub' g id,ico,lbl,type\n  905 " + key(sub_b) +
                " Beta Sub g id,ico,lbl,type\n  908 " + key(web) + " Web o id,ico,lbl,type\n"
                "x'\".902 " + key(servers) + " Servers g id,ico,lbl,type\n" + servers_children)
      << p;

  // The session's own id: the root's path, the search entry selected, no node chosen.
  kx6_viewstate_obj* s = session(4242);
  p = gettree({{"q", "4242"}}, {}, s);
  EXPECT_EQ(kx_test::run_script("/usr/bin/node", gettree_stub, p),
            "create grouptree $tree-data\nrender 900\nexpand\nselect up($f4242,DIV) grouptree\n")
      << p;
  // An unknown q: no path nodes, nothing selected.
  EXPECT_EQ(kx_test::run_script("/usr/bin/node", gettree_stub, gettree({{"q", "77"}}, {})),
            "create grouptree $tree-data\nexpand\n");
  std::string refused;
  EXPECT_FALSE(ajax_gettree_text({}, {}, nullptr, nobody, refused));
}

TEST_F(GroupTrees, TreeInfoNodesControlEntryAndDigests) {
  if (!kx_test::have_program("/usr/bin/node") || !kx_test::have_program("/usr/bin/python3"))
    GTEST_SKIP() << "needs nodejs and python3";
  // Without "nodes": the root group expanded, its children after it.
  std::string t = treeinfo({});
  EXPECT_EQ(t.substr(0, 2), "([");
  EXPECT_NE(t.find("'},\r\n{id:'912'"), std::string::npos) << t;
  const std::string k_root = kx_test::run_script(
      "/usr/bin/python3",
      "import hashlib\nprint(hashlib.md5(b'901All Managed Devices\\0;912Annex\\0;909Lab\\0;902Servers\\0;"
      "907' + b'10.0.0.0\\0;906Failing\\0').hexdigest())\n",
      "");
  EXPECT_EQ(kx_test::run_script("/usr/bin/node", treeinfo_reader, t),
            "id=900 ico=" + key(root) + " e=0 lbl=My Network t=g c=901;912;909;902;907;906 k=" + k_root +
                "id=901 ico=" + key(managed) + " e=1 lbl=All Managed Devices t=g\n"
                "id=912 ico=" + key(annex) + " e=0 lbl=Annex t=g\n"
                "id=909 ico=" + key(lab) + " e=0 lbl=Lab t=g\n"
                "id=902 ico=" + key(servers) + " e=0 lbl=Servers t=g\n"
                "id=907 ico=" + key(net) + " e=1 lbl=10.0.0.0 t=g\n"
                "id=906 ico=" + key(smart) + " e=1 lbl=Failing t=g\n"
                "id=control selection= map=\n")
      << t;

  // "nodes" with "doparents": the ancestors collapsed and written once, the node expanded with its
  // children; the device below it is mapped to it by position; the selection is escaped.
  t = treeinfo({{"nodes", " 904 ;x;;902"}, {"doparents", "true"}, {"selected", "1.7'x"}}, {{"nodes", "904"}});
  const std::string k_sub_a = kx_test::run_script(
      "/usr/bin/python3", "import hashlib\nprint(hashlib.md5(b\"905Beta Sub\\0;908Web\\0\").hexdigest())\n", "");
  std::string got = kx_test::run_script("/usr/bin/node", treeinfo_reader, t);
  EXPECT_EQ(got,
            "id=904 ico=" + key(sub_a) + " e=0 lbl=Alpha 'Sub' t=g c=905;908 k=" + k_sub_a +
                "id=905 ico=" + key(sub_b) + " e=1 lbl=Beta Sub t=g\n"
                "id=908 ico=" + key(web) + " e=1 lbl=Web t=o\n"
                "id=902 ico=" + key(servers) + " e=0 lbl=Servers t=g c=904;903 k=" +
                kx_test::run_script("/usr/bin/python3",
                                    "import hashlib\nprint(hashlib.md5(b'904Alpha \\'Sub\\'\\0;903Box\\0').hexdigest())\n", "") +
                "id=903 ico=" + key(box) + " e=1 lbl=Box t=o\n"
                "id=900 ico=" + key(root) + " e=0 lbl=My Network t=g\n"
                "id=control selection=1.7'x map=0,2;3,4\n")
      << t;
  EXPECT_NE(t.find("selection:'1.7\\u0027x'"), std::string::npos) << t;

  // Ancestors expanded with "dofull"; a container already written is not written again.
  got = kx_test::run_script("/usr/bin/node", treeinfo_reader, treeinfo({{"nodes", "905"}, {"doparents", "true"}, {"dofull", "true"}}));
  std::string ids;
  for (size_t at = got.find("id="); at != std::string::npos; at = got.find("\nid=", at + 1))
    ids += got.substr(at + (got[at] == '\n' ? 4 : 3), got.find(' ', at + 1) - at - (got[at] == '\n' ? 4 : 3)) + " ";
  EXPECT_EQ(ids, "905 904 908 902 903 900 901 912 909 907 906 control ") << got;

  // Minimal: id, ico, e, and k for expanded nodes.
  got = kx_test::run_script("/usr/bin/node", treeinfo_reader, treeinfo({{"nodes", "904"}, {"dominimal", "true"}}));
  EXPECT_EQ(got, "id=904 ico=" + key(sub_a) + " e=0 k=" + k_sub_a + "id=905 ico=" + key(sub_b) + " e=1\nid=908 ico=" +
                     key(web) + " e=1\nid=control selection= map=0,2\n");
  std::string refused;
  EXPECT_FALSE(ajax_treeinfo_text({}, {}, nobody, refused));
}

}  // namespace

// A tree text kept between requests is the one worked out afresh, after each kind of change the
// tree shows, and is worked out only once while nothing changes.
TEST_F(GroupTrees, KeptTreeTextsAreTheFreshOnesAfterEveryChange) {
  const cgi_fields q = {{"q", "33"}, {"sid", "s1"}, {"_", "1"}}, b = {{"u1", "900.909"}};
  const cgi_fields info = {{"selected", "35"}, {"doparents", "1"}};
  int made = 0;
  auto kept = [&](bool tree) {
    std::string out;
    EXPECT_TRUE(group_tree_kept_text(tree ? "gettree" : "treeinfo", tree ? q : info, tree ? b : cgi_fields{}, 7, out,
                                     [&](std::string& t) {
                                       ++made;
                                       return tree ? ajax_gettree_text(q, b, nullptr, admin, t)
                                                   : ajax_treeinfo_text(info, {}, admin, t);
                                     }));
    return out;
  };
  const struct {
    const char* change;
    std::function<void()> make;
  } changes[] = {
      {"nothing", [] {}},
      {"a monitor's state", [&] { dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(35).get())->change_state(MONITOR_UP); }},
      {"a container's name", [&] {
         config_lock_guard g("test");
         g.lock_write();
         xml_set_value_at_path(sub_c->tree(), "nv/ui/name", "Renamed");
         g.unlock();
       }},
      {"a new child container", [&] { group(3899997, 913, "New", lab); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    const std::string before[] = {kept(true), kept(false)};
    made = 0;
    EXPECT_EQ(kept(true), before[0]);
    EXPECT_EQ(kept(false), before[1]);
    EXPECT_EQ(made, 0) << "worked out again with nothing changed";
    c.make();
    const std::string fresh[] = {gettree(q, b), treeinfo(info)};
    EXPECT_EQ(kept(true), fresh[0]);
    EXPECT_EQ(kept(false), fresh[1]);
    if (std::string(c.change) != "nothing") {
      EXPECT_NE(fresh[0], before[0]) << "the change is not in the tree";
    }
  }
}

// The tree's icons, as the browser scripts draw them (kxstate.js, then kxtree.js): for every state
// of a status key the tooltip names the state in the word of the picture's mark, which the status
// views' marks show.
TEST(GroupTreeIcons, TheTooltipNamesTheStateTheMarkShows) {
  if (!kx_test::have_program("/usr/bin/node")) GTEST_SKIP() << "needs nodejs";
  const std::string script = std::string(R"JS(
const vm = require('vm'), fs = require('fs');
const ctx = { document: { getElementById: () => null } };
ctx.window = ctx;
vm.createContext(ctx);
for (const f of [')JS") + kx_test::source_path("web/files/internal/js/kxstate.js") + "', '" +
                             kx_test::source_path("web/files/internal/js/kxtree.js") + R"JS('])
  vm.runInContext(fs.readFileSync(f, 'utf8'), ctx);
for (let code = 0; code <= 8; ++code) {
  const icon = { attrs: {}, setAttribute(k, v) { this.attrs[k] = v; } };
  ctx.group_icons(icon, code + '_9');
  console.log(code + '|' + icon.title + '|' + icon.className + '|' + icon.attrs['aria-label']);
}
)JS";
  const std::string want =
      "0|Device, lost|ico state-icon state-lost|Device, lost\n"
      "1|Device, down|ico state-icon state-down|Device, down\n"
      "2|Device, warn|ico state-icon state-warn|Device, warn\n"
      "3|Device, suspended|ico state-icon state-suspended|Device, suspended\n"
      "4|Device, maintenance|ico state-icon state-maintenance|Device, maintenance\n"
      "5|Device, uninitialized|ico state-icon state-uninitialized|Device, uninitialized\n"
      "6|Device, up|ico state-icon state-up|Device, up\n"
      "7|Device, disabled|ico state-icon state-disabled|Device, disabled\n"
      "8|Device, no state known|ico state-icon state-unknown|Device, no state known\n";
  EXPECT_EQ(kx_test::run_script("/usr/bin/node", script, ""), want);
}
