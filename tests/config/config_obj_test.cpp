#include "base/memq.h"
#include "base/regex.h"
#include "config/config_obj.h"

#include <gtest/gtest.h>

namespace {

xml_obj* parse(const char* text) {
  xml_obj* t = xml_parse(text);
  EXPECT_NE(t, nullptr) << text;
  return t;
}

// A record that counts its destruction.
struct counted : config_obj {
  int* deleted;
  counted(int64_t id, int* d) : config_obj(id, 7), deleted(d) {}
  ~counted() override { ++*deleted; }
};

std::string prop(config_obj& r, const char* key) {
  sz_ptr out;
  return r.get_property(key, out) ? std::string(out.get()) : std::string("<none>");
}

}  // namespace

TEST(ConfigObj, ReferencesDeleteOnTheLastRelease) {
  int deleted = 0;
  auto* r = new counted(5, &deleted);
  ASSERT_TRUE(r->attach_tree(xml_new(), true));
  r->add_ref();
  r->release();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(r->ref_count(), 1);
  r->release();
  EXPECT_EQ(deleted, 1);
}

TEST(ConfigObj, AttachAdoptsOrCopiesAndRefusesNull) {
  config_ref r(new config_obj(1, 7));
  EXPECT_FALSE(r->attach_tree(nullptr, true));
  xml_ptr mine(parse("<r><nv><ui><name>web</name></ui></nv></r>"));
  ASSERT_TRUE(r->attach_tree(mine.get(), false));
  EXPECT_NE(r->tree(), mine.get());
  EXPECT_EQ(prop(*r, "name"), "web");
  ASSERT_TRUE(r->attach_tree(mine.release(), true));
  EXPECT_EQ(prop(*r, "NAME"), "web");
}

// The tree replaced goes to the caller instead of being freed; a refusal hands nothing back and
// leaves the record's tree in place.
TEST(ConfigObj, AttachKeepingHandsTheOldTreeBack) {
  struct picky : config_obj {
    using config_obj::config_obj;
    bool attach_tree(xml_obj* tree, bool adopt) override {
      if (tree && xml_find_value(tree, "refuse")) {
        if (adopt) xml_free(tree);
        return false;
      }
      return config_obj::attach_tree(tree, adopt);
    }
  };
  config_ref r(new picky(1, 7));
  xml_ptr previous(parse("<r><stale/></r>"));
  xml_obj* first = parse("<r><nv><ui><name>first</name></ui></nv></r>");
  ASSERT_TRUE(r->attach_tree_keeping(first, previous));
  EXPECT_EQ(previous, nullptr) << "no tree before";
  EXPECT_EQ(r->tree(), first) << "adopted, not copied";

  xml_obj* second = parse("<r><nv><ui><name>second</name></ui></nv><tags><tag><name>important</name></tag></tags></r>");
  ASSERT_TRUE(r->attach_tree_keeping(second, previous));
  EXPECT_EQ(previous.get(), first);
  EXPECT_EQ(r->tree(), second);
  EXPECT_EQ(r->tag_level(), 2u);

  xml_ptr untouched;
  EXPECT_FALSE(r->attach_tree_keeping(parse("<r><refuse>1</refuse></r>"), untouched));
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(r->tree(), second);

  // Putting the kept tree back is an ordinary adopting attach; a later plain attach frees again.
  ASSERT_TRUE(r->attach_tree(previous.release(), true));
  EXPECT_EQ(prop(*r, "name"), "first");
  EXPECT_EQ(r->tag_level(), 0u);
  ASSERT_TRUE(r->attach_tree(xml_new(), true));
  EXPECT_FALSE(r->finish_save_image(r->tree())) << "the base makes its image by copy_for_save only";
}

TEST(ConfigObj, PropertyKeys) {
  config_ref r(new config_obj(1, 7));
  r->attach_tree(parse("<r><a><b><c>deep</c></b></a><x>1</x><tags><tag><name>Important stuff</name></tag></tags></r>"), true);
  struct Case { const char* key; const char* want; };
  const Case cases[] = {
      {"a/b/c", "deep"},
      {"a//b\\c", "deep"},   // runs of separators count as one
      {"/a/b/c", "deep"},
      {"a/b/c/", "<none>"},  // a trailing separator: not found
      {"a/b", "<none>"},     // an element is no value
      {"x", "1"},
      {"", "<none>"},
      {"name", "<none>"},    // no nv/ui/name
      {"taglevel", "2"},
      {"type", "http"},      // the name of monitor kind 7
  };
  for (const Case& c : cases) EXPECT_EQ(prop(*r, c.key), c.want) << c.key;
  MemQ q;
  EXPECT_TRUE(r->write_property("a/b/c", q));
  EXPECT_EQ(q.to_string(), "deep");
  EXPECT_FALSE(r->write_property("nope", q));
}

TEST(ConfigObj, TagLevels) {
  struct Case { const char* tags; uint32_t level; };
  const Case cases[] = {
      {"", 0},
      {"<tags><name>v</name></tags>", 0},  // value items do not count
      {"<tags><t><value>x</value></t></tags>", 0},
      {"<tags><t><name>site</name></t></tags>", 1},
      {"<tags><t><name>site</name></t><t><name>my REMINDER</name></t></tags>", 2},
      {"<tags><t><name>xxIMPORTANTxx</name></t></tags>", 2},
  };
  for (const Case& c : cases) {
    config_ref r(new config_obj(1, 7));
    r->attach_tree(parse((std::string("<r>") + c.tags + "<k>1</k></r>").c_str()), true);
    EXPECT_EQ(r->tag_level(), c.level) << c.tags;
    sz_ptr out;
    EXPECT_TRUE(r->get_property("taglevel", out));
    EXPECT_EQ(std::string(out.get()), std::to_string(c.level));
  }
}

