// The WMI browse wizard over the WBEM test back end (tests/clients/wbem_fake.h): the namespace walk,
// classes, properties, instances and the one-value query, the page steps with their handshake, and
// the platform's own back end (no WMI here), where every step fails with its text.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "clients/wbem_fake.h"  // tests/clients
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "discovery/wizards/gwmiwiz.h"
#include "web/pages/page_job.h"
#include "wizard_session.h"

namespace {

using kx_test::wbem_fake_install;
using kx_test::wbem_fake_state;
using kx_test::wbem_instance;
using platform::wbem_variant;

using platform::CIM_SINT32;
using platform::CIM_STRING;
using platform::CIM_UINT64;

wbem_variant text_value(const std::string& s) { return wbem_variant::of_text(std::u16string(s.begin(), s.end())); }
wbem_variant int_value(int64_t i, uint16_t vt) { return wbem_variant::of_int(vt, i); }
wbem_variant bool_value(bool b) { return wbem_variant::of_bool(b); }

wbem_instance named(const char* property, const std::string& value) {
  wbem_instance i;
  i.properties[property] = {text_value(value), CIM_STRING};
  return i;
}

std::string names_of(const xml_obj* tree, const char* element) {
  std::string out;
  for (unsigned i = 0; const xml_obj* e = xml_find_child(tree, element, i); ++i)
    out += std::string(xml_get_text(e, "name", "?")) + (xml_find_value(e, "extra") ? std::string("/") + xml_get_text(e, "extra", "") : "") + ";";
  return out + "total=" + xml_get_text(tree, "total", "none");
}

TEST(WmiWizardListings, NamespacesAreWalkedAndSorted) {
  wbem_fake_state s;
  s.answers["\\\\box\\ROOT\nselect * from __NAMESPACE"] = {named("Name", "CIMV2"), named("Other", "x")};
  s.answers["\\\\box\\ROOT\\CIMV2\nselect * from __NAMESPACE"] = {named("Name", "Applications"), named("Name", "Admin")};
  s.answers["\\\\box\\ROOT\\CIMV2\\Applications\nselect * from __NAMESPACE"] = {};
  s.refused = {"\\\\box\\ROOT\\CIMV2\\Admin"};  // a deeper level that fails keeps what was found
  wbem_fake_install fake(s);
  xml_ptr tree(xml_new());
  EXPECT_TRUE(gwmiwiz_get_namespaces("box", tree.get(), nullptr));
  EXPECT_EQ(names_of(tree.get(), "namespace"), "ROOT\\CIMV2;ROOT\\CIMV2\\Admin;ROOT\\CIMV2\\Applications;total=3");
  const xml_obj* first = xml_find_child(tree.get(), "namespace");
  EXPECT_GT(xml_get_int64(first, "id", 0), 0);
  EXPECT_NE(xml_get_int64(first, "id", 0), xml_get_int64(xml_find_child(tree.get(), "namespace", 1), "id", 0));

  xml_ptr none(xml_new());
  s.refused = {"\\\\box\\ROOT"};
  EXPECT_FALSE(gwmiwiz_get_namespaces("box", none.get(), nullptr));
  EXPECT_STREQ(xml_get_text(none.get(), "total", ""), "0");
}

TEST(WmiWizardListings, ClassesPropertiesAndInstances) {
  wbem_fake_state s;
  wbem_instance dynamic_class = named("__CLASS", "Win32_Process");
  dynamic_class.qualifiers["dynamic"] = bool_value(true);
  wbem_instance static_class = named("__CLASS", "Win32_Setting");
  static_class.qualifiers["static"] = bool_value(true);
  wbem_instance abstract_class = named("__CLASS", "CIM_Thing");
  abstract_class.qualifiers["dynamic"] = bool_value(false);
  s.answers["\\\\box\\ROOT\\CIMV2\nselect * from meta_class"] = {dynamic_class, static_class, abstract_class};
  wbem_instance process = named("Name", "init");
  process.properties["__PATH"] = {text_value("x"), CIM_STRING};
  process.properties["ProcessId"] = {int_value(1, platform::VT_I4), CIM_SINT32};
  s.answers["\\\\box\\ROOT\\CIMV2\nSELECT * FROM Win32_Process"] = {process};
  s.answers["\\\\box\\ROOT\\CIMV2\nSELECT * FROM Win32_Empty"] = {};
  s.answers["\\\\box\\ROOT\\CIMV2\nSELECT DeviceID FROM Win32_Disk"] = {named("DeviceID", "C:"), named("DeviceID", "A:")};
  s.answers["\\\\box\\ROOT\\CIMV2\nSELECT DeviceID FROM Win32_Process"] = {wbem_instance{}};
  s.answers["\\\\box\\ROOT\\CIMV2\nSELECT Name FROM Win32_Process"] = {wbem_instance{}};
  s.answers["\\\\box\\ROOT\\CIMV2\nSELECT Handle FROM Win32_Process"] = {named("Handle", "42")};
  wbem_fake_install fake(s);

  xml_ptr classes(xml_new());
  EXPECT_TRUE(gwmiwiz_get_classes("box", "ROOT\\CIMV2", classes.get(), nullptr));
  EXPECT_EQ(names_of(classes.get(), "class"), "Win32_Process;Win32_Setting;total=2");

  xml_ptr props(xml_new());
  EXPECT_TRUE(gwmiwiz_get_properties("box", "ROOT\\CIMV2", "Win32_Process", props.get(), nullptr));
  EXPECT_EQ(names_of(props.get(), "property"), "Name;ProcessId;total=2");
  xml_ptr empty(xml_new());
  EXPECT_FALSE(gwmiwiz_get_properties("box", "ROOT\\CIMV2", "Win32_Empty", empty.get(), nullptr));
  EXPECT_FALSE(gwmiwiz_get_properties("box", "ROOT\\CIMV2", "Win32_Process where 1=1", empty.get(), nullptr));

  // DeviceID wins and Name is not looked at; without either the chosen property lists.
  xml_ptr disks(xml_new());
  s.queries_seen.clear();
  EXPECT_TRUE(gwmiwiz_get_instances("box", "ROOT\\CIMV2", "Win32_Disk", "Size", disks.get(), nullptr));
  EXPECT_EQ(names_of(disks.get(), "instance"), "A:/DeviceID;C:/DeviceID;total=2");
  EXPECT_EQ(s.queries_seen, std::vector<std::string>{"\\\\box\\ROOT\\CIMV2\nSELECT DeviceID FROM Win32_Disk"});
  xml_ptr handles(xml_new());
  EXPECT_TRUE(gwmiwiz_get_instances("box", "ROOT\\CIMV2", "Win32_Process", "Handle", handles.get(), nullptr));
  EXPECT_EQ(names_of(handles.get(), "instance"), "42/Handle;total=1");
  xml_ptr nothing(xml_new());
  EXPECT_FALSE(gwmiwiz_get_instances("box", "ROOT\\CIMV2", "Win32_Process", "Missing", nothing.get(), nullptr));
}

TEST(WmiWizardListings, TheQueryReadsOneValueByItsType) {
  wbem_fake_state s;
  wbem_instance file;
  file.properties["Size"] = {int_value(-5, platform::VT_I8), CIM_UINT64};
  file.properties["Flags"] = {int_value(-1, platform::VT_I4), CIM_SINT32};
  file.properties["Label"] = {text_value("disk"), CIM_STRING};
  s.instances = {file};
  wbem_fake_install fake(s);
  const struct {
    const char* property;
    const char* result;
  } cases[] = {{"Size", "-5"}, {"Flags", "4294967295"}, {"Label", "disk"}};
  for (const auto& c : cases) {
    xml_ptr tree(xml_new());
    EXPECT_TRUE(gwmiwiz_exec_query("box", "ROOT\\CIMV2", "CIM_DataFile", c.property, "C:\\boot.ini", "Name", tree.get(),
                                   nullptr));
    EXPECT_STREQ(xml_get_text(tree.get(), "result", "<none>"), c.result) << c.property;
    EXPECT_EQ(xml_get_text(tree.get(), "execquery", ""),
              std::string("SELECT ") + c.property + " FROM CIM_DataFile WHERE Name='C:\\boot.ini'");
    EXPECT_EQ(s.query, std::string("SELECT ") + c.property + " FROM CIM_DataFile WHERE Name='C:\\\\boot.ini'");
  }
  // The value is a literal: its apostrophe is doubled; a name that is no identifier never runs.
  xml_ptr tree(xml_new());
  EXPECT_TRUE(gwmiwiz_exec_query("box", "ROOT", "C", "Label", "O'Brien", "Name", tree.get(), nullptr));
  EXPECT_EQ(s.query, "SELECT Label FROM C WHERE Name='O''Brien'");
  const int before = s.queries;
  EXPECT_FALSE(gwmiwiz_exec_query("box", "ROOT", "C", "Label", "x", "Name' OR '1'='1", tree.get(), nullptr));
  EXPECT_FALSE(gwmiwiz_exec_query("box", "ROOT", "C", std::string(600, 'a').c_str(), nullptr, nullptr, tree.get(), nullptr));
  EXPECT_EQ(s.queries, before);
}

// ---- steps -------------------------------------------------------------------------------------

struct wizard_session : kx_test::wizard_session {
  explicit wizard_session(int64_t id)
      : kx_test::wizard_session(id, "wiz/gwmiwiz/nv/", [](kx6_viewstate_obj* s, int n, sqlwiz_pages& p) {
          gwmiwiz_state_tree(s);
          return gwmiwiz_dispatch(n, s, p);
        }) {}
};

TEST(WmiWizardSteps, PagesAndTheRequestHandshake) {
  wbem_fake_state s;
  s.answers["\\\\box\\ROOT\nselect * from __NAMESPACE"] = {named("Name", "CIMV2")};
  wbem_fake_install fake(s);
  wizard_session w(9301);
  sqlwiz_pages p;
  for (int step : {0, 1, 8, 9}) {
    EXPECT_EQ(w.step(step, p), "1");
    EXPECT_STREQ(p.prevpage, "0");
    EXPECT_STREQ(p.nextpage, "2");
  }
  EXPECT_EQ(w.step(7, p), "7");
  EXPECT_EQ(w.get("event/desc"), "<none>");

  w.set("server", "box");
  EXPECT_EQ(w.step(2, p), "event");
  EXPECT_EQ(w.get("event/desc"), "getnamespaces");
  EXPECT_EQ(w.step_done(2, p), "2");
  EXPECT_STREQ(p.labelstep, "2");
  EXPECT_EQ(w.get("wiz/gwmiwiz/namespaces/namespace/name"), "ROOT\\CIMV2");
  EXPECT_EQ(w.get("wiz/gwmiwiz/eventresults"), "<none>");
  // No book: the step asked again walks again.
  const int connects = s.connects;
  EXPECT_EQ(w.step_done(2, p), "2");
  EXPECT_GT(s.connects, connects);

  // Missing inputs: an empty answer, shown as failed without text.
  EXPECT_EQ(w.step_done(3, p), "event.error");
  EXPECT_EQ(w.get("wiz/gwmiwiz/eventresults/servercheck_result"), "<none>");
  // A chosen credential that cannot be opened: the same.
  w.set("namespace", "ROOT\\CIMV2");
  w.set("cred/monitoring", "404");
  EXPECT_EQ(w.step_done(3, p), "event.error");
  EXPECT_EQ(w.get("wiz/gwmiwiz/eventresults/errortext"), "<none>");
}

TEST(WmiWizardSteps, WithoutWmiEveryStepGivesItsFailureText) {
  wizard_session w(9302);
  sqlwiz_pages p;
  for (const char* v : {"server", "namespace", "class", "property"}) w.set(v, "x");
  const char* texts[] = {"Could not get namespaces.", "Could not get classes.", "Could not get properties.",
                         "Could not get instances.", "Could not get instances."};
  for (int step = 2; step <= 6; ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(w.step_done(step, p), "event.error");
    EXPECT_EQ(w.get("wiz/gwmiwiz/eventresults/servercheck_result"), "0");
    EXPECT_EQ(w.get("wiz/gwmiwiz/eventresults/errortext"), texts[step - 2]);
  }
}

}  // namespace
