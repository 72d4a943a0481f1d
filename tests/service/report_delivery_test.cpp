// Report delivery against the reporting-service double (harness/rptsrv_double.py) and a recording
// aiosmtpd relay: archives made by Python's zipfile written into a folder entry by entry (with
// hostile entry names and a planted link), the failure log lines, the mailed report with its header
// lines, the transaction log and the substitute texts, the scheduled tasks with a set clock, and the
// on-request threads reporting to a web session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/logger.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/report_obj.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/task_planner_fake.h"
#include "config/type_ids.h"
#include "config/record_factory.h"
#include "config/viewstate_obj.h"
#include "harness/daemon_fixture.h"
#include "harness/rptsrv_double.h"
#include "harness/small_fs.h"
#include "harness/smtp_recorder.h"
#include "harness/temp_folder.h"
#include "report_link_run.h"
#include "service/report_delivery.h"
#include "service/report_link.h"
#include "test_support.h"

namespace {

// A delivered message without its "Message-ID" line (each mail has its own), to compare the rest.
std::string without_id(std::string raw) {
  // Erasing runs from the CR LF before "Message-ID" up to, but not including, the CR LF that ends
  // that line, so the lines around it stay separated by one line break: "A\r\nMessage-ID:
  // <x>\r\n\r\nbody" becomes "A\r\n\r\nbody". If no line end followed, the count would be huge and
  // erase would cut to the end of the text.
  const size_t at = raw.find("\r\nMessage-ID: <");
  if (at != std::string::npos) raw.erase(at, raw.find("\r\n", at + 2) - at);
  return raw;
}

namespace fs = std::filesystem;
namespace T = config_typeid;
using kx_test::task_planner_fake;

// The resolver hands out this value and add_credential stores secrets under the same one; the two
// uses must stay equal for a stored secret to be readable in a run.
constexpr uint64_t kOwnerKey = 0x5EEDull;
// Ignores the id it is asked for, so whatever owner a test credential names resolves to kOwnerKey;
// 0 reports success.
int resolve_owner(uint64_t, uint64_t* key) {
  *key = kOwnerKey;
  return 0;
}

// Reads in binary, so CR LF and zero bytes survive the comparison. A file that cannot be opened
// gives an empty string just as an empty file does, so a test that expects "" has to prove by
// other means that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One archive member. The flag is streamed into the entry list as 1 or 0, which the Python script
// turns into deflated or stored.
struct zip_entry {
  std::string name, data;
  bool deflate;
};

// An archive written by Python's zipfile.
std::string python_zip(const std::string& dir, const std::vector<zip_entry>& entries) {
  // Each entry becomes one line of hex name, hex data and flag, so spaces, line breaks or zero
  // bytes in a name or its data cannot break the list. An empty file leaves two spaces in a row,
  // as in "656d7074792e747874  0" for empty.txt, and the script's split(' ') keeps the empty field
  // between them.
  std::ostringstream spec;
  for (const zip_entry& e : entries) spec << kx_test::to_hex(e.name) << ' ' << kx_test::to_hex(e.data) << ' ' << e.deflate << '\n';
  const std::string list = dir + "/entries.txt", out = dir + "/answer.zip";
  std::ofstream(list) << spec.str();
  // Latin-1 maps each byte of a name to one character. ZipInfo objects carry a fixed date, so the
  // same entries give the same archive whenever the test runs, and names such as "../x" go into
  // the archive unchanged.
  const char* script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
      "  for line in open(sys.argv[1]):\n"
      "    n, d, deflate = line.rstrip('\\n').split(' ')\n"
      "    i = zipfile.ZipInfo(bytes.fromhex(n).decode('latin-1'), (2026, 3, 10, 12, 0, 0))\n"
      "    i.compress_type = zipfile.ZIP_DEFLATED if deflate.strip() == '1' else zipfile.ZIP_STORED\n"
      "    z.writestr(i, bytes.fromhex(d))\n";
  int status = 0;
  // The list and the archive have fixed names in `dir`, so a second call overwrites the first.
  // Callers are not affected, because the archive is returned as bytes. The status check is an
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  const std::string log = kx_test::run_capture({"/usr/bin/python3", "-c", script, list, out}, &status);
  EXPECT_EQ(status, 0) << log;
  return slurp(out);
}

// Repeatable pseudo-random bytes from a linear congruential generator modulo 2^32, taking bits 16
// to 23 of each state. Seed 7 gives the state 3429651764 first, and so the byte 108. The same size
// and seed give the same bytes, which lets a test compare a saved file with its source.
std::string binary_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

// Swaps process-wide state for the length of a test: current directory, default logger, event
// switches, planner and clock, owner resolver and credential store. SetUp leaves the report link
// down; a test calls connect() when it wants the double, so the same test can first look at a run
// without a reporting service. What SetUp replaces, TearDown must put back.
class ReportDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    // The delivery code names its state files relative to the current directory
    // (state/<id>.state), and the tests look for them below tmp_. Without this step the runs would
    // write into whatever directory the test program was started from.
    fs::current_path(tmp_.path);
    previous_logger_ = spdlog::default_logger();
    // The sink holds a reference to log_, so this logger must be out of use before the fixture is
    // destroyed. The pattern "%v" drops time and level, which lets the helpers match a line from
    // its first character and compare it whole.
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);
    // The table is published as a whole, so each switch other than the one set here is off,
    // whatever an earlier test published.
    std::vector<uint8_t> on(runtime_event_switch_count, 0);
    on[runtime_event_mainttrace] = 1;
    runtime_event_switches_publish(on.data(), on.size());
    task_planner_fake::install(false);
    // clock() returns a reference, so tests both set and advance the time through it. A clock that
    // stands still is what allows state files, last_run and the "utcref" attribute to be compared
    // to the second.
    task_planner_fake::clock() = 1'773'158'400;  // 2026-03-10 16:00 UTC
    rpt_delivery_install_routines();
    rpt_link_install();
    cred_access_set_owner_resolver(resolve_owner);
    auto s = std::make_unique<credstore>();
    // The raw pointer is taken before ownership moves to the current-store slot. The store that
    // was current comes back as the return value and is kept for TearDown.
    store_ = s.get();
    previous_store_ = credstore_set_current(std::move(s));
  }
  void TearDown() override {
    // The link goes before the double it is connected to, and both go before the store, resolver,
    // planner and logger are swapped back, so nothing that arrives over the link meets
    // half-restored globals. Putting the earlier store back also destroys the fixture's one, after
    // which store_ dangles.
    link_.reset();
    peer_.stop();
    credstore_set_current(std::move(previous_store_));
    cred_access_set_owner_resolver(nullptr);
    task_planner_fake::uninstall();
    runtime_event_switches_reset();
    spdlog::set_default_logger(previous_logger_);
    // These registries outlive the fixture, and ids repeat between tests: report 82 and template
    // 302 are each used by two tests with different contents, so a record left behind could be
    // found by the wrong one. The site settings are reset here for ReportMail too, which has no
    // TearDown of its own.
    cfg_reports().clear();
    cfg_rtemplates().clear();
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, nullptr);
    fs::current_path(old_cwd_);
  }

  // The double has to run first because the link needs its port. The first request shows that the
  // link has reached the double, and the last wait covers the moment until the service side counts
  // itself connected. An ASSERT that fails in here leaves only this helper, not the test that
  // called it.
  void connect() {
    ASSERT_TRUE(peer_.start());
    link_ = std::make_unique<kxtest::link_run>(peer_.port());
    ASSERT_TRUE(peer_.wait_event("request", "setdefcon.1"));
    ASSERT_TRUE(kxtest::wait_for([] { return rpt_link_is_connected(); }, 5000));
  }
  // Fills secrets 0 and 1; the numbers 7 and 6 are the lengths of "reports" and "secret" without a
  // terminating zero and must change with the texts. A credential added without this helper has no
  // secrets, which one of the failure cases relies on.
  void add_credential(uint64_t id, uint64_t kinds) {
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store_, &e, id, 77, kinds), 0);
    credstore_set_secret(e, 0, "reports", 7, kOwnerKey, nullptr);
    credstore_set_secret(e, 1, "secret", 6, kOwnerKey, nullptr);
  }
  // Scans the whole captured log and leaves it in place, so a second call returns the same lines
  // again. Callers that want the lines of one run clear log_ before it.
  std::vector<std::string> failure_lines() {
    spdlog::default_logger()->flush();
    std::vector<std::string> out;
    std::istringstream in(log_.str());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("background task failed", 0) == 0) out.push_back(line);
    return out;
  }
  // Runs a disk job on this thread.
  std::unique_ptr<rpt_todisk_job> save_job(const std::string& settings,
                                           const std::string& tpl = "<t><nv><x>1</x></nv><kind>a</kind></t>") {
    // The fragment is wrapped in a single root element, so callers can pass several sibling
    // settings. The null third argument of the job means no web session: the outcome is read from
    // the job and the log, both complete when rpt_todisk_run returns.
    xml_ptr s(xml_parse(("<s>" + settings + "</s>").c_str()));
    xml_ptr t(xml_parse(tpl.c_str()));
    std::unique_ptr<rpt_todisk_job> job = rpt_todisk_job_new(s.get(), t.get(), nullptr);
    rpt_todisk_run(*job);
    return job;
  }
  bool save(const std::string& settings, const std::string& tpl = "<t><nv><x>1</x></nv><kind>a</kind></t>") {
    return save_job(settings, tpl)->success;
  }
  // The log's lines since the last call that begin with `prefix`.
  std::vector<std::string> lines_from(const std::string& prefix) {
    // Empties the whole log after reading, including the lines that did not match, so a second
    // call with another prefix finds nothing from the same run. An empty prefix matches each line;
    // tests use that to throw away what was logged before the step they are about to check.
    spdlog::default_logger()->flush();
    std::vector<std::string> out;
    std::istringstream in(log_.str());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    log_.str("");
    return out;
  }
  std::string out_dir() const { return tmp_.path + "/out"; }
  // The render requests the double has reported, once there are at least `n` (its events come
  // through a pipe of their own, so they may trail the answer).
  std::vector<std::string> renders(size_t n) {
    // The wait's result is ignored on purpose of the caller: after five seconds whatever has
    // arrived is returned, and the caller's check of the size reports the shortfall. The count
    // runs from the start of the double, so later runs in a test ask for `before + 1`.
    kxtest::wait_for([&] { return peer_.request_bodies("render.1").size() >= n; }, 5000);
    return peer_.request_bodies("render.1");
  }

  // Members are destroyed in reverse order, so the folder is the last to go, after the link, the
  // double and the log stream.
  kx_test::temp_folder tmp_;
  fs::path old_cwd_;
  std::ostringstream log_;
  std::shared_ptr<spdlog::logger> previous_logger_;
  kx_test::rptsrv_double peer_;
  std::unique_ptr<kxtest::link_run> link_;
  // Not owned: points into the store handed to credstore_set_current and is valid only until
  // TearDown puts the earlier store back.
  credstore* store_ = nullptr;
  std::unique_ptr<credstore> previous_store_;
};

