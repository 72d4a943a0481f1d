// The XML property tree: ownership, paths, typed reads, moves, traversal and sorting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/xml.h"

namespace {

// Names of a node's items in order, elements marked with a trailing '/'.
std::string items_of(const xml_obj* n) {
  // Values come out as name=text and elements as name/, joined by commas, so two values and a
  // child all named u read "u=one,u=2,u/". Just the node's direct items are listed; what lies
  // below a child is not shown.
  std::string s;
  for (xml_item* it = n->first; it; it = it->next) {
    if (!s.empty()) s += ',';
    s += it->name;
    if (it->is_element()) s += '/';
    else s += std::string("=") + it->text;
  }
  return s;
}

TEST(XmlTree, OwnershipFlagsOfEveryAddingForm) {
  xml_ptr root(xml_new());
  static const char kName[] = "static";
  std::string value = "v";
  // The mask keeps the low three flag bits, so the check does not depend on other bits. A plain C
  // string is copied, which is why the node owns both name and text here.
  EXPECT_EQ(xml_add_value(root.get(), "a", value.c_str())->flags & 7, XML_OWN_NAME | XML_OWN_TEXT);
  // The static form stores the caller's pointers themselves, hence the pointer comparisons below.
  // Strings passed this way must outlive the tree.
  xml_value* s = xml_add_value_static(root.get(), kName, kName);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_EQ(s->name, kName);
  EXPECT_EQ(s->text, kName);
  // Ownership is per string: the name stays borrowed while the node takes over the text from
  // sz_dup, so one flag is set and not the other.
  xml_value* sn = xml_add_value_static_name(root.get(), kName, sz_dup("adopted"));
  EXPECT_EQ(sn->name, kName);
  EXPECT_EQ(sn->flags & 7, XML_OWN_TEXT);
  // A null text turns into an empty string that can be read without a null check, and it still
  // counts as owned.
  xml_value* an = xml_add_value_adopt_name(root.get(), sz_dup("n"), nullptr);
  EXPECT_STREQ(an->text, "");
  EXPECT_EQ(an->flags & 7, XML_OWN_NAME | XML_OWN_TEXT);
  // A null name or a null parent makes the add fail with null. An adopted text is consumed even
  // then, so the caller has nothing left to free.
  EXPECT_EQ(xml_add_value_static(root.get(), nullptr, "x"), nullptr);
  EXPECT_EQ(xml_add_value(nullptr, "x", sz_dup("freed by the call")), nullptr);
  // Copies survive the caller's buffer.
  value = "changed";
  EXPECT_STREQ(xml_find_value(root.get(), "a")->text, "v");
  // The four are a, the two named "static", and n; the two refused adds left nothing behind.
  EXPECT_EQ(root->count, 4u);
}

TEST(XmlTree, FreeDetachesFromParentAndCloneIsDeep) {
  xml_ptr root(xml_new());
  xml_obj* a = xml_make_path(root.get(), "a/b");
  xml_add_value(a, "x", "1");
  xml_add_value_static(a, "s", "static");
  // The clone mixes one copied and one static value, so both kinds of text have to come through
  // the copy.
  xml_ptr copy(xml_clone(root.get()));
  EXPECT_EQ(copy->parent, nullptr);
  // Freeing a child also unlinks its item from the parent, so the parent's count and first pointer
  // need no repair by the caller.
  xml_free(xml_find_child(root.get(), "a"));
  EXPECT_EQ(root->count, 0u);
  EXPECT_EQ(root->first, nullptr);
  // Making a path that already exists returns the existing element, so this reads the cloned b
  // rather than a new empty one. Its items are intact although the source subtree is gone.
  xml_obj* cb = xml_make_path(copy.get(), "a/b");
  EXPECT_EQ(items_of(cb), "x=1,s=static");
  // Parent links must lead up inside the copy; a link left pointing into the source tree would
  // dangle after the free above.
  EXPECT_EQ(cb->parent->parent, copy.get());
  EXPECT_EQ(xml_clone(nullptr), nullptr);
}

TEST(XmlTree, EqualComparesItemsInOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"<r><a>1</a><e><b>2</b></e></r>", "<r><a>1</a><e><b>2</b></e></r>", true},
      {"<r><a>1</a><e><b>2</b></e></r>", "<r><a>1</a><e><b>3</b></e></r>", false},  // a text deep down
      {"<r><a>1</a><b>2</b></r>", "<r><b>2</b><a>1</a></r>", false},                 // the order counts
      {"<r><a>1</a></r>", "<r><A>1</A></r>", false},                                 // names exactly
      {"<r><a>1</a></r>", "<r><a>1</a><a>1</a></r>", false},                         // one item more
      {"<r><e><b>1</b></e></r>", "<r><e><b>1</b></e><f/></r>", false},               // after a subtree
      {"<r><e></e></r>", "<r><e>x</e></r>", false},                                  // element or value
      {"<r k=\"v\"><h>x</h></r>", "<r k=\"v\"><h>x</h></r>", true},
      {"<r k=\"v\"><h>x</h></r>", "<r k=\"w\"><h>x</h></r>", false},  // attributes are values
  };
  for (const Case& c : cases) {
    xml_ptr a(xml_parse(c.a)), b(xml_parse(c.b));
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(xml_equal(a.get(), b.get()), c.equal) << c.a << " / " << c.b;
    // Both argument orders are tried because an extra item may sit on either side, and a loop
    // driven by one list alone would miss it in one direction.
    EXPECT_EQ(xml_equal(b.get(), a.get()), c.equal) << c.b << " / " << c.a;
  }
  // Owned, copied and static texts alike; a subtree compares as a root.
  xml_ptr x(xml_new()), y(xml_new());
  // Both trees hold e/k=v, but x borrows its strings and y owns copies. Equality must look at the
  // characters, not at pointers or ownership flags.
  xml_add_value_static(xml_add_new_child(x.get(), "e"), "k", "v");
  xml_add_value(xml_add_new_child(y.get(), "e"), "k", "v");
  EXPECT_TRUE(xml_equal(x.get(), y.get()));
  EXPECT_TRUE(xml_equal(xml_find_child(x.get(), "e"), xml_find_child(y.get(), "e")));
  EXPECT_TRUE(xml_equal(nullptr, nullptr));
  EXPECT_FALSE(xml_equal(x.get(), nullptr));
}

