// The running service's writes of the failing monitors' alert steps: a write that fails is said
// once however often it is tried, and the first one that succeeds again is said too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/logger.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "harness/log_tap.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "service/alert_steps_keeper.h"

TEST(AlertStepsKeeper, AWriteThatFailsIsSaidOnceAndSoIsItsEnd) {
  kx_test::temp_folder tmp;
  config_set_store_root(tmp.path);
  config_ref r(config_create_object(16, 50));
  auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
  ASSERT_TRUE(m && m->attach_tree(xml_parse("<monitor><id>50</id><typeid>16</typeid><enabled>true</enabled>"
                                            "<testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost></testing>"
                                            "<notifyfailures>1</notifyfailures><maxalerts>3</maxalerts>"
                                            "<maxtest>10</maxtest></monitor>"),
                                  true));
  cfg_monitors().insert(r.get());
  monitor_state_snapshot before;
  m->change_state_from_test(false, true, 1000, 60, before);
  const std::string file = tmp.path + "/state/alerting.txt";
  std::filesystem::create_directories(file);  // a folder where the file should be

  kx_test::log_tap tap(service_logger());
  for (int run = 0; run < 3; ++run) alert_steps_keep_task(nullptr);
  EXPECT_EQ(tap.count("could not be written"), 1u) << tap.text.str();
  EXPECT_EQ(tap.count("alerting.txt"), 1u) << tap.text.str();
  std::filesystem::remove(file);
  for (int run = 0; run < 2; ++run) alert_steps_keep_task(nullptr);
  EXPECT_EQ(tap.count("are written again"), 1u) << tap.text.str();
  EXPECT_EQ(tap.count("could not be written"), 1u) << tap.text.str();
  EXPECT_EQ(kx_test::read_all(file), "50 1 1 0 1 1000\r\n");

  cfg_monitors().clear();
  config_set_store_root(".");
}
