// The notes board over a store in a temporary folder: notes posted through the add page and the
// list (newest first, postids apart in their high half), edits by the author only, the two ways
// of deleting with their rights, the protected view-state paths and the encoded texts. The
// whiteboard's file is read back from disk after every change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/xml.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/whiteboard_obj.h"
#include "base/logger.h"
#include "harness/log_tap.h"
#include "harness/small_fs.h"
#include "tests/web/cred_fixture.h"
#include "tests/web/page_text.h"
#include "tests/web/rejected_reason.h"
#include "web/pages/notes/notes_pages.h"

namespace {

constexpr int64_t board_id = 5300, viewer = 1004, editor = 1005;
const std::string see = "http://h.example/cfg/cgi?sid=77&area=notes&action=";

struct note {
  std::string postid, userid, name, value;
  bool changed;
  bool operator==(const note&) const = default;
};

class NotesPages : public credtest::CredStore {
 protected:
  void SetUp() override {
    credtest::CredStore::SetUp();
    add_user(KX6_USER_TYPEID, viewer, "Vic", "<accessmap><notes>15</notes><users>1</users></accessmap>");
    add_user(KX6_USER_TYPEID, editor, "Eve", "<accessmap><notes>15</notes><users>3</users></accessmap>");
    config_ref b(config_create_object(config_typeid::whiteboard, board_id));
    ASSERT_TRUE(b->attach_tree(xml_parse("<misc><id>5300</id><typeid>3899982</typeid></misc>"), true));
    cfg_singleton_set(config_typeid::whiteboard, b.get());
  }
  void TearDown() override {
    cfg_singletons_clear();
    credtest::CredStore::TearDown();
  }
  // The whiteboard's notes as its file holds them, in order.
  std::vector<note> notes() const {
    int64_t id = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    xml_ptr f = config_read_object_file(tmp_.path + "/config/whiteboard.x", &id, &type, &error);
    std::vector<note> out;
    const xml_obj* entries = f ? xml_find_child(f.get(), "entries") : nullptr;
    for (unsigned i = 0; entries && xml_find_child(entries, "entry", i); ++i) {
      const xml_obj* e = xml_find_child(entries, "entry", i);
      out.push_back({xml_get_text(e, "postid", ""), xml_get_text(e, "userid", ""), xml_get_text(e, "name", ""),
                     xml_get_text(e, "value", ""), xml_find_value(e, "changed") != nullptr});
    }
    return out;
  }
  std::string post(int64_t as, const std::string& text) {
    const std::string before = notes().empty() ? "" : notes().front().postid;
    call(cgi_notes_add, "POST", {{"save", "true"}}, {{"value", text}}, as);
    const std::vector<note> now = notes();
    return now.empty() || now.front().postid == before ? "" : now.front().postid;
  }
};

TEST_F(NotesPages, NotesComeNewestFirstWithPostidsApartInTheHighHalf) {
  const std::string first = post(ada, "one"), second = post(bob, "two");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(notes(), (std::vector<note>{{second, std::to_string(bob), "Bob", "two", false},
                                        {first, std::to_string(ada), "Ada", "one", false}}));
  EXPECT_NE(std::stoull(first) >> 32, std::stoull(second) >> 32);

  // The list page: a text posted as pending/post with cmd=add; an empty one adds nothing.
  credtest::reply r = call(cgi_notes_list, "POST", {{"cmd", "ADD"}}, {{"pending/post", "three"}}, ada);
  EXPECT_EQ(r.location(), see + "list&");
  EXPECT_EQ(notes().size(), 3u);
  EXPECT_EQ(notes().front().value, "three");
  call(cgi_notes_list, "POST", {{"cmd", "add"}}, {{"pending/post", ""}}, ada);
  EXPECT_EQ(notes().size(), 3u);
  EXPECT_EQ(xml_find_value(xml_find_child(session_.tree(), "pending"), "post"), nullptr) << "taken out";

  // Apply of the add page goes to the new note's edit page.
  r = call(cgi_notes_add, "POST", {{"apply", "true"}}, {{"value", "four"}}, ada);
  EXPECT_EQ(r.location(), see + "edit&id=" + notes().front().postid + "&");
  // Without "value" nothing is added.
  r = call(cgi_notes_add, "POST", {{"save", "true"}}, {}, ada);
  EXPECT_EQ(r.location(), see + "list&");
  EXPECT_EQ(notes().size(), 4u);
}

// An empty board says so, and how to post to one who may, instead of a table of headings alone;
// the first note brings the table back.
TEST_F(NotesPages, AnEmptyBoardSaysHowANoteGetsThere) {
  constexpr int64_t reader = 1006;
  add_user(KX6_USER_TYPEID, reader, "Rea", "<accessmap><notes>9</notes></accessmap>");
  const struct {
    int64_t as;
    const char* says;
  } rows[] = {
      {ada, "No notes yet. Write one under New note and press Post: everyone who signs in reads it here."},
      {reader, "No notes yet."},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.as);
    const std::string page = call(cgi_notes_list, "GET", {}, {}, c.as).body();
    EXPECT_EQ(webtest::texts_of(page, "nonotes"), std::string(c.says) + "\n");
    EXPECT_EQ(webtest::texts_of(page, "noterows"), "\n") << "no table of headings alone";
  }
  ASSERT_FALSE(post(ada, "first").empty());
  const std::string page = call(cgi_notes_list, "GET", {}, {}, reader).body();
  EXPECT_EQ(webtest::texts_of(page, "nonotes"), "\n");
  EXPECT_NE(webtest::texts_of(page, "noterows").find("first"), std::string::npos) << page;
}

