/*
 * Checks how the schedule, task, plug-in and metric records are filled from JSON, written back,
 * copied and moved, with no agent or network involved. Tables of rows drive the reading tests: a
 * row pairs an input with the expected value or with a mark for a failed read. A small helper
 * turns a thrown exception into its text, so one loop can compare both outcomes. Part of each
 * message comes from the JSON library, so the loops search for a fragment instead of comparing the
 * whole text.
 */
#include "clients/vozi_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using kx_vozi::json;

namespace {

// An empty result means that nothing was thrown. The JSON library's exceptions derive from
// std::exception, so they are caught here as well.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(VoziRecords, ScheduleReadsAndWrites) {
  struct row {
    const char* json_text;
    int32_t type;  // -1: reading fails
  } rows[] = {
      {R"({"type":"CRON","interval":"5s"})", 2},
      {R"({"type":"Windowed","interval":"5s"})", 1},
      {R"({"type":"weekly","interval":"5s"})", 0},
      {R"({"type":"simple"})", -1},
      {R"({"interval":"5s"})", -1},
  };
  for (const row& r : rows) {
    kx_vozi::VoziSchedule s;
    // Preset to 1 so that the row "weekly" proves something: an unknown name must set the type to
    // 0, not leave the old value. Known names are matched without regard to case, as "CRON" gives
    // 2.
    s.type = 1;
    std::string error = failure_of([&] { s.FromJson(json::parse(r.json_text)); });
    if (r.type < 0) {
      // A missing member is read as null, so leaving out the type and leaving out the interval end
      // in the same message.
      EXPECT_NE(error.find("type must be string, but is null"), std::string::npos) << r.json_text << ": " << error;
    } else {
      EXPECT_EQ(error, "") << r.json_text;
      EXPECT_EQ(s.type, r.type) << r.json_text;
      EXPECT_EQ(s.interval, "5s");
    }
  }
  kx_vozi::VoziSchedule s;
  s.interval = "35s";
  // The two timestamps are written only once they hold text, so neither appears here.
  EXPECT_EQ(s.ToJson(), json::parse(R"({"type":"simple","interval":"35s"})"));
  s.start_time = "a";
  // Reading into a used record replaces only the optional members that are present: start_time
  // keeps its "a" while stop_timestamp brings "b".
  s.FromJson(json::parse(R"({"type":"cron","interval":"1s","stop_timestamp":"b"})"));
  EXPECT_EQ(s.ToJson(), json::parse(R"({"type":"cron","interval":"1s","start_timestamp":"a","stop_timestamp":"b"})"));
  // The known types are 0, 1 and 2. A 3 has no name to write, so ToJson throws instead of
  // producing a schedule without a valid type.
  s.type = 3;
  EXPECT_EQ(failure_of([&] { s.ToJson(); }), "invalid map<K, T> key");
}

TEST(VoziRecords, TaskDefinitionReadsAndWrites) {
  // A fresh record: four members, the one plug-in slot null.
  EXPECT_EQ(kx_vozi::VoziTaskDefinition().ToJson().dump(),
            R"({"max-failures":10,"plugins":[null],"schedule":{"interval":"","type":"simple"},"version":2})");

  const char* base = R"("name":"n","id":"t-1","schedule":{"type":"simple","interval":"35s"})";
  struct row {
    std::string extra;
    // Zero can serve as the mark because no row expects a limit of 0. Numbers are cut, not rounded
    // (3.9 gives 3), true counts as 1, and a missing member leaves the default of 10.
    uint32_t max_failures;  // 0: reading fails
  } rows[] = {
      {"", 10},
      {R"(,"max-failures":3.9)", 3},
      {R"(,"max-failures":true)", 1},
      {R"(,"max-failures":7)", 7},
      {R"(,"max-failures":"3")", 0},
  };
  for (const row& r : rows) {
    kx_vozi::VoziTaskDefinition t;
    // The base text has no braces, so that each row can slip its extra member in between the base
    // and the plugins.
    const std::string text = std::string("{") + base + r.extra + R"(,"plugins":[{"a":1}]})";
    std::string error = failure_of([&] { t.ParseJson(text); });
    if (r.max_failures == 0) {
      EXPECT_NE(error.find("kx_vozi::VoziTaskDefinition::ParseJson - Error parsing JSON to task definition: "),
                std::string::npos) << error;
      EXPECT_NE(error.find("type must be number, but is string"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "") << text;
      EXPECT_EQ(t.max_failures, r.max_failures) << text;
      EXPECT_EQ(t.id, "t-1");
      EXPECT_EQ(t.schedule.interval, "35s");
      EXPECT_EQ(t.plugins, json::parse(R"([{"a":1}])"));  // kept whole, not unwrapped
    }
  }
  // Text that is not JSON is the library's own parse error; a missing id is wrapped, the name read stays.
  kx_vozi::VoziTaskDefinition t;
  EXPECT_THROW(t.ParseJson(std::string("{not json")), json::parse_error);
  // A failed read is not rolled back: the name is stored before the missing id throws. After an
  // exception the record may hold a mix of old and new values.
  std::string error = failure_of([&] { t.ParseJson(std::string(R"({"name":"kept"})")); });
  EXPECT_NE(error.find("type must be string, but is null"), std::string::npos) << error;
  EXPECT_EQ(t.name, "kept");
}

TEST(VoziRecords, PluginInfoNeedsEveryMember) {
  struct row {
    const char* json_text;
    const char* failure;  // null: read
  } rows[] = {
      {R"({"name":"kxmon","status":"loaded","href":"https://h/v2/plugins/kxmon","version":"1","signed":true})", nullptr},
      {R"({"name":"kxmon","status":"loaded","href":"h","version":"1","signed":"true"})", "type must be boolean, but is string"},
      {R"({"name":"kxmon","status":"loaded","href":"h","version":1,"signed":true})", "type must be string, but is number"},
      {R"({"name":"kxmon","status":"loaded","href":"h","version":"1"})", "type must be boolean, but is null"},
  };
  for (const row& r : rows) {
    kx_vozi::VoziPluginInfo p;
    std::string error = failure_of([&] { p.ParseJson(json::parse(r.json_text)); });
    if (!r.failure) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(p.href, "https://h/v2/plugins/kxmon");
      EXPECT_TRUE(p.is_signed);
    } else {
      EXPECT_NE(error.find("kx_vozi::VoziPluginInfo::ParseJson - Error parsing plug-in info from json - "),
                std::string::npos) << error;
      EXPECT_NE(error.find(r.failure), std::string::npos) << error;
      // The third row has "signed":true and still ends with false, because its numeric version
      // makes the read fail before the flag is set.
      EXPECT_FALSE(p.is_signed);
    }
  }
}

TEST(VoziRecords, MetricCopiesAndMoves) {
  kx_vozi::VoziMetric m;
  EXPECT_EQ(m.version, 0);
  EXPECT_EQ(m.timestamp, 0);
  m.namespace_ = metric_path(std::string_view("/a//b"));
  m.tags["taskid"] = "7";
  m.data = 2.5;
  kx_vozi::VoziMetric copy(m);
  EXPECT_EQ(copy.namespace_.components(), m.namespace_.components());
  // From here on m has been moved from, so the copy is compared with it above this line and the
  // later checks read only the new record.
  kx_vozi::VoziMetric moved(std::move(m));
  EXPECT_EQ(moved.tags.at("taskid"), "7");
  EXPECT_EQ(moved.data, 2.5);
  EXPECT_EQ(moved.namespace_.components().size(), 3u);
}
