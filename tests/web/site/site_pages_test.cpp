// The site and log pages' own rules, without a service: the device type list a save leaves, the
// credential references a save keeps, the import's refusal texts, result entries and leftovers, the
// export option reading, the log names the pages accept, the rolled name, the part of a file a
// view sends, the view's stream to a client that reads late, and delete and roll in a private log
// folder.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/socket.h"
#include "base/xml.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "harness/thread_calls.h"
#include "platform/file.h"
#include "platform/file_regular.h"
#include "web/pages/logs/log_pages.h"
#include "web/pages/site/site_export.h"
#include "web/pages/site/site_import.h"
#include "web/pages/site/site_settings.h"
#include "tests/web/web_test_support.h"

namespace {

xml_ptr parse(const std::string& text) {
  xml_ptr t(xml_parse(text.c_str()));
  EXPECT_TRUE(t) << text;
  return t;
}

std::string entry(const std::string& name, const std::string& caption, const std::string& value) {
  return "<" + name + "><caption>" + caption + "</caption><value>" + value + "</value></" + name + ">";
}

TEST(SiteSettings, DeviceTypeCleaningDropsLaterDuplicatesAndEmptyValues) {
  struct row {
    std::string list;
    std::vector<std::string> kept, gone;
  } rows[] = {
      // Entries 1 and 3 are the same Router: 3 goes; 2 has no value: it goes; 0 without a value stays.
      {entry("type0", "None", "") + entry("type1", "Router", "r") + entry("type2", "Empty", "") +
           entry("type3", "Router", "r") + entry("type4", "Router", "other"),
       {"type0", "type1", "type4"}, {"type2", "type3"}},
      // The stray "type" element goes; gaps in the numbering stay.
      {"<type><caption>x</caption></type>" + entry("type0", "A", "a") + entry("type2", "B", "b"),
       {"type0", "type2"}, {"type"}},
      // Same caption with another value, or another caption with the same value, both stay.
      {entry("type0", "A", "a") + entry("type1", "A", "b") + entry("type2", "C", "a"), {"type0", "type1", "type2"}, {}},
  };
  for (const row& r : rows) {
    xml_ptr tree = parse("<x><devicetypes>" + r.list + "</devicetypes></x>");
    site_clean_device_types(tree.get());
    const xml_obj* list = xml_find_child(tree.get(), "devicetypes");
    for (const std::string& k : r.kept) EXPECT_TRUE(xml_find_child(list, k.c_str())) << r.list << " " << k;
    for (const std::string& g : r.gone) EXPECT_FALSE(xml_find_child(list, g.c_str())) << r.list << " " << g;
  }
}

TEST(SiteSettings, ACredentialReferenceChangesOnlyToOneTheUserMayUse) {
  xml_ptr stored = parse("<x><httpproxy><credid>55</credid></httpproxy></x>");
  struct row {
    std::string posted, proxy, mail;
  } rows[] = {
      // An unknown credential (nobody may use it) keeps the stored reference; none stays none.
      {"<x><httpproxy><credid>9999</credid></httpproxy><mail><smtp><credid>77</credid></smtp></mail></x>", "55", ""},
      // Clearing a reference needs no credential.
      {"<x><httpproxy><credid>0</credid></httpproxy></x>", "0", ""},
      // Text that names no credential is no reference either.
      {"<x><httpproxy><credid>55 OR 1</credid></httpproxy></x>", "55", ""},
      {"<x><httpproxy><credid>55</credid></httpproxy></x>", "55", ""},
  };
  for (const row& r : rows) {
    xml_ptr edited = parse(r.posted);
    site_keep_credential_refs(edited.get(), stored.get(), 6001);
    EXPECT_STREQ(xml_get_text(edited.get(), "httpproxy/credid", ""), r.proxy.c_str()) << r.posted;
    EXPECT_STREQ(xml_get_text(edited.get(), "mail/smtp/credid", ""), r.mail.c_str()) << r.posted;
  }
}

TEST(SiteImport, ParseErrorsNameTheLineAndCharacter) {
  const std::string text = "<export>\r\n<monitor><id>1</id></monitor>\r\n<group><id>2</id></grup>\r\n</export>\r\n";
  const char* pos = nullptr;
  const char* message = nullptr;
  xml_ptr none(xml_parse(text.c_str(), &pos, &message));
  ASSERT_FALSE(none);
  ASSERT_TRUE(pos && message);
  const size_t line3 = text.find("<group>");
  const std::string want = "Error parsing XML at line 3, character " +
                           std::to_string(static_cast<size_t>(pos - text.c_str()) - line3 + 1) + " (" + message + ")";
  EXPECT_EQ(import_parse_error_text(text.c_str(), pos, message), want);
  xml_ptr results(xml_new());
  import_parse_text(site_import_job{}, results.get(), text.c_str());
  EXPECT_STREQ(xml_get_text(results.get(), "errorcode", ""), "0");
  EXPECT_EQ(xml_get_text(results.get(), "errortext", ""), want);
  EXPECT_FALSE(xml_find_child(results.get(), "errors"));

  // A position right after a line feed counts to the line that the line feed ends.
  const char* lines = "ab\ncd\n";
  EXPECT_EQ(import_parse_error_text(lines, lines + 3, "m"), "Error parsing XML at line 1, character 4 (m)");
  EXPECT_EQ(import_parse_error_text(lines, lines + 4, "m"), "Error parsing XML at line 2, character 2 (m)");
  EXPECT_EQ(import_parse_error_text(lines, lines, "m"), "Error parsing XML at line 1, character 1 (m)");
}

TEST(SiteImport, ResultEntriesAndLeftoversOfTheChosenKinds) {
  xml_ptr errors(xml_new());
  xml_ptr named = parse("<m><typeid>5</typeid><nv><ui><name>web</name></ui></nv></m>");
  xml_ptr bare = parse("<m><typeid>3899000</typeid></m>");
  import_report_result(named.get(), 42, errors.get());
  import_report_result(bare.get(), -3, errors.get());
  import_report_result(bare.get(), -5, errors.get());
  const xml_obj* ok = xml_find_child(errors.get(), "sucess");
  ASSERT_TRUE(ok);
  EXPECT_STREQ(xml_get_text(ok, "name", ""), "web");
  EXPECT_STREQ(xml_get_text(ok, "error", ""), "success");
  EXPECT_STREQ(xml_get_text(ok, "errorid", ""), "42");
  EXPECT_STRNE(xml_get_text(ok, "type", ""), "Unknown Object Type");
  const xml_obj* foreign = xml_find_child(errors.get(), "error");
  EXPECT_STREQ(xml_get_text(foreign, "name", ""), "Name Missing");
  EXPECT_STREQ(xml_get_text(foreign, "type", ""), "Unknown Object Type");
  EXPECT_STREQ(xml_get_text(foreign, "error", ""), "ID exists in system as a different type");
  EXPECT_STREQ(xml_get_text(xml_find_child(errors.get(), "error", 1), "error", ""), "unknown");

  // With only profiles chosen, whatever is left gets "Invalid import type"; without, nothing.
  const std::string doc = "<export><dashboard><id>1</id></dashboard><monitor><id>2</id></monitor></export>";
  site_import_job profiles_only;
  profiles_only.profiles = true;
  xml_ptr a = parse(doc), ra(xml_new());
  import_apply_document(profiles_only, ra.get(), a.get());
  EXPECT_EQ(xml_count_elements(xml_find_child(ra.get(), "errors"), "error"), 2u);
  EXPECT_STREQ(xml_get_text(xml_find_child(xml_find_child(ra.get(), "errors"), "error"), "error", ""),
               "Invalid import type");
  EXPECT_FALSE(xml_find_value(ra.get(), "profiles"));  // no profile element was found
  site_import_job groups_only;
  groups_only.groups = true;
  xml_ptr b = parse(doc), rb(xml_new());
  import_apply_document(groups_only, rb.get(), b.get());
  EXPECT_EQ(xml_count_elements(xml_find_child(rb.get(), "errors")), 0u);
  EXPECT_STREQ(xml_get_text(rb.get(), "groups", ""), "0");
}

TEST(SiteExport, OptionsReadTrueOrALeadingOne) {
  xml_ptr once = parse("<once><a>1</a><b>True</b><c>yes</c><d></d><e>10</e></once>");
  for (const char* name : {"a", "b", "e"}) EXPECT_TRUE(site_option_set(once.get(), name)) << name;
  for (const char* name : {"c", "d", "f"}) EXPECT_FALSE(site_option_set(once.get(), name)) << name;
}

TEST(LogPages, NamesThePagesAccept) {
  struct row {
    std::string name;
    bool change, view;
  } rows[] = {
      {"kx.log", true, true},        {"a\\b.log", false, false}, {"a/b.log", false, false},
      {"c:x.log", false, false},     {"a?.log", false, false},   {"<x>.log", false, false},
      {"noextension", false, true},  {"..", false, false},       {".", false, false},
      {"", false, false},            {"runtime.log", false, true}, {"KestrixSrv_log.txt", false, true},
      {"kestrixsrv_log.txt", false, true}, {"KestrixSrv_log.1.txt", true, true},
      {"KestrixRpt_log.txt", false, true}, {"KestrixRpt_log.2.txt", true, true},
  };
  for (const row& r : rows) {
    EXPECT_EQ(log_name_valid_for_change(r.name), r.change) << r.name;
    EXPECT_EQ(log_name_valid_for_view(r.name), r.view) << r.name;
  }
}

// A private log folder as the current folder's .\logs for the test's life.
struct log_folder : ::testing::Test {
  kx_test::temp_folder tmp;
  std::string previous = std::filesystem::current_path().string();
  void SetUp() override {
    std::filesystem::create_directories(tmp.path + "/logs");
    ASSERT_EQ(::chdir(tmp.path.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous.c_str()), 0); }
  void put(const std::string& name, const std::string& text) {
    std::ofstream(tmp.path + "/logs/" + name, std::ios::binary) << text;
  }
  bool has(const std::string& name) const { return std::filesystem::exists(tmp.path + "/logs/" + name); }
};

// 5 January 2024, noon UTC: the same local date in every zone within twelve hours of UTC.
constexpr uint32_t jan5 = 1704456000;

TEST_F(log_folder, RollRenamesOnceADayAndDeleteTakesOnlyPlainNames) {
  EXPECT_EQ(log_rolled_path(".\\logs\\kx.log", jan5), ".\\logs\\kx_20240105.log");
  EXPECT_EQ(log_rolled_path(".\\logs\\a.b.txt", jan5), ".\\logs\\a.b_20240105.txt");
  put("kx.log", "old\n");
  put("trace.txt", "t\n");
  EXPECT_TRUE(log_file_roll("kx.log", nullptr, jan5));
  EXPECT_FALSE(has("kx.log"));
  EXPECT_TRUE(has("kx_20240105.log"));
  put("kx.log", "new\n");
  EXPECT_FALSE(log_file_roll("kx.log", nullptr, jan5)) << "rolled once a day";
  EXPECT_TRUE(has("kx.log"));
  EXPECT_TRUE(log_file_roll("trace.txt", nullptr, jan5));
  EXPECT_TRUE(has("trace_20240105.txt"));

  put("runtime.log", "r\n");
  std::filesystem::create_directories(tmp.path + "/logs/dir.log");
  std::filesystem::create_symlink(tmp.path + "/logs/runtime.log", tmp.path + "/logs/link.log");
  for (const char* name : {"runtime.log", "../logs/kx.log", "kx", "dir.log", "link.log", "missing.log"})
    EXPECT_FALSE(log_file_delete(name, nullptr)) << name;
  EXPECT_TRUE(has("runtime.log") && has("kx.log") && has("dir.log") && has("link.log"));
  EXPECT_TRUE(log_file_delete("kx.log", nullptr));
  EXPECT_FALSE(has("kx.log"));
}

TEST_F(log_folder, WhatIsNotDeletedOrRolledSaysWhy) {
  put("a.log", "a\n");
  put("a_20240105.log", "rolled before\n");
  put("KestrixRpt_log.txt", "held\n");
  struct row {
    std::string name;
    bool roll;
    std::string why;
  } rows[] = {
      {"a.log", true, log_refused_rolled},          {"KestrixRpt_log.txt", false, log_refused_held},
      {"runtime.log", true, log_refused_held},      {"gone.log", false, log_refused_missing},
      {"../config/x.log", false, log_refused_name}, {"noextension", true, log_refused_name},
  };
  for (const row& r : rows) {
    std::string why;
    EXPECT_FALSE(r.roll ? log_file_roll(r.name, nullptr, jan5, &why) : log_file_delete(r.name, nullptr, &why)) << r.name;
    EXPECT_EQ(why, r.why) << r.name;
  }
  // A folder that takes no change: the file stays and the system's words say why.
  std::string skipped;
  const bool ran = kx_test::run_in_private_mounts([&] {
    const std::string logs = tmp.path + "/logs";
    ASSERT_EQ(::mount(logs.c_str(), logs.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, logs.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    std::string why;
    EXPECT_FALSE(log_file_delete("a.log", nullptr, &why));
    EXPECT_NE(why.find("write protected"), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(log_file_roll("a_20240105.log", nullptr, jan5, &why));
    EXPECT_NE(why.find("write protected"), std::string::npos) << why;
    EXPECT_TRUE(has("a.log") && has("a_20240105.log"));
  }, skipped);
  if (!ran) GTEST_SKIP() << skipped;
}

TEST_F(log_folder, ViewStretchesOfLinesPercentAndReverse) {
  const std::string with_end = "one\ntwo\nthree\n", without_end = "one\ntwo\nthree";
  std::string thousand;
  for (int i = 0; i < 100; ++i) thousand += "line " + std::to_string(100 + i) + "\n";  // 9 bytes each
  thousand.resize(1000, 'x');
  struct row {
    const std::string* text;
    log_view_choice choice;
    std::string want;
  } rows[] = {
      {&with_end, {false, false, 0, 1}, ""},
      {&with_end, {false, false, 0, 2}, "three\n"},
      {&with_end, {false, false, 0, 250}, with_end},
      {&without_end, {false, false, 0, 1}, "three"},
      {&with_end, {true, false, 0, 3}, "three\ntwo\n"},
      {&without_end, {true, false, 0, 3}, "threetwo\none\n"},
      {&with_end, {true, false, 0, 10}, "three\ntwo\none\n"},
      {&with_end, {false, true, 100, 250}, with_end},
      {&with_end, {false, true, 0, 250}, ""},
      {&thousand, {false, true, 50, 250}, thousand.substr(thousand.find('\n', 500) + 1)},
  };
  for (const row& r : rows) {
    put("v.log", *r.text);
    const int fd = platform::file_open_regular(".\\logs\\v.log");
    ASSERT_GE(fd, 0);
    std::string got;
    for (const auto& [begin, end] : log_view_stretches(fd, r.text->size(), r.choice)) got += r.text->substr(begin, end - begin);
    platform::file_close(fd);
    EXPECT_EQ(got, r.want) << *r.text << " rev " << r.choice.rev << " percent " << r.choice.percent << " lines "
                           << r.choice.lines;
  }
}

// The web server's connections queue what the socket does not take at once; a view streams the
// log in pieces while it reads it, so each piece waits for the client instead: a client that starts
// reading only once the socket is full still gets the whole file.
TEST_F(log_folder, AViewStreamsTheWholeLogToAClientThatReadsLate) {
  std::string text;
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) text += "line " + std::to_string(i) + " of a long log\n";
  put("big.log", text);
  webtest::socket_pair sp(30);
  sp.c->set_send_buffered(true);  // as the web server runs its connections
  std::string got;
  const pid_t handler = ::gettid();
  std::atomic<bool> handled{false};
  std::thread reader([&] {
    // Late: once the handler waits for the socket to take more (or has given up on it).
    EXPECT_TRUE(kx_test::within_a_minute([&] { return handled || kx_test::thread_waits_in_poll(handler); }));
    char buf[65536];
    for (ssize_t n; (n = ::recv(sp.peer, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  });
  xml_ptr request(xml_parse("<r><verb>get</verb><uri>/cfg/cgi</uri></r>"));
  cgi_logs_view(*sp.c, request.get(), true, {{"sel", "big.log"}, {"percent", "100"}}, {}, nullptr, nullptr);
  sp.c->Reset(0);
  handled = true;
  reader.join();
  const size_t body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << got.substr(0, 200);
  EXPECT_EQ(got.size() - body - 4, text.size());
  EXPECT_TRUE(got.compare(body + 4, std::string::npos, text) == 0) << "the stream's bytes differ from the log's";
}

TEST_F(log_folder, TheRegularOpenRefusesFifosAndLinks) {
  put("plain.log", "x");
  ASSERT_EQ(::mkfifo((tmp.path + "/logs/fifo.log").c_str(), 0600), 0);
  std::filesystem::create_symlink(tmp.path + "/logs/plain.log", tmp.path + "/logs/link.log");
  const int fd = platform::file_open_regular(".\\logs\\plain.log");
  EXPECT_GE(fd, 0);
  platform::file_close(fd);
  EXPECT_EQ(platform::file_open_regular(".\\logs\\fifo.log"), -1);  // would hang a plain open
  EXPECT_EQ(platform::file_open_regular(".\\logs\\link.log"), -1);
  EXPECT_EQ(platform::file_open_regular(".\\logs\\missing.log"), -1);
}

}  // namespace