TEST_F(NotesPages, OnlyTheAuthorEditsANote) {
  const std::string id = post(ops, "<script>alert(1)</script> & \"x\"");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(call(cgi_notes_edit, "GET", {{"id", "12345"}}, {}, ops).status(), "HTTP/1.1 404 Object not found");
  EXPECT_EQ(call(cgi_notes_edit, "GET", {{"id", id}}, {}, ada).status(), "HTTP/1.1 403 Access Forbidden")
      << "an administrator is not the author";
  credtest::reply r = call(cgi_notes_edit, "GET", {{"id", id}}, {}, ops);
  ASSERT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find(">&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;</textarea>"), std::string::npos)
      << r.body();
  EXPECT_EQ(r.body().find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(r.body().find("action=edit&amp;id=" + id + "&amp;save=true"), std::string::npos) << r.body();

  r = call(cgi_notes_edit, "POST", {{"id", id}, {"apply", "true"}}, {{"value", "fixed"}}, ops);
  EXPECT_EQ(r.location(), see + "edit&id=" + id + "&");
  EXPECT_EQ(notes(), (std::vector<note>{{id, std::to_string(ops), "ops", "fixed", true}}));
  r = call(cgi_notes_edit, "POST", {{"id", id}, {"save", "true"}}, {{"value", "again"}}, ops);
  EXPECT_EQ(r.location(), see + "list&");
  EXPECT_EQ(notes().front().value, "again");
  // The note pages never write an edit object or the event.
  call(cgi_notes_edit, "POST", {{"id", id}}, {{"object/x", "1"}, {"event/id", "9"}, {"ui/y", "2"}}, ops);
  EXPECT_EQ(copy(), nullptr);
  EXPECT_EQ(xml_find_child(session_.tree(), "event"), nullptr);
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/y", ""), "2");

  // The list shows the note's text encoded.
  call(cgi_notes_add, "POST", {{"save", "true"}}, {{"value", "<b>&</b>"}}, ops);
  r = call(cgi_notes_list, "GET", {}, {}, ops);
  ASSERT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find(">&lt;b&gt;&amp;&lt;/b&gt;</td><td class=\"author\">ops</td>"), std::string::npos)
      << r.body();
}

