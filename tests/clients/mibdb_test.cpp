// The MIB database reader on small databases written by the test: refusals of damaged files,
// resolution of names and OIDs, type resolution and its cache, browse trees, and file mutations.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clients/mibdb.h"
#include "clients/mibdb_client.h"
#include "mibdb_writer.h"

namespace {

// The body is pasted in as raw XML after the name. def("objid", "iso", "<link-oid>1</link-oid>")
// gives <objid><name>iso</name><link-oid>1</link-oid></objid>.
std::string def(const char* kind, const std::string& name, const std::string& body) {
  return "<" + std::string(kind) + "><name>" + name + "</name>" + body + "</" + kind + ">";
}

// A tree node with children.
std::string node(const std::string& id, const std::string& name, const std::string& kids = "") {
  return "<node><id>" + id + "</id><name>" + name + "</name>" + (kids.empty() ? "" : "<nodes>" + kids + "</nodes>") +
         "</node>";
}

// Builds the whole document the tests load: TEST-SMI with the base types, TEST-MIB with the
// objects, HIDDEN-MIB marked not usable, then the OID tree. extra_smi lands inside TEST-SMI,
// extra_modules after HIDDEN-MIB. The definitions and the tree are written separately, so a new
// object needs a link-oid here that agrees with its place in the tree below.
std::string small_db(const std::string& extra_smi = "", const std::string& extra_modules = "") {
  std::string smi = "<mib><name>TEST-SMI</name><.sane>1</.sane>" +
                    def("objid", "iso", "<link-oid>1</link-oid>") + def("objid", "org", "<link-oid>1.3</link-oid>") +
                    def("objid", "dod", "<link-oid>1.3.6</link-oid>") +
                    def("objid", "internet", "<link-oid>1.3.6.1</link-oid>") +
                    def("objid", "mib-2", "<link-oid>1.3.6.1.2.1</link-oid>") +
                    def("construct", "Integer32", "<type><integer/><ranges><range><min>-2147483648</min><max>2147483647</max></range></ranges></type>") +
                    def("construct", "TimeTicks", "<type><tag><ordinal>3</ordinal><key>APPLICATION</key></tag><integer/></type>") +
                    def("construct", "DisplayString", "<hint>255a</hint><type><bytes/><sizes><size><min>0</min><max>255</max></size></sizes></type>") +
                    def("construct", "PhysAddress", "<hint> \"1x:\"</hint><type><bytes/></type>") + extra_smi + "</mib>";
  // The row's members stand in sequence order, not by arc: ifOperStatus is the third member but
  // has arc 8. ifPhysAddress has a definition and a tree node but is no member of the sequence,
  // which gives the row three items against four children in the tree.
  std::string test = "<mib><name>TEST-MIB</name><.sane>1</.sane><imports><list><from>TEST-SMI</from>"
                     "<import>Integer32</import><import>TimeTicks</import><import>DisplayString</import>"
                     "<import>PhysAddress</import></list></imports>" +
                     def("objid", "system", "<link-oid>1.3.6.1.2.1.1</link-oid>") +
                     def("objtype", "sysDescr", "<access>read-only</access><status>current</status><description>A text.</description><type><kind>DisplayString</kind></type><link-oid>1.3.6.1.2.1.1.1</link-oid>") +
                     def("objtype", "sysUpTime", "<type><kind>TimeTicks</kind></type><link-oid>1.3.6.1.2.1.1.3</link-oid>") +
                     def("objid", "interfaces", "<link-oid>1.3.6.1.2.1.2</link-oid>") +
                     def("objtype", "ifTable", "<type><array><kind>IfEntry</kind></array></type><link-oid>1.3.6.1.2.1.2.2</link-oid>") +
                     def("objtype", "ifEntry", "<indexs><index><name>ifIndex</name><mib>TEST-MIB</mib></index></indexs>"
                         "<type><sequence><childs>"
                         "<member><name>ifIndex</name><type><kind>Integer32</kind></type></member>"
                         "<member><name>ifDescr</name><type><kind>DisplayString</kind></type></member>"
                         "<member><name>ifOperStatus</name><type><kind>Integer32</kind><options>"
                         "<option><name>up</name><value>1</value></option><option><name>down</name><value>2</value></option>"
                         "</options></type></member>"
                         "</childs></sequence></type><link-oid>1.3.6.1.2.1.2.2.1</link-oid>") +
                     def("objtype", "ifIndex", "<iskey>1</iskey><type><kind>Integer32</kind></type><link-oid>1.3.6.1.2.1.2.2.1.1</link-oid>") +
                     def("objtype", "ifDescr", "<type><kind>DisplayString</kind></type><link-oid>1.3.6.1.2.1.2.2.1.2</link-oid>") +
                     def("objtype", "ifOperStatus", "<type><kind>Integer32</kind><options><option><name>up</name><value>1</value></option>"
                         "<option><name>down</name><value>2</value></option></options></type><link-oid>1.3.6.1.2.1.2.2.1.8</link-oid>") +
                     def("objtype", "ifPhysAddress", "<type><kind>PhysAddress</kind></type><link-oid>1.3.6.1.2.1.2.2.1.6</link-oid>") +
                     def("traptype", "linkDown", "<link-oid>1.3.6.1.6.3.1.1.5.3</link-oid>") + "</mib>";
  // Two traps for name lookup: secretObj exists in no usable module, and sysDescr repeats a name
  // of TEST-MIB at another OID, so a lookup that ignored the mark could return the wrong one.
  std::string hidden = "<mib><name>HIDDEN-MIB</name><.sane>0</.sane>" +
                       def("objtype", "secretObj", "<type><integer/></type><link-oid>1.3.6.1.4.1.1</link-oid>") +
                       def("objtype", "sysDescr", "<type><integer/></type><link-oid>1.3.6.1.4.1.1</link-oid>") + "</mib>";
  // A node's numeric OID is the chain of ids from the root: ifOperStatus is 1, 3, 6, 1, 2, 1, 2,
  // 2, 1, 8. Nodes such as mgmt and enterprises have a name here but no definition in the modules.
  std::string tree =
      node("1", "iso",
           node("3", "org",
                node("6", "dod",
                     node("1", "internet",
                          node("2", "mgmt",
                               node("1", "mib-2",
                                    node("1", "system", node("1", "sysDescr") + node("3", "sysUpTime")) +
                                        node("2", "interfaces",
                                             node("2", "ifTable",
                                                  node("1", "ifEntry",
                                                       node("1", "ifIndex") + node("2", "ifDescr") +
                                                           node("6", "ifPhysAddress") + node("8", "ifOperStatus")))))) +
                          node("4", "private", node("1", "enterprises", node("1", "secretObj"))) +
                          node("6", "snmpV2", node("3", "snmpModules", node("1", "snmpMIB", node("1", "snmpMIBObjects",
                               node("5", "snmpTraps", node("3", "linkDown"))))))))));
  return "<db><ver>1.0</ver><mibdb>" + smi + test + hidden + extra_modules + "</mibdb><oidtree>" + tree +
         "</oidtree><fixups/></db>";
}

// The image is destroyed on return while the callers go on using the database, so the loader must
// not leave it pointing into the bytes it was given.
mibdb_ptr load_text(const std::string& xml) {
  mibdb_image img = mibdb_write_text(xml);
  return mibdb_load_bytes(img.bytes.data(), img.bytes.size());
}

// Gives a null answer a printable form, so that the tables can expect "(null)" and no std::string
// is built from a null pointer.
std::string str(const sz_ptr& p) { return p ? p.get() : "(null)"; }

// The undamaged image has to load first; otherwise each refusal below could have a cause other
// than its own damage.
TEST(MibdbLoad, TheWrittenFileLoadsAndDamagedOnesAreRefused) {
  mibdb_image good = mibdb_write_text(small_db());
  ASSERT_FALSE(good.bytes.empty());
  ASSERT_TRUE(mibdb_load_bytes(good.bytes.data(), good.bytes.size()));

  struct damage {
    const char* what;
    void (*apply)(mibdb_image&);
  };
  // The edits rest on this layout: offset 8 holds the file size, 12 the name pool's offset, 24 the
  // text pool's length, 32 the node section's length. A record has its entry count at 4 and its
  // entries from 8 on, each a name reference and a value reference of four bytes. So root_record +
  // 12 is the first entry's value, and first_child_entry + 12 is the value of the entry after it.
  // The name pool case sets the offset to size - name_len + 1, which ends the pool at size + 1.
  const damage cases[] = {
      {"size field one more", [](mibdb_image& i) { i.put32(8, uint32_t(i.bytes.size()) + 1); }},
      {"size field one less", [](mibdb_image& i) { i.put32(8, uint32_t(i.bytes.size()) - 1); }},
      {"file one byte longer", [](mibdb_image& i) { i.bytes.push_back('\0'); }},
      {"name pool one byte past the end",
       [](mibdb_image& i) { i.put32(12, uint32_t(i.bytes.size()) - i.name_len + 1); }},
      {"text pool one byte past the end", [](mibdb_image& i) { i.put32(24, uint32_t(i.bytes.size()) - i.text_off + 1); }},
      {"node section one byte past the end", [](mibdb_image& i) { i.put32(32, i.node_len + 1); }},
      {"value reference in neither pool", [](mibdb_image& i) { i.put32(i.root_record + 12, 0); }},
      {"name reference outside the name pool", [](mibdb_image& i) { i.put32(i.root_record + 8, i.text_off); }},
      {"root record's entries past its section", [](mibdb_image& i) { i.put32(i.root_record + 4, i.node_len / 8); }},
      {"a record used twice",
       [](mibdb_image& i) { i.put32(i.first_child_entry + 12, i.get32(i.first_child_entry + 4)); }},
      {"a record pointing at itself", [](mibdb_image& i) { i.put32(i.first_child_entry + 4, i.root_record); }},
      {"bad magic", [](mibdb_image& i) { i.bytes[5] = 'X'; }},
      {"short header", [](mibdb_image& i) { i.bytes.resize(35); }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one damage from hiding the effect of the next.
    mibdb_image img = good;
    c.apply(img);
    EXPECT_FALSE(mibdb_load_bytes(img.bytes.data(), img.bytes.size())) << c.what;
  }

  // The last record runs one entry past the node section.
  {
    mibdb_image img = good;
    // Asserts that the last record ends exactly where the section does, so one more entry must
    // cross the end: a count of 2 takes 8 + 16 = 24 bytes, a count of 3 takes 32.
    ASSERT_EQ(img.last_record + 8 + 8 * img.get32(img.last_record + 4), img.node_off + img.node_len);
    img.put32(img.last_record + 4, img.get32(img.last_record + 4) + 1);
    EXPECT_FALSE(mibdb_load_bytes(img.bytes.data(), img.bytes.size()));
  }

  // Version and parts.
  EXPECT_FALSE(load_text("<db><ver>1.1</ver><mibdb><a>1</a></mibdb><oidtree><a>1</a></oidtree><fixups><a>1</a></fixups></db>"));
  EXPECT_FALSE(load_text("<db><ver>1.0</ver><mibdb><a>1</a></mibdb><fixups><a>1</a></fixups></db>"));
  // The counterpart of the two refusals: the same small document with version 1.0 and its
  // "oidtree" present loads, so the version and the missing part were what failed.
  EXPECT_TRUE(load_text("<db><ver>1.0</ver><mibdb><a>1</a></mibdb><oidtree><a>1</a></oidtree><fixups><a>1</a></fixups></db>"));
}

// A document whose "mibdb" holds a chain reaching the given level.
mibdb_ptr load_depth(int deepest) {
  xml_ptr doc(xml_parse("<db><ver>1.0</ver><mibdb><a>1</a></mibdb><oidtree><a>1</a></oidtree><fixups><a>1</a></fixups></db>"));
  xml_obj* at = xml_find_child(doc.get(), "mibdb");  // level 1
  // Each step goes one level down, so the last "deeper" stands at the level asked for: 1024 adds
  // 1023 elements, levels 2 to 1024. The leaf below it is a plain value.
  for (int level = 2; level <= deepest; ++level) at = xml_add_new_child(at, "deeper");
  xml_add_value(at, "leaf", "x");
  mibdb_image img = mibdb_write(doc.get());
  return mibdb_load_bytes(img.bytes.data(), img.bytes.size());
}

// The last level accepted and the first one refused are both tested, so a limit that moves by one
// in either direction fails here.
TEST(MibdbLoad, NestingStopsAtLevel1024) {
  EXPECT_TRUE(load_depth(1024));
  EXPECT_FALSE(load_depth(1025));
}

TEST(MibdbLoad, LinksToPartsThatAreFreedAreSkipped) {
  // A fix-up into "fixups" itself (freed after loading) must not leave a dangling link.
  std::string xml = small_db();
  // The paths count children from 0 starting at the root: "1.0" is the first module in "mibdb",
  // "3.0" the first entry of "fixups". The 9 is the length of "<fixups/>", the empty element that
  // small_db() writes.
  xml.replace(xml.find("<fixups/>"), 9, "<fixups><fixup><from>1.0</from><to>3.0</to></fixup></fixups>");
  mibdb_ptr db = load_text(xml);
  ASSERT_TRUE(db);
  xml_obj* first_module = mibdb_next_module(db.get(), nullptr);
  // The load itself succeeds; just the link is dropped, and the module reads as having none.
  EXPECT_EQ(mibdb_link(first_module), nullptr);
}

TEST(MibdbLoad, FileMutationsNeverCrashTheLoader) {
  mibdb_image good = mibdb_write_text(small_db());
  // A fixed seed repeats the same mutations on every run, so a failing round can be reproduced.
  std::mt19937 rng(51);
  int loaded = 0;
  for (int round = 0; round < 1500; ++round) {
    // Each round starts again from the good image and makes one to four edits, which keeps enough
    // of the structure for some images to get past the loader's checks.
    std::string b = good.bytes;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0: b[rng() % b.size()] = char(rng()); break;
        case 1: {  // a plausible reference: somewhere in the file
          // Four-byte fields are aligned, so the place is a multiple of 4 and the last one still
          // has its four bytes inside the string. The value can reach size + 7, which adds a few
          // references just past the end, and is stored lowest byte first.
          size_t at = (rng() % (b.size() / 4)) * 4;
          uint32_t v = uint32_t(rng() % (b.size() + 8));
          for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
          break;
        }
        case 2: b.resize(rng() % b.size()); break;
        default: {  // counts
          size_t at = good.node_off + (rng() % (good.node_len / 4)) * 4;
          // Unsigned wrap-around is wanted here: draws of 8 to 63 give small counts from 0 to 55,
          // while 0 to 7 give huge ones from 4294967288 up.
          uint32_t v = uint32_t(rng() % 64) - 8;
          for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
        }
      }
      // Stops editing after a cut to almost nothing: the next edit would take a remainder by
      // b.size() or b.size() / 4, which must not be zero. The short string still goes to the
      // loader.
      if (b.size() < 8) break;
    }
    mibdb_ptr db = mibdb_load_bytes(b.data(), b.size());
    if (!db) continue;
    ++loaded;
    // Whatever loaded answers questions without reading past its trees.
    mibdb_client c(db.get());
    // A name with an index, a module-qualified row, a numeric OID with a rest and the "iso." form
    // take different ways through the lookup. The answers are not compared, since a mutation may
    // have changed them rightly.
    for (const char* q : {"ifOperStatus.3", "TEST-MIB.ifEntry", "1.3.6.1.2.1.2.2.1.6.1", "iso.3.6.1.2.1.1.3.0"}) {
      c.describe(q);
      c.get_oid_path(q);
    }
    const char* texts[] = {"1.3.6.1.2.1", "ifTable"};
    c.get_tree(texts, 2);
    c.get_type("TEST-MIB.ifEntry[2]");
  }
  EXPECT_GT(loaded, 100);  // the mutations also reach the code behind the loader
}