TEST_F(ReportDelivery, ArchiveEntriesLandByteEqualAndHostileNamesAreRefused) {
  connect();
  fs::create_directories(out_dir());
  // A link inside the target folder leads to a file outside it. Writing through the link would
  // change outside.txt, and replacing the link would remove it; the checks after the run exclude
  // both.
  const std::string outside = tmp_.path + "/outside.txt";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, out_dir() + "/linked.css");
  const std::vector<zip_entry> good = {{"0.htm", "<html><img src=\"chart.png\"></html>", true},
                                       {"chart.png", binary_bytes(70000, 7), false},
                                       {"style.css", std::string(50000, 'c') + "body{}", true},
                                       {"empty.txt", "", false}};
  std::vector<zip_entry> all = good;
  // Each name tries another way out of the folder or into a special place: a parent step, an
  // absolute path, backslashes, a leading dot, an existing link and a drive prefix. They follow
  // the good entries in one archive, so the run shows that refusing some does not cost the others.
  for (const char* bad : {"../x", "/etc/kx-report-x", "a\\..\\x", ".hidden", "linked.css", "c:boot.ini"})
    all.push_back({bad, "evil", true});
  peer_.reply("render.1", true, python_zip(tmp_.path, all));

  // Neither a file name nor a session is given, so the main file falls back to "0.htm" from the id
  // 0. The result is false although the four good entries are saved, because a single refused
  // entry already makes the run a failure.
  EXPECT_FALSE(save("<dir>" + out_dir() + "</dir>"));
  for (const zip_entry& e : good) EXPECT_EQ(slurp(out_dir() + "/" + e.name), e.data) << e.name;
  EXPECT_FALSE(fs::exists(tmp_.path + "/x"));
  EXPECT_FALSE(fs::exists("/etc/kx-report-x"));
  EXPECT_EQ(slurp(outside), "keep");
  EXPECT_TRUE(fs::is_symlink(out_dir() + "/linked.css"));
  std::vector<std::string> names;
  for (auto& f : fs::directory_iterator(out_dir())) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  // The four good entries and the planted link are the full contents. The list also proves that
  // empty.txt exists, which the comparison of contents cannot show, and that neither ".hidden" nor
  // "c:boot.ini" was created under any name.
  EXPECT_EQ(names, (std::vector<std::string>{"0.htm", "chart.png", "empty.txt", "linked.css", "style.css"}));
  EXPECT_EQ(failure_lines(), (std::vector<std::string>{"background task failed | action(report-to-disk) "
                                                       "msg(some files were not saved) id(0) path(" + out_dir() + ")"}));

  // The request named the file and carried the template with the time reference, without "nv".
  auto bodies = renders(1);
  ASSERT_EQ(bodies.size(), 1u);
  // The line before the member name ends in "0_", and the member is the main file. The clock value
  // stands in for the time reference because the settings carry no "utc".
  EXPECT_NE(bodies[0].find("0_\r\n0.htm\r\n"), std::string::npos);
  EXPECT_NE(bodies[0].find(std::to_string(task_planner_fake::clock())), std::string::npos);
  EXPECT_EQ(bodies[0].find("<x>1</x>"), std::string::npos);

  // A clean archive: everything written, success, no line.
  log_.str("");
  // The captured log was cleared just before this, otherwise failure_lines() would still return
  // the line of the first run.
  peer_.reply("render.1", true, python_zip(tmp_.path, {{"main.htm", "<p>again</p>", true}, {"a.png", "png", false}}));
  EXPECT_TRUE(save("<dir>" + out_dir() + "/again</dir><filename>main.htm</filename>"));
  EXPECT_EQ(slurp(out_dir() + "/again/main.htm"), "<p>again</p>");
  EXPECT_EQ(slurp(out_dir() + "/again/a.png"), "png");
  EXPECT_TRUE(failure_lines().empty());
}

