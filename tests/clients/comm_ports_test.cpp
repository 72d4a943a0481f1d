// The port list of the pager alert settings from the serial layer's SERIALCOMM values: the
// devices present on this machine merged with values written into a test registry store.
#include "clients/comm_ports.h"
#include "harness/temp_folder.h"
#include "platform/layer_root.h"
#include "platform/registry.h"
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

struct listed {
  std::string name, text;
};

std::vector<listed> values_of(const xml_obj* node) {
  std::vector<listed> out;
  xml_iter it{const_cast<xml_obj*>(node)};
  const char* name = nullptr;
  xml_obj* child = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &child, &value))
    if (!child) out.push_back({name, xml_value_text(node, name)});
  return out;
}

}  // namespace

TEST(CommPorts, EachPortOnceInOrderMarkedBuiltInOrNot) {
  const std::string saved = platform::layer_root();
  {
    kx_test::temp_folder root;
    platform::set_layer_root(root.path);
    platform::reg_key key;
    ASSERT_EQ(platform::reg_key::open("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM", true, key), 0u);
    const std::pair<const char*, const char*> values[] = {
        {"\\Device\\ttyUSB5", "COM40"},  // listed twice: the serial name marks it built in
        {"\\Device\\Serial8", "COM40"},  {"\\Device\\ttyACM3", "com42"},   {"\\Device\\VSerial7x", "COM41"},
        {"\\Device\\Bogus", "COMX"},     {"\\Device\\Printer", "LPT1"},    {"\\Device\\Empty", "COM"},
        {"\\Device\\SERIAL12", "COM39"},
    };
    for (auto& [name, data] : values) ASSERT_EQ(key.set(name, platform::reg_value::text(data)), 0u);

    xml_ptr tree(xml_new());
    comm_enumerate_ports(tree.get());
    const xml_obj* modems = xml_find_child(tree.get(), "modems");
    const xml_obj* ports = xml_find_child(tree.get(), "ports");
    ASSERT_TRUE(modems);
    ASSERT_TRUE(ports);
    EXPECT_TRUE(values_of(modems).empty());  // no TAPI lines here

    // What the serial layer lists, by number (the machine's own ports included).
    std::set<unsigned> expected;
    for (auto& [name, data] : platform::serial_comm_values()) {
      if (data.size() < 4 || (data.compare(0, 3, "COM") != 0 && data.compare(0, 3, "com") != 0)) continue;
      if (data.find_first_not_of("0123456789", 3) != std::string::npos) continue;
      expected.insert(unsigned(std::stoul(data.substr(3))));
    }
    const std::vector<listed> got = values_of(ports);
    ASSERT_EQ(got.size(), expected.size());
    std::map<std::string, char> marks;
    size_t i = 0;
    for (unsigned number : expected) {
      EXPECT_EQ(got[i].text, "COM" + std::to_string(number));
      EXPECT_EQ(got[i].name.substr(1), std::to_string(expected.size() - i)) << got[i].name;
      marks[got[i].text] = got[i].name[0];
      ++i;
    }
    EXPECT_EQ(marks["COM39"], 'y');
    EXPECT_EQ(marks["COM40"], 'y');
    EXPECT_EQ(marks["COM41"], 'n');  // "serial" must be followed by digits to the end
    EXPECT_EQ(marks["COM42"], 'n');
  }
  platform::set_layer_root(saved);
}
