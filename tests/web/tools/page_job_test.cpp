// Page jobs (web/pages/page_job.h) and the Server Control page (web/pages/tools/tools_control.h) that
// runs them: the job's report reaches its session's event only while the event and the session are
// still the job's; the page redirects after every change and shows its own job's status, texts and
// refusals, with the service actions and this machine's reboot replaced by recorders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "web/server/http_reply.h"
#include "base/job_queue.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/networkscan_obj.h"
#include "config/rptsrvinfo_obj.h"
#include "config/singletons.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/page_job.h"
#include "web/pages/tools/tools_control.h"
#include "web/pages/self/wait_pages.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "harness/temp_folder.h"
#include "harness/thread_calls.h"
#include "tests/web/web_test_support.h"
#include "harness/test_paths.h"

namespace {

// Polls f every 5 ms until it holds or ms runs out, on the steady clock so a change of the wall
// clock cannot cut the wait short. The extra call after the deadline counts a condition that came
// true during the last sleep. f may run many times, and some callers use it to collect socket data
// as they poll.
bool wait_until(const std::function<bool()>& f, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

// A session registered as the web server registers it.
struct registered_session {
  // Holds the reference that came with new. The destructor gives it back after the session has
  // left the collection, so tests can still read the record after their requests.
  kx6_viewstate_obj* s;
  explicit registered_session(int64_t id) : s(new kx6_viewstate_obj(id)) {
    // The tree is attached before the insert, so nobody who finds the session in the collection
    // can meet it without one.
    s->attach_tree(xml_new(), true);
    config_lock_wait_write();
    cfg_sessions().insert(s);
    config_lock_done_writing();
  }
  ~registered_session() {
    // Changes to cfg_sessions() are made under the write lock; the reference is dropped once the
    // lock is free again.
    config_lock_wait_write();
    cfg_sessions().remove(s->id());
    config_lock_done_writing();
    s->release();
  }
  // Null means the session has no event, which is how the cancelled case below tells an ended
  // event from a running or finished one.
  const char* word() {
    config_lock_wait_read();
    const char* w = page_job_status_word(s);
    config_lock_done_reading();
    return w;
  }
  std::string value(const char* path) {
    config_lock_wait_read();
    std::string v = xml_get_text(s->tree(), path, "<none>");
    config_lock_done_reading();
    return v;
  }
};

// A job that waits for the test's word, then answers `results`.
struct gate {
  // Guards open, which the test's thread sets while the job's thread polls it.
  std::mutex m;
  bool open = false;
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
  }
  // The closure keeps this gate's address and the results pointer, and runs on the job's thread.
  // Gate and text must therefore outlive the job, so tests call page_jobs_wait() before their gate
  // goes out of scope. If nobody calls release(), the job answers by itself after 10 seconds and
  // the test fails on its checks instead of hanging.
  page_job_work job(const char* results) {
    return [this, results] {
      wait_until([this] {
        std::lock_guard<std::mutex> l(m);
        return open;
      }, 10000);
      return xml_ptr(xml_parse(results));
    };
  }
};

// page_job_start() changes the session's event, so it runs under the write lock. The returned id
// is the one stored at event/id; the first test treats 0 as a job that did not start.
int64_t start(registered_session& rs, int64_t sponsor, const char* desc, page_job_work work) {
  config_lock_wait_write();
  const int64_t id = page_job_start(rs.s, sponsor, desc, "testjob", std::move(work));
  config_lock_done_writing();
  return id;
}

}  // namespace

TEST(PageJob, ReportsIntoItsOwnEventOnly) {
  struct row {
    const char* what;
    const char* results;
    const char* word;  // after the report
  };
  // It is the presence of errorcode that makes a job rejected, not its value: the second row
  // carries 0 and still ends as rejected. Results with nothing in them count as completed.
  const row rows[] = {{"done", "<r><x>1</x></r>", "completed"},
                      {"failed", "<r><errorcode>0</errorcode></r>", "rejected"},
                      {"empty", "<r/>", "completed"}};
  for (const row& r : rows) {
    registered_session rs(9101);
    gate g;
    const int64_t id = start(rs, 44, "a job", g.job(r.results));
    ASSERT_NE(id, 0) << r.what;
    // The gate is still closed here, so the job cannot have reported yet and this check does not
    // depend on timing.
    EXPECT_STREQ(rs.word(), "inprogress") << r.what;
    EXPECT_EQ(rs.value("event/id"), std::to_string(id));
    EXPECT_EQ(rs.value("event/sponsorid"), "44");
    EXPECT_EQ(rs.value("event/desc"), "a job");
    g.release();
    // Waits until the job has reported. Without it the word could still be inprogress, and the
    // gate could be destroyed while the job still polls it.
    ASSERT_TRUE(page_jobs_wait(10000)) << r.what;
    EXPECT_STREQ(rs.word(), r.word) << r.what;
  }
  // Cancelled (event ended) or replaced by another job: the late results are dropped.
  {
    registered_session rs(9102);
    gate g;
    start(rs, 1, "first", g.job("<r><late>1</late></r>"));
    config_lock_wait_write();
    // The event ends before the gate opens, so the report is certain to arrive when its event is
    // gone. A null word afterwards shows that the late result did not bring the event back.
    rs.s->end_event();
    config_lock_done_writing();
    g.release();
    ASSERT_TRUE(page_jobs_wait(10000));
    EXPECT_EQ(rs.word(), nullptr);
  }
  {
    registered_session rs(9103);
    gate first, second;
    start(rs, 1, "first", first.job("<r><late>1</late></r>"));
    // Starting the second job replaces the event but does not stop the first job, so two jobs now
    // run for one session and only the second one's id matches the event.
    const int64_t id2 = start(rs, 2, "second", second.job("<r><mine>1</mine></r>"));
    first.release();
    // The second job is still held by its gate, so a count of one or less means the first has
    // finished. The inprogress check that follows then proves its report was handled and left the
    // second job's event alone.
    ASSERT_TRUE(wait_until([] { return page_jobs_running() <= 1; }));
    EXPECT_STREQ(rs.word(), "inprogress");
    second.release();
    ASSERT_TRUE(page_jobs_wait(10000));
    EXPECT_EQ(rs.value("event/id"), std::to_string(id2));
    EXPECT_EQ(rs.value("event/results/mine"), "1");
    EXPECT_EQ(rs.value("event/results/late"), "<none>");
  }
  // A session removed (logged out) while its job ran is only released: nothing is stored, and the
  // job's reference kept the record alive until then.
  {
    // Built by hand rather than with registered_session, because this session has to leave the
    // collection while its job is still running.
    auto* s = new kx6_viewstate_obj(9104);
    s->attach_tree(xml_new(), true);
    config_lock_wait_write();
    cfg_sessions().insert(s);
    config_lock_done_writing();
    gate g;
    // Start and removal share one hold of the write lock, so nothing can touch the session between
    // the two steps.
    config_lock_wait_write();
    page_job_start(s, 1, "orphan", "testjob", g.job("<r><x>1</x></r>"));
    cfg_sessions().remove(9104);
    config_lock_done_writing();
    g.release();
    ASSERT_TRUE(page_jobs_wait(10000));
    // The test's own reference still keeps the record, so its status can be read although the
    // session is in no collection any more.
    EXPECT_EQ(s->event_status(), 2) << "no results stored into a removed session";
    s->release();
  }
}