TEST_F(ReportDelivery, FailuresEndTheRunWithTheirLogLine) {
  add_credential(41, 0x2);  // a credential not marked for RPC impersonation
  add_credential(42, 0x4);
  credstore_entry* no_secrets = nullptr;
  // Marked with 0x4 like credential 42 but given no secrets, so it passes the check of the mark
  // and fails only at the logon.
  ASSERT_EQ(credstore_add(store_, &no_secrets, 43, 77, 0x4), 0);
  std::ofstream(tmp_.path + "/plain") << "a file";
  const std::string dir = out_dir();
  const std::string fields = " id(0) path(" + dir + ") file(r.htm)";
  const std::string line = "background task failed | action(report-to-disk) ";
  log_.str("");
  // This case has to run before connect(), while there is no link. The credential is a usable one,
  // so the missing link is the sole reason left for the failure.
  EXPECT_FALSE(save("<dir>" + dir + "</dir><filename>r.htm</filename><credid>42</credid>"));
  EXPECT_EQ(failure_lines(), std::vector<std::string>{line + "msg(unable to communicate with its Reporting Service)" + fields});

  connect();
  // `line` holds the whole remainder of the expected log line, since its fields differ: a folder
  // that cannot be made names only the path, the credential failures also name id and file. The
  // first case puts the folder below a regular file, where no directory can be created.
  struct {
    const char* what;
    std::string settings;
    std::string line;
  } cases[] = {
      {"a folder that cannot be made", "<dir>" + tmp_.path + "/plain/sub</dir>",
       "msg(unable to create directory) path(" + tmp_.path + "/plain/sub)"},
      {"an unknown credential", "<dir>" + dir + "</dir><filename>r.htm</filename><credid>40</credid>",
       "msg(unable to load credential)" + fields},
      {"a credential without the RPC mark", "<dir>" + dir + "</dir><filename>r.htm</filename><credid>41</credid>",
       "msg(invalid credential used for rpc impersonation)" + fields},
      {"a credential that cannot log on", "<dir>" + dir + "</dir><filename>r.htm</filename><credid>43</credid>",
       "msg(unable to impersonate user)" + fields},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.str("");
    EXPECT_FALSE(save(c.settings));
    EXPECT_EQ(failure_lines(), std::vector<std::string>{line + c.line});
  }
  EXPECT_FALSE(fs::exists(tmp_.path + "/plain/sub"));
  log_.str("");
  // No log line and no success: a run without a target folder ends quietly, so the return value is
  // the only sign of it.
  EXPECT_FALSE(save("<filename>r.htm</filename>"));  // without a folder nothing happens
  EXPECT_TRUE(failure_lines().empty());
  // None of them asked the reporting service for the report.
  EXPECT_TRUE(peer_.request_bodies("render.1").empty());

  const std::string with_dir = "<dir>" + dir + "</dir><filename>r.htm</filename>";
  std::string corrupt = python_zip(tmp_.path, {{"r.htm", std::string(5000, 'r'), true}});
  // The checksum starts at byte 14 of a local header, after the signature (4 bytes) and five
  // 2-byte fields. XOR with a non-zero value is certain to change it, while the compressed data
  // stays intact, so only a comparison of checksums can notice the damage.
  corrupt[14] = char(corrupt[14] ^ 0x5A);  // the local header's CRC-32
  // From here the link works and the failure comes from the answer itself. An empty `line` means
  // the run fails without a "background task failed" line, as for bytes that are no archive.
  struct {
    const char* what;
    bool pass;
    std::string answer;
    std::string line;
  } answers[] = {
      {"a failed render", false, "busy", "msg(unable to get report within 1800 seconds)" + fields},
      {"no main entry", true, python_zip(tmp_.path, {{"other.htm", "x", true}}), "msg(unable to save html file)" + fields},
      {"not an archive", true, "REPORT", ""},
      {"a main entry whose data fails its CRC", true, corrupt, "msg(unable to save html file)" + fields},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.what);
    log_.str("");
    peer_.reply("render.1", a.pass, a.answer);
    EXPECT_FALSE(save(with_dir));
    const std::vector<std::string> want =
        a.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line + a.line};
    EXPECT_EQ(failure_lines(), want);
  }
  // Four answers, four requests: this also confirms that the earlier folder and credential cases
  // stopped before asking for a render. After all of them r.htm must still be absent, so the entry
  // with the wrong checksum left nothing under its final name.
  EXPECT_EQ(renders(4).size(), 4u);
  EXPECT_FALSE(fs::exists(dir + "/r.htm"));

  // Three entries, the second blocked by a folder of its name: the others are written, one line.
  log_.str("");
  // A directory with the name of the second entry stops that file from being written. It stands
  // between two good entries, which shows that the run carries on past a failed one.
  fs::create_directories(dir + "/b.png");
  peer_.reply("render.1", true,
              python_zip(tmp_.path, {{"r.htm", "main", true}, {"b.png", "bb", false}, {"c.css", "cc", true}}));
  EXPECT_FALSE(save(with_dir));
  EXPECT_EQ(slurp(dir + "/r.htm"), "main");
  EXPECT_EQ(slurp(dir + "/c.css"), "cc");
  EXPECT_EQ(failure_lines(), (std::vector<std::string>{"background task failed | action(report-to-disk) "
                                                       "msg(some files were not saved) id(0) path(" + dir + ")"}));
  // No half-written or temporary file is left behind.
  for (auto& f : fs::directory_iterator(dir)) EXPECT_NE(f.path().filename().string().rfind(".kxpart", 0), 0u);
}

