/*
 * Checks how a numeric type id is turned into a name, a record class and a new object, against a
 * table of expected rows plus samples from the ranges between them. Further tests cover the ids
 * that must give no object, the texts for monitor kinds, and the probe a monitor receives when it
 * is created. The probe lookup is shared by the process, so its test clears it at both ends. The
 * test of unknown kinds runs in a forked child, because those calls write to a log in the current
 * folder.
 */
#include "config/record_factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config/config_obj.h"
#include "config/monitor_obj.h"
#include "config/probe_lookup.h"
#include "config/quirks.h"

namespace {

using cls = config_record_class;

// One expected result: an empty name means the type has none, and class none means that no object
// can be created for it.
struct row {
  uint32_t type_id;
  const char* name;
  cls record_class;
};

// The whole table of named and classed type ids.
const row rows[] = {
    {0, "activedir", cls::monitor}, {1, "dns: tcp", cls::monitor}, {2, "dns: udp", cls::monitor},
    {3, "finger", cls::monitor}, {4, "ftp", cls::monitor}, {5, "gopher", cls::monitor},
    {6, "html/asp", cls::monitor}, {7, "http", cls::monitor}, {8, "imap4", cls::monitor},
    {9, "irc", cls::monitor}, {10, "kerberos", cls::monitor}, {11, "ldap", cls::monitor},
    {12, "network speed", cls::monitor}, {13, "nntp", cls::monitor}, {14, "lotus notes", cls::monitor},
    {15, "ntp", cls::monitor}, {16, "ping", cls::monitor}, {17, "pop3", cls::monitor},
    {18, "dns: user experience", cls::monitor}, {19, "ftp: user experience", cls::monitor},
    {20, "http: user experience", cls::monitor}, {21, "imap4: user experience", cls::monitor},
    {22, "link: user experience", cls::monitor}, {23, "pop3: user experience", cls::monitor},
    {24, "snmp: user experience", cls::monitor}, {25, "radius", cls::monitor}, {26, "rwhois", cls::monitor},
    {27, "https", cls::monitor}, {28, "smtp", cls::monitor}, {29, "snmp", cls::monitor},
    {30, "snpp", cls::monitor}, {31, "telnet", cls::monitor}, {32, "whois", cls::monitor},
    {33, "kestrix", cls::monitor}, {34, "snmp: trap", cls::snmptrap}, {35, "memory", cls::monitor},
    {36, "cpu", cls::monitor}, {37, "bandwidth", cls::monitor}, {38, "battery", cls::monitor},
    {39, "temperature", cls::monitor}, {40, "humidity", cls::monitor}, {41, "fan", cls::monitor},
    {42, "printer", cls::monitor}, {43, "", cls::monitor}, {44, "", cls::monitor},
    {200, "drive space", cls::monitor}, {201, "eventlog", cls::monitor},
    {202, "external process", cls::monitor}, {203, "file", cls::monitor}, {204, "", cls::monitor},
    {205, "", cls::monitor}, {206, "service", cls::monitor}, {207, "ado", cls::monitor},
    {208, "ado: user experience", cls::monitor}, {209, "exchange", cls::monitor},
    {210, "sql server", cls::monitor}, {211, "mapi: user experience", cls::monitor},
    {212, "file property", cls::monitor}, {213, "directory", cls::monitor},
    {214, "exchange 2007/2010", cls::monitor}, {215, "windows", cls::monitor},
    {216, "generic wmi", cls::monitor}, {217, "vSphere", cls::monitor},
    {1000000, "email", cls::alert}, {1000001, "broadcast", cls::alert},
    {1000002, "sms/tap numeric", cls::alert}, {1000003, "sms/tap text", cls::alert},
    {1000004, "beeper", cls::alert}, {1000005, "log: event", cls::alert}, {1000006, "log: text", cls::alert},
    {1000007, "snmp trap", cls::alert}, {1000008, "sms/ucp text", cls::alert},
    {1000009, "sms/ucp numeric", cls::alert}, {1000010, "external process", cls::alert},
    {1000011, "custom email", cls::alert}, {1000012, "autoreport", cls::alert},
    {1000013, "sms/gsm text", cls::alert}, {1999998, "restart service", cls::alert},
    {1999999, "reboot server", cls::alert},
    {3000006, "default monitor template", cls::mtemplate}, {3000007, "custom monitor template", cls::mtemplate},
    {3899900, "user session", cls::plain}, {3899901, "user event", cls::plain},
    {3899902, "", cls::tasks_index}, {3899903, "report connection info", cls::rptsrv_info},
    {3899959, "default report", cls::report_template}, {3899961, "System Group", cls::group},
    {3899962, "default monitor dashboard", cls::dashboard}, {3899963, "default device dashboard", cls::dashboard},
    {3899964, "default group dashboard", cls::dashboard}, {3899965, "default home dashboard", cls::dashboard},
    {3899966, "SmartMonitor Settings", cls::discovery_recs}, {3899967, "dashboard", cls::dashboard},
    {3899968, "System Group", cls::managed_devices}, {3899969, "System Group", cls::group},
    {3899971, "Subnet", cls::subnet}, {3899972, "System Group", cls::group}, {3899973, "Device", cls::device},
    {3899974, "", cls::plain}, {3899975, "time period", cls::plain}, {3899976, "time filter", cls::plain},
    {3899977, "report template", cls::report_template}, {3899978, "quirks", cls::quirks},
    {3899979, "SmartGroup", cls::filter}, {3899980, "internal maintenance", cls::root_maint},
    {3899981, "network scan", cls::network_scan}, {3899982, "whiteboard", cls::whiteboard},
    {3899983, "todisk report", cls::none}, {3899984, "network listing", cls::network_list},
    {3899985, "update tracker", cls::update_info}, {3899986, "content generator", cls::content_gen},
    {3899987, "maintenance", cls::maintenance}, {3899988, "logging settings", cls::log_settings},
    {3899989, "credential", cls::credential}, {3899990, "alert profile", cls::profile},
    {3899991, "report cell", cls::plain}, {3899992, "email report", cls::report}, {3899993, "task", cls::plain},
    {3899994, "job", cls::plain}, {3899995, "user", cls::user}, {3899996, "administrator", cls::user},
    {3899997, "Group", cls::group}, {3899998, "Root Group", cls::group},
    {3899999, "server settings", cls::site_settings},
};

// Ids outside the rows: unnamed, and monitors, alerts or plain records by range.
const row others[] = {
    {45, "", cls::monitor},        {199, "", cls::monitor},          {218, "", cls::monitor},
    {999999, "", cls::monitor},    {1000014, "", cls::alert},        {1999997, "", cls::alert},
    {2000000, "", cls::plain},     {2500000, "", cls::plain},        {3000005, "", cls::plain},
    {3000008, "", cls::plain},     {3899899, "", cls::plain},        {3899904, "", cls::plain},
    {3899970, "", cls::plain},     {3900000, "", cls::plain},        {0xFFFFFFFFu, "", cls::plain},
};

}  // namespace

