// The list built-ins that read the registries: kinds, members, parents, crumbs, downscale and the
// lists a web session names.
#include <gtest/gtest.h>

#include "config/viewstate_obj.h"
#include "tests/config/container_fixture.h"
#include "tests/web/server/tpl_test_util.h"
#include "config/tpl_list_store.h"
#include "web/server/tpl_list_provider.h"

namespace {

using kx_test::tpl_eval;

// Answers .vs.id with 4242, the id of the session object that RecordsTheSessionNames inserts;
// load_fromvs takes no session argument, so the two numbers have to agree. For another expression
// it returns false and writes nothing.
bool session_id_provider(char* e, void*, MemQ& out, tpl_context&, int32_t) {
  if (std::string(e) != ".vs.id") return false;
  out.append_str("4242");
  return true;
}

class TplListStore : public kx_test::container_fixture {
 protected:
  // Builds the tree behind the expected ids: 900 holds 901, 901 holds monitor 1 and group 902, and
  // 902 holds monitors 2 and 3. A record added here would also show up in the loads of a whole
  // kind.
  void SetUp() override {
    root = add(3899998, 900);
    cfg_root_group_id() = 900;
    outer = add(3899997, 901, root);
    inner = add(3899997, 902, outer);
    add_monitor(1, MONITOR_UP, outer);
    add_monitor(2, MONITOR_UP, inner);
    add_monitor(3, MONITOR_UP, inner);
    // The store is the provider's context pointer, so expressions evaluated through ctx and direct
    // calls on store.current_list() work on the same list.
    ctx.add_provider(tpl_list_provider, &store);
    ctx.add_provider(session_id_provider, nullptr);
  }
  std::string ids() {
    std::string s;
    tpl_object_list* l = store.current_list();
    for (size_t i = 0; i < l->count(); ++i) s += std::to_string(l->at(i)->id()) + " ";
    return s;
  }
  // Drops the current list first; popping the last one leaves an empty list, so e starts from
  // nothing. The text that e itself writes is discarded.
  std::string fresh(const std::string& e) {
    tpl_eval(ctx, ".sel.pop()");
    tpl_eval(ctx, e);
    return ids();
  }
  kx6_group_obj *root = nullptr, *outer = nullptr, *inner = nullptr;
  tpl_list_store store;
  tpl_context ctx;
};

TEST_F(TplListStore, KindsMembersParentsCrumbsAndDownscale) {
  EXPECT_EQ(fresh(".sel.load(\"MONITORS\")"), "1 2 3 ");
  EXPECT_EQ(fresh(".sel.load(\"groups\")"), "900 901 902 ");
  EXPECT_EQ(fresh(".sel.load(\"filters\")"), "");
  EXPECT_EQ(fresh(".sel.load(\"nosuch\")"), "");
  EXPECT_EQ(fresh(".sel.add(\"groups\",\"902\")"), "902 ");
  EXPECT_EQ(fresh(".sel.add(\"monitors\",\"902\")"), "");
  fresh(".sel.load(\"groups\",\"901\",\"col\")");
  EXPECT_EQ(store.current_list()->count(), 3u) << "a group's col: every monitor below";
  for (int64_t id : {1, 2, 3}) EXPECT_TRUE(store.current_list()->contains(id)) << id;
  EXPECT_EQ(fresh(".sel.load_parents(\"2\")"), "902 ");
  EXPECT_EQ(fresh(".sel.load_parents(\"902\")"), "901 ");
  EXPECT_EQ(fresh(".sel.load_parents(\"900\")"), "");
  // First the path from the root down to 902, then the other arguments in turn; 902 appears twice
  // because a repeat is kept.
  EXPECT_EQ(fresh(".sel.load_crumbs(\"902\",\"902\",\"3\")"), "900 901 902 902 3 ");
  tpl_eval(ctx, ".sel.pop()");
  tpl_eval(ctx, ".sel.add(\"groups\",\"902\")");
  tpl_eval(ctx, ".sel.add(\"monitors\",\"1\")");
  tpl_eval(ctx, ".sel.add(\"monitors\",\"2\")");
  // Group 902 gives way to its monitors 2 and 3. Monitor 2 is in the list already and must not be
  // counted twice, hence three objects and not four.
  tpl_eval(ctx, ".sel.downscale()");
  std::string got = ids();
  EXPECT_EQ(store.current_list()->count(), 3u) << got;
  for (int64_t id : {1, 2, 3}) EXPECT_TRUE(store.current_list()->contains(id)) << id;

  tpl_eval(ctx, ".sel.pop()");
  config_obj_table table;
  table.insert(cfg_monitors().find(3).get());
  store.current_list()->add_table(table);
  EXPECT_EQ(ids(), "3 ");
}

TEST_F(TplListStore, RecordsTheSessionNames) {
  config_ref session(new kx6_viewstate_obj(4242));
  // The path sel is looked up under object, /top from the root of the tree. Of the children of
  // sel, 1 and 3 are monitors; -7 and x match no record, and the 2 in e/f lies a level too deep to
  // be read.
  session->attach_tree(xml_parse("<s><object><sel><a>1</a><b>-7</b><c>x</c><d>3</d><e><f>2</f></e></sel></object>"
                                 "<top><z>2</z></top></s>"),
                       true);
  cfg_sessions().insert(session.get());
  EXPECT_EQ(fresh(".sel.load_fromvs(\"monitors\",\"sel\")"), "1 3 ");
  EXPECT_EQ(fresh(".sel.load_fromvs(\"monitors\",\"/top\")"), "2 ");
  EXPECT_EQ(fresh(".sel.load_fromvs(\"maints\",\"sel\")"), "") << "not a kind of this built-in";
  cfg_sessions().clear();
}

// A page's visit set decides a container's members-only severity key; the severity of both sides
// is the record's own (the state every view shows), with or without a visit set.
TEST_F(TplListStore, SeverityKeysFollowTheVisitSet) {
  auto named = [](const char* name) { return std::string("<nv><ui><name>") + name + "</name></ui></nv>"; };
  kx6_group_obj* maint = add(config_typeid::group, 910, root, named("c"));
  kx6_group_obj* depends = add(config_typeid::group, 911, root, named("b"));
  kx6_group_obj* up = add(config_typeid::group, 912, root, named("a"));
  add_monitor(11, MONITOR_MAINTENANCE, maint);
  add_monitor(12, MONITOR_UP, depends);
  // Monitor 13 is down but lies outside group 911: the group's own member is up, so the fault
  // counts in .severity.both and not in .severity.
  depends->dependencies().insert(add_monitor(13, MONITOR_DOWN));
  add_monitor(14, MONITOR_UP, up);

  auto order = [&](const char* spec, group_visit_set* visit) {
    tpl_eval(ctx, ".sel.pop()");
    for (const char* id : {"910", "911", "912"}) tpl_eval(ctx, std::string(".sel.add(\"groups\",\"") + id + "\")");
    store.current_list()->sort(spec, visit);
    return ids();
  };
  const struct {
    const char* spec;
    bool with_visit;
    const char* ids;
    const char* why;
  } cases[] = {
      {"{d} .grp.severity, .grp.nv/ui/name", true, "910 912 911 ", "members alone: maintenance 4, then up by name"},
      {"{d} .grp.severity.both, .grp.nv/ui/name", true, "911 912 910 ", "the down dependency first; maintenance is 7"},
      {"{d} .grp.severity.both, .grp.nv/ui/name", false, "911 912 910 ", "the same without a visit set"},
      {"{-d} .grp.severity.both, .grp.nv/ui/name", true, "910 912 911 ", "descending"},
  };
  for (const auto& c : cases) {
    // A new set for each case, since statuses recorded by one sort would be used by the next.
    group_visit_set visit;
    EXPECT_EQ(order(c.spec, c.with_visit ? &visit : nullptr), c.ids) << c.spec << ": " << c.why;
  }

  // One evaluation: a status the set already holds is the one the sort uses.
  group_visit_set seen;
  // Without this entry 912 would be up like 911 and come after 910, whose maintenance is 4. The
  // stored 0 sorts before 4, so 912 leads.
  seen.set_first(912, 0);
  EXPECT_EQ(order("{d} .grp.severity", &seen), "912 910 911 ");
  EXPECT_EQ(kx6_group_obj::group_status(up, &seen, false), 0);
}

}  // namespace
