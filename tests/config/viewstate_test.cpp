#include "config/viewstate_obj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/memq.h"
#include "config/collection.h"
#include "config/report_link.h"

namespace {

std::vector<std::vector<unsigned char>>& cancels() {
  static std::vector<std::vector<unsigned char>> sent;
  return sent;
}

void record_cancel(const char* command, const void* body, uint32_t length) {
  ASSERT_STREQ(command, "cancel.1");
  auto* b = static_cast<const unsigned char*>(body);
  cancels().emplace_back(b, b + length);
}

struct ViewState : ::testing::Test {
  void SetUp() override {
    cancels().clear();
    rpt_set_command_sender(record_cancel);
  }
  void TearDown() override { rpt_set_command_sender(nullptr); }
};

xml_ptr results(bool failed) {
  xml_ptr r(xml_new());
  xml_add_value(r.get(), "rows", "3");
  if (failed) xml_add_value(r.get(), "errorcode", "219");
  return r;
}

std::string property(config_obj& r, const char* key) {
  sz_ptr out;
  return r.get_property(key, out) && out ? out.get() : "<none>";
}

}  // namespace

TEST_F(ViewState, EventProtocol) {
  config_ref held(new kx6_viewstate_obj(0x0000000700000009LL));
  auto& s = static_cast<kx6_viewstate_obj&>(*held);
  EXPECT_EQ(s.type_id(), KX6_VIEWSTATE_TYPEID);
  EXPECT_NE(s.created_time, 0u);
  // A fresh session has no event.
  EXPECT_EQ(s.event_status(), 3);
  EXPECT_EQ(s.get_event_id(), 0);
  EXPECT_EQ(s.get_event_sponsor(), 0);
  EXPECT_FALSE(s.event_desc_is(""));

  int64_t first = s.begin_event(42, "Test Alert");
  EXPECT_NE(first, 0);
  EXPECT_EQ(s.get_event_id(), first);
  EXPECT_EQ(s.get_event_sponsor(), 42);
  EXPECT_EQ(s.event_status(), 2);
  EXPECT_TRUE(s.event_desc_is("test alert"));
  EXPECT_FALSE(s.event_desc_is("test"));

  // A new event replaces the first; the first job's results are dropped.
  int64_t second = s.begin_event(43, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(s.event_desc_is(""));
  EXPECT_FALSE(s.set_event_results(first, results(false)));
  EXPECT_EQ(s.event_status(), 2);
  EXPECT_EQ(xml_count_elements(s.tree(), "event"), 1u);

  EXPECT_TRUE(s.set_event_results(second, results(true)));
  EXPECT_EQ(s.event_status(), 1);
  // Later results replace earlier ones.
  EXPECT_TRUE(s.set_event_results(second, results(false)));
  EXPECT_EQ(s.event_status(), 0);
  EXPECT_EQ(xml_count_elements(xml_find_child(s.tree(), "event"), "results"), 1u);

  s.add_attachment("VFS.ZIP", "PK\3\4", 4);
  const auto* zip = s.find_vfs_zip();
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->length, 4u);
  EXPECT_EQ(zip->data[4], 0);
  s.end_event();
  EXPECT_EQ(s.event_status(), 3);
  EXPECT_EQ(s.find_vfs_zip(), nullptr);
  EXPECT_FALSE(s.set_event_results(second, results(false)));  // no event: freed
  EXPECT_TRUE(cancels().empty());
}

TEST_F(ViewState, MalformedEventIdReadsZero) {
  config_ref held(new kx6_viewstate_obj(5));
  auto& s = static_cast<kx6_viewstate_obj&>(*held);
  for (const char* bad : {"12x", "", "abc", "99999999999999999999"}) {
    s.end_event();
    xml_obj* e = xml_add_new_child(s.tree(), "event");
    xml_add_value(e, "id", bad);
    xml_add_value(e, "sponsorid", bad);
    EXPECT_EQ(s.get_event_id(), 0) << bad;
    EXPECT_EQ(s.get_event_sponsor(), 0) << bad;
  }
}

TEST_F(ViewState, PendingRenderIsCancelledOnce) {
  const int64_t id = 0x0102030405060708LL;
  config_ref held(new kx6_viewstate_obj(0x05060708u, 0x01020304u));
  auto& s = static_cast<kx6_viewstate_obj&>(*held);
  EXPECT_EQ(s.id(), id);
  s.begin_event(1, "report");
  s.render_pending = true;
  s.begin_event(1, "report");
  ASSERT_EQ(cancels().size(), 1u);
  EXPECT_EQ(cancels()[0], (std::vector<unsigned char>{8, 7, 6, 5, 4, 3, 2, 1}));  // little-endian
  EXPECT_FALSE(s.render_pending);
  s.begin_event(1, "report");
  EXPECT_EQ(cancels().size(), 1u);

  // The last release cancels a render still outstanding.
  s.render_pending = true;
  held.reset();
  EXPECT_EQ(cancels().size(), 2u);
}

TEST_F(ViewState, Properties) {
  struct user_rec : config_obj {
    user_rec(int64_t id, const char* no_password) : config_obj(id, 3899995) {
      xml_obj* t = xml_new();
      xml_set_value_at_path(t, "nv/ui/no_password", no_password);
      attach_tree(t, true);
    }
  };
  config_ref u1(new user_rec(9001, "TRUE")), u2(new user_rec(9002, "false"));
  cfg_users().insert(u1.get());
  cfg_users().insert(u2.get());

  config_ref held(new kx6_viewstate_obj(-77));
  auto& s = static_cast<kx6_viewstate_obj&>(*held);
  EXPECT_EQ(property(s, ".vs.id"), "-77");
  EXPECT_EQ(property(s, ".VS.ID"), "-77");
  EXPECT_EQ(property(s, "id"), "<none>");  // without the prefix
  xml_set_value_at_path(s.tree(), "nv/ui/name", "web");
  EXPECT_EQ(property(s, ".vs.name"), "web");  // the base lookup

  struct hint_case {
    int64_t user;
    int32_t auth;
    const char* want;
  } cases[] = {{9001, 1, "true"}, {9001, 2, "false"}, {9002, 1, "false"}, {9003, 1, "false"}, {0, 1, "false"}};
  for (const auto& c : cases) {
    s.user_id = c.user;
    s.auth_kind = c.auth;
    EXPECT_EQ(property(s, ".vs.show_yellow_hint"), c.want) << c.user << " " << c.auth;
    MemQ q;
    EXPECT_TRUE(s.write_property(".vs.show_yellow_hint", q));
    EXPECT_EQ(q.count(), strlen(c.want));
  }
  cfg_users().remove(9001);
  cfg_users().remove(9002);
}

TEST(ViewStateIds, EventIdsAreUnique) {
  int64_t a = viewstate_new_event_id(), b = viewstate_new_event_id();
  EXPECT_NE(a, b);
  EXPECT_EQ(static_cast<uint64_t>(b) >> 32, (static_cast<uint64_t>(a) >> 32) + 1);
}
