// The browser wizard's results step over discovery's own hooks and the in-process fake engine: the
// topology as the engine writes it (attributes), kept to this discovery and typed; an engine that
// cannot be reached still completes, with empty lists.
#include <gtest/gtest.h>

#include "config/viewstate_obj.h"
#include "discovery/netscan/netscan_server_scan.h"
#include "fake_engine.h"
#include "web/pages/discovery/discovery_results.h"
#include "web/pages/discovery/discovery_wizard.h"

namespace {

using kx_test::fake_engine;
using kx_test::fake_engine_scope;

class WizardSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = discovery_result_hooks_table();
    netscan_install_discovery_hooks();
    ASSERT_TRUE(session.attach_tree(
        xml_parse("<vs><event><id>3</id><results><results><scanstart_utc>1000</scanstart_utc></results></results>"
                  "</event></vs>"),
        true));
  }
  void TearDown() override { discovery_result_hooks_table() = saved; }
  nlohmann::json results() { return discovery_wizard_step(&session, {{"request", "4"}}, {}); }

  discovery_result_hooks saved;
  kx6_viewstate_obj session{41};
  snmplib::ref_ptr<fake_engine> engine = snmplib::ref_ptr<fake_engine>::adopt(new fake_engine);
};

TEST_F(WizardSteps, TheEnginesTopologyIsKeptToThisDiscoveryAndTyped) {
  fake_engine_scope scope(engine);
  engine->topology =
      "<topology><nodes>"
      "<node id='7' name='h1' flags='2098176' timestamp='1000'><addresses primaryIP='10.80.0.11'/></node>"
      "<subnet id='20' start='10.80.0.0' end='10.80.0.255' hop='0' timestamp='1000'/>"
      "<node id='8' name='' flags='16384' timestamp='1001'><addresses primaryIP='10.80.0.12'/></node>"
      "<node id='9' name='old' flags='1024' timestamp='999'><addresses primaryIP='10.80.0.13'/></node>"
      "<subnet id='21' start='10.90.0.0' end='10.90.0.255' hop='1' timestamp='1000'/>"
      "<node id='10' name='h4' timestamp='2000'><addresses primaryIP='10.80.0.14'/></node>"
      "</nodes></topology>";
  const nlohmann::json r = results();
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["data"]["devices"], nlohmann::json::parse(R"([{"node":{"id":"7","name":"h1"}},
      {"node":{"id":"8","name":"10.80.0.12"}},{"node":{"id":"10","name":"h4"}}])"))
      << r.dump();
  EXPECT_EQ(r["data"]["subnets"],
            nlohmann::json::parse(R"([{"subnet":{"end":"10.80.0.255","id":"20","start":"10.80.0.0"}}])"));
  EXPECT_EQ(r["data"]["types"].size(), 7u);
  EXPECT_STREQ(xml_get_text(session.tree(), "wiz/discover/limit/device/7", ""), "true");
  EXPECT_STREQ(xml_get_text(session.tree(), "wiz/discover/limit/device/9", "none"), "none");
  EXPECT_STREQ(xml_get_text(session.tree(), "wiz/discover/limit/subnet/20", ""), "true");
  EXPECT_STREQ(xml_get_text(session.tree(), "config/scanstart_utc", ""), "1000");
}

TEST_F(WizardSteps, AnEngineThatCannotBeReachedStillCompletes) {
  fake_engine_scope scope(engine);
  engine->gone = true;
  const nlohmann::json r = results();
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["data"]["devices"], nlohmann::json::array());
  EXPECT_EQ(r["data"]["subnets"], nlohmann::json::array());
  EXPECT_EQ(r["data"]["types"].size(), 7u);
}

}  // namespace