TEST(XmlTree, DeepTreesDoNotRecurse) {
  // Far deeper than any stack would allow for recursive free/clone/walk/prune.
  xml_ptr root(xml_new());
  xml_obj* n = root.get();
  // Each call returns the new child, which becomes the next parent, so n ends 200000 levels below
  // the root.
  for (int i = 0; i < 200000; ++i) n = xml_add_new_child(n, "d");
  xml_add_value(n, "leaf", "1");
  xml_ptr copy(xml_clone(root.get()));
  EXPECT_TRUE(xml_equal(root.get(), copy.get()));
  struct Count : xml_obj_descendcb {
    int values = 0, children = 0;
    // The comma expression counts first and then yields true, which tells the walk to go on.
    bool on_value(xml_obj*, xml_value*, const char*) override { return ++values, true; }
    bool on_child(xml_obj*, const char*) override { return ++children, true; }
  } cb;
  EXPECT_TRUE(xml_walk(cb, copy.get()));
  EXPECT_EQ(cb.values, 1);
  // The starting node is not reported to on_child, so the count equals the number of loop rounds
  // and not one more.
  EXPECT_EQ(cb.children, 200000);
  xml_prune_empty(root.get());
  EXPECT_EQ(root->count, 1u);  // the chain still ends in a value
  xml_value* leaf = xml_find_value(n, "leaf");
  // Emptying the only value makes the whole chain prunable. The deepest node goes first, which
  // leaves its parent empty, and so on up to the root's child, all within one call. After that
  // call n and leaf point to freed memory.
  xml_set_value(n, "leaf", "");
  (void)leaf;
  xml_prune_empty(root.get());
  EXPECT_EQ(root->count, 0u);
}

TEST(XmlTree, PathFormsAndComponentLimit) {
  xml_ptr root(xml_new());
  xml_set_value_at_path(root.get(), "a/b", "B");
  // All seven spellings name the same value: leading and repeated separators are skipped, a
  // backslash works like a slash, and blanks or tabs around a component are dropped.
  for (const char* p : {"a/b", "/a/b", "a//b", "a\\b", "\\a\\\\b", " a / b ", "\ta\t/\tb"})
    EXPECT_STREQ(xml_get_text(root.get(), p, "none"), "B") << p;
  // A junk non-null start value shows that a failed lookup really writes null to parent instead of
  // leaving it alone.
  xml_obj* parent = reinterpret_cast<xml_obj*>(1);
  EXPECT_EQ(xml_lookup(root.get(), "a/b/", &parent), nullptr);  // b is an element step there
  EXPECT_EQ(parent, nullptr);
  EXPECT_NE(xml_lookup(root.get(), "a/b", &parent), nullptr);
  EXPECT_EQ(parent, xml_find_child(root.get(), "a"));
  EXPECT_EQ(xml_lookup(root.get(), "a/c", &parent), nullptr);  // present element, absent value
  EXPECT_EQ(parent, xml_find_child(root.get(), "a"));
  // At this point x does not exist, so there is no parent to report. Once x is made below, the
  // same lookup still finds no value but does report x as the parent.
  EXPECT_EQ(xml_lookup(root.get(), "x/b", &parent), nullptr);
  EXPECT_EQ(parent, nullptr);
  // An empty path has no steps, so the starting node itself is the answer.
  EXPECT_EQ(xml_make_path(root.get(), ""), root.get());
  EXPECT_NE(xml_make_path(root.get(), "x"), nullptr);
  EXPECT_EQ(xml_lookup(root.get(), "x/b", &parent), nullptr);
  EXPECT_EQ(parent, xml_find_child(root.get(), "x"));

  // A path component is cut to 511 characters both when storing and when looking up. The
  // 600-character name is stored as 511, and a lookup with 511 matching characters plus "zzz" is
  // cut to the same name. Names that differ only beyond that point therefore meet in one item.
  std::string long_name(600, 'n');
  xml_set_value_at_path(root.get(), ("e/" + long_name).c_str(), "L");
  xml_obj* e = xml_find_child(root.get(), "e");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::strlen(e->first->name), 511u);
  EXPECT_STREQ(xml_get_text(root.get(), ("e/" + long_name.substr(0, 511) + "zzz").c_str(), "-"), "L");

  // Setting a value needs a last component to name it. "a/" and "" have none, so both calls return
  // null, and the adopted text does not come back to the caller.
  EXPECT_EQ(xml_set_value_at_path(root.get(), "a/", sz_dup("dropped")), nullptr);
  EXPECT_EQ(xml_set_value_at_path(root.get(), "", "x"), nullptr);
}

