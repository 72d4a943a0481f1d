// The topology import: subnet records for the subnets at the discovery's start, and a node's facts
// in its scan entry and device record; the SNMP contact read from h1 of the test LAN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/collection.h"
#include "config/group_obj.h"
#include "config/hierarchy_link.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_init.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "discovery/netscan/netscan_topology.h"
#include "harness/lan_fixture.h"
#include "monrec_fixture.h"

namespace {

using kx_test::parse;

// A topology element as the engine's XML gives it: its attributes are "@" values. Written as
// "<x><start>a</start>...</x>" for short, every value of the text becomes an attribute.
xml_ptr element(const std::string& values) {
  xml_ptr plain = parse("<x>" + values + "</x>");
  xml_ptr out(xml_new());
  for (const xml_item* it = plain ? plain->first : nullptr; it; it = it->next) {
    if (it->is_element()) {
      xml_obj* child = xml_add_child(out.get(), it->name, xml_new()) ? xml_find_child(out.get(), it->name) : nullptr;
      for (const xml_item* v = it->child->first; v && child; v = v->next)
        if (!v->is_element()) xml_add_value(child, ("@" + std::string(v->name)).c_str(), v->text);
        else xml_add_child(child, v->name, xml_clone(v->child));
    } else {
      xml_add_value(out.get(), ("@" + std::string(it->name)).c_str(), it->text);
    }
  }
  return out;
}

class NetscanTopology : public kx_test::linked_store_fixture {
 protected:
  void SetUp() override {
    kx_test::linked_store_fixture::SetUp();
  }
  size_t subnets() {
    auto* group = dynamic_cast<kx6_group_obj*>(cfg_singleton_get(config_typeid::subnets_group).get());
    return group ? group->children().get_all().size() : 0;
  }
};

TEST_F(NetscanTopology, SubnetsAtHopZeroAreAddedOnce) {
  struct subnet_case {
    const char* xml;
    uint32_t min_time;
    bool known;
    size_t subnets_after;
  };
  const subnet_case cases[] = {
      {"<start>10.80.0.0</start><end>10.80.0.255</end><hop>1</hop>", 0, false, 0},
      {"<start>10.80.0.0</start><end>10.80.0.255</end>", 0, true, 1},
      {"<start>10.80.0.0</start><end>10.80.0.255</end><hop>0</hop>", 0, true, 1},  // known already
      {"<start>10.81.0.0</start><end>10.81.0.255</end><timestamp>100</timestamp>", 200, false, 1},  // not seen this time
      {"<start>10.81.0.0</start><end>10.81.0.255</end><timestamp>100</timestamp>", 0, true, 2},
      {"<start>10.82.0.0</start><end>host</end>", 0, false, 2},
      {"<end>10.82.0.255</end>", 0, false, 2},
  };
  for (const subnet_case& c : cases) {
    SCOPED_TRACE(c.xml);
    xml_ptr s = element(c.xml);
    EXPECT_EQ(netscan_add_discovered_subnet(s.get(), c.min_time), c.known);
    EXPECT_EQ(subnets(), c.subnets_after);
  }
  auto* group = dynamic_cast<kx6_group_obj*>(cfg_singleton_get(config_typeid::subnets_group).get());
  ASSERT_TRUE(group);
  config_obj* first = group->children().get_all()[0];
  EXPECT_EQ(first->type_id(), config_typeid::subnet);
  int64_t id = 0;
  uint32_t type = 0;
  const char* error = nullptr;
  xml_ptr file = config_read_object_file(config_record_path(config_typeid::subnet, first->id()), &id, &type, &error);
  ASSERT_TRUE(file);
  EXPECT_STREQ(xml_get_text(file.get(), "nv/ui/name", ""), "10.80.0.0 - 10.80.0.255");
  EXPECT_STREQ(xml_get_text(file.get(), "start", ""), "10.80.0.0");
}

TEST(NetscanTopologyRules, ClassesAndWindowsEditions) {
  const std::pair<uint32_t, const char*> classes[] = {
      {0x200400, "server"}, {0x4000, "hub_sw"}, {0, "unknown"}, {0x80000 | 0x200000, "domaincontroller"},
      {0x100000, "workstation"}, {0x400000, "printer"}, {0x400, "router"}, {0x1000, "hub_sw"},
  };
  for (const auto& [flags, name] : classes) EXPECT_STREQ(netscan_device_class(flags), name) << flags;
  struct os_case {
    const char* description;
    bool workstation;
    const char* os;
  };
  const os_case oses[] = {
      {"Hardware: x86 - Software: Windows Build 7601 Multiprocessor Free", true, "Windows 7, Service Pack 1"},
      {"Hardware: x86 - Software: Windows Build 7601 Multiprocessor Free", false, "Windows Server 2008 R2, Service Pack 1"},
      {"Hardware: x86 - Software: Windows Build 2600 Uniprocessor Free", true, "Windows XP, Service Pack 3"},
      {"Hardware: x86 - Software: Windows Version 6.3", true, "Windows Version 6.3"},
      {"no such text", false, "no such text"},
  };
  for (const os_case& c : oses) EXPECT_EQ(netscan_windows_version(c.description, c.workstation), c.os) << c.description;
}

TEST_F(NetscanTopology, NodeFactsGoIntoTheEntryAndTheDeviceUnlessItKeepsThem) {
  // Two devices: one that takes the node's facts, one that keeps its own.
  for (const auto& [id, keep] : {std::pair{"1700000801", ""}, std::pair{"1700000802", "<propsro>TRUE</propsro>"}}) {
    config_ref d(config_create_object(config_typeid::device, std::stoll(id)));
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->attach_tree(parse(std::string("<d><id>") + id + "</id><typeid>3899973</typeid>" + keep +
                                     "<props><sysdesc>mine</sysdesc></props><nv><ui><name>d</name></ui></nv></d>")
                                   .release(),
                               true));
    cfg_containers().insert(d.get());
  }
  xml_ptr node = element(
      "<name>srv</name><fqdname>srv.lan.test</fqdname><vendorString>Microsoft</vendorString><vendor>311</vendor>"
      "<flags>2097152</flags><snmpdescription>Hardware: x86 - Software: Windows Build 7601</snmpdescription>"
      "<snmplocation>rack 2</snmplocation><addresses><primaryIP>127.0.0.1</primaryIP><a><b>127.0.0.1</b></a></addresses>");
  // Nobody answers the contact's query below: an exchange that gives up after 2 s (25 s by
  // default, read once per process) finds no more.
  ::setenv("KX_SNMP_GIVE_UP_SECONDS", "2", 1);
  for (const char* id : {"1700000801", "1700000802"}) {
    SCOPED_TRACE(id);
    // A community nobody answers to on loopback: no contact.
    xml_ptr entry = parse(std::string("<entry><file>") + id + "</file><community>kx-none</community>"
                          "<addresses><old/></addresses></entry>");
    xml_obj* props = netscan_apply_topology_node(node.get(), entry.get());
    ASSERT_TRUE(props);
    const std::pair<const char*, const char*> expected[] = {
        {"sysdesc", "Hardware: x86 - Software: Windows Build 7601"}, {"location", "rack 2"}, {"fqdn", "srv.lan.test"},
        {"vendor", "Microsoft"}, {"ip", "127.0.0.1"}, {"sysname", "srv"}, {"type", "server"},
        {"os", "Windows Server 2008 R2, Service Pack 1"}, {"contact", "(none)"},
    };
    for (const auto& [name, value] : expected) EXPECT_STREQ(xml_get_text(props, name, "(none)"), value) << name;
    EXPECT_EQ(xml_find_path(entry.get(), "addresses/old", nullptr, nullptr, false), nullptr);
    EXPECT_STREQ(xml_get_text(entry.get(), "addresses/@primaryIP", ""), "127.0.0.1");
  }
  config_ref taken = cfg_containers().find(1700000801);
  config_ref kept = cfg_containers().find(1700000802);
  EXPECT_STREQ(xml_get_text(taken->tree(), "props/type", ""), "server");
  EXPECT_STREQ(xml_get_text(taken->tree(), "addresses/@primaryIP", ""), "127.0.0.1");
  EXPECT_STREQ(xml_get_text(kept->tree(), "props/sysdesc", ""), "mine");
  EXPECT_EQ(xml_find_child(kept->tree(), "addresses"), nullptr);

