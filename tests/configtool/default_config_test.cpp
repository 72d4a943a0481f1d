// The first run's defaults page and default configuration in process: the page's entries and its
// e-mail check, the records the generator writes (read back on their own with the record file
// reader, openssl and xmllint), its edge cases, the report templates through fake and through the
// real layout builders, and the store over the result: loaded in a child process and by a
// `kxservice debug` run.
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/record_file.h"
#include "config/report_layout/layout_from_selection.h"
#include "config/report_layout/statistic_kinds.h"
#include "config/report_layout/time_spans.h"
#include "config/store_load.h"
#include "configtool/default_config.h"
#include "configtool/defaults_page.h"
#include "configtool/prop_sheet.h"
#include "configtool/report_layout_hook.h"
#include "harness/program_installation.h"
#include "harness/own_network.h"
#include "tool_test_support.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kxconfig;

// The XML text of a record file as the independent reader sees it, written to <file>.xml.
std::string plain_copy(const std::string& file) {
  // The copy sits beside the record as <id>.x.xml. Its extension is .xml, so files_in, which takes
  // .x alone, does not count it as a record.
  const std::string out = file + ".xml";
  // The command goes through a shell for the redirection, and the single quotes keep spaces in the
  // path intact. A path that itself holds a single quote would end the quoting early.
  kx_test::run_command("/usr/bin/python3 " + kx_test::source_path("tests/harness/record_file_reader.py") + " --xml '" +
                       file + "' > '" + out + "'");
  return out;
}

// The copy is made again on each call, so a query after a second generator run sees the record as
// it stands now and not an earlier conversion.
std::string xp(const std::string& file, const std::string& expr) { return kx_test::xpath(plain_copy(file), expr); }

// A folder that does not exist gives an empty list, so callers can count records without checking
// for the folder first. The sort is needed because a directory iterator promises no order; it
// compares paths as text, which matches numeric order as long as the ids have the same number of
// digits.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".x") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The record file of a folder whose xpath answers the text.
std::string file_where(const std::string& folder, const std::string& expr, const std::string& want) {
  // The first match in sorted order wins, and an empty string means that no record matched.
  // Callers assert on that before they pass the path to xp. Each candidate costs a run of the
  // reader.
  for (const std::string& f : files_in(folder))
    if (xp(f, expr) == want) return f;
  return "";
}

// The count belongs to the process and is not reset between tests, so it can be compared with a
// lower bound only.
int fake_kinds_calls = 0;
// Marks the selection itself. fake_layout later copies data/availability into the template, so a
// "true" in cells/cell/kinds proves that this ran first and on the same selection.
void fake_kinds(xml_obj* selection) {
  ++fake_kinds_calls;
  xml_add_value_at_path(selection, "data/availability", "true");
  xml_add_value_at_path(selection, "supported/availability", "true");
}
// Records what it was given in the template, so the test reads the selection back from the file.
bool fake_layout(xml_obj* selection, xml_obj* root) {
  xml_add_value_at_path(root, "timespans/ts/tf", xml_get_text(selection, "tf", ""));
  xml_add_value_at_path(root, "datasources/ds/sel", xml_get_text(selection, "sel", ""));
  // The monitors template is selected by a "monitors" list and the group template by a "grps"
  // list. With neither present the loop ends at once and the ids stay empty.
  xml_obj* list = xml_find_child(selection, "monitors");
  if (!list) list = xml_find_child(selection, "grps");
  std::string ids;
  // Joins the ids with commas and puts none before the first, so n ids give n - 1 commas. The
  // tests count on this: four monitors must show three commas.
  for (unsigned i = 0; list && xml_find_value(list, "id", i); ++i)
    ids += std::string(i ? "," : "") + xml_find_value(list, "id", i)->text;
  xml_add_value_at_path(root, "cells/cell/ids", ids.c_str());
  xml_add_value_at_path(root, "cells/cell/kinds", xml_get_text(selection, "data/availability", ""));
  return true;
}