TEST(XmlTree, ValuesAtPaths) {
  xml_ptr root(xml_new());
  // The adding form appends even if the name exists, so these two calls leave two values named u.
  // The first call also creates l.
  xml_add_value_at_path(root.get(), "l/u", "1");
  xml_add_value_at_path(root.get(), "l/u", "2");
  xml_obj* l = xml_find_child(root.get(), "l");
  // An element may share its name with values. Value lookups and removals pass over it, as the
  // item lists below show.
  xml_add_new_child(l, "u");
  // The index counts from zero among values of that name, so 1 is the second u.
  EXPECT_STREQ(xml_find_value(l, "u", 1)->text, "2");
  // Setting replaces the first match only: u=1 becomes u=one and u=2 stays.
  xml_set_value_at_path(root.get(), "l/u", sz_dup("one"));
  EXPECT_EQ(items_of(l), "u=one,u=2,u/");
  EXPECT_EQ(xml_remove_values_at_path(root.get(), "l/u"), 2u);
  EXPECT_EQ(items_of(l), "u/");
  // Nothing is removed, yet the element step "new" is created on the way, as the last check of
  // this test confirms.
  EXPECT_EQ(xml_remove_values_at_path(root.get(), "new/v"), 0u);
  xml_add_value(l, "w", "1");
  xml_add_value(l, "w", "2");
  // The name passed in is the text owned by the first w, which this very call frees. The second w
  // must still be matched and removed, so the name has to stay usable until the end.
  EXPECT_EQ(xml_remove_values_at_path(l, xml_find_value(l, "w")->name), 2u);  // its own name
  EXPECT_NE(xml_find_child(root.get(), "new"), nullptr);
}

TEST(XmlTree, SetValueReplacesInPlaceOrOwnsNewText) {
  xml_ptr root(xml_new());
  xml_value* v = xml_add_value(root.get(), "v", "long text");
  // The item keeps its identity, so v remains valid across both sets. Its text is read again
  // through v each time, because a longer text may need new room.
  xml_set_value(root.get(), "v", "short");
  EXPECT_STREQ(v->text, "short");
  xml_set_value(root.get(), "v", "a text longer than the first one");
  EXPECT_STREQ(v->text, "a text longer than the first one");
  xml_value* s = xml_add_value_static(root.get(), "s", "literal");
  // The new text is the item's own current text. The result must hold the same characters and now
  // be owned, although the source was a borrowed literal.
  xml_set_value(root.get(), "s", s->text);
  EXPECT_EQ(s->flags & XML_OWN_TEXT, XML_OWN_TEXT);
  EXPECT_STREQ(s->text, "literal");
  xml_set_value(root.get(), "s", sz_dup("adopted"));
  EXPECT_STREQ(s->text, "adopted");
  // Renaming leaves the text alone and adds no item, so the count stays at two.
  xml_set_item_name(root.get(), s, "renamed");
  EXPECT_STREQ(xml_find_value(root.get(), "renamed")->text, "adopted");
  EXPECT_EQ(root->count, 2u);
}