// Ids without a row take their class from their range, and the samples sit at the edges: 999999 is
// still a monitor, 1999997 an alert, 2000000 already plain. Rows inside a range can differ from
// it, as 34 does among the monitors.
TEST(RecordFactory, EveryTypeIdGetsItsNameAndClass) {
  std::vector<row> all(std::begin(rows), std::end(rows));
  all.insert(all.end(), std::begin(others), std::end(others));
  for (const row& r : all) {
    SCOPED_TRACE(r.type_id);
    EXPECT_STREQ(config_type_name(r.type_id), r.name);
    EXPECT_EQ(config_record_class_of(r.type_id), r.record_class);

    // Negative object ids are valid; only 0 is refused, as a later test shows.
    config_obj* o = config_create_object(r.type_id, -77);
    // A type of this class must give null, and the loop has to move on before the pointer is used.
    if (r.record_class == cls::none) {
      EXPECT_EQ(o, nullptr);
      continue;
    }
    ASSERT_NE(o, nullptr);
    // The reference takes over the one the object was created with: the count is still 1 while ref
    // holds it, and the object is released at the end of each round.
    config_ref ref(o);
    EXPECT_EQ(o->id(), -77);
    EXPECT_EQ(o->type_id(), r.type_id);
    EXPECT_EQ(o->ref_count(), 1);
    // A new object has no tree until one is attached, so the "type" property below has to come
    // from the type id alone.
    EXPECT_EQ(o->tree(), nullptr);
    // The record's "type" property is the type's name.
    sz_ptr type;
    ASSERT_TRUE(o->base_get_property("type", type));
    EXPECT_STREQ(type.get(), r.name);
  }
}

TEST(RecordFactory, ClassesThatExistAreBuilt) {
  config_ref q(config_create_object(3899978, 5));
  ASSERT_TRUE(q);
  // The cast shows that the factory built the specific class and not just a general record with
  // this type id.
  EXPECT_NE(dynamic_cast<kx6_quirks_obj*>(q.get()), nullptr);
  EXPECT_EQ(q->id(), 5);
}