// One installation in a temporary folder, with the fake builders in place. The monitor and
// container registries and the builder hook are shared by the whole process, so they are reset on
// the way in and on the way out; otherwise one test's objects would show up in the next. The
// folder is the base class, so it exists before the members and outlives the destructor body.
struct generator_run : kx_test::in_temp_folder {
  kx_test::scripted_app s;
  generator_run() {
    cfg_monitors().clear();
    cfg_containers().clear();
    set_report_layout_builders({fake_kinds, fake_layout});
    fs::create_directories(path("wwwroot/cfg/images"));
    // The generator copies this image to maps/<root id>.gif. The short text lets a test recognise
    // the copy by its content.
    kx_test::write_file(path("wwwroot/cfg/images/samplemap_bg.gif"), "GIF89a-sample");
    s.app.m_pConfigXml.reset(xml_new());
  }
  ~generator_run() {
    set_report_layout_builders({});
    cfg_monitors().clear();
    cfg_containers().clear();
  }
  // Writes the defaults section as the page would leave it, one monitor element for each entry.
  // The values are added and not replaced, so a repeated call relies on the generator having
  // removed the section of the run before.
  void answers(const std::vector<std::string>& monitors, const std::string& email, const std::string& name,
               const std::string& notify) {
    xml_obj* doc = s.app.m_pConfigXml.get();
    for (const std::string& m : monitors) xml_add_value_at_path(doc, "defaults/monitor", m.c_str());
    xml_add_value_at_path(doc, "defaults/emailaddr", email.c_str());
    xml_add_value_at_path(doc, "defaults/servername", name.c_str());
    xml_add_value_at_path(doc, "defaults/notify", notify.c_str());
  }
  bool generate() { return cfg_generate_default_configuration(s.app); }
  std::string cfg(const std::string& sub) const { return path("config/" + sub); }
};

