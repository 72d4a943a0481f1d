// Every default text of the alert actions, expanded by the alert dispatchers with the shipped token
// template and sent as mail through a recording aiosmtpd relay on loopback: no token is left in any
// subject or body, the tokens give the values their names promise, and Python's email package reads
// every message (its device name is beyond ASCII) without a defect.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/type_ids.h"
#include "harness/smtp_recorder.h"
#include "harness/temp_folder.h"
#include "service/alert_actions/alert_routines.h"
#include "service/alert_containers.h"
#include "service/alert_dispatch.h"
#include "service/alert_job.h"
#include "service/alert_selection.h"
#include "web/server/tpl_registry.h"
#include "harness/test_paths.h"

namespace {

// The id of the one profile, which add_action writes as the parent of the actions it makes.
constexpr int64_t kProfile = 40;
// The record types that send mail here. The default texts of the other types are carried by
// records of type kEmail, while kCustom keeps its own, as its text is a whole message with
// headers.
constexpr uint32_t kEmail = 1000000, kCustom = 1000011;

// Python's reading of a message: defects, decoded subject and the body text.
nlohmann::json read_back(const std::string& raw) {
  // The message travels as a command line argument, and os.fsencode turns it back into the bytes
  // that were passed. Defects are gathered from the message and from each header, since a badly
  // encoded subject shows up only at the header. Line ends in the body become LF so the tests can
  // search it.
  static const char* script =
      "import email, email.policy, json, os, sys\n"
      "m = email.message_from_bytes(os.fsencode(sys.argv[1]), policy=email.policy.default)\n"
      "d = [type(x).__name__ for x in m.defects]\n"
      "for k in m.keys(): d += [type(x).__name__ for x in getattr(m[k], 'defects', ())]\n"
      "print(json.dumps({'defects': d, 'subject': str(m['Subject'] or ''), 'to': str(m['To'] or ''),"
      " 'body': m.get_content().replace('\\r\\n', '\\n')}))\n";
  return nlohmann::json::parse(kx_test::run_capture({"/usr/bin/python3", "-c", script, raw}), nullptr, false);
}

// Whether a text still holds a token: "%", letters, digits or "_", "%".
bool holds_token(const std::string& text) {
  // After a percent sign that starts no token the search goes on from the next one, so a closing
  // sign can also open a token. In "50% of %name%" the first is followed by a blank and passed
  // over, and the second finds "name". A bare "%%" has nothing between the signs and does not
  // count. Tokens with brackets are not recognised.
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    if (end > at + 1 && end < text.size() && text[end] == '%') return true;
  }
  return false;
}

struct AlertDefaultTexts : ::testing::Test {
  kx_test::temp_folder dir;
  kx_test::smtp_recorder relay;
  kx_test::smtp_recorder::options relay_with;  // set by a derived fixture's constructor
  // Borrowed: the monitor collection holds the record, and the pointer is good until TearDown
  // clears it.
  kx6_monitor_obj* monitor = nullptr;
  std::vector<std::pair<std::string, std::string>> texts;  // occasion: subject, text of each email action