TEST(XmlTree, TakeRemoveAndRelease) {
  xml_ptr root(xml_new());
  xml_add_value_static(root.get(), "s", "static");
  xml_add_value(root.get(), "o", "owned");
  xml_add_value(root.get(), "o", sz_dup("adopted"));
  // Taking a value removes the item and hands its text to the caller. The text here was static,
  // but the caller still receives an owning sz_ptr.
  sz_ptr t = xml_take_value(root.get(), xml_find_value(root.get(), "s"));
  EXPECT_STREQ(t.get(), "static");
  // Index 1 picks the second o, the adopted one. Assigning to t also frees the text taken before.
  t = xml_take_value(root.get(), xml_find_value(root.get(), "o", 1));
  EXPECT_STREQ(t.get(), "adopted");
  xml_remove_value(root.get(), xml_find_value(root.get(), "o"));
  EXPECT_EQ(root->count, 0u);
  // This record lives on the stack and belongs to no tree. Its flags claim both strings, and
  // release() on each sz_ptr gives up ownership so that just one side frees them.
  xml_value rec{};
  rec.flags = XML_OWN_NAME | XML_OWN_TEXT;
  rec.name = sz_dup("n").release();
  rec.text = sz_dup("t").release();
  xml_item_release(&rec);
  // Afterwards the record claims no string and its name reads as empty, so it holds no pointer to
  // freed text.
  EXPECT_EQ(rec.flags, 0u);
  EXPECT_STREQ(rec.name, "");
}

TEST(XmlTree, ChildrenFindAndMove) {
  xml_ptr root(xml_new());
  xml_obj* a = xml_add_new_child(root.get(), "a");
  xml_obj* b = xml_add_new_child(root.get(), "b");
  xml_obj* c = xml_add_new_child(root.get(), "c");
  xml_add_value(root.get(), "v", "1");
  // The order strings show each step: a,b,c becomes c,a,b here, then a,c,b after the move down,
  // then a,b,c once b moves up.
  EXPECT_TRUE(xml_move_first(c));
  EXPECT_EQ(items_of(root.get()), "c/,a/,b/,v=1");
  EXPECT_TRUE(xml_move_down(c));
  // After the previous move a is already first, so there is nowhere to go and the call answers
  // false.
  EXPECT_FALSE(xml_move_up(xml_find_child(root.get(), "a")));
  EXPECT_EQ(items_of(root.get()), "a/,c/,b/,v=1");
  EXPECT_TRUE(xml_move_up(b));
  EXPECT_EQ(items_of(root.get()), "a/,b/,c/,v=1");
  // A root has no parent and so no siblings to move among.
  EXPECT_FALSE(xml_move_first(root.get()));
  xml_obj* deep = xml_make_path(a, "x/y");
  EXPECT_FALSE(xml_insert_before(a, a, "n"));
  EXPECT_FALSE(xml_insert_before(deep, a, "n"));  // a is an ancestor of deep
  EXPECT_FALSE(xml_insert_before(root.get(), b, "n"));  // root has no parent
  // c already hangs under the same parent, so it moves to stand before a and the given name is not
  // used.
  EXPECT_TRUE(xml_insert_before(a, c, "ignored"));
  EXPECT_EQ(items_of(root.get()), "c/,a/,b/,v=1");
  // A node without a parent has no name yet, so here the given name is used. The tree owns the
  // node once it is inserted.
  xml_obj* loose = xml_new();
  EXPECT_TRUE(xml_insert_after(a, loose, "new"));
  EXPECT_EQ(items_of(root.get()), "c/,a/,new/,b/,v=1");
  EXPECT_TRUE(xml_insert_before(deep, b, "moved"));  // across levels: keeps its name
  EXPECT_EQ(items_of(xml_find_child(a, "x")), "b/,y/");
  EXPECT_EQ(b->parent, xml_find_child(a, "x"));
  EXPECT_FALSE(xml_add_child(deep, "loop", a));  // would make a cycle
  // Removal works on a direct parent only. The parent of deep is x, not the root, so the call
  // returns null and deep stays where it is.
  EXPECT_EQ(xml_remove_child(root.get(), deep), nullptr);
  // A removed child belongs to the caller, so it goes straight into an xml_ptr.
  xml_ptr detached(xml_remove_child(xml_find_child(a, "x"), deep));
  EXPECT_EQ(detached->parent, nullptr);
  EXPECT_EQ(xml_count_elements(root.get()), 3u);  // c, a, new; b moved below a/x
  EXPECT_EQ(xml_count_elements(root.get(), "new"), 1u);

  // Re-parenting a child under the name its old item owns.
  xml_obj* n1 = xml_add_new_child(root.get(), "renamed-by-move");
  // The name passed in belongs to the old item, which the move replaces. It must be carried over
  // before that item is freed, or the new item would get a dangling name.
  ASSERT_TRUE(xml_add_child(a, n1->holder->name, n1));
  EXPECT_STREQ(a->last->name, "renamed-by-move");
  // The static-name form has to cope with the same case: the name comes from the item under a that
  // is given up by this move.
  ASSERT_TRUE(xml_add_child_static_name(root.get(), n1->holder->name, n1));
  EXPECT_STREQ(root->last->name, "renamed-by-move");
  xml_free(n1);

  xml_ptr other(xml_new());
  xml_add_value(other.get(), "q", "1");
  xml_obj* child = xml_add_new_child(other.get(), "k");
  // The items are appended in order, q and then k, so k becomes the root's last item. The child
  // keeps its address and only its parent changes, so pointers to it stay valid.
  EXPECT_TRUE(xml_move_items(root.get(), other.get()));
  EXPECT_EQ(other->count, 0u);
  EXPECT_EQ(child->parent, root.get());
  EXPECT_EQ(root->last->child, child);
}