// Follows one full answer through every kind of record. The checks go from monitor to device to
// root group and from filter to SmartGroups group, comparing the ids that link them, since the ids
// themselves differ from run to run.
TEST(FirstRunDefaults, EveryRecordOfAFullAnswer) {
  generator_run g;
  // The characters & < > must be escaped in XML, so an address holding them shows whether each
  // writer escapes once and only once.
  const std::string email = "ops&co<x>@example.test";
  g.answers({"Drive Space: DRIVE /", "Drive Space: DRIVE /srv", "Local Machine CPU Usage", "Local Machine Memory Usage"},
            email, "kx-host", "true");
  ASSERT_TRUE(g.generate());
  // The generator consumes its input: the section is gone from the configuration document after a
  // successful run.
  EXPECT_EQ(xml_find_child(g.s.app.m_pConfigXml.get(), "defaults"), nullptr);

  // Monitors: one a ticked entry, their kinds, names and drive fields.
  const auto monitors = files_in(g.cfg("monitors"));
  ASSERT_EQ(monitors.size(), 4u);
  const std::string root_drive = file_where(g.cfg("monitors"), "string(/*/nv/ui/name)", "Kestrix Host Drive Space: DRIVE /");
  ASSERT_FALSE(root_drive.empty());
  EXPECT_EQ(xp(root_drive, "concat(/*/typeid,\"|\",/*/nv/instance/handle,\"|\",/*/nv/instance/desc,\"|\",/*/nv/share,\"|\","
                           "/*/nv/minmb,\"|\",/*/testing/lost,\"|\",/*/maxalerts)"),
            "200|/|/|/|500|300|3");
  const std::string srv = file_where(g.cfg("monitors"), "string(/*/nv/share)", "/srv");
  EXPECT_FALSE(srv.empty());
  // The two usage monitors are found by their kind, because their names are not taken over from
  // the entry: the CPU entry becomes "Kestrix Host [CPU-Processor Total]".
  const std::string cpu = file_where(g.cfg("monitors"), "string(/*/typeid)", "36");
  ASSERT_FALSE(cpu.empty());
  EXPECT_EQ(xp(cpu, "concat(/*/nv/ui/name,\"|\",count(/*/nv/target))"), "Kestrix Host [CPU-Processor Total]|0");
  const std::string mem = file_where(g.cfg("monitors"), "string(/*/typeid)", "35");
  ASSERT_FALSE(mem.empty());
  EXPECT_EQ(xp(mem, "concat(/*/nv/thold/metric,\"|\",/*/nv/instance/handle)"), "%|wired");

  // The device holds them; the root group lists the device.
  const std::string device = file_where(g.cfg("groups"), "string(/*/typeid)", "3899973");
  ASSERT_FALSE(device.empty());
  // This id is generated, so it is read from the file and then used as the expected value for the
  // monitors' parent, the root group's list, the alert profile and the group template.
  const std::string device_id = xp(device, "string(/*/id)");
  for (const std::string& m : monitors) EXPECT_EQ(xp(m, "string(/*/parentid)"), device_id) << m;
  const std::string root = file_where(g.cfg("groups"), "string(/*/typeid)", "3899998");
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(xp(root, "concat(/*/nv/ui/name,\"|\",/*/col/id)"), "Global Group|" + device_id);
  const std::string root_id = xp(root, "string(/*/id)");
  EXPECT_EQ(kx_test::read_file(g.cfg("maps/" + root_id + ".gif")), "GIF89a-sample");

  // Fifteen filters in table order under "Default SmartGroups".
  const std::string smart = file_where(g.cfg("groups"), "string(/*/nv/ui/name)", "Default SmartGroups");
  ASSERT_FALSE(smart.empty());
  EXPECT_EQ(xp(smart, "string(/*/parentid)"), root_id);
  const std::string smart_id = xp(smart, "string(/*/id)");
  // The key is the number and not the file name, so the iteration order is numeric whatever the
  // length of the ids.
  std::map<int64_t, std::string> by_id;  // ids rise with the sequence: the order written
  for (const std::string& f : files_in(g.cfg("filters"))) {
    EXPECT_EQ(xp(f, "string(/*/parentid)"), smart_id);
    by_id[std::stoll(xp(f, "string(/*/id)"))] = f;
  }
  // This has to be an assertion that stops the test: the loop below indexes names with i++ and
  // would run past its fifteen entries if there were more records.
  ASSERT_EQ(by_id.size(), 15u);
  const std::vector<std::string> names = {"CPU Monitors", "Memory Monitors", "Drive Space Monitors",
                                          "Disabled Monitors", "Suspended Monitors", "Monitors in Maintenance",
                                          "Down Monitors", "Warn Monitors", "Routers", "Hubs/Switches", "Servers",
                                          "Workstations", "Down Devices", "Warn Devices", "All Monitors"};
  size_t i = 0;
  for (const auto& [id, f] : by_id) EXPECT_EQ(xp(f, "string(/*/nv/ui/name)"), names[i++]);
  const std::string first = by_id.begin()->second;
  // After C++ unescaping, regex is expected with one backslash, \i(cpu), and regex1 with two,
  // \\i(cpu). The record keeps both spellings of the same pattern.
  EXPECT_EQ(xp(first, "concat(/*/constraints/constraint/mode,\"|\",/*/constraints/constraint/regex,\"|\","
                      "/*/constraints/constraint/regex1,\"|\",/*/constraints/constraint/name,\"|\",/*/start,\"|\",/*/devices)"),
            "5|\\i(cpu)|\\\\i(cpu)|type|empty|false");
  // The last filter, "All Monitors", has no constraint and starts from "full", whereas the CPU
  // filter above starts from "empty" and has its constraint add to it.
  EXPECT_EQ(xp(by_id.rbegin()->second, "concat(count(/*/constraints/*),\"|\",/*/start)"), "0|full");

  // Alert and profile; the address with "&" and "<" reads back whole from both XML texts.
  const std::string alert = file_where(g.cfg("alerts"), "string(/*/typeid)", "1000000");
  const std::string profile = file_where(g.cfg("alerts"), "string(/*/typeid)", "3899990");
  ASSERT_FALSE(alert.empty());
  ASSERT_FALSE(profile.empty());
  // Alert and profile point at each other: the alert's parent is the profile, and the profile's
  // col/u0 in the next check is the alert. Both directions have to agree.
  EXPECT_EQ(xp(alert, "concat(/*/nv/sendmail/emailto,\"|\",/*/nv/emailfrom,\"|\",string-length(/*/availability/sunday),"
                      "\"|\",/*/alertmap,\"|\",/*/parentid)"),
            email + "|" + email + "|96|1-|" + xp(profile, "string(/*/id)"));
  EXPECT_EQ(xp(profile, "concat(/*/listing/u0,\"|\",/*/col/u0)"), device_id + "|" + xp(alert, "string(/*/id)"));

  // Two templates, the e-mail report naming the group template.
  const std::string many = file_where(g.cfg("rtemplates"), "string(/*/nv/ui/name)", "Kestrix Host Resources Monitors");
  const std::string grp = file_where(g.cfg("rtemplates"), "string(/*/nv/ui/name)", "Kestrix Host Resources Group");
  ASSERT_FALSE(many.empty());
  ASSERT_FALSE(grp.empty());
  EXPECT_EQ(files_in(g.cfg("rtemplates")).size(), 2u);
  // The fake layout's marks come back here: "grp" and the single device id show which selection
  // reached it, and "true" shows that the statistic kinds were filled in before the layout was
  // built.
  EXPECT_EQ(xp(grp, "concat(/*/typeid,\"|\",/*/width,\"|\",/*/nv/ui/palettedesc,\"|\",/*/datasources/ds/sel,\"|\","
                    "/*/cells/cell/ids,\"|\",/*/cells/cell/kinds,\"|\",/*/timespans/ts/tf)"),
            "3899977|1230|Default Kestrix Colors|grp|" + device_id + "|true|day");
  EXPECT_EQ(xp(many, "string(/*/datasources/ds/sel)"), "many");
  const std::string many_ids = xp(many, "string(/*/cells/cell/ids)");
  // Three commas mean four ids, one for each monitor chosen.
  EXPECT_EQ(std::count(many_ids.begin(), many_ids.end(), ','), 3) << many_ids;
  const auto reports = files_in(g.cfg("reports"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(xp(reports[0], "concat(/*/rtemplate,\"|\",/*/nv/sendmail/emailto,\"|\",/*/sendfrom,\"|\",/*/Subject,\"|\","
                           "/*/weekly/sunday,\"|\",/*/start/hours)"),
            xp(grp, "string(/*/id)") + "|" + email + "|" + email + "|Kestrix Host Resources Monitor Report|true|17");
  // An xpath answer is already unescaped, so the raw text is searched as well to see the entities
  // themselves.
  EXPECT_NE(kx_test::read_file(plain_copy(reports[0])).find("ops&amp;co&lt;x&gt;@example.test"), std::string::npos);

  // Server settings with E and the name.
  const std::string settings = g.cfg("serversettings.x");
  // With notify "true" the address appears three times: as the recipient of the load mail, of the
  // unload mail, and as the sender. The edge cases below show what remains without notify or
  // without an address.
  EXPECT_EQ(xp(settings, "concat(/*/id,\"|\",/*/typeid,\"|\",/*/defaults/stats/enabled,\"|\",/*/load/sendmail/emailto,\"|\","
                         "/*/unload/sendmail/emailto,\"|\",/*/emailfrom,\"|\",/*/nv/ui/name)"),
            "14005758096|3899999|true|" + email + "|" + email + "|" + email + "|kx-host");
  // At least one call for each of the two templates.
  EXPECT_GE(fake_kinds_calls, 2);
}

// The record's XML as the store writes it, each id of `ids` (id -> token) and the machine's zone
// written as tokens, so a golden layout reads the same on every machine and run.
std::string normalised_record(const std::string& file, const std::map<int64_t, std::string>& ids) {
  xml_ptr tree = config_read_object_file(file, nullptr, nullptr, nullptr);
  // The text returned here matches no golden layout, so an unreadable record fails the comparison
  // and names its file.
  if (!tree) return "unreadable " + file;
  std::string text = xml_to_string(tree.get(), "report", true, 0);
  auto replace_all = [&](const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      // An id counts only when no digit touches it on either side. Without this, id 12 would also
      // be replaced inside 123 and spoil an unrelated number.
      const bool alone = (at == 0 || !std::isdigit(static_cast<unsigned char>(text[at - 1]))) &&
                         (at + from.size() >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at + from.size()])));
      // The loop step adds to.size() in both cases. After a replacement that skips the token.
      // Otherwise the else branch corrects it so that the total step is from.size(): with a
      // 2-character id and an 8-character token, at changes by -6 and then by +8. The subtraction
      // may wrap, but unsigned arithmetic brings the sum back to the right place.
      if (alone) text.replace(at, from.size(), to);
      else at += from.size() - to.size();
    }
  };
  for (const auto& [id, token] : ids) replace_all(std::to_string(id), token);
  replace_all("<tz>" + report_server_zone_text() + "</tz>", "<tz>ZONE</tz>");
  return text;
}