TEST(RecordFactory, ObjectIdZeroAndTheRootReportGiveNothing) {
  // The ids are drawn from different classes, among them monitor, trap, alert, quirks and group,
  // to show that id 0 is refused whatever the type.
  for (uint32_t t : {0u, 34u, 1000000u, 3000007u, 3899978u, 3899997u, 3899999u, 2500000u})
    EXPECT_EQ(config_create_object(t, 0), nullptr) << t;
  // This type gives nothing for any of the ids tried, positive or negative. The int64_t braces
  // keep the list's elements one type, which a loop over a braced list needs.
  for (int64_t id : {int64_t{1}, int64_t{-1}, INT64_MAX}) EXPECT_EQ(config_create_object(3899983, id), nullptr);
}

TEST(RecordFactory, MonitorKindTexts) {
  // Comparing with a std::string compares the characters, while the last check of this test
  // compares two pointers.
  for (uint32_t t = 0; t <= 44; ++t) EXPECT_EQ(monitor_typeid_text(t), std::to_string(t));
  // 205, 216 and 217 are left out because they have no text of their own; asking for them writes
  // to the fatal log, so the next test does that in a child.
  for (uint32_t t : {200u, 201u, 202u, 203u, 204u, 206u, 207u, 208u, 209u, 210u, 211u, 212u, 213u, 214u, 215u})
    EXPECT_EQ(monitor_typeid_text(t), std::to_string(t));
  // The same static text every time.
  EXPECT_EQ(monitor_typeid_text(16), monitor_typeid_text(16));
}

TEST(RecordFactory, UnknownMonitorKindTextLeavesAFatalLogRecord) {
  // In a child, inside a folder of its own: the fatal log is .\logs\kxfatal.log of the current folder.
  std::string t = (std::filesystem::temp_directory_path() / "kxstype.XXXXXX").string();
  // mkdtemp replaces the X's in place, so t holds the real folder name afterwards.
  ASSERT_NE(::mkdtemp(t.data()), nullptr);
  std::filesystem::create_directories(t + "/logs");
  // The current folder belongs to the process, so changing it in a child leaves the tests that
  // follow where they were.
  pid_t pid = ::fork();
  if (pid == 0) {
    // _exit ends the child without running the exit handlers and buffer flushes it inherited from
    // the test program. Code 99 tells a failed chdir from a wrong text, which gives 1.
    if (::chdir(t.c_str()) != 0) ::_exit(99);
    bool ok = true;
    // The && stops further calls after the first wrong text, so a failure here also lowers the
    // number of log records counted below.
    for (uint32_t v : {205u, 216u, 217u, 45u, 1000000u}) ok = ok && std::string(monitor_typeid_text(v)) == "unknown";
    // A known kind still gets its text after the unknown ones and must add no log record.
    ok = ok && std::string(monitor_typeid_text(7)) == "7";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code, so WIFEXITED is asked first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::ifstream in(t + "/logs/kxfatal.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), {});
  size_t lines = 0;
  // Stepping one past each hit keeps find from returning the same place forever.
  for (size_t at = 0; (at = log.find("stype!!", at)) != std::string::npos; ++at) ++lines;
  // One record for each of the five unknown kinds, none for 7.
  EXPECT_EQ(lines, 5u) << log;
  EXPECT_NE(log.find("] stype!!"), std::string::npos) << log;
  std::error_code ec;
  // The error_code form does not throw, so a cleanup problem cannot fail the test.
  std::filesystem::remove_all(t, ec);
}

namespace {
// Neither probe is called here; only their addresses are compared, to tell which one a monitor was
// given.
xml_ptr probe_a(xml_ptr&, int32_t, monitor_result_buffer&) { return nullptr; }
xml_ptr probe_b(xml_ptr&, int32_t, monitor_result_buffer&) { return nullptr; }
probe_function lookup_two(uint32_t type) { return type == 7 ? probe_a : type == 16 ? probe_b : nullptr; }
}  // namespace

// Monitors take their probe from the lookup installed at that moment; none installed, none given.
TEST(RecordFactory, MonitorsGetTheProbeOfTheInstalledLookup) {
  auto probe_of = [](uint32_t type) {
    // The offset keeps the object id away from 0, for which nothing would be created: type 7 gets
    // id 507.
    config_ref r(config_create_object(type, 500 + type));
    auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
    // Null can mean no monitor or no probe. Types 7 and 16 returning real probes below show that
    // the cast itself works.
    return m ? m->probe : nullptr;
  };
  config_set_probe_lookup(nullptr);
  EXPECT_EQ(probe_of(7), nullptr);
  config_set_probe_lookup(lookup_two);
  EXPECT_EQ(probe_of(7), probe_a);
  EXPECT_EQ(probe_of(16), probe_b);
  // Type 4 is a monitor too, but the lookup has no probe for it, so the field stays null.
  EXPECT_EQ(probe_of(4), nullptr);
  config_set_probe_lookup(nullptr);
  // A monitor created after the lookup is removed gets no probe, although the same type had one
  // just before.
  EXPECT_EQ(probe_of(16), nullptr);
}
