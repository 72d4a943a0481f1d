// The file, file property and folder monitors run through the probe run with a mail info alert,
// delivered to a recording relay on loopback (harness/smtp_recorder.py): what the probe found
// reaches the mail as the texts the content generator makes, in one message per run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/alert_obj.h"
#include "config/alert_routine_lookup.h"
#include "config/collection.h"
#include "config/contentgen_obj.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/type_ids.h"
#include "harness/smtp_recorder.h"
#include "harness/temp_folder.h"
#include "monitors/file_probe.h"
#include "monitors/file_property_probe.h"
#include "monitors/folder_probe.h"
#include "platform/layer_root.h"
#include "service/alert_actions/alert_routines.h"
#include "service/alert_job.h"
#include "service/probe_run.h"
#include "service/scheduler.h"
#include "service/stats_log.h"
#include "web/server/tpl_registry.h"
#include "harness/test_paths.h"

namespace {

// The body as lines: the relay's copy may keep or fold the line ends the generator wrote.
std::string unfolded(std::string text) {
  std::erase(text, '\r');
  return text;
}

config_obj* add(config_obj_collection& where, uint32_t type, int64_t id, const std::string& body) {
  config_ref r(config_create_object(type, id));
  const std::string xml =
      "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" + body + "</r>";
  EXPECT_TRUE(r->attach_tree(xml_parse(xml.c_str()), true)) << xml;
  where.insert(r.get());
  return r.get();
}

class InfoAlertMail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
    ASSERT_TRUE(relay_.start()) << relay_.output();
    platform::set_layer_root(root_.path);
    config_set_store_root(tmp_.path);
    stats_log_settings().folder = tmp_.path + "/dbtmp";
    ASSERT_TRUE(stats_log_open());
    install_alert_routines();
    alert_set_job_runner(alert_job_run);
    tpl_registry_reset();
    std::filesystem::copy_file(kx_test::source_path("web/templates/tokens.t"), tmp_.path + "/tokens.t");
    ASSERT_TRUE(tpl_register_file("tokens.t"));
    ASSERT_TRUE(tpl_load_files((tmp_.path + "\\*.t").c_str()));

    singleton(KX6_SITESETTINGS_TYPEID, "<mail><smtp><addr>127.0.0.1</addr><port>" + std::to_string(relay_.port()) +
                                           "</port></smtp></mail>");
    singleton(config_typeid::content_generator,
              "<generators><g><id>errors</id><value>line %capture[1]%</value><separator>\\r\\n</separator></g>"
              "</generators>");

    config_obj* top = add(cfg_containers(), config_typeid::root_group, 1, "<parentid>0</parentid>");
    device_ = add(cfg_containers(), config_typeid::device, 2, "<parentid>1</parentid>");
    static_cast<kx6_group_obj*>(top)->children().insert(device_);
    std::string days;
    for (const char* d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
      days += std::string("<") + d + ">" + std::string(96, '1') + "</" + d + ">";
    profile_ = static_cast<kx6_profile_obj*>(add(cfg_profiles(), 3899990, 10, ""));
    auto* action = static_cast<kx6_alert_obj*>(
        add(cfg_alerts(), 1000000, 20,
            "<parentid>10</parentid><nv><ui><name>mail</name></ui><sendmail><a>ops@example.test</a></sendmail>"
            "<emailfrom>kx@example.test</emailfrom></nv><content><info><enabled>1</enabled>"
            "<subject>found by %monitor[ui/name]%</subject><text>%generatedcontent%</text></info></content>"
            "<availability>" + days + "</availability>"));
    profile_->alerts.insert(action);
  }

