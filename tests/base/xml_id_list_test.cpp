// The id-list helpers: which value items count as record ids, and what each helper keeps.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "base/xml.h"

namespace {

xml_ptr list_of(const char* body) {
  xml_ptr root(xml_parse((std::string("<l>") + body + "</l>").c_str()));
  EXPECT_TRUE(root) << body;
  return root;
}

std::string body_of(const xml_obj* l) {
  std::string s = xml_to_string(l, nullptr, true, -1);
  return s;
}

struct id_case {
  const char* body;
  bool has_first;
  int64_t first;
  std::vector<int64_t> set;  // sorted
  const char* deduped;
  const char* kept_first;
};

const id_case k_cases[] = {
    {"", false, 0, {}, "", ""},
    {"<i>12</i>", true, 12, {12}, "<i>12</i>", "<i>12</i>"},
    // Not ids: empty text, a lone minus, blanks, signs other than "-", letters, beyond 64 bits.
    {"<i></i><i>-</i><i>+5</i><i>5x</i><i>9223372036854775808</i>", false, 0, {}, "", ""},
    {"<a>x</a><b>-9223372036854775808</b><c>9223372036854775807</c>", true, INT64_MIN,
     {INT64_MIN, INT64_MAX}, "<b>-9223372036854775808</b><c>9223372036854775807</c>",
     "<b>-9223372036854775808</b>"},
    // Repeats compare as numbers: "007" repeats "7"; the first of each stays, in place.
    {"<i>7</i><i>3</i><i>007</i><j>3</j><i>-7</i>", true, 7, {-7, 3, 7}, "<i>7</i><i>3</i><i>-7</i>", "<i>7</i>"},
    // Elements are no ids and are never removed.
    {"<e><i>1</i></e><i>2</i><i>2</i>", true, 2, {2}, "<e><i>1</i></e><i>2</i>", "<e><i>1</i></e><i>2</i>"},
    {"<i>-0</i><i>0</i><i>x</i>", true, 0, {0}, "<i>-0</i>", "<i>-0</i>"},
};

TEST(XmlIdList, EachHelperOverTheSameLists) {
  for (const id_case& c : k_cases) {
    SCOPED_TRACE(c.body);
    xml_ptr l = list_of(c.body);
    int64_t first = 42;
    EXPECT_EQ(xml_first_id(l.get(), first), c.has_first);
    if (c.has_first) {
      EXPECT_EQ(first, c.first);
    }
    std::unordered_set<int64_t> set{-1};  // added to, not replaced
    xml_collect_id_set(l.get(), set);
    std::vector<int64_t> expect = c.set;
    expect.push_back(-1);
    EXPECT_EQ(set, std::unordered_set<int64_t>(expect.begin(), expect.end()));

    xml_ptr d = list_of(c.body);
    xml_dedupe_id_list(d.get());
    EXPECT_EQ(body_of(d.get()), c.deduped);
    xml_ptr k = list_of(c.body);
    xml_keep_first_id(k.get());
    EXPECT_EQ(body_of(k.get()), c.kept_first);
  }
}

TEST(XmlIdList, BlanksAroundDigitsAreNoId) {
  xml_ptr l(xml_new());
  xml_add_value(l.get(), "i", " 5");
  xml_add_value(l.get(), "i", "5 ");
  int64_t id = 0;
  EXPECT_FALSE(xml_first_id(l.get(), id));
  xml_dedupe_id_list(l.get());
  EXPECT_EQ(l->count, 0u);
}

TEST(XmlIdList, NullListsAreIgnored) {
  int64_t id = 5;
  EXPECT_FALSE(xml_first_id(nullptr, id));
  std::unordered_set<int64_t> set;
  xml_collect_id_set(nullptr, set);
  EXPECT_TRUE(set.empty());
  xml_dedupe_id_list(nullptr);
  xml_keep_first_id(nullptr);
}

TEST(XmlIdList, DedupeOfALongListKeepsOrder) {
  // Owner ids appended again and again to an access list stay once each, first place kept.
  // An attribute is no list item and stays.
  xml_ptr l(xml_new());
  xml_add_value(l.get(), "@kind", "ids");
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 200; ++i) xml_add_value(l.get(), "item", std::to_string(1000 - i).c_str());
  xml_dedupe_id_list(l.get());
  int64_t first = 0;
  EXPECT_TRUE(xml_first_id(l.get(), first));
  EXPECT_EQ(first, 1000);
  ASSERT_EQ(l->count, 201u);
  EXPECT_STREQ(l->first->name, "@kind");
  int i = 0;
  for (const xml_item* it = l->first->next; it; it = it->next, ++i) EXPECT_EQ(std::string(it->text), std::to_string(1000 - i));
}

}  // namespace
