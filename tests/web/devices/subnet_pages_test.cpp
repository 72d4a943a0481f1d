// The subnet pages over a store in a temporary folder: an add carried over requests by its id, its
// save under a group, a SmartGroup or a missing parent, "apply" on to the group edit page, an add
// restarted by the id of an existing container, and the edit page (the record's tags kept, 404 for
// a container that is no subnet, a move to another parent).
#include <gtest/gtest.h>

#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "tests/web/page_session_fixture.h"
#include "web/pages/devices/subnet_pages.h"
#include "tests/web/web_test_support.h"

namespace T = config_typeid;

namespace {

const std::string loc = "http://h/cfg/cgi?sid=77&area=";

class SubnetPages : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages(false));
    root = group(T::root_group, 1, "My Network", nullptr);
    orphans = group(T::orphaned_group, 2, "Orphaned Objects", root);
    cfg_singleton_set(T::orphaned_group, orphans);
    lan = group(T::group, 10, "LAN", root);
    smart = add(T::smart_group, 12, root, "<nv><ui><name>Smart</name></ui></nv>");
  }

  using reply = webtest::page_reply;
  reply call(cgi_handler h, bool post, const cgi_fields& q, const cgi_fields& body = {}) {
    return webtest::call_page(h, post ? "post" : "get", 5000, true, q, body, s, admin);
  }
  std::string object_id() const { return xml_get_text(s->tree(), "object/id", ""); }
  static bool child_of(kx6_group_obj* parent, int64_t id) { return parent->children().contains(id); }
  xml_ptr stored(int64_t id) {
    int64_t rid = 0;
    uint32_t t = 0;
    const char* error = nullptr;
    return config_read_object_file(config_record_path(T::subnet, id), &rid, &t, &error);
  }
  // A fresh add under `parent` (its id text), then the name and range posted; the new id.
  std::string start(const std::string& parent) {
    reply r = call(cgi_subnets_add, false, {{"parentid", parent}});
    const std::string id = object_id();
    EXPECT_EQ(r.location, loc + "subnets&action=add&id=" + id + "&");
    r = call(cgi_subnets_add, true, {{"id", id}},
             {{"object/nv/ui/name", "Net"}, {"object/start", "10.0.0.1"}, {"object/end", "10.0.0.9"}});
    EXPECT_EQ(r.location, loc + "subnets&action=add&id=" + id + "&");
    return id;
  }

  kx6_group_obj *root = nullptr, *orphans = nullptr, *lan = nullptr, *smart = nullptr;
};

TEST_F(SubnetPages, AFreshAddRendersAndASaveUnderAGroupLandsInItsChildren) {
  reply r = call(cgi_subnets_add, false, {});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("Add Subnet"), std::string::npos);
  EXPECT_STREQ(xml_get_text(s->tree(), "object/typeid", ""), "3899971");
  const std::string id = start("10");
  // The parent is chosen in the walk of the containers from the kinds that can hold a subnet; the
  // page holds the current one alone, chosen.
  r = call(cgi_subnets_add, false, {{"id", id}});
  EXPECT_NE(r.body.find("<select name=\"object/parentid\" id=\"parentid\">"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<option value=\"10\" selected"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<div class=\"monpick\" data-for=\"parentid\" data-pick=\"containers\" data-choose-types=\""
                        "3899998 3899968 3899961 3899997 3899972 3899969\""),
            std::string::npos)
      << r.body;
  EXPECT_EQ(r.body.find(">My Network</option>"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find(">Smart</option>"), std::string::npos) << r.body;
  r = call(cgi_subnets_add, false, {{"id", id}, {"save", "true"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&");
  const int64_t n = std::stoll(id);
  ASSERT_TRUE(cfg_containers().find(n));
  EXPECT_EQ(cfg_containers().find(n)->type_id(), T::subnet);
  EXPECT_TRUE(child_of(lan, n));
  xml_ptr file = stored(n);
  ASSERT_TRUE(file);
  EXPECT_STREQ(xml_get_text(file.get(), "start", ""), "10.0.0.1");
  EXPECT_STREQ(xml_get_text(file.get(), "parentid", ""), "10");
}

TEST_F(SubnetPages, SmartGroupsAndMissingParentsGiveTheOrphanedObjectsGroupAndApplyLeadsToGroupsEdit) {
  for (const char* parent : {"12", "999"}) {
    const std::string id = start(parent);
    reply r = call(cgi_subnets_add, false, {{"id", id}, {"apply", "true"}});
    EXPECT_EQ(r.location, loc + "groups&action=edit&id=" + id + "&") << parent;
    EXPECT_TRUE(child_of(orphans, std::stoll(id))) << parent;
    EXPECT_FALSE(child_of(smart, std::stoll(id))) << parent;
  }
}

TEST_F(SubnetPages, AnAddWithTheIdOfAContainerOrAnotherAddStartsOver) {
  call(cgi_subnets_add, false, {});
  EXPECT_EQ(call(cgi_subnets_add, false, {{"id", "10"}}).location, loc + "subnets&action=add&");
  EXPECT_EQ(call(cgi_subnets_add, false, {{"id", "123456"}}).location, loc + "subnets&action=add&");
}

TEST_F(SubnetPages, EditKeepsTheRecordsTagsRefusesOtherKindsAndMovesToANewParent) {
  kx6_group_obj* net = add(T::subnet, 30, lan,
                           "<nv><ui><name>Net</name></ui></nv><start>10.0.0.1</start><end>10.0.0.9</end>"
                           "<tags><tag><name>owner</name><value>ops</value></tag></tags>");
  EXPECT_EQ(call(cgi_subnets_edit, false, {{"id", "10"}}).status, "HTTP/1.1 404 Object not found");
  EXPECT_EQ(call(cgi_subnets_edit, false, {{"id", "77"}}).status, "HTTP/1.1 404 Object not found");
  reply r = call(cgi_subnets_edit, false, {{"id", "30"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("Edit Subnet Group"), std::string::npos);
  // Posted tags do not reach the record; its own stay.
  r = call(cgi_subnets_edit, true, {{"id", "30"}},
           {{"object/end", "10.0.0.20"}, {"object/tags/tag/name", "posted"}, {"object/parentid", "999"}});
  EXPECT_EQ(r.location, loc + "subnets&action=edit&id=30&");
  r = call(cgi_subnets_edit, false, {{"id", "30"}, {"save", "true"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&");
  xml_ptr file = stored(30);
  ASSERT_TRUE(file);
  EXPECT_STREQ(xml_get_text(file.get(), "end", ""), "10.0.0.20");
  EXPECT_STREQ(xml_get_text(file.get(), "tags/tag/name", ""), "owner");
  EXPECT_EQ(xml_count_elements(xml_find_child(file.get(), "tags")), 1u);
  EXPECT_TRUE(child_of(orphans, 30));
  EXPECT_FALSE(child_of(lan, 30));
  EXPECT_EQ(cfg_containers().find(30).get(), net) << "the registry keeps the one record";
}

}  // namespace
