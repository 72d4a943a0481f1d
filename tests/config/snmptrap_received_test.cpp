// Traps sent by net-snmp's snmptrap, decoded by the service's decoder and matched or refused by trap
// monitor records on version, enterprise and content filter.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clients/snmp_trap_decode.h"
#include "config/record_factory.h"
#include "config/snmptrap_obj.h"
#include "harness/daemon_fixture.h"
#include "harness/udp_sink.h"

namespace {

// Runs net-snmp's snmptrap against a local UDP socket and checks which monitor records accept the
// traps it sends. receive_trap turns one datagram into a received, holding the request it was
// decoded into, its fields and its bindings. monitor builds a record from a fragment of XML, and
// the test puts the same v1 and v2c trap to each record. The fields of a received mean something
// once ok is set, so the test asserts that first.
struct received {
  std::unique_ptr<snmp_request> request = snmp_request_new();
  snmp_trap_fields fields;
  snmp_trap_bindings bindings;
  bool ok = false;
};

received receive_trap(const std::vector<std::string>& args) {
  received r;
  kx_test::udp_sink sink;
  // args[0] is the version option and goes before the destination address; the remaining
  // arguments, such as the enterprise and the bindings, follow it.
  std::vector<std::string> argv = {"snmptrap", "-m", "", "-c", "public", args[0], sink.address()};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  // The program runs on its own thread while this one waits in receive. The join comes before sink
  // goes out of scope, so the socket outlives the sender.
  std::thread runner([argv] { kx_test::run_capture(argv); });
  std::string d = sink.receive(3000);
  runner.join();
  // An empty string means that no datagram came, and && then skips the decoder and leaves ok
  // false.
  r.ok = !d.empty() && snmp_decode_trap_packet(r.request.get(), reinterpret_cast<const uint8_t*>(d.data()), d.size(),
                                               &r.fields) == 0;
  snmp_trap_bindings_from_request(r.request.get(), &r.bindings);
  return r;
}

struct monitor {
  config_ref ref;
  kx6_snmptrap_obj* trap = nullptr;
  explicit monitor(const std::string& nv) {
    ref.reset(config_create_object(34, 88101));
    trap = dynamic_cast<kx6_snmptrap_obj*>(ref.get());
    std::string tree =
        "<m><id>88101</id><typeid>34</typeid><enabled>true</enabled><notifyfailures>3</notifyfailures>"
        "<maxalerts>3</maxalerts><maxtest>120</maxtest><testing><up>300</up><warn>300</warn><down>300</down>"
        "<lost>300</lost></testing><nv><community>public</community><ipranges><r><start>10.0.0.0</start>"
        "<end>10.0.0.255</end></r><r><start>127.0.0.1</start><end>127.0.0.1</end></r></ipranges>" +
        nv + "</nv></m>";
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a constructor.
    EXPECT_TRUE(trap->attach_tree(xml_parse(tree.c_str()), true)) << nv;
  }
};

std::string filter_on_name(const char* value) {
  return std::string("<content><enabled>true</enabled><vars><v><name>n</name><id>1.3.6.1.2.1.1.5.0</id>"
                     "<idmode>exact</idmode><type>text</type></v></vars><eqs><g><t><name>n</name><mode>eq</mode>"
                     "<value>") + value + "</value></t></g></eqs></content>";
}

TEST(SnmpTrapReceived, monitors_match_or_refuse_decoded_traps) {
  if (!kx_test::have_program("snmptrap")) GTEST_SKIP() << "snmp not installed (scripts/setup.sh)";
  received v1 = receive_trap({"-v1", "1.3.6.1.4.1.9", "10.0.0.7", "6", "17", "360000", "1.3.6.1.2.1.1.5.0", "s",
                              "hello there"});
  ASSERT_TRUE(v1.ok);
  // The cases below expect the trap OID 1.3.6.1.4.1.8072.2.3.0.5 to read as enterprise
  // 1.3.6.1.4.1.8072.2.3 with specific kind 5.
  received v2 = receive_trap({"-v2c", "99", "1.3.6.1.4.1.8072.2.3.0.5", "1.3.6.1.2.1.1.5.0", "s", "hello there"});
  ASSERT_TRUE(v2.ok);
  const char* sender = "127.0.0.1";
  // Version 0 lets both traps through, while version 2 refuses the v1 trap even with its exact
  // enterprise. In the gtype 6 case the list holds kind 5, so the v1 trap with specific 17 is
  // refused and the v2c trap matches.
  struct {
    std::string nv;
    bool v1_matches, v2_matches;
  } cases[] = {
      {"<version>0</version><v1><oid>1.3.6.1.4.1.9</oid></v1>", true, false},
      {"<version>1</version><v1><oid>1.3.6.1.4.1.9</oid></v1>", true, false},
      {"<version>2</version><v1><oid>1.3.6.1.4.1.9</oid></v1>", false, false},
      {"<version>2</version><v1><ipfromtrap>false</ipfromtrap><oid>1.3.6.1.4.1.8072.2.3</oid></v1>", false, true},
      {"<version>0</version><v1><ipfromtrap>false</ipfromtrap><oid>1.3.6.1.4.1.*</oid></v1>", true, true},
      {"<version>0</version><v1><oid>1.3.6.1.4.1.8</oid></v1>", false, false},
      {"<version>0</version><v1><ipfromtrap>false</ipfromtrap><oid>1.3.6.1.4.1.*</oid><gtype>6</gtype>"
       "<ekinds><k>5</k></ekinds></v1>", false, true},
      {"<version>0</version><v1><ipfromtrap>false</ipfromtrap><oid>1.3.6.1.4.1.*</oid></v1>" +
           filter_on_name("hello there"), true, true},
      {"<version>0</version><v1><ipfromtrap>false</ipfromtrap><oid>1.3.6.1.4.1.*</oid></v1>" +
           filter_on_name("goodbye"), false, false},
  };
  for (const auto& c : cases) {
    monitor m(c.nv);
    EXPECT_EQ(m.trap->matches_trap(&v1.bindings, &v1.fields, sender), c.v1_matches) << c.nv;
    EXPECT_EQ(m.trap->matches_trap(&v2.bindings, &v2.fields, sender), c.v2_matches) << c.nv;
  }
}

}  // namespace