  void TearDown() override {
    stats_log_close(0, stats_reason_stop);
    cfg_profiles().clear();
    cfg_alerts().clear();
    cfg_monitors().clear();
    cfg_containers().clear();
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, nullptr);
    cfg_singleton_set(config_typeid::content_generator, nullptr);
    tpl_registry_reset();
    config_set_alert_routine_lookup(nullptr);
    alert_set_job_runner(nullptr);
    stats_log_settings() = stats_log_options{};
    config_set_store_root(".");
  }

  void singleton(uint32_t type, const std::string& inner) {
    config_ref r(config_create_object(type, 1));
    ASSERT_TRUE(r->attach_tree(xml_parse(("<x>" + inner + "</x>").c_str()), true));
    cfg_singleton_set(type, r.get());
  }

  kx6_monitor_obj* add_monitor(int64_t id, uint32_t type, probe_function probe, const std::string& name,
                               const std::string& nv) {
    auto* m = new kx6_monitor_obj(id, type, probe, false);
    const std::string body =
        "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
        "</typeid><parentid>2</parentid><enabled>true</enabled><testing><up>60</up><warn>60</warn><down>60</down>"
        "<lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts><maxtest>10</maxtest>"
        "<nv><ui><name>" + name + "</name></ui>" + nv + "</nv></monitor>";
    EXPECT_TRUE(m->attach_tree(xml_parse(body.c_str()), true)) << body;
    m->parentid = 2;
    m->state = MONITOR_UP;
    cfg_monitors().insert(m);
    static_cast<kx6_group_obj*>(device_)->children().insert(m);
    profile_->listing.insert(m);
    m->release();
    return m;
  }

  // One test of the monitor; the mail routine runs on this thread, so its mail is in by the return.
  static void run_once(kx6_monitor_obj* m) {
    m->inprogress = 1;
    probes_running().fetch_add(1);
    auto h = std::make_unique<probe_holder>();
    h->monitor = config_ref_add(m);
    monitor_probe_run(std::move(h));
  }

  std::vector<kx_test::recorded_mail> mails() {
    std::vector<kx_test::recorded_mail> got = relay_.messages();
    relay_.clear();
    return got;
  }

  kx_test::smtp_recorder relay_;
  kx_test::temp_folder root_, tmp_;
  config_obj* device_ = nullptr;
  kx6_profile_obj* profile_ = nullptr;
};

TEST_F(InfoAlertMail, FileMonitorMailsTheMatchedLinesOnce) {
  const std::string log = tmp_.path + "/app.log";
  std::ofstream(log) << "ERROR before\n";
  kx6_monitor_obj* m = add_monitor(3, 203, mon_file_probe, "applog",
                                   "<dir>" + tmp_.path + "</dir><file>app.log</file><matches><m><value>(ERROR \\w+)"
                                   "</value><cgen>errors</cgen></m></matches>");
  run_once(m);  // the first run only notes where the log ends
  EXPECT_TRUE(mails().empty());
  std::ofstream(log, std::ios::app) << "ERROR disk\nok\nERROR fan\n";
  run_once(m);
  const std::vector<kx_test::recorded_mail> got = mails();
  ASSERT_EQ(got.size(), 1u) << relay_.output();
  EXPECT_EQ(got[0].header("Subject"), "found by applog");
  EXPECT_EQ(unfolded(got[0].body), "line ERROR disk\nline ERROR fan\n") << got[0].raw;
  run_once(m);  // nothing new: no alert
  EXPECT_TRUE(mails().empty());
}

TEST_F(InfoAlertMail, FilePropertyAndFolderMonitorsMailOneDescriptionEach) {
  const std::string file = tmp_.path + "/watched.dat", folder = tmp_.path + "/drop";
  std::ofstream(file) << "1234";
  kx6_monitor_obj* prop = add_monitor(4, 212, mon_fileprop_probe, "watched",
                                      "<dir>" + tmp_.path + "</dir><file>watched.dat</file><notify><size>true</size></notify>");
  kx6_monitor_obj* dir = add_monitor(5, 213, mon_directory_probe, "drop",
                                     "<dir>" + folder + "</dir><filter><mode>all</mode></filter>"
                                     "<notify><exist>true</exist></notify>");
  run_once(prop);  // the first runs note the state
  run_once(dir);
  EXPECT_TRUE(mails().empty());

  std::ofstream(file, std::ios::app) << "567890";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/a.txt") << "abc";
  run_once(prop);
  std::vector<kx_test::recorded_mail> got = mails();
  ASSERT_EQ(got.size(), 1u) << relay_.output();
  EXPECT_EQ(got[0].header("Subject"), "found by watched");
  const std::string p = unfolded(got[0].body);
  EXPECT_EQ(p.rfind("Exists: yes\nFile Size: 10", 0), 0u) << p;
  EXPECT_NE(p.find("\nLast Modified: "), std::string::npos) << p;
  EXPECT_NE(p.find("\nChecksum: "), std::string::npos) << p;

  run_once(dir);
  got = mails();
  ASSERT_EQ(got.size(), 1u) << relay_.output();
  EXPECT_EQ(got[0].header("Subject"), "found by drop");
  EXPECT_EQ(unfolded(got[0].body).rfind("Exists: Yes\nFile count: 1\nStandard size: 3\nSize on disk: ", 0), 0u)
      << got[0].body;
}

}  // namespace