  // Builds the chain an alert goes through: relay, templates, site settings, containers with the
  // monitor, and a profile with its actions. The relay comes first because the site settings need
  // the port it got.
  void SetUp() override {
    if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
    ASSERT_TRUE(relay.start(relay_with)) << relay.output();
    tpl_registry_reset();
    // Only these two templates are copied, so the "*.t" pattern used for loading finds nothing
    // else in the folder.
    for (const char* f : {"tokens.t", "text_en.t"})
      std::filesystem::copy_file(kx_test::source_path("web/templates/") + f, dir.path + "/" + f);
    ASSERT_TRUE(tpl_register_file("tokens.t"));
    ASSERT_TRUE(tpl_load_files((dir.path + "\\*.t").c_str()));
    install_alert_routines();
    alert_set_job_runner(alert_job_run);  // on this thread: every mail is out when a dispatch returns

    // Mail is sent to the server named in the site settings, which here is the relay on this
    // machine.
    config_ref site(new kx6_sitesettings_obj(1));
    ASSERT_TRUE(site->attach_tree(xml_parse(("<x><mail><smtp><addr>127.0.0.1</addr><port>" +
                                             std::to_string(relay.port()) + "</port></smtp></mail></x>")
                                                .c_str()),
                                  true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());

    config_obj* root = add(cfg_containers(), config_typeid::root_group, 1, "<parentid>0</parentid>");
    // The name is beyond ASCII on purpose: it ends up in the subjects, which must then be encoded.
    config_obj* device = add(cfg_containers(), config_typeid::device, 2,
                             "<parentid>1</parentid><nv><ui><name>Küche Nord</name></ui></nv>"
                             "<props><ip>192.0.2.10</ip></props>");
    // The add helper only puts a record into its collection; the link from the parent to its child
    // is made by hand, here and for the monitor below.
    static_cast<kx6_group_obj*>(root)->children().insert(device);
    // The numbers come back in the expected mails: notifyfailures 2 as the critical failures
    // required, maxalerts 3 as the maximum of alerts, and addr, port and url as the address of the
    // page.
    monitor = static_cast<kx6_monitor_obj*>(
        add(cfg_monitors(), 7, 3,
            "<parentid>2</parentid><enabled>1</enabled><testing><up>60</up><warn>60</warn><down>60</down>"
            "<lost>60</lost></testing><notifyfailures>2</notifyfailures><maxalerts>3</maxalerts>"
            "<maxtest>0</maxtest><nv><ui><name>Web shop</name></ui><addr>shop.example.test</addr>"
            "<port>8080</port><url>/index.html</url></nv>"));
    monitor->parentid = 2;
    static_cast<kx6_group_obj*>(device)->children().insert(monitor);

    auto* profile = static_cast<kx6_profile_obj*>(add(cfg_profiles(), 3899990, kProfile, ""));
    // The profile lists the device and not the monitor, so the monitor's alerts reach it by way of
    // the containers that hold the monitor.
    profile->listing.insert(device);
    // One mail action per distinct default text of every action kind, so each text goes out as mail;
    // the custom mail keeps its own action.
    std::set<std::string> seen;
    int64_t id = 100;
    for (uint32_t type = 1000000; type <= 1000013; ++type) {
      xml_ptr tree(xml_new());
      // This tree serves as the source of the type's default texts; only for the custom mail does
      // it become the settings of a record.
      config_apply_defaults(type, tree.get());
      if (type == kCustom) {
        add_action(profile, kCustom, id++, tree.get());
        continue;
      }
      xml_ptr mail(xml_new());
      // The record starts with the defaults of an ordinary mail action, and the subject and text
      // of the three occasions are then replaced by those of the type at hand.
      config_apply_defaults(kEmail, mail.get());
      bool any = false;
      for (const char* occasion : {"good", "bad", "info"}) {
        const std::string path = std::string("content/") + occasion;
        const char* subject = xml_get_text(tree.get(), (path + "/subject").c_str(), "");
        const char* text = xml_get_text(tree.get(), (path + "/text").c_str(), "");
        // The occasion is part of the key, so the same words used for "good" and for "bad" count
        // as two texts and are both sent.
        const std::string key = std::string(occasion) + "\n" + subject + "\n" + text;
        xml_obj* content = xml_make_path(mail.get(), path.c_str());
        ASSERT_NE(content, nullptr);
        // An occasion with neither subject nor text is not remembered or sent. For the others the
        // insert says whether the combination is new: if two types share a failure text, the first
        // one enables it and the second disables it.
        const bool fresh = (*subject || *text) && seen.insert(key).second;
        xml_set_value(content, "enabled", fresh ? "true" : "false");
        // A text without a subject gets one that names its type, such as "kind 1000005". The
        // temporary string lives until the call is over, so passing its characters is fine.
        xml_set_value(content, "subject", *subject ? subject : (std::string("kind ") + std::to_string(type)).c_str());
        xml_set_value(content, "text", text);
        any = any || fresh;
      }
      // A type that brought nothing new gets no record.
      if (any) add_action(profile, kEmail, id++, mail.get());
    }
  }
  // The collections, the site settings, the job runner and the templates belong to the process, so
  // the next test would find whatever is left. This also runs when SetUp skipped, so it has to
  // cope with things that were never set up.
  void TearDown() override {
    cfg_profiles().clear();
    cfg_alerts().clear();
    cfg_monitors().clear();
    cfg_containers().clear();
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, nullptr);
    alert_set_job_runner(nullptr);
    tpl_registry_reset();
  }
  // The local reference ends with the function, so the returned pointer lives only as long as the
  // collection holds the record.
  static config_obj* add(config_obj_collection& where, uint32_t type, int64_t id, const std::string& body) {
    config_ref r(config_create_object(type, id));
    const std::string xml = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" +
                            body + "</r>";
    EXPECT_TRUE(r->attach_tree(xml_parse(xml.c_str()), true)) << xml;
    where.insert(r.get());
    return r.get();
  }
  // Every mail action now mails `to`.
  static void mail_to(const char* to) {
    for (config_obj* r : cfg_alerts().get_all()) {
      // The settings are changed in a copy, which then replaces the record's tree as a whole;
      // release hands the copy over, as the true argument expects.
      xml_ptr tree = r->copy_for_save();
      xml_set_value_at_path(tree.get(), "nv/sendmail/a", to);
      ASSERT_TRUE(r->attach_tree(tree.release(), true));
    }
  }
  // The tree stays with the caller, which frees it at the end of its loop step, so it is attached
  // with false, unlike the released tree in mail_to. The two addresses are set here because a mail
  // action needs a sender and a recipient of its own.
  void add_action(kx6_profile_obj* profile, uint32_t type, int64_t id, xml_obj* defaults) {
    xml_set_value(defaults, "id", std::to_string(id).c_str());
    xml_set_value(defaults, "typeid", std::to_string(type).c_str());
    xml_set_value(defaults, "parentid", std::to_string(kProfile).c_str());
    xml_set_value_at_path(defaults, "nv/emailfrom", "kx@example.test");
    xml_set_value_at_path(defaults, "nv/sendmail/a", "ops@example.test");
    config_ref r(config_create_object(type, id));
    ASSERT_TRUE(r->attach_tree(defaults, false));
    cfg_alerts().insert(r.get());
    // The record goes into the collection of all alerts and also into the profile's own list,
    // which ties it to the profile.
    profile->alerts.insert(static_cast<kx6_alert_obj*>(r.get()));
  }
  // Every mail the relay got since the last call, as Python reads it.
  std::vector<nlohmann::json> mails() {
    // Jobs run on the test's thread, so the list is complete without waiting. It is cleared after
    // reading, so the next call sees only later mails. The raw message is kept beside Python's
    // reading for the failure output.
    std::vector<nlohmann::json> out;
    for (const kx_test::recorded_mail& m : relay.messages()) {
      out.push_back(read_back(m.raw));
      out.back()["raw"] = m.raw;
    }
    relay.clear();
    return out;
  }
};

