// Rights narrower than a whole kind, held on writes that reach them another way: through the
// dispatcher with the interface's own route tables and through the configuration service with each
// account's Digest sign-in. A report names its template by id, and another account's private
// template is no choice by SOAP either; ending web sessions is the administrators' alone, and a
// request for it is refused and said; an account's own settings page gives it no right. Each refusal
// says what was refused and why, to the person and once in the log, and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/logger.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/report_obj.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "tests/harness/log_tap.h"
#include "tests/web/cred_fixture.h"
#include "tests/web/route_tables.h"
#include "tests/web/script_runner.h"
#include "tests/web/soap/soap_test_support.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/web_session.h"
#include "web/soap/soap_config.h"
#include "web/soap/soap_names.h"
#include "web/soap/soap_nonce.h"

namespace {

namespace T = config_typeid;

class WriteRights : public credtest::CredStore {
 protected:
  // Changes reports and lists report templates, and is on no template's list.
  static constexpr int64_t rex = 1004;
  // The same rights, on the list of Ada's private template.
  static constexpr int64_t vera = 1005;
  // Posts notes.
  static constexpr int64_t nora = 1006;
  // Holds every right on monitors, none on users.
  static constexpr int64_t mona = 1007;
  // Views, changes and adds monitors, groups and alerts, without the right to change attributes.
  static constexpr int64_t tim = 1008;
  static constexpr int64_t everyone_tpl = 700, private_tpl = 701, report = 800;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CredStore::SetUp());
    const std::vector<uint8_t> on(runtime_event_switch_count, 1);
    runtime_event_switches_publish(on.data(), on.size());
    soap_nonce_clear();
    webtest::build_route_tables(cfg_, stats_);
    for (const char* f : {"/config/reports", "/config/rtemplates", "/config/users"})
      std::filesystem::create_directories(tmp_.path + f);
    const std::string reporter = "<accessmap><reports>63</reports><recent>63</recent></accessmap>";
    add_user(KX6_USER_TYPEID, rex, "rex", reporter);
    add_user(KX6_USER_TYPEID, vera, "vera", reporter);
    add_user(KX6_USER_TYPEID, nora, "nora", "<accessmap><notes>15</notes></accessmap>");
    add_user(KX6_USER_TYPEID, mona, "mona", "<accessmap><monitors>63</monitors></accessmap>");
    add_user(KX6_USER_TYPEID, tim, "tim", "<accessmap><monitors>31</monitors><alerts>31</alerts></accessmap>");
    add_template(everyone_tpl, "Day", "");
    add_template(private_tpl, "Ada's", "<acmode>private</acmode><acl><item>1001</item><item>1005</item></acl>");
    config_ref r(config_create_object(T::email_report, report));
    ASSERT_TRUE(r->attach_tree(xml_parse("<r><id>800</id><typeid>3899992</typeid><subtype>legacy</subtype>"
                                         "<rtemplate>700</rtemplate><nv><ui><name>weekly</name></ui></nv></r>"),
                               true));
    cfg_reports().insert(r.get());
  }
  void TearDown() override {
    cfg_reports().clear();
    cfg_rtemplates().clear();
    cfg_containers().clear();
    cfg_singletons_clear();
    runtime_event_switches_reset();
    CredStore::TearDown();
  }
  void add_template(int64_t id, const char* name, const std::string& access) {
    config_ref t(config_create_object(T::report_template, id));
    const std::string text = "<rt><id>" + std::to_string(id) + "</id><typeid>3899977</typeid><nv><ui><name>" + name +
                             "</name></ui></nv>" + access + "<width>640</width></rt>";
    ASSERT_TRUE(t->attach_tree(xml_parse(text.c_str()), true));
    cfg_rtemplates().insert(t.get());
  }
  static std::string name_of(int64_t id) {
    return id == rex ? "rex" : id == vera ? "vera" : id == ada ? "Ada" : id == nora ? "nora" : id == mona ? "mona" : id == tim ? "tim" : id == bob ? "Bob" : "ops";
  }
  // The notes board with notes 1 (nora's), 2 and 3 (Ada's).
  void fresh_board() {
    config_ref b(config_create_object(T::whiteboard, 5300));
    ASSERT_TRUE(b->attach_tree(xml_parse("<wb><id>5300</id><typeid>3899982</typeid><entries>"
                                         "<entry><postid>1</postid><userid>1006</userid><value>mine</value></entry>"
                                         "<entry><postid>2</postid><userid>1001</userid><value>hers</value></entry>"
                                         "<entry><postid>3</postid><userid>1001</userid><value>hers too</value></entry>"
                                         "</entries></wb>"),
                               true));
    cfg_singleton_set(T::whiteboard, b.get());
  }
  static std::string notes_left() {
    config_ref b = cfg_singleton_get(T::whiteboard);
    std::string ids;
    const xml_obj* entries = b && b->tree() ? xml_find_child(b->tree(), "entries") : nullptr;
    for (const xml_item* it = entries ? entries->first : nullptr; it; it = it->next)
      if (it->is_element()) ids += std::string(ids.empty() ? "" : " ") + xml_get_text(it->child, "postid", "");
    return ids;
  }

  // The call's result, or "fault: " and its faultstring.
  std::string soap(const std::string& action, const std::string& body, int64_t as) {
    return soaptest::config_call(action, body, name_of(as));
  }

  // A new session of the account, registered for the dispatcher to find.
  int64_t sign_in(int64_t as) {
    const config_ref s = session_create(nullptr, nullptr, user(as), web_login_form, false);
    return s ? s->id() : 0;
  }
  // One request of the configuration interface through the dispatcher, posted as a form (asked
  // for without one).
  std::string page(int64_t sid, const std::string& query, const std::string& form) {
    return webtest::cfg_page(cfg_, sid, query, form);
  }

  cgi_route_table cfg_, stats_;
};

