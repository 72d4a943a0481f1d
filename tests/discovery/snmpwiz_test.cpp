// The SNMP Monitor Wizard's parts: the pass conditions of every value type with their summaries,
// the type names, the transposed table, and the scan and analysis against Debian's snmpd on
// loopback, compared with what `snmpwalk -On` lists (tests/monitors/snmp_agent_fixture.h).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "clients/mibdb.h"
#include "clients/mibdb_client.h"
#include "clients/snmp_v3_control.h"
#include "discovery/wizards/snmpwiz_conditions.h"
#include "discovery/wizards/snmpwiz_scan.h"
#include "monitors/snmp_agent_fixture.h"
#include "harness/test_paths.h"

namespace {

// A function that returns a value cannot use the fatal assertions, so a bad text is reported here
// and a null tree goes back to the caller.
xml_ptr parse(const std::string& text) {
  xml_ptr t(xml_parse(text.c_str()));
  EXPECT_TRUE(t) << text;
  return t;
}

// A view state with the analysis settings and the results' type values.
std::string viewstate(const std::string& bintype, const std::string& analysis, const std::string& more = "") {
  // An empty type leaves the element out, which is how the "no type" row is made. `more` lands
  // among the results beside the type, where an enumeration's options are expected.
  return "<vs><ui2><snmpassist><analysis>" + analysis + "</analysis></snmpassist></ui2><event><results>" +
         (bintype.empty() ? "" : "<bintype>" + bintype + "</bintype>") + more + "</results></event></vs>";
}

// "or0/and0=v:m or0/and1=..." of a condition tree, in document order.
std::string conditions(const xml_obj* tree) {
  std::string out;
  // A null tree gives an empty string.
  for (const xml_item* g = tree ? tree->first : nullptr; g; g = g->next) {
    // Plain values on the group level are passed over; the summary "logic" is one of them and is
    // compared separately.
    if (!g->is_element()) continue;
    for (const xml_item* c = g->child->first; c; c = c->next) {
      if (!c->is_element()) continue;
      if (!out.empty()) out += " ";
      // A missing value or mode shows as "?", so an incomplete condition cannot look like a
      // complete one.
      out += std::string(g->name) + "/" + c->name + "=" + xml_get_text(c->child, "value", "?") + ":" +
             xml_get_text(c->child, "mode", "?");
    }
  }
  return out;
}

// The option "c" is there to be left unticked or ticked alone, so the rows can show that only
// ticked options reach the conditions and the summary.
const std::string kUpDown =
    "<translatedtype>Enum</translatedtype><info><type><options><option><name>up</name><value>1</value></option>"
    "<option><name>down</name><value>2</value></option><option><name>c</name><value>3</value></option>"
    "</options></type></info>";

// Conditions in one "or" group must all hold, and one group that holds is enough. A fail list
// therefore puts its "neq" tests side by side in or0, while a pass list gives each "eq" a group of
// its own. A range inside 5 to 10 needs both and0 and and1; a range outside needs two groups.
TEST(SnmpWizardConditions, EveryFamilyWithItsSummary) {
  struct row {
    const char* what;
    // `more` is extra text for the results, used by the enumeration rows.
    std::string bintype, analysis, more;
    // `tree` tells whether conditions come back at all. The two flags are expected even when they
    // do not: a counter without its interval gives no tree, yet math and delta are both true.
    bool tree, math, delta;
    uint32_t seconds;
    std::string logic;  // "-": no logic value
    // In the form that conditions() prints, in order, so a changed group or condition name fails a
    // row just as a changed number does.
    std::string conditions;
  };
  const std::vector<row> rows = {
      {"ticks without minutes", "TimeTicks",
       "<timeticks><days>1</days><hours>2</hours><secs>30</secs></timeticks><operator>gt</operator>", "", true, true,
       false, 0,
       "Pass if Time ticks are Greater than 1 Days, 2 Hours, 30 Secs  which is 9363000 Timeticks (1/100th seconds).",
       "or0/and0=9363000:gt"},
      {"600 days pass 32 bits", "timeticks", "<timeticks><days>600</days></timeticks><operator>lte</operator>", "", true,
       true, false, 0,
       "Pass if Time ticks are Less than or Equal to 600 Days which is 5184000000 Timeticks (1/100th seconds).",
       "or0/and0=5184000000:lte"},
      {"ticks with only minutes and an unknown operator", "TimeTicks",
       "<timeticks><mins>5</mins></timeticks><operator>about</operator>", "", true, true, false, 0,
       "Pass if Time ticks are , 5 Mins which is 30000 Timeticks (1/100th seconds).", "or0/and0=30000:about"},
      {"counter", "Counter", "<morethan>10</morethan><seconds>60</seconds><testseconds>300</testseconds>", "", true,
       true, true, 300, "If value changes by more than 10 , Every 60 seconds then fail.", "or0/and0=50:lt"},
      {"counter of nothing", "Counter", "<morethan>0</morethan><seconds>60</seconds><testseconds>300</testseconds>", "",
       true, true, true, 300, "If value changes by more than 0 , Every 60 seconds then fail.", "or0/and0=1:lt"},
      {"counter past 64 bits is clamped", "Counter",
       "<morethan>1e300</morethan><seconds>1</seconds><testseconds>10</testseconds>", "", true, true, true, 10,
       "If value changes by more than 1e300 , Every 1 seconds then fail.", "or0/and0=18446744073709551615:lt"},
      {"counter with zero seconds", "Counter", "<morethan>5</morethan><seconds>0</seconds><testseconds>9</testseconds>",
       "", true, true, true, 9, "If value changes by more than 5 , Every 0 seconds then fail.", "or0/and0=1:lt"},
      {"counter without its interval", "Counter", "<morethan>5</morethan><seconds>60</seconds>", "", false, true, true,
       0, "-", ""},
      {"addresses reversed", "addr",
       "<nv><iprange><r><and0><start>10.0.1.1</start><stop>10.0.0.5</stop></and0></r>"
       "<r><and0><start>192.168.0.1</start></and0></r>"
       "<r><and0><start>1.2.3.4</start><stop>1.2.3.9</stop></and0></r></iprange></nv>",
       "", true, true, false, 0,
       "Pass if the IP Address is between 10.0.0.5 and 10.0.1.1 or is between 1.2.3.4 and 1.2.3.9",
       "or0/and0=167772165:gte or0/and1=167772417:lte or1/and0=16909060:gte or1/and1=16909065:lte"},
      {"enumeration, fail mode", "Integer",
       "<enumchecks><chk1>true</chk1><chk2>on</chk2><chk3>false</chk3><other>true</other></enumchecks>"
       "<enummode>fail</enummode>",
       kUpDown, true, true, false, 0, "Fail if the value is one of the following: up(1) or down(2)",
       "or0/and0=1:neq or0/and1=2:neq"},
      {"enumeration, pass mode", "integer",
       "<enumchecks><chk1>true</chk1><CHK2>true</CHK2></enumchecks><enummode>PASS</enummode>", kUpDown, true, true,
       false, 0, "Pass if the value is one of the following: up(1) or down(2)", "or0/and0=1:eq or1/and0=2:eq"},
      {"three options", "Guage",
       "<enumchecks><chk1>1</chk1><chk2>1</chk2><chk3>1</chk3></enumchecks><enummode>pass</enummode>",
       "<translatedtype>enum</translatedtype><info><type><options><option><name>a</name><value>1</value></option>"
       "<option><name>b</name><value>2</value></option><option><name>c</name><value>3</value></option>"
       "</options></type></info>",
       true, true, false, 0, "Pass if the value is one of the following: a(1), b(2) or c(3)",
       "or0/and0=1:eq or1/and0=2:eq or2/and0=3:eq"},
      {"one option alone", "Integer", "<enumchecks><chk3>true</chk3></enumchecks><enummode>pass</enummode>", kUpDown,
       true, true, false, 0, "Pass if the value is one of the following: c(3)", "or0/and0=3:eq"},
      {"an option without a name still counts", "Integer",
       "<enumchecks><chk9>true</chk9><chk1>true</chk1></enumchecks><enummode>pass</enummode>", kUpDown, true, true,
       false, 0, "Pass if the value is one of the following:  or up(1)", "or0/and0=9:eq or1/and0=1:eq"},
      {"enumeration without a mode", "Integer", "<enumchecks><chk1>true</chk1></enumchecks>", kUpDown, false, true,
       false, 0, "-", ""},
      {"range inside", "Integer", "<mode>1</mode><min>5</min><max>10</max>", "", true, true, false, 0,
       "Pass if Value is Greater than or Equal to 5 AND Less than or Equal to 10.", "or0/and0=5:gte or0/and1=10:lte"},
      {"range outside, max missing", "Guage", "<mode>2x</mode><min>5</min>", "", true, true, false, 0,
       "Pass if Value is Greater than or Equal to 0 OR Less than or Equal to 5.", "or0/and0=5:lte or1/and0=0:gte"},
      {"ready integer conditions", "Integer",
       "<mode>3</mode><nv><math><g><c><value>7</value><mode>eq</mode></c></g></math></nv>", "", true, true, false, 0, "",
       "g/c=7:eq"},
      {"string conditions as written", "string",
       "<nv><text><or0><and0><value>a&lt;b</value><mode>eq</mode></and0></or0></text></nv>", "", true, false, false, 0,
       "-", "or0/and0=a<b:eq"},
      {"object ids", "oid",
       "<nv><text><x><and0><value>1.3.6.1</value></and0></x><y/><z><and0><value>1.3.6.2</value></and0></z></text></nv>",
       "", true, false, false, 0, "Pass if the OID is 1.3.6.1 OR 1.3.6.2", "or0/and0=1.3.6.1:eq or1/and0=1.3.6.2:eq"},
      {"no conditions for Counter64", "Counter64", "<morethan>1</morethan>", "", false, false, false, 0, "-", ""},
      {"no type", "", "<mode>1</mode>", "", false, false, false, 0, "-", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    xml_ptr vs = parse(viewstate(r.bintype, r.analysis, r.more));
    // The results start as the opposite of what is expected, and the seconds as a number no row
    // uses, so a step that leaves one of them unset fails.
    bool math = !r.math, delta = !r.delta;
    uint32_t seconds = 12345;
    xml_ptr tree = snmpwiz_step(vs.get(), math, delta, seconds);
    ASSERT_EQ(bool(tree), r.tree);
    EXPECT_EQ(math, r.math);
    EXPECT_EQ(delta, r.delta);
    EXPECT_EQ(seconds, r.seconds);
    // Without a tree there is nothing more to compare; the flags and seconds above have been
    // checked by then.
    if (!tree) continue;
    // The default "-" marks a missing summary. The row with ready integer conditions expects an
    // empty text instead, meaning that the value is there but says nothing.
    EXPECT_EQ(xml_get_text(tree.get(), "logic", "-"), r.logic);
    EXPECT_EQ(conditions(tree.get()), r.conditions);
  }
}

TEST(SnmpWizardConditions, TypeNamesOfTheBerCodes) {
  // Codes 64 to 67 and 70 are SNMP's own application tags, 2, 4 and 6 are plain BER types, and
  // whatever is not listed falls back to "Void". The spelling "Guage" is the one the condition
  // rows above use as a type as well, so the two have to change together.
  const std::map<int, std::string> names = {{2, "Integer"},    {4, "string"},   {6, "oid"},        {64, "addr"},
                                            {65, "Counter"},   {66, "Guage"},   {67, "TimeTicks"}, {70, "Counter64"},
                                            {5, "Void"},       {0, "Void"},     {-1, "Void"}};
  for (const auto& [code, name] : names) EXPECT_EQ(snmp_type_name(code), name) << code;
}

TEST(SnmpWizardTable, TransposedRowsFollowTheColumns) {
  // The second row is short on purpose: it has a value for ifIndex only. The columns ifDescr and
  // ifMtu then get a single value each, with no empty element in place of the missing one.
  xml_ptr scan = parse(
      "<s><cols><col><name>ifIndex</name></col><col><name>ifDescr</name></col><col><name>ifMtu</name></col></cols>"
      "<rows><row><instance>1</instance><values><value>1</value><value>lo</value><value>65536</value></values></row>"
      "<row><instance>2</instance><values><value>2</value></values></row></rows></s>");
  snmpwiz_table_to_tree(scan.get());
  // A view may be opened more than once on the same scan, so a repeated call has to replace the
  // transposed form, not add a second.
  snmpwiz_table_to_tree(scan.get());  // again: still one transposed form
  ASSERT_EQ(xml_count_elements(scan.get(), "verticalResults"), 1u);
  EXPECT_EQ(xml_to_string(xml_find_child(scan.get(), "verticalResults"), "v", false, -1),
            "<v><rows><instancerow><name>[instance]</name><values><value>1</value><value>2</value></values>"
            "</instancerow><row><name>ifIndex</name><values><value>1</value><value>2</value></values></row>"
            "<row><name>ifDescr</name><values><value>lo</value></values></row>"
            "<row><name>ifMtu</name><values><value>65536</value></values></row></rows></v>");
  // With no columns and no rows the instance row still appears, with an empty list, so a reader of
  // the form finds it in either case.
  xml_ptr empty = parse("<s><rows/></s>");
  snmpwiz_table_to_tree(empty.get());
  EXPECT_EQ(xml_to_string(xml_find_child(empty.get(), "verticalResults"), "v", false, -1),
            "<v><rows><instancerow><name>[instance]</name><values/></instancerow></rows></v>");
}

// ---- against snmpd ------------------------------------------------------------------------------

using kx_snmp_test::kFirstCredential;
using kx_snmp_test::kOwner;

mibdb* test_mibs() {
  // Loaded on first use and kept for the rest of the process, since reading the database for each
  // test would be wasted time. It is never freed, so the pointer given to the service stays valid.
  // A failed load leaves null, which SetUp asserts against.
  static mibdb* db = mibdb_load_file(kx_test::binary_path("install/internal/mib_base.bxml")).release();
  return db;
}

class SnmpWizardScan : public kx_snmp_test::snmp_agent {
 protected:
  void SetUp() override {
    snmp_agent::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // looked for here before anything relies on a running agent.
    if (IsSkipped() || HasFatalFailure()) return;
    snmp_v3_install();
    ASSERT_TRUE(test_mibs());
    // The service is shared by the whole process; the old one is kept so that TearDown can put it
    // back for later tests.
    previous_ = mibdb_service();
    mibdb_set_service(test_mibs());
    // The fixture files its credentials before their store and owner exist, which leaves them
    // orphaned; filed again they belong to their owner, as a loaded store's do.
    for (int64_t id = kFirstCredential; id <= kx_snmp_test::kWrongPasswordCredential; ++id)
      if (config_ref c = cfg_credentials().find(id)) {
        // A clone is attached because the record's present tree is the one being replaced.
        ASSERT_TRUE(c->attach_tree(xml_clone(c->tree()), true));
      }
  }
  void TearDown() override {
    mibdb_set_service(previous_);
    snmp_agent::TearDown();
  }

  // The wizard's "ui2" for this agent.
  xml_ptr ui2(const std::string& oid, const std::string& more = "") {
    // The port comes from the running agent, so no fixed number is assumed. Community, version and
    // other settings go in through `more`, within the same element as the address.
    return parse("<ui2><snmpassist><addr>127.0.0.1</addr><port>" + std::to_string(port_) + "</port><oid>" + oid +
                 "</oid>" + more + "</snmpassist></ui2>");
  }
  xml_ptr scan(const xml_ptr& state, int64_t account = kOwner) {
    // Short waits, so the scans that get no answer, such as those with a wrong community, fail
    // soon. A local agent answers well within them.
    static const uint32_t quick[] = {500, 1000, 0};
    return snmpassist_scan_job(state.get(), account, quick);
  }

  // `snmpwalk -On -Oq` of a subtree: OID (without the leading dot) -> value.
  std::map<std::string, std::string> walk(const std::string& oid) {
    // The options make the lines comparable with the scan: no MIB files and numeric OIDs,
    // enumerations as numbers, and just a blank between OID and value.
    const std::string out = kx_test::run_capture(
        {"snmpwalk", "-m", "", "-v2c", "-c", "public", "-On", "-Oq", "-Oe", host(), oid});
    std::map<std::string, std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      // The last line may lack its line end; it then runs to the end of the output.
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(pos, end - pos);
      pos = end + 1;
      const size_t blank = line.find(' ');
      // Takes only lines that begin with a dot and contain a blank, so messages and the further
      // lines of a broken value are skipped. ".1.3.6.1.2.1.2.2.1.1.1 1" becomes the key
      // "1.3.6.1.2.1.2.2.1.1.1" with the value "1".
      if (line.size() > 1 && line[0] == '.' && blank != std::string::npos)
        lines[line.substr(1, blank - 1)] = line.substr(blank + 1);
    }
    return lines;
  }

  mibdb* previous_ = nullptr;
};

// The cells of a table answer as the walk names them: "<column oid>.<instance>" -> value.
std::map<std::string, std::string> cells(const xml_obj* answer) {
  std::map<std::string, std::string> out;
  const xml_obj* cols = xml_find_child(answer, "cols");
  // The loop ends at the first row index that is not found. The test for "rows" comes first, so an
  // answer without any rows gives an empty map.
  for (unsigned r = 0; const xml_obj* row = xml_find_path(answer, "rows", nullptr, nullptr, false)
                           ? xml_find_child(xml_find_child(answer, "rows"), "row", r)
                           : nullptr;
       ++r) {
    const xml_obj* values = xml_find_child(row, "values");
    for (unsigned c = 0; const xml_obj* col = xml_find_child(cols, "col", c); ++c) {
      const xml_value* v = xml_find_value(values, "value", c);
      // Empty cells are left out, which is why the tests also drop the walk's "\"\"" values before
      // they compare.
      if (v && *v->text)
        out[std::string(xml_get_text(col, "oid", "")) + "." + xml_get_text(row, "instance", "")] = v->text;
    }
  }
  return out;
}

TEST_F(SnmpWizardScan, TheTableHoldsTheRowsSnmpwalkLists) {
  // Walked once for both protocol versions. An empty walk would make the comparison below pass or
  // fail for the wrong reason, hence the fatal check.
  const std::map<std::string, std::string> walked = walk("1.3.6.1.2.1.2.2");
  ASSERT_FALSE(walked.empty());
  // Versions 1 and 2 have to give the same table.
  for (const char* version : {"1", "2"}) {
    SCOPED_TRACE(version);
    xml_ptr results = scan(ui2("ifTable", std::string("<community>public</community><snmpver>") + version +
                                              "</snmpver><vertical>true</vertical>"));
    EXPECT_STREQ(xml_get_text(results.get(), "dblookup", ""), "true");
    EXPECT_STREQ(xml_get_text(results.get(), "istable", ""), "true");
    EXPECT_STREQ(xml_get_text(results.get(), "scansuccess", ""), "true");
    EXPECT_STREQ(xml_get_text(results.get(), "info/named", ""), "ifTable");
    const xml_obj* answer = xml_find_child(results.get(), "scanresult");
    ASSERT_TRUE(answer);
    // Every cell snmpwalk lists, and no other; the numbers as the agent sent them.
    const std::map<std::string, std::string> got = cells(answer);
    // The keys are compared as sets, so a failure names the cells that are missing or too many.
    std::set<std::string> want_keys, got_keys;
    for (const auto& [k, v] : walked)
      if (v != "\"\"") want_keys.insert(k);
    for (const auto& [k, v] : got) got_keys.insert(k);
    EXPECT_EQ(got_keys, want_keys);
    // Only ifIndex and ifMtu are compared by value, as they hold still between the walk and the
    // scan; the traffic counters in the same table may have moved on.
    for (const char* column : {"1.3.6.1.2.1.2.2.1.1", "1.3.6.1.2.1.2.2.1.4"})
      for (const auto& [k, v] : walked)
        if (k.rfind(std::string(column) + ".", 0) == 0) {
          EXPECT_EQ(got.count(k) ? got.at(k) : "<none>", v) << k;
        }
    // The transposed form: one row per column, the instances first.
    const xml_obj* rows = xml_find_path(answer, "verticalResults/rows", nullptr, nullptr, false);
    ASSERT_TRUE(rows);
    EXPECT_EQ(xml_count_elements(rows, "row"), xml_count_elements(xml_find_child(answer, "cols"), "col"));
    const xml_obj* instances = xml_find_path(rows, "instancerow/values", nullptr, nullptr, false);
    const unsigned table_rows = xml_count_elements(xml_find_child(answer, "rows"), "row");
    // The last index must be found and the one after it must not, which together pin the number of
    // instances to the number of rows.
    EXPECT_NE(xml_find_value(instances, "value", table_rows - 1), nullptr);
    EXPECT_EQ(xml_find_value(instances, "value", table_rows), nullptr);
    EXPECT_STREQ(xml_get_text(instances, "value", ""), xml_get_text(answer, "rows/row/instance", "?"));
    // Each column carries its place below the table and its type code.
    const xml_obj* oper = xml_find_child_with_value(xml_find_child(answer, "cols"), "col", "name", "ifOperStatus", false);
    ASSERT_TRUE(oper);
    // The table is 1.3.6.1.2.1.2.2 and ifOperStatus is 1.3.6.1.2.1.2.2.1.8, so its place below the
    // table is "1.8". The analysis test passes the same text back as the picked column.
    EXPECT_STREQ(xml_get_text(oper, "colpos", ""), "1.8");
    // The scan stores the numeric code, 2 for an integer; a name such as "Integer" appears only
    // after the analysis.
    EXPECT_STREQ(xml_get_text(oper, ".typed/bintype", ""), "2");
  }
}

TEST_F(SnmpWizardScan, OneValueAndTheFailures) {
  // A name with an instance asks for one value instead of a table, and the row then carries its
  // own OID, type and name because there are no columns to hold them.
  xml_ptr results = scan(ui2("sysLocation.0", "<community>public</community><snmpver>2</snmpver>"));
  EXPECT_STREQ(xml_get_text(results.get(), "istable", ""), "false");
  EXPECT_STREQ(xml_get_text(results.get(), "scansuccess", ""), "true");
  const xml_obj* rows = xml_find_path(results.get(), "scanresult/rows", nullptr, nullptr, false);
  ASSERT_EQ(xml_count_elements(rows, "row"), 1u) << xml_to_string(results.get(), "r", true, 1);
  EXPECT_STREQ(xml_get_text(rows, "row/value", ""), kx_snmp_test::kLocation);
  EXPECT_STREQ(xml_get_text(rows, "row/oid", ""), "1.3.6.1.2.1.1.6.0");
  EXPECT_STREQ(xml_get_text(rows, "row/bintype", ""), "4");
  EXPECT_STREQ(xml_get_text(rows, "row/name", ""), "sysLocation");
  // The default is a null pointer, so this shows that a successful scan has no error code at all,
  // not merely an empty one.
  EXPECT_EQ(xml_find_value(results.get(), "errorcode"), nullptr);

  struct failure {
    const char* what;
    std::string oid, more, error;
    bool code;  // "errorcode" "n/a"
  };
  const std::string device = "127.0.0.1:" + std::to_string(port_);
  // The cases differ in how far the scan gets: a name that does not resolve, an agent that has
  // nothing at the OID, and an agent that does not answer. Only the middle one leaves the error
  // code out, since the device was reached.
  const failure failures[] = {
      {"unknown name", "nosuchthing", "<community>public</community>", "Could not resolve to oid: nosuchthing", true},
      {"an instance the agent lacks", "1.3.6.1.2.1.1.6.7", "<community>public</community><snmpver>2</snmpver>",
       "Could not retrieve any results from " + device + " for OID: 1.3.6.1.2.1.1.6.7", false},
      {"a table of a wrong community", "ifTable", "<community>wrong</community>",
       "Unable to communicate with the device", true},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.what);
    xml_ptr r = scan(ui2(f.oid, f.more));
    EXPECT_STREQ(xml_get_text(r.get(), "scansuccess", ""), "false");
    EXPECT_EQ(xml_get_text(r.get(), "scanresult/error", ""), f.error) << xml_to_string(r.get(), "r", true, 1);
    // The default "none" makes a missing code visible, so the row without one is checked too.
    EXPECT_STREQ(xml_get_text(r.get(), "errorcode", "none"), f.code ? "n/a" : "none");
    if (f.code) {
      EXPECT_EQ(xml_get_text(r.get(), "errortext", ""), f.error);
    }
  }
  // Without address, port or OID nothing is asked.
  xml_ptr none = snmpassist_scan_job(parse("<ui2><snmpassist><addr>127.0.0.1</addr><oid>ifTable</oid></snmpassist></ui2>").get(), 0);
  // The job still returns a tree, just an empty one, so a caller may read from it without a test
  // for null.
  EXPECT_EQ(none->count, 0u);
}

