// The monitor template pages over a store in a temporary folder: clone (a default template named
// after its type's title part, a custom one after its name), delete (never a default template),
// the form (the monitor type's settings form posting to this area, "debug", save with clone, a
// posted "monitortype" that does not stick, an unknown id) and the list's settings. Every redirect
// is compared whole; record files are read back from disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "tests/web/cred_fixture.h"
#include "web/pages/monitors/mtemplate_pages.h"

namespace fs = std::filesystem;

namespace {

// The two templates that each test starts with; new_ids() takes any other id for a clone.
constexpr int64_t ping_default = 300, ping_custom = 301;
// The common start of the redirects. Each full location ends in "&", so the comparisons below
// include it.
const std::string see = "http://h.example/cfg/cgi?sid=77&area=mtemplates&action=";

class MtemplatePages : public credtest::CredStore {
 protected:
  // The base class goes first, because add() writes into the store that it prepares. The custom
  // name has blanks and a tab around it to give the clone something to trim.
  void SetUp() override {
    credtest::CredStore::SetUp();
    add(ping_default, config_typeid::default_mtemplate, "ping");
    add(ping_custom, config_typeid::custom_mtemplate, "  Mine\t ");
  }
  void TearDown() override {
    // The collection is process-wide, so it is emptied here; otherwise the next test would find
    // these templates and count them.
    cfg_mtemplates().clear();
    credtest::CredStore::TearDown();
  }
  // Puts the template both on disk and into the collection: the tests compare what the pages do to
  // each, and file() sees only the disk.
  void add(int64_t id, uint32_t type, const std::string& name) {
    config_ref r(config_create_object(type, id));
    const std::string text = "<mtemplate><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><monitortype>16</monitortype><nv><ui><name>" + name +
                             "</name></ui><addr>10.0.0.1</addr></nv><testing><up>60</up></testing></mtemplate>";
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
    ASSERT_TRUE(config_write_object_file(r->copy_for_save(), id));
    cfg_mtemplates().insert(r.get());
  }
  // The template file of `id` as read from disk (null when there is none).
  xml_ptr file(int64_t id) const {
    // The reader wants places for the id, the types and the error; the callers look only at the
    // tree, so these are dropped.
    int64_t got = 0;
    uint32_t type = 0, monitor_type = 0;
    const char* error = nullptr;
    return config_read_mtemplate_file(tmp_.path + "/config/mtemplates/" + std::to_string(id) + ".x", &got, &type,
                                      &monitor_type, &error);
  }
  // The ids of the templates that are not the two of the set-up.
  std::vector<int64_t> new_ids() const {
    std::vector<int64_t> out;
    for (config_obj* r : cfg_mtemplates().get_all())
      if (r->id() != ping_default && r->id() != ping_custom) out.push_back(r->id());
    return out;
  }
};

// Runs each clone through the page and then compares the collection's new id with the file stored
// under it.
TEST_F(MtemplatePages, ClonesTakeTheTypeTitleOrTheNameAndAreCustom) {
  struct row {
    const char* what;
    int64_t source;
    const char* name;
  };
  const row rows[] = {
      {"a default template is named after its type's title", ping_default, "Ping Monitor [cloned]"},
      {"a custom one after its own name, trimmed", ping_custom, "Mine [cloned]"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    credtest::reply r = call(cgi_mtemplates_clone, "POST", {{"id", std::to_string(c.source)}});
    EXPECT_EQ(r.location(), see + "list&");
    const std::vector<int64_t> ids = new_ids();
    // Must hold before ids[0] is used below, and shows that one request makes one clone.
    ASSERT_EQ(ids.size(), 1u);
    xml_ptr f = file(ids[0]);
    ASSERT_TRUE(f);
    EXPECT_STREQ(xml_get_text(f.get(), "nv/ui/name", ""), c.name);
    // Custom in both rows, so a clone of a default template does not take over its type.
    EXPECT_EQ(xml_get_int64(f.get(), "typeid", 0), config_typeid::custom_mtemplate);
    EXPECT_EQ(xml_get_int64(f.get(), "id", 0), ids[0]);
    EXPECT_STREQ(xml_get_text(f.get(), "nv/addr", ""), "10.0.0.1") << "the settings come along";
    // Takes the clone out again, so that the next row finds exactly one new id too.
    cfg_mtemplates().remove(ids[0]);
  }
  // An unknown id changes nothing.
  EXPECT_EQ(call(cgi_mtemplates_clone, "POST", {{"id", "999"}}).location(), see + "list&");
  EXPECT_TRUE(new_ids().empty());
}

// The answer is the same redirect whether or not anything was deleted, so only the collection and
// the file can tell the two apart.
TEST_F(MtemplatePages, DeleteLeavesDefaultTemplates) {
  credtest::reply r = call(cgi_mtemplates_del, "POST", {{"id", std::to_string(ping_default)}});
  EXPECT_EQ(r.location(), see + "list&");
  EXPECT_TRUE(cfg_mtemplates().contains(ping_default));
  EXPECT_TRUE(file(ping_default));
  r = call(cgi_mtemplates_del, "POST", {{"id", std::to_string(ping_custom)}});
  EXPECT_EQ(r.location(), see + "list&");
  EXPECT_FALSE(cfg_mtemplates().contains(ping_custom));
  EXPECT_FALSE(fs::exists(tmp_.path + "/config/mtemplates/" + std::to_string(ping_custom) + ".x"));
}

TEST_F(MtemplatePages, TheFormIsTheTypesFormAndSavesIntoTheTemplate) {
  const std::string id = std::to_string(ping_default);
  EXPECT_EQ(call(cgi_mtemplates_edit, "GET", {{"id", "999"}}).status(), "HTTP/1.1 404 Object not found");
  // "x300" must not be read as 300: an id with anything before its digits counts as unknown.
  EXPECT_EQ(call(cgi_mtemplates_edit, "GET", {{"id", "x" + id}}).status(), "HTTP/1.1 404 Object not found");

  credtest::reply r = call(cgi_mtemplates_edit, "GET", {{"id", id}});
  ASSERT_EQ(r.status(), "HTTP/1.1 200 ok");
  // The address stands in an attribute, so its "&" appear as "&amp;"; the redirects compared
  // elsewhere have them plain.
  const std::string form = "action=\"/cfg/cgi?sid=77&amp;area=mtemplates&amp;action=edit&amp;id=" + id + "\"";
  EXPECT_NE(r.body().find("<form method=\"post\" id=\"monform\" " + form), std::string::npos) << r.body();
  EXPECT_NE(r.body().find("<span id=\"montype\">Ping</span>"), std::string::npos) << "the ping form";
  EXPECT_NE(r.body().find("name=\"object/nv/addr\" data-path=\"nv/addr\" value=\"10.0.0.1\""), std::string::npos);
  EXPECT_EQ(r.body().find("suspendform"), std::string::npos) << "a template is never suspended";
  EXPECT_NE(r.body().find("id=\"saveclone\""), std::string::npos);
  EXPECT_NE(r.body().find("<pre id=\"debug\" class=\"\" hidden>"), std::string::npos);
  // It is the presence of "debug" that counts, as its value here is empty.
  r = call(cgi_mtemplates_edit, "GET", {{"id", id}, {"debug", ""}});
  EXPECT_NE(r.body().find("<pre id=\"debug\" class=\"visible\" >"), std::string::npos) << r.body();

  // Posted settings wait in the edit copy; "monitortype" never changes the template's type.
  r = call(cgi_mtemplates_edit, "POST", {{"id", id}},
           {{"object/nv/addr", "10.9.9.9"}, {"object/monitortype", "7"}, {"object/typeid", "3000007"}});
  EXPECT_EQ(r.location(), see + "edit&id=" + id + "&");
  // The tree returned by file() lives until the end of this statement, long enough for the text
  // read from it. A result kept for longer needs a named xml_ptr, as in the loop below.
  EXPECT_STREQ(xml_get_text(file(ping_default).get(), "nv/addr", ""), "10.0.0.1");
  struct row {
    const char* what;
    cgi_fields query;
    std::string location;
  };
  // Apply returns to the form and save to the list. The value of clone is compared without case,
  // and only "true" counts, so "yes" is an ordinary save.
  const row rows[] = {
      {"apply", {{"apply", "true"}}, see + "edit&id=" + id + "&"},
      {"save with clone=yes only saves", {{"save", "true"}, {"clone", "yes"}}, see + "list&"},
      {"save with clone=TRUE saves, then clones", {{"save", "true"}, {"clone", "TRUE"}}, see + "clone&id=" + id + "&"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    // The row is const, so the id is added to a copy of its query.
    cgi_fields q = c.query;
    q.push_back({"id", id});
    r = call(cgi_mtemplates_edit, "POST", q, {{"object/nv/addr", "10.9.9.9"}, {"object/monitortype", "7"}});
    EXPECT_EQ(r.location(), c.location);
    xml_ptr f = file(ping_default);
    ASSERT_TRUE(f);
    EXPECT_STREQ(xml_get_text(f.get(), "nv/addr", ""), "10.9.9.9");
    EXPECT_STREQ(xml_get_text(f.get(), "monitortype", ""), "16");
    // The typeid posted before the loop was in the edit copy when the first row saved it, and
    // still the file keeps the default template's type.
    EXPECT_EQ(xml_get_int64(f.get(), "typeid", 0), config_typeid::default_mtemplate);
    EXPECT_TRUE(new_ids().empty()) << "the clone is the next request's";
  }
  // Cancel drops the copy.
  call(cgi_mtemplates_edit, "POST", {{"id", id}}, {{"object/nv/addr", "1.1.1.1"}});
  r = call(cgi_mtemplates_edit, "GET", {{"id", id}, {"cancel", "true"}});
  EXPECT_EQ(r.location(), see + "list&id=" + id + "&");
  // copy() is the session's edit copy; null means that a later visit to the form starts from the
  // stored template again.
  EXPECT_EQ(copy(), nullptr);
}

// A request with settings only stores them in the view state and redirects; the plain GET after it
// renders with what was stored. Hence the calls in pairs.
TEST_F(MtemplatePages, ListStoresItsSettingsAndShowsTheTemplates) {
  credtest::reply r = call(cgi_mtemplates_list, "GET", {{"section", "custom"}, {"page", "1"}});
  EXPECT_EQ(r.location(), see + "list&");
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/lists/mtemplates/section", ""), "custom");
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/lists/mtemplates/page", ""), "1");
  r = call(cgi_mtemplates_list, "GET", {});
  ASSERT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find("<tr data-id=\"" + std::to_string(ping_custom) + "\""), std::string::npos) << r.body();
  EXPECT_EQ(r.body().find("<tr data-id=\"" + std::to_string(ping_default) + "\""), std::string::npos)
      << "the custom section: " << r.body();
  // The default template does not show in the custom section, so the section is widened before its
  // row is looked for.
  call(cgi_mtemplates_list, "GET", {{"section", "all"}});
  r = call(cgi_mtemplates_list, "GET", {});
  EXPECT_NE(r.body().find("<tr data-id=\"" + std::to_string(ping_default) + "\" data-typeid=\"3000006\""),
            std::string::npos)
      << r.body();
  // Names and types in words: a default template by its type's title, never the type's number or key.
  const size_t row = r.body().find("<tr data-id=\"" + std::to_string(ping_default) + "\"");
  // Cuts out this one row, up to its closing tag, so that the checks below cannot be met by text
  // from another template's row.
  const std::string ping_row = r.body().substr(row, r.body().find("</tr>", row) - row);
  EXPECT_NE(ping_row.find(">Ping Monitor</a>"), std::string::npos) << ping_row;
  EXPECT_NE(ping_row.find("data-monitortype=\"16\">Ping Monitor</td>"), std::string::npos) << ping_row;
  EXPECT_NE(ping_row.find(">Default</td>"), std::string::npos) << ping_row;
  // Only custom templates offer delete.
  EXPECT_NE(r.body().find("action=del&amp;id=" + std::to_string(ping_custom)), std::string::npos);
  // Matches the delete that the page refuses for default templates: the list does not offer it for
  // them.
  EXPECT_EQ(r.body().find("action=del&amp;id=" + std::to_string(ping_default)), std::string::npos);
}

}  // namespace