  // Vendor 0: no guess; no description: no contact asked for and no guess.
  xml_ptr plain = element("<vendor>0</vendor><snmpdescription>Linux h9</snmpdescription>");
  xml_ptr entry = parse("<entry/>");
  EXPECT_STREQ(xml_get_text(netscan_apply_topology_node(plain.get(), entry.get()), "os", "(none)"), "(none)");
  EXPECT_EQ(netscan_apply_topology_node(nullptr, entry.get()), nullptr);
  EXPECT_EQ(netscan_apply_topology_node(plain.get(), nullptr), nullptr);
  ::unsetenv("KX_SNMP_GIVE_UP_SECONDS");
}

TEST_F(NetscanTopology, ContactIsReadFromTheDeviceOverSnmp) {
  if (!kx_test::shared_lan().available()) GTEST_SKIP() << kx_test::shared_lan().why();
  xml_ptr node = element("<name>h1</name><snmpdescription>Linux h1</snmpdescription><vendor>8072</vendor>"
                         "<addresses><primaryIP>10.80.0.11</primaryIP></addresses>");
  xml_ptr entry = parse("<entry><community>public</community></entry>");
  xml_obj* props = nullptr;
  ASSERT_TRUE(kx_test::shared_lan().run_in_lan([&] { props = netscan_apply_topology_node(node.get(), entry.get()); }));
  ASSERT_TRUE(props);
  EXPECT_STREQ(xml_get_text(props, "contact", ""), "ops@example.org");
  EXPECT_STREQ(xml_get_text(props, "os", "(none)"), "(none)");  // no engine to ask
}

}  // namespace