TEST(MibdbResolve, NamesAndOidsLeadToTheirNodes) {
  mibdb_ptr db = load_text(small_db());
  ASSERT_TRUE(db);
  struct row {
    const char* text;
    const char* oid;   // expected numeric OID with rest, "(null)" when unresolved
    const char* rest;  // expected rest
  };
  const row rows[] = {
      {"1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.3.0", "0"},
      {"iso.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.3.0", "0"},
      {"TEST-MIB.sysUpTime.0", "1.3.6.1.2.1.1.3.0", "0"},
      {"test-mib.sysUpTime.0", "1.3.6.1.2.1.1.3.0", "0"},  // module names ignore case
      {"sysUpTime.0", "1.3.6.1.2.1.1.3.0", "0"},
      {"ifPhysAddress.12", "1.3.6.1.2.1.2.2.1.6.12", "12"},
      {"ifEntry.8.3", "1.3.6.1.2.1.2.2.1.8.3", "3"},  // a descent by id
      {"interfaces.ifTable.ifEntry.ifDescr.7", "1.3.6.1.2.1.2.2.1.2.7", "7"},  // by name
      {"NO-SUCH-MIB.sysUpTime", "(null)", ""},  // falls back to the bare "NO-SUCH-MIB": unknown
      {"TEST-MIB.noSuch.0", "(null)", "0"},
      {"secretObj.0", "(null)", ""},          // only in a module not marked usable
      {"HIDDEN-MIB.secretObj.0", "1.3.6.1.4.1.1.0", "0"},
      {"sysDescr.0", "1.3.6.1.2.1.1.1.0", "0"},  // the usable module's, not HIDDEN-MIB's
      {"7.1", "(null)", ""},
      {"1.3.99.4", "1.3.99.4", "99.4"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(str(mibdb_numeric_oid(db.get(), r.text)), r.oid) << r.text;
    const char* rest = nullptr;
    xml_obj* n = mibdb_resolve(db.get(), r.text, &rest);
    // The rest is compared for a resolved text, and for an unresolved one just where the row names
    // a rest: "TEST-MIB.noSuch.0" finds no node but still reports "0". Other unresolved rows say
    // nothing about it.
    if (n || r.rest[0]) {
      EXPECT_STREQ(rest, r.rest) << r.text;
    }
  }
  EXPECT_EQ(str(mibdb_name_path(db.get(), "sysUpTime.0")), "iso.org.dod.internet.mgmt.mib-2.system.sysUpTime.0");
  // The short name is the node's name with its parent's before it, then the rest; "iso" has no
  // parent and stands alone.
  EXPECT_EQ(str(mibdb_short_name(db.get(), "1.3.6.1.2.1.2.2.1.8.4")), "ifEntry.ifOperStatus.4");
  EXPECT_EQ(str(mibdb_short_name(db.get(), "iso")), "iso");

  // The module walk.
  std::vector<std::string> names;
  // Null starts the walk and each module leads to the next in file order. HIDDEN-MIB is listed as
  // well: the usable mark limits bare names, not the walk.
  for (const xml_obj* m = mibdb_next_module(db.get(), nullptr); m; m = mibdb_next_module(db.get(), m))
    names.push_back(xml_get_text(m, "name", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"TEST-SMI", "TEST-MIB", "HIDDEN-MIB"}));
}

