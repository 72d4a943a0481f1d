// The credential test page (creds/test) with a stand-in test in the hook table: rights and the
// credential check, the job's inputs (only credentials the user may use go out), the page's status
// while the job runs and after, the events it ignores or ends, and "tools.close".
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "config/config_lock.h"
#include "tests/web/cred_fixture.h"
#include "harness/program_installation.h"
#include "web/pages/credentials/creds_test.h"
#include "web/pages/page_job.h"

namespace {

using credtest::reply;

class CredsTestPage : public credtest::CredStore {
 public:
  void SetUp() override {
    CredStore::SetUp();
    cfg_sessions().insert(&session_);
    creds_test_hooks().run = [this](const creds_test_job& job) {
      std::unique_lock<std::mutex> hold(m_);
      seen_.push_back(job);
      gate_changed_.wait(hold, [this] { return open_; });
      xml_ptr r(xml_new());
      xml_set_value(r.get(), "snmp", "1");
      if (with_errorcode_) xml_set_value(r.get(), "errorcode", "5");
      return r;
    };
  }
  void TearDown() override {
    open();
    EXPECT_TRUE(page_jobs_wait(60000));
    creds_test_hooks().run = nullptr;
    CredStore::TearDown();
  }
  void open() {
    {
      std::lock_guard<std::mutex> hold(m_);
      open_ = true;
    }
    gate_changed_.notify_all();
  }
  size_t jobs_seen() {
    std::lock_guard<std::mutex> hold(m_);
    return seen_.size();
  }
  static std::string status_of(const reply& r) {
    const std::string b = r.body();
    const size_t at = b.find("data-status=\"");
    if (at == std::string::npos) return b.find("id=\"credstest\"") != std::string::npos ? "test form" : "none";
    return b.substr(at + 13, b.find('"', at + 13) - at - 13);
  }
  reply get(const cgi_fields& q, int64_t as = ada) { return call(creds_test_page, "GET", q, {}, as); }
  std::string status_now() { return status_of(get({})); }