// A render that cannot be had names its reason in the service log: once while the reason stays, again
// when it changes, and once more when the report renders again.
TEST_F(ReportDelivery, AFailedRenderSaysWhyOncePerChangeOfReason) {
  const std::string dir = out_dir();
  const std::string with_dir = "<dir>" + dir + "</dir><filename>r.htm</filename>";
  const std::string report = "report 0 saved to " + dir;
  // Returns the lines about this report with their common prefix cut off, then clears the log, so
  // each step sees only what it caused itself.
  auto lines = [&] {
    spdlog::default_logger()->flush();
    std::vector<std::string> out;
    std::istringstream in(log_.str());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(report, 0) == 0) out.push_back(line.substr(report.size()));
    log_.str("");
    return out;
  };
  const std::string no_link = " could not be rendered: the reporting service is not running (nothing answers on the "
                              "report link's port)";
  log_.str("");
  // Two runs with the same reason give one line. The reason is remembered from run to run, so the
  // steps further down depend on their order: each expected text follows from the outcome just
  // before it.
  EXPECT_FALSE(save(with_dir));
  EXPECT_FALSE(save(with_dir));
  EXPECT_EQ(lines(), std::vector<std::string>{no_link});

  connect();
  struct {
    const char* what;
    bool pass;
    std::string answer;
    std::vector<std::string> said;
  } steps[] = {
      {"a template the reporting service cannot read", false, "template",
       {" could not be rendered: the reporting service could not read the report's template (it is damaged)"}},
      {"the same again", false, "template", {}},
      {"another failure", false, "busy", {" could not be rendered: the reporting service failed to render it (its log says why)"}},
      {"a report", true, python_zip(tmp_.path, {{"r.htm", "main", true}}), {" renders again"}},
      {"another report", true, python_zip(tmp_.path, {{"r.htm", "main", true}}), {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    peer_.reply("render.1", step.pass, step.answer);
    EXPECT_EQ(save(with_dir), step.pass);
    EXPECT_EQ(lines(), step.said);
  }
}

// A folder on a full file system: the run fails saying why, in the log once while the disk stays full
// and once when the report is saved there again, and leaves no part of a file behind.
TEST_F(ReportDelivery, AFullFolderSaysWhyOnceAndWhenItTakesTheReportAgain) {
  connect();
  std::string why;
  // The body runs with mounts of its own so that a small disk can be mounted. If that cannot be
  // set up, `ran` is false, `why` says so and the test is skipped. An ASSERT inside the lambda
  // ends only the lambda.
  const bool ran = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs disk(tmp_.path + "/small", 1 << 20);
    ASSERT_TRUE(disk.ok()) << disk.why();
    const std::string dir = disk.path() + "/out";
    fs::create_directories(dir);
    const std::string settings = "<dir>" + dir + "</dir><filename>r.htm</filename>";
    const std::string report = "report r.htm in " + dir;
    // The sizes fit the steps: both files together take 340000 bytes and fit the disk of 1048576
    // bytes. With 100000 bytes free the page of 40000 fits, and the 60000 left are too few for the
    // picture of 300000, so the failure moves from r.htm to c.png.
    const std::string main_page = binary_bytes(40000, 3), picture = binary_bytes(300000, 5);
    const std::string archive = python_zip(tmp_.path, {{"r.htm", main_page, false}, {"c.png", picture, false}});
    struct step {
      const char* what;
      size_t left;  // bytes the disk has free; SIZE_MAX: all of it
      std::string failure;
      std::vector<std::string> said;
    } steps[] = {
        {"a full disk", 0, "r.htm cannot be written: No space left on device",
         {report + " could not be saved: r.htm cannot be written: No space left on device"}},
        {"still full", 0, "r.htm cannot be written: No space left on device", {}},
        {"room for the page only", 100000, "c.png cannot be written: No space left on device",
         {report + " could not be saved: c.png cannot be written: No space left on device"}},
        {"room again", SIZE_MAX, "", {report + " is saved again"}},
        {"and again", SIZE_MAX, "", {}},
    };
    for (const step& s : steps) {
      SCOPED_TRACE(s.what);
      // Filler and files of the step before go first, so `left` is measured against an empty
      // folder. Otherwise an r.htm left from an earlier step could pass for one written now.
      disk.free_space();
      for (auto& f : fs::directory_iterator(dir)) fs::remove(f.path());
      if (s.left != SIZE_MAX) {
        ASSERT_TRUE(disk.fill(s.left));
      }
      peer_.reply("render.1", true, archive);
      std::unique_ptr<rpt_todisk_job> job = save_job(settings);
      EXPECT_EQ(job->success, s.failure.empty());
      EXPECT_EQ(job->failure, s.failure);
      EXPECT_EQ(lines_from("report r.htm"), s.said);
      std::vector<std::string> names;
      for (auto& f : fs::directory_iterator(dir)) names.push_back(f.path().filename().string());
      std::sort(names.begin(), names.end());
      if (s.failure.empty()) {
        EXPECT_EQ(names, (std::vector<std::string>{"c.png", "r.htm"}));
        EXPECT_EQ(slurp(dir + "/c.png"), picture);
      } else if (s.left == 0) {
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(names.empty()) << names.front();
      } else {
        EXPECT_EQ(names, std::vector<std::string>{"r.htm"});
      }
      // Whenever the page is there at all, it must be complete; a cut-off file under its final
      // name would fail here.
      if (fs::exists(dir + "/r.htm")) {
        EXPECT_EQ(slurp(dir + "/r.htm"), main_page);
      }
    }
  }, why);
  if (!ran) GTEST_SKIP() << why;
}

// Adds a recording mail relay and points the site settings at it. The base SetUp runs first, so
// that when the relay is not installed and the test is skipped, the base TearDown still finds
// everything it has to undo.
class ReportMail : public ReportDelivery {
 protected:
  void SetUp() override {
    ReportDelivery::SetUp();
    if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
    kx_test::smtp_recorder_options o;
    o.refuse = {"gone@127.0.0.1"};
    ASSERT_TRUE(relay_.start(o)) << relay_.output();
    // The delivery code finds the relay through this singleton. The local reference ends with
    // SetUp, so the tests depend on the singleton keeping the object alive. Setting another object
    // later in a test redirects the mail.
    config_ref r(new kx6_sitesettings_obj(1));
    const std::string site = "<x><mail><smtp><addr>127.0.0.1</addr><port>" + std::to_string(relay_.port()) +
                             "</port></smtp></mail></x>";
    ASSERT_TRUE(r->attach_tree(xml_parse(site.c_str()), true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, r.get());
  }
  std::unique_ptr<rpt_email_job> mail(const std::string& settings, const std::string& tpl) {
    xml_ptr s(xml_parse(("<s>" + settings + "</s>").c_str()));
    xml_ptr t(xml_parse(tpl.c_str()));
    // As with save_job, a null session and a send on the calling thread: when this returns, the
    // relay has recorded what it accepted and the job holds the flags.
    std::unique_ptr<rpt_email_job> job = rpt_email_job_new(s.get(), t.get(), nullptr);
    rpt_email_send(*job);
    return job;
  }
  kx_test::smtp_recorder relay_;
};

// The element names inside "sendmail" carry no meaning, only their texts do. The empty one in the
// middle must be passed over, so two mails are expected, not three.
const std::string kRecipients = "<sendmail><a>one@example.test</a><b></b><c>two@example.test</c></sendmail>"
                                "<emailfrom>kx@example.test</emailfrom>";
// Made to show the edits before a render request: "nv" must be left out, "imgtype" is replaced
// when the settings name one, and "ord" goes into the first time span.
const std::string kTemplate = "<t><nv><secret>1</secret></nv><imgtype>gif</imgtype>"
                              "<timespans><first><name>a</name></first><second/></timespans></t>";

TEST_F(ReportMail, MimeBodyBehindTheHeaderLines) {
  connect();
  const std::string mime = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r1\"\r\n\r\n--r1\r\n"
                           "Content-Type: text/html\r\n\r\n<p>weekly</p>\r\n--r1--\r\n";
  peer_.reply("render.1", true, mime);
  auto job = mail(kRecipients + "<subject>Weekly</subject><imgtype>png</imgtype><utc>1772000000</utc><ord>3</ord>",
                  kTemplate);
  EXPECT_TRUE(job->some_sent);
  EXPECT_FALSE(job->some_failed);
  std::vector<kx_test::recorded_mail> got = relay_.messages();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    std::vector<std::string> names = got[i].names();
    ASSERT_GE(names.size(), 6u);
    // The first four header lines are written by the service in this order; those of the rendered
    // report follow. The check for at least six names guards the range taken from the vector.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"To", "From", "Date", "Subject"}));
    EXPECT_EQ(got[i].header("Subject"), "Weekly");
    EXPECT_EQ(got[i].header("From"), "<kx@example.test>");
    // The message's id sits between the report's last header line and the blank line, which would
    // split `mime` in two. With that line taken out, the rendered text must appear byte for byte
    // right behind the subject.
    EXPECT_NE(without_id(got[i].raw).find("\r\nSubject: Weekly\r\n" + mime), std::string::npos) << got[i].raw;
  }
  EXPECT_EQ(got[0].header("To"), "<one@example.test>");
  EXPECT_EQ(got[1].header("To"), "<two@example.test>");
  auto bodies = renders(1);
  // One render serves both recipients. The checks below show the settings winning over the
  // template: the given time reference, png in place of gif, and the "ord" of 3 in the first span.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("1772000000"), std::string::npos);
  EXPECT_NE(bodies[0].find("<imgtype>png</imgtype>"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[0].find("<first><name>a</name><ord>3</ord></first>"), std::string::npos) << bodies[0];
  EXPECT_EQ(bodies[0].find("secret"), std::string::npos);
}

TEST_F(ReportMail, ReceiptMailsTheTransactionLogToTheSender) {
  connect();
  peer_.reply("render.1", true, "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nreport\r\n");
  auto job = mail("<sendmail><a>one@example.test</a><b>gone@127.0.0.1</b></sendmail>"
                  "<emailfrom>kx@example.test</emailfrom><receipt>TRUE</receipt>",
                  kTemplate);
  EXPECT_TRUE(job->some_sent);
  EXPECT_TRUE(job->some_failed);
  std::vector<kx_test::recorded_mail> got = relay_.messages();
  // Two mails arrive from two recipients because one is refused: the report for the first, then
  // the transaction log, which goes to the sender's own address. Both job flags are set at the
  // same time, as one address took the report and the other did not.
  ASSERT_EQ(got.size(), 2u);
  const kx_test::recorded_mail& log = got[1];
  EXPECT_EQ(log.header("Subject"), "Report Email Transaction Log");
  EXPECT_EQ(log.header("To"), "<kx@example.test>");
  EXPECT_EQ(log.envelope["to"], nlohmann::json::array({"kx@example.test"}));
  const std::vector<std::string> names = log.names();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"To", "From", "Date", "Subject"}));
  EXPECT_EQ(log.header("Date"), got[0].header("Date"));
  // The session's trace of the report mails, as it stood before the log mail went out: each
  // recipient's outcome, and the refused one's search for another way.
  EXPECT_TRUE(log.raw.ends_with("\r\n\r\n>> MAIL(one@example.test) = PASS\r\n>> LOOKUPMX(127.0.0.1) = FAIL\r\n"
                                ">> CONNECT(127.0.0.1) = FAIL\r\n>> MAIL(gone@127.0.0.1) = FAIL\r\n")) << log.raw;
}

