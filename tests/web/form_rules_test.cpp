// The forms' rules held by the server: each post that breaks one, made through the dispatcher with
// the interface's own route tables as a browser without the page's script posts it, to the form of
// an alert action, a monitor, the system settings or a new account, is answered with the form
// again, the refusal above the buttons and beside the field it is about, what was typed still in
// the form, nothing stored or added and one log line; a post that keeps the rules saves as before,
// and an alert message not sent needs none of its settings.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/xml.h"
#include "config/alert_obj.h"
#include "config/monitor_obj.h"
#include "config/collection.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/viewstate_obj.h"
#include "tests/harness/log_tap.h"
#include "tests/web/alerts/alert_store.h"
#include "tests/web/cred_fixture.h"
#include "tests/web/route_tables.h"
#include "tests/web/soap/soap_test_support.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/web_session.h"

namespace {

// Stores a small set of records that keep the rules, both in memory and as files, then drives edit
// and add pages through the dispatcher and compares what came back with what is stored. SetUp
// builds one profile, three alert actions, two monitors and the system settings. A test signs in,
// opens a form with an empty post and then sends the same query with save=true and an encoded
// body. The free functions read the returned markup by plain text search, while file_of and
// tree_of read the stored state from disk and from memory. Opening before saving matters, because
// the edited record lives in the session between the two requests.
constexpr int64_t profile = 500, mail = 501, custom = 502, trap = 503, ping = 700, snmp = 701, site = 900;

// The settings each stored action sends with.
const char* const mail_tree =
    "<nv><ui><name>Mail</name></ui><sendmail><emailto>ops@example.org</emailto></sendmail>"
    "<emailfrom>kx@example.org</emailfrom></nv>";
// Here the failure message is sent and has a text, while the recovery message is off and its text
// is empty. The stored record therefore keeps the rules, and a test breaks one by blanking the
// failure text or by switching the recovery message on.
const char* const custom_tree =
    "<nv><ui><name>Own</name></ui><sendmail><emailto>ops@example.org</emailto></sendmail>"
    "<emailfrom>kx@example.org</emailfrom></nv><content><good><enabled>false</enabled><text></text></good>"
    "<bad><enabled>true</enabled><text>Subject: down</text></bad><info><enabled>false</enabled></info></content>";
// Only the failure trap is enabled and has its number and OIDs; recovery and new information are
// off and have none. A rule about those two applies once a post enables them, which the last
// refusal row does for new information.
const char* const trap_tree =
    "<nv><ui><name>Trap</name></ui><addr>192.0.2.7</addr><community>public</community>"
    "<fromaddr>192.0.2.1</fromaddr></nv><content><bad><enabled>true</enabled><specific>1</specific>"
    "<varoid>1.3.6.1.4.1.9.1</varoid><fromoid>1.3.6.1.4.1.9</fromoid></bad><good><enabled>false</enabled></good>"
    "<info><enabled>false</enabled></info></content>";

// Builds a form body by percent-encoding each byte that is not a letter, digit, hyphen, underscore
// or dot. For example, the field object/nv/addr with one space as its value becomes
// object%2Fnv%2Faddr=%20. An empty value still leaves its name and the equals sign, so a blank
// field is posted rather than left out.
std::string form_encoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* s : {&name, &value}) {
      // The unsigned type keeps bytes above 127 from being negative, which std::isalnum does not
      // accept and which would print as more than two hex digits below.
      for (unsigned char ch : *s) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') out += char(ch);
        else {
          // Room for the percent sign, two hex digits and the terminating zero.
          char b[4];
          std::snprintf(b, sizeof b, "%%%02X", ch);
          out += b;
        }
      }
      // The loop visits the name and then the value; comparing addresses tells them apart even
      // when both hold the same text.
      if (s == &name) out += '=';
    }
  }
  return out;
}

