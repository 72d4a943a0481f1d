// The status data replies byte for byte over a store full of ties (names that differ only in case
// or not at all, many monitors and containers in one state), for every view and selection the
// pages ask for: the replies are pinned in data/status_replies.txt, written by the list sort and
// reply writers before they were made faster, so a faster path that orders one tie differently
// or writes one byte more shows here. KX_STATUS_REPLIES_WRITE=<file> writes the replies there
// instead (to pin a deliberate change).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/web/status_fixture.h"
#include "web/pages/status/status_data.h"
#include "harness/test_paths.h"

namespace {

class StatusReplyBytes : public kx_test::status_fixture {
 protected:
  void SetUp() override {
    kx6_group_obj* root = group(3899998, 900, "Root", nullptr);
    cfg_root_group_id() = 900;
    kx6_group_obj* managed = group(3899968, 901, "All Managed Devices", root);
    cfg_singleton_set(3899968, managed);
    // Group and device names repeat with other cases, so the name key ties often.
    const char* group_names[] = {"Servers", "servers", "Edge", "SERVERS", "Lab &amp; Test"};
    const char* device_names[] = {"box", "Box", "router \"core\"", "box", "Printer", "printer", "nas"};
    const char* monitor_names[] = {"ping", "Ping", "http", "HTTP", "disk (C:)", "ping", "smtp", "\xc3\xa9t\xc3\xa9"};
    const uint32_t states[] = {MONITOR_UP,        MONITOR_DOWN,          MONITOR_UP,       MONITOR_WARN,
                               MONITOR_LOST,      MONITOR_UP,            MONITOR_DISABLED, MONITOR_MAINTENANCE,
                               MONITOR_SUSPENDED, MONITOR_UNINITIALIZED, MONITOR_UP,       MONITOR_LISTENING};
    int64_t next_monitor = 10000;
    for (int g = 0; g < 5; ++g) {
      kx6_group_obj* grp = group(3899997, 1000 + g, group_names[g], root);
      for (int d = 0; d < 7; ++d) {
        kx6_group_obj* dev = group(3899973, 2000 + g * 10 + d, device_names[(g + d) % 7], grp);
        managed->dependencies().insert(dev);
        // A device of one state throughout beside mixed ones, so containers tie on status too.
        const int count = 3 + (g * 7 + d) % 9;
        for (int m = 0; m < count; ++m, ++next_monitor) {
          const uint32_t state = d == 3 ? MONITOR_UP : states[(next_monitor * 7) % 12];
          kx6_monitor_obj* mon = monitor(next_monitor, monitor_names[(next_monitor * 3) % 8], state, dev);
          if (next_monitor % 11 == 0) grp->dependencies().insert(mon);
        }
      }
    }
    admin = user(60, "", true);
    viewer = session(4242,
                     "<vs><ui><reports><detail><refresh>5</refresh><hidedown>1</hidedown></detail><noc><height>50"
                     "</height></noc></reports><cols><detail><col><kind>p</kind><name>Name</name><value>name</value>"
                     "</col><col><kind>x</kind><value>\\/id</value><width>20</width></col><col><kind>q</kind>"
                     "<value>id</value></col></detail></cols></ui></vs>");
  }

  // The digits after `key` become "0": the replies carry the time they were made.
  static std::string zero_after(std::string s, const std::string& key) {
    const size_t at = s.find(key);
    if (at == std::string::npos) return s;
    const size_t from = at + key.size();
    return s.replace(from, s.find_first_not_of("0123456789", from) - from, "0");
  }

  kx6_user_obj* admin = nullptr;
  kx6_viewstate_obj* viewer = nullptr;
};

struct reply_case {
  const char* name;
  bool xml;  // ajax/get, else ajax/json
  cgi_fields query, body;
  bool with_session;
};

TEST_F(StatusReplyBytes, EveryViewAnswersThePinnedBytes) {
  const std::vector<reply_case> cases = {
      {"groups view", false, {{"preset", "groups"}, {"k", "groups"}}, {}, false},
      {"groups view of two groups", false, {{"preset", "groups"}, {"k", "groups"}, {"q", "1000,1003"}}, {}, false},
      {"detail of a group", false, {{"preset", "detail"}, {"q", "1000"}, {"c", "p(\"name\")"}, {"c", "p(\"state.text\")"}}, {}, false},
      {"detail of a device", false, {{"preset", "detail"}, {"q", "2012"}, {"c", "p(\"name\")"}, {"c", "p(\"state.text\")"}}, {}, false},
      {"detail with saved columns", false, {{"preset", "detail"}, {"q", "1001 1002"}}, {}, true},
      {"noc of All Managed Devices", false, {{"preset", "noc"}, {"q", "901"}, {"c", "p(\"name\")"}}, {}, true},
      {"every monitor", false, {{"c", "p(\"id\")"}, {"c", "p(\"name\")"}}, {}, false},
      {"counts of every monitor", false, {}, {{"k", "monitors"}, {"hideup", "true"}, {"hidewarn", "true"},
                                              {"hidedown", "true"}, {"hidelost", "true"}}, false},
      {"every monitor and container, not hidden", false, {{"k", "monitors"}, {"q", "900"}, {"nohide", "true"}}, {}, false},
      {"xml of the groups", true, {{"preset", "groups"}, {"k", "groups"}}, {}, false},
      {"xml of a group's monitors", true, {{"q", "1002"}, {"c", "p(\"name\")"}}, {}, false},
      {"xml of every monitor", true, {{"preset", "detail"}, {"hideup", "true"}}, {}, true},
  };
  std::string replies;
  for (const reply_case& c : cases) {
    std::string text;
    kx6_viewstate_obj* s = c.with_session ? viewer : nullptr;
    const bool answered =
        c.xml ? ajax_get_text(c.query, c.body, s, admin, text) : ajax_json_text(c.query, c.body, s, admin, text);
    ASSERT_TRUE(answered) << c.name;
    text = c.xml ? zero_after(text, "utc=\"") : zero_after(text, "\"UTC\":");
    // Name, length and text: the XML replies hold line breaks of their own.
    replies += std::string(c.name) + "\n" + std::to_string(text.size()) + "\n" + text + "\n";
  }
  if (const char* out = std::getenv("KX_STATUS_REPLIES_WRITE")) {
    std::ofstream(out, std::ios::binary) << replies;
    GTEST_SKIP() << "replies written to " << out;
  }
  std::ifstream in(kx_test::source_path("tests/web/status/data/status_replies.txt"), std::ios::binary);
  ASSERT_TRUE(in) << "tests/web/status/data/status_replies.txt is missing";
  std::stringstream pinned;
  pinned << in.rdbuf();
  // Case by case, so a difference names its view.
  std::istringstream want(pinned.str()), got(replies);
  auto next = [](std::istringstream& in, std::string& name, std::string& text) {
    std::string size;
    if (!std::getline(in, name) || !std::getline(in, size)) return false;
    text.assign(std::stoul(size), '\0');
    in.read(text.data(), std::streamsize(text.size()));
    return bool(in.ignore(1));
  };
  std::string want_name, want_text, got_name, got_text;
  while (next(got, got_name, got_text)) {
    ASSERT_TRUE(next(want, want_name, want_text)) << "not pinned: " << got_name;
    EXPECT_EQ(got_name, want_name);
    EXPECT_EQ(got_text, want_text) << got_name;
  }
  EXPECT_FALSE(next(want, want_name, want_text)) << "pinned but not asked: " << want_name;
}

}  // namespace