// A golden layout file as the same writer writes it.
std::string golden_layout(const std::string& name) {
  const std::string text = kx_test::read_file(kx_test::source_path("tests/config/data/report_layout/") + name);
  xml_ptr tree(xml_parse(text.c_str()));
  EXPECT_TRUE(tree) << name;
  // An empty result for an unparsable golden file makes the caller's comparison fail as well, and
  // does not dereference a null tree.
  return tree ? xml_to_string(tree.get(), "report", true, 0) : std::string();
}

// Brings the real builder, which takes a third argument, into the two-argument form that the hook
// expects.
bool real_layout(xml_obj* selection, xml_obj* root) { return report_layout_from_selection(selection, root, 0); }

// With the report pages' own builders the two templates hold the golden layouts of the first run's
// selections: the monitors template "many" over the three monitors, the group template "grp" over
// the device.
TEST(FirstRunDefaults, TemplatesHoldTheGoldenManyAndGrpLayouts) {
  generator_run g;
  // This must follow the construction of g, whose constructor installs the fakes. Its destructor
  // clears the hook again.
  set_report_layout_builders({report_selection_statistic_kinds, real_layout});
  g.answers({"Drive Space: DRIVE /", "Local Machine CPU Usage", "Local Machine Memory Usage"}, "ops@example.test",
            "srv", "true");
  ASSERT_TRUE(g.generate());
  std::map<int64_t, std::string> ids;
  int n = 0;
  // The file stem is the id. The files come sorted, so the lowest id becomes MONITOR1, the next
  // MONITOR2 and so on, and the golden files can name monitors by their place.
  for (const std::string& f : files_in(g.cfg("monitors")))  // ids rise in creation order
    ids[std::stoll(fs::path(f).stem().string())] = "MONITOR" + std::to_string(++n);
  ASSERT_EQ(n, 3);
  const std::string device = file_where(g.cfg("groups"), "string(/*/typeid)", "3899973");
  ASSERT_FALSE(device.empty());
  ids[std::stoll(fs::path(device).stem().string())] = "DEVICE";
  const std::string many = file_where(g.cfg("rtemplates"), "string(/*/nv/ui/name)", "Kestrix Host Resources Monitors");
  const std::string grp = file_where(g.cfg("rtemplates"), "string(/*/nv/ui/name)", "Kestrix Host Resources Group");
  ASSERT_FALSE(many.empty());
  ASSERT_FALSE(grp.empty());
  // Both templates share one token, since each golden file describes a single template.
  ids[std::stoll(fs::path(many).stem().string())] = "TEMPLATE";
  ids[std::stoll(fs::path(grp).stem().string())] = "TEMPLATE";
  const std::pair<std::string, std::string> cases[] = {{many, "firstrun_many.xml"}, {grp, "firstrun_grp.xml"}};
  for (const auto& [file, golden] : cases) {
    SCOPED_TRACE(golden);
    const std::string got = normalised_record(file, ids);
    EXPECT_EQ(got, golden_layout(golden));
    // On a mismatch the normalised text is kept under the golden file's name, so the two can be
    // compared with a diff tool.
    if (got != golden_layout(golden)) {
      fs::create_directories(kx_test::binary_path("test-artefacts"));
      kx_test::write_file(kx_test::binary_path("test-artefacts/") + golden, got);
    }
  }
}