TEST_F(SnmpWizardScan, AnSnmpv3CredentialOnlyForItsOwner) {
  // shaaes: SHA authentication, AES privacy. The community is wrong, so only SNMPv3 reads the table.
  const std::string v3 = "<community>wrong</community><snmpver>3</snmpver><snmpv3cred><monitoring>" +
                         std::to_string(kFirstCredential + 3) + "</monitoring></snmpv3cred>";
  // The wrong community makes this a proof of SNMPv3: if the credential were ignored, the scan
  // would fail as the one at the end does.
  xml_ptr owner = scan(ui2("ifTable", v3), kOwner);
  EXPECT_STREQ(xml_get_text(owner.get(), "scansuccess", ""), "true") << xml_to_string(owner.get(), "r", true, 1);
  size_t listed = 0;
  for (const auto& [k, v] : walk("1.3.6.1.2.1.2.2")) listed += v != "\"\"";
  // Comparing the number of filled cells is enough here, as the table test has already matched
  // them one by one.
  EXPECT_EQ(cells(xml_find_child(owner.get(), "scanresult")).size(), listed);
  // A credential whose record names another owner than its stored entry may be used by nobody:
  // the scan speaks SNMPv1 then, with the wrong community.
  config_ref c = cfg_credentials().find(kFirstCredential + 3);
  ASSERT_TRUE(c);
  xml_obj* moved = xml_clone(c->tree());
  // Only the record's own parentid is changed; the entry in the store keeps the owner it was filed
  // under, and the two now disagree.
  xml_set_value(moved, "parentid", std::to_string(kOwner + 1).c_str());
  ASSERT_TRUE(c->attach_tree(moved, true));
  // Asked for by the very account the changed record names, so the refusal comes from the
  // disagreement and not from a plain mismatch of accounts.
  xml_ptr other = scan(ui2("ifTable", v3), kOwner + 1);
  EXPECT_STREQ(xml_get_text(other.get(), "scansuccess", ""), "false");
  EXPECT_STREQ(xml_get_text(other.get(), "errortext", ""), "Unable to communicate with the device");
}

