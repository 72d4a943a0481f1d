// A file content monitor run through the probe run: the lines its probe reports come back as an
// info document that reaches the monitor's info alert actions.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/alert_obj.h"
#include "config/alert_routine_lookup.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "harness/temp_folder.h"
#include "monitors/file_probe.h"
#include "platform/layer_root.h"
#include "service/alert_job.h"
#include "service/alert_selection.h"
#include "service/probe_run.h"
#include "service/scheduler.h"
#include "service/stats_log.h"

namespace {

std::mutex infos_lock;
std::vector<std::string> infos;  // guarded by infos_lock: "info" and "text" of each run

void recording_routine(xml_obj*, xml_obj* content, xml_obj*) {
  std::lock_guard<std::mutex> lock(infos_lock);
  infos.push_back(std::string(xml_get_text(content, "info", "")) + "|" + xml_get_text(content, "text", ""));
}
alert_action_routine recording_lookup(uint32_t) { return recording_routine; }

config_obj* add(config_obj_collection& where, uint32_t type, int64_t id, const std::string& body) {
  config_ref r(config_create_object(type, id));
  const std::string xml =
      "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" + body + "</r>";
  EXPECT_TRUE(r->attach_tree(xml_parse(xml.c_str()), true)) << xml;
  where.insert(r.get());
  return r.get();
}

void run_once(kx6_monitor_obj* m) {
  m->inprogress = 1;
  probes_running().fetch_add(1);
  auto h = std::make_unique<probe_holder>();
  h->monitor = config_ref_add(m);
  monitor_probe_run(std::move(h));
}

}  // namespace

TEST(FileProbeRun, MatchedLinesReachTheInfoAlerts) {
  kx_test::temp_folder root, tmp;
  ASSERT_FALSE(tmp.path.empty());
  platform::set_layer_root(root.path);
  config_set_store_root(tmp.path);
  stats_log_settings().folder = tmp.path + "/dbtmp";
  ASSERT_TRUE(stats_log_open());
  config_set_alert_routine_lookup(recording_lookup);
  alert_set_job_runner(alert_job_run);
  infos.clear();

  const std::string log = tmp.path + "/app.log";
  std::ofstream(log) << "ERROR before\n";
  config_obj* top = add(cfg_containers(), config_typeid::root_group, 1, "<parentid>0</parentid>");
  config_obj* device = add(cfg_containers(), config_typeid::device, 2, "<parentid>1</parentid>");
  static_cast<kx6_group_obj*>(top)->children().insert(device);
  auto* m = new kx6_monitor_obj(3, 203, mon_file_probe, false);
  const std::string body =
      "<monitor><id>3</id><typeid>203</typeid><parentid>2</parentid><enabled>true</enabled>"
      "<testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures>"
      "<maxalerts>5</maxalerts><maxtest>10</maxtest><nv><ui><name>log</name></ui><dir>" + tmp.path +
      "</dir><file>app.log</file><matches><m><value>ERROR (\\w+)</value><cgen>1</cgen></m></matches></nv></monitor>";
  ASSERT_TRUE(m->attach_tree(xml_parse(body.c_str()), true));
  m->parentid = 2;
  m->state = MONITOR_UP;
  cfg_monitors().insert(m);
  static_cast<kx6_group_obj*>(device)->children().insert(m);
  m->release();
  std::string days;
  for (const char* d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
    days += std::string("<") + d + ">" + std::string(96, '1') + "</" + d + ">";
  auto* profile = static_cast<kx6_profile_obj*>(add(cfg_profiles(), 3899990, 10, ""));
  profile->listing.insert(m);
  auto* action = static_cast<kx6_alert_obj*>(
      add(cfg_alerts(), 1000006, 20,
          "<parentid>10</parentid><nv><ui><name>note</name></ui></nv><content><info><enabled>1</enabled>"
          "<text>seen %generatedcontent%</text></info></content><availability>" + days + "</availability>"));
  profile->alerts.insert(action);

  run_once(m);  // the first run only notes where the log ends
  std::ofstream(log, std::ios::app) << "ERROR disk\nok\nERROR fan\n";
  run_once(m);
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> lock(infos_lock);
      if (!infos.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    std::lock_guard<std::mutex> lock(infos_lock);
    ASSERT_EQ(infos.size(), 1u);  // one top-level value: "found"
    EXPECT_EQ(infos[0].substr(0, 5), "true|") << infos[0];
  }

  stats_log_close(0, stats_reason_stop);
  cfg_profiles().clear();
  cfg_alerts().clear();
  cfg_monitors().clear();
  cfg_containers().clear();
  config_set_alert_routine_lookup(nullptr);
  alert_set_job_runner(nullptr);
  stats_log_settings() = stats_log_options{};
  config_set_store_root(".");
}
