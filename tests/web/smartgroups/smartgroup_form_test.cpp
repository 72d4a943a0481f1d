// The start of the new-SmartGroup form: an empty editor copy, one seeded from the session's search
// (constraints renumbered in their order), and stale requests.
#include <gtest/gtest.h>

#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/viewstate_obj.h"
#include "web/pages/smartgroups/smartgroup_form.h"

namespace {

// Checks what smartgroup_form_begin_new does to a session's tree, calling it directly without a
// page handler. The first test passes id 0 and compares the editor copy it builds, flattened by
// shape() into one line in which "-" stands for something absent. The second passes ids that do or
// don't match a copy already in the session and checks the answer: 2 where the editor can go on, 1
// where the request is stale. That test also needs a container in the process-wide cfg_containers,
// so it clears the collection before and after.
std::string shape(const xml_obj* copy) {
  std::string out = std::string("typeid=") + xml_get_text(copy, "typeid", "-") +
                    " name=" + xml_get_text(copy, "nv/ui/name", "-") + " start=" + xml_get_text(copy, "start", "-") +
                    " constraints=";
  const xml_obj* c = xml_find_child(copy, "constraints");
  if (!c) return out + "-";
  // A leaf such as status is held as a value, not as a child element, so the middle number is 0
  // for a plain rule: status down with subid 9 in first place becomes "c:down/0/0,".
  for (const xml_item* it = c->first; it; it = it->next)
    if (it->is_element())
      out += std::string(it->name) + ":" + xml_get_text(it->child, "status", "") + "/" +
             std::to_string(xml_count_elements(it->child)) + "/" + xml_get_text(it->child, "subid", "-") + ",";
  return out;
}

TEST(SmartGroupForm, BeginNewFromNothingOrFromASearch) {
  struct Case {
    const char* name;
    const char* viewstate;
    const char* want;
  } cases[] = {
      {"no search", "<vs><ui></ui></vs>", "typeid=3899979 name=- start=- constraints=-"},
      {"a search that is not to become a SmartGroup",
       "<vs><ui><search><qf>false</qf><name>n</name><constraints><c><status>down</status></c></constraints>"
       "</search></ui></vs>",
       "typeid=3899979 name=- start=- constraints=-"},
      {"three constraints numbered in their order",
       "<vs><ui><search><qf>TRUE</qf><name>Failing web</name><start>7</start><constraints>"
       "<c><status>down</status><subid>9</subid></c><c><status>warn</status></c><x><status>up</status><subid>0"
       "</subid><subid>5</subid></x></constraints></search></ui></vs>",
       "typeid=3899979 name=Failing web start=7 constraints=c:down/0/0,c:warn/0/1,x:up/0/2,"},
      {"a search without constraints keeps its name",
       "<vs><ui><search><qf>true</qf><name>only name</name></search></ui></vs>",
       "typeid=3899979 name=only name start=- constraints=-"},
  };
  for (const Case& c : cases) {
    kx6_viewstate_obj session(5);
    ASSERT_TRUE(session.attach_tree(xml_parse(c.viewstate), true)) << c.name;
    // An older copy with a junk value is already there, so the checks below can tell a replaced
    // copy from one that was added to or reused.
    xml_add_child(session.tree(), "object", xml_parse("<o><id>44</id><typeid>3899979</typeid><junk>1</junk></o>"));
    // The open event and the attachment stand for another editor's leftovers; both must be gone
    // once the new form has begun.
    session.begin_event(5, "something");
    session.add_attachment("vfs.zip", "zz", 2);
    // Zero asks for a new SmartGroup; the id chosen comes back through this same variable.
    int64_t id = 0;
    bool changed = false;
    xml_obj* copy = nullptr;
    EXPECT_EQ(smartgroup_form_begin_new(id, &session, copy, changed), 2) << c.name;
    EXPECT_TRUE(changed) << c.name;
    EXPECT_NE(id, 0) << c.name;
    ASSERT_NE(copy, nullptr);
    // The copy is a pointer into the session's tree, which owns it, so the test doesn't free it.
    EXPECT_EQ(copy, xml_find_child(session.tree(), "object")) << c.name;
    EXPECT_EQ(xml_count_elements(session.tree(), "object"), 1u) << c.name;
    EXPECT_EQ(xml_get_int64(copy, "id", 0), id) << c.name;
    EXPECT_EQ(shape(copy), c.want) << c.name;
    EXPECT_STREQ(xml_get_text(copy, "junk", "-"), "-") << c.name;
    EXPECT_EQ(session.event_status(), 3) << c.name;
    EXPECT_EQ(session.attachment_count(), 0u) << c.name;
    // Every "subid" is replaced, never added beside an older one.
    if (const xml_obj* cs = xml_find_child(copy, "constraints"))
      for (const xml_item* it = cs->first; it; it = it->next)
        if (it->is_element()) {
          // Index 1 asks for a second value of that name. The x rule arrives with subids 0 and 5
          // and must leave with the single subid 2.
          EXPECT_EQ(xml_find_value(it->child, "subid", 1), nullptr) << c.name;
        }
  }
}

TEST(SmartGroupForm, StaleRequests) {
  cfg_containers().clear();
  config_ref existing(config_create_object(3899979, 70));
  ASSERT_TRUE(existing->attach_tree(xml_parse("<f><id>70</id><typeid>3899979</typeid><nv><ui><name>f</name></ui></nv>"
                                              "<start>none</start></f>"),
                                    true));
  cfg_containers().insert(existing.get());
  struct Case {
    const char* name;
    int64_t id;
    const char* object;
    int want;
  } cases[] = {
      {"the copy in progress", 44, "<o><id>44</id><typeid>3899979</typeid></o>", 2},
      {"the id of an existing container", 70, "<o><id>70</id><typeid>3899979</typeid></o>", 1},
      {"another id than the copy's", 45, "<o><id>44</id><typeid>3899979</typeid></o>", 1},
      {"a copy of another kind", 44, "<o><id>44</id><typeid>3899989</typeid></o>", 1},
      {"no copy", 44, nullptr, 1},
  };
  for (const Case& c : cases) {
    kx6_viewstate_obj session(5);
    ASSERT_TRUE(session.attach_tree(xml_parse("<vs/>"), true));
    // A null object leaves the session without a copy, which is the last case.
    if (c.object) xml_add_child(session.tree(), "object", xml_parse(c.object));
    int64_t id = c.id;
    bool changed = false;
    xml_obj* copy = nullptr;
    EXPECT_EQ(smartgroup_form_begin_new(id, &session, copy, changed), c.want) << c.name;
    // This holds for the accepted request too: going on with an existing copy writes nothing to
    // the session.
    EXPECT_FALSE(changed) << c.name;
  }
  cfg_containers().clear();
}

}  // namespace