// Each case has a block of its own, so its generator_run is destroyed, and the registries cleared,
// before the next one begins.
TEST(FirstRunDefaults, EdgeCasesOfTheGenerator) {
  {
    SCOPED_TRACE("no monitor chosen");
    generator_run g;
    g.answers({}, "a@b", "", "false");
    ASSERT_TRUE(g.generate());
    EXPECT_TRUE(files_in(g.cfg("monitors")).empty());
    EXPECT_TRUE(file_where(g.cfg("groups"), "string(/*/typeid)", "3899973").empty());
    const std::string root = file_where(g.cfg("groups"), "string(/*/typeid)", "3899998");
    // Without a monitor no device is created. The root group then lists nothing, while the
    // profile's listing and the group template's selection hold "0" where the device id would be.
    // Both templates are still written.
    EXPECT_EQ(xp(root, "count(/*/col/*)"), "0");
    const std::string profile = file_where(g.cfg("alerts"), "string(/*/typeid)", "3899990");
    EXPECT_EQ(xp(profile, "string(/*/listing/u0)"), "0");
    EXPECT_EQ(files_in(g.cfg("rtemplates")).size(), 2u);
    const std::string grp = file_where(g.cfg("rtemplates"), "string(/*/nv/ui/name)", "Kestrix Host Resources Group");
    EXPECT_EQ(xp(grp, "string(/*/cells/cell/ids)"), "0");
    // notify "false": the address only as the sender.
    EXPECT_EQ(xp(g.cfg("serversettings.x"), "concat(count(/*/load),count(/*/unload),\"|\",/*/emailfrom)"), "00|a@b");
  }
  {
    SCOPED_TRACE("no address");
    generator_run g;
    // Notify is "true" here on purpose: without an address it has no effect, and neither load nor
    // unload mail is set up.
    g.answers({"Local Machine CPU Usage"}, "", "name-only", "true");
    ASSERT_TRUE(g.generate());
    EXPECT_FALSE(fs::exists(g.cfg("alerts")) && !files_in(g.cfg("alerts")).empty());
    EXPECT_TRUE(files_in(g.cfg("reports")).empty());
    EXPECT_EQ(xp(g.cfg("serversettings.x"), "concat(count(/*/load),count(/*/emailfrom),\"|\",/*/nv/ui/name)"),
              "00|name-only");
  }
  {
    SCOPED_TRACE("an entry of no kind and more than 256 entries");
    generator_run g;
    // Of the 300 entries the first matches no kind and is passed over, which leaves 299 monitor
    // files.
    std::vector<std::string> entries(300, "Local Machine Memory Usage");
    entries[0] = "Something Else";
    g.answers(entries, "", "", "false");
    ASSERT_TRUE(g.generate());
    EXPECT_EQ(files_in(g.cfg("monitors")).size(), 299u);
    EXPECT_EQ(cfg_monitors().count(), 300u);
    const std::string many = file_where(g.cfg("rtemplates"), "string(/*/nv/ui/name)", "Kestrix Host Resources Monitors");
    const std::string ids = xp(many, "string(/*/cells/cell/ids)");
    // 255 commas are 256 ids: the template's selection stops at 256 monitors, although all 299 are
    // written as records.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ','), 255);
    const std::string device = file_where(g.cfg("groups"), "string(/*/typeid)", "3899973");
    const config_ref dev = cfg_containers().find(std::stoll(xp(device, "string(/*/id)")));
    ASSERT_TRUE(dev);
  }
  {
    SCOPED_TRACE("no defaults section, no document");
    generator_run g;
    // The document exists but has no defaults section. The second call has no document at all.
    // Both must return false and leave no groups folder behind.
    EXPECT_FALSE(g.generate());
    g.s.app.m_pConfigXml.reset();
    EXPECT_FALSE(g.generate());
    EXPECT_FALSE(fs::exists(g.cfg("groups")));
  }
}

