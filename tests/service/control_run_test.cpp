// The Server Control page against `kxservice debug` on loopback with two test services of the local
// service manager: after a form login (curl with a cookie jar) a restart runs from "inprogress" to
// "completed" and the services run with new process ids, a stop leaves them stopped, and a core
// service, an empty target and another machine's reboot end "rejected" with their texts; then
// headless Chromium selects the services in the page's form, starts a restart and sees it finish.
// A stop of the service while a page job runs waits for the job before the store goes.
#include <gtest/gtest.h>

#include <string>

#include "curl_session.h"
#include "harness/page_kit.h"
#include "platform/services.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::free_port;
using kxtest::installation;
using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

struct control_service : kxtest::curl_session {
  // `mode`: the test service's behaviour (tests/platform/programs/test_service.cpp).
  explicit control_service(const char* mode = "run") {
    stop_wait_ms = 40000;
    auto mgr = manager();
    for (const char* name : {"KxAlpha", "KxBeta"}) {
      std::filesystem::create_directories(inst.root + "/" + name);
      platform::service_config c;
      c.name = c.display_name = name;
      // A stop hint of a second: the page's job sleeps its rounds out, up to the hint each.
      c.argv = {kx_test::program_file("kx_test_service"), mode, inst.root + "/" + name, "1000"};
      c.start_type = platform::SERVICE_DEMAND_START;
      mgr->create(c);
      mgr->start(name);
    }
  }
  ~control_service() {
    stop();
    auto mgr = manager();
    for (const char* name : {"KxAlpha", "KxBeta"}) {
      write_file(inst.root + "/" + name + "/gate", "");
      platform::service_status st;
      mgr->control(name, platform::SERVICE_CONTROL_STOP, st);
      wait_for([&] { return mgr->query(name, st) != 0 || st.state == platform::SERVICE_STOPPED; }, 60000);
      mgr->remove(name);
    }
  }
  std::unique_ptr<platform::service_manager> manager() const {
    return platform::open_local_service_manager(inst.root + "/services");
  }
  platform::service_status status(const char* name) const {
    platform::service_status st;
    manager()->query(name, st);
    return st;
  }
  std::string page(const std::string& sid, const std::string& query = "", const std::string& post = "") const {
    return sh("curl -s -i --max-time 60 -b " + jar + (post.empty() ? "" : " --data '" + post + "'") + " '" + base() +
              "/cfg/cgi?sid=" + sid + "&area=tools&action=control" + query + "'");
  }
};

std::string status_line(const std::string& reply) { return kxtest::answer_of(reply).status; }
std::string data_status(const std::string& reply) {
  const size_t at = reply.find("data-status=\"");
  return at == std::string::npos ? "none" : reply.substr(at + 13, reply.find('"', at + 13) - at - 13);
}

// The statuses the page shows until it stops saying "inprogress".
std::vector<std::string> follow(const control_service& svc, const std::string& sid) {
  std::vector<std::string> seen;
  wait_for([&] {
    seen.push_back(data_status(svc.page(sid)));
    return seen.back() != "inprogress";
  }, 180000);
  return seen;
}

}  // namespace