TEST(ConfigObj, TagValues) {
  config_ref r(new config_obj(1, 7));
  r->attach_tree(parse("<r><tags><t><name>Owner</name></t><t><name>owner</name><value>bob</value></t>"
                       "<t><name>site</name><value>lon</value></t></tags></r>"), true);
  sz_ptr v;
  EXPECT_TRUE(r->get_tag_value("OWNER", v));
  EXPECT_STREQ(v.get(), "");  // the first tag of that name has no value
  EXPECT_TRUE(r->get_tag_value("site", v));
  EXPECT_STREQ(v.get(), "lon");
  EXPECT_FALSE(r->get_tag_value("none", v));
  EXPECT_FALSE(r->get_tag_value(nullptr, v));
  MemQ q;
  EXPECT_TRUE(r->write_tag_value("site", &q));
  EXPECT_FALSE(r->write_tag_value("site", nullptr));
  EXPECT_EQ(q.to_string(), "lon");

  regex_program* bob = regex_compile("^b", 0);
  regex_program* zed = regex_compile("z", 0);
  EXPECT_TRUE(r->tag_matches("owner", bob));  // looks past the first tag without a value
  EXPECT_FALSE(r->tag_matches("owner", zed));
  EXPECT_TRUE(r->tag_matches("owner", nullptr));
  EXPECT_FALSE(r->tag_matches("none", nullptr));
  regex_program* own = regex_compile("wn", 0);
  EXPECT_TRUE(r->property_matches("tags/t/name", own));
  EXPECT_FALSE(r->property_matches("tags/nothing", own));
  regex_free(own);
  regex_free(bob);
  regex_free(zed);
}

TEST(ConfigObj, AlertMapAndAvailability) {
  config_ref r(new config_obj(1, 7));
  r->attach_tree(parse("<r><alertmap>3, 7-5,\tx9,10- </alertmap>"
                       "<availability><sunday>0011</sunday><saturday>1</saturday></availability></r>"), true);
  struct Range { uint32_t first, last; bool match; };
  const Range ranges[] = {{3, 3, true}, {6, 6, true}, {11, 12, true}, {4, 4, false}, {8, 9, false}, {0, 2, false}};
  for (const Range& g : ranges) EXPECT_EQ(r->alertmap_matches(g.first, g.last), g.match) << g.first;
  EXPECT_TRUE(r->available_at(0, 2));
  EXPECT_FALSE(r->available_at(0, 1));
  EXPECT_FALSE(r->available_at(0, 4));  // past the end
  EXPECT_TRUE(r->available_at(9, 0));   // 9 reads saturday
  EXPECT_FALSE(r->available_at(1, 0));  // no monday
  EXPECT_TRUE(r->alert_applies(0, 3, 6, 6));
  EXPECT_FALSE(r->alert_applies(0, 3, 4, 4));

  config_ref none(new config_obj(2, 7));
  none->attach_tree(xml_new(), true);
  EXPECT_FALSE(none->alertmap_matches(0, 0xFFFFFFFFu));
}

TEST(ConfigObj, CopyForSaveDropsTopLevelDirtyOnly) {
  config_ref r(new config_obj(1, 7));
  r->attach_tree(parse("<r><dirty>true</dirty><Dirty>x</Dirty><e><dirty>true</dirty></e><k>1</k></r>"), true);
  xml_ptr copy = r->copy_for_save();
  ASSERT_TRUE(copy);
  EXPECT_EQ(xml_find_value(copy.get(), "dirty"), nullptr);
  EXPECT_EQ(xml_find_value(copy.get(), "Dirty"), nullptr);
  EXPECT_NE(xml_lookup(copy.get(), "e/dirty"), nullptr);
  EXPECT_NE(xml_find_value(r->tree(), "dirty"), nullptr);  // the record's own tree is untouched
  config_ref empty(new config_obj(2, 7));
  EXPECT_FALSE(empty->copy_for_save());
  xml_ptr sub;
  EXPECT_FALSE(empty->copy_subtree("e", sub));
  EXPECT_TRUE(r->copy_subtree("E", sub));
  EXPECT_NE(xml_find_value(sub.get(), "dirty"), nullptr);
}

TEST(ConfigIds, HighHalfCountsLowHalfStaysAboveLoadedIds) {
  config_ids_reset(1000);
  int64_t a = config_new_object_id(), b = config_new_object_id();
  EXPECT_EQ(a, (int64_t(3) << 32) | 1000);
  EXPECT_EQ(b, (int64_t(4) << 32) | 1000);
  config_ids_learn((int64_t(9) << 32) | 1500);  // stored by a run that started later
  config_ids_learn((int64_t(9) << 32) | 20);
  EXPECT_EQ(config_new_object_id() & 0xFFFFFFFF, 1501);
  config_ids_reset(static_cast<uint32_t>(time(nullptr)));
}