TEST_F(ReportMail, SubstituteTextsWithoutAReport) {
  // No reporting service: the second text, plain, behind the usual header lines.
  auto job = mail(kRecipients, kTemplate);
  EXPECT_TRUE(job->some_sent);
  connect();
  peer_.reply("render.1", false, "late");
  mail("<sendmail><a>one@example.test</a></sendmail><emailfrom>kx@example.test</emailfrom>", kTemplate);
  std::vector<kx_test::recorded_mail> got = relay_.messages();
  ASSERT_EQ(got.size(), 3u);
  // Exactly five header lines: a substitute is plain text and brings no MIME headers. The subject
  // checked next is the default, since the settings have none.
  EXPECT_EQ(got[0].names(), (std::vector<std::string>{"To", "From", "Date", "Subject", "Message-ID"}));
  EXPECT_EQ(got[0].header("Subject"), "Kestrix Report");
  const std::string no_link = "Your Report could not be generated because Kestrix cannot communicate\r\n"
                              "with its Reporting Service. The Service may have been turned off, or an\r\n"
                              "aggressive firewall is preventing communication.\r\n\r\n"
                              "This message was sent in the place of your Report.\r\n";
  EXPECT_TRUE(got[0].raw.ends_with("\r\n\r\n" + no_link)) << got[0].raw;
  EXPECT_TRUE(got[2].raw.ends_with("\r\n\r\n" + std::string(rpt_email_failed_text))) << got[2].raw;
  // The substitute texts are the designed ones; the log says why each render could not be had.
  spdlog::default_logger()->flush();
  const std::string log = log_.str();
  EXPECT_NE(log.find("report \"Kestrix Report\" mailed to one@example.test could not be rendered: the reporting "
                     "service is not running"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("report \"Kestrix Report\" mailed to one@example.test could not be rendered: the reporting "
                     "service failed to render it"),
            std::string::npos)
      << log;
  // Without a sender nothing goes out.
  auto none = mail("<sendmail><a>one@example.test</a></sendmail>", kTemplate);
  // Both flags stay false: a job without a sender attempts nothing, so it has no failed recipient
  // either.
  EXPECT_FALSE(none->some_sent || none->some_failed);
  EXPECT_EQ(relay_.messages().size(), 3u);
}

// The report browser's mail: the form's settings (each "emailto" one recipient) and the session's
// report; a "sendmail" list the form did not make is not used.
TEST_F(ReportMail, BrowserMailGoesToEachRecipientOfTheForm) {
  connect();
  const std::string mime = "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<p>browsed</p>\r\n";
  peer_.reply("render.1", true, mime);
  xml_ptr settings(xml_parse("<rtempl><emailto>one@example.test</emailto><emailto></emailto><emailto>two@example.test"
                             "</emailto><emailfrom>kx@example.test</emailfrom><subject>Browsed</subject><sendmail><x>"
                             "three@example.test</x></sendmail><utc>1772000000</utc><ord>-2</ord><sel>single</sel>"
                             "</rtempl>"));
  // The template is a temporary that lives until the call returns. The mails are read straight
  // afterwards, so the run must have finished sending by then.
  rpt_browser_email_run(settings.get(), xml_ptr(xml_parse(kTemplate.c_str())).get());
  std::vector<kx_test::recorded_mail> got = relay_.messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header("To"), "<one@example.test>");
  EXPECT_EQ(got[1].header("To"), "<two@example.test>");
  for (const kx_test::recorded_mail& m : got) {
    EXPECT_EQ(m.header("From"), "<kx@example.test>");
    EXPECT_EQ(m.envelope["from"], "kx@example.test");
    EXPECT_NE(without_id(m.raw).find("\r\nSubject: Browsed\r\n" + mime), std::string::npos) << m.raw;
  }
  auto bodies = renders(1);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("<first><name>a</name><ord>-2</ord></first>"), std::string::npos) << bodies[0];
  EXPECT_EQ(bodies[0].find("secret"), std::string::npos);

  // Without the reporting service: the substitute text in the report's place.
  link_.reset();
  peer_.stop();
  // Dropping the link and stopping the double does not show at once. Without this wait the next
  // run could still count as connected and would not take the path with the substitute text.
  ASSERT_TRUE(kxtest::wait_for([] { return !rpt_link_is_connected(); }, 5000));
  rpt_browser_email_run(settings.get(), xml_ptr(xml_parse(kTemplate.c_str())).get());
  got = relay_.messages();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[3].raw.ends_with("\r\n\r\n" + std::string(rpt_email_no_link_text))) << got[3].raw;
}