namespace {

struct control_calls {
  // Guards seen, which the recorders fill on job threads. The tests read the list after
  // page_jobs_wait(), when no job can add to it.
  std::mutex m;
  std::vector<std::string> seen;  // "target action services..." and "reboot"
  // What record_action() returns: 0 lets the job complete, the other values used here make it
  // rejected. It has no lock, so it is set between jobs and not while one runs.
  uint32_t answer = 0;
  // False holds a job inside record_action(), which keeps the page inprogress for as long as a
  // test needs. It is atomic because the test flips it while the job's thread polls it.
  std::atomic<bool> open{true};
};
// The recorders are plain functions without a context argument, so they reach the running
// fixture's record through this pointer. SetUp sets it, and TearDown clears it once the jobs have
// ended.
control_calls* calls = nullptr;

// Runs in place of the real service action. It first waits for open, then notes the call as one
// line, such as "localhost 3221225475 KxAlpha KxBeta" for a restart of two services on this
// machine.
uint32_t record_action(const char* target, uint32_t action, const xml_obj* services, bool* wmi) {
  wait_until([] { return calls->open.load(); }, 10000);
  std::string line = std::string(target) + " " + std::to_string(action);
  // services may be null, which leaves just target and action. Text items are joined in list order
  // and elements are skipped, so the recorded line also checks the order of the selection.
  for (const xml_item* it = services ? services->first : nullptr; it; it = it->next)
    if (!it->is_element()) line += std::string(" ") + it->text;
  std::lock_guard<std::mutex> l(calls->m);
  calls->seen.push_back(line);
  *wmi = false;
  return calls->answer;
}
uint32_t record_reboot() {
  std::lock_guard<std::mutex> l(calls->m);
  calls->seen.push_back("reboot");
  return 0;
}
// A fixed text in place of the system's own, so the expected errortext does not depend on the
// machine or its language. It also shows which code was looked up.
std::string error_text(uint32_t e) { return "system text of " + std::to_string(e); }

struct control_page : ::testing::Test {
  registered_session rs{9201};
  // Two users of different types: admin is the default for ask(), plain is the one whose restart
  // gets a 403 in the last test.
  kx6_user_obj* admin = new kx6_user_obj(6001, 3899996);
  kx6_user_obj* plain = new kx6_user_obj(6002, 3899995);
  control_calls recorded;

  void SetUp() override {
    ASSERT_TRUE(admin->attach_tree(xml_parse("<user><id>6001</id><typeid>3899996</typeid><password>pw</password>"
                                             "<nv><ui><name>Ada</name></ui></nv></user>"), true));
    ASSERT_TRUE(plain->attach_tree(xml_parse("<user><id>6002</id><typeid>3899995</typeid><password>pw</password>"
                                             "<accessmap><tools>8</tools><alerts>1</alerts></accessmap>"
                                             "<nv><ui><name>Una</name></ui></nv></user>"), true));
    // Set before the hooks are installed, since record_action() and record_reboot() use the
    // pointer without a check.
    calls = &recorded;
    tools_control_hooks() = {record_action, record_reboot, error_text};
    // The registry outlives a single test, so it is emptied before loading and again in TearDown.
    tpl_registry_reset();
    ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
  }
  void TearDown() override {
    // The order matters. Opening first lets a job held in record_action() go on, the wait then
    // sees it end, and only after that are the hooks and the pointer removed. Clearing calls
    // earlier would leave a running job with a null pointer.
    recorded.open = true;
    page_jobs_wait(10000);
    tools_control_hooks() = {};
    calls = nullptr;
    tpl_registry_reset();
    admin->release();
    plain->release();
  }
  // One request: the reply's status line, Location and body.
  using reply = webtest::page_reply;
  // Calls the handler directly, with no server in between. A body with fields makes the request a
  // post and an empty one a get; the fields go in already split. The Host header h.example is what
  // the redirects' Location is built from, and without a user the request is admin's.
  reply ask(const cgi_fields& query, const cgi_fields& body = {}, kx6_user_obj* user = nullptr) {
    const std::string req = std::string("<r><verb>") + (body.empty() ? "get" : "post") +
                              "</verb><uri>/cfg/cgi</uri><sid>9201</sid><fields><field><name>Host</name>"
                              "<value>h.example</value></field></fields></r>";
    xml_ptr request(xml_parse(req.c_str()));
    webtest::socket_pair sp;
    cgi_tools_control(*sp.c, request.get(), true, query, body, rs.s, user ? user : admin);
    return webtest::reply_of(sp.read(2000));
  }
  // Loads the page as admin and returns the text of data-status; 13 is the length of the marker
  // including its opening quote. "none" means the control page came without a status, "no page"
  // that something else was answered, so a refusal is not mistaken for an idle page.
  std::string page_status() {
    const std::string b = ask({}).body;
    const size_t at = b.find("data-status=\"");
    return at == std::string::npos ? (b.find("id=\"control\"") != std::string::npos ? "none" : "no page")
                                   : b.substr(at + 13, b.find('"', at + 13) - at - 13);
  }
  // Posts a selection and checks that the answer is a bare redirect. The choice lives on in the
  // session's tree under ui2, where the later restart, stop and reboot requests find it.
  void select(const cgi_fields& fields) {
    const reply r = ask({}, fields);
    EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
    EXPECT_EQ(r.location, "http://h.example/cfg/cgi?sid=9201&area=tools&action=control&");
    EXPECT_EQ(r.body, "");
  }
};

}  // namespace