// Holds the stored records and the route tables for one test. GoogleTest makes a new instance for
// each test, so a save in one test does not change what the next one starts from.
class FormRules : public credtest::CredStore {
 protected:
  void SetUp() override {
    // A fatal assertion in the base's SetUp returns from that function alone; the macro stops this
    // one too, before tmp_ and the store are used.
    ASSERT_NO_FATAL_FAILURE(CredStore::SetUp());
    std::filesystem::create_directories(tmp_.path + "/config/alerts");
    webtest::build_route_tables(cfg_, stats_);
    // The profile has to exist before the actions, since add_action looks it up and links each
    // action into it. Its file is written after them, so the saved copy is taken with the three
    // links in place.
    kx_test::add_profile(profile, "Web");
    add_action(mail, 1000000, mail_tree);
    add_action(custom, 1000011, custom_tree);
    add_action(trap, 1000007, trap_tree);
    ASSERT_TRUE(config_write_object_file(cfg_profiles().find(profile)->copy_for_save(), profile));
    std::filesystem::create_directories(tmp_.path + "/config/monitors");
    // The monitor of type 29 is given a community because a row posts that field blank to break
    // its rule. With a stored value, the posts that leave the field alone keep the rule.
    for (const auto& [id, type] : {std::pair{ping, 0u}, std::pair{snmp, 29u}}) {
      config_obj* m = add_monitor(id, type);
      if (type == 29) xml_set_value(xml_make_path(m->tree(), "nv"), "community", "public");
      ASSERT_TRUE(config_write_object_file(m->copy_for_save(), id));
    }
    std::filesystem::create_directories(tmp_.path + "/config/system");
    // The same object is set as the singleton and written to its file, so tree_of and file_of both
    // have a starting state for the settings.
    config_ref settings(config_create_object(3899999, site));
    ASSERT_TRUE(settings->attach_tree(xml_parse("<s><id>900</id><typeid>3899999</typeid><mail><smtp><addr>relay.example"
                                                "</addr><port>25</port></smtp></mail></s>"),
                                      true));
    cfg_singleton_set(3899999, settings.get());
    ASSERT_TRUE(config_write_object_file(settings->copy_for_save(), site));
  }
  // The query of the edit page of the record `id`, and the id of its form's notice.
  static std::pair<std::string, std::string> form_of(int64_t id) {
    // The settings are tested first because they are in neither collection. An id that is not a
    // monitor either is taken for an alert action, with no check that it exists.
    if (id == site) return {"&area=site&action=edit", "settingserror"};
    if (cfg_monitors().find(id)) return {"&area=monitors&action=edit&id=" + std::to_string(id), "monerror"};
    return {"&area=alerts&action=edit&id=" + std::to_string(id), "actionerror"};
  }
  // The singletons and the alert records are held outside the fixture, so destroying it would not
  // remove them. They are cleared before the base takes its own store down.
  void TearDown() override {
    cfg_singletons_clear();
    kx_test::clear_alert_records();
    CredStore::TearDown();
  }
  // Puts an action where the server looks for it: the alert collection, the list of its parent
  // profile and a file of its own. The profile must already be in its collection, because the
  // result of the lookup is used without a check.
  void add_action(int64_t id, uint32_t type, const std::string& settings) {
    config_ref r(config_create_object(type, id));
    const std::string t = "<alert><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                          "</typeid><parentid>" + std::to_string(profile) + "</parentid>" + settings + "</alert>";
    ASSERT_TRUE(r->attach_tree(xml_parse(t.c_str()), true));
    cfg_alerts().insert(r.get());
    static_cast<kx6_profile_obj*>(cfg_profiles().find(profile).get())->alerts.insert(r.get());
    ASSERT_TRUE(config_write_object_file(r->copy_for_save(), id));
  }
  // One request of the configuration interface through the dispatcher.
  std::string page(int64_t sid, const std::string& query, const std::string& form) {
    return webtest::cfg_page(cfg_, sid, query, form);
  }
  // Reads the record back from disk and writes it out as text, so two calls can be compared as
  // strings. A file that cannot be read gives "(none)". The folder follows from whether the id is
  // a live monitor; the settings take their path from config_record_path.
  std::string file_of(int64_t id) const {
    int64_t got = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    const std::string folder = cfg_monitors().find(id) ? "/config/monitors/" : "/config/alerts/";
    const std::string path = id == site ? config_record_path(3899999, id) : tmp_.path + folder + std::to_string(id) + ".x";
    xml_ptr f = config_read_object_file(path, &got, &type, &error);
    return f ? xml_to_string(f.get(), "r", true, 0) : "(none)";
  }
  // The counterpart of file_of for the object in memory. It tries the actions, then the monitors,
  // and looks at the singleton for the settings' id alone.
  std::string tree_of(int64_t id) const {
    config_ref r = cfg_alerts().find(id);
    if (!r) r = cfg_monitors().find(id);
    if (!r && id == site) r = cfg_singleton_get(3899999);
    return r && r->tree() ? xml_to_string(r->tree(), "r", true, 0) : "(none)";
  }