TEST(XmlTree, FindChildWithValueAndValueEq) {
  xml_ptr root(xml_new());
  for (const char* n : {"one", "Two", "three"}) {
    xml_obj* d = xml_add_new_child(root.get(), "dev");
    xml_add_value(d, "name", n);
  }
  xml_add_value(root.get(), "k", "x");
  xml_add_value(root.get(), "k", "y");
  // The last argument ignores case: "two" misses "Two" when it is false and finds it when it is
  // true.
  EXPECT_EQ(xml_find_child_with_value(root.get(), "dev", "name", "two", false), nullptr);
  xml_obj* two = xml_find_child_with_value(root.get(), "dev", "name", "two", true);
  ASSERT_NE(two, nullptr);
  EXPECT_STREQ(xml_find_value(two, "name")->text, "Two");
  // A null child name and a null value name match anything, so the search finds the third dev
  // through its value "three".
  EXPECT_EQ(xml_find_child_with_value(root.get(), nullptr, nullptr, "three", false),
            root->first->next->next->child);
  // With no value name and no text to match, the first child called dev is enough.
  EXPECT_EQ(xml_find_child_with_value(root.get(), "dev", nullptr, nullptr, false), root->first->child);
  EXPECT_STREQ(xml_find_value_eq(root.get(), "k", "y")->text, "y");
  EXPECT_STREQ(xml_find_value_eq(root.get(), nullptr, "y")->name, "k");
  EXPECT_EQ(xml_find_value_eq(root.get(), "k", "z"), nullptr);
}

TEST(XmlTree, TypedReads) {
  xml_ptr root(xml_new());
  struct Case {
    const char* text;
    int32_t i;
    uint32_t u;
  };
  // min 1, max 10, default 7
  for (Case c : std::vector<Case>{{"0", 1, 1}, {"99", 10, 10}, {"-5", 1, 1}, {"12x", 7, 7},
                                  {"", 7, 7}, {"5", 5, 5}, {"-", 1, 1},
                                  {"99999999999999999999999", 7, 7}, {"4294967296", 10, 10}}) {
    // Good numbers are clamped: 99 gives 10, and -5 gives 1 even for the unsigned read. Bad or
    // missing digits as in "12x" and "" give the default 7, but a lone "-" gives the minimum.
    // 4294967296 is clamped to 10 and not wrapped to 0, which would have given 1; a number too
    // long for 64 bits gives 7.
    xml_set_value(root.get(), "n", c.text);
    EXPECT_EQ(xml_get_int(root.get(), "n", 1, 10, 7), c.i) << c.text;
    EXPECT_EQ(xml_get_uint(root.get(), "n", 1, 10, 7), c.u) << c.text;
  }
  EXPECT_EQ(xml_get_int(root.get(), "missing", 1, 10, 7), 7);
  xml_set_value(root.get(), "n", "-9223372036854775808");
  EXPECT_EQ(xml_get_int64(root.get(), "n", 3), INT64_MIN);
  xml_set_value(root.get(), "n", "9223372036854775808");  // one too many: not a good number
  EXPECT_EQ(xml_get_int64(root.get(), "n", 3), 3);
  xml_set_value(root.get(), "n", "50");
  // Unlike the reads above, the range form does not clamp: 50 against 0 to 40 gives the default
  // -1. The upper limit is inclusive, so 50 against 0 to 50 is accepted.
  EXPECT_EQ(xml_get_int64_range(root.get(), "n", 0, 40, -1), -1);
  EXPECT_EQ(xml_get_int64_range(root.get(), "n", 0, 50, -1), 50);

  for (auto [text, want] : std::vector<std::pair<const char*, int>>{
           {"TRUE", 1}, {"True", 1}, {"1abc", 1}, {"yes", 0}, {"0", 0}, {"", 2}}) {
    xml_set_value(root.get(), "b", text);
    // default true and false tell "default" (2) apart from a read value
    bool t = xml_get_bool(root.get(), "b", true), f = xml_get_bool(root.get(), "b", false);
    // If the two reads differ, the answer followed the default, which happens for empty text. If
    // they agree, the text decided: case is ignored for "true", a leading 1 is enough in "1abc",
    // and "yes" reads as false.
    EXPECT_EQ(t != f ? 2 : int(t), want) << text;
  }
  xml_set_value(root.get(), "e", "");
  // A value that is present but empty is returned as it is; the default is for a missing value
  // only.
  EXPECT_STREQ(xml_get_text(root.get(), "e", "def"), "");
  EXPECT_STREQ(xml_get_text(root.get(), "none", "def"), "def");
}