TEST_F(AlertDefaultTexts, NoTokenIsLeftAndEachGivesItsValue) {
  monitor_result_buffer results;
  results.set(1, 3);  // a failed test's result code: the status text names it
  monitor->set_results(results);
  // The last test ran a minute ago, which gives the texts that mention it a real time to show.
  monitor->lastrun = uint32_t(std::time(nullptr)) - 60;
  sz_ptr status;
  // The status is fetched before any alert goes out, as the failure mail must show it. An empty
  // one has to stop the test, because searching for it would prove nothing.
  ASSERT_TRUE(monitor->get_property(".mon.status", status) && status && *status.get());

  // One kind of alert: how to trigger it, and the pieces its mails must contain between them.
  struct occasion {
    const char* what;
    std::function<bool()> dispatch;
    std::vector<std::string> expected;  // texts some mail of the occasion holds
  };
  // The state as it was before the monitor recovered. These figures, not the cleared ones on the
  // monitor, have to appear in the recovery mail.
  monitor_state_snapshot before;
  before.failures = 4;
  before.critfailures = 2;
  before.alertssent = 2;
  before.alert_level = 2;
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds, which the mail gives as "1 h 2 min".
  before.fail_utc = uint32_t(std::time(nullptr)) - 3725;
  xml_ptr found(xml_parse("<d><a>line 7: disk error</a></d>"));
  const occasion occasions[] = {
      {"down",
       [&] {
         monitor->failures = 2;
         monitor->critfailures = 2;
         // The count starts at 0 and the mail is expected to say "alert: 1", so the alert being
         // sent is already included in it.
         monitor->alertssent = 0;
         monitor->alert_level = 1;
         // 125 seconds are shown as "2 min"; the 5 odd seconds leave room for a slow run before
         // the text would change.
         monitor->fail_utc = uint32_t(std::time(nullptr)) - 125;
         return alert_dispatch_bad(*monitor, config_containers_holding(monitor->id()));
       },
       {"Web shop [HTTP] on device [Küche Nord] is down",
        "http://shop.example.test:8080/index.html", std::string("status: ") + status.get(), "alert: 1 from a maximum of 3",
        "critical failures: 2", "Alert 1: the last test (", "- has experienced 2 consecutive failures",
        "- requires 2 of these critical failures to trigger an alert", "- will trigger a maximum of 3 alerts",
        "- has been down for 2 min", "To: ops@example.test"}},
      // The passed test has cleared the counters before the recovery is sent, as a test step does.
      {"back up",
       [&] {
         monitor->failures = 0;
         monitor->critfailures = 0;
         monitor->alertssent = 0;
         return alert_dispatch_recovery(*monitor, before, config_containers_holding(monitor->id()));
       },
       {"Web shop [HTTP] on device [Küche Nord] is back up", "2 previous alerts sent", "critical failures: 2",
        "2 Alerts were sent during the downtime.", "- was down for 1 h 2 min", "- experienced 4 consecutive failures"}},
      {"new information",
       [&] { return alert_dispatch_info(*monitor, found.get(), config_containers_holding(monitor->id())); },
       {"Web shop [HTTP] on device [Küche Nord] has new information", "line 7: disk error"}},
  };
  for (const occasion& o : occasions) {
    SCOPED_TRACE(o.what);
    ASSERT_TRUE(o.dispatch());
    const std::vector<nlohmann::json> got = mails();
    // Several actions answer each occasion, the custom mail among them, so a single mail would
    // mean that part of the profile was not reached.
    ASSERT_GE(got.size(), 2u);
    std::string all;
    for (const nlohmann::json& m : got) {
      ASSERT_TRUE(m.contains("defects")) << m.dump();
      EXPECT_EQ(m["defects"], nlohmann::json::array()) << m["raw"].get<std::string>();
      const std::string subject = m["subject"], body = m["body"];
      EXPECT_FALSE(holds_token(subject)) << subject;
      EXPECT_FALSE(holds_token(body)) << body;
      // The mails are joined because an expected piece need not be in all of them; it is enough
      // that one of the occasion's mails holds it.
      all += "To: " + m["to"].get<std::string>() + "\n" + subject + "\n" + body + "\n";
    }
    for (const std::string& e : o.expected) EXPECT_NE(all.find(e), std::string::npos) << e << "\n--\n" << all;
  }
}

