// kxsupport: the entry line, CRC-64, dates and content blocks on their own, the question, the Time
// line in zones east and west, and whole runs over an installation folder checked by an
// independent Python reader (tests/support/data/support_reader.py).
#include "base/memq.h"
#include "base/strutil.h"
#include "base/timezone.h"
#include "config/record_file.h"
#include "config/config_obj.h"
#include "harness/command_output.h"
#include "harness/small_fs.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "support/support_entries.h"
#include "support/support_file.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

namespace fs = std::filesystem;

std::string text_of(MemQ& q) {
  std::string out(q.count(), '\0');
  q.read(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

using kx_test::read_all;
using kx_test::write_bytes;

TEST(SupportEntries, Crc64) {
  struct c {
    std::optional<std::string> content;
    const char* text;
  };
  for (const c& x : std::vector<c>{{std::string("123456789"), " crc(46a5a9388a5beffe)"},
                                    {std::string("abc"), " crc(58893bb000000000)"},
                                    {std::string(), " crc(0)"},
                                    {std::nullopt, " crc(0)"},
                                    {std::string(0x800000, 'a'), " crc(0)"}})
    EXPECT_EQ(support::describe_crc(x.content), x.text);
  EXPECT_NE(support::describe_crc(std::string(0x7FFFFF, 'a')), " crc(0)");
}

// The version note of a program as binutils' readelf reads it: " ver(a.b.c.d)", or "" without one.
std::string readelf_version(const std::string& program) {
  const std::string cmd = "readelf -n --wide " + program + " 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "?";
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  ::pclose(p);
  const size_t owner = text.find("Kestrix");
  if (owner == std::string::npos) return "";
  const size_t data = text.find("description data:", owner);
  if (data == std::string::npos) return "?";
  unsigned b[8];
  if (std::sscanf(text.c_str() + data, "description data: %x %x %x %x %x %x %x %x", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &b[6], &b[7]) != 8)
    return "?";
  return " ver(" + std::to_string(b[0] | b[1] << 8) + "." + std::to_string(b[2] | b[3] << 8) + "." +
         std::to_string(b[4] | b[5] << 8) + "." + std::to_string(b[6] | b[7] << 8) + ")";
}

TEST(SupportEntries, ProgramVersion) {
  const std::string ours = read_all(kx_test::program_file("kxsupport"));
  const std::string expected = readelf_version(kx_test::program_file("kxsupport"));
  ASSERT_NE(expected, "");
  ASSERT_NE(expected, "?");
  EXPECT_EQ(support::describe_version(ours), expected);
  // A program of another maker, a text, nothing and damaged images have no version part.
  EXPECT_EQ(support::describe_version(read_all("/usr/bin/true")), readelf_version("/usr/bin/true"));
  EXPECT_EQ(support::describe_version(std::string("not a program")), "");
  EXPECT_EQ(support::describe_version(std::nullopt), "");
  for (size_t cut : {size_t{4}, size_t{64}, size_t{4096}, ours.size() / 2, ours.size() - 1})
    EXPECT_EQ(support::describe_version(ours.substr(0, cut)), "") << cut;
  std::string wild = ours;
  for (size_t i = 0x28; i < 0x30; ++i) wild[i] = '\xff';  // section headers far past the end
  EXPECT_EQ(support::describe_version(wild), "");
}

TEST(SupportEntries, DatesAttributesAndLines) {
  std::tm t{};
  t.tm_year = 121;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 4;
  t.tm_sec = 9;
  t.tm_wday = 5;
  EXPECT_EQ(support::format_rfc1123_date(t), "Fri, 05 Mar 2021 07:04:09 GMT");
  EXPECT_EQ(support::attribute_letters(0x2 | 0x1), "hr");
  EXPECT_EQ(support::attribute_letters(0x800 | 0x4), "cs");
  EXPECT_EQ(support::attribute_letters(0x20), "");

  MemQ q;
  // 2021-03-05 07:04:09 UTC as FILETIME.
  const uint64_t ft = (1614927849ull * 10000000ull) + 116444736000000000ull;
  support::write_file_entry(q, support::file_facts{0x20 | 0x1, ft, 42}, ".\\config.xml", " state(true)");
  support::write_file_entry(q, std::nullopt, "a.exe");
  EXPECT_EQ(text_of(q),
            "// File[named(.\\config.xml) attribs(r) lastwrite(Fri, 05 Mar 2021 07:04:09 GMT) size(42) state(true)]\r\n"
            "// File[named(a.exe)]\r\n");
}

TEST(SupportEntries, ContentBlockLines) {
  struct c {
    size_t bytes;
    std::vector<size_t> line_lengths;
  };
  for (const c& x : std::vector<c>{{0, {}}, {54, {72}}, {55, {72, 4}}, {1, {4}}}) {
    MemQ q;
    support::write_content_block(q, std::string(x.bytes, 'x'));
    const std::string text = text_of(q);
    std::vector<size_t> lengths;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\r\n", at);
      ASSERT_EQ(text[at], ' ');
      lengths.push_back(end - at - 1);
      at = end + 2;
    }
    EXPECT_EQ(lengths, x.line_lengths) << x.bytes;
    if (x.bytes == 55) {
      EXPECT_EQ(text.substr(text.size() - 4, 2), "==");
    }
  }
}

TEST(SupportFile, QuestionUntilAnAnswer) {
  struct c {
    std::string input;
    std::optional<bool> answer;  // nullopt: the input ended unanswered
    int questions;
  };
  kx_test::temp_folder dir;
  for (const c& x : std::vector<c>{{"y", true, 1}, {"N", false, 1}, {"x\ny", true, 3}, {"", std::nullopt, 1},
                                   {"x\n", std::nullopt, 3}}) {
    write_bytes(dir.path + "/in", x.input);
    std::FILE* in = std::fopen((dir.path + "/in").c_str(), "r");
    std::FILE* out = std::fopen((dir.path + "/out").c_str(), "w");
    ASSERT_TRUE(in && out);
    EXPECT_EQ(support::ask_include_contents(in, out), x.answer) << x.input;
    std::fclose(in);
    std::fclose(out);
    const std::string printed = read_all(dir.path + "/out");
    int n = 0;
    for (size_t at = 0; (at = printed.find("Kestrix instance [Y\\N]? ", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, x.questions) << x.input;
  }
}

// The zone's name with its abbreviations, as this system names it; no line of a zone query.
TEST(SupportFile, TimezoneLinesByZone) {
  const std::string old = std::getenv("TZ") ? std::getenv("TZ") : "";
  const bool had = std::getenv("TZ") != nullptr;
  for (const auto& [zone, line] : std::vector<std::pair<const char*, const char*>>{
           {"Asia/Kolkata", "// Timezone[Asia/Kolkata (IST)]\r\n"},
           {"UTC", "// Timezone[UTC]\r\n"},
           {"America/New_York", "// Timezone[America/New_York (EST/EDT)]\r\n"},
           {"Europe/Berlin", "// Timezone[Europe/Berlin (CET/CEST)]\r\n"}}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    MemQ q;
    support::collect_environment(q, nullptr);
    const std::string text = text_of(q);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("// Timezone["), text.rfind("// Timezone[")) << text;
  }
  if (had) ::setenv("TZ", old.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

struct install {
  kx_test::temp_folder root;
  std::string path(const std::string& n) const { return root.path + "/" + n; }
  install() {
    kx_test::install_program_file(kx_test::program_file("kxsupport"), path("kxsupport"));
    fs::copy_file("/usr/bin/true", path("helper"));
    write_bytes(path("notes.txt"), "not a program");
    write_bytes(path("config.xml"), "<config><iprangedeny>false</iprangedeny></config>\r\n");
    write_bytes(path("config/serversettings.x"), std::string("\x78\x00\x6d\x01 scrambled", 14));
    write_bytes(path("config/groups/1.x"), "<g/>");
    write_bytes(path("config/monitors/5.x"), "<m><id>5</id></m>");
    write_bytes(path("config/monitors/7.x"), "<m><id>7</id></m>");
    write_bytes(path("config/monitors/notes.txt"), "passed over");
    write_bytes(path("state/5.state"), std::string(55, 's'));
    write_bytes(path("state/9.state"), "");
    write_bytes(path("db/indexed/5.kxix"), "i");
    write_bytes(path("internal/templates/a.t"), "t");
    write_bytes(path("dbtmp/f1"), "1");
    fs::create_directories(path("dbtmp/sub"));
    write_bytes(path("dbstore/f2"), "22");
    write_bytes(path("logs/kxfatal.log"), "fatal line\r\n");
    utimbuf old{1000000000, 1614927849};
    ::utime(path("config/groups/1.x").c_str(), &old);
  }
  // Runs kxsupport with the input (and `zone` as its TZ when given); answers its standard output.
  std::string run(const std::string& input, int code = 0, const std::string& zone = "") {
    write_bytes(path("input.txt"), input);
    const std::string cmd = "cd / && " + (zone.empty() ? "" : "TZ=" + zone + " ") + path("kxsupport") + " <" +
                            path("input.txt") + " >" + path("out.txt");
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == code) << rc;
    return read_all(path("out.txt"));
  }
  // The reader's listing, or its complaints.
  std::string check(const std::string& answer, int* status) {
    const std::string cmd = "/usr/bin/python3 " + kx_test::data_path("support_reader.py") + " " + path("kxSupport.txt") + " " +
                            root.path + " " + answer + " >" + path("reader.txt") + " 2>&1";
    const int rc = std::system(cmd.c_str());
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return read_all(path("reader.txt"));
  }
};

// The Time line and the log's stamps tell the time of day and offset the pages show, east and west
// of UTC, at UTC (written "-0000"), on either side of the year in zones with summer time (one of
// them keeps it now), and in Pacific/Chatham, whose 12:45 the zone table has no row for: the pages
// show the nearest row's time there, 45 minutes off the operating system's own.
TEST(SupportFile, TheTimeLineAndTheLogTellTheTimeThePagesShow) {
  for (const char* zone : {"Asia/Kolkata", "UTC", "America/New_York", "Australia/Sydney", "Pacific/Chatham"}) {
    SCOPED_TRACE(zone);
    install inst;
    const uint32_t before = uint32_t(std::time(nullptr));
    inst.run("n", 0, zone);
    const uint32_t after = uint32_t(std::time(nullptr));
    tz_calendar cal;
    ASSERT_TRUE(tz_select(cal, tz_detect_zone(zone, nullptr, "/usr/share/zoneinfo", before)));
    std::vector<std::string> lines, stamps;
    for (uint32_t t = before; t <= after; ++t) {
      tz_date d;
      ASSERT_TRUE(tz_break_down(cal, t, d));
      const int a = d.offset < 0 ? -d.offset : d.offset;  // offset: UTC minus local
      char tail[16];
      std::snprintf(tail, sizeof tail, " %s%02d%02d]", d.offset < 0 ? "+" : "-", a / 3600, a % 3600 / 60);
      lines.push_back("// Time[" + tz_format_string(cal, t, "ddd, dd MMM yyyy HH:mm:ss") + tail);
      stamps.push_back("[" + tz_format_string(cal, t, "yyyy-MM-dd HH:mm:ss"));
    }
    const std::string text = read_all(inst.path("kxSupport.txt"));
    const size_t at = text.find("// Time[");
    ASSERT_NE(at, std::string::npos) << text.substr(0, 2000);
    const std::string line = text.substr(at, text.find("\r\n", at) - at);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << " is none of " << lines.front()
                                                                       << " to " << lines.back();
    const std::string log = read_all(inst.path("logs/kxsupport_log.txt"));
    ASSERT_GE(log.size(), 20u) << log;
    EXPECT_NE(std::find(stamps.begin(), stamps.end(), log.substr(0, 20)), stamps.end())
        << log.substr(0, 200) << " is none of " << stamps.front() << " to " << stamps.back();
  }
}

TEST(SupportFile, RunWithContents) {
  install inst;
  write_bytes(inst.path("kxSupport.txt"), std::string(100000, 'o'));  // an older, longer file
  const std::string out = inst.run("y");
  EXPECT_NE(out.find("\rCorrectly Saved: kxSupport.txt\n"), std::string::npos) << out;
  EXPECT_NE(read_all(inst.path("logs/kxsupport_log.txt"))
                .find("the support file " + inst.path("kxSupport.txt") +
                      " was saved, with the contents of the configuration files"),
            std::string::npos);
  int status = 0;
  const std::string listing = inst.check("y", &status);
  EXPECT_EQ(status, 0) << listing;
  const std::string expected_entries[] = {
      "// Binaries:|helper|crc(",
      "// CriticalLogs:|.\\logs\\kxfatal.log|",
      "// Config:|.\\config.xml|",
      "// Config:|.\\config\\serversettings.x|content(unreadable)",
      "// Config:|.\\config\\groups\\1.x|",
      "// Config:|.\\config\\monitors\\5.x|state(true) db7(nny)",
      "// Config:|.\\config\\monitors\\7.x|db7(nnn)",
      "// States:|.\\state\\5.state|",
      "// States:|.\\state\\9.state|",
      "// Templates:|.\\internal\\templates\\a.t|",
      "// DBTemp:|.\\dbtmp\\f1|",
      "// DBStore:|.\\dbstore\\f2|",
  };
  size_t at = 0;
  for (const std::string& e : expected_entries) {
    const size_t found = listing.find(e, at);
    EXPECT_NE(found, std::string::npos) << e << "\n" << listing;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(listing.find("notes.txt"), std::string::npos);
  // Our program carries its version; 8 MiB or more are named by their build id (the reader checks
  // it), smaller ones by their CRC. Which one kxsupport gets depends on the build.
  const std::string ours = kx_test::program_file("kxsupport");
  const bool big = std::filesystem::file_size(ours) >= 0x800000;
  EXPECT_NE(listing.find("// Binaries:|kxsupport|" + readelf_version(ours).substr(1) + (big ? " buildid(" : " crc(")),
            std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("crc(0)"), std::string::npos) << listing;
  // Only its owner reads it.
  struct stat st {};
  ASSERT_EQ(::stat(inst.path("kxSupport.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(listing.find("sub"), std::string::npos);
  EXPECT_NE(listing.find("content:.\\logs\\kxfatal.log,.\\config.xml,"
                         ".\\config\\groups\\1.x,.\\config\\monitors\\5.x,.\\config\\monitors\\7.x,.\\state\\5.state"),
            std::string::npos)
      << listing;
  const std::string file = read_all(inst.path("kxSupport.txt"));
  EXPECT_TRUE(file.ends_with("\r\n--- KESTRIX7SUPPORTFILE[END] ---\r\n"));
  EXPECT_EQ(file.find('o' + std::string(99, 'o')), std::string::npos);
}

TEST(SupportFile, RunWithoutContentsAndWithoutConfigXml) {
  {
    install inst;
    inst.run("n");
    EXPECT_NE(read_all(inst.path("logs/kxsupport_log.txt"))
                  .find("the support file " + inst.path("kxSupport.txt") +
                        " was saved, without the contents of the configuration files"),
              std::string::npos);
    int status = 0;
    const std::string listing = inst.check("n", &status);
    EXPECT_EQ(status, 0) << listing;
    // N leaves config.xml's content out as well; its entry stays.
    EXPECT_NE(listing.find("content:.\\logs\\kxfatal.log\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("// Config:|.\\config.xml|"), std::string::npos) << listing;
    const std::string file = read_all(inst.path("kxSupport.txt"));
    EXPECT_EQ(file.find("iprangedeny"), std::string::npos);
    for (const char* gone : {"PageFile", "MDACVer", "AppPath", "Timezone[GetTimeZoneInformation"})
      EXPECT_EQ(file.find(gone), std::string::npos) << gone;
    EXPECT_NE(file.find("// SwapFree["), std::string::npos) << file;
  }
  {
    install inst;
    fs::remove(inst.path("config.xml"));
    fs::remove(inst.path("logs/kxfatal.log"));
    const std::string out = inst.run("x\nn");  // asked twice more, then N
    int n = 0;
    for (size_t at = 0; (at = out.find("[Y\\N]? ", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 3);
    const std::string file = read_all(inst.path("kxSupport.txt"));
    EXPECT_NE(file.find("// CriticalLogs:\r\n// ---\r\n// Config:\r\n// File[named(.\\config.xml)]\r\n"),
              std::string::npos);
    int status = 0;
    EXPECT_EQ(inst.check("n", &status), inst.check("n", &status));
    EXPECT_EQ(status, 0);
  }
}

// Every secret field the forms write, in records of the kinds that hold them (written by the
// store's writer, so protected as on disk), filled with a value of its own: none of them is in
// the support file's decoded content, while the settings beside them are.
TEST(SupportFile, NoSecretOfAnyRecordKindGoesIn) {
  install inst;
  char buf[PATH_MAX];
  const std::string previous = ::getcwd(buf, sizeof buf) ? buf : "/";
  ASSERT_EQ(::chdir(inst.root.path.c_str()), 0);
  config_set_store_root(".");
  fs::remove(inst.path("config/serversettings.x"));
  const char* records[] = {
      // TAP pager and SMS alerts: the pager password and the SIM PIN.
      "<r><typeid>1000002</typeid><id>11</id><nv><pagerid>VISIBLE-PAGER</pagerid><pagerpass>SECRETPAGERPW77</pagerpass>"
      "<pagerpin>SECRETSIMPIN41</pagerpin></nv></r>",
      // SNMP trap alert: the community.
      "<r><typeid>1000011</typeid><id>12</id><nv><addr>VISIBLE-TRAPHOST</addr><community>SECRETTRAPCOMM</community></nv></r>",
      // An SNMP monitor and a database monitor: community, v3 keys, the connection's password pair.
      "<r><typeid>34</typeid><id>13</id><nv><target>VISIBLE-SNMPHOST</target><community>SECRETMONCOMM</community>"
      "<snmpv3cred><monitoring>42</monitoring><auth><password>SECRETV3AUTH</password></auth><priv><password>"
      "SECRETV3PRIV</password></priv><authkey>SECRETV3AUTHKEY</authkey><privkey>SECRETV3PRIVKEY</privkey></snmpv3cred>"
      "<communities><c>SECRETLISTCOMM</c></communities></nv></r>",
      "<r><typeid>23</typeid><id>14</id><nv><provider>VISIBLE-PROVIDER</provider><dbenv><p0><name>User ID</name><value>"
      "VISIBLE-DBUSER</value></p0><p1><name>Password</name><value>SECRETDBPW</value></p1><p2><name>PWD</name><value>"
      "SECRETDBPWD</value></p2></dbenv></nv></r>",
      // The server settings: mail relay and proxy logins.
      "<r><typeid>3899999</typeid><id>2</id><mail><smtp><addr>VISIBLE-RELAY</addr><user>VISIBLE-RELAYUSER</user><password>"
      "SECRETRELAYPW</password></smtp></mail><httpproxy><addr>VISIBLE-PROXY</addr><password>SECRETPROXYPW</password>"
      "</httpproxy></r>",
      // The credential form's fields, wherever a record holds them.
      "<r><typeid>3899997</typeid><id>15</id><nv><ui><name>VISIBLE-GROUP</name><no_password>true</no_password></ui>"
      "</nv><init><secret0>SECRETCRED0</secret0><secret1>SECRETCRED1</secret1><secret2>SECRETCRED2</secret2>"
      "<snmpv3authsecret>SECRETCREDAUTH</snmpv3authsecret><snmpv3privsecret>SECRETCREDPRIV</snmpv3privsecret>"
      "<snmpv3username>SECRETCREDV3USER</snmpv3username><confirmpassword>SECRETCONFIRM</confirmpassword></init>"
      "<.cred.secret0>SECRETHIDDEN</.cred.secret0></r>",
  };
  for (const char* xml : records) {
    xml_ptr tree(xml_parse(xml));
    ASSERT_TRUE(tree) << xml;
    int64_t id = 0;
    config_read_id_digits(xml_value_text(tree.get(), "id"), id);
    ASSERT_TRUE(config_write_object_file(tree.release(), true, id)) << xml;
  }
  [[maybe_unused]] int rc = ::chdir(previous.c_str());
  inst.run("y");
  int status = 0;
  const std::string listing = inst.check("y", &status);
  EXPECT_EQ(status, 0) << listing;

  // Every content block decoded.
  const std::string file = read_all(inst.path("kxSupport.txt"));
  std::string decoded, block;
  size_t blocks = 0;
  auto flush = [&] {
    if (block.empty()) return;
    std::string out(block.size(), '\0');
    out.resize(base64_decode(block.c_str(), out.data(), out.size()));
    decoded += out + "\n";
    block.clear();
    ++blocks;
  };
  size_t at = 0;
  while (at < file.size()) {
    const size_t end = file.find("\r\n", at);
    const std::string line = file.substr(at, end - at);
    at = end == std::string::npos ? file.size() : end + 2;
    if (line.starts_with(" ")) block += line.substr(1);
    else flush();
  }
  flush();
  EXPECT_GE(blocks, 7u);
  for (const char* secret : {"SECRETPAGERPW77", "SECRETSIMPIN41", "SECRETTRAPCOMM", "SECRETMONCOMM", "SECRETV3AUTH",
                             "SECRETV3PRIV", "SECRETV3AUTHKEY", "SECRETV3PRIVKEY", "SECRETLISTCOMM", "SECRETDBPW",
                             "SECRETDBPWD", "SECRETRELAYPW", "SECRETPROXYPW", "SECRETCRED0", "SECRETCRED1",
                             "SECRETCRED2", "SECRETCREDAUTH", "SECRETCREDPRIV", "SECRETCREDV3USER", "SECRETCONFIRM",
                             "SECRETHIDDEN", "SECRET"}) {
    EXPECT_EQ(decoded.find(secret), std::string::npos) << secret;
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  }
  for (const char* shown : {"VISIBLE-PAGER", "VISIBLE-TRAPHOST", "VISIBLE-SNMPHOST", "<monitoring>42</monitoring>",
                            "VISIBLE-PROVIDER", "VISIBLE-DBUSER", "<name>Password</name>", "VISIBLE-RELAY",
                            "VISIBLE-RELAYUSER", "VISIBLE-PROXY", "VISIBLE-GROUP", "<no_password>true</no_password>"})
    EXPECT_NE(decoded.find(shown), std::string::npos) << shown << "\n" << decoded;
}

// Standard output that takes nothing (closed, a full disk, a reader that has gone): the file is
// saved, and what the screen would have shown goes nowhere, not into the log that took the free
// number. Nobody was told that it was saved: standard error and the log say so, and the exit code
// is 74, not 0.
TEST(SupportFile, AScreenThatTakesNothingIsSaidOnStandardErrorAndIsNoSuccess) {
  const struct {
    kx_test::lost_output how;
    const char* why;
  } cases[] = {{kx_test::lost_output::closed, "Bad file descriptor"},
               {kx_test::lost_output::full_disk, "No space left on device"},
               {kx_test::lost_output::reader_gone, "Broken pipe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kx_test::lost_output_name(c.how));
    install inst;
    write_bytes(inst.path("input.txt"), "n");
    const int rc = kx_test::run_with_lost_output("cd / && " + inst.path("kxsupport") + " <" + inst.path("input.txt"),
                                                 c.how, inst.path("err.txt"));
    EXPECT_EQ(rc, 74);
    EXPECT_TRUE(read_all(inst.path("kxSupport.txt")).ends_with("--- KESTRIX7SUPPORTFILE[END] ---\r\n"));
    const std::string said = "kxsupport: the screen's text (" + inst.path("kxSupport.txt") +
                             " was saved) could not be written to standard output: " + c.why;
    EXPECT_EQ(read_all(inst.path("err.txt")), said + "\n");
    const std::string log = read_all(inst.path("logs/kxsupport_log.txt"));
    EXPECT_NE(log.find("kxsupport process launch"), std::string::npos) << log;
    EXPECT_NE(log.find("[error] " + said), std::string::npos) << log;
    for (const char* screen : {"Do you want to include", "Enumerating", "Correctly Saved"})
      EXPECT_EQ(log.find(screen), std::string::npos) << screen << "\n" << log;
  }
}

// A save killed before its rename left its temporary file: the next run removes it and keeps one
// whose writer still runs (this test's process).
TEST(SupportFile, AnInterruptedSaveIsRemovedByTheNextRun) {
  install inst;
  pid_t gone = 0;
  for (pid_t p = 4000000; p > 300; --p)
    if (::kill(p, 0) != 0 && errno == ESRCH) {
      gone = p;
      break;
    }
  ASSERT_NE(gone, 0);
  const std::string left = inst.path("~kxSupport-" + std::to_string(gone) + "-0");
  const std::string running = inst.path("~kxSupport-" + std::to_string(::getpid()) + "-0");
  write_bytes(left, "the text of a save cut short");
  write_bytes(running, "a save under way");
  EXPECT_NE(inst.run("n").find("\rCorrectly Saved: kxSupport.txt\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running));
}

// Runs the kxsupport of `folder` from another folder with the answer N; answers its exit status and
// puts its screen into `screen`.
int run_support_in(const std::string& folder, std::string& screen) {
  write_bytes(folder + "/../input.txt", "n");
  const std::string cmd = "cd / && '" + folder + "/kxsupport' <'" + folder + "/../input.txt' >'" + folder +
                          "/../screen.txt' 2>&1";
  const int rc = std::system(cmd.c_str());
  screen = read_all(folder + "/../screen.txt");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A support file that cannot be saved (a folder where it belongs, a full disk, a read-only folder)
// says why and where (a control character of the folder's name escaped) on the screen and in the log, and the program ends with exit code 1; an older
// support file stays as it was and no temporary file is left beside it.
TEST(SupportFile, AFailedSaveNamesItsReasonAndExitsNonZero) {
  {
    install inst;
    write_bytes(inst.path("kxSupport.txt/inside"), "a folder where the file belongs");
    const std::string out = inst.run("n", 1);
    EXPECT_NE(out.find("\rFailed to Save: kxSupport.txt (" + inst.path("kxSupport.txt") + ": Access is denied.)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Correctly Saved"), std::string::npos) << out;
    EXPECT_NE(read_all(inst.path("logs/kxsupport_log.txt")).find("the support file " + inst.path("kxSupport.txt") +
                                                                  " could not be saved: Access is denied."),
              std::string::npos);
  }
  {
    // A folder whose name holds a blank, a line feed and an escape sequence is named escaped.
    kx_test::temp_folder tmp;
    const std::string folder = tmp.path + "/a line\nbreak \x1b[31mred";
    fs::create_directories(folder + "/kxSupport.txt/inside");
    fs::copy_file(kx_test::binary_path("install/kxsupport"), folder + "/kxsupport");
    std::string screen;
    EXPECT_EQ(run_support_in(folder, screen), 1) << screen;
    const std::string shown = tmp.path + "/a line\\nbreak \\x1b[31mred/kxSupport.txt";
    EXPECT_NE(screen.find("\rFailed to Save: kxSupport.txt (" + shown + ": Access is denied.)\n"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("\x1b"), std::string::npos) << screen;
    EXPECT_NE(read_all(folder + "/logs/kxsupport_log.txt").find("the support file " + shown + " could not be saved"),
              std::string::npos);
  }
  const struct {
    const char* what;
    bool full_disk;  // else a read-only folder
    const char* why;
  } cases[] = {{"a full disk", true, "There is not enough space on the disk."},
               {"a read-only folder", false, "The media is write protected."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kx_test::temp_folder tmp;
    const std::string folder = tmp.path + "/inst";
    std::string why;
    const bool entered = kx_test::run_in_private_mounts(
        [&] {
          std::optional<kx_test::small_fs> disk;
          if (c.full_disk) {  // the folder is a small file system of its own
            disk.emplace(folder, 32u << 20);
            ASSERT_TRUE(disk->ok()) << disk->why();
          }
          fs::create_directories(folder + "/logs");
          fs::copy_file(kx_test::binary_path("install/kxsupport"), folder + "/kxsupport");
          std::string screen;
          ASSERT_EQ(run_support_in(folder, screen), 0) << screen;  // the older file
          const std::string older = read_all(folder + "/kxSupport.txt");
          if (disk) {
            ASSERT_TRUE(disk->fill(0));
          } else {
            ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
            ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
          }
          EXPECT_EQ(run_support_in(folder, screen), 1) << screen;
          EXPECT_NE(screen.find("\rFailed to Save: kxSupport.txt (" + folder + "/kxSupport.txt: " + c.why + ")\n"),
                    std::string::npos)
              << screen;
          EXPECT_EQ(screen.find("Correctly Saved"), std::string::npos) << screen;
          EXPECT_EQ(read_all(folder + "/kxSupport.txt"), older);
          for (const auto& e : fs::directory_iterator(folder))
            EXPECT_FALSE(e.path().filename().string().starts_with("~kxSupport-")) << e.path();
          if (!disk) ::umount(folder.c_str());
        },
        why);
    if (!entered) GTEST_SKIP() << why;
  }
}

// The input ends before the question has its answer: from an empty file, after a line that is no
// answer, or Ctrl-D typed in a terminal. Nobody chose what goes in, so nothing is gathered or
// written; the screen and the log say why and the exit code is 1.
TEST(SupportFile, AnUnansweredQuestionWritesNothingAndExitsNonZero) {
  const std::string said = "kxsupport: the question was not answered: standard input ended; nothing was written.";
  const struct {
    const char* what;
    const char* input;  // null: typed in a terminal
  } cases[] = {{"empty input", ""}, {"no answer, then the end", "x\n"}, {"Ctrl-D in a terminal", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install inst;
    std::string screen;
    if (c.input) {
      screen = inst.run(c.input, 1);
    } else {
      write_bytes(inst.path("drive.py"),
                  "import pexpect, sys\n"
                  "c = pexpect.spawn(sys.argv[1], [], env={'ASAN_OPTIONS': 'detect_leaks=0', 'PATH': '/usr/bin:/bin'},"
                  " timeout=60)\n"
                  "c.expect_exact('[Y\\\\N]? ')\n"
                  "c.sendeof()\n"
                  "c.expect(pexpect.EOF)\nc.close()\n"
                  "open(sys.argv[2], 'wb').write(c.before)\n"
                  "print(c.exitstatus if c.signalstatus is None else 'signal %d' % c.signalstatus)\n");
      EXPECT_EQ(kx_test::run_command("/usr/bin/python3 " + inst.path("drive.py") + " " + inst.path("kxsupport") + " " +
                                     inst.path("screen.txt")),
                "1\n");
      screen = read_all(inst.path("screen.txt"));
    }
    EXPECT_NE(screen.find(said), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Enumerating"), std::string::npos) << screen;
    EXPECT_FALSE(fs::exists(inst.path("kxSupport.txt")));
    const std::string log = read_all(inst.path("logs/kxsupport_log.txt"));
    EXPECT_NE(log.find(said.substr(11) + " (exit code 1)"), std::string::npos) << log;
  }
}

// Stopped on its way (in a terminal, as a person runs it): Ctrl-C at the question, a TERM while it
// gathers, a hang-up while it saves. A stop before the save says that nothing was written and ends
// with 128 plus the signal; one during the save lets it finish whole and the run ends with 0;
// either way no temporary file is left beside the program.
TEST(SupportFile, AStoppedRunSaysSoAndLeavesNoTemporaryFile) {
  ASSERT_EQ(std::system("command -v strace >/dev/null"), 0) << "strace (scripts/setup.sh installs it)";
  const struct {
    const char* name;
    const char* trace;  // strace's options: the call at which the signal comes ("" for Ctrl-C at the question)
    int code;
    bool saved;
  } cases[] = {
      {"Ctrl-C at the question", "", 130, false},
      {"TERM while gathering", "-P ./config.xml -e trace=openat -e inject=openat:signal=TERM:when=1", 143, false},
      {"hang-up while saving", "-e trace=fsync -e inject=fsync:signal=HUP:when=1", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install inst;
    // pexpect runs it in a pseudo-terminal; the answer N is typed unless Ctrl-C comes first.
    const bool at_question = *c.trace == 0;
    write_bytes(inst.path("drive.py"),
                std::string("import pexpect, sys\n"
                            "c = pexpect.spawn(sys.argv[3], sys.argv[4:], cwd=sys.argv[1], env={'ASAN_OPTIONS': "
                            "'detect_leaks=0', 'PATH': '/usr/bin:/bin'}, timeout=60)\n"
                            "c.expect_exact('[Y\\\\N]? ')\n") +
                    (at_question ? "c.sendintr()\n" : "c.send('n\\r')\n") +
                    "c.expect(pexpect.EOF)\nc.close()\n"
                    "open(sys.argv[2], 'wb').write(c.before)\n"
                    "print(c.exitstatus if c.signalstatus is None else 'signal %d' % c.signalstatus)\n");
    const std::string program = at_question ? inst.path("kxsupport") : "/usr/bin/strace";
    const std::string args = at_question ? "" : std::string(" -f -qq -o /dev/null ") + c.trace + " ./kxsupport";
    const std::string status = kx_test::run_command("/usr/bin/python3 " + inst.path("drive.py") + " " + inst.root.path +
                                                    " " + inst.path("screen.txt") + " " + program + args);
    const std::string screen = read_all(inst.path("screen.txt"));
    EXPECT_EQ(status, std::to_string(c.code) + "\n") << screen;
    const std::string log = read_all(inst.path("logs/kxsupport_log.txt"));
    if (c.saved) {
      EXPECT_NE(screen.find("Correctly Saved: kxSupport.txt"), std::string::npos) << screen;
      EXPECT_TRUE(read_all(inst.path("kxSupport.txt")).ends_with("--- KESTRIX7SUPPORTFILE[END] ---\r\n"));
    } else {
      const std::string said = std::string("kxsupport: stopped by ") +
                               (c.code == 130 ? "Ctrl-C (SIGINT)" : "a TERM signal") +
                               " before kxSupport.txt was saved; nothing was written.";
      EXPECT_NE(screen.find(said), std::string::npos) << screen;
      EXPECT_NE(log.find(said.substr(11) + " (exit code " + std::to_string(c.code) + ")"), std::string::npos) << log;
      EXPECT_FALSE(fs::exists(inst.path("kxSupport.txt")));
    }
    for (const auto& e : fs::directory_iterator(inst.root.path))
      EXPECT_FALSE(e.path().filename().string().starts_with("~kxSupport-")) << e.path();
  }
}

}  // namespace