TEST(XmlTree, FindPath) {
  xml_ptr root(xml_new());
  xml_obj* g1 = xml_make_path(root.get(), "grp/empty");
  (void)g1;
  // This device comes first in document order, under grp, so the searches below differ in whether
  // a device without values is good enough.
  xml_obj* d1 = xml_add_new_child(xml_find_child(root.get(), "grp"), "device");  // no values
  xml_obj* d2 = xml_make_path(root.get(), "other/device");
  xml_add_value(d2, "addr", "10.0.0.1");
  (void)d1;
  // A "?" step matches any element, and "?" as the value name asks for a device with some value.
  // The one under grp has none, so the search must back out of grp and go on to other.
  EXPECT_EQ(xml_find_path(root.get(), "?/device", "?", nullptr, false), d2);
  EXPECT_EQ(xml_find_path(root.get(), "?/device", nullptr, nullptr, false),
            xml_find_child(xml_find_child(root.get(), "grp"), "device"));
  // The last argument covers the path steps too: OTHER/Device matches other/device only when case
  // is ignored.
  EXPECT_EQ(xml_find_path(root.get(), "/OTHER/Device", "addr", "10.0.0.1", true), d2);
  EXPECT_EQ(xml_find_path(root.get(), "/OTHER/Device", "addr", "10.0.0.1", false), nullptr);
  EXPECT_EQ(xml_find_path(root.get(), "other/device", "addr", "10.0.0.2", false), nullptr);
  EXPECT_EQ(xml_find_path(root.get(), "", nullptr, nullptr, false), root.get());
}

TEST(XmlTree, PathOfIterAndWalk) {
  xml_ptr root(xml_new());
  xml_obj* b = xml_make_path(root.get(), "a/b");
  EXPECT_EQ(xml_path_of(b), "/a/b");
  EXPECT_EQ(xml_path_of(root.get()), "/");
  EXPECT_EQ(xml_path_of(nullptr), "/");

  xml_add_value(b, "v1", "1");
  xml_add_value(b, "v2", "2");
  xml_add_value(root.get(), "top", "t");
  xml_make_path(root.get(), "skip/inner");
  struct Rec : xml_obj_descendcb {
    std::vector<std::string> seen;
    // Paths given to the callbacks start below the walked node and have no leading slash, unlike
    // those of xml_path_of. An element is reported before its own items.
    bool on_value(xml_obj* n, xml_value* v, const char* path) override {
      seen.push_back(std::string("v:") + path);
      // The walk still reaches v2 after v1 is removed, so it cannot depend on the removed item's
      // next pointer after the callback.
      if (std::strcmp(v->name, "v1") == 0) xml_remove_value(n, v);  // removal of itself is allowed
      // Returning false at top ends the whole walk. The element skip comes later in the root, so
      // it is not seen, and xml_walk itself answers false.
      return std::strcmp(path, "top") != 0;
    }
    bool on_child(xml_obj*, const char* path) override {
      seen.push_back(std::string("c:") + path);
      return std::strcmp(path, "skip") != 0;
    }
  } cb;
  EXPECT_FALSE(xml_walk(cb, root.get()));
  EXPECT_EQ(cb.seen, (std::vector<std::string>{"c:a", "c:a/b", "v:a/b/v1", "v:a/b/v2", "v:top"}));
  EXPECT_EQ(items_of(b), "v2=2");

  // The iterator covers direct items only, in order. It sets child for an element and v for a
  // value, which is how the loop picks the mark.
  xml_iter it{root.get()};
  const char* name;
  xml_obj* child;
  xml_value* v;
  std::string order;
  while (xml_iter_next(it, &name, &child, &v)) order += std::string(name) + (child ? "/" : v ? "=" : "?");
  EXPECT_EQ(order, "a/top=skip/");
}

TEST(XmlTree, PruneEmptyKeepsHidden) {
  xml_ptr root(xml_new());
  xml_add_value(root.get(), ".hidden", "");
  xml_add_value(root.get(), "empty", "");
  xml_add_value(root.get(), "full", "x");
  // This element holds nothing but an empty value, so it becomes empty itself once that is pruned
  // and then goes too.
  xml_add_value(xml_add_new_child(root.get(), "gone"), "e", "");
  // A leading dot protects an item from pruning, whether it is an empty value or an element
  // without items.
  xml_add_new_child(root.get(), ".kept");
  xml_add_value(xml_make_path(root.get(), "stay/deep"), "x", "1");
  xml_prune_empty(root.get());
  EXPECT_EQ(items_of(root.get()), ".hidden=,full=x,.kept/,stay/");
}