// Every token the token list page names (read from its template by Python's HTML parser), each on
// its own line of one custom mail text, sent for a failure and for a recovery: no line keeps its
// token, and %generatedcontent% gives what the last test found.
TEST_F(AlertDefaultTexts, EveryTokenOfTheTokenListExpandsInACustomText) {
  // The script cuts out the token sections of the template, pairing each opening mark with its own
  // closing mark, and collects the text of the table cells with the class "token".
  static const char* script =
      "import html.parser, json, re, sys\n"
      "t = open(sys.argv[1], encoding='utf-8').read()\n"
      "parts = re.findall(r'\\[(list\\.tokens(?:\\.dates)?)\\](.*?)\\[/\\1\\]', t, re.S)\n"
      "class P(html.parser.HTMLParser):\n"
      "    def __init__(self):\n"
      "        super().__init__(); self.on = False; self.tokens = []\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        self.on = tag == 'td' and ('class', 'token') in attrs\n"
      "    def handle_endtag(self, tag):\n"
      "        self.on = False\n"
      "    def handle_data(self, data):\n"
      "        if self.on: self.tokens.append(data)\n"
      "p = P()\n"
      "for _, body in parts: p.feed(body)\n"
      "print(json.dumps(p.tokens))\n";
  const nlohmann::json listed = nlohmann::json::parse(
      kx_test::run_capture(
          {"/usr/bin/python3", "-c", script, kx_test::source_path("web/templates/v8_alerts.t")}),
      nullptr, false);
  // A changed template could yield an empty list, and the loops below would then pass without
  // checking anything; the size guards against that.
  ASSERT_TRUE(listed.is_array() && listed.size() > 40) << listed.dump();
  // The bracketed tokens with a value in the brackets.
  const std::pair<const char*, const char*> named[] = {{"[pattern]", "[yyyy]"}, {"[key]", "[ui/name]"},
                                                       {"[name]", "[site]"}};
  std::vector<std::string> tokens;
  // The custom text is a complete message: its headers come first and an empty line separates them
  // from the body.
  std::string text = "From: <kx@example.test>\r\nSubject: every token\r\n\r\n";
  for (const auto& entry : listed) {
    std::string token = entry.get<std::string>();
    for (const auto& [from, to] : named)
      if (const size_t at = token.find(from); at != std::string::npos) token.replace(at, std::strlen(from), to);
    // Whatever setting the page names in the brackets, the sender's address is asked for, because
    // add_action has put a value there.
    if (token.rfind("%alert[", 0) == 0) token = "%alert[emailfrom]%";
    tokens.push_back(token);
    // The number is taken after the token was added, so the lines count from 1 and token i is
    // found again on line i + 1.
    text += "line" + std::to_string(tokens.size()) + "=" + token + "\r\n";
  }
  // Only the custom mail gets the token list, for both occasions used below; the other actions
  // send their usual texts along with it.
  for (config_obj* r : cfg_alerts().get_all()) {
    if (r->type_id() != kCustom) continue;
    xml_ptr tree = r->copy_for_save();
    for (const char* occasion : {"content/bad/text", "content/good/text"})
      xml_set_value_at_path(tree.get(), occasion, text.c_str());
    ASSERT_TRUE(r->attach_tree(tree.release(), true));
  }
  monitor_result_buffer results;
  results.set(1, 3);
  monitor->set_results(results);
  monitor->lastrun = uint32_t(std::time(nullptr)) - 60;
  monitor->alert_level = 1;
  monitor->fail_utc = uint32_t(std::time(nullptr)) - 125;
  sz_ptr status;
  ASSERT_TRUE(monitor->get_property(".mon.status", status) && status && *status.get());
  monitor_state_snapshot before;
  // Deliberately different from the count the monitor itself reaches, so the recovery mail shows
  // which of the two it used.
  before.alertssent = 3;
  before.alert_level = 1;
  before.fail_utc = monitor->fail_utc;
  // The failure has to come first: its dispatch raises the monitor's own count from 0 to 1, while
  // the recovery must report the 3 of the snapshot.
  for (bool recovery : {false, true}) {
    SCOPED_TRACE(recovery ? "recovery" : "failure");
    ASSERT_TRUE(recovery ? alert_dispatch_recovery(*monitor, before, config_containers_holding(monitor->id()))
                         : alert_dispatch_bad(*monitor, config_containers_holding(monitor->id())));
    std::string body;
    // The subject picks the custom mail out of the others. The line break put in front lets the
    // first line be found like the rest.
    for (const nlohmann::json& m : mails())
      if (m.value("subject", "") == "every token") body = "\n" + m.value("body", "");
    ASSERT_FALSE(body.empty());
    for (size_t i = 0; i < tokens.size(); ++i) {
      const std::string key = "line" + std::to_string(i + 1) + "=";
      const size_t at = body.find("\n" + key);
      ASSERT_NE(at, std::string::npos) << key << "\n" << body;
      // The value runs from behind the key to the end of the line. With "\nline1=abc\n" the break
      // is at 0 and the key has 6 characters, so 10 - 0 - 1 - 6 = 3 characters are taken from
      // position 7.
      const std::string value = body.substr(at + 1 + key.size(), body.find('\n', at + 1) - at - 1 - key.size());
      // Two checks are needed: this one finds the exact token, brackets included, which
      // holds_token would miss, and the next finds another token that an expansion may have
      // brought in.
      EXPECT_EQ(value.find(tokens[i]), std::string::npos) << tokens[i] << " left in: " << value;
      EXPECT_FALSE(holds_token(value)) << tokens[i] << ": " << value;
      if (tokens[i] == "%generatedcontent%") {
        EXPECT_EQ(value, status.get());
      }
      if (tokens[i] == "%monitoralertssent%") {
        EXPECT_EQ(value, recovery ? "3" : "1");
      }
    }
  }
}