// What the report browser's page and the log learn when a mail does not go (out to everyone).
TEST_F(ReportMail, BrowserMailSaysWhyItWasNotSent) {
  connect();
  const std::string from = "<emailfrom>kx@example.test</emailfrom>";
  const std::string gone = std::to_string(kx_test::free_port());  // a relay port where nothing listens
  struct mail_case {
    std::string name, settings;
    bool closed_relay, some_sent;
    // A beginning only, compared with rfind at position 0: what follows, such as the system's text
    // inside the parenthesis for an unreachable relay, is left open.
    std::string why;
  } cases[] = {
      {"no recipient", from, false, false, "no recipient (To) was given"},
      {"no sender", "<emailto>one@example.test</emailto>", false, false, "no sender address (From) was given"},
      {"one refused", "<emailto>gone@127.0.0.1</emailto><emailto>one@example.test</emailto>" + from, false, true,
       "the mail server refused the recipient gone@127.0.0.1"},
      {"relay gone", "<emailto>one@example.test</emailto>" + from, true, false,
       "the mail relay 127.0.0.1:" + gone + " could not be reached ("},
  };
  for (const mail_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the site settings with a relay port where nothing listens. Nothing in the loop
    // restores them, so this case must stay the last one in the table.
    if (c.closed_relay) {
      config_ref r(new kx6_sitesettings_obj(1));
      const std::string site = "<x><mail><smtp><addr>127.0.0.1</addr><port>" + gone + "</port></smtp></mail></x>";
      ASSERT_TRUE(r->attach_tree(xml_parse(site.c_str()), true));
      cfg_singleton_set(KX6_SITESETTINGS_TYPEID, r.get());
    }
    peer_.reply("render.1", true, "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n");
    log_.str("");
    xml_ptr settings(xml_parse(("<rtempl>" + c.settings + "</rtempl>").c_str()));
    std::unique_ptr<rpt_email_job> job =
        rpt_browser_email_run(settings.get(), xml_ptr(xml_parse(kTemplate.c_str())).get());
    // `some_sent` and `failure` are independent: with one refused address of two, a mail went out
    // and there is still a reason to report.
    EXPECT_EQ(job->some_sent, c.some_sent);
    EXPECT_EQ(job->failure.rfind(c.why, 0), 0u) << job->failure;
    EXPECT_NE(log_.str().find("could not be mailed: " + c.why), std::string::npos) << log_.str();
    // The mail's own line, not the note of an earlier test's delivery that renders again.
    bool mailed = false;
    std::istringstream lines(log_.str());
    for (std::string line; std::getline(lines, line);)
      mailed |= line.find(" mailed to one@example.test") != std::string::npos && line.find(" renders again") == std::string::npos;
    EXPECT_EQ(mailed, c.some_sent) << log_.str();
  }
}

// Scheduled deliveries and requested ones, with the records in the registries.
class ReportTasks : public ReportMail {
 protected:
  // The template carries "nv" and "tags" so that tests can check that they are missing from the
  // render request. The local reference ends with this function; from then on the registry holds
  // the record.
  void add_template(int64_t id) {
    config_ref t(config_create_object(T::report_template, id));
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->attach_tree(xml_parse(("<t><id>" + std::to_string(id) + "</id><typeid>" +
                                          std::to_string(T::report_template) +
                                          "</typeid><nv><x>1</x></nv><tags><y/></tags><kind>k</kind></t>")
                                             .c_str()),
                               true));
    cfg_rtemplates().insert(t.get());
  }
  // The record has the same type id for mail and disk; the "subtype" in `body` tells them apart.
  // The pointer returned is not owning: it is good only while the record stays in cfg_reports().
  kx6_report_obj* add_report(int64_t id, const std::string& body) {
    config_ref r(new kx6_report_obj(id, T::email_report));
    const std::string tree = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(T::email_report) +
                             "</typeid>" + body + "</r>";
    EXPECT_TRUE(r->attach_tree(xml_parse(tree.c_str()), true));
    cfg_reports().insert(r.get());
    return static_cast<kx6_report_obj*>(cfg_reports().find(id).get());
  }
  // Runs the task to its end on this thread. The context lives on this stack frame, so it is gone
  // once the call returns.
  static void run_task(dyntask_fn task, int64_t report_id) {
    rpt_task_context c;
    c.report_id = report_id;
    task(&c);
  }
};

// The start of the day of `now` in the zone, from zoneinfo.
uint32_t zoneinfo_day_start(const char* tz, uint32_t now) {
  // A second opinion on the day's start, from Python's time zone data and not from the service's
  // own tables. For 1773158400 in Asia/Kolkata, where it is 21:30, midnight lies 77400 seconds
  // back, at 1773081000.
  const std::string script = "import sys, datetime, zoneinfo\nz = zoneinfo.ZoneInfo(sys.argv[1])\n"
                             "d = datetime.datetime.fromtimestamp(int(sys.argv[2]), z)\n"
                             "print(int(d.replace(hour=0, minute=0, second=0).timestamp()))\n";
  int status = 0;
  const std::string out = kx_test::run_capture({"/usr/bin/python3", "-c", script, tz, std::to_string(now)}, &status);
  EXPECT_EQ(status, 0) << out;
  return uint32_t(std::stoul(out));
}

// Gives the index into the zone tables, not the zone's id; the caller looks the id up in
// tz_zone_table. An unknown name gives -1, which must be checked before indexing.
int zone_named(const char* tz_name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::strcmp(tz_zone_tz_names[i], tz_name) == 0) return i;
  return -1;
}

TEST_F(ReportTasks, ScheduledMailAnchorsAtTheEndOfYesterdayAndPlansTheNextRun) {
  connect();
  peer_.reply("render.1", true, "MIME-Version: 1.0\r\n\r\nr\r\n");
  add_template(300);
  // The zones strain different parts of the calculation. At 16:00 UTC on 10 March Sydney already
  // has the next date, Los Angeles is on summer time since two days before, and Kolkata is half an
  // hour off the full hours.
  for (const char* tz : {"Australia/Sydney", "America/Los_Angeles", "Asia/Kolkata"}) {
    SCOPED_TRACE(tz);
    const int zone = zone_named(tz);
    ASSERT_GE(zone, 0);
    // A new planner for each zone, followed by the delivery routines in the same order as in
    // SetUp. The id below includes the zone's index, so state files and records of the three
    // passes do not collide.
    task_planner_fake::install(false);
    rpt_delivery_install_routines();
    const int64_t id = 70 + zone;
    kx6_report_obj* report = add_report(
        id, "<subtype>email</subtype><tz>" + std::to_string(tz_zone_table[zone].id) +
                "</tz><rtemplate>300</rtemplate><asyesterday>True</asyesterday><nv><subject>Daily</subject>"
                "<emailfrom>kx@example.test</emailfrom><imgtype>jpg</imgtype><sendmail><a>one@example.test</a>"
                "</sendmail></nv>");
    ASSERT_TRUE(report);
    task_planner_fake::reset_calls();
    const size_t before = peer_.request_bodies("render.1").size();
    const uint32_t now = task_planner_fake::clock();
    run_task(rpt_email_task, id);
    // The state file holds the start time in decimal with CR LF. For a mail the record's last_run
    // is 5 seconds later than that, whereas the disk task further down leaves it equal to the
    // clock.
    EXPECT_EQ(slurp(tmp_.path + "/state/" + std::to_string(id) + ".state"), std::to_string(now) + "\r\n");
    EXPECT_EQ(report->last_run(), now + 5);
    auto bodies = renders(before + 1);
    ASSERT_EQ(bodies.size(), before + 1);
    // One second before today's local midnight, the last second of yesterday. For a midnight at
    // 1773081000 the attribute must read 1773080999.
    const std::string utcref = "utcref=\"" + std::to_string(zoneinfo_day_start(tz, now) - 1) + "\"";
    EXPECT_NE(bodies.back().find(utcref), std::string::npos) << bodies.back();
    EXPECT_NE(bodies.back().find("<imgtype>jpg</imgtype>"), std::string::npos);
    EXPECT_EQ(bodies.back().find("<tags>"), std::string::npos);
    auto planned = task_planner_fake::schedules();
    ASSERT_FALSE(planned.empty());
    EXPECT_EQ(planned.back().name, "report-via-email");
    EXPECT_EQ(planned.back().key, id);
    EXPECT_GT(planned.back().due, now);
  }
  std::vector<kx_test::recorded_mail> got = relay_.messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].header("Subject"), "Daily");
}