  std::mutex m_;
  std::condition_variable gate_changed_;
  bool open_ = false;
  bool with_errorcode_ = false;
  std::vector<creds_test_job> seen_;
};

TEST_F(CredsTestPage, RightsAndTheCredentialCheck) {
  add_cred(5, ada, "ada's own", 0x10);
  add_cred(6, bob, "bob's private", 0x10);
  EXPECT_EQ(get({}, ops).status(), "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(get({{"cred", "6"}}).status(), "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(get({{"cred", "77"}}).status(), "HTTP/1.1 403 Access Forbidden") << "no such credential";
  EXPECT_EQ(get({{"cred", "5"}}).status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(get({{"cred", "5x"}}).status(), "HTTP/1.1 200 ok") << "not a number: ignored";
  EXPECT_EQ(status_of(get({})), "test form");
  EXPECT_EQ(jobs_seen(), 0u);
}

TEST_F(CredsTestPage, JobRunsWithUsableInputsAndThePageFollowsIt) {
  add_cred(5, ada, "ada's own", 0x10);
  add_cred(6, bob, "bob's private", 0x10);
  add_cred(8, bob, "bob's shared", 0x4010);
  xml_set_value_at_path(session_.tree(), "wiz/discover/snmpver", "3");
  xml_set_value_at_path(session_.tree(), "wiz/discover/snmpv3cred/monitoring", "6");
  const reply started = get({{"test", "true"}, {"addr", "10.80.0.11"}, {"communities", "wrong,public"},
                             {"creds", "0,word,5,6,8,-3"}});
  EXPECT_EQ(started.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(status_of(started), "inprogress") << started.body();
  EXPECT_NE(started.body().find("10.80.0.11"), std::string::npos);
  ASSERT_TRUE(kx_test::wait_for([this] { return jobs_seen() == 1; }));
  {
    std::lock_guard<std::mutex> hold(m_);
    const creds_test_job& job = seen_[0];
    EXPECT_EQ(job.address.value_or("(none)"), "10.80.0.11");
    EXPECT_EQ(job.communities.value_or("(none)"), "wrong,public");
    EXPECT_EQ(job.credentials.value_or("(none)"), "5,8") << "only what Ada may use";
    EXPECT_EQ(job.snmp_version, 3);
    EXPECT_FALSE(job.snmpv3_credential) << "Bob's private SNMPv3 credential stays home";
  }
  EXPECT_STREQ(xml_get_text(session_.tree(), "testcreds/addr", ""), "10.80.0.11");
  EXPECT_EQ(status_now(), "inprogress");
  open();
  ASSERT_TRUE(kx_test::wait_for([this] { return status_now() == "completed"; })) << status_now();
  const std::string page = get({}).body();
  EXPECT_NE(page.find("data-snmp=\"1\""), std::string::npos) << page;
  EXPECT_NE(page.find("data-cred=\"\""), std::string::npos) << page;

  // An event of another job shows the form without a status; other "event" words change nothing.
  config_lock_wait_write();
  session_.begin_event(1, "rebooting server");
  config_lock_done_writing();
  EXPECT_EQ(status_now(), "test form");
  const reply ignored = get({{"event", "newer"}});
  EXPECT_EQ(ignored.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(session_.get_event_id() != 0, true) << "the other job's event stays";

  // "event=new" ends the event and reloads the page; "cancel" closes the window.
  const reply again = get({{"event", "new"}, {"cred", "5"}});
  EXPECT_EQ(again.status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(again.location(), "http://h.example/cfg/cgi?sid=77&area=creds&action=test&credid=5");
  EXPECT_EQ(session_.get_event_id(), 0);
  config_lock_wait_write();
  session_.begin_event(1, creds_test_description);
  config_lock_done_writing();
  const reply closed = get({{"event", "cancel"}});
  EXPECT_EQ(closed.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(closed.body().find("id=\"closed\""), std::string::npos) << closed.body();
  EXPECT_EQ(session_.get_event_id(), 0);
}

TEST_F(CredsTestPage, ResultsOfAnEndedOrReplacedEventAreDropped) {
  // "test" with "event=new": the job starts and its event ends at once.
  const reply r = get({{"test", "true"}, {"event", "new"}, {"addr", "10.80.0.11"}});
  EXPECT_EQ(r.status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(r.location(), "http://h.example/cfg/cgi?sid=77&area=creds&action=test&credid=");
  ASSERT_TRUE(kx_test::wait_for([this] { return jobs_seen() == 1; }));
  open();
  EXPECT_TRUE(page_jobs_wait(60000));
  EXPECT_EQ(session_.get_event_id(), 0);
  EXPECT_EQ(status_now(), "test form");

  // A job whose stand-in reports an error code still ends "completed".
  with_errorcode_ = true;
  get({{"test", "true"}, {"addr", "10.80.0.11"}});
  ASSERT_TRUE(kx_test::wait_for([this] { return status_now() == "completed"; })) << status_now();
  EXPECT_EQ(xml_find_child(xml_find_child(xml_find_child(session_.tree(), "event"), "results"), "errorcode"),
            nullptr);
}

// The form offers the Windows credentials Ada may use by name, one box each; the ticked boxes
// reach the job as the id list.
TEST_F(CredsTestPage, TheFormOffersCredentialsByName) {
  add_cred(5, ada, "ada &lt;windows&gt;", 0x10, "<windows>true</windows>");
  add_cred(6, bob, "bob private", 0x10, "<windows>true</windows>");
  add_cred(8, bob, "bob shared", 0x4010, "<windows>true</windows>");
  add_cred(9, ada, "ada mail", 0x10, "<mail>true</mail>");
  const std::string form = get({}).body();
  EXPECT_NE(form.find("<input type=\"checkbox\" name=\"creds\" value=\"5\"> <span class=\"name\">ada &lt;windows&gt;"
                      "</span>"),
            std::string::npos) << form;
  EXPECT_NE(form.find("value=\"8\"> <span class=\"name\">bob shared</span>"), std::string::npos) << form;
  for (const char* hidden : {"value=\"6\"", "value=\"9\"", "bob private", "ada mail"})
    EXPECT_EQ(form.find(hidden), std::string::npos) << hidden;
  EXPECT_EQ(form.find("id=\"nocreds\""), std::string::npos);

  get({{"test", "true"}, {"addr", "10.80.0.11"}, {"creds", "5"}, {"creds", "8"}, {"creds", "6"}});
  ASSERT_TRUE(kx_test::wait_for([this] { return jobs_seen() == 1; }));
  std::lock_guard<std::mutex> hold(m_);
  EXPECT_EQ(seen_[0].credentials.value_or("(none)"), "5,8");
}

TEST_F(CredsTestPage, WithoutCredentialsTheFormSaysSo) {
  const std::string form = get({}).body();
  EXPECT_NE(form.find("id=nocreds"), std::string::npos) << form;
  EXPECT_EQ(form.find("name=\"creds\""), std::string::npos) << form;
}

TEST_F(CredsTestPage, UsableIdsOfAList) {
  add_cred(5, ada, "ada's own", 0x10);
  add_cred(6, bob, "bob's private", 0x10);
  const std::string long_token(300, '5');
  struct Case {
    std::string list, want;
  } const cases[] = {
      {"0,word,5", "5"}, {"5,,6,5", "5,5"}, {"", ""}, {",", ""}, {" 5", ""}, {long_token + ",5", "5"}, {"-5", ""},
  };
  config_lock_wait_read();
  for (const Case& c : cases) EXPECT_EQ(creds_test_usable_ids(c.list, ada), c.want) << c.list;
  config_lock_done_reading();
}

}  // namespace