// The failure mails refused by the peer: the count of alerts sent is of alerts dispatched, the one
// the lost state is reached by, and the recovery mail says as much.
struct AlertsSentWithRefusals : AlertDefaultTexts {
  // The constructor runs before SetUp, so the relay is already started with this refusal.
  AlertsSentWithRefusals() { relay_with.refuse = {"gone@example.test"}; }
};

TEST_F(AlertsSentWithRefusals, RecoveryCountsTheFailureAlertsDispatched) {
  mail_to("gone@example.test");
  monitor->lastrun = uint32_t(std::time(nullptr)) - 60;
  monitor->fail_utc = uint32_t(std::time(nullptr)) - 300;
  // Two failure alerts, one for each level. The dispatch must return true both times although the
  // relay turns the mails down.
  for (uint32_t level : {1u, 2u}) {
    monitor->alert_level = level;
    ASSERT_TRUE(alert_dispatch_bad(*monitor, config_containers_holding(monitor->id())));
  }
  EXPECT_TRUE(mails().empty()) << "the peer refused every failure mail";
  EXPECT_EQ(monitor->alertssent.load(), 2u);

  // Back to an address the relay accepts, as otherwise the recovery mail could not be read.
  mail_to("ops@example.test");
  monitor_state_snapshot before;
  // The snapshot must be taken before the count is cleared below; taken later, it would hold 0 and
  // the mail could not speak of 2 alerts.
  before.alertssent = monitor->alertssent;
  before.alert_level = monitor->alert_level;
  before.fail_utc = monitor->fail_utc;
  monitor->alertssent = 0;  // the passed test has cleared the counters, as a test step does
  ASSERT_TRUE(alert_dispatch_recovery(*monitor, before, config_containers_holding(monitor->id())));
  std::string all;
  for (const nlohmann::json& m : mails()) all += m.value("body", "") + "\n";
  EXPECT_NE(all.find("2 previous alerts sent"), std::string::npos) << all;
}

}  // namespace