  // Both tables are filled by one call in SetUp, but page() sends its requests through cfg_.
  cgi_route_table cfg_, stats_;
};

// The text of a page's markup as a browser reads it: the entities encode() writes decoded.
std::string unescaped(std::string text) {
  // The ampersand comes last. Decoded first, the text &amp;lt; would turn into &lt; and then into
  // a bare angle bracket, although the page shows &lt; to its reader.
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  // Each search goes on one character after the last replacement, so a decoded ampersand is not
  // read as the start of another entity: &amp;amp; becomes &amp; and stays so.
  for (const auto& [from, to] : entities)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, std::strlen(from), to);
  return text;
}

// The start tag of the form element named `name`, or "".
std::string tag_of(const std::string& body, const std::string& name) {
  // The closing quote is part of the search, so a name that merely begins with the wanted one does
  // not match. The first element with that name is taken.
  const size_t at = body.find("name=\"" + name + "\"");
  if (at == std::string::npos) return "";
  // Goes back from the name to the bracket that opens the tag, and forward to the next closing
  // bracket. This relies on values being encoded, since a bare closing bracket in an attribute
  // would cut the tag short.
  const size_t open = body.rfind('<', at);
  return body.substr(open, body.find('>', at) + 1 - open);
}

// The value the form element named `name` shows (a text area's text, a choice list's chosen entry).
std::string value_of(const std::string& body, const std::string& name) {
  // An absent element gives an empty tag, which matches neither of the two kinds below and ends as
  // "(none)", the same as an input that has no value attribute.
  const std::string tag = tag_of(body, name);
  if (tag.compare(0, 7, "<select") == 0) {
    const size_t from = body.find(tag) + tag.size(), end = body.find("</select>", from);
    // Walks the options up to the end of this list, so an entry chosen in a later list is not
    // taken for this one.
    for (size_t at = body.find("<option", from); at < end; at = body.find("<option", at + 1)) {
      const std::string option = body.substr(at, body.find('>', at) + 1 - at);
      if (option.find(" selected") == std::string::npos) continue;
      const size_t v = option.find(" value=\"");
      // The searched text, with its leading space and opening quote, is 8 characters long. In
      // <option value="3" selected> it starts at 7, so the value starts at 15, its closing quote
      // is at 16, and the length is 16 - 7 - 8 = 1.
      return unescaped(option.substr(v + 8, option.find('"', v + 8) - v - 8));
    }
    return "(none chosen)";
  }
  if (tag.compare(0, 9, "<textarea") == 0) {
    const size_t from = body.find(tag) + tag.size();
    return unescaped(body.substr(from, body.find("</textarea>", from) - from));
  }
  const size_t at = tag.find(" value=\"");
  return at == std::string::npos ? "(none)" : unescaped(tag.substr(at + 8, tag.find('"', at + 8) - at - 8));
}

// What stands right after the form element named `name`: the message beside it, or "(none)".
std::string beside(const std::string& body, const std::string& name) {
  const std::string tag = tag_of(body, name);
  // Kept apart from "(none)", so a failed check tells a field missing from the page from one that
  // has no message.
  if (tag.empty()) return "(no field)";
  size_t end = body.find(tag) + tag.size();
  // A text area or a choice list is passed over with its content and its end tag; 11 and 9 are the
  // lengths of those end tags. For an input, the end of the start tag is already the place to
  // look.
  if (tag.compare(0, 9, "<textarea") == 0) end = body.find("</textarea>", end) + 11;
  else if (tag.compare(0, 7, "<select") == 0) end = body.find("</select>", end) + 9;
  const std::string open = "<span class=\"field-message\">";
  // The message has to follow at once: even a space between the field and the span gives "(none)".
  if (body.compare(end, open.size(), open) != 0) return "(none)";
  const size_t from = end + open.size();
  return unescaped(body.substr(from, body.find("</span>", from) - from));
}

