// Entry files of the network scan list and the entries' states and look-ups, in a store folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <string>

#include "config/store_test_support.h"
#include "base/job_queue.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_jobs.h"
#include "discovery/netscan/netscan_ranges.h"
#include "discovery/netscan/netscan_record.h"

namespace {

xml_ptr parse(const std::string& text) {
  xml_ptr tree(xml_parse(text.c_str()));
  EXPECT_TRUE(tree) << text;
  return tree;
}

class NetscanEntries : public kx_test::store_fixture {
 protected:
  // Every file below the store root, so a refused id can be shown to have touched nothing.
  std::vector<std::string> all_files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path))
      if (e.is_regular_file()) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(NetscanEntries, IdsThatAreNotAllDigitsAreRefused) {
  write_file("config/netscan/1.x", "");
  write_file("1.x", "<x/>");
  const std::vector<std::string> before = all_files();
  const char* const bad[] = {"../1", "", "1a", "-1", " 1", "1/2", "1\\2", "0", "+1", "99999999999999999999"};
  for (const char* id : bad) {
    SCOPED_TRACE(id);
    xml_ptr tree = parse("<t><a>1</a></t>");
    EXPECT_FALSE(netscan_id_usable(id));
    EXPECT_FALSE(netscan_load_entry(id));
    EXPECT_FALSE(netscan_save_entry_file(id, tree.get()));
    EXPECT_FALSE(netscan_delete_entry_file(id));
    EXPECT_FALSE(netscan_reset_entry_file(id, false));
    EXPECT_TRUE(netscan_reset_entry_file(id, true));  // nothing to keep: left alone
  }
  EXPECT_EQ(all_files(), before);
  EXPECT_FALSE(netscan_reset_entry_file(nullptr, true));
}

TEST_F(NetscanEntries, SavedFileReadsBackStampedAndResetKeepsOnlyTheWantedList) {
  xml_ptr tree = parse(
      "<t><typeid>1</typeid><entry><type>PING</type></entry><addserver><addr>10.80.0.11</addr>"
      "<wantedlist><notwanted>PING:16;</notwanted></wantedlist></addserver></t>");
  ASSERT_TRUE(netscan_save_entry_file("1700000123", tree.get()));
  EXPECT_EQ(xml_get_text(tree.get(), "typeid", ""), std::string("3899974"));
  EXPECT_TRUE(exists("config/netscan/1700000123.x"));
  xml_ptr back = netscan_load_entry("1700000123");
  ASSERT_TRUE(back);
  EXPECT_EQ(xml_get_text(back.get(), "id", ""), std::string("1700000123"));
  EXPECT_EQ(xml_get_text(back.get(), "entry/type", ""), std::string("PING"));

  ASSERT_TRUE(netscan_reset_entry_file("1700000123", true));
  back = netscan_load_entry("1700000123");
  ASSERT_TRUE(back);
  EXPECT_EQ(xml_find_child(back.get(), "entry"), nullptr);
  EXPECT_EQ(xml_get_text(back.get(), "addserver/addr", "gone"), std::string("gone"));
  EXPECT_EQ(xml_get_text(back.get(), "addserver/wantedlist/notwanted", ""), std::string("PING:16;"));

  // A file without a wanted list stays as it is.
  xml_ptr plain = parse("<t><entry><type>TCP</type></entry></t>");
  ASSERT_TRUE(netscan_save_entry_file("1700000124", plain.get()));
  ASSERT_TRUE(netscan_reset_entry_file("1700000124", true));
  back = netscan_load_entry("1700000124");
  ASSERT_TRUE(back);
  EXPECT_EQ(xml_get_text(back.get(), "entry/type", ""), std::string("TCP"));

  EXPECT_TRUE(netscan_reset_entry_file("1700000124", false));
  EXPECT_FALSE(exists("config/netscan/1700000124.x"));
  EXPECT_FALSE(netscan_delete_entry_file("1700000124"));
}