// A scheduled mail that does not go says why in the log, once while the reason stays, and once when
// it goes again; so does a report whose template is gone.
TEST_F(ReportTasks, ScheduledMailSaysOnceWhyItDidNotGoAndWhenItGoesAgain) {
  connect();
  add_template(302);
  peer_.reply("render.1", true, "MIME-Version: 1.0\r\n\r\nr\r\n");
  const std::string mail = "<subtype>email</subtype><rtemplate>302</rtemplate><nv><ui><name>Daily mail</name></ui>"
                           "<subject>Daily</subject><emailfrom>kx@example.test</emailfrom><sendmail>"
                           "<a>one@example.test</a><b>gone@127.0.0.1</b></sendmail></nv>";
  ASSERT_TRUE(add_report(90, mail));
  const std::string report = "report \"Daily\" to one@example.test, gone@127.0.0.1";
  // Points the site settings at the given port, so a step can take the mail server away and bring
  // it back without stopping the recorder.
  auto relay_at = [](uint16_t port) {
    config_ref r(new kx6_sitesettings_obj(1));
    const std::string site =
        "<x><mail><smtp><addr>127.0.0.1</addr><port>" + std::to_string(port) + "</port></smtp></mail></x>";
    ASSERT_TRUE(r->attach_tree(xml_parse(site.c_str()), true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, r.get());
  };
  const uint16_t closed = kx_test::free_port();  // nothing listens there
  const std::string refused = report + " did not reach everyone: the mail server refused the recipient gone@127.0.0.1";
  const std::string unreachable =
      report + " could not be mailed: the mail relay 127.0.0.1:" + std::to_string(closed) + " could not be reached";
  // The steps build on each other: a line is due only when the reason differs from the run before.
  // When the server returns, the refusal is logged anew, because the reason in between was another
  // one. With one address refused each time, this report cannot show the line for a recovery.
  struct step {
    const char* what;
    bool relay_up;
    std::string said;  // the line's beginning; empty: no line
  } steps[] = {
      {"one recipient refused", true, refused},
      {"the same again", true, ""},
      {"no mail server", false, unreachable},
      {"still none", false, ""},
      {"the mail server back", true, refused},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.what);
    relay_at(st.relay_up ? relay_.port() : closed);
    // Called only to empty the log, so that the next call sees the lines of this run alone.
    lines_from("");
    run_task(rpt_email_task, 90);
    const std::vector<std::string> said = lines_from(report);
    if (st.said.empty()) {
      EXPECT_TRUE(said.empty()) << said.front();
    } else {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0].rfind(st.said, 0), 0u) << said[0];
    }
  }
  // Everyone takes it: the log says it goes again, once.
  cfg_reports().clear();
  ASSERT_TRUE(add_report(91, "<subtype>email</subtype><rtemplate>302</rtemplate><nv><subject>Hourly</subject>"
                             "<emailfrom>kx@example.test</emailfrom><sendmail><a>one@example.test</a></sendmail></nv>"));
  const std::string hourly = "report \"Hourly\" to one@example.test";
  for (const auto& [relay_up, said] : {std::pair<bool, std::string>{false, hourly + " could not be mailed: the mail relay"},
                                       {true, hourly + " is mailed again"}, {true, ""}}) {
    relay_at(relay_up ? relay_.port() : closed);
    lines_from("");
    run_task(rpt_email_task, 91);
    const std::vector<std::string> lines = lines_from(hourly);
    ASSERT_EQ(lines.size(), said.empty() ? 0u : 1u) << said;
    if (!said.empty()) {
      EXPECT_EQ(lines[0].rfind(said, 0), 0u) << lines[0];
    }
  }

  // The template record gone: nothing is asked for, and the log says so once.
  ASSERT_TRUE(add_report(92, "<subtype>email</subtype><rtemplate>999</rtemplate><nv><ui><name>Orphan</name></ui>"
                             "<emailfrom>kx@example.test</emailfrom><sendmail><a>one@example.test</a></sendmail></nv>"));
  // Template 999 is not registered, so the count of requests must not move. The task runs twice to
  // show that the line comes once; with no subject set, the log names the report by its "ui/name".
  const size_t asked = peer_.request_bodies("render.1").size();
  lines_from("");
  run_task(rpt_email_task, 92);
  run_task(rpt_email_task, 92);
  EXPECT_EQ(lines_from("report \"Orphan\""),
            std::vector<std::string>{"report \"Orphan\" (92) is not delivered: its template no longer exists"});
  EXPECT_EQ(peer_.request_bodies("render.1").size(), asked);
}

TEST_F(ReportTasks, ScheduledDiskRunWritesTheStateAndTheFiles) {
  connect();
  add_template(301);
  const std::string dir = out_dir() + "/scheduled";
  kx6_report_obj* report = add_report(
      80, "<subtype>disk</subtype><saveevery>60</saveevery><rtemplate>301</rtemplate><dir>" + dir +
              "</dir><filename>daily.htm</filename>");
  ASSERT_TRUE(report);
  peer_.reply("render.1", true, python_zip(tmp_.path, {{"daily.htm", "<p>d</p>", true}}));
  // Moves the time on by an hour first, so the values compared below can come only from this run's
  // clock and not from the fixture's starting time.
  task_planner_fake::clock() += 3600;
  run_task(rpt_todisk_task, 80);
  EXPECT_EQ(slurp(tmp_.path + "/state/80.state"), std::to_string(task_planner_fake::clock()) + "\r\n");
  EXPECT_EQ(report->last_run(), task_planner_fake::clock());
  EXPECT_EQ(slurp(dir + "/daily.htm"), "<p>d</p>");
  // A report without a known template still records its start, and asks for nothing.
  add_report(81, "<subtype>disk</subtype><rtemplate>999</rtemplate><dir>" + dir + "</dir>");
  run_task(rpt_todisk_task, 81);
  EXPECT_TRUE(fs::exists(tmp_.path + "/state/81.state"));
  // The single request belongs to report 80; report 81 wrote its state file and stopped there.
  EXPECT_EQ(renders(1).size(), 1u);
}

// A run's start that the state file does not take is said in the log once while that lasts, and
// once when it is written again.
TEST_F(ReportTasks, AStateFileThatCannotBeWrittenIsSaidOnceAndWhenItIsWrittenAgain) {
  connect();
  add_report(82, "<subtype>disk</subtype><rtemplate>999</rtemplate><dir>" + out_dir() + "/s</dir>");
  // A plain file where the state folder belongs: no state file can be made.
  fs::remove_all(tmp_.path + "/state");
  std::ofstream(tmp_.path + "/state") << "in the way";
  // The log shows the path with backslashes, although the file itself is found at state/82.state
  // under the current directory.
  const std::string failed = "the last run of report 82 could not be written to .\\state\\82.state - ";
  const std::string again = "the last run of report 82 is written again: .\\state\\82.state";
  struct step {
    const char* what;
    bool folder;
    std::string said;  // the line's beginning; empty: no line
  } steps[] = {
      {"the folder blocked", false, failed},
      {"still blocked", false, ""},
      {"the folder back", true, again},
      {"written as usual", true, ""},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.what);
    // Needed only in the first step with the folder free; afterwards a directory is there and is
    // left alone. The blocking file is removed but no folder is made, so the run has to create it
    // itself.
    if (st.folder && !fs::is_directory(tmp_.path + "/state")) fs::remove(tmp_.path + "/state");
    lines_from("");
    run_task(rpt_todisk_task, 82);
    const std::vector<std::string> said = lines_from("the last run of report 82");
    if (st.said.empty()) {
      EXPECT_TRUE(said.empty()) << said.front();
    } else {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0].rfind(st.said, 0), 0u) << said[0];
      // The expected text ends in " - ", so a longer line means that a reason really follows it.
      if (!st.folder) {
        EXPECT_GT(said[0].size(), st.said.size()) << "the reason follows: " << said[0];
      }
    }
  }
  EXPECT_TRUE(fs::exists(tmp_.path + "/state/82.state"));
}