// Runs the generator three times over one folder, to show what a later run keeps, what it replaces
// and what it creates again.
TEST(FirstRunDefaults, ASecondRunAndStoredSettings) {
  generator_run g;
  g.answers({"Local Machine CPU Usage"}, "", "", "false");
  ASSERT_TRUE(g.generate());
  const std::string root = file_where(g.cfg("groups"), "string(/*/typeid)", "3899998");
  const std::string root_id = xp(root, "string(/*/id)");
  // The changed text acts as a marker: if the second run copied the sample image again, it would
  // be lost.
  kx_test::write_file(g.cfg("maps/" + root_id + ".gif"), "changed");
  // Stored settings keep their id, kind and statistics switch.
  xml_ptr settings(xml_new());
  // An id other than the one a first run writes, and statistics set to "false" where a first run
  // writes "true", make it visible whether the stored record was kept or rebuilt.
  xml_add_value(settings.get(), "id", "77");
  xml_add_value(settings.get(), "typeid", "3899999");
  xml_add_value_at_path(settings.get(), "defaults/stats/enabled", "false");
  xml_add_value_at_path(settings.get(), "nv/ui/name", "old");
  ASSERT_TRUE(config_write_object_file(std::move(settings), 77));

  g.answers({"Local Machine CPU Usage"}, "", "again", "false");
  ASSERT_TRUE(g.generate());
  EXPECT_EQ(files_in(g.cfg("filters")).size(), 15u);
  size_t smart = 0, roots = 0;
  for (const std::string& f : files_in(g.cfg("groups"))) {
    // The comparison adds 0 or 1, so each sum is the number of matching groups. A second run must
    // not add another of either.
    smart += xp(f, "string(/*/nv/ui/name)") == "Default SmartGroups";
    roots += xp(f, "string(/*/typeid)") == "3899998";
  }
  EXPECT_EQ(smart, 1u);
  EXPECT_EQ(roots, 1u);
  EXPECT_EQ(kx_test::read_file(g.cfg("maps/" + root_id + ".gif")), "changed");
  // The count of 1 shows that the name "old" was replaced by "again" and not joined by a second
  // name element.
  EXPECT_EQ(xp(g.cfg("serversettings.x"), "concat(/*/id,\"|\",/*/defaults/stats/enabled,\"|\",count(/*/nv/ui/name),"
                                           "\"|\",/*/nv/ui/name)"),
            "77|false|1|again");

  // A root group without a SmartGroups group: the filters and the group under the existing root.
  fs::remove_all(g.cfg("filters"));
  const std::string smart_file = file_where(g.cfg("groups"), "string(/*/nv/ui/name)", "Default SmartGroups");
  fs::remove(smart_file);
  g.answers({}, "", "", "false");
  ASSERT_TRUE(g.generate());
  EXPECT_EQ(files_in(g.cfg("filters")).size(), 15u);
  EXPECT_EQ(xp(file_where(g.cfg("groups"), "string(/*/nv/ui/name)", "Default SmartGroups"), "string(/*/parentid)"),
            root_id);
}

