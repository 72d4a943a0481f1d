// The trap monitor: tree validation and filter text, the match steps (addresses, version,
// community, enterprise, trap kinds, content filter) and the alert content of a trap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memq.h"
#include "clients/mibdb_client.h"
#include "clients/snmp_trap.h"
#include "config/record_factory.h"
#include "config/snmptrap_obj.h"
#include "config/text_escape.h"

namespace {

constexpr int64_t tid = 88001;

// The monitor part every trap tree needs, around the given "nv" content.
std::string monitor_tree(const std::string& nv) {
  return "<m><id>88001</id><typeid>34</typeid><enabled>true</enabled><notifyfailures>3</notifyfailures>"
         "<maxalerts>3</maxalerts><maxtest>120</maxtest><testing><up>300</up><warn>300</warn>"
         "<down>300</down><lost>300</lost></testing><nv>" +
         nv + "</nv></m>";
}

const char* k_ranges = "<ipranges><r><start>10.0.0.0</start><end>10.0.0.255</end></r></ipranges>";

std::string v1(const std::string& extra = "") { return "<v1><oid>1.3.6.1.4.1.311</oid>" + extra + "</v1>"; }

struct record {
  config_ref ref;
  kx6_snmptrap_obj* trap = nullptr;
  record() {
    ref.reset(config_create_object(34, tid));
    trap = dynamic_cast<kx6_snmptrap_obj*>(ref.get());
  }
  bool attach(const std::string& nv) { return trap->attach_tree(xml_parse(monitor_tree(nv).c_str()), true); }
  // With an attribute value added at a path of "nv" (the text form cannot name one).
  bool attach_with_attribute(const std::string& nv, const char* path, const char* name, const char* value) {
    xml_obj* t = xml_parse(monitor_tree(nv).c_str());
    xml_add_value(xml_make_path(t, path), name, value);
    return trap->attach_tree(t, true);
  }
};

// A content element with the given variables and groups.
std::string content(const std::string& vars, const std::string& eqs) {
  return "<content><enabled>true</enabled><vars>" + vars + "</vars><eqs>" + eqs + "</eqs></content>";
}
std::string var(const char* name, const char* id, const char* idmode, const char* type) {
  return std::string("<v><name>") + name + "</name><id>" + id + "</id><idmode>" + idmode + "</idmode><type>" +
         type + "</type></v>";
}
std::string term(const char* name, const char* mode, const char* value) {
  std::string t = std::string("<t><name>") + name + "</name>";
  if (mode) t += std::string("<mode>") + mode + "</mode>";
  if (value) t += std::string("<value>") + value + "</value>";
  return t + "</t>";
}

// A trap that passes every test of a record made of k_ranges, v1() and community "public".
struct trap_data {
  snmp_trap_fields fields;
  snmp_trap_bindings bindings;
  std::string sender = "10.0.0.9";
  trap_data() {
    fields.set("version", "1");
    fields.set("community", "public");
    fields.set("enterprise", "1.3.6.1.4.1.311");
    fields.set("agent-addr", "10.0.0.5");
    fields.set("generic-trap", "6");
    fields.set("specific-trap", "7");
    fields.set("time-stamp", "1234");
  }
};

const std::string k_base = k_ranges + std::string("<community>public</community>");

TEST(TrapFilterText, GroupsAndTermsPunctuation) {
  std::vector<trap_variable> vars = {{true, false, "n", "1.3.6.1.2"}, {false, true, "s", "1.3.6.1.3"}};
  xml_ptr eqs(xml_parse(("<eqs>" + std::string("<g>") + term("n", "gte", "3") + term("S", "eq", "a\\b") +
                         "</g><g>" + term("s", "nrx", "x\"y") + "</g><g></g><g>" + term("s", "seek", "a.b") +
                         term("n", "xx", "-2.5") + "</g></eqs>").c_str()));
  xml_add_value(eqs.get(), "@x", "1");  // values are not groups
  xml_add_value(xml_find_child(eqs.get(), "g"), "@y", "1");
  std::string text;
  ASSERT_TRUE(kx6_snmptrap_obj::build_filter_text(eqs.get(), vars, text));
  EXPECT_EQ(text,
            "( ( $n >= 3 ) && ($s == @\"a\\b\" ) ) || (( 0 == rxis( \"x\\\"y\", $s )  ) ) || (( rxis( "
            "@\"a\\.b\", $s )  ) && ($n != -2.5 ) )");

  struct bad_case {
    const char* eqs;
  } bad[] = {
      {"<eqs></eqs>"},                                            // no group
      {"<eqs><g><t><name>zz</name><mode>eq</mode><value>1</value></t></g></eqs>"},  // unknown variable
      {"<eqs><g><t><name>n</name><value>1</value></t></g></eqs>"},  // numeric without mode
      {"<eqs><g><t><name>n</name><mode>eq</mode></t></g></eqs>"},   // numeric without value
      {"<eqs><g><t><name>s</name><value>1</value></t></g></eqs>"},  // text without mode
      // Configuration text must not change the program: only whole numbers go in as written.
      {"<eqs><g><t><name>n</name><mode>eq</mode><value>1 || 1</value></t></g></eqs>"},
      {"<eqs><g><t><name>n</name><mode>eq</mode><value>1.2.3.4</value></t></g></eqs>"},
      {"<eqs><g><t><name>n</name><mode>eq</mode><value>$n</value></t></g></eqs>"},
  };
  for (const auto& c : bad) {
    xml_ptr t(xml_parse(c.eqs));
    EXPECT_FALSE(kx6_snmptrap_obj::build_filter_text(t.get(), vars, text)) << c.eqs;
  }
}

TEST(TrapRecord, AttachValidates) {
  record r;
  ASSERT_NE(r.trap, nullptr);
  EXPECT_TRUE(r.trap->listener);
  const std::string vars = var("n", "1.3.6.1.2.1.2.2.1.1", "prefix", "math");
  const std::string eqs = "<g>" + term("n", "eq", "3") + "</g>";
  struct {
    std::string nv;
    bool ok;
  } cases[] = {
      {k_base + v1(), true},
      {k_base + v1() + "<content><enabled>false</enabled></content>", true},
      {k_base + "<v1><oid></oid></v1>", false},
      {k_base + "<v1></v1>", false},
      {v1(), false},                                                            // no ranges element
      {v1() + "<ipranges></ipranges>", false},                                  // no range
      {v1() + "<ipranges><r><start>10.0.0.1</start></r></ipranges>", false},   // no end
      {v1() + "<ipranges><r><start>10.0.0.1</start><end>10.0.300.1</end></r></ipranges>", false},
      {k_base + v1() + content(vars, eqs), true},
      {k_base + v1() + "<content><enabled>1</enabled><vars>" + vars + "</vars></content>", false},  // no eqs
      {k_base + v1() + content(var("n", "1.3", "middle", "math"), eqs), false},
      {k_base + v1() + content(var("n", "1.3", "prefix", "float"), eqs), false},
      {k_base + v1() + content(var("n-1", "1.3", "prefix", "math"), eqs), false},
      {k_base + v1() + content(var("n", "", "prefix", "math"), eqs), false},
      {k_base + v1() + content(vars, "<g>" + term("s", "eq", "3") + "</g>"), false},
      {k_base + v1() + content(var("s", "1.3", "EXACT", "TEXT"), "<g>" + term("s", "rx", "a") + "</g>"), true},
  };
  for (const auto& c : cases) {
    record fresh;
    EXPECT_EQ(fresh.attach(c.nv), c.ok) << c.nv;
  }

  // A refused tree leaves the record as it was.
  ASSERT_TRUE(r.attach(k_base + v1() + content(vars, eqs)));
  ASSERT_TRUE(r.trap->has_filter());
  EXPECT_FALSE(r.attach(k_base + "<v1><oid></oid></v1>"));
  EXPECT_TRUE(r.trap->has_filter());
  EXPECT_EQ(r.trap->variables().size(), 1u);
  EXPECT_EQ(r.trap->enterprise(), "1.3.6.1.4.1.311");
}

TEST(TrapRecord, NamesResolveThroughTheMibDatabase) {
  struct fake_mib : mibdb_client {
    xml_ptr describe(const char* name) override {
      if (std::strcmp(name, "ifIndex") != 0) return nullptr;
      xml_ptr t(xml_new());
      xml_set_value(t.get(), "oid-path", "1.3.6.1.2.1.2.2.1.1");
      return t;
    }
  } mib;
  mibdb_set_service_client(&mib);
  record r;
  EXPECT_TRUE(r.attach(k_base + "<v1><oid>1.3.6.*</oid></v1>" +
                       content(var("n", "ifIndex", "prefix", "math") + var("u", "ifUnknown", "exact", "math"),
                               "<g>" + term("n", "eq", "3") + "</g>")));
  mibdb_set_service_client(nullptr);
  ASSERT_EQ(r.trap->variables().size(), 2u);
  EXPECT_EQ(r.trap->variables()[0].oid, "1.3.6.1.2.1.2.2.1.1");
  EXPECT_EQ(r.trap->variables()[1].oid, "ifUnknown");
  EXPECT_EQ(r.trap->enterprise(), "1.3.6.*");
}

TEST(TrapMatch, AddressesVersionsCommunity) {
  record r;
  ASSERT_TRUE(r.attach("<community>public</community>" + v1("<ipfromtrap>false</ipfromtrap>") +
                       "<ipranges><r><start>10.0.0.0</start><end>10.0.0.255</end></r>"
                       "<r><start>127.255.255.0</start><end>128.0.0.10</end></r></ipranges>"));
  EXPECT_FALSE(r.trap->address_from_trap());
  trap_data t;
  for (auto [sender, ok] : {std::pair{"10.0.0.255", true}, {"10.0.1.0", false}, {"10.0.0.0", true},
                            {"127.255.255.7", true}, {"128.0.0.10", true}, {"128.0.0.11", false},
                            {"not an address", false}})
    EXPECT_EQ(r.trap->matches_trap(&t.bindings, &t.fields, sender), ok) << sender;

  record from_trap;
  ASSERT_TRUE(from_trap.attach(k_base + v1()));
  EXPECT_TRUE(from_trap.trap->address_from_trap());
  EXPECT_TRUE(from_trap.trap->matches_trap(&t.bindings, &t.fields, "192.168.1.1"));
  trap_data no_agent;
  no_agent.fields.items.erase(no_agent.fields.items.begin() + 3);
  ASSERT_EQ(no_agent.fields.find("agent-addr"), nullptr);
  EXPECT_FALSE(from_trap.trap->matches_trap(&no_agent.bindings, &no_agent.fields, "10.0.0.1"));

  // Versions.
  trap_data v2;
  v2.fields.set("version", "2");
  for (auto [version, v1_ok, v2_ok] : {std::tuple{"0", true, true}, {"1", true, false}, {"2", false, true},
                                       {"3", false, false}}) {
    record rv;
    ASSERT_TRUE(rv.attach(k_base + v1() + "<version>" + version + "</version>"));
    EXPECT_EQ(rv.trap->matches_trap(&t.bindings, &t.fields, "10.0.0.1"), v1_ok) << version;
    EXPECT_EQ(rv.trap->matches_trap(&v2.bindings, &v2.fields, "10.0.0.1"), v2_ok) << version;
  }

  // The community is a secret compared byte for byte; a record without one matches nothing.
  trap_data upper;
  upper.fields.set("community", "PUBLIC");
  EXPECT_FALSE(from_trap.trap->matches_trap(&upper.bindings, &upper.fields, "10.0.0.1"));
  record no_community;
  ASSERT_TRUE(no_community.attach(k_ranges + v1()));
  EXPECT_FALSE(no_community.trap->matches_trap(&t.bindings, &t.fields, "10.0.0.1"));
  EXPECT_FALSE(from_trap.trap->matches_trap(nullptr, &t.fields, "10.0.0.1"));
  EXPECT_FALSE(from_trap.trap->matches_trap(&t.bindings, &t.fields, nullptr));
}

TEST(TrapMatch, EnterpriseAndKinds) {
  trap_data t;
  record wild;
  ASSERT_TRUE(wild.attach(k_base + "<v1><oid>1.3.6.1.4.1.*</oid></v1>"));
  EXPECT_TRUE(wild.trap->matches_trap(&t.bindings, &t.fields, "x"));
  t.fields.set("enterprise", "1.3.6.1.2.1");
  EXPECT_FALSE(wild.trap->matches_trap(&t.bindings, &t.fields, "x"));

  record whole;
  ASSERT_TRUE(whole.attach(k_base + "<v1><oid>1.3.6.1.4.1.31</oid></v1>"));
  t.fields.set("enterprise", "1.3.6.1.4.1.311");
  EXPECT_FALSE(whole.trap->matches_trap(&t.bindings, &t.fields, "x"));
  record named;
  ASSERT_TRUE(named.attach(k_base + "<v1><oid>Enterprise.Thing</oid></v1>"));
  t.fields.set("enterprise", "enterprise.THING");
  EXPECT_TRUE(named.trap->matches_trap(&t.bindings, &t.fields, "x"));

  t.fields.set("enterprise", "1.3.6.1.4.1.311");
  record kinds;
  ASSERT_TRUE(kinds.attach(k_base + v1("<gtype>6</gtype><ekinds><k>5</k><k>7</k></ekinds><nkinds><k>1</k></nkinds>")));
  for (auto [generic, specific, ok] : {std::tuple{"6", "7", true}, {"6", "8", false}, {"6", "5", true},
                                       {"5", "7", false}})
  {
    t.fields.set("generic-trap", generic);
    t.fields.set("specific-trap", specific);
    EXPECT_EQ(kinds.trap->matches_trap(&t.bindings, &t.fields, "x"), ok) << generic << "/" << specific;
  }
  record attrs_only;
  ASSERT_TRUE(attrs_only.attach_with_attribute(k_base + v1("<gtype>6</gtype><ekinds></ekinds>"), "nv/v1/ekinds", "@a", "5"));
  t.fields.set("generic-trap", "6");
  t.fields.set("specific-trap", "99");
  EXPECT_TRUE(attrs_only.trap->matches_trap(&t.bindings, &t.fields, "x"));
  t.fields.items.erase(t.fields.items.begin() + 5);  // specific-trap
  EXPECT_FALSE(attrs_only.trap->matches_trap(&t.bindings, &t.fields, "x"));
}

TEST(TrapMatch, ContentFilter) {
  const std::string ifindex = var("n", "1.3.6.1.2.1.2.2.1.1", "prefix", "math");
  record eq3;
  ASSERT_TRUE(eq3.attach(k_base + v1() + content(ifindex, "<g>" + term("n", "eq", "3") + "</g>")));
  trap_data t;
  t.bindings.add("1.3.6.1.2.1.2.2.1.1", tv_from_i32(3));  // the variable's own OID: never fetched
  EXPECT_FALSE(eq3.trap->matches_trap(&t.bindings, &t.fields, "x"));
  t.bindings.add("1.3.6.1.2.1.2.2.1.1.1", tv_from_i32(1));
  t.bindings.add("1.3.6.1.2.1.2.2.1.10.2", tv_from_i32(3));  // another column
  t.bindings.add("1.3.6.1.2.1.2.2.1.1.2", tv_from_u32(3));
  EXPECT_TRUE(eq3.trap->matches_trap(&t.bindings, &t.fields, "x"));

  // An exact text variable whose binding carries a number ends the match.
  record text_exact;
  ASSERT_TRUE(text_exact.attach(k_base + v1() +
                                content(var("s", "1.3.6.1.9", "exact", "text"), "<g>" + term("s", "rx", ".") + "</g>")));
  trap_data ti;
  ti.bindings.add("1.3.6.1.9", tv_from_i32(4));
  ti.bindings.add_string("1.3.6.1.9", "text");
  EXPECT_FALSE(text_exact.trap->matches_trap(&ti.bindings, &ti.fields, "x"));
  trap_data ts;
  ts.bindings.add_string("1.3.6.1.9", "text");
  EXPECT_TRUE(text_exact.trap->matches_trap(&ts.bindings, &ts.fields, "x"));

  // Floating-point bindings.
  record real;
  ASSERT_TRUE(real.attach(k_base + v1() + content(var("d", "1.3.6.1.8", "exact", "math"),
                                                  "<g>" + term("d", "gt", "0") + "</g>")));
  for (auto [value, ok] : {std::pair{2.5, true}, {-1.0, false}}) {
    trap_data td;
    td.bindings.add("1.3.6.1.8", tv_from_double(value));
    EXPECT_EQ(real.trap->matches_trap(&td.bindings, &td.fields, "x"), ok) << value;
  }

  // "seek" looks for the literal text; "rx" for the pattern.
  for (auto [mode, value, ok] : {std::tuple{"seek", "a.b", false}, {"seek", "b.c", true}, {"rx", "a.b", true},
                                 {"nrx", "a.b", false}, {"nrx", "zz", true}, {"eq", "AXB.C", true},
                                 {"ne", "abc", true}, {"eq", "say \"hi\"", false}}) {
    record seek;
    ASSERT_TRUE(seek.attach(k_base + v1() + content(var("s", "1.3.6.1.7", "prefix", "text"),
                                                    "<g>" + term("s", mode, value) + "</g>")));
    trap_data tk;
    tk.bindings.add_string("1.3.6.1.7.1", "axb.c");
    EXPECT_EQ(seek.trap->matches_trap(&tk.bindings, &tk.fields, "x"), ok) << mode << " " << value;
  }
}

TEST(TrapMatch, ResultDoesNotDependOnBindingOrder) {
  const std::string vars = var("a", "1.3.6.1.5", "prefix", "math") + var("b", "1.3.6.1.6", "prefix", "math");
  record r;
  ASSERT_TRUE(r.attach(k_base + v1() + content(vars, "<g>" + term("a", "eq", "1") + term("b", "eq", "2") + "</g>")));
  trap_data ab, ba;
  ab.bindings.add("1.3.6.1.5.1", tv_from_i32(9));
  ab.bindings.add("1.3.6.1.5.2", tv_from_i32(1));
  ab.bindings.add("1.3.6.1.6.1", tv_from_i32(2));
  ba.bindings.add("1.3.6.1.6.1", tv_from_i32(2));
  ba.bindings.add("1.3.6.1.5.1", tv_from_i32(1));
  EXPECT_TRUE(r.trap->matches_trap(&ab.bindings, &ab.fields, "x"));
  EXPECT_TRUE(r.trap->matches_trap(&ba.bindings, &ba.fields, "x"));
  trap_data none;
  none.bindings.add("1.3.6.1.6.1", tv_from_i32(2));
  none.bindings.add("1.3.6.1.5.1", tv_from_i32(3));
  none.bindings.add("1.3.6.1.6.2", tv_from_i32(5));
  EXPECT_FALSE(r.trap->matches_trap(&none.bindings, &none.fields, "x"));

  // OR of groups.
  record any;
  ASSERT_TRUE(any.attach(k_base + v1() + content(vars, "<g>" + term("a", "eq", "7") + "</g><g>" +
                                                           term("b", "lt", "3") + "</g>")));
  EXPECT_TRUE(any.trap->matches_trap(&ba.bindings, &ba.fields, "x"));
}

TEST(TrapDescribe, AlertContent) {
  record r;
  ASSERT_TRUE(r.attach(k_base + v1("<cgen>mygen</cgen>") +
                       content(var("ix", "1.3.6.1.2", "prefix", "math") + var("s", "1.3.6.1.3", "exact", "text"),
                               "<g>" + term("ix", "eq", "1") + "</g>")));
  trap_data t;
  t.fields.set("generic-trap", "9");
  t.bindings.add("1.3.6.1.2.4", tv_from_i32(-4));
  t.bindings.add("1.3.6.1.3", tv_from_u32(4000000000u));
  t.bindings.add_string("1.3.6.1.4", "hello");
  t.bindings.add("1.3.6.1.5", tv_from_double(1.5));
  t.bindings.add("1.3.6.1.6", tv_make_null());
  EXPECT_EQ(r.trap->describe_trap(nullptr, &t.fields, "1.2.3.4"), nullptr);
  xml_ptr d = r.trap->describe_trap(&t.bindings, &t.fields, "10.0.0.1");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(xml_get_text(d.get(), "found", nullptr), "1");
  const xml_obj* match = xml_find_child(d.get(), "match");
  ASSERT_NE(match, nullptr);
  EXPECT_STREQ(xml_get_text(match, "cgen", nullptr), "mygen");
  std::string got;
  for (const xml_item* it = match->first; it; it = it->next) {
    if (!it->is_element()) continue;
    got += xml_get_text(it->child, "name", "?");
    got += "=";
    got += xml_get_text(it->child, "value", "?");
    if (const xml_value* second = xml_find_value(it->child, "name", 1)) got += std::string(" (") + second->text + ")";
    got += ";";
  }
  // No community: it is a secret.
  EXPECT_EQ(got,
            "sender-addr=10.0.0.1;version=1;enterprise=1.3.6.1.4.1.311;agent-addr=10.0.0.5;generic-trap=9;"
            "specific-trap=7;time-stamp=1234;generic-trap-text=unknown;1.3.6.1.2.4=-4 (ix);"
            "1.3.6.1.3=4000000000 (s);1.3.6.1.4=hello;1.3.6.1.5=1.500000;");
  t.fields.set("generic-trap", "4");
  d = r.trap->describe_trap(&t.bindings, &t.fields, "10.0.0.1");
  const xml_obj* gt = xml_find_child_with_value(xml_find_child(d.get(), "match"), "var", "name", "generic-trap-text", false);
  ASSERT_NE(gt, nullptr);
  EXPECT_STREQ(xml_get_text(gt, "value", nullptr), "authenticationFailure");
}

TEST(TrapRecord, MonKeys) {
  record r;
  ASSERT_TRUE(r.attach(k_base + v1()));
  r.trap->lastrun = 1234;
  auto get = [&](const char* key) {
    sz_ptr out;
    return r.trap->get_property(key, out) && out ? std::string(out.get()) : std::string("<none>");
  };
  EXPECT_EQ(get(".mon.status"), "listening");
  EXPECT_EQ(get(".MON.avail"), "n/a");
  EXPECT_EQ(get(".mon.lastrun"), "1234");
  EXPECT_EQ(get(".mon.resetat"), "4294967295");
  EXPECT_EQ(get(".mon.type"), "snmp: trap");
  EXPECT_EQ(get("status"), "<none>");
  MemQ q;
  EXPECT_TRUE(r.trap->write_property(".mon.status", q));
}

TEST(TextEscape, RegexAndQuote) {
  EXPECT_EQ(regex_escape_text("plain"), nullptr);
  EXPECT_STREQ(regex_escape_text("a.b*c\"d\\").get(), "a\\.b\\*c\\\"d\\\\");
  EXPECT_STREQ(regex_escape_text("*+?{}\\|.()[]^$").get(), "\\*\\+\\?\\{\\}\\\\\\|\\.\\(\\)\\[\\]\\^\\$");
  EXPECT_EQ(quote_escape_text("back\\slash"), nullptr);
  EXPECT_STREQ(quote_escape_text("a\\\"b").get(), "a\\\\\\\"b");
  EXPECT_TRUE(snmp_oid_is_numeric("1.3.6.1"));
  EXPECT_FALSE(snmp_oid_is_numeric("1.3.6."));
  EXPECT_FALSE(snmp_oid_is_numeric("ifIndex.1"));
  EXPECT_FALSE(snmp_oid_is_numeric(""));
}

}  // namespace