TEST(XmlTree, SortChildren) {
  xml_ptr root(xml_new());
  xml_add_value(root.get(), "first", "stays after the sorted children");
  // The null entry makes a row without the value n that serves as sort key, to show where such
  // rows end up.
  for (const char* n : std::vector<const char*>{"10", nullptr, "9", "100"}) {
    xml_obj* c = xml_add_new_child(root.get(), "Row");
    xml_add_value(c, "id", n ? n : "none");
    if (n) xml_add_value(c, "n", n);
  }
  xml_add_new_child(root.get(), "other");
  xml_sort_spec spec;
  ASSERT_TRUE(xml_sort_key_add(&spec, "n", XML_SORT_INT));
  // The name "row" also picks the elements called Row, so case is ignored. The sorted rows are
  // placed ahead of the value and of the child other, which was not selected.
  xml_sort_children(&spec, root.get(), "row");
  auto ids = [&] {
    std::string s;
    for (xml_item* it = root->first; it; it = it->next)
      s += it->is_element() ? std::string(xml_get_text(it->child, "id", it->name)) + " " : "v ";
    return s;
  };
  EXPECT_EQ(ids(), "none 9 10 100 v other ");
  // Descending order reverses the keyed rows, but the row without a key still comes first.
  spec.keys[0].flags |= XML_SORT_DESC;
  xml_sort_children(&spec, root.get(), "row");
  EXPECT_EQ(ids(), "none 100 10 9 v other ");
  // With no flags the keys compare as text, so "10" and "100" come before "9".
  xml_sort_spec text;
  xml_sort_key_add(&text, "n", 0);
  xml_sort_children(&text, root.get(), "Row");
  EXPECT_EQ(ids(), "none 10 100 9 v other ");
  // One key is already in the list, so the loop starts at 1 to fill it exactly to capacity. The
  // next add is refused with false.
  for (unsigned i = 1; i < xml_sort_spec::capacity; ++i) EXPECT_TRUE(xml_sort_key_add(&text, "x", 0));
  EXPECT_FALSE(xml_sort_key_add(&text, "x", 0));
}