TEST_F(ReportTasks, ScheduledRunsOfABuiltInTemplateCoverTheReportsGroup) {
  connect();
  config_ref group(config_create_object(T::group, 40));
  ASSERT_TRUE(group->attach_tree(xml_parse("<g><id>40</id><typeid>3899997</typeid></g>"), true));
  cfg_containers().insert(group.get());
  config_ref t(config_create_object(T::default_report, 302));
  // A built-in template whose source lists the member 0. For a delivery that number has to give
  // way to the ids of the report's own group, which is why the requests are searched for item 40.
  ASSERT_TRUE(t->attach_tree(xml_parse("<t><id>302</id><typeid>3899959</typeid><systype>Group</systype><syshandle>"
                                       "monitor-downtime</syshandle><datasources><ds><subid>5</subid><type>many</type>"
                                       "<members><item>0</item></members></ds></datasources></t>"),
                             true));
  cfg_rtemplates().insert(t.get());
  peer_.reply("render.1", true, python_zip(tmp_.path, {{"g.htm", "<p>g</p>", true}}));
  const std::string dir = out_dir() + "/group";
  // Runs the same check through the disk task and the mail task, each of which prepares its own
  // template. The archive set as the answer serves the mail run too, since only the request is
  // looked at.
  struct run_case {
    dyntask_fn task;
    int64_t id;
    const char* delivery;
  } const cases[] = {
      {rpt_todisk_task, 82, "<subtype>disk</subtype><dir>DIR</dir><filename>g.htm</filename>"},
      {rpt_email_task, 83, "<subtype>email</subtype><nv><emailfrom>kx@example.test</emailfrom><sendmail>"
                           "<a>one@example.test</a></sendmail></nv>"},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string delivery = c.delivery;
    if (const size_t at = delivery.find("DIR"); at != std::string::npos) delivery.replace(at, 3, dir);
    kx6_report_obj* report = add_report(c.id, delivery + "<rtemplate>302</rtemplate>");
    ASSERT_TRUE(report);
    // The listing ties the report to the group. It is emptied after the check, and the containers
    // registry at the end of the test, because TearDown clears only reports and templates.
    report->group_listing.insert(group.get());
    const size_t before = peer_.request_bodies("render.1").size();
    run_task(c.task, c.id);
    auto bodies = renders(before + 1);
    ASSERT_EQ(bodies.size(), before + 1);
    EXPECT_NE(bodies.back().find("<members><item>40</item></members>"), std::string::npos) << bodies.back();
    report->group_listing.clear();
  }
  cfg_containers().clear();
}

TEST_F(ReportTasks, RequestedDeliveriesReportToTheSession) {
  connect();
  config_ref vs_ref(new kx6_viewstate_obj(int64_t(5555)));
  auto* vs = static_cast<kx6_viewstate_obj*>(vs_ref.get());
  auto results = [&] { return xml_to_string(xml_find_child(xml_find_child(vs->tree(), "event"), "results"), "results", true, 0); };

  // Saved: empty results; failed: 301. The sponsor id names the main file.
  int64_t event = vs->begin_event(808, "save report");
  xml_ptr settings(xml_parse(("<s><dir>" + out_dir() + "</dir></s>").c_str()));
  xml_ptr tpl(xml_parse("<t><kind>k</kind></t>"));
  peer_.reply("render.1", true, python_zip(tmp_.path, {{"808.htm", "<p>808</p>", true}}));
  // The thread function gets the job as a raw pointer that the test no longer owns. It is called
  // directly, not started as a thread, so the session's event can be read right after it. Status 0
  // stands for done, 1 for failed and 2 for no result yet.
  rpt_todisk_thread(rpt_todisk_job_new(settings.get(), tpl.get(), vs).release());
  EXPECT_EQ(vs->event_status(), 0) << results();
  EXPECT_EQ(slurp(out_dir() + "/808.htm"), "<p>808</p>");
  event = vs->begin_event(808, "save report");
  peer_.reply("render.1", false, "");
  rpt_todisk_thread(rpt_todisk_job_new(settings.get(), tpl.get(), vs).release());
  EXPECT_EQ(vs->event_status(), 1);
  EXPECT_EQ(xml_get_text(vs->tree(), "event/results/errortext", ""), std::string("There were errors while saving the report."));
  EXPECT_EQ(xml_get_text(vs->tree(), "event/results/errorcode", ""), std::string("301"));
  EXPECT_EQ(xml_get_text(vs->tree(), "event/results/reason", ""),
            std::string("the reporting service failed to render it (its log says why)"));

  // A result for an event that is no longer the session's is dropped.
  auto stale = rpt_todisk_job_new(settings.get(), tpl.get(), vs);
  vs->begin_event(1, "other");
  rpt_todisk_thread(stale.release());
  EXPECT_EQ(vs->event_status(), 2);

  // Mailed: the recipients that accepted; none accepting gives 301.
  peer_.reply("render.1", true, "MIME-Version: 1.0\r\n\r\nr\r\n");
  event = vs->begin_event(9, "mail report");
  xml_ptr mail_settings(xml_parse(("<s>" + kRecipients + "</s>").c_str()));
  rpt_email_thread(rpt_email_job_new(mail_settings.get(), tpl.get(), vs).release());
  EXPECT_EQ(vs->event_status(), 0) << results();
  EXPECT_EQ(xml_get_text(vs->tree(), "event/results/recipients/emailto", ""), std::string("one@example.test"));
  // Index 1 is the second accepted recipient; the line above has checked the first.
  EXPECT_NE(xml_find_value(xml_find_path(vs->tree(), "event/results/recipients", nullptr, nullptr, false), "emailto", 1),
            nullptr);
  vs->begin_event(9, "mail report");
  xml_ptr refused(xml_parse("<s><sendmail><a>gone@127.0.0.1</a></sendmail><emailfrom>kx@example.test</emailfrom></s>"));
  rpt_email_thread(rpt_email_job_new(refused.get(), tpl.get(), vs).release());
  EXPECT_EQ(vs->event_status(), 1);
  EXPECT_EQ(xml_get_text(vs->tree(), "event/results/errortext", ""),
            std::string("None of the Reports were received by the intended recipients."));
  EXPECT_EQ(std::string(xml_get_text(vs->tree(), "event/results/reason", ""))
                .rfind("the mail server refused the recipient gone@127.0.0.1", 0),
            0u);
  // The recipients element is written even when nobody accepted, so the page can tell an empty
  // list from a missing result.
  EXPECT_NE(xml_find_path(vs->tree(), "event/results/recipients", nullptr, nullptr, false), nullptr);

  // The report could not be rendered: the recipient got the notice, not the report, and the page
  // says so rather than done.
  vs->begin_event(9, "mail report");
  peer_.reply("render.1", false, "");
  const size_t before = relay_.messages().size();
  rpt_email_thread(rpt_email_job_new(mail_settings.get(), tpl.get(), vs).release());
  // Both recipients accepted the notice, yet the event ends with status 1: what counts for the
  // session is whether the report itself was delivered.
  EXPECT_EQ(relay_.messages().size(), before + 2);
  EXPECT_EQ(vs->event_status(), 1);
  EXPECT_EQ(xml_get_text(vs->tree(), "event/results/errortext", ""),
            std::string("None of the Reports were received by the intended recipients."));
  EXPECT_EQ(xml_get_text(vs->tree(), "event/results/reason", ""),
            std::string("a notice was mailed in the report's place: the reporting service failed to render it "
                        "(its log says why)"));
  (void)event;
}

}  // namespace
