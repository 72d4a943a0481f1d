// The dashboard member list's order against a sort of the whole store (the order it is defined
// by: every monitor and container sorted, then the container's members picked out), over stores
// where members tie on every sort key and where groups form a cycle, so that the status of a group
// depends on which group was evaluated first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>

#include "base/memq.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/tpl_list_store.h"
#include "tests/web/tree_fixture.h"
#include "web/pages/dashboard/dashboard_detail_items.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/monitors/list_page_data.h"

namespace {

// "<id>:<ico> " for each row of the container's member list, in the order of a sort of all
// monitors and all containers of the store with the list's two orders.
std::string full_store_rows(int64_t id, kx6_viewstate_obj* session) {
  std::unordered_set<int64_t> members, linked;
  list_query_members(id, session, members, linked);
  auto in_sets = [&](int64_t i) { return members.count(i) || linked.count(i); };
  tpl_list_store store;
  tpl_object_list* list = store.first_list();
  list->add_collection(cfg_monitors());
  list->add_collection(cfg_containers());
  std::string rows;
  list->sort("{d} .mon.severity, .mon.nv/ui/name", nullptr);
  for (size_t i = 0; i < list->count(); ++i) {
    config_obj* r = list->at(i);
    if (!config_is_monitor_type(r->type_id()) || !in_sets(r->id())) continue;
    sz_ptr severity;
    const bool known = r->get_property(".mon.severity", severity) && severity && *severity.get();
    rows += std::to_string(r->id()) + ":" + (known ? severity.get() : "7") + " ";
  }
  group_visit_set visit;
  list->sort("{d} .grp.severity.both, {d} .grp.sortn, .grp.nv/ui/name", &visit);
  for (size_t i = 0; i < list->count(); ++i) {
    config_obj* r = list->at(i);
    kx6_group_obj* g = config_is_container_type(r->type_id()) ? config_as_group(r) : nullptr;
    if (!g || !in_sets(r->id())) continue;
    MemQ key;
    kx6_group_obj::write_status_key(g, &visit, &key);
    rows += std::to_string(r->id()) + ":" + key.read_string() + " ";
  }
  return rows;
}

// The same from the member list's JSON text (ids are digits, icons have no quotes).
std::string written_rows(const std::string& text) {
  std::string rows;
  for (size_t at = text.find("{\"id\":\""); at != std::string::npos; at = text.find("{\"id\":\"", at + 1)) {
    const size_t id = at + 7, ico = text.find("\"ico\":\"", id);
    if (ico == std::string::npos) break;
    rows += text.substr(id, text.find('"', id) - id) + ":" + text.substr(ico + 7, text.find('"', ico + 7) - ico - 7) + " ";
  }
  return rows;
}

class MemberListOrder : public kx_test::tree_fixture {
 protected:
  void SetUp() override {
    tree_fixture::SetUp();
    dashboard_detail_items_install();
    // Enough records beside the members that a sort of the whole store does not keep the store's
    // order among equal keys.
    filler = group(3899973, 990, "Filler", lab);
    for (int i = 0; i < 60; ++i)
      monitor(2000 + i, "F" + std::to_string(i % 7), i % 3 ? MONITOR_UP : MONITOR_DOWN, filler);
  }
  std::string member_list(config_obj* target) {
    dashboard_render_context ctx;
    ctx.target = target;
    ctx.session = session(4242);
    ctx.user = admin;
    ctx.cell_id = "3";
    xml_ptr cell(xml_parse("<cell><subid>3</subid></cell>"));
    memberlist(ctx, cell.get());
    ctx.release();
    return ctx.items.read_string();
  }
  // A group "Top" (id) whose member "A" reaches a cycle of two groups: A and a second member "Y",
  // or "X" below A and "Y" elsewhere. X (or A) reads as up when evaluated first, as down when Y is
  // (no lost monitor that would end the walk early).
  kx6_group_obj* cycle_case(int64_t id, bool below_member) {
    kx6_group_obj* top = group(3899997, id, "Top", root);
    kx6_group_obj* y = group(3899997, id + 1, "Y", below_member ? lab : top);
    kx6_group_obj* a = group(3899997, id + 2, "A", top);
    kx6_group_obj* x = below_member ? group(3899997, id + 3, "X", a) : a;
    x->children().insert(y);
    y->children().insert(x);
    monitor(id * 3, "up", MONITOR_UP, x);
    monitor(id * 3 + 1, "down", MONITOR_DOWN, y);
    for (int d = 0; d < 8; ++d) group(3899973, id + 10 + d, "D" + std::to_string(d), top);
    return top;
  }
  kx6_group_obj* filler = nullptr;
};

TEST_F(MemberListOrder, TiesAndCyclesAnswerAsTheWholeStoreSorted) {
  static constexpr uint32_t states[] = {MONITOR_UP, MONITOR_DOWN, MONITOR_WARN, MONITOR_LOST, MONITOR_DISABLED};
  const struct {
    const char* what;
    std::function<kx6_group_obj*()> build;
  } cases[] = {
      {"distinct keys",
       [&] {
         kx6_group_obj* rack = group(3899997, 1000, "Rack", root);
         for (int d = 0; d < 12; ++d) {
           kx6_group_obj* dev = group(3899973, 1001 + d, "Dev " + std::to_string(d), rack);
           monitor(3000 + d, "M" + std::to_string(d), states[d % 5], dev);
         }
         for (int i = 0; i < 20; ++i) monitor(3100 + i, "R" + std::to_string(i), states[i % 5], rack);
         return rack;
       }},
      {"monitors with equal state and name",
       [&] {
         kx6_group_obj* dev = group(3899973, 1100, "Twins", root);
         for (int i = 0; i < 40; ++i) monitor(3200 + i, i % 2 ? "Ping" : "ping", states[i % 3 ? 0 : 1], dev);
         return dev;
       }},
      {"containers with equal status, sort number and name",
       [&] {
         kx6_group_obj* rack = group(3899997, 1200, "Rack", root);
         for (int d = 0; d < 30; ++d) {
           kx6_group_obj* dev = group(3899973, 1201 + d, d % 2 ? "Same" : "SAME", rack);
           monitor(3300 + d, "M", d % 4 ? MONITOR_UP : MONITOR_DOWN, dev);
         }
         return rack;
       }},
      {"two member groups containing each other", [&] { return cycle_case(1300, false); }},
      {"a cycle below a member group", [&] { return cycle_case(1400, true); }},
  };
  for (const auto& c : cases) {
    kx6_group_obj* target = c.build();
    ASSERT_NE(target, nullptr) << c.what;
    const std::string text = member_list(target);
    EXPECT_EQ(written_rows(text), full_store_rows(target->id(), session(4242))) << c.what << "\n" << text;
    EXPECT_NE(written_rows(text), "") << c.what;
  }
  // The tree fixture's own containers, the root included.
  for (kx6_group_obj* g : {root, servers, lab, box, annex, sub_a, smart, managed})
    EXPECT_EQ(written_rows(member_list(g)), full_store_rows(g->id(), session(4242))) << g->id();
}

}  // namespace