// Returns an empty string when the type resolves. "(no error)" marks a failure that left no
// message, so it cannot pass for success or for one of the expected texts.
std::string type_error(mibdb* db, const char* module, const char* symbol) {
  const char* error = nullptr;
  const xml_obj* m = mibdb_find_module(db, module);
  const xml_obj* t = mibdb_type_of_definition(db, mibdb_find_definition(db, m, symbol, true), &error);
  return t ? "" : (error ? error : "(no error)");
}

// The description returned belongs to the database: callers do not free it and may use it while
// the database lives. The error text is dropped, so a failure shows as null.
const xml_obj* type_of(mibdb* db, const char* module, const char* symbol) {
  const char* error = nullptr;
  return mibdb_type_of_definition(db, mibdb_find_definition(db, mibdb_find_module(db, module), symbol, true), &error);
}

TEST(MibdbType, ChainsTagsDivisorsAndTheCache) {
  // L0 to L127 each name the next type and L128 is the integer that ends the chain. Resolving L0
  // visits 129 definitions, L1 visits 128.
  std::string chain;
  for (int i = 0; i < 128; ++i)
    chain += def("construct", "L" + std::to_string(i), "<type><kind>L" + std::to_string(i + 1) + "</kind></type>");
  chain += def("construct", "L128", "<type><integer/></type>");
  std::string extra =
      chain + def("construct", "D2", "<hint>d-2</hint><type><kind>Integer32</kind></type>") +
      def("construct", "D15", "<hint>D-15</hint><type><integer/></type>") +
      def("construct", "Dneg", "<hint>d--3</hint><type><integer/></type>") +
      def("construct", "TagFirst", "<type><tag><ordinal>1</ordinal><key>APPLICATION</key></tag><integer/></type>") +
      def("construct", "TagLast", "<type><integer/><tag><ordinal>1</ordinal><key>APPLICATION</key></tag></type>") +
      def("construct", "Priv", "<type><tag><ordinal>2</ordinal><key>PRIVATE</key></tag><bytes/></type>") +
      def("construct", "Ctx", "<type><tag><ordinal>2</ordinal></tag><bytes/></type>") +
      def("construct", "Sized", "<type><bytes/><sizes><size><exact>4</exact></size><size><min>4</min><max>4</max></size>"
                                "<size><min>8</min><max>16</max></size></sizes><ranges><range><min>1</min><max>2</max></range></ranges></type>") +
      def("construct", "Conflict", "<type><integer/><bytes/></type>") +
      def("construct", "NoKind", "<type><options><option><name>a</name><value>1</value></option></options></type>") +
      def("construct", "NoType", "") + def("construct", "Missing", "<type><kind>Nowhere</kind></type>") +
      def("construct", "Chosen", "<type><choices><c><integer/></c></choices></type>") +
      def("construct", "TwoChoices", "<type><choices><c><integer/></c><d><bytes/></d></choices></type>") +
      def("construct", "ChoiceAndKind", "<type><kind>Integer32</kind><choices><c><integer/></c></choices></type>") +
      def("objid", "NotType", "") + def("construct", "ToObjid", "<type><kind>NotType</kind></type>") +
      def("construct", "Enum", "<type><kind>Integer32</kind><options><option><name>one</name><value>1</value></option>"
                               "<option><name>two</name><value>2</value></option></options></type>") +
      def("construct", "Restated", "<type><kind>Enum</kind><options><option><name>uno</name><value>1</value></option>"
                                   "<option><name>three</name><value>3</value></option></options></type>");
  mibdb_ptr db = load_text(small_db(extra));
  ASSERT_TRUE(db);
  mibdb* d = db.get();

  // Nothing in this chain refers back to itself: the message comes from the number of steps, so a
  // long but finite chain is refused like a circular one.
  EXPECT_EQ(type_error(d, "TEST-SMI", "L0"), "recursive typedef system");  // 129 steps
  EXPECT_EQ(type_error(d, "TEST-SMI", "L1"), "");                          // 128 steps
  EXPECT_EQ(type_error(d, "TEST-SMI", "Conflict"), "integral type conflict");
  // Named numbers alone do not make a type an integer; some step of the chain has to state the
  // kind.
  EXPECT_EQ(type_error(d, "TEST-SMI", "NoKind"), "no implicit kind defined");
  EXPECT_EQ(type_error(d, "TEST-SMI", "NoType"), "no type information available");
  EXPECT_EQ(type_error(d, "TEST-SMI", "Missing"), "linked kind was not found");
  // One choice is taken as the type itself, as "Chosen" shows below; two leave no single answer.
  EXPECT_EQ(type_error(d, "TEST-SMI", "TwoChoices"), "unsupported number of choices (!=1)");
  EXPECT_EQ(type_error(d, "TEST-SMI", "ChoiceAndKind"), "collision between choice and extended type");
  EXPECT_EQ(type_error(d, "TEST-SMI", "ToObjid"), "linked kind is not a construct");
  // The same objid gives two messages: reached through another type's kind it is "not a
  // construct", asked for directly it counts as not found.
  EXPECT_EQ(type_error(d, "TEST-SMI", "NotType"), "resource not found");

  struct expect {
    const char* symbol;
    const char* bintype;
    const char* textype;
    const char* divisor;  // "" when none
  };
  // A hint "d-N" divides by ten to the power N: "d-2" gives 100. "D-15" and "d--3" both end at the
  // largest divisor, ten to the tenth. A tag replaces the kind's own number with class plus
  // ordinal: APPLICATION 1 is 64 + 1 = 65, PRIVATE 2 is 192 + 2 = 194, and without a key it is
  // context-specific, 128 + 2 = 130. The text type stays that of the kind beneath, and the tag may
  // stand before or after it.
  const expect cases[] = {
      {"D2", "2", "integer", "100"},      {"D15", "2", "integer", "10000000000"},
      {"Dneg", "2", "integer", "10000000000"}, {"TagFirst", "65", "integer", ""},
      {"TagLast", "65", "integer", ""},   {"Priv", "194", "bytes", ""},
      {"Ctx", "130", "bytes", ""},        {"Sized", "4", "bytes", ""},
      {"Chosen", "2", "integer", ""},     {"TimeTicks", "67", "integer", ""},
  };
  for (const auto& c : cases) {
    const xml_obj* t = type_of(d, "TEST-SMI", c.symbol);
    ASSERT_TRUE(t) << c.symbol;
    EXPECT_STREQ(xml_get_text(t, "bintype", ""), c.bintype) << c.symbol;
    EXPECT_STREQ(xml_get_text(t, "textype", ""), c.textype) << c.symbol;
    EXPECT_STREQ(xml_get_text(t, "divisor", ""), c.divisor) << c.symbol;
  }
  // Sizes: "exact" counts as min and max, a repeat is kept once; bytes drop ranges.
  const xml_obj* sized = type_of(d, "TEST-SMI", "Sized");
  EXPECT_EQ(xml_to_string(xml_find_child(sized, "sizes"), "sizes", false, -1),
            "<sizes><size><min>4</min><max>4</max></size><size><min>8</min><max>16</max></size></sizes>");
  EXPECT_FALSE(xml_find_child(sized, "ranges"));
  // Integers keep ranges unless they have named numbers.
  EXPECT_TRUE(xml_find_child(type_of(d, "TEST-SMI", "D2"), "ranges"));
  // Enum takes its kind from Integer32, which does have a range, so the range is dropped because
  // of Enum's own options and not for want of one.
  EXPECT_FALSE(xml_find_child(type_of(d, "TEST-SMI", "Enum"), "ranges"));
  // A restated number keeps the most derived step's name, once.
  EXPECT_EQ(xml_to_string(xml_find_child(type_of(d, "TEST-SMI", "Restated"), "options"), "o", false, -1),
            "<o><option><name>uno</name><value>1</value></option><option><name>three</name><value>3</value></option>"
            "<option><name>two</name><value>2</value></option></o>");
  // Hints: the first along the chain, without leading blanks and quotes.
  EXPECT_STREQ(xml_get_text(type_of(d, "TEST-MIB", "ifPhysAddress"), "hint", ""), "1x:");
  // sysDescr has no hint of its own; this one comes from DisplayString, which TEST-MIB imports
  // from TEST-SMI, so the search goes on across modules.
  EXPECT_STREQ(xml_get_text(type_of(d, "TEST-MIB", "sysDescr"), "hint", ""), "255a");

  // The cache: a second request resolves nothing and answers the same description.
  const xml_obj* first = type_of(d, "TEST-MIB", "ifOperStatus");
  // Read after the first request, which may itself have resolved the type. The counter takes no
  // database argument, so nothing else may resolve types between the two readings.
  uint64_t resolutions = mibdb_resolve_count();
  EXPECT_EQ(type_of(d, "TEST-MIB", "ifOperStatus"), first);
  EXPECT_EQ(mibdb_resolve_count(), resolutions);

  // Rows and tables.
  const xml_obj* row = type_of(d, "TEST-MIB", "ifEntry");
  EXPECT_STREQ(xml_get_text(row, "textype", ""), "sequence");
  // 48 is the BER tag of a sequence: 16 with the constructed bit 32.
  EXPECT_STREQ(xml_get_text(row, "bintype", ""), "48");
  EXPECT_EQ(xml_count_elements(xml_find_child(row, "items"), "item"), 3u);
  const xml_obj* table = type_of(d, "TEST-MIB", "ifTable");
  EXPECT_STREQ(xml_get_text(table, "textype", ""), "array");
  // "of" repeats the kind as the table's definition writes it, with a capital I; it is not
  // replaced by the name of the object ifEntry.
  EXPECT_STREQ(xml_get_text(table, "of", ""), "IfEntry");
}