std::string text_of(const config_obj* r, const char* path) {
  return r && r->tree() ? xml_get_text(r->tree(), path, "(none)") : "(no record)";
}

}  // namespace

// A report names its template by id: through the configuration service too, another account's
// private template (or one that is not there) is refused and logged once as a refused right, and the
// report keeps the template it had; the template every account sees, one whose list holds the
// caller, and the one the report has already stay choices.
TEST_F(WriteRights, AReportCallNamesOnlyATemplateTheCallerMaySee) {
  const auto add = [](int64_t tpl) {
    return "<Settings><r><typeid>3899992</typeid><subtype>legacy</subtype><rtemplate>" + std::to_string(tpl) +
           "</rtemplate><nv><ui><name>daily</name></ui></nv></r></Settings>";
  };
  const auto edit = [](int64_t tpl, const char* name) {
    return "<Settings><r><id>800</id><typeid>3899992</typeid><subtype>legacy</subtype><rtemplate>" +
           std::to_string(tpl) + "</rtemplate><nv><ui><name>" + name + "</name></ui></nv></r></Settings>";
  };
  const struct {
    const char* what;
    int64_t as;
    std::string action, body;
    bool refused;
    const char* kept;  // the report's template after an edit
  } cases[] = {
      {"an add naming another account's private template", rex, "ReportAdd", add(private_tpl), true, nullptr},
      {"an add naming a template that is not there", rex, "ReportAdd", add(702), true, nullptr},
      {"an add naming the template every account sees", rex, "ReportAdd", add(everyone_tpl), false, nullptr},
      {"an add by an account on the template's list", vera, "ReportAdd", add(private_tpl), false, nullptr},
      {"an add by the administrator", ada, "ReportAdd", add(private_tpl), false, nullptr},
      {"an edit to another account's private template", rex, "ReportEdit", edit(private_tpl, "weekly"), true, "700"},
      {"an edit by an account on the template's list", vera, "ReportEdit", edit(private_tpl, "weekly"), false, "701"},
      // The report has Ada's template now: renaming it keeps it, whoever renames.
      {"an edit of the name keeping the template the report has", rex, "ReportEdit", edit(private_tpl, "renamed"),
       false, "701"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t reports = cfg_reports().count();
    kx_test::log_tap log(service_logger());
    const std::string result = soap(c.action, c.body, c.as);
    if (c.refused) {
      const std::string tpl = c.body.substr(c.body.find("<rtemplate>") + 11, 3);
      EXPECT_EQ(result, "fault: the change was refused - the report template " + tpl +
                            " is not one this account may use");
      EXPECT_EQ(log.count("access attempt failed"), 1u) << log.text.str();
      EXPECT_TRUE(log.has("account(" + name_of(c.as) + ") area(recent) action(" + c.action + ")")) << log.text.str();
      EXPECT_EQ(cfg_reports().count(), reports);
    } else {
      EXPECT_EQ(result.rfind("fault", 0), std::string::npos) << result;
      EXPECT_EQ(log.count("access attempt failed"), 0u) << log.text.str();
    }
    if (c.kept) {
      config_ref r = cfg_reports().find(report);
      EXPECT_EQ(text_of(r.get(), "rtemplate"), c.kept);
    }
  }
}

// A report stored through SOAP is authored by its caller, whose view its scheduled deliveries show,
// whatever author its definition names.
TEST_F(WriteRights, AReportStoredThroughSoapIsAuthoredByItsCaller) {
  const std::string claimed = "<author>" + std::to_string(ada) + "</author>";
  const struct {
    const char* what;
    int64_t as;
    std::string action, body;
  } cases[] = {
      {"an add", rex, "ReportAdd",
       "<Settings><r><typeid>3899992</typeid><subtype>legacy</subtype><rtemplate>700</rtemplate>" + claimed +
           "<nv><ui><name>authored</name></ui></nv></r></Settings>"},
      {"an edit", vera, "ReportEdit",
       "<Settings><r><id>800</id><typeid>3899992</typeid><subtype>legacy</subtype><rtemplate>700</rtemplate>" +
           claimed + "<nv><ui><name>edited</name></ui></nv></r></Settings>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string result = soap(c.action, c.body, c.as);
    EXPECT_EQ(result.rfind("fault", 0), std::string::npos) << result;
    int64_t authored = 0;
    for (config_obj* r : cfg_reports().get_all())
      if (text_of(r, "nv/ui/name") == (c.as == rex ? "authored" : "edited")) authored = report_author(r);
    EXPECT_EQ(authored, c.as);
  }
}

// Ending web sessions is the administrators' alone: an account without the right that asks for it
// anyway is refused, told why and logged once, and every session lives on; the administrator's
// request ends the session it names.
TEST_F(WriteRights, OnlyAnAdministratorEndsWebSessions) {
  const int64_t victim = sign_in(ada);
  const struct {
    const char* what;
    int64_t as;
    bool ended;
  } cases[] = {{"a user", ops, false}, {"the administrator", bob, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kx_test::log_tap log(service_logger());
    const std::string reply =
        page(sign_in(c.as), "&area=self&action=sessions", "cmd=expire&id=" + std::to_string(victim));
    EXPECT_EQ(cfg_sessions().contains(victim), !c.ended);
    if (c.ended) {
      EXPECT_EQ(log.count("access attempt failed"), 0u) << log.text.str();
      continue;
    }
    EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 403 Access Forbidden");
    const std::string sentence = "The account ops may not end web sessions: only administrators may.";
    EXPECT_NE(webtest::body_of(reply).find("<p id=\"missing\">" + sentence + "</p>"), std::string::npos)
        << webtest::body_of(reply);
    EXPECT_EQ(log.count("access attempt failed"), 1u) << log.text.str();
    EXPECT_TRUE(log.has("account(ops) area(users) action(sessions) missing(" + sentence + ")")) << log.text.str();
  }
}

// An account's own settings page saves its interface preferences and nothing of its rights, kind or
// guest flag, whatever the form posts beside them; the next request holds the rights it had.
TEST_F(WriteRights, TheOwnSettingsPageGivesNoRight) {
  const int64_t sid = sign_in(ops);
  std::string form = "ui/cols/detail/c/name=x";
  for (const char* field : {"accessmap/monitors=63", "accessmap/users=63", "object/accessmap/alerts=63",
                            "typeid=3899996", "object/typeid=3899996", "isguest=false", "ui/../accessmap/site=63",
                            "/accessmap/tools=63"})
    form += std::string("&") + field;
  page(sid, "&area=self&action=edit&save=true", form);
  kx6_user_obj* u = user(ops);
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(u->is_administrator());
  for (unsigned area = 0; area < USER_ACCESS_AREAS; ++area)
    EXPECT_EQ(u->access_mask(area), area == 0 ? 3u : 0u) << user_access_area_name(area);
  const std::string file = tmp_.path + "/config/users/" + std::to_string(ops) + ".x";
  if (std::filesystem::exists(file)) {
    int64_t got = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    xml_ptr saved = config_read_object_file(file, &got, &type, &error);
    ASSERT_TRUE(saved) << (error ? error : "");
    EXPECT_EQ(type, KX6_USER_TYPEID);
    EXPECT_STREQ(xml_get_text(saved.get(), "accessmap/monitors", ""), "3");
    EXPECT_STREQ(xml_get_text(saved.get(), "accessmap/alerts", ""), "0");
  }
  // The next request is judged by the rights the account has.
  kx_test::log_tap log(service_logger());
  const std::string reply = page(sid, "&area=alerts&action=list", "");
  EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(log.count("access attempt failed"), 1u) << log.text.str();
}

// A delete of chosen notes deletes the account's own and, but for an administrator, no other
// author's: the list it leads to says which stayed and why, and the refusal is logged once; the
// list page's own delete command alike.
TEST_F(WriteRights, ADeleteOfChosenNotesTakesOnlyTheAccountsOwn) {
  const struct {
    const char* what;
    int64_t as;
    std::string query;
    const char* left;
    const char* said;  // the list's notice, "" for none
  } cases[] = {
      {"a delete of three", nora, "&area=notes&action=del", "2 3",
       "The account nora may not delete 2 of the notes chosen: only their authors may."},
      {"the list's delete of three", nora, "&area=notes&action=list&cmd=del", "2 3",
       "The account nora may not delete 2 of the notes chosen: only their authors may."},
      {"a delete of the own and one other", nora, "&area=notes&action=del&id=1", "2 3",
       "The account nora may not delete one of the notes chosen: only its author may."},
      {"the administrator's delete", bob, "&area=notes&action=del", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(fresh_board());
    const int64_t sid = sign_in(c.as);
    kx_test::log_tap log(service_logger());
    page(sid, c.query, std::string(c.query.find("id=1") != std::string::npos ? "id=2" : "id=1&id=2&id=3"));
    EXPECT_EQ(notes_left(), c.left);
    EXPECT_EQ(log.count("access attempt failed"), *c.said ? 1u : 0u) << log.text.str();
    const std::string list = webtest::body_of(page(sid, "&area=notes&action=list", ""));
    if (*c.said) {
      EXPECT_TRUE(log.has("account(" + name_of(c.as) + ") area(notes) action(del) missing(" + c.said + ")"))
          << log.text.str();
      EXPECT_NE(list.find(std::string("data-name=\"notsaved\">") + c.said + "</p>"), std::string::npos) << list;
    } else {
      EXPECT_EQ(list.find("data-name=\"notsaved\""), std::string::npos) << list;
    }
  }
}

// An external process monitor runs a program on the server: an account without the administrators'
// right copies none, neither asked for alone (refused and told why) nor among others, from the
// monitor list or into a group (the others are copied and the next page, or the clone button's note,
// says which stayed), and the refusal is logged once. The administrator copies both.
TEST_F(WriteRights, NoExternalProcessMonitorIsCopiedOrAddedWithoutTheRight) {
  config_ref device(config_create_object(T::device, 2));
  ASSERT_TRUE(device->attach_tree(
      xml_parse("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>box</name></ui></nv></device>"), true));
  cfg_containers().insert(device.get());
  // A group to copy them into.
  config_ref home(config_create_object(T::group, 3));
  ASSERT_TRUE(home->attach_tree(xml_parse("<g><id>3</id><typeid>3899997</typeid><nv><ui><name>home</name></ui></nv></g>"),
                                true));
  cfg_containers().insert(home.get());
  for (const auto& [id, type] : {std::pair{90, 202u}, std::pair{91, 1u}}) {
    auto* m = dynamic_cast<kx6_monitor_obj*>(add_monitor(id, type));
    ASSERT_NE(m, nullptr);
    config_as_group(device.get())->adopt(m);
    m->parentid = 2;
  }
  const std::string sentence = "The account mona may not copy an external process monitor: it runs a program on the "
                               "server, which only administrators may set up.";
  const auto copies = [] {
    size_t n = 0;
    for (const config_obj* m : cfg_monitors().get_all()) n += m->id() != 90 && m->id() != 91;
    return n;
  };
  const struct {
    const char* what;
    int64_t as;
    std::string query, form;
    size_t copied;
    bool refused_page;  // else, when refused, the next page's notice
    bool refused;
  } cases[] = {
      {"the program's monitor alone", mona, "&area=monitors&action=clone&id=90", "", 0, true, true},
      {"the program's monitor among others", mona, "&area=monitors&action=clone", "id=90&id=91", 1, false, true},
      {"the administrator's copy of both", bob, "&area=monitors&action=clone", "id=90&id=91", 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = copies();
    const int64_t sid = sign_in(c.as);
    kx_test::log_tap log(service_logger());
    const std::string reply = page(sid, c.query, c.form);
    EXPECT_EQ(copies() - before, c.copied);
    EXPECT_EQ(log.count("access attempt failed"), c.refused ? 1u : 0u) << log.text.str();
    config_ref s = cfg_sessions().find(sid);
    const std::string notice = s && s->tree() ? xml_get_text(s->tree(), "pending/notsaved", "") : "(no session)";
    if (!c.refused) {
      EXPECT_EQ(notice, "");
      continue;
    }
    EXPECT_TRUE(log.has("account(mona) area(monitors) action(clone) missing(" + sentence + ")")) << log.text.str();
    if (c.refused_page) {
      EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 403 Access Forbidden");
      EXPECT_NE(webtest::body_of(reply).find("<p id=\"missing\">" + sentence + "</p>"), std::string::npos) << reply;
    } else {
      EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 303 Data elsewhere");
      EXPECT_EQ(notice, sentence);
    }
  }
  // Both copied into a group from its page: the others are copied, and the clone button's note, read
  // by the page's own script, says which was not and why.
  const auto note = [](const std::string& answer) {
    std::ifstream in(kx_test::source_path("web/files/internal/js/kxgroups.js"));
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return kx_test::run_script("/usr/bin/node",
                               "var document = {getElementById: function () { return null; }};\n" + script +
                                   "\nprocess.stdout.write(kxCloneNote(kxCloneAnswer(require('fs').readFileSync("
                                   "process.argv[2], 'utf8'))));\n",
                               answer);
  };
  for (const int64_t as : {mona, bob}) {
    SCOPED_TRACE(name_of(as));
    const size_t before = copies();
    kx_test::log_tap log(service_logger());
    const std::string reply = page(sign_in(as), "&area=groups&action=clone", "member=90&member=91&parent=3");
    EXPECT_EQ(copies() - before, as == bob ? 2u : 1u);
    EXPECT_EQ(log.count("access attempt failed"), as == bob ? 0u : 1u) << log.text.str();
    EXPECT_EQ(note(webtest::body_of(reply)), as == bob ? "Cloned." : "Cloned. " + sentence);
  }
}

// Tags are changed with the right to change attributes, through the configuration service as on
// the tags pages: without it an add may give none and an edit only the record's own, else the call
// is refused for that right, logged once, and the record keeps its tags; with it both are taken.
TEST_F(WriteRights, ACallChangesTagsOnlyWithTheRightToChangeAttributes) {
  config_ref device(config_create_object(T::device, 2));
  ASSERT_TRUE(device->attach_tree(xml_parse("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>box</name></ui>"
                                            "</nv><tags><t>rack1</t></tags></device>"),
                                  true));
  cfg_containers().insert(device.get());
  config_obj* m = add_monitor(80, 1);
  xml_add_child(m->tree(), "tags", xml_parse("<tags><t>prod</t></tags>"));
  const auto monitor = [](const std::string& id, const std::string& tags) {
    return "<Settings><m>" + id + "<typeid>1</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn>"
           "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts>"
           "<maxtest>5</maxtest><parentid>2</parentid><nv><ui><name>m80</name></ui><addr>127.0.0.1</addr></nv>" +
           tags + "</m></Settings>";
  };
  const auto group = [](const std::string& tags) {
    return "<Settings><g><id>2</id><typeid>3899973</typeid><nv><ui><name>box</name></ui></nv>" + tags +
           "</g></Settings>";
  };
  const struct {
    const char* what;
    int64_t as;
    std::string action, body;
    bool refused;
    const char* monitor_tags;  // the stored monitor's after the call
    const char* device_tags;
  } cases[] = {
      {"a monitor's tags changed", tim, "MonitorEdit", monitor("<id>80</id>", "<tags><t>test</t></tags>"), true,
       "prod", "rack1"},
      {"a monitor's tags taken away", tim, "MonitorEdit", monitor("<id>80</id>", ""), true, "prod", "rack1"},
      {"a monitor edited with its own tags", tim, "MonitorEdit", monitor("<id>80</id>", "<tags><t>prod</t></tags>"),
       false, "prod", "rack1"},
      {"a new monitor with tags", tim, "MonitorAdd", monitor("", "<tags><t>test</t></tags>"), true, "prod", "rack1"},
      {"a new monitor without tags", tim, "MonitorAdd", monitor("", ""), false, "prod", "rack1"},
      {"a device's tags changed", tim, "GroupEdit", group("<tags><t>rack2</t></tags>"), true, "prod", "rack1"},
      {"a monitor's tags changed with the right", mona, "MonitorEdit", monitor("<id>80</id>", "<tags><t>test</t></tags>"),
       false, "test", "rack1"},
      {"a device's tags changed with the right", mona, "GroupEdit", group("<tags><t>rack2</t></tags>"), false, "test",
       "rack2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kx_test::log_tap log(service_logger());
    const std::string result = soap(c.action, c.body, c.as);
    if (c.refused) {
      EXPECT_EQ(result.rfind("fault: the change was refused - ", 0), 0u) << result;
      const std::string whose = c.action.find("Add") != std::string::npos ? "tags for a new monitor"
                                : c.action == "GroupEdit"                 ? "the tags of group 2"
                                                                          : "the tags of monitor 80";
      EXPECT_EQ(result, "fault: the change was refused - " + whose +
                            " need the right to change attributes, which this account lacks");
      EXPECT_EQ(log.count("access attempt failed"), 1u) << log.text.str();
      EXPECT_TRUE(log.has("account(" + name_of(c.as) + ") area(monitors) action(" + c.action + ")")) << log.text.str();
    } else {
      EXPECT_EQ(result.rfind("fault", 0), std::string::npos) << result;
    }
    config_ref stored = cfg_monitors().find(80);
    EXPECT_EQ(text_of(stored.get(), "tags/t"), c.monitor_tags);
    EXPECT_EQ(text_of(device.get(), "tags/t"), c.device_tags);
  }
  // No new monitor came with tags.
  for (const config_obj* r : cfg_monitors().get_all()) {
    if (r->id() == 80) continue;
    EXPECT_EQ(text_of(r, "tags/t"), "(none)") << r->id();
  }
}
