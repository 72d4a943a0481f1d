// The DNS settings scan of the monitor edit page against dnsmasq on loopback: the scan lists the
// addresses the name resolves to, and taking them over adds each address once to the expected list.
#include <gtest/gtest.h>

#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "harness/daemon_fixture.h"
#include "harness/program_installation.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/pages/page_job.h"
#include "tests/web/web_test_support.h"

namespace {

class MonitorScanDns : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("dnsmasq")) GTEST_SKIP() << "dnsmasq not installed (scripts/setup.sh)";
    const std::string hosts = write_file("hosts",
                                         "10.0.0.1 multi.example.test\n10.0.0.2 multi.example.test\n"
                                         "10.0.0.3 multi.example.test\n");
    for (int attempt = 0; attempt < 3 && !port; ++attempt) {
      const uint16_t p = kx_test::free_port();
      std::string conf = "port=" + std::to_string(p) +
                         "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\naddn-hosts=" + hosts +
                         "\nlog-facility=-\npid-file=\n";
      if (getuid() == 0) conf += "user=root\n";
      const std::string path = write_file("dnsmasq.conf", conf);
      if (start({"dnsmasq", "--no-daemon", "--conf-file=" + path}, [p] { return kx_test::tcp_answers(p); })) port = p;
    }
    ASSERT_NE(port, 0) << "dnsmasq did not start";
    admin = new kx6_user_obj(5, KX6_ADMIN_TYPEID);
    ASSERT_TRUE(admin->attach_tree(xml_parse("<user><id>5</id><typeid>3899996</typeid><password>p</password><nv><ui><name>a</name></ui></nv>"
                                             "</user>"),
                                   true));
    session = new kx6_viewstate_obj(77);
    ASSERT_TRUE(session->attach_tree(xml_parse("<vs/>"), true));
    cfg_sessions().insert(session);
    config_ref r(config_create_object(18, 801));
    ASSERT_TRUE(r->attach_tree(
        xml_parse(("<monitor><id>801</id><typeid>18</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn><down>60</down>"
                   "<lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>20</maxtest>"
                   "<nv><ui><name>d"
                   "</name></ui><port>" + std::to_string(port) + "</port><queryaddr>multi.example.test</queryaddr>"
                   "<nslist><item>127.0.0.1</item></nslist><answerlist><item>10.0.0.2</item></answerlist></nv>"
                   "</monitor>").c_str()),
        true));
    cfg_monitors().insert(r.get());
  }
  void TearDown() override {
    page_jobs_wait(60000);
    cfg_sessions().clear();
    cfg_monitors().clear();
    if (session) session->release();
    if (admin) admin->release();
    daemon_fixture::TearDown();
  }
  std::string edit(bool post, const cgi_fields& q, const cgi_fields& b = {}) {
    xml_ptr request(xml_parse(post ? "<r><verb>post</verb><sid>77</sid></r>" : "<r><verb>get</verb><sid>77</sid></r>"));
    webtest::socket_pair sp;
    cgi_monitors_edit(*sp.c, request.get(), true, q, b, session, admin);
    return webtest::status_line(sp.read(5000));
  }
  int status() {
    config_lock_guard g("test");
    g.lock_read();
    const int s = session->event_status();
    g.unlock();
    return s;
  }

  uint16_t port = 0;
  kx6_user_obj* admin = nullptr;
  kx6_viewstate_obj* session = nullptr;
};

}  // namespace

TEST_F(MonitorScanDns, AnswersArriveAndCommitOnceEach) {
  EXPECT_EQ(edit(false, {{"id", "801"}, {"event", "new"}}), "HTTP/1.1 303 Data elsewhere");
  ASSERT_TRUE(kx_test::wait_for([&] { return status() < 2; }, 60000));
  ASSERT_EQ(status(), 0) << xml_to_string(session->tree(), "vs", true, 1);
  const xml_obj* answers = xml_find_path(session->tree(), "event/results/answerlist", nullptr, nullptr, false);
  ASSERT_NE(answers, nullptr);
  std::string found;
  for (const xml_item* it = answers->first; it; it = it->next) found += std::string(it->text) + " ";
  for (const char* a : {"10.0.0.1 ", "10.0.0.2 ", "10.0.0.3 "}) EXPECT_NE(found.find(a), std::string::npos) << found;
  // The user picks all three and one twice; the list keeps its own 10.0.0.2 and adds the rest once.
  EXPECT_EQ(edit(true, {{"id", "801"}, {"event", "commit"}},
                 {{"event/results/selected", "10.0.0.1"}, {"event/results/selected", "10.0.0.2"},
                  {"event/results/selected", "10.0.0.3"}, {"event/results/selected", "10.0.0.1"}}),
            "HTTP/1.1 303 Data elsewhere");
  const xml_obj* list = xml_find_path(session->tree(), "object/nv/answerlist", nullptr, nullptr, false);
  ASSERT_NE(list, nullptr);
  std::string kept;
  for (const xml_item* it = list->first; it; it = it->next) kept += std::string(it->text) + " ";
  EXPECT_EQ(kept, "10.0.0.2 10.0.0.1 10.0.0.3 ");
  EXPECT_EQ(status(), 3);
}