TEST(MibdbClient, LocalAnswers) {
  mibdb_ptr db = load_text(small_db());
  ASSERT_TRUE(db);
  // The client gets a plain pointer while db keeps the ownership, so the database has to outlive
  // the client.
  mibdb_client c(db.get());
  EXPECT_EQ(str(c.get_oid_path("ifOperStatus.5")), "1.3.6.1.2.1.2.2.1.8.5");
  EXPECT_EQ(str(c.get_oid_path("nothing.5")), "(null)");

  // The whole answer is compared as text, so the order of its elements is fixed here too. The
  // query names the instance: sysDescr is the node found and the trailing 0 becomes the index
  // part.
  xml_ptr d = c.describe("1.3.6.1.2.1.1.1.0");
  ASSERT_TRUE(d);
  EXPECT_EQ(xml_to_string(d.get(), "d", false, -1),
            "<d><oid-path>1.3.6.1.2.1.1.1.0</oid-path><name-path>iso.org.dod.internet.mgmt.mib-2.system.sysDescr.0"
            "</name-path><index-part>0</index-part><unknown-part></unknown-part><named>sysDescr</named><mib>TEST-MIB</mib>"
            "<access>read-only</access><status>current</status><description>A text.</description>"
            "<type><hint>255a</hint><sizes><size><min>0</min><max>255</max></size></sizes><bintype>4</bintype>"
            "<textype>bytes</textype></type></d>");
  xml_ptr e = c.describe("ifEntry");
  ASSERT_TRUE(e);
  EXPECT_STREQ(xml_get_text(e.get(), "indexs/index/name", ""), "ifIndex");
  // "system" is an objid without a type. The answer still comes, with "typeerror" where the type
  // would be, so a caller must look for that and not just for null.
  xml_ptr sys = c.describe("system");
  ASSERT_TRUE(sys);
  EXPECT_STREQ(xml_get_text(sys.get(), "typeerror", ""), "resource not found");

  // The number in brackets is a position in the row's sequence counted from 0, not an arc: [2] is
  // ifOperStatus, whose options begin with "up". As an arc, 2 would be ifDescr.
  xml_ptr t = c.get_type("TEST-MIB.ifEntry[2]");
  ASSERT_TRUE(t);
  EXPECT_STREQ(xml_get_text(t.get(), "named", ""), "ifEntry[2]");
  EXPECT_STREQ(xml_get_text(t.get(), "type/options/option/name", ""), "up");
  xml_ptr t2 = c.get_type(" TEST-MIB . ifEntry [ 1 ] ");
  ASSERT_TRUE(t2);
  EXPECT_STREQ(xml_get_text(t2.get(), "type/hint", ""), "255a");
  // The row has three members, so [9] is past the end. That is a type error inside an answer,
  // while the malformed requests below, which lack a module name, give null.
  xml_ptr t3 = c.get_type("TEST-MIB.ifEntry[9]");
  ASSERT_TRUE(t3);
  EXPECT_STREQ(xml_get_text(t3.get(), "typeerror", ""), "resource not found");
  EXPECT_FALSE(c.get_type("ifEntry[2]"));
  EXPECT_FALSE(c.get_type(".ifEntry"));

  const char* texts[] = {"ifEntry", "linkDown"};
  xml_ptr tree = c.get_tree(texts, 2);
  ASSERT_TRUE(tree);
  // The answer keeps every ancestor: iso, org, dod, internet, mgmt, mib-2, interfaces, ifTable and
  // ifEntry are nine nodes, with a "nodes" element between each two.
  const xml_obj* entry = xml_find_path(tree.get(), "node/nodes/node/nodes/node/nodes/node/nodes/node/nodes/node/nodes/node/nodes/node/nodes/node",
                                       "name", "ifEntry", false);
  ASSERT_TRUE(entry);
  EXPECT_STREQ(xml_get_text(entry, "icon", ""), "row");
  EXPECT_STREQ(xml_get_text(entry, "oid", ""), "1.3.6.1.2.1.2.2.1");
  // Depth counts the levels below a node: ifEntry has just leaves under it and gets 1, its child
  // ifIndex gets 0.
  EXPECT_STREQ(xml_get_text(entry, "depth", ""), "1");
  const xml_obj* index = xml_find_child_with_value(xml_find_child(entry, "nodes"), "node", "name", "ifIndex", false);
  ASSERT_TRUE(index);
  EXPECT_STREQ(xml_get_text(index, "icon", ""), "leaf");
  EXPECT_STREQ(xml_get_text(index, "iskey", ""), "1");
  EXPECT_STREQ(xml_get_text(index, "depth", ""), "0");
  // The direct parent is the "nodes" element; the table's own node is one step further up.
  const xml_obj* table = entry->parent->parent;
  EXPECT_STREQ(xml_get_text(table, "icon", ""), "table");
  // linkDown is ten nodes deep, which with the nine "nodes" elements between them makes the 19
  // steps of this path. It also shows that both requested texts went into one tree.
  EXPECT_TRUE(xml_find_path(tree.get(), "?/?/?/?/?/?/?/?/?/?/?/?/?/?/?/?/?/?/?", "icon", "trap", false));
  EXPECT_FALSE(c.get_tree(texts, 0));

  // A null database is a valid argument, as mib_base() can return one: every question is then
  // answered with null.
  mibdb_client none(static_cast<mibdb*>(nullptr));
  EXPECT_FALSE(none.describe("sysDescr.0"));
  EXPECT_FALSE(none.get_oid_path("sysDescr.0"));
}