TEST_F(SnmpWizardScan, AnalysisOfACellAndOfAValue) {
  xml_ptr vs = parse("<vs><ui2/><event/></vs>");
  xml_obj* ui = xml_find_child(vs.get(), "ui2");
  xml_ptr state = ui2("ifTable", "<community>public</community><snmpver>2</snmpver>");
  xml_ptr results = scan(state);
  // The scan above needed this element inside `state`, so it is moved only now. From here on the
  // view state owns both the settings and the results, as it would after the wizard's scan page.
  xml_add_child(ui, "snmpassist", xml_remove_child(state.get(), xml_find_child(state.get(), "snmpassist")));
  xml_add_child(xml_find_child(vs.get(), "event"), "results", results.release());
  xml_obj* w = xml_find_path(vs.get(), "ui2/snmpassist", nullptr, nullptr, false);
  const xml_obj* answer = xml_find_path(vs.get(), "event/results/scanresult", nullptr, nullptr, false);
  unsigned column = 0;
  // The column's index is looked up by name, because valpos counts the columns the answer really
  // has. Should the name be missing, the index ends past the last column and the checks below
  // fail.
  while (const xml_obj* col = xml_find_child(xml_find_child(answer, "cols"), "col", column)) {
    if (std::string(xml_get_text(col, "name", "")) == "ifOperStatus") break;
    ++column;
  }
  const std::string instance = xml_get_text(answer, "rows/row/instance", "");
  // In the normal table a cell is picked by its row's instance, its row number and its place
  // within the row; the analysis finds the rest.
  xml_set_value(w, "instance", instance.c_str());
  xml_set_value(w, "colpos", "1.8");
  xml_set_value(w, "rowpos", "0");
  xml_set_value(w, "valpos", std::to_string(column).c_str());
  mibdb_client mib;
  snmpassist_analysis(vs.get(), mib);
  const xml_obj* r = xml_find_path(vs.get(), "event/results", nullptr, nullptr, false);
  EXPECT_STREQ(xml_get_text(r, "translatedtype", ""), "Enum");
  // The type code 2 of the scan has become a name, and "Enum" beside it tells the condition step
  // to offer options instead of a range.
  EXPECT_STREQ(xml_get_text(r, "bintype", ""), "Integer");
  EXPECT_STREQ(xml_get_text(r, "info/type/options/option/name", ""), "up");
  // The IF-MIB defines seven states for ifOperStatus, from up(1) to lowerLayerDown(7).
  EXPECT_EQ(xml_count_elements(xml_find_path(r, "info/type/options", nullptr, nullptr, false), "option"), 7u);
  // Made of the OID as the user typed it, the column's place and the instance: for instance 1 that
  // is "ifTable.1.8.1".
  EXPECT_EQ(xml_get_text(w, "finaloid", ""), "ifTable.1.8." + instance);
  EXPECT_STREQ(xml_get_text(r, "scanresult/table/name", ""), "ifOperStatus");
  EXPECT_STREQ(xml_get_text(r, "scanresult/table/oid", ""), "1.3.6.1.2.1.2.2.1.8");
  EXPECT_EQ(xml_get_text(r, "scanresult/table/instance", ""), instance);
  EXPECT_STRNE(xml_get_text(r, "scanresult/table/value", ""), "");

  // The same cell picked in the transposed table.
  xml_set_value(w, "vertical", "true");
  snmpwiz_table_to_tree(xml_find_path(vs.get(), "event/results/scanresult", nullptr, nullptr, false));
  // Emptied so that the analysis has to find the instance in the transposed table; a value left
  // from the first pick would hide a failure.
  xml_set_value(w, "instance", "");
  // Rows and columns change places: the row number is now the column's index, and the place within
  // the row is the table's first row. The checks below expect the same cell as before.
  xml_set_value(w, "rowpos", std::to_string(column).c_str());
  xml_set_value(w, "valpos", "0");
  snmpassist_analysis(vs.get(), mib);
  EXPECT_EQ(xml_get_text(r, "scanresult/table/instance", ""), instance);
  EXPECT_STREQ(xml_get_text(r, "scanresult/table/name", ""), "ifOperStatus");
  EXPECT_STREQ(xml_get_text(r, "bintype", ""), "Integer");

  // A single value: its description, the entry's indexes and its row.
  xml_ptr vs2 = parse("<vs><ui2/><event/></vs>");
  xml_ptr state2 = ui2("sysLocation.0", "<community>public</community><analysisoid>1.3.6.1.2.1.1.6.0</analysisoid>");
  // The scan reads the settings from `state2`, so it has to run before the next statement moves
  // them out.
  xml_add_child(xml_find_child(vs2.get(), "event"), "results", scan(state2).release());
  xml_add_child(xml_find_child(vs2.get(), "ui2"), "snmpassist",
                xml_remove_child(state2.get(), xml_find_child(state2.get(), "snmpassist")));
  snmpassist_analysis(vs2.get(), mib);
  const xml_obj* r2 = xml_find_path(vs2.get(), "event/results", nullptr, nullptr, false);
  // The chosen analysisoid becomes the final OID, not the name "sysLocation.0" that was typed for
  // the scan.
  EXPECT_STREQ(xml_get_text(vs2.get(), "ui2/snmpassist/finaloid", ""), "1.3.6.1.2.1.1.6.0");
  EXPECT_STREQ(xml_get_text(r2, "bintype", ""), "string");
  EXPECT_STREQ(xml_get_text(r2, "scanresult/var/value", ""), kx_snmp_test::kLocation);
  EXPECT_STREQ(xml_get_text(r2, "scanresult/var/name", ""), "sysLocation");
  // A scalar has no index of its own, only the instance 0 that ends its OID, and that is what the
  // index list shows.
  EXPECT_STREQ(xml_get_text(r2, "info/pindexs/index/name", ""), "0");
}

}  // namespace