TEST_F(control_page, RestartRunsInProgressThenCompletedWithTheSelection) {
  // The same path given twice adds a second service instead of replacing the first; both names
  // turn up in the recorded call below.
  select({{"ui2/target", "localhost"}, {"ui2/services/s", "KxAlpha"}, {"ui2/services/s", "KxBeta"}});
  // Making a selection starts no job by itself.
  EXPECT_EQ(page_status(), "none");
  // Holds the job in the recorder, so the inprogress check below cannot lose a race with a fast
  // job.
  recorded.open = false;
  // The mixed case is intended: event names are matched without regard to case.
  const reply started = ask({{"event", "ReStart"}});
  EXPECT_EQ(started.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(started.location, "http://h.example/cfg/cgi?sid=9201&area=tools&action=control&");
  EXPECT_EQ(rs.value("event/desc"), "restarting services");
  // The job's sponsor is the session's own id. The last control page test begins an event with
  // sponsor 1, and this page does not show that one.
  EXPECT_EQ(rs.value("event/sponsorid"), std::to_string(rs.s->id()));
  EXPECT_EQ(page_status(), "inprogress");
  recorded.open = true;
  ASSERT_TRUE(page_jobs_wait(10000));
  EXPECT_EQ(page_status(), "completed");
  EXPECT_EQ(rs.value("event/results/wmiavail"), "false");
  ASSERT_EQ(recorded.seen.size(), 1u);
  // 3221225475 is 0xC0000003, the action a restart passes; the stop below passes 3221225474, which
  // is 0xC0000002. The names follow in the order they were selected.
  EXPECT_EQ(recorded.seen[0], "localhost 3221225475 KxAlpha KxBeta");
  // Stop, with the service action's refusals shown as the page's texts.
  struct row {
    uint32_t answer;
    const char* text;
  };
  // The first two answers have texts of their own; the third has none and gets the general one. In
  // all three the stored errorcode is 0, so the text is what carries the reason.
  const row rows[] = {
      {0xC0001011, "A service failed to stop. Revisit the list of services to view the current status of the services"},
      {0xC00010A0, "A service that was part of the selection would have made the workstation or service unresponsive"},
      {0xC0000999, "An unknown error has prevented the action for taking place"}};
  for (const row& r : rows) {
    // The previous job has been waited for at this point, so no thread reads answer while it
    // changes.
    recorded.answer = r.answer;
    ask({{"event", "stop"}});
    ASSERT_TRUE(page_jobs_wait(10000));
    EXPECT_EQ(page_status(), "rejected") << r.text;
    EXPECT_EQ(rs.value("event/desc"), "stopping services");
    EXPECT_EQ(rs.value("event/results/errorcode"), "0");
    EXPECT_EQ(rs.value("event/results/errortext"), r.text);
    EXPECT_NE(ask({}).body.find(r.text), std::string::npos);
  }
  EXPECT_EQ(recorded.seen.back(), "localhost 3221225474 KxAlpha KxBeta");
  // cmd=clear forgets the selection; a restart then ends with 304.
  ask({{"cmd", "clear"}});
  EXPECT_EQ(rs.value("ui2/target"), "<none>");
  EXPECT_EQ(rs.value("ui2/services/s"), "<none>");
  // A restart without a selection is not refused at the request. The job starts, and 304 arrives
  // in its results.
  ask({{"event", "restart"}});
  ASSERT_TRUE(page_jobs_wait(10000));
  EXPECT_EQ(rs.value("event/results/errorcode"), "304");
}

TEST_F(control_page, RebootOfThisMachineAnotherOneAndNone) {
  struct row {
    const char* target;
    const char* word;
    const char* code;
    const char* text;
  };
  // Each row starts a job; the refusals show in its results and not in the reply's status. An
  // empty target gives 304 with a fixed text, another machine gives 116 with the system's text for
  // 1722, and localhost goes to the reboot recorder and ends without an error.
  const row rows[] = {
      {"", "rejected", "304",
       "The recovery action did not occur due to an empty or invalid server name specified in the Monitor's Operating "
       "Environment"},
      {"far.example", "rejected", "116", "system text of 1722"},
      {"localhost", "completed", "<none>", "<none>"},
  };
  for (const row& r : rows) {
    // Each selection overwrites the target of the row before, and the empty text of the first row
    // counts as no server name.
    select({{"ui2/target", r.target}});
    ask({{"event", "reboot"}});
    ASSERT_TRUE(page_jobs_wait(10000));
    EXPECT_EQ(page_status(), r.word) << r.target;
    EXPECT_EQ(rs.value("event/desc"), "rebooting server");
    EXPECT_EQ(rs.value("event/results/errorcode"), r.code) << r.target;
    EXPECT_EQ(rs.value("event/results/errortext"), r.text) << r.target;
  }
  // One entry for three rows: the two refused reboots reached neither the reboot nor the service
  // recorder.
  ASSERT_EQ(recorded.seen.size(), 1u);
  EXPECT_EQ(recorded.seen[0], "reboot");
}

TEST_F(control_page, CancelDropsTheLateReportAndRefusalsChangeNothing) {
  select({{"ui2/target", "localhost"}, {"ui2/services/s", "KxAlpha"}});
  recorded.open = false;
  ask({{"event", "restart"}});
  EXPECT_EQ(page_status(), "inprogress");
  // Cancel does not wait for the job: the action is still held in the recorder when the redirect
  // and the empty status come back.
  const reply cancelled = ask({{"event", "cancel"}});
  EXPECT_EQ(cancelled.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(page_status(), "none");
  recorded.open = true;
  // The job has to finish before the second status check, otherwise that check would run before
  // the late report had a chance to arrive.
  ASSERT_TRUE(page_jobs_wait(10000));
  EXPECT_EQ(page_status(), "none") << "the late report is dropped";
  // Another page's event is not this page's.
  config_lock_wait_write();
  // Begun without a job, with a sponsor and a description that are not this page's.
  rs.s->begin_event(1, "refreshing the list of servers on the network");
  config_lock_done_writing();
  EXPECT_EQ(page_status(), "none");
  ask({{"cancel", "true"}});
  // Unlike the page's status, cancel=true is not limited to the page's own job: it ended the event
  // begun above under another sponsor.
  EXPECT_EQ(rs.value("event/desc"), "<none>");

  // No edit right on alerts or maintenance windows.
  const reply refused = ask({{"event", "restart"}}, {}, plain);
  EXPECT_EQ(refused.status, "HTTP/1.1 403 Access Forbidden");
  // The refusal comes before any event is begun, so the session is left as it was.
  EXPECT_EQ(rs.value("event/desc"), "<none>");
  // A credential that is not a number runs as the service; one that names no usable record is refused.
  select({{"ui2/cred", "12ab"}});
  ask({{"event", "restart"}});
  ASSERT_TRUE(page_jobs_wait(10000));
  EXPECT_EQ(rs.value("event/desc"), "restarting services");
  select({{"ui2/cred", "555"}});
  EXPECT_EQ(ask({{"event", "restart"}}).status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(rs.value("event/desc"), "<none>") << "the event was ended, no job began";
  // Together with the missing event this shows the order: the credential is checked before a job
  // is queued, though the finished event of the previous restart is already gone.
  EXPECT_EQ(page_jobs_running(), 0);
}

namespace {

// Well below the hundred passes of a second each that a wait that did not end at once would take.
constexpr auto at_once = std::chrono::seconds(30);

struct wait_routes : ::testing::Test {
  registered_session rs{9301};
  void SetUp() override {
    // Wait pages pause between passes. 20 ms keeps the tests short; tests that must prove an
    // answer came without waiting raise it to 1000 so that a single needless pass would add up.
    wait_pages_set_pause_ms(20);
    tpl_registry_reset();
    ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\\\*.t").c_str()));
  }
  void TearDown() override {
    // Pause and hooks belong to the whole process, so both are put back for the tests that follow.
    wait_pages_set_pause_ms(950);
    wait_pages_hooks() = {};
    tpl_registry_reset();
  }
  // Runs one wait handler on the calling thread and returns its raw reply, head included. It does
  // not return before the handler does, so a test that has to act during the wait needs a second
  // thread. No user is passed.
  std::string ask(cgi_handler h, const cgi_fields& query) {
    xml_ptr request(xml_parse("<r><verb>get</verb><uri>/cfg/cgi</uri><sid>9301</sid><fields><field><name>Host</name>"
                              "<value>h.example</value></field></fields></r>"));
    webtest::socket_pair sp;
    h(*sp.c, request.get(), true, query, {}, rs.s, nullptr);
    return sp.read(3000);
  }
  // Replaces the session's event by a new one that has no job behind it. Without results it stays
  // in progress for good; with them it is finished before the lock is released, so no reader sees
  // it half done. An errorcode in the results makes it a failed one.
  int64_t begin(const char* results = nullptr) {
    config_lock_wait_write();
    const int64_t id = rs.s->begin_event(1, "a job");
    if (results) rs.s->set_event_results(id, xml_parse(results));
    config_lock_done_writing();
    return id;
  }
};

// Reads the data-state attribute; 12 is the length of the marker with its opening quote. A reply
// without the attribute gives "none".
std::string state_of(const std::string& reply) {
  const size_t at = reply.find("data-state=\"");
  return at == std::string::npos ? "none" : reply.substr(at + 12, reply.find('"', at + 12) - at - 12);
}

}  // namespace

TEST(WaitPasses, DelayTextsGiveTheirPasses) {
  // Plain numbers are held between 3 and 300, so "2" gives 3 and "301" gives 300, as does a number
  // too large for 32 bits. An empty text counts as 0 and gives 3. A minus sign or trailing
  // letters, like no text at all, give the default of 20.
  const std::string texts[] = {"0", "2", "", "-5", "5s", "7", "300", "301", "99999999999"};
  const uint32_t passes[] = {3, 3, 3, 20, 20, 7, 300, 300, 300};
  EXPECT_EQ(wait_template_passes(nullptr), 20u);
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(wait_template_passes(&texts[i]), passes[i]) << texts[i];
}

TEST_F(wait_routes, TemplateWaitsEndWithTheJobOrAfterTheirPasses) {
  // No event: done at once (passes of a whole second would take minutes).
  wait_pages_set_pause_ms(1000);
  auto t0 = std::chrono::steady_clock::now();
  // 200 passes of one second would take over three minutes, so a quick answer shows that a session
  // without an event is not waited for.
  EXPECT_EQ(state_of(ask(cgi_self_wait, {{"delay", "200"}})), "done");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, at_once);
  wait_pages_set_pause_ms(20);
  // A running job: three passes, two pauses, then the wait page.
  begin();
  t0 = std::chrono::steady_clock::now();
  const std::string waited = ask(cgi_self_wait2, {{"delay", "2"}});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(state_of(waited), "wait") << waited;
  EXPECT_NE(waited.find("<title>Event Wait</title>"), std::string::npos) << waited;
  // Two pauses of 20 ms make at least 40 ms. There is no upper bound here, since a loaded machine
  // may take longer.
  EXPECT_GE(took, std::chrono::milliseconds(40));
  // A job that ends during the loop: the next pass sees it and the done page comes.
  gate g;
  config_lock_wait_write();
  // The entities decode to a real <b> in the stored text. The page must escape it again, which the
  // last check of this test looks for.
  page_job_start(rs.s, 1, "ends soon", "testjob", g.job("<r><errortext>it &lt;b&gt; failed</errortext><errorcode>5</errorcode></r>"));
  config_lock_done_writing();
  // Released once the page sleeps a pause: the job ends while the page waits.
  const pid_t asker = ::gettid();
  // Lets the opener stop watching once the page has answered, so a page that returned without
  // sleeping does not keep join() waiting for a full minute.
  std::atomic<bool> answered{false};
  std::thread opener([&] {
    EXPECT_TRUE(kx_test::within_a_minute([&] { return answered || kx_test::thread_sleeps(asker); }));
    g.release();
  });
  // 250 passes of 20 ms leave about five seconds for the job to end within the loop. The quote in
  // fromwiz would close the attribute early if it were written as it is.
  const std::string done = ask(cgi_self_wait, {{"delay", "250"}, {"fromwiz", "a\"b"}});
  answered = true;
  opener.join();
  ASSERT_TRUE(page_jobs_wait(5000));
  EXPECT_EQ(state_of(done), "done") << done;
  EXPECT_NE(done.find("data-fromwiz=\"a&quot;b\""), std::string::npos) << done;
  EXPECT_NE(done.find("it &lt;b&gt; failed"), std::string::npos) << done;
}

TEST_F(wait_routes, LongPollsAnswerTheEventsStatusWord) {
  const std::string head = "(function(){KX.aux.vsevt({evtid:\"";
  EXPECT_EQ(webtest::body_of(ask(cgi_self_waitjs, {})), head + "\",status:\"gone\"});})();");
  // Finished and then replaced by the next begin(), so its id no longer belongs to the session's
  // event.
  const int64_t old = begin("<r/>");
  const int64_t id = begin();
  // An older event's id: gone at once, whatever the delay.
  wait_pages_set_pause_ms(1000);
  auto t0 = std::chrono::steady_clock::now();
  const std::string gone = ask(cgi_self_waitjs, {{"delay", "100"}, {"evtid", std::to_string(old)}});
  EXPECT_EQ(webtest::body_of(gone), head + std::to_string(old) + "\",delay:\"100\",status:\"gone\"});})();");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, at_once);
  wait_pages_set_pause_ms(20);
  EXPECT_EQ(webtest::head_field(gone, "Content-Type"), "text/plain");
  EXPECT_EQ(webtest::head_field(gone, "Expires"), "-1");
  // The running event after its passes; an evtid that could end a string is escaped.
  EXPECT_EQ(webtest::body_of(ask(cgi_self_waitjs, {{"delay", "2"}})), head + "\",delay:\"2\",status:\"inprogress\"});})();");
  EXPECT_EQ(webtest::body_of(ask(cgi_self_waitjs, {{"evtid", "\"</script>"}})),
            head + "\\u0022\\u003C\\u002Fscript>\",status:\"gone\"});})();");
  // Finished: complete, or 303 to the report's script with redir; failed: cancel.
  config_lock_wait_write();
  // Ends the running event, so the same id that was inprogress now answers complete.
  rs.s->set_event_results(id, xml_parse("<r/>"));
  config_lock_done_writing();
  EXPECT_EQ(webtest::body_of(ask(cgi_self_waitjs, {{"evtid", std::to_string(id)}})),
            head + std::to_string(id) + "\",status:\"complete\"});})();");
  // Sent without an evtid: the request follows the session's current event, and the Location is
  // built from that event's id.
  const std::string redirected = ask(cgi_self_waitjs, {{"redir", "true"}});
  EXPECT_EQ(webtest::status_line(redirected), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(webtest::head_field(redirected, "Location"),
            "http://h.example/volatile/9301/" + std::to_string(id) + "/report.js");
  // The redirect is for finished events alone. With redir set, a failed event still answers with
  // the script call, and its status is cancel.
  const int64_t failed = begin("<r><errorcode>0</errorcode></r>");
  EXPECT_EQ(webtest::body_of(ask(cgi_self_waitjs, {{"redir", "true"}, {"evtid", std::to_string(failed)}})),
            head + std::to_string(failed) + "\",status:\"cancel\"});})();");
}

TEST_F(wait_routes, DiscoveryPackagesOnlyWhenNewer) {
  // Stands in for the discovery engine. Seconds and fraction are compared as a pair, so a client
  // at 1700000000.3 is behind and gets a package, while one at 1700000000.5 is up to date and gets
  // none.
  wait_pages_hooks().discovery_status_if_newer = [](uint32_t s, uint32_t q, std::string& text, uint32_t& ns,
                                                    uint32_t& nq) {
    // The engine's status is at 1700000000.5.
    if (s > 1700000000u || (s == 1700000000u && q >= 5)) return false;
    // The text ends with a comma because the page appends its own utc member right after it.
    text = "MainStatusText:'scanning',";
    // The position handed back becomes the package's utc, 1700000000.5 here, which the client
    // sends with its next request.
    ns = 1700000000u;
    nq = 5;
    return true;
  };
  begin();
  const std::string head = "(function(){KX.aux.vsevt({evtid:\"\"";
  wait_pages_set_pause_ms(1000);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(webtest::body_of(ask(cgi_self_waitdiscover, {{"utc", "1700000000.3"}, {"delay", "100"}})),
            head + ",delay:\"100\",package:{MainStatusText:'scanning',utc:'1700000000.5'},status:\"inprogress\"});})();");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, at_once) << "a package answers at once";
  wait_pages_set_pause_ms(20);
  // The client is already at the engine's position, so the request runs through its passes and
  // answers the event's status without a package.
  EXPECT_EQ(webtest::body_of(ask(cgi_self_waitdiscover, {{"utc", "1700000000.5"}, {"delay", "2"}})),
            head + ",delay:\"2\",status:\"inprogress\"});})();");
}

TEST_F(wait_routes, Wait3StreamsUntilTheEventEnds) {
  // Ends at "Date: " because the rest of that line changes from run to run. The comparison resumes
  // after " GMT", and from there the reply must match to the last byte.
  const std::string head_start = "HTTP/1.0 200 OK\r\nServer: Kestrix 11.2\r\nConnection: close\r\nCache-Control: no-cache\r\n"
                                 "Content-Type: text/html\r\n" + http_page_policy_lines() + "Date: ";
  const std::string page_start = "\r\n\r\n<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                                 "\"http://www.w3.org/TR/html4/strict.dtd\">\r\n<html><head><meta name=\"viewport\" "
                                 "content=\"width=device-width, initial-scale=1\"><title>Kestrix11.2 - Waiting..."
                                 "</title></head><body>";
  const std::string done = "<script type=\"text/javascript\">window.parent.kx_waitpush({t:'done'});</script></body></html>";
  // No event: the head, then the end at once.
  std::string r = ask(cgi_self_wait3, {});
  ASSERT_EQ(r.rfind(head_start, 0), 0u) << r;
  EXPECT_EQ(r.substr(r.find(" GMT") + 4), page_start + done) << r;
  // A running job: the stream stays open until the job ends.
  gate g;
  config_lock_wait_write();
  page_job_start(rs.s, 1, "report", "testjob", g.job("<r/>"));
  config_lock_done_writing();
  // Released once the stream sleeps a pause; the stream ends after that, not before.
  const pid_t asker = ::gettid();
  std::atomic<bool> answered{false}, released{false};
  std::thread opener([&] {
    EXPECT_TRUE(kx_test::within_a_minute([&] { return answered || kx_test::thread_sleeps(asker); }));
    // Set before the gate opens, so a stream that ends because of the job is certain to find it
    // true.
    released = true;
    g.release();
  });
  r = ask(cgi_self_wait3, {});
  // Read before answered is set. Once answered is true the opener goes on and sets released in any
  // case, and a stream that had ended too early would look right.
  const bool ended_after_the_job = released;
  answered = true;
  opener.join();
  EXPECT_TRUE(ended_after_the_job);
  EXPECT_TRUE(r.ends_with(done)) << r;
  ASSERT_TRUE(page_jobs_wait(5000));
  // redir: the page that sends the frame back through the parent.
  r = ask(cgi_self_wait3, {{"redir", "true"}});
  EXPECT_NE(r.find("window.location.replace( window.parent.kx_getcfgloc( 'self', 'wait3', 'utc="), std::string::npos) << r;
  EXPECT_NE(r.find("<html><head><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>"),
            std::string::npos)
      << r;
}

TEST_F(wait_routes, Wait4WritesTheScanMessagesAsWizardCallsThatNodeReadsBack) {
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "needs nodejs";
  // Holds an apostrophe that could end a script string and a tag that could end the script block.
  const std::string nasty = "O'Brien</script><img src=x onerror=alert(1)>";
  {
    // Entry 41 has a name and a check count of 3. Entry 42 has neither, so calls about it must
    // manage without them: its count comes out as "0".
    auto* scan = new kx6_networkscan_obj(5200);
    scan->attach_tree(xml_parse(("<misc><entries><entry><file>41</file><ip>10.0.0.41</ip><checkcount>3</checkcount>"
                                 "<names><name>" + std::string("O'Brien&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;") +
                                 "</name></names></entry><entry><file>42</file><ip>10.0.0.42</ip></entry></entries></misc>")
                                    .c_str()),
                      true);
    cfg_singleton_set(KX6_NETWORKSCAN_TYPEID, scan);
    // The singleton keeps the object from here on; this drops the reference that came with new.
    scan->release();
  }
  uint32_t before = 0;
  // The returned messages are ignored; what counts is the queue's current position, left in
  // before. Other tests may have posted messages to the same queue.
  job_queue_snapshot(UINT32_MAX, before);
  config_lock_wait_write();
  // Starting the session at that position keeps older messages out of the stream.
  xml_set_value_at_path(rs.s->tree(), "addserver2/msgpos", std::to_string(before).c_str());
  config_lock_done_writing();
  // Nine messages, of which eight give eleven calls: scanning, scanned and include give two each,
  // the next five one each. The last has a word the page does not know and gives no call, yet the
  // stored position must move past it as well, hence before + 9.
  job_queue_post_named(0, "scanning", 41);
  job_queue_post_named(0, "scanned", 41);
  job_queue_post_named(0, "include", 42);
  job_queue_post_named(1, nasty.c_str(), 0);
  job_queue_post_named(2, "found it", 41);
  job_queue_post_named(3, "10.0.0.0/24", 0);
  job_queue_post_named(4, "ready", 0);
  job_queue_post_named(5, "checked", 42);
  job_queue_post_named(0, "unknown", 42);

  xml_ptr request(xml_parse("<r><verb>get</verb><uri>/cfg/cgi</uri><sid>9301</sid></r>"));
  webtest::socket_pair sp;
  // The stream is still open after the last message, so it runs on a thread of its own and is
  // ended by shutting down the peer's side of the socket.
  std::thread stream([&] { cgi_self_wait4(*sp.c, request.get(), true, {}, {}, rs.s, nullptr); });
  std::string got;
  wait_until([&] {
    got += sp.read(100);
    return got.find("stateChange('42', 'checked'") != std::string::npos;
  });
  ::shutdown(sp.peer, SHUT_RDWR);
  stream.join();
  // Cleared after the join, since the stream looks up names and counts in the scan while it runs.
  cfg_singleton_set(KX6_NETWORKSCAN_TYPEID, nullptr);
  EXPECT_EQ(rs.value("addserver2/msgpos"), std::to_string(before + 9));
  // The name's script end cannot end a block (a tag inside a script string is only text).
  EXPECT_EQ(got.find("Brien</script>"), std::string::npos) << got;
  EXPECT_EQ(got.find("O'Brien"), std::string::npos) << got;

  // The script blocks, run against a parent that records its calls.
  std::string scripts;
  const std::string open = "<script type=\"text/javascript\">", close = "</script>";
  // Cuts out each block up to the next closing tag. This works because a closing tag inside a
  // message is escaped, so the first one found is the block's own end.
  for (size_t at = got.find(open); at != std::string::npos; at = got.find(open, at + 1)) {
    const size_t end = got.find(close, at);
    scripts += got.substr(at + open.size(), end - at - open.size()) + "\n";
  }
  kx_test::temp_folder tmp;
  // The parent's five functions are replaced by recorders that store their name and arguments. The
  // result is what a browser would have called, whatever the escapes in the script looked like.
  std::ofstream(tmp.path + "/run.js") << "var calls = [];\nfunction rec(n) { return function () { calls.push([n].concat("
                                         "Array.prototype.slice.call(arguments))); }; }\nvar window = {parent: {}};\n"
                                         "['insertStatusline', 'stateChange', 'insertIPscanStatusline', "
                                         "'moveFromManualList', 'moveToManualList'].forEach(function (n) { window.parent[n] = rec(n); });\n"
                                      << scripts << "console.log(JSON.stringify(calls));\n";
  // Error output goes into the same text, so a syntax error makes the parse below fail and the
  // failure message shows it.
  FILE* p = ::popen(("/usr/bin/node " + tmp.path + "/run.js 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  const nlohmann::json calls = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(calls.is_discarded()) << out << "\n" << got;
  const nlohmann::json want = nlohmann::json::parse(R"([
    ["insertStatusline", "feedback", "Performing device scan for NASTY"],
    ["stateChange", "41", "scanning"],
    ["insertStatusline", "feedback", "Finished performing device scan for NASTY"],
    ["stateChange", "41", "scanned", "3"],
    ["moveFromManualList", "42", "include"],
    ["stateChange", "42", "queued"],
    ["insertStatusline", "feedback", "NASTY"],
    ["insertStatusline", "found", "found it", "NASTY"],
    ["insertIPscanStatusline", "ipscan", "10.0.0.0/24"],
    ["stateChange", "enginestate", "ready", ""],
    ["stateChange", "42", "checked", "0"]
  ])");
  std::string text = want.dump();
  // Puts the name in as JSON text without its outer quotes, so the list stays valid JSON. The
  // search restarts from the beginning each time and ends because the inserted name does not
  // contain the placeholder.
  for (size_t at; (at = text.find("NASTY")) != std::string::npos;) text.replace(at, 5, nlohmann::json(nasty).dump().substr(1, nlohmann::json(nasty).dump().size() - 2));
  EXPECT_EQ(calls, nlohmann::json::parse(text)) << out;
}

TEST_F(wait_routes, NodeReadsTheLongPollAnswersAsObjects) {
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "needs nodejs";
  wait_pages_hooks().discovery_status_if_newer = [](uint32_t, uint32_t, std::string& text, uint32_t& s, uint32_t& q) {
    text = "NodeCount:'4',";
    s = 1700000001u;
    q = 0;
    return true;
  };
  const int64_t id = begin();
  const std::string answers[] = {
      webtest::body_of(ask(cgi_self_waitjs, {{"evtid", "O'Brien</script><img src=x onerror=alert(1)>"}})),
      webtest::body_of(ask(cgi_self_waitjs, {{"delay", "1"}, {"evtid", std::to_string(id)}})),
      webtest::body_of(ask(cgi_self_waitdiscover, {{"utc", "1700000000.3"}})),
  };
  kx_test::temp_folder tmp;
  std::ofstream js(tmp.path + "/run.js");
  js << "var KX = {aux: {vsevt: function (o) { console.log(JSON.stringify(o)); }}};\n";
  for (const std::string& a : answers) js << a << "\n";
  // Closed before node starts, so the whole script is on disk when it is read.
  js.close();
  FILE* p = ::popen(("/usr/bin/node " + tmp.path + "/run.js 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  std::vector<nlohmann::json> got;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) got.push_back(nlohmann::json::parse(l, nullptr, false));
  ASSERT_EQ(got.size(), 3u) << out;
  // Escaped on the way out, the evtid reads back in JavaScript as exactly the text that was sent.
  EXPECT_EQ(got[0], nlohmann::json::parse(R"({"evtid":"O'Brien</script><img src=x onerror=alert(1)>","status":"gone"})"));
  EXPECT_EQ(got[1], nlohmann::json({{"evtid", std::to_string(id)}, {"delay", "1"}, {"status", "inprogress"}}));
  // With a fraction of 0 the utc is written as plain seconds, 1700000001 without a point.
  EXPECT_EQ(got[2], nlohmann::json::parse(R"({"evtid":"","package":{"NodeCount":"4","utc":"1700000001"},"status":"inprogress"})"));
}

// The shipped parent-window script (internal/js/kxwait.js) driven by the wait routes' real output.
namespace {

// Returns what the script printed, with errors mixed in so that callers see them when their parse
// fails. The file is closed at the end of its statement, before node starts, and the folder lasts
// until the output has been read.
std::string run_node(const std::string& script) {
  kx_test::temp_folder tmp;
  std::ofstream(tmp.path + "/run.js") << script;
  FILE* p = ::popen(("/usr/bin/node " + tmp.path + "/run.js 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A JSON string is also a valid JavaScript literal, so any reply can be placed in a script this
// way. The text must be UTF-8, or dump() throws.
std::string js_string(const std::string& s) { return nlohmann::json(s).dump(); }

// A parent window with the shipped script loaded; `frame(text)` runs code as a frame of it.
std::string node_parent() {
  std::ifstream f(kx_test::source_path("web/files/internal/js/kxwait.js"));
  std::stringstream s;
  s << f.rdbuf();
  // setTimeout calls its function at once, so repeated polls run one after the other without
  // waiting. A test must therefore supply answers that bring the polling to an end.
  return "var main = {location: {search: '?sid=9301&area=tools'}, setTimeout: function (f) { f(); }};\n"
         "(function (window) {\n" + s.str() + "\n})(main);\n"
         "function frame(text, loc) { (new Function('window', text))({parent: main, location: loc || {}}); }\n";
}

}  // namespace

TEST_F(wait_routes, TheShippedScriptFollowsTheWait3Stream) {
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "needs nodejs";
  {
    auto* info = new kx8_rptsrvinfo_obj(5300);
    info->attach_tree(xml_new(), true);
    config_lock_wait_write();
    // Five queue entries go in and three come out: the one without a type and the one of type
    // other are left out. The entry owned by 9301, this session's id, is marked as ours, the one
    // owned by 77 is not.
    rptsrvinfo_merge(xml_ptr(xml_parse("<cinfo><rt><start>1700000100</start><seen>-7</seen></rt><q>"
                               "<e><t>roll</t></e><e><t>rpt</t><own>9301</own></e><e><own>9301</own></e>"
                               "<e><t>rpt</t><own>77</own></e><e><t>other</t></e></q></cinfo>")),
                     info);
    config_lock_done_writing();
    cfg_singleton_set(KX8_RPTSRVINFO_TYPEID, info);
    info->release();
  }
  gate g;
  config_lock_wait_write();
  page_job_start(rs.s, 1, "report", "testjob", g.job("<r/>"));
  config_lock_done_writing();
  xml_ptr request(xml_parse("<r><verb>get</verb><uri>/cfg/cgi</uri><sid>9301</sid></r>"));
  webtest::socket_pair sp;
  std::thread stream([&] { cgi_self_wait3(*sp.c, request.get(), true, {}, {}, rs.s, nullptr); });
  std::string got;
  // The gate keeps the job running until the queue push has been read, so the stream cannot finish
  // before sending it.
  wait_until([&] {
    got += sp.read(100);
    return got.find("{t:'q'") != std::string::npos;
  });
  g.release();
  wait_until([&] {
    got += sp.read(100);
    return got.find("{t:'done'}") != std::string::npos;
  });
  stream.join();
  ASSERT_TRUE(page_jobs_wait(5000));
  cfg_singleton_set(KX8_RPTSRVINFO_TYPEID, nullptr);
  EXPECT_NE(got.find("window.parent.kx_waitpush({t:'q',col:[{t:'roll'},{t:'rpt',us:true},{t:'rpt',us:false}]});"),
            std::string::npos)
      << got;

  std::string blocks;
  const std::string open = "<script type=\"text/javascript\">", close = "</script>";
  // Each block becomes one frame() call, so the pushes run separately and in the order the server
  // sent them, as they would in the waiting frame.
  for (size_t at = got.find(open); at != std::string::npos; at = got.find(open, at + 1))
    blocks += "frame(" + js_string(got.substr(at + open.size(), got.find(close, at) - at - open.size())) + ");\n";
  // The redir page sends the frame back through the parent's address of wait3.
  const std::string redir = ask(cgi_self_wait3, {{"redir", "true"}});
  const size_t fn = redir.find("function go()");
  ASSERT_NE(fn, std::string::npos) << redir;
  // Takes the page's function as it is and calls it directly, with a location whose replace() just
  // notes the address.
  const std::string go = redir.substr(fn, redir.find(close, fn) - fn) + "\ngo();";
  const std::string out = run_node(node_parent() +
                                   "var seen = [];\nmain.KX.aux.onwaitpush(function (m) { seen.push(m.t); });\n" + blocks +
                                   "var went = [];\nframe(" + js_string(go) +
                                   ", {replace: function (u) { went.push(u); }});\n"
                                   "console.log(JSON.stringify({push: main.KX.aux.waitpush, seen: seen, went: went}));\n");
  // ahead is 1 because a single entry, roll, stands before the session's own in the queue. The
  // first entry came without us and is stored with false.
  const nlohmann::json r = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << out;
  EXPECT_EQ(r["push"], nlohmann::json::parse(R"({"rt": {"utc": 1700000100, "seen": -7}, "done": true, "ahead": 1,
      "queue": [{"t": "roll", "us": false}, {"t": "rpt", "us": true}, {"t": "rpt", "us": false}]})"));
  EXPECT_EQ(r["seen"], nlohmann::json::parse(R"(["rt", "q", "done"])"));
  ASSERT_EQ(r["went"].size(), 1u) << out;
  const std::string url = r["went"][0];
  EXPECT_EQ(url.rfind("/cfg/cgi?sid=9301&area=self&action=wait3&utc=", 0), 0u) << url;
  const int64_t utc = std::stoll(url.substr(url.rfind('=') + 1));
  EXPECT_LE(std::abs(utc - static_cast<int64_t>(std::time(nullptr))), 60) << url;  // now, not the pushed time
}

TEST_F(wait_routes, TheShippedScriptPollsUntilTheJobEnds) {
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "needs nodejs";
  // Gives a package to any client below 1700000001 and none from there on, so the second discover
  // request finds nothing newer.
  wait_pages_hooks().discovery_status_if_newer = [](uint32_t s, uint32_t, std::string& text, uint32_t& ns,
                                                    uint32_t& nq) {
    if (s >= 1700000001u) return false;
    text = "NodeCount:'4',";
    ns = 1700000001u;
    nq = 0;
    return true;
  };
  const std::string nasty = "O'Brien</script><img src=x onerror=alert(1)>";
  const int64_t id = begin();
  const std::string ev = std::to_string(id);
  // The answers the server gives to the requests the script is expected to make, in order.
  std::vector<std::string> answers = {
      webtest::body_of(ask(cgi_self_waitjs, {{"evtid", ev}, {"delay", "1"}})),
      webtest::body_of(ask(cgi_self_waitjs, {{"evtid", nasty}})),
      webtest::body_of(ask(cgi_self_waitdiscover, {{"utc", "1700000000.3"}})),
  };
  config_lock_wait_write();
  rs.s->set_event_results(id, xml_parse("<r/>"));
  config_lock_done_writing();
  // This one can only be fetched after the event has ended, but the script needs it second, right
  // after the inprogress answer to the same evtid. The final order is inprogress, complete, gone,
  // package, complete.
  answers.insert(answers.begin() + 1, webtest::body_of(ask(cgi_self_waitjs, {{"evtid", ev}, {"delay", "1"}})));
  answers.push_back(webtest::body_of(ask(cgi_self_waitdiscover, {{"utc", "1700000001"}})));
  std::string list = "[";
  for (const std::string& a : answers) list += js_string(a) + ",";
  // Turns the last comma into the closing bracket; the list is never empty here.
  list.back() = ']';
  const std::string out = run_node(
      "var answers = " + list + ", asked = [], done = [], packages = [];\n" + node_parent() +
      "main.XMLHttpRequest = function () {};\n"
      "main.XMLHttpRequest.prototype.open = function (m, u) { asked.push(u); };\n"
      "main.XMLHttpRequest.prototype.send = function () { this.readyState = 4; this.status = 200;\n"
      "  this.responseText = answers.shift(); this.onreadystatechange(); };\n"
      "function rec(s, a) { done.push([s, a.evtid]); }\n"
      "main.KX.aux.waitevent({evtid: " + js_string(ev) + ", delay: 1, ondone: rec});\n"
      "main.KX.aux.waitevent({evtid: " + js_string(nasty) + ", ondone: rec});\n"
      "main.KX.aux.waitevent({discover: true, utc: '1700000000.3', ondone: rec,\n"
      "  onpackage: function (p) { packages.push(p); }});\n"
      "console.log(JSON.stringify({asked: asked, done: done, packages: packages, left: answers.length}));\n");
  const nlohmann::json r = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << out;
  const std::string base = "/cfg/cgi?sid=9301&area=self&action=";
  // The first two addresses are equal because the script repeats its request after inprogress. The
  // last one carries the utc of the package just received instead of the 1700000000.3 it began
  // with. A delay that was not given is not sent.
  const nlohmann::json asked = {
      base + "waitjs&evtid=" + ev + "&delay=1", base + "waitjs&evtid=" + ev + "&delay=1",
      base + "waitjs&evtid=O'Brien%3C%2Fscript%3E%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E",
      base + "waitdiscover&utc=1700000000.3", base + "waitdiscover&utc=1700000001"};
  EXPECT_EQ(r["asked"], asked) << out;
  // One ondone per wait, each with the final status. The discover wait was given no evtid and
  // reports an empty one.
  EXPECT_EQ(r["done"], nlohmann::json::parse("[[\"complete\"," + js_string(ev) + "],[\"gone\"," + js_string(nasty) +
                                             "],[\"complete\",\"\"]]"))
      << out;
  EXPECT_EQ(r["packages"], nlohmann::json::parse(R"([{"NodeCount": "4", "utc": "1700000001"}])")) << out;
  // Nothing left over means the script made exactly as many requests as there were answers and
  // stopped after the last.
  EXPECT_EQ(r["left"], 0) << out;
}