// Each thread has a client of its own, but all share one freshly loaded database, so the first
// requests for a type can meet while its cache is still empty.
TEST(MibdbClient, ThreadsDescribingTheSameObjectsAtOnce) {
  mibdb_ptr db = load_text(small_db());
  ASSERT_TRUE(db);
  std::vector<std::thread> threads;
  // Sized before the threads start: each one writes its own element, so no lock is needed and the
  // vector never moves. The strings are read after the joins.
  std::vector<std::string> answers(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      mibdb_client c(db.get());
      for (int i = 0; i < 50; ++i) {
        for (const char* q : {"ifOperStatus.1", "sysDescr.0", "ifPhysAddress.2", "sysUpTime.0", "ifEntry"}) {
          xml_ptr a = c.describe(q);
          // Among the five queries the letters match "ifOperStatus.1" alone; ifPhysAddress and
          // ifEntry have another third letter. Each round overwrites the answer, so the last of
          // the 50 is what gets compared.
          if (q[0] == 'i' && q[2] == 'O') answers[size_t(t)] = xml_to_string(a.get(), "a", false, -1);
        }
        c.get_type("TEST-MIB.ifEntry[2]");
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
  // Equal answers could all be equally empty; the second named number shows that the type was
  // resolved in full.
  EXPECT_NE(answers[0].find("<name>down</name>"), std::string::npos);
}

}  // namespace