TEST(ControlRun, RestartStopAndRefusalsThroughThePage) {
  control_service svc;
  for (const char* name : {"KxAlpha", "KxBeta"})
    ASSERT_TRUE(wait_for([&] { return svc.status(name).state == platform::SERVICE_RUNNING; }, 60000)) << name;
  const uint32_t alpha_pid = svc.status("KxAlpha").pid, beta_pid = svc.status("KxBeta").pid;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string sid = svc.sid;

  const std::string selected = svc.page(sid, "", "ui2/target=localhost&ui2/services/s=KxAlpha&ui2/services/s=KxBeta");
  EXPECT_EQ(status_line(selected), "HTTP/1.1 303 Data elsewhere") << selected;
  EXPECT_EQ(data_status(svc.page(sid)), "none");
  EXPECT_EQ(status_line(svc.page(sid, "&event=restart")), "HTTP/1.1 303 Data elsewhere");
  std::vector<std::string> seen = follow(svc, sid);
  EXPECT_EQ(seen.front(), "inprogress");
  EXPECT_EQ(seen.back(), "completed");
  for (const char* name : {"KxAlpha", "KxBeta"}) {
    const platform::service_status st = svc.status(name);
    EXPECT_EQ(st.state, platform::SERVICE_RUNNING) << name;
    EXPECT_NE(st.pid, std::string(name) == "KxAlpha" ? alpha_pid : beta_pid) << name;
    EXPECT_NE(st.pid, 0u) << name;
  }
  EXPECT_EQ(status_line(svc.page(sid, "&event=stop")), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(follow(svc, sid).back(), "completed");
  // The local manager reports the end once the stopped process is gone.
  for (const char* name : {"KxAlpha", "KxBeta"})
    EXPECT_TRUE(wait_for([&] { return svc.status(name).state == platform::SERVICE_STOPPED; }, 60000)) << name;

  struct refusal {
    const char* post;
    const char* event;
    const char* text;
  };
  const refusal refusals[] = {
      {"ui2/target=localhost&ui2/services/s=KxAlpha&ui2/services/s=rpcss", "restart",
       "A service that was part of the selection would have made the workstation or service unresponsive"},
      {"ui2/target=&ui2/services/s=KxAlpha", "restart",
       "The recovery action did not occur due to an empty or invalid server name specified in the Monitor's "
       "Operating Environment"},
      {"ui2/target=far.example", "reboot", "The RPC server is unavailable"},
  };
  for (const refusal& r : refusals) {
    svc.page(sid, "", r.post);
    svc.page(sid, std::string("&event=") + r.event);
    EXPECT_EQ(follow(svc, sid).back(), "rejected") << r.post;
    const std::string shown = svc.page(sid);
    EXPECT_NE(shown.find(r.text), std::string::npos) << r.post << "\n" << shown;
  }
  EXPECT_EQ(svc.status("KxAlpha").state, platform::SERVICE_STOPPED) << "a refused selection touches nothing";

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string control = "/cfg/cgi?sid={sid}&area=tools&action=control";
  const kx_test::browser_run run = kx_test::browser_pages(
      svc.base(), svc.store.admin, svc.store.admin_password,
      {{"tools_control_form", control, "document.getElementById('control')",
        "document.getElementById('target').value = 'localhost';"
        "document.getElementById('services').value = 'KxAlpha\\nKxBeta';"
        "document.getElementById('save').click();"},
       {"tools_control_running", control + "&event=restart", "document.getElementById('event')", ""},
       {"tools_control_done", control,
        "document.getElementById('event') && document.getElementById('event').getAttribute('data-status') === "
        "'completed'",
        ""}});
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), 3u);
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
  EXPECT_EQ(run.find("tools_control_form")->title, "Tools: Server Control");
  EXPECT_NE(run.find("tools_control_running")->text.find("restarting services"), std::string::npos)
      << run.find("tools_control_running")->text;
  EXPECT_NE(run.find("tools_control_done")->text.find("restarting services: completed"), std::string::npos)
      << run.find("tools_control_done")->text;
  for (const char* name : {"KxAlpha", "KxBeta"}) EXPECT_EQ(svc.status(name).state, platform::SERVICE_RUNNING) << name;
}

// The job stops a service that takes its time (it goes on stopping until its gate file exists):
// the service asked to stop meanwhile waits for the job, and ends cleanly once the job is done.
TEST(ControlRun, TheServiceStopWaitsForARunningPageJob) {
  control_service svc("slowstop");
  ASSERT_TRUE(wait_for([&] { return svc.status("KxAlpha").state == platform::SERVICE_RUNNING; }, 60000));
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string sid = svc.sid;
  svc.page(sid, "", "ui2/target=localhost&ui2/services/s=KxAlpha");
  EXPECT_EQ(status_line(svc.page(sid, "&event=stop")), "HTTP/1.1 303 Data elsewhere");
  // The job waits on the stopping service until the gate opens.
  ASSERT_TRUE(wait_for([&] { return svc.status("KxAlpha").state == platform::SERVICE_STOP_PENDING; }, 60000));
  ASSERT_EQ(data_status(svc.page(sid)), "inprogress");

  ASSERT_EQ(::kill(svc.pid, SIGTERM), 0);
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("waiting for 1 page jobs to end"); }, 60000)) << svc.inst.log();
  int status = 0;
  EXPECT_EQ(::waitpid(svc.pid, &status, WNOHANG), 0) << "the service ended with its page job still running";
  write_file(svc.inst.root + "/KxAlpha/gate", "");
  const pid_t pid = svc.pid;
  svc.pid = -1;
  EXPECT_EQ(installation::wait_exit(pid, 90000), 0) << read_all(svc.out);
  const std::string log = svc.inst.log();
  EXPECT_EQ(log.find("page jobs still running"), std::string::npos) << log;
  EXPECT_EQ(read_all(svc.out).find("AddressSanitizer"), std::string::npos) << read_all(svc.out);
  EXPECT_TRUE(wait_for([&] { return svc.status("KxAlpha").state == platform::SERVICE_STOPPED; }, 60000));
}