TEST(FirstRunDefaults, TheStoreLoadTakesEveryRecord) {
  generator_run g;
  // No load and unload mails: the service run below must not mail anyone.
  g.answers({"Drive Space: DRIVE /", "Local Machine CPU Usage", "Local Machine Memory Usage"}, "a&b<c@example.test",
            "srv", "false");
  ASSERT_TRUE(g.generate());
  // Every record file the generator wrote, by the registry that must take it.
  std::vector<std::pair<std::string, int64_t>> written;
  for (const char* folder : {"monitors", "groups", "filters", "alerts", "reports", "rtemplates"})
    for (const std::string& f : files_in(g.cfg(folder)))
      written.emplace_back(folder, std::stoll(fs::path(f).stem().string()));
  // The groups are the root, the device and "Default SmartGroups"; the alerts folder holds one
  // alert and one profile. In all 26 records.
  ASSERT_EQ(written.size(), 3u + 3u + 15u + 2u + 1u + 2u);
  // The load runs once per process: a child loads and reports what it did not take, and its messages.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // The child inherits the registries as the generator filled them. They must be emptied, or
    // contains() would succeed for records that the load did not take.
    cfg_monitors().clear();
    cfg_containers().clear();
    cfg_root_group_id() = 0;
    MemQ messages;
    config_load_store(&messages, nullptr);
    std::string out;
    for (const auto& [folder, id] : written) {
      const std::string f = folder;
      // The folder decides the registry. Groups and filters share the container registry, and the
      // alerts folder holds both alerts and profiles, so an id from there may be in either of two.
      const bool taken = f == "monitors"                        ? cfg_monitors().contains(id)
                         : f == "groups" || f == "filters"      ? cfg_containers().contains(id)
                         : f == "reports"                       ? cfg_reports().contains(id)
                         : f == "rtemplates"                    ? cfg_rtemplates().contains(id)
                                                                : cfg_alerts().contains(id) || cfg_profiles().contains(id);
      if (!taken) out += "not taken: " + f + " " + std::to_string(id) + "\n";
    }
    // The line of dashes parts the records not taken from the load's messages. When every record
    // was taken, the output begins with it.
    out += "--\n" + messages.to_string();
    // The child leaves through _exit, so it runs no destructors and no test framework code. A
    // normal return would go on with the tests in a second process and remove the temporary folder
    // that the parent still uses.
    [[maybe_unused]] ssize_t w = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's copy of the write end is closed before this loop; while it stayed open, read
  // would never report the end of the data. Reading comes before waitpid so that a child with more
  // output than the pipe holds is not left blocked.
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // rfind with position 0 matches at the very start only, so any "not taken" line ahead of the
  // dashes fails here and is printed.
  EXPECT_EQ(got.rfind("--\n", 0), 0u) << got;
  for (const char* bad : {"corrupt", "invalid", "refused", "duplicate", "could not"})
    EXPECT_EQ(got.find(bad), std::string::npos) << bad << "\n" << got;

  // The service program itself over the generated installation: it loads the store, reaches its
  // listener (whose line about the missing bindings follows the load) and names no record file. It
  // runs in a network of its own, where its fixed ports (the telemetry listener's, the report
  // link's default) meet no service the developer runs.
  kx_test::program_installation inst(kx_test::program_file("kxservice"), "kxservice", "KestrixSrv");
  fs::copy(g.path("config"), inst.dir + "/config", fs::copy_options::recursive);
  // The gauge definitions the installation ships.
  fs::create_directories(inst.dir + "/internal/gauges");
  fs::copy_file(kx_test::source_path("web/files/internal/gauges/gauges.xml"), inst.dir + "/internal/gauges/gauges.xml");
  const std::string out_file = inst.tmp.path + "/out.txt";
  // The assertions inside return from the lambda only. The text it yields is checked at the end,
  // where anything but an empty string is a failure.
  const std::string no_network = kxtest::in_own_network([&] {
    const pid_t service = inst.spawn({"debug"}, out_file);
    ASSERT_GT(service, 0);
    int service_status = 0;
    bool ended = false;
    // The wait also ends when the service exits early, so a crash is reported at once and not
    // after the full timeout. The flag ended is kept once set, because waitpid reports a child's
    // end a single time.
    const bool serving = kx_test::wait_for(
        [&] {
          ended = ended || ::waitpid(service, &service_status, WNOHANG) == service;
          return ended || kx_test::read_all(out_file).find("bind information not found") != std::string::npos;
        },
        120000);
    // This must stop the lambda: once waitpid has collected the process, its number may belong to
    // another one and must not be signalled.
    ASSERT_FALSE(ended) << kx_test::read_all(out_file);
    EXPECT_TRUE(serving) << kx_test::read_all(out_file);
    // SIGINT has to lead to an orderly stop with exit status 0. Output and log are read after
    // that, so lines written during shutdown are searched too.
    ASSERT_EQ(::kill(service, SIGINT), 0);
    EXPECT_EQ(kx_test::program_installation::wait_exit(service, 120000), 0);
    const std::string printed = kx_test::read_all(out_file) + inst.log();
    for (const char* bad : {"corrupt", "refused", "duplicate", "failed to load", "failed to be accepted", "config file["})
      EXPECT_EQ(printed.find(bad), std::string::npos) << bad << "\n" << printed;
  });
  EXPECT_EQ(no_network, "");
}

// ---- the page ----