// Every operation that changes a node's own items moves that node's edit count (so a reader that
// kept a node's count can trust an equal one), and reading changes no count.
TEST(XmlTree, EveryChangeOfItemsMovesTheNodesEditCount) {
  struct nodes {
    xml_obj* root;
    xml_obj* nv;
    xml_obj* ui;
  };
  using change = std::function<xml_obj*(const nodes&)>;  // answers the node it changed
  // Each entry makes one change to a freshly parsed tree and answers the node whose own items
  // changed. When ui is freed or moved away, that is its parent nv, which is still alive to be
  // checked.
  const std::vector<std::pair<const char*, change>> changes = {
      {"a value set shorter, in its own room", [](const nodes& n) { xml_set_value(n.ui, "name", "a"); return n.ui; }},
      {"a value set longer", [](const nodes& n) { xml_set_value(n.ui, "name", "a much longer name"); return n.ui; }},
      {"a value set to an adopted text", [](const nodes& n) { xml_set_value(n.ui, "name", sz_dup("b")); return n.ui; }},
      {"a value set at a path", [](const nodes& n) { xml_set_value_at_path(n.root, "nv/ui/name", "c"); return n.ui; }},
      {"a value added", [](const nodes& n) { xml_add_value_static(n.ui, "name", "d"); return n.ui; }},
      {"a value added at a path", [](const nodes& n) { xml_add_value_at_path(n.root, "nv/ui/x", "e"); return n.ui; }},
      {"a value removed", [](const nodes& n) { xml_remove_value(n.ui, xml_find_value(n.ui, "name")); return n.ui; }},
      {"values removed at a path", [](const nodes& n) { xml_remove_values_at_path(n.root, "nv/ui/name"); return n.ui; }},
      {"a value taken", [](const nodes& n) { xml_take_value(n.ui, xml_find_value(n.ui, "name")); return n.ui; }},
      {"a value renamed", [](const nodes& n) { xml_set_item_name(n.ui, xml_find_value(n.ui, "other"), "name"); return n.ui; }},
      {"a value moved first", [](const nodes& n) { xml_move_value_first(n.ui, xml_find_value(n.ui, "other")); return n.ui; }},
      {"the node cleared", [](const nodes& n) { xml_clear(n.ui); return n.ui; }},
      {"a child freed", [](const nodes& n) { xml_free(n.ui); return n.nv; }},
      {"a child removed", [](const nodes& n) { xml_free(xml_remove_child(n.nv, n.ui)); return n.nv; }},
      {"children freed by name", [](const nodes& n) { xml_free_children(n.nv, "ui"); return n.nv; }},
      {"a child added", [](const nodes& n) { xml_add_new_child(n.nv, "ui"); return n.nv; }},
      {"a path made", [](const nodes& n) { xml_make_path(n.root, "nv/new"); return n.nv; }},
      {"a child moved first", [](const nodes& n) { xml_move_first(xml_find_child(n.nv, "ui", 1)); return n.nv; }},
      {"a child moved up", [](const nodes& n) { xml_move_up(xml_find_child(n.nv, "ui", 1)); return n.nv; }},
      {"a child moved down", [](const nodes& n) { xml_move_down(n.ui); return n.nv; }},
      {"a child inserted before", [](const nodes& n) { xml_insert_before(n.ui, xml_new(), "ui"); return n.nv; }},
      {"a child inserted after", [](const nodes& n) { xml_insert_after(n.ui, xml_new(), "ui"); return n.nv; }},
      {"a child moved to another node", [](const nodes& n) { xml_add_child(n.root, "ui", n.ui); return n.nv; }},
      {"the items moved away", [](const nodes& n) { xml_move_items(n.root, n.ui); return n.ui; }},
      {"the items moved in", [](const nodes& n) { xml_move_items(n.ui, xml_find_child(n.nv, "ui", 1)); return n.ui; }},
      {"an element renamed", [](const nodes& n) { xml_set_item_name(n.root, n.nv->holder, "nx"); return n.root; }},
      {"children sorted", [](const nodes& n) {
         // The two ui children hold k=1 and k=2 in that order, so an ascending sort would move
         // nothing. Descending order forces a real change.
         xml_sort_spec spec;
         xml_sort_key_add(&spec, "k", XML_SORT_DESC);
         xml_sort_children(&spec, n.nv, "ui");
         return n.nv;
       }},
      {"empty values pruned", [](const nodes& n) { xml_prune_empty(n.ui); return n.ui; }},
      {"repeated ids dropped", [](const nodes& n) { xml_dedupe_id_list(xml_find_child(n.root, "ids")); return xml_find_child(n.root, "ids"); }},
      {"all ids but the first dropped", [](const nodes& n) { xml_keep_first_id(xml_find_child(n.root, "ids")); return xml_find_child(n.root, "ids"); }},
  };
  // The document gives every entry something to act on: a second ui to move or sort, an empty
  // value to prune, and a repeated id to drop.
  const char* doc = "<r><nv><ui><k>1</k><name>a name</name><other>o</other><empty></empty></ui><ui><k>2</k></ui></nv>"
                    "<ids><i>1</i><i>1</i><i>2</i></ids></r>";
  for (const auto& [what, make_change] : changes) {
    SCOPED_TRACE(what);
    xml_ptr root(xml_parse(doc));
    ASSERT_TRUE(root);
    xml_obj* nv = xml_find_child(root.get(), "nv");
    const nodes n{root.get(), nv, xml_find_child(nv, "ui")};
    // Reading counts nothing.
    xml_obj* ids = xml_find_child(root.get(), "ids");
    // The lambda returns the four counts by value, so a snapshot taken before can be compared with
    // a later one.
    auto counts = [&] { return std::vector<uint32_t>{n.root->edits, n.nv->edits, n.ui->edits, ids->edits}; };
    const std::vector<uint32_t> before = counts();
    // Cloning, comparing, looking up and printing all run between two snapshots, and none of them
    // may move a count.
    xml_ptr copy(xml_clone(root.get()));
    EXPECT_TRUE(xml_equal(copy.get(), root.get()));
    EXPECT_STREQ(xml_get_text(root.get(), "nv/ui/name", ""), "a name");
    EXPECT_NE(xml_find_child_with_value(n.nv, "ui", "k", "2", false), nullptr);
    EXPECT_FALSE(xml_to_string(root.get(), nullptr, true, 0).empty());
    EXPECT_EQ(counts(), before);
    const xml_obj* changed = make_change(n);
    const xml_obj* watched[] = {n.root, n.nv, n.ui, ids};
    // The position of the changed node in watched is also its position in the earlier counts. If
    // an entry answers some other node, find returns the end and the check below stops before the
    // index is used.
    const size_t at = static_cast<size_t>(std::find(std::begin(watched), std::end(watched), changed) - watched);
    ASSERT_LT(at, before.size());
    EXPECT_NE(changed->edits, before[at]);
    // The clone was taken before the change, so inequality proves that the operation altered the
    // contents and did not merely bump the counter.
    EXPECT_FALSE(xml_equal(copy.get(), root.get()));
  }
}

}  // namespace