TEST_F(NetscanEntries, SettingAStateGivesTheEntryItsFileAndWeight) {
  struct state_case {
    const char* state;
    const char* weight;  // expected after the call, starting from "9"
  };
  const state_case cases[] = {{"queued", "5"}, {"scanned", "3"}, {"scanning", "4"}, {"error", "1"},
                              {"added", "2"},  {"manual", "9"},  {nullptr, "9"}};
  for (const state_case& c : cases) {
    SCOPED_TRACE(c.state ? c.state : "(none)");
    xml_ptr entry = parse("<entry><ip>10.80.0.11</ip><state>old</state><state_weight>9</state_weight></entry>");
    const int64_t id = netscan_set_entry_state(entry.get(), c.state, nullptr, 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(xml_get_text(entry.get(), "file", ""), std::to_string(id));
    EXPECT_EQ(xml_get_text(entry.get(), "state", ""), std::string(c.state ? c.state : "old"));
    EXPECT_EQ(xml_get_text(entry.get(), "state_weight", ""), std::string(c.weight));
    const std::string file = "config/netscan/" + std::to_string(id) + ".x";
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(std::filesystem::file_size(native(file)), 0u);  // new entries start with an empty file
    EXPECT_FALSE(netscan_load_entry(std::to_string(id).c_str()));
  }

  xml_ptr entry = parse("<entry/>");
  xml_ptr tree = parse("<t><entry><type>PING</type></entry></t>");
  EXPECT_EQ(netscan_set_entry_state(entry.get(), "scanned", tree.get(), 1700000200), 1700000200);
  xml_ptr back = netscan_load_entry("1700000200");
  ASSERT_TRUE(back);
  EXPECT_EQ(xml_get_text(back.get(), "addserver/file", ""), std::string("1700000200"));
}

TEST(NetscanFind, EntriesByNamesThenAddress) {
  xml_ptr entries = parse(
      "<entries>"
      "<entry><file>1</file><ip>10.80.0.11</ip><name>h1.lan</name><names><name>h1</name></names></entry>"
      "<entry><ip>10.80.0.12</ip><names><name>h2</name></names></entry>"
      "<entry><file>3</file><ip>10.80.0.12</ip></entry>"
      "<entry><file>4</file><ip>10.80.0.14</ip><names><name>h4</name></names></entry>"
      "</entries>");
  struct find_case {
    const char* candidate;
    const char* file;  // of the entry found; null: none
  };
  const find_case cases[] = {
      {"<c><ip>10.9.9.9</ip><names><name>H1.LAN</name></names></c>", "1"},
      {"<c><ip>10.9.9.9</ip><names><name>x</name><name>h1</name></names></c>", "1"},
      {"<c><ip>10.80.0.12</ip><names><name>h2</name></names></c>", "3"},  // the named one has no file
      {"<c><ip>10.80.0.14</ip><names><name>other</name></names></c>", "4"},
      {"<c><ip>10.80.0.11</ip></c>", nullptr},                             // no name: never found
      {"<c><ip>10.80.0.11</ip><names><name></name></names></c>", nullptr},
      {"<c><ip>10.8.8.8</ip><names><name>nobody</name></names></c>", nullptr},
  };
  for (const find_case& c : cases) {
    xml_ptr candidate = parse(c.candidate);
    const xml_obj* found = netscan_find_entry(candidate.get(), entries.get());
    if (!c.file) {
      EXPECT_EQ(found, nullptr) << c.candidate;
    } else {
      ASSERT_NE(found, nullptr) << c.candidate;
      EXPECT_EQ(xml_get_text(found, "file", ""), std::string(c.file)) << c.candidate;
    }
  }
  xml_ptr nameless = parse("<entry><file>9</file></entry>");
  xml_ptr bare = parse("<c><names/></c>");
  EXPECT_TRUE(netscan_names_match(bare.get(), nameless.get()));
  xml_ptr named = parse("<c><names><name>a</name></names></c>");
  EXPECT_FALSE(netscan_names_match(named.get(), nameless.get()));
}

}  // namespace

namespace {

TEST(NetscanJobs, ItemsCarryTheEntrysFileId) {
  uint32_t end = 0;
  job_queue_snapshot(0, end);
  const uint32_t from = end;
  xml_ptr entry = parse("<entry><file>1700000300</file></entry>");
  xml_ptr no_file = parse("<entry/>");
  xml_ptr bad_file = parse("<entry><file>12x</file></entry>");
  EXPECT_TRUE(netscan_post_entry("scanning", entry.get()));
  EXPECT_TRUE(netscan_post_entry("deleted", no_file.get()));
  EXPECT_TRUE(netscan_post_entry("error", bad_file.get()));
  EXPECT_TRUE(netscan_post_recomputed(nullptr, entry.get()));
  EXPECT_TRUE(netscan_post_recomputed("added", entry.get()));
  EXPECT_TRUE(netscan_post_found("10.80.0.11", "Discovered available Monitor :HTTP"));
  EXPECT_TRUE(netscan_post_found(nullptr, "found"));
  EXPECT_TRUE(netscan_post_worker(true));
  EXPECT_TRUE(netscan_post_worker(false));
  struct item {
    uint32_t kind;
    const char* text;
    int64_t id;
  };
  const item expected[] = {
      {0, "scanning", 1700000300}, {0, "deleted", 0}, {0, "error", 0}, {5, "scanned", 1700000300},
      {5, "added", 1700000300}, {2, "10.80.0.11: Discovered available Monitor :HTTP", 0}, {2, "found", 0},
      {4, "Start", 0}, {4, "Stop", 0},
  };
  // Other tests of this binary may post too; ours are the records from `from` on, in order.
  const std::vector<job_record> got = job_queue_snapshot(from, end);
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, expected[i].kind) << i;
    EXPECT_EQ(got[i].text.value_or("(none)"), expected[i].text) << i;
    EXPECT_EQ(got[i].id, expected[i].id) << i;
  }
}

}  // namespace