struct defaults_page_run {
  // The order of the members matters: the sheet is built on s.app and the pages on the sheet, and
  // destruction goes the other way round.
  kx_test::scripted_app s;
  CKxConfigPropertySheet sheet{s.app, ""};
  CKxDefaults page{"First Run Default Kestrix Server Settings", "", &sheet};
  CKxDefaults after{"next", "", &sheet};
  defaults_page_run() {
    s.app.m_bFirstRunMode = true;
    s.app.m_pConfigXml.reset(xml_new());
    // A fixed list in place of the machine's own drives. It is set before the sheet is
    // initialised, so the page's entries are the same everywhere.
    page.list_drives = [](std::vector<std::string>& out) {
      out = {"/", "/data"};
      return true;
    };
    sheet.AddPage(&page);
    // A second page gives Next somewhere to go: active index 1 means that the answers were
    // accepted, 0 that the page held on.
    sheet.AddPage(&after);
    sheet.OnInitDialog();
    sheet.pump();
  }
  std::string doc() const { return xml_to_string(s.app.m_pConfigXml.get(), "config", false, -1); }
};

TEST(FirstRunDefaultsPage, EntriesAllTickedAndTheSectionRebuilt) {
  defaults_page_run r;
  std::vector<std::string> texts;
  for (const auto& e : r.page.m_entries) {
    texts.push_back(e.text);
    EXPECT_TRUE(e.checked);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Drive Space: DRIVE /", "Drive Space: DRIVE /data",
                                             "Local Machine CPU Usage", "Local Machine Memory Usage"}));
  // Unticks the second entry, the /data drive, which is therefore absent from the expected
  // document.
  r.page.on_control(kIdDefFirstEntry + 1);
  // The surrounding spaces pass the check and are kept: they appear in the document as &#32;.
  r.page.on_text(kIdDefEmail, " admin@example.test ");
  r.page.on_text(kIdDefServerName, "box");
  r.page.on_control(kIdDefNotify);
  r.sheet.PressButton(kIdNext);
  EXPECT_EQ(r.sheet.GetActiveIndex(), 1);
  EXPECT_EQ(r.doc(),
            "<config><defaults><monitor>Drive Space: DRIVE /</monitor><monitor>Local Machine CPU Usage</monitor>"
            "<monitor>Local Machine Memory Usage</monitor><emailaddr>&#32;admin@example.test&#32;</emailaddr>"
            "<servername>box</servername><notify>true</notify></defaults></config>");
  // Back and Next again with everything unticked and no address: one section, the new answers.
  r.sheet.SetActivePage(0);
  // This toggles each entry. Entries 0, 2 and 3 go off, but entry 1 was already off and comes on
  // again, so the next line unticks it directly.
  for (int i = 0; i < 4; ++i) r.page.on_control(kIdDefFirstEntry + i);
  r.page.m_entries[1].checked = false;
  r.page.on_text(kIdDefEmail, "");
  r.page.on_control(kIdDefNotify);
  r.sheet.PressButton(kIdNext);
  // An empty address is accepted. The old section has been replaced and not extended, and no
  // monitor element remains from the first pass.
  EXPECT_EQ(r.doc(), "<config><defaults><emailaddr></emailaddr><servername>box</servername><notify>false</notify>"
                     "</defaults></config>");
}

TEST(FirstRunDefaultsPage, AddressCheck) {
  struct row {
    const char* address;
    bool passes;
  };
  // The rows show the rule: there must be an @, it may be neither the first nor the last
  // character, and two may not stand together. A further @ with text around it passes, as in
  // a@b@c, and so do surrounding spaces and tabs.
  const row rows[] = {
      {"@x", false},        {"x@", false},   {"x", false},        {" admin@example.test ", true},
      {"x@y", true},        {"a@b@c", true}, {"a@@b", false},     {"\tops@example.test\t", true},
      {"@a@b", false},      {"a@b@", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.address);
    // A new sheet for each row, so that neither the active page nor the boxes already shown carry
    // over from the row before.
    defaults_page_run run;
    run.page.on_text(kIdDefEmail, r.address);
    run.sheet.PressButton(kIdNext);
    EXPECT_EQ(run.sheet.GetActiveIndex(), r.passes ? 1 : 0);
    if (r.passes) {
      EXPECT_TRUE(run.s.boxes.asked.empty());
    } else {
      // Exactly one message is expected; the assertion also makes the access to asked[0] below
      // valid.
      ASSERT_EQ(run.s.boxes.asked.size(), 1u);
      EXPECT_EQ(run.s.boxes.asked[0].text, kBadEmailText);
      EXPECT_EQ(run.s.boxes.asked[0].mark, tui::icon::error);
      // The monitor values stay; the three answers are not written.
      EXPECT_EQ(run.doc().find("emailaddr"), std::string::npos);
      EXPECT_NE(run.doc().find("<monitor>"), std::string::npos);
    }
  }
}

}  // namespace