TEST_F(NotesPages, DeletingFollowsTheRightsOfEachWay) {
  struct row {
    const char* what;
    bool through_list;  // the list's cmd=del, else notes/del
    int64_t as;
    bool deletes_others;
    bool forbidden = false;  // refused as a whole: nothing goes
  };
  // Rights on "users" are an administrator's: the access map has no entry for them.
  const row rows[] = {
      {"notes/del: an administrator deletes any note", false, ada, true},
      {"notes/del: a users entry in the map counts for nothing", false, editor, false},
      {"list: an administrator deletes any note", true, bob, true},
      {"list: others only their own", true, viewer, false},
      {"list: without the add right on notes, 403 and nothing goes", true, ops, false, true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    const std::string own = post(c.as, "mine"), other = post(c.as == bob ? ada : bob, "another's");
    ASSERT_FALSE(own.empty());
    ASSERT_FALSE(other.empty());
    const cgi_fields ids{{"id", own}, {"id", other}, {"id", "x"}};
    credtest::reply r = c.through_list ? call(cgi_notes_list, "POST", {{"cmd", "del"}}, ids, c.as)
                                       : call(cgi_notes_del, "POST", {}, ids, c.as);
    if (c.forbidden)
      EXPECT_EQ(r.status(), "HTTP/1.1 403 Access Forbidden");
    else
      EXPECT_EQ(r.location(), see + "list&");
    bool own_left = false, other_left = false;
    for (const note& n : notes()) {
      own_left |= n.postid == own;
      other_left |= n.postid == other;
    }
    EXPECT_EQ(own_left, c.forbidden);
    EXPECT_EQ(other_left, !c.deletes_others);
  }
  // notes/del reads ids from the query too.
  const std::string id = post(ops, "query");
  call(cgi_notes_del, "GET", {{"id", id}}, {}, ops);
  for (const note& n : notes()) EXPECT_NE(n.postid, id);
}

// The list offers what the user's rights on notes allow, and its commands hold the same rights by
// hand: with view and list only, no Post form, no Delete, no tick or Edit; Delete only with a note
// to tick; and a hand-sent
// cmd=add or cmd=del answers 403 with the board unchanged.
TEST_F(NotesPages, TheListOffersAndHoldsTheRightsOnNotes) {
  constexpr int64_t reader = 1006;
  add_user(KX6_USER_TYPEID, reader, "Rea", "<accessmap><notes>9</notes></accessmap>");
  constexpr int64_t newcomer = 1007;  // may post, has posted nothing: nothing to tick, no Delete
  add_user(KX6_USER_TYPEID, newcomer, "Nod", "<accessmap><notes>13</notes></accessmap>");
  const std::string vics = post(viewer, "Vic's"), adas = post(ada, "Ada's");
  ASSERT_FALSE(vics.empty());
  ASSERT_FALSE(adas.empty());
  struct row {
    int64_t as;
    bool post_form, delete_button, tick_own, tick_other, edit_own;
  };
  const row rows[] = {
      {reader, false, false, false, false, false},
      {newcomer, true, false, false, false, false},
      {viewer, true, true, true, false, true},  // own notes only
      {ada, true, true, true, true, true},      // an administrator ticks any note, edits only the own
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.as);
    credtest::reply r = call(cgi_notes_list, "GET", {}, {}, c.as);
    ASSERT_EQ(r.status(), "HTTP/1.1 200 ok");
    const std::string& b = r.body();
    const std::string own = c.as == ada ? adas : vics, other = c.as == ada ? vics : adas;
    EXPECT_EQ(b.find("id=\"noteadd\"") != std::string::npos, c.post_form) << b;
    EXPECT_EQ(b.find("Delete the ticked notes") != std::string::npos, c.delete_button) << b;
    EXPECT_EQ(b.find("name=\"id\" value=\"" + own + "\"") != std::string::npos, c.tick_own) << b;
    EXPECT_EQ(b.find("name=\"id\" value=\"" + other + "\"") != std::string::npos, c.tick_other) << b;
    EXPECT_EQ(b.find("action=edit&amp;id=" + own + "\"") != std::string::npos, c.edit_own) << b;
    EXPECT_EQ(b.find("action=edit&amp;id=" + other + "\""), std::string::npos) << b;
  }
  const std::vector<note> before = notes();
  EXPECT_EQ(call(cgi_notes_list, "POST", {{"cmd", "add"}}, {{"pending/post", "by hand"}}, reader).status(),
            "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(call(cgi_notes_list, "POST", {{"cmd", "DEL"}}, {{"id", vics}}, reader).status(),
            "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(notes(), before);
  const xml_obj* pending = xml_find_child(session_.tree(), "pending");
  EXPECT_EQ(pending ? xml_find_value(pending, "post") : nullptr, nullptr) << "the refused text is not kept either";
}

// Every way of changing the board while its file cannot be written (the store's folder on a full
// file system) says why: the add and edit pages on "Change not saved", the list's commands and the
// delete page on the list they lead to. The log says it once and the file keeps its notes.
TEST_F(NotesPages, AChangeTheBoardsFileDidNotTakeSaysWhy) {
  const std::string first = post(ada, "one");
  ASSERT_FALSE(first.empty());
  call(cgi_notes_list, "GET", {});  // the add's notice
  const std::vector<note> before = notes();
  const struct {
    const char* way;
    cgi_handler page;
    cgi_fields query, body;
    bool rejected;  // else the list says it
  } cases[] = {
      {"the add page", cgi_notes_add, {{"save", "true"}}, {{"value", "two"}}, true},
      {"the edit page", cgi_notes_edit, {{"id", first}, {"save", "true"}}, {{"value", "uno"}}, true},
      {"the list's add", cgi_notes_list, {{"cmd", "add"}}, {{"pending/post", "two"}}, false},
      {"the list's delete", cgi_notes_list, {{"cmd", "del"}}, {{"id", first}}, false},
      {"the delete page", cgi_notes_del, {}, {{"id", first}}, false},
  };
  std::vector<std::string> said;
  std::vector<note> after;
  std::string why;
  kx_test::log_tap log(service_logger());
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs full(tmp_.path + "/fs", 1 << 20);
    if (!full.ok() || !full.bind_copy("config", tmp_.path + "/config") || !full.fill(0)) {
      why = full.ok() ? "the store's folder cannot be put on a full file system" : full.why();
      return;
    }
    for (const auto& c : cases) {
      const credtest::reply r = call(c.page, "POST", c.query, c.body, ada);
      said.push_back(c.rejected ? webtest::rejected_reason(r.location())
                                : webtest::texts_of(call(cgi_notes_list, "GET", {}).body(), "once-item"));
    }
    after = notes();
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  const std::string reason =
      "The notes board's file could not be written (There is not enough space on the disk), so the change was not "
      "saved";
  ASSERT_EQ(said.size(), std::size(cases));
  for (size_t i = 0; i < said.size(); ++i)
    EXPECT_EQ(said[i], cases[i].rejected ? reason : reason + "\n") << cases[i].way;
  EXPECT_EQ(log.count("could not be written to " + config_record_path(config_typeid::whiteboard, board_id)), 1u)
      << log.text.str();
  EXPECT_EQ(after, before);
}

}  // namespace