namespace {

std::string ranges_xml(const std::vector<std::pair<const char*, const char*>>& pairs) {
  std::string t = "<list><config><iprange>";
  int n = 0;
  for (const auto& p : pairs) {
    const std::string name = "r" + std::to_string(n++);
    t += "<" + name + "><and0><start>" + p.first + "</start><stop>" + p.second + "</stop></and0></" + name + ">";
  }
  return t + "</iprange></config></list>";
}

TEST(NetscanRanges, OverlapsAreCountedOnce) {
  struct range_case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> ranges;
    uint64_t count;
    size_t kept;
  };
  const range_case cases[] = {
      {"none", {}, 0, 0},
      {"one, ends reversed", {{"10.0.0.20", "10.0.0.11"}}, 10, 1},
      {"a range bridging two", {{"10.0.0.1", "10.0.0.10"}, {"10.0.0.20", "10.0.0.30"}, {"10.0.0.5", "10.0.0.25"}}, 30, 1},
      {"contained", {{"10.0.0.1", "10.0.0.100"}, {"10.0.0.5", "10.0.0.6"}}, 100, 1},
      {"apart", {{"10.0.1.1", "10.0.1.1"}, {"10.0.0.1", "10.0.0.2"}}, 3, 2},
      {"bad ends skipped", {{"10.0.0.1", "host"}, {"10.0.0.300", "10.0.0.1"}, {"10.0.0.1", "10.0.0.4"}}, 4, 1},
      {"across an octet", {{"10.0.0.250", "10.0.1.5"}}, 12, 1},
      {"everything", {{"0.0.0.0", "255.255.255.255"}}, 4294967296ull, 1},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(c.name);
    xml_ptr list(xml_parse(ranges_xml(c.ranges).c_str()));
    ASSERT_TRUE(list);
    netscan_range_table table{{1, 2}};
    EXPECT_EQ(netscan_read_ip_range(list.get(), &table), c.count);
    EXPECT_EQ(table.size(), c.kept);
  }
  EXPECT_EQ(netscan_read_ip_range(nullptr, nullptr), 0u);
}

}  // namespace

namespace {

TEST_F(NetscanEntries, RecordedScanKeepsTheWantedListAndCountsChecks) {
  // The stored entry file: the user did not want PING.
  xml_ptr stored = parse("<t><addserver><wantedlist><notwanted>PING:16;</notwanted></wantedlist></addserver></t>");
  ASSERT_TRUE(netscan_save_entry_file("1700000400", stored.get()));
  xml_ptr result = parse(
      "<r><entry><type>PING</type></entry><entry><type>TCP</type><u80><port>80</port></u80></entry>"
      "<entry><type>memory</type><memoryscan><u0><tactic>wmi</tactic><successful_tactics>0</successful_tactics>"
      "</u0></memoryscan></entry></r>");
  xml_ptr entry = parse("<entry><ip>10.80.0.11</ip><file>1700000400</file><names><name>h1</name></names></entry>");
  xml_ptr settings = parse("<s><nv><monitors><u7><recommend>true</recommend></u7><u16><recommend>true</recommend></u16>"
                           "</monitors></nv></s>");
  ASSERT_TRUE(netscan_record_scan_result(result.get(), entry.get(), "1700000400", "10.80.0.11", 1, settings.get()));
  // PING is checked (the wanted list is not asked for PING), the web port too.
  EXPECT_EQ(xml_get_text(entry.get(), "checkcount", ""), std::string("2"));
  EXPECT_EQ(xml_get_text(result.get(), "scansuccess", ""), std::string("true"));
  xml_ptr back = netscan_load_entry("1700000400");
  ASSERT_TRUE(back);
  EXPECT_EQ(xml_get_text(back.get(), "addserver/addr", ""), std::string("h1"));
  EXPECT_EQ(xml_get_text(back.get(), "addserver/wantedlist/notwanted", ""), std::string("PING:16;"));
  EXPECT_EQ(xml_get_text(back.get(), "entry/checkcount", ""), std::string("2"));

  xml_ptr silent = parse("<r><entry><type>memory</type></entry></r>");
  ASSERT_TRUE(netscan_record_scan_result(silent.get(), nullptr, nullptr, "10.80.0.13", 1, settings.get()));
  EXPECT_EQ(xml_get_text(silent.get(), "scansuccess", ""), std::string("false"));
  EXPECT_EQ(xml_get_text(silent.get(), "addserver/addr", ""), std::string("10.80.0.13"));
  EXPECT_FALSE(netscan_record_scan_result(nullptr, nullptr, nullptr, nullptr, 1, settings.get()));
}

}  // namespace