// The rows run against one store. Each ends by checking that nothing changed, so the next starts
// from the same records, and a row that did save could upset those after it.
TEST_F(FormRules, APostThatBreaksARuleIsRefusedBesideItsFieldAndStoresNothing) {
  const struct {
    const char* what;
    int64_t action;
    const char* field;  // posted blank or as `value`
    const char* value;
    // Further fields the row's case needs. The recovery row, for instance, switches that message
    // on, because it is stored as off and an empty text would then be accepted.
    std::vector<std::pair<std::string, std::string>> more;
    // The sentence without its full stop, as it stands beside the field and in the log. The notice
    // puts "Not saved. " before it and a full stop after it.
    const char* said;
  } rows[] = {
      {"monitor without an address", ping, "object/nv/addr", " ", {},
       "The address of monitor Typed <name> is empty: enter the host name or address to test"},
      {"monitor on a port beyond the last", ping, "object/nv/port", "70000", {},
       "The port of monitor Typed <name> must be a number from 1 to 65535"},
      {"monitor without a name", ping, "object/nv/ui/name", "", {}, "The monitor needs a name"},
      {"SNMP monitor without a community", snmp, "object/nv/community", "", {},
       "The SNMP community of monitor Typed <name> is empty: enter the community the agent answers to"},
      {"SNMPv3 monitor without its credential", snmp, "object/nv/snmpv3cred/monitoring", "0",
       {{"object/nv/snmpver", "3"}},
       "The SNMPv3 credential of monitor Typed <name> is not chosen: choose the credential that holds the "
       "SNMPv3 user, or another SNMP version"},
      {"system settings with a relay port beyond the last", site, "object/mail/smtp/port", "70000",
       {{"object/mail/smtp/addr", "typed.example"}},
       "The mail relay's port must be a number from 1 to 65535, or empty for 25"},
      {"system settings with an HTTP proxy port that is no number", site, "object/httpproxy/http/port", "31 28", {},
       "The HTTP proxy's port must be a number from 1 to 65535, or empty for 3128"},
      {"mail without recipients", mail, "object/nv/sendmail/emailto", "  ", {},
       "The recipient address is empty: enter the addresses the alert is mailed to, separated by commas"},
      {"mail without a sender", mail, "object/nv/emailfrom", "", {},
       "The sender address is empty: enter the address the alert is sent from"},
      {"own-text mail without recipients", custom, "object/nv/sendmail/emailto", "", {},
       "The recipient address is empty: enter the addresses the alert is mailed to, separated by commas"},
      {"own-text mail sending an empty failure message", custom, "object/content/bad/text", " ", {},
       "The message for a failure is empty: enter the mail to send with its own header lines, or untick Send"},
      {"own-text mail sending an empty recovery message", custom, "object/content/good/text", "",
       {{"object/content/good/enabled", "true"}},
       "The message for a recovery is empty: enter the mail to send with its own header lines, or untick Send"},
      {"trap without a receiver", trap, "object/nv/addr", "", {},
       "The trap receiver is empty: enter the host the trap is sent to"},
      {"trap without a community", trap, "object/nv/community", " ", {},
       "The community is empty: enter the community the receiver takes"},
      {"trap from a sender that is no address", trap, "object/nv/fromaddr", "kx.example", {},
       "The sender address must be an IPv4 address, such as 192.0.2.1: the trap names it as its agent"},
      {"trap whose failure has no whole specific number", trap, "object/content/bad/specific", "1.5", {},
       "The specific trap for a failure must be a whole number, such as 1"},
      {"trap whose failure has no variable", trap, "object/content/bad/varoid", "", {},
       "The variable OID for a failure is empty: enter the OID of the variable the trap carries"},
      {"trap whose new information has no enterprise", trap, "object/content/info/fromoid", "",
       {{"object/content/info/enabled", "true"}},
       "The enterprise OID for new information is empty: enter the OID of the enterprise the trap comes from"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const bool monitor = static_cast<bool>(cfg_monitors().find(row.action));
    // Values of a refused post stay in the session's view state, so each row signs in anew to keep
    // them out of the next.
    const int64_t sid = session_create(nullptr, nullptr, user(ada), web_login_form, false)->id();
    // Here id is the query that names the form, not a number.
    const auto [id, notice] = form_of(row.action);
    ASSERT_EQ(webtest::status_line(page(sid, id, "")), "HTTP/1.1 200 ok");
    // Taken after the form was opened, so a difference found later comes from the save.
    const std::string tree = tree_of(row.action), file = file_of(row.action);
    std::vector<std::pair<std::string, std::string>> posted = {{row.field, row.value}};
    // The monitor messages quote the name, so it is posted with each of those rows, and its angle
    // brackets show whether the page encodes it. The settings are left out, and so is the row that
    // posts the name blank, which would otherwise carry the field twice.
    if (row.action != site && posted[0].first != "object/nv/ui/name") posted.emplace_back("object/nv/ui/name", "Typed <name>");
    posted.insert(posted.end(), row.more.begin(), row.more.end());
    // Begun after the form was opened, so the count below covers the save alone.
    kx_test::log_tap log(service_logger());
    const std::string raw = page(sid, id + "&save=true", form_encoded(posted));
    const std::string body = webtest::body_of(raw);
    EXPECT_EQ(webtest::status_line(raw), "HTTP/1.1 200 ok") << raw;
    const size_t at = body.find("<p id=\"" + notice + "\"");
    const std::string said = at == std::string::npos ? "" : body.substr(at, body.find("</p>", at) + 4 - at);
    // The notice is compared whole after decoding, with the field and the message it holds as data
    // attributes. If it is missing, said is empty and the comparison fails with the page printed.
    EXPECT_EQ(unescaped(said), "<p id=\"" + notice + "\" class=\"error\" role=\"alert\" data-field=\"" + row.field +
                                   "\" data-message=\"" + row.said + "\">Not saved. " + row.said + ".</p>")
        << body;
    EXPECT_EQ(beside(body, row.field), row.said) << body;
    // What was typed is in the form again, and nothing was stored.
    // (A monitor's form shows its kind in an empty name.)
    for (const auto& [name, value] : posted) {
      if (!value.empty() || name != "object/nv/ui/name") {
        EXPECT_EQ(value_of(body, name), value) << name;
      }
    }
    // Memory and disk are checked separately, since a change could reach one without the other.
    EXPECT_EQ(tree_of(row.action), tree);
    EXPECT_EQ(file_of(row.action), file);
    EXPECT_EQ(log.count("was not saved"), 1u) << log.text.str();
    const char* what = row.action == site ? "system settings " : monitor ? "monitor " : "alert action ";
    // The log is searched for the sentence as it is, with the bare brackets of the typed name,
    // whereas the page is decoded before it is compared.
    EXPECT_TRUE(log.has(std::string("the ") + what + std::to_string(row.action) +
                        " was not saved: " + row.said + " (field " + row.field + ")"))
        << log.text.str();
  }
}

TEST_F(FormRules, ANewRecordBreakingARuleIsNotAddedAndOneKeepingThemIs) {
  const int64_t sid = session_create(nullptr, nullptr, user(ada), web_login_form, false)->id();
  const std::string opened = page(sid, "&area=alerts&action=add&parent=500&typeid=1000000", "");
  // This reference is kept for the whole test. The view state is read through it again after the
  // account form has been opened, when object/id names the new account.
  const config_ref session = cfg_sessions().find(sid);
  // Opening the add form gives the new record its id in the view state, before any collection has
  // it. Zero is the default for a missing id, so it means that no form was opened.
  const int64_t fresh = xml_get_int64(static_cast<kx6_viewstate_obj*>(session.get())->tree(), "object/id", 0);
  ASSERT_NE(fresh, 0) << opened;
  // The save names the record by this id alone; the parent and the type were given when the form
  // was opened.
  const std::string id = "&area=alerts&action=add&id=" + std::to_string(fresh);
  const size_t actions = cfg_alerts().count();
  {
    kx_test::log_tap log(service_logger());
    const std::string raw = page(sid, id + "&save=true", form_encoded({{"object/nv/sendmail/emailto", "ops@example.org"},
                                                                      {"object/nv/emailfrom", ""}}));
    const std::string body = webtest::body_of(raw);
    EXPECT_EQ(beside(body, "object/nv/emailfrom"), "The sender address is empty: enter the address the alert is sent from")
        << raw;
    EXPECT_NE(body.find("value=\"ops@example.org\""), std::string::npos);
    EXPECT_EQ(log.count("was not saved"), 1u) << log.text.str();
  }
  // A refused record must be in none of the three places an added one would reach: the collection,
  // the folder of action files and the profile's own list.
  EXPECT_EQ(cfg_alerts().count(), actions);
  EXPECT_FALSE(std::filesystem::exists(tmp_.path + "/config/alerts/" + std::to_string(fresh) + ".x"));
  EXPECT_FALSE(static_cast<kx6_profile_obj*>(cfg_profiles().find(profile).get())->alerts.contains(fresh));
  // Mended, it is added.
  const std::string raw = page(sid, id + "&save=true", form_encoded({{"object/nv/emailfrom", "kx@example.org"}}));
  // A successful add redirects to the edit page of the profile, id 500, and not to that of the new
  // action.
  EXPECT_EQ(webtest::head_field(raw, "Location"), "http://h.example/cfg/cgi?sid=" + std::to_string(sid) +
                                                      "&area=alerts&action=edit&id=500&")
      << raw;
  EXPECT_TRUE(cfg_alerts().contains(fresh));
  // The second post sent the sender alone. The recipient comes from the refused first post, whose
  // values the session kept.
  EXPECT_NE(file_of(fresh).find("<emailto>ops@example.org</emailto>"), std::string::npos) << file_of(fresh);
  // An account whose name is blank.
  page(sid, "&area=users&action=add", "");
  const int64_t account = xml_get_int64(static_cast<kx6_viewstate_obj*>(session.get())->tree(), "object/id", 0);
  ASSERT_NE(account, 0);
  const size_t accounts = cfg_users().count();
  {
    kx_test::log_tap log(service_logger());
    const std::string raw = page(sid, "&area=users&action=add&id=" + std::to_string(account) + "&save=true",
                                 form_encoded({{"object/nv/ui/name", "  "}, {"object/nv/ui/no_password", "true"}}));
    const std::string body = webtest::body_of(raw);
    EXPECT_EQ(beside(body, "object/nv/ui/name"), "The account needs a name: type the name it signs in with") << raw;
    // Two spaces count as no name, yet they are shown again as typed, without trimming.
    EXPECT_EQ(value_of(body, "object/nv/ui/name"), "  ");
    EXPECT_EQ(log.count("was not saved"), 1u) << log.text.str();
  }
  EXPECT_EQ(cfg_users().count(), accounts);
  EXPECT_FALSE(cfg_users().contains(account));
}

// Several rows post values that would be refused in another setting: an empty recovery text, a
// specific number of "x" and a credential of 0. They pass because the recovery and new information
// messages are off and the SNMP version is 2.
TEST_F(FormRules, APostKeepingTheRulesSavesAndAMessageNotSentNeedsNoneOfItsSettings) {
  const struct {
    int64_t action;
    std::vector<std::pair<std::string, std::string>> posted;
    // Text looked for in the record's file after the save, so a change that stayed in memory would
    // not pass.
    const char* stored;
  } rows[] = {
      {ping, {{"object/nv/port", "8080"}, {"object/nv/addr", "192.0.2.9"}}, "<port>8080</port>"},
      {site, {{"object/mail/smtp/port", "587"}, {"object/httpproxy/https/port", ""}}, "<port>587</port>"},
      {snmp, {{"object/nv/snmpver", "2"}, {"object/nv/snmpv3cred/monitoring", "0"}}, "<snmpver>2</snmpver>"},
      {custom, {{"object/content/good/text", ""}, {"object/content/bad/text", "Subject: still down"}}, "still down"},
      {trap, {{"object/content/good/specific", "x"}, {"object/content/info/varoid", ""}, {"object/nv/port", "1162"}},
       "<port>1162</port>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.action);
    const int64_t sid = session_create(nullptr, nullptr, user(ada), web_login_form, false)->id();
    const bool monitor = static_cast<bool>(cfg_monitors().find(row.action));
    const std::string id = form_of(row.action).first;
    page(sid, id, "");
    kx_test::log_tap log(service_logger());
    const std::string raw = page(sid, id + "&save=true", form_encoded(row.posted));
    // A save that succeeds redirects, and the target depends on the record: the configuration page
    // for the settings, the device page for a monitor, the profile's edit page for an action.
    const char* next = row.action == site ? "area=self&action=config" : monitor ? "area=devices&action=manage" : "action=edit&id=500&";
    EXPECT_NE(webtest::head_field(raw, "Location").find(next),
              std::string::npos)
        << raw;
    EXPECT_NE(file_of(row.action).find(row.stored), std::string::npos) << file_of(row.action);
    EXPECT_EQ(log.count("was not saved"), 0u) << log.text.str();
  }
}

}  // namespace
